#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/http_client.h"
#include "common/tls_session_cache.h"
#include "integrator/cloud/cloud_settings.h"
#include "integrator/form_state.h"
#include "integrator/log/command_log.h"
#include "platform/dialogs.h"
#include "platform/event_loop.h"

namespace integrator {

// How a remote call failed. The callers tell the cases apart by searching `what()` (and, for an
// HTTP error, `ErrorBody()`) for fixed phrases, so the texts keep the shapes the service and the
// job cycles rely on:
//   Http:      what() is the status line ("HTTP/1.1 401 Unauthorized"), ErrorBody() the reply body;
//   Transport: what() begins with "Socket Error", then the system error number and its description;
//   Other:     a reply that is not the expected JSON, a missing member, a TLS failure.
class ERemoteCallError : public std::runtime_error {
public:
    enum class TKind { Http, Transport, Other };
    ERemoteCallError(TKind kind, const std::string& text, std::string errorBody = {})
        : std::runtime_error(text), FKind(kind), FErrorBody(std::move(errorBody)) {}
    TKind Kind() const { return FKind; }
    const std::string& ErrorBody() const { return FErrorBody; }

private:
    TKind FKind;
    std::string FErrorBody;
};

// An error the cloud client raises for the user to see ("Login ou senha inválido!").
class ECloudError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The client of the cloud service's remote methods and the login session. Every call is synchronous
// and runs on the main thread; it reads and writes the window's fields in `TFormState`, writes the
// command log, shows the tray balloon when it logs in again, and lets pending messages run where a
// failed queue request waits for the network to come back.
//
// Addresses are "https://" + host + "/rpc/v1/" + method. TLS always verifies the server against the
// system store plus `TCloudSettings::CAFile`.
class TCloudClient {
public:
    TCloudClient(TFormState& state, TCommandLog& log, platform::TDialogs& dialogs, platform::TEventLoop& loop,
                 TCloudSettings settings);
    ~TCloudClient();
    TCloudClient(const TCloudClient&) = delete;
    TCloudClient& operator=(const TCloudClient&) = delete;

    // Chooses the host by `FServidorHomologLorimax` and, by the mode checked now, the static token
    // and the addresses (`C_Url_*`, `C_sat_authorization`). Run at start-up and at each start of a
    // session, for the mode being started.
    void SetupEndpoints();

    // Logs in with `edtEmail`/`edtSenha`; stores `access_token` in `aToken`. Wrong credentials raise
    // ECloudError("Login ou senha inválido!"); any other failure leaves `aToken` empty.
    void Login();

    // Reads the S@T settings into `fCodigoAtivacao`, `fVersaoSAT`, `fAssinatura`. Transport and
    // reply failures are raised as ERemoteCallError (the S@T start tells "Socket Error" apart).
    void FetchSatConfig();

    // Fetches the first S@T job into `aXML`, `aCancelamentoSAT`, `aSAT_id`. An empty queue returns
    // with `aSAT_id` 0; a job that cannot be read raises common::ESilentAbort.
    void FetchSatJob();

    // Posts `AXML_Retorno` as the S@T job's result (the document on success, the failure text
    // otherwise). Returns true when the service answered it (accepted); an HTTP error is logged and
    // returns false; a transport failure is raised as ERemoteCallError.
    bool PostSatResult(bool success);

    // Fetches the first NF-e job into the NF-e job fields. An empty queue sets `FNFE_id` to 0; a job
    // without id whose action is not "invalidate" raises common::ESilentAbort.
    void FetchNfeJob();

    // Posts `AXML_Retorno` and the NF-e job fields as the NF-e job's result. `AXML_Retorno` is left as
    // it was sent: backslashes doubled and, on failure, accent-free. Returns true when the service
    // accepted it; an HTTP error is logged and returns false; a transport failure is raised as
    // ERemoteCallError.
    bool PostNfeResult(bool success);

    // Downloads a job's document with the session's persistent client (no authorisation headers)
    // and writes the body, as received, to `path`. Failures are raised as ERemoteCallError.
    void DownloadDocument(const std::string& url, const std::string& path);

    // How long a queue poll's connection is kept unused before it is closed.
    static constexpr std::chrono::seconds kPollConnectionIdleLimit{60};

private:
    enum class TPoller { Sat, Nfe };
    // A poller's client, kept between polls so each poll does not pay a TCP connection and a TLS
    // handshake; closed by its timer once unused for kPollConnectionIdleLimit, and after any failure.
    struct TPollConnection {
        std::unique_ptr<common::THttpClient> Client;
        std::unique_ptr<platform::TTimer> IdleTimer;
    };

    common::THttpOptions ClientOptions() const;
    std::unique_ptr<common::THttpClient> NewClient(bool traced);
    // A kept connection makes a full handshake whenever it connects anew, so the service's
    // certificate is verified then instead of trusting a cached session.
    std::unique_ptr<common::THttpClient> NewPollClient();
    void ClosePollConnection(TPoller poller);
    // The traced clients' chunks, gathered per message (a run of chunks in one direction) and handed
    // to the log masked as a whole once the direction changes or the call ends.
    void TraceChunk(common::TTraceDirection direction, const char* data, std::size_t size);
    void FlushTrace();
    common::THttpResult Perform(common::THttpClient& client, const common::THttpRequest& request);
    // A POST with the common headers, the static token under `staticHeader` (when not null) and the
    // session token (when `withSession`).
    common::THttpResult Post(common::THttpClient& client, const std::string& url, const char* staticHeader,
                             bool withSession, const std::string& body, bool hasBody);
    // The inner step of both fetches: the queue's reply, or "[]" after any failure.
    std::string QueueRequest(TPoller poller, const char* staticHeader, const std::string& body, bool hasBody,
                             bool logFailure);
    // Logs "Refazendo login", shows the balloon and logs in again.
    void Relogin();
    // Hands the trace the texts it must mask: password, session token and static tokens.
    void UpdateSecrets();

    TFormState& FState;
    TCommandLog& FLog;
    platform::TDialogs& FDialogs;
    platform::TEventLoop& FLoop;
    TCloudSettings FSettings;
    // Every client of this object resumes the TLS sessions the others' connections made: a poll every
    // few seconds, each on a fresh connection, would otherwise pay a full handshake each time.
    std::shared_ptr<common::TTlsSessionCache> FTlsSessions = std::make_shared<common::TTlsSessionCache>();
    std::unique_ptr<common::THttpClient> FSessionClient;
    TPollConnection FPollConnections[2];
    // Off only for the idle benchmark, which measures what the kept connection saves against a fresh
    // connection per poll (environment PRAVELO_BENCH_FRESH_POLL_CONNECTIONS).
    bool FKeepPollConnections = true;
    // The last failure of a queue request, until one succeeds: a failure is logged once, not at
    // every tick.
    std::string FLastQueueFailure;
    common::TTraceDirection FTraceDirection = common::TTraceDirection::Send;
    std::string FTraceBytes;
};

}  // namespace integrator
