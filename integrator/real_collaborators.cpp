/*
 * Supplies the concrete collaborators for the window. Each Create method wraps a real component in
 * an adapter that implements the core's interface by forwarding every call unchanged. The SAT and
 * NF-e adapters each own both the component and the cycle that uses it. The cloud operations are
 * passed into both cycles by reference, so both post their results through the same client, which
 * must outlive them.
 */
#include "integrator/real_collaborators.h"

#include <filesystem>

#include "error_reporting/error_reporter.h"
#include "integrator/cloud/cloud_client.h"
#include "integrator/nfe_cycle/nfe_cycle.h"
#include "integrator/sat_cycle/sat_cycle.h"
#include "nfe/nfe_component.h"
#include "platform/utf8_path.h"
#include "sat_client/sat_client.h"

namespace integrator {
namespace {

// Adapts the error reporter to the core's handler interface. The reporter is built once from the
// dialogs, the settings, the program path and folder, and the focus probe.
class TReporterHandler : public TUnexpectedErrorHandler {
public:
    TReporterHandler(platform::TDialogs& dialogs, const error_reporting::TErrorReportingSettings& settings,
                     const std::string& programFile, const std::string& programFolder,
                     error_reporting::TFocusProbe focus)
        : FReporter(dialogs, settings, programFile, programFolder, std::move(focus)) {}
    void HandleUnexpectedError(const std::exception& error) override {
        FReporter.HandleUnexpectedError(error);
    }

private:
    error_reporting::TErrorReporter FReporter;
};

// Forwards each cloud operation to a single TCloudClient built from the window context's state,
// log, dialogs and loop. The two Post methods return the client's own success flag.
class TCloudClientOperations : public TCloudOperations {
public:
    TCloudClientOperations(TWindowContext& context, const TCloudSettings& settings)
        : FClient(context.State, context.Log, context.Dialogs, context.Loop, settings) {}
    void SetupEndpoints() override { FClient.SetupEndpoints(); }
    void Login() override { FClient.Login(); }
    void FetchSatConfig() override { FClient.FetchSatConfig(); }
    void FetchSatJob() override { FClient.FetchSatJob(); }
    bool PostSatResult(bool success) override { return FClient.PostSatResult(success); }
    void FetchNfeJob() override { FClient.FetchNfeJob(); }
    bool PostNfeResult(bool success) override { return FClient.PostNfeResult(success); }
    void DownloadDocument(const std::string& url, const std::string& path) override {
        FClient.DownloadDocument(url, path);
    }

private:
    TCloudClient FClient;
};

// The cycles hold their components by reference; these own them for the window's lifetime.
class TOwnedSatCycle : public TSatOperations {
public:
    // FClient is declared before FCycle, so it is constructed first and destroyed last, and the
    // cycle receives a reference to a client that is already built. Swapping the two members would
    // hand the cycle an unconstructed client.
    TOwnedSatCycle(TWindowContext& context, TCloudOperations& cloud) : FCycle(context, cloud, FClient) {}
    void ReinitSat() override { FCycle.ReinitSat(); }
    void StopSat() override { FCycle.StopSat(); }
    void ApplySatLibrary() override { FCycle.ApplySatLibrary(); }
    bool Inicializado() const override { return FCycle.Inicializado(); }
    void CheckSatStatus() override { FCycle.CheckSatStatus(); }
    void RunJob() override { FCycle.RunJob(); }

private:
    sat_client::TSatClient FClient;
    TSatCycle FCycle;
};

class TOwnedNfeCycle : public TNfeOperations {
public:
    // The NF-e settings are read once from integrador.ini in the program folder, when this adapter
    // is built.
    TOwnedNfeCycle(TWindowContext& context, TCloudOperations& cloud)
        : FCycle(context, cloud, FComponent,
                 ReadNfeSettings(
                     platform::TIniFile(platform::JoinPath(context.ProgramFolder, "integrador.ini")))) {}
    void ConfigureNfe() override { FCycle.ConfigureNfe(); }
    void RunJob() override { FCycle.RunJob(); }
    std::vector<nfe::TCertificateInfo> ListCertificates() override { return FCycle.ListCertificates(); }

private:
    // The same order rule holds here: the component is declared before the cycle that refers to
    // it.
    nfe::TNfeComponent FComponent;
    TNfeCycle FCycle;
};

}  // namespace

TRealCollaborators::TRealCollaborators(std::string programFile, error_reporting::TFocusProbe focus)
    : FProgramFile(std::move(programFile)), FFocus(std::move(focus)) {}

std::unique_ptr<TUnexpectedErrorHandler> TRealCollaborators::CreateErrorHandler(
    TWindowContext& context, const error_reporting::TErrorReportingSettings& settings) {
    // The focus probe is copied into each handler, so the factory can create more than one
    // handler.
    return std::make_unique<TReporterHandler>(context.Dialogs, settings, FProgramFile, context.ProgramFolder,
                                              FFocus);
}

std::unique_ptr<TCloudOperations> TRealCollaborators::CreateCloud(TWindowContext& context,
                                                                  const TCloudSettings& settings) {
    return std::make_unique<TCloudClientOperations>(context, settings);
}

std::unique_ptr<TSatOperations> TRealCollaborators::CreateSat(TWindowContext& context,
                                                              TCloudOperations& cloud) {
    // The cycle keeps the `cloud` reference, so the cloud operations must outlive the returned
    // object.
    return std::make_unique<TOwnedSatCycle>(context, cloud);
}

std::unique_ptr<TNfeOperations> TRealCollaborators::CreateNfe(TWindowContext& context,
                                                              TCloudOperations& cloud) {
    return std::make_unique<TOwnedNfeCycle>(context, cloud);
}

}  // namespace integrator
