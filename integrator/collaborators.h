#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "error_reporting/error_reporter.h"
#include "integrator/cloud/cloud_settings.h"
#include "integrator/form_state.h"
#include "integrator/log/command_log.h"
#include "nfe/signing_key.h"
#include "platform/dialogs.h"
#include "platform/event_loop.h"

// The seams between the main window and the collaborators it owns. The window calls these
// operations where its start/stop action, timers and watchdog need them; the real implementations
// sit over the cloud client, the SAT component, the NF-e component and the error reporter, and
// tests put fakes in their place to drive the window's rules without a network or a device.

namespace integrator {

// What belongs to the window itself and that the cycles need.
class TShell {
public:
    virtual ~TShell() = default;
    virtual void ShowLoginFields() = 0;
    virtual void WriteSettings() = 0;
};

// Everything a collaborator may hold by reference. It lives as long as the window.
struct TWindowContext {
    TFormState& State;
    TCommandLog& Log;
    platform::TDialogs& Dialogs;
    platform::TEventLoop& Loop;
    TShell& Shell;
    platform::TTimer& tmBuscaXMLS;
    platform::TTimer& tmBuscaNFe;
    std::string ProgramFolder;
};

// The remote methods of the cloud service and the login session.
class TCloudOperations {
public:
    virtual ~TCloudOperations() = default;
    virtual void SetupEndpoints() = 0;
    virtual void Login() = 0;
    virtual void FetchSatConfig() = 0;
    virtual void FetchSatJob() = 0;
    // True when the service accepted the result, false when it refused it (HTTP error); a service
    // that cannot be reached raises.
    virtual bool PostSatResult(bool success) = 0;
    virtual void FetchNfeJob() = 0;
    // As PostSatResult: true when the service accepted the result, false when it refused it.
    virtual bool PostNfeResult(bool success) = 0;
    virtual void DownloadDocument(const std::string& url, const std::string& path) = 0;
};

// The S@T side: the SAT component's start and stop, and the job of one S@T poller tick.
class TSatOperations {
public:
    virtual ~TSatOperations() = default;
    virtual void ReinitSat() = 0;
    virtual void StopSat() = 0;
    virtual void ApplySatLibrary() = 0;
    virtual bool Inicializado() const = 0;
    // "Consultar status": the device's operational status, shown and logged.
    virtual void CheckSatStatus() = 0;
    // The work of one tick once the poller has switched itself off: fetch, then process the job.
    virtual void RunJob() = 0;
};

// The NF-e side: the component's configuration, the job of one NF-e poller tick and the
// certificates the user may choose from.
class TNfeOperations {
public:
    virtual ~TNfeOperations() = default;
    virtual void ConfigureNfe() = 0;
    virtual void RunJob() = 0;
    // Every certificate of the configured token module and PKCS#12 file; throws when a source
    // cannot be read.
    virtual std::vector<nfe::TCertificateInfo> ListCertificates() = 0;
};

// Where errors that no step handled end: a box for the user and an error event.
class TUnexpectedErrorHandler {
public:
    virtual ~TUnexpectedErrorHandler() = default;
    virtual void HandleUnexpectedError(const std::exception& error) = 0;
};

// Builds the collaborators once the window's state, log and timers exist. The window asks for the
// cloud client and error handler with the settings it read from "integrador.ini".
class TCollaboratorFactory {
public:
    virtual ~TCollaboratorFactory() = default;
    virtual std::unique_ptr<TUnexpectedErrorHandler> CreateErrorHandler(
        TWindowContext& context, const error_reporting::TErrorReportingSettings& settings) = 0;
    virtual std::unique_ptr<TCloudOperations> CreateCloud(TWindowContext& context,
                                                          const TCloudSettings& settings) = 0;
    virtual std::unique_ptr<TSatOperations> CreateSat(TWindowContext& context, TCloudOperations& cloud) = 0;
    virtual std::unique_ptr<TNfeOperations> CreateNfe(TWindowContext& context, TCloudOperations& cloud) = 0;
};

}  // namespace integrator
