/*
 * Wraps the cloud service's remote methods for the integrator: login, S@T settings, the S@T and
 * NF-e job queues, posting results and downloading documents. Each call builds a request with
 * `Post`, runs it through `Perform`, and reads or writes the shared `TFormState` fields.
 * `SetupEndpoints` must run before the others, because they read the addresses and the static
 * token it stores. Queue polls reuse one kept client per poller, which an idle timer closes.
 * Traced clients pass their chunks to `TraceChunk`, which gathers them until `FlushTrace` writes
 * each message to the log, masking the login reply's token.
 */
#include "integrator/cloud/cloud_client.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "common/http_client.h"
#include "common/json_writer.h"
#include "common/silent_abort.h"
#include "integrator/cloud/job_reply.h"
#include "integrator/cloud/json_file_dto.h"
#include "integrator/conversion/text_helpers.h"
#include "platform/poll_event_loop.h"
#include "platform/utf8_path.h"

namespace integrator {

namespace {

// The same body serves the S@T settings request and the S@T queue poll.
constexpr const char* kSatIdentifierBody = R"({"satIdentifier1":"sat_identifier1"})";
constexpr const char* kBalloonTitle = "Pravelo SAT";
constexpr const char* kReconnecting = "Tentando refazer a conexão";
// A limit in bytes, not characters; `CutUtf8` lowers it to a character boundary.
constexpr std::size_t kMaxLoggedErrorBody = 9999;

bool Contains(const std::string& text, const char* phrase) {
    return text.find(phrase) != std::string::npos;
}

// Cuts at a character boundary, so a long UTF-8 text never ends in half a character.
std::string CutUtf8(const std::string& text, std::size_t maxBytes) {
    // A text within the limit is returned whole, so short replies are never copied through the
    // loop below.
    if (text.size() <= maxBytes) {
        return text;
    }
    std::size_t end = maxBytes;
    // Moves back while the byte at `end` is a UTF-8 continuation byte (10xxxxxx). Example: text
    // "abcé…" with maxBytes 4, where é takes bytes 3 and 4. Byte 4 is a continuation, so end
    // becomes 3 and "abc" is returned. If every byte back to 0 is a continuation, the result is
    // empty.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) {
        --end;
    }
    return text.substr(0, end);
}

// Maps the HTTP layer's outcome to the kinds callers search by text. Only an HTTP error keeps the
// reply body, and there the status line becomes `what()`.
ERemoteCallError ToError(const common::THttpResult& result) {
    using TOutcome = common::THttpResult::TOutcome;
    switch (result.Outcome) {
        case TOutcome::HttpError:
            return ERemoteCallError(ERemoteCallError::TKind::Http, result.StatusLine, result.Body);
        case TOutcome::Transport:
            return ERemoteCallError(ERemoteCallError::TKind::Transport, result.ErrorText);
        default:
            return ERemoteCallError(ERemoteCallError::TKind::Other, result.ErrorText);
    }
}

// The login reply carries the new session token before the client knows it, so the trace masks the
// token's value in the reply itself.
std::string MaskAccessToken(const char* data, std::size_t size) {
    std::string block(data, size);
    static constexpr std::string_view kMember = "\"access_token\"";
    // Masks each occurrence of the member, not only the first; each search restarts one byte past
    // the last match.
    for (std::size_t at = block.find(kMember); at != std::string::npos; at = block.find(kMember, at + 1)) {
        // Skips whitespace and the colon after the member name. A value that is not a string, such
        // as null or a number, is left as it is.
        std::size_t value = block.find_first_not_of(" \t\r\n:", at + kMember.size());
        if (value == std::string::npos || block[value] != '"') {
            continue;
        }
        std::size_t end = value + 1;
        // Steps over an escaped character two bytes at a time, so `\"` inside the token does not
        // end it. An unterminated string can push `end` past the size; `std::min` caps it, and
        // everything up to the end is masked.
        while (end < block.size() && block[end] != '"') {
            end += block[end] == '\\' ? 2 : 1;
        }
        // Keeps the quotes and replaces only the contents. Example: {"access_token":"ab\"c"}
        // becomes {"access_token":"***"}.
        block.replace(value + 1, std::min(end, block.size()) - value - 1, "***");
    }
    return block;
}

}  // namespace

TCloudClient::TCloudClient(TFormState& state, TCommandLog& log, platform::TDialogs& dialogs,
                           platform::TEventLoop& loop, TCloudSettings settings)
    : FState(state), FLog(log), FDialogs(dialogs), FLoop(loop), FSettings(std::move(settings)) {
    // Only the session client, used for login and downloads, is traced at construction; other
    // traced clients are made per call.
    FSessionClient = NewClient(true);
    FKeepPollConnections = std::getenv("PRAVELO_BENCH_FRESH_POLL_CONNECTIONS") == nullptr;
    // Each poller gets its own idle timer, created here once and only enabled or disabled later.
    // Firing it drops that poller's kept client.
    for (const TPoller poller : {TPoller::Sat, TPoller::Nfe}) {
        FPollConnections[static_cast<int>(poller)].IdleTimer =
            FLoop.CreateTimer(kPollConnectionIdleLimit, [this, poller] { ClosePollConnection(poller); });
    }
}

TCloudClient::~TCloudClient() = default;

common::THttpOptions TCloudClient::ClientOptions() const {
    common::THttpOptions options;
    options.CAFile = FSettings.CAFile;
    options.ConnectTimeoutSeconds = FSettings.ConnectTimeoutSeconds;
    options.ReadTimeoutSeconds = FSettings.ReadTimeoutSeconds;
    options.TotalTimeoutSeconds = FSettings.TotalTimeoutSeconds;
    // A request to end the program stops a call that would otherwise hold it until its limits.
    options.ShouldAbort = &platform::TPollEventLoop::TerminationSignalled;
    options.MaxReplyBytes = FSettings.MaxReplyBytes;
    // Every client from these options shares one TLS session cache.
    options.TlsSessions = FTlsSessions;
    return options;
}

std::unique_ptr<common::THttpClient> TCloudClient::NewClient(bool traced) {
    auto client = std::make_unique<common::THttpClient>(ClientOptions());
    if (traced) {
        client->SetTraceHook([this](common::TTraceDirection direction, const char* data, std::size_t size) {
            TraceChunk(direction, data, size);
        });
    }
    return client;
}

std::unique_ptr<common::THttpClient> TCloudClient::NewPollClient() {
    // With kept connections off, each poll uses an ordinary client that resumes sessions from the
    // shared cache.
    if (!FKeepPollConnections) {
        return NewClient(false);
    }
    common::THttpOptions options = ClientOptions();
    // A kept client neither reads nor feeds the shared cache, so each new connection does a full
    // handshake.
    options.TlsSessions = nullptr;
    options.ResumeTlsSessions = false;
    return std::make_unique<common::THttpClient>(std::move(options));
}

void TCloudClient::ClosePollConnection(TPoller poller) {
    TPollConnection& connection = FPollConnections[static_cast<int>(poller)];
    // The timer is disabled before the client goes, so a closed slot is not closed again. Calling
    // this with no client held is harmless, since `reset` on an empty pointer does nothing.
    connection.IdleTimer->SetEnabled(false);
    connection.Client.reset();
}

void TCloudClient::TraceChunk(common::TTraceDirection direction, const char* data, std::size_t size) {
    // With detailed logging off, chunks are dropped, not buffered, so nothing is flushed later.
    if (!FState.Controls.chkLogDetalhado.Checked) {
        return;
    }
    // A secret can be cut between two chunks libcurl hands over (a login reply read in pieces): each
    // message is gathered whole and masked once.
    if (!FTraceBytes.empty() && direction != FTraceDirection) {
        FlushTrace();
    }
    FTraceDirection = direction;
    FTraceBytes.append(data, size);
}

void TCloudClient::FlushTrace() {
    if (FTraceBytes.empty()) {
        return;
    }
    // Sent bytes go to the log unmasked by `MaskAccessToken`; only received messages can carry a
    // new session token.
    if (FTraceDirection == common::TTraceDirection::Send) {
        FLog.TraceSend(FTraceBytes.data(), FTraceBytes.size());
    } else {
        const std::string masked = MaskAccessToken(FTraceBytes.data(), FTraceBytes.size());
        FLog.TraceReceive(masked.data(), masked.size());
    }
    // Clearing the buffer lets the next message start fresh, which `TraceChunk` relies on to
    // ignore the direction of an empty buffer.
    FTraceBytes.clear();
}

common::THttpResult TCloudClient::Perform(common::THttpClient& client, const common::THttpRequest& request) {
    common::THttpResult result = client.Perform(request);
    // The last message of a call has no direction change after it, so it is flushed here.
    FlushTrace();
    return result;
}

common::THttpResult TCloudClient::Post(common::THttpClient& client, const std::string& url,
                                       const char* staticHeader, bool withSession, const std::string& body,
                                       bool hasBody) {
    common::THttpRequest request;
    request.Url = url;
    request.Headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    if (staticHeader != nullptr) {
        // The header's value is always `C_sat_authorization`, the static token `SetupEndpoints`
        // chose; only the header's name differs per caller.
        request.Headers.emplace_back(staticHeader, FState.C_sat_authorization);
    }
    if (withSession) {
        request.Headers.emplace_back("Authorization-Pravelo", FState.aToken);
    }
    request.Body = body;
    request.HasBody = hasBody;
    return Perform(client, request);
}

void TCloudClient::UpdateSecrets() {
    const std::string& password = FState.Controls.edtSenha.Text;
    // The password is listed both raw and JSON-escaped, because the login body carries it in
    // escaped form. Empty entries are removed so the log does not mask empty text.
    std::vector<std::string> secrets{password,
                                     common::JsonEscape(password, common::TJsonEscape::Standard),
                                     FState.aToken,
                                     FState.C_sat_authorization,
                                     FSettings.SatTokenHomologation,
                                     FSettings.SatTokenProduction,
                                     FSettings.NfeTokenHomologation,
                                     FSettings.NfeTokenProduction};
    std::erase_if(secrets, [](const std::string& secret) { return secret.empty(); });
    FLog.SetSecrets(std::move(secrets));
}

void TCloudClient::SetupEndpoints() {
    const bool homolog = FState.FServidorHomologLorimax;
    const std::string base =
        "https://" + (homolog ? FSettings.HomologationHost : FSettings.ProductionHost) + "/rpc/v1/";
    FState.C_Url_login = base + "application.authenticate";
    // If neither mode is checked, only the login address changes, and the token and other
    // addresses keep their earlier values. The transmitter address is set only in S@T mode.
    if (FState.Controls.rbNfe.Checked) {
        FState.C_sat_authorization = homolog ? FSettings.NfeTokenHomologation : FSettings.NfeTokenProduction;
        FState.C_Url_response = base + "fiscal.a3-xml-receiver";
        FState.C_Url_Devolucao = base + "fiscal.a3-first-item-on-queue";
    } else if (FState.Controls.rbSat.Checked) {
        FState.C_sat_authorization = homolog ? FSettings.SatTokenHomologation : FSettings.SatTokenProduction;
        FState.C_Url_response = base + "fiscal.send-sat-xml-response";
        FState.C_Url_transmitter = base + "fiscal.get-sat-transmitter";
        FState.C_Url_Devolucao = base + "fiscal.sat-first-item-on-queue";
    }
}

void TCloudClient::Login() {
    // Cleared first, so any path below that returns without storing a token leaves the session
    // empty.
    FState.aToken.clear();
    common::TJsonWriter body;
    body.BeginObject()
        .Key("login")
        .String(FState.Controls.edtEmail.Text)
        .Key("password")
        .String(FState.Controls.edtSenha.Text)
        .EndObject();
    // Called before the request, so the password is already among the secrets when the login body
    // is traced.
    UpdateSecrets();
    const common::THttpResult result =
        Post(*FSessionClient, FState.C_Url_login, nullptr, false, body.Text(), true);

    switch (result.Outcome) {
        case common::THttpResult::TOutcome::Ok:
            try {
                std::string token = ReadAccessToken(result.Body);
                // The token goes back in a request header: a line break in it would let the reply
                // add headers to every later request.
                if (std::any_of(token.begin(), token.end(),
                                [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7F'; })) {
                    FLog.AddLogLine("Token de sessão recusado: contém caracteres de controle");
                    return;
                }
                FState.aToken = std::move(token);
            } catch (const std::exception& error) {
                // The message quotes the reply, which may hold the token issued all the same.
                const std::string text = error.what();
                FLog.AddLogLine(MaskAccessToken(text.data(), text.size()));
                return;
            }
            // Called again so the new session token is masked in later traces.
            UpdateSecrets();
            FLog.AddLogLine(FState.Controls.edtEmail.Text);
            FLog.AddLogLine("Logado com sucesso");
            return;
        case common::THttpResult::TOutcome::HttpError:
            // Only these phrases raise an error; any other HTTP error returns quietly with no
            // token and nothing logged.
            if (Contains(result.Body, "credentials do not match") || Contains(result.Body, "Invalid")) {
                FLog.AddLogLine("Login ou senha inválido!");
                throw ECloudError("Login ou senha inválido!");
            }
            return;
        default:
            FLog.AddLogLine(result.ErrorText);
            return;
    }
}

void TCloudClient::Relogin() {
    FLog.AddLogLine("Refazendo login");
    FState.Controls.BalloonText = kReconnecting;
    FDialogs.ShowBalloon(kBalloonTitle, kReconnecting);
    Login();
}

void TCloudClient::FetchSatConfig() {
    auto client = NewClient(false);
    const common::THttpResult result =
        Post(*client, FState.C_Url_transmitter, nullptr, true, kSatIdentifierBody, true);
    // An HTTP error never raises: after "Invalid token" the session is renewed, and the settings
    // are read on a later call.
    if (result.Outcome == common::THttpResult::TOutcome::HttpError) {
        if (Contains(result.Body, "Invalid token")) {
            Relogin();
        }
        return;
    }
    if (result.Outcome != common::THttpResult::TOutcome::Ok) {
        throw ToError(result);
    }
    // An empty list means no settings; the state keeps its earlier values.
    if (result.Body == "[]") {
        return;
    }
    try {
        ReadSatConfig(result.Body, FState);
    } catch (const std::runtime_error& error) {
        // A reply-reading failure is raised as the Other kind, so callers handle it the same way
        // as a transport failure.
        throw ERemoteCallError(ERemoteCallError::TKind::Other, error.what());
    }
}

std::string TCloudClient::QueueRequest(TPoller poller, const char* staticHeader, const std::string& body,
                                       bool hasBody, bool logFailure) {
    TPollConnection& connection = FPollConnections[static_cast<int>(poller)];
    // Taken out for the call: a poll that runs inside this one (a message pump further down) finds no
    // client and makes its own, instead of using a connection in the middle of a request.
    std::unique_ptr<common::THttpClient> client = std::move(connection.Client);
    // Disabled while the client is in use, so the idle timer cannot close it during the request.
    connection.IdleTimer->SetEnabled(false);
    if (!client) {
        client = NewPollClient();
    }
    const common::THttpResult result =
        Post(*client, FState.C_Url_Devolucao, staticHeader, true, body, hasBody);
    if (result.Outcome == common::THttpResult::TOutcome::Ok) {
        if (FKeepPollConnections) {
            // The client goes back into its slot only after success, and the idle limit counts
            // from this moment.
            connection.Client = std::move(client);
            connection.IdleTimer->SetEnabled(true);
        }
        FLastQueueFailure.clear();
        FState.Run.LastPollOkAt = NowMs();
        return result.Body;
    }
    // After a failure nothing is known about the connection's state (a reply cut short, a server
    // that changed): the next poll starts on a fresh one.
    client.reset();
    const std::string text = ToError(result).what();
    // Every failure is counted, whether or not it is logged below.
    FState.Run.CountFailure(text, NowMs());
    if (logFailure) {
        FLog.AddLogLine(text);
    } else if (text != FLastQueueFailure && !Contains(text, "Socket Error") &&
               !Contains(text, "HTTP/1.1 401 Unauthorized")) {
        // Lost connections and expired sessions have their own handling below. Anything else (a TLS
        // failure after a certificate change, an unreadable CA file, an oversized reply) would leave
        // only "no job found" on every tick: it is logged when it appears and when it changes.
        FLog.AddLogLine("Falha ao buscar a fila S@T: " + text);
    }
    // Stored even when logged through `logFailure`, so a later unchanged failure on the quiet path
    // is not logged again.
    FLastQueueFailure = text;
    // A 401 renews the session. A Login failure raises ECloudError out of this method, past the
    // "[]" return below.
    if (Contains(text, "Invalid token") || Contains(text, "HTTP/1.1 401 Unauthorized")) {
        Relogin();
    }
    if (Contains(text, "Socket Error")) {
        FLog.AddLogLine("Falha de conexão com o servidor, tentando se conectar novamente!");
        // Lets pending messages run before the next poll, so the window stays responsive while the
        // network is down.
        FLoop.ProcessMessages();
    }
    return "[]";
}

void TCloudClient::FetchSatJob() {
    // Reset before the poll, so a failed read cannot leave the previous job's id and document
    // behind.
    FState.aSAT_id = 0;
    FState.aXML.clear();
    try {
        const std::string reply =
            QueueRequest(TPoller::Sat, "sat-authorization", kSatIdentifierBody, true, false);
        // This return leaves the try block and skips the id check below, so an empty queue ends
        // without an abort.
        if (reply == "[]" || reply.empty()) {
            return;
        }
        ReadSatJob(reply, FState);
    } catch (const EJsonTooDeep& error) {
        // A reply too deeply nested to read is logged, and the connection that carried it is
        // dropped.
        ClosePollConnection(TPoller::Sat);
        FLog.AddLogLine(error.what());
    } catch (const std::exception& error) {
        ClosePollConnection(TPoller::Sat);
        if (Contains(error.what(), "Invalid token")) {
            Relogin();
        }
    }
    // Reached only after a reply was read or an exception caught; an id still below 1 stops the
    // cycle quietly.
    if (FState.aSAT_id < 1) {
        throw common::ESilentAbort();
    }
}

bool TCloudClient::PostSatResult(bool success) {
    TJsonFileDTO result;
    result.IsCancellation = FState.aCancelamentoSAT;
    result.SatId = FState.aSAT_id;
    (success ? result.File_ : result.Error) = FState.AXML_Retorno;

    auto client = NewClient(false);
    const common::THttpResult reply =
        Post(*client, FState.C_Url_response, "sat-authorization", true, result.ToJson(), true);
    const std::string id = std::to_string(FState.aSAT_id);
    if (reply.Outcome == common::THttpResult::TOutcome::Ok) {
        if (reply.Body == "[]") {
            FLog.AddLogLine(" SatID = " + id + " ");
        }
        return true;
    }
    if (reply.Outcome == common::THttpResult::TOutcome::HttpError) {
        FLog.AddLogLine(" SatID = " + id + " FALHA: " + reply.Body);
        FState.LastPostRefusal = reply.Body;
        return false;
    }
    throw ToError(reply);
}

void TCloudClient::FetchNfeJob() {
    FState.FNFe_serie.clear();
    FState.FNFe_modelo.clear();
    FState.FIdentification.clear();
    FState.FFaixaInicial = 0;
    FState.FFaixaFinal = 0;
    FState.FNFE_id = 0;
    FState.aXML.clear();
    FState.aCancelamentoSAT = false;
    FState.aNfe_key.clear();
    FState.FJustificativa.clear();
    FState.FPrintDANFE.clear();

    std::string reply = "[]";
    try {
        // An empty body is sent without a body (hasBody false), and failures are logged every time
        // (logFailure true).
        reply = QueueRequest(TPoller::Nfe, "a3-authorization", {}, false, true);
    } catch (const std::exception&) {
        // A re-login that fails leaves this tick without a job; the next tick tries again.
    }
    // "Response" is treated as an empty queue, like "[]" and the empty reply.
    if (reply == "[]" || reply.empty() || reply == "Response") {
        FState.FNFE_id = 0;
        return;
    }
    FLog.SaveLogFile(reply);
    if (!ReadNfeJob(reply, FState)) {
        // The connection is closed when the job could not be read, but the check below still runs
        // on whatever fields were set.
        ClosePollConnection(TPoller::Nfe);
    }
    // An "invalidate" job may have no id; any other job without one stops the cycle.
    if (FState.FNFE_id < 1 && FState.FAction != "invalidate") {
        throw common::ESilentAbort();
    }
}

bool TCloudClient::PostNfeResult(bool success) {
    std::string text;
    text.reserve(FState.AXML_Retorno.size());
    // Doubles every backslash, so a\b becomes a\\b. The doubled text is also stored back in
    // `AXML_Retorno`.
    for (const char c : FState.AXML_Retorno) {
        text += c;
        if (c == '\\') {
            text += '\\';
        }
    }
    if (!success) {
        text = RemoveAccents(text);
    }
    FState.AXML_Retorno = text;

    common::TJsonWriter writer(common::TJsonEscape::Standard);
    writer.BeginObject();
    // The top-level id is left out when it is 0, but params always carries it.
    if (FState.FNFE_id != 0) {
        writer.Key("nfeId").Integer(FState.FNFE_id);
    }
    writer.Key("action").String(FState.FAction);
    writer.Key("params").BeginObject().Key("id").Integer(FState.FNFE_id);
    if (!FState.FPrintDANFE.empty()) {
        writer.Key("printDanfe").Boolean(true);
    }
    writer.Key("action")
        .String(FState.FAction)
        .Key("justification")
        .String(FState.FJustificativa)
        .EndObject();
    // On failure, the file member holds "ERROR" and the text goes under error instead.
    writer.Key("file").String(success ? text : "ERROR");
    if (!success) {
        writer.Key("error").String(text);
    }
    writer.EndObject();
    std::string body = writer.Text();
    // Raw CR and LF bytes are removed from the whole body before it is logged and sent.
    std::erase_if(body, [](char c) { return c == '\r' || c == '\n'; });
    FLog.SaveLogFile(body);

    UpdateSecrets();
    // This post is traced; `UpdateSecrets` just before it makes the trace mask the current tokens
    // and password.
    auto client = NewClient(true);
    const common::THttpResult reply =
        Post(*client, FState.C_Url_response, "a3-authorization", true, body, true);
    const std::string id = std::to_string(FState.FNFE_id);
    if (reply.Outcome == common::THttpResult::TOutcome::Ok) {
        if (reply.Body == "[]") {
            FLog.AddLogLine(" nfeId  = " + id + " ");
        }
        return true;
    }
    if (reply.Outcome == common::THttpResult::TOutcome::HttpError) {
        // A reply that mentions "nfe-url" is logged only up to that phrase. Otherwise it is capped
        // at 9999 bytes without splitting a character.
        const std::size_t cut = reply.Body.find("nfe-url");
        const std::string shown =
            cut == std::string::npos ? CutUtf8(reply.Body, kMaxLoggedErrorBody) : reply.Body.substr(0, cut);
        FLog.AddLogLine(" nfeId = " + id + " FALHA: " + shown);
        FState.LastPostRefusal = shown;
        return false;
    }
    throw ToError(reply);
}

void TCloudClient::DownloadDocument(const std::string& url, const std::string& path) {
    common::THttpRequest request;
    request.Method = common::THttpRequest::TMethod::Get;
    request.Url = url;
    UpdateSecrets();
    // Uses the session client without `Post`, so no static or session token header is sent.
    const common::THttpResult result = Perform(*FSessionClient, request);
    // The file is opened only after a successful reply, so a failed download leaves any existing
    // file untouched.
    if (result.Outcome != common::THttpResult::TOutcome::Ok) {
        throw ToError(result);
    }
    std::ofstream out(platform::PathFromUtf8(path), std::ios::binary | std::ios::trunc);
    out.write(result.Body.data(), static_cast<std::streamsize>(result.Body.size()));
    out.close();
    // Checked after `close`, so a failure to open, write or flush the file is reported, not only a
    // failure to open it.
    if (!out) {
        throw std::runtime_error("Não foi possível gravar " + path);
    }
}

}  // namespace integrator
