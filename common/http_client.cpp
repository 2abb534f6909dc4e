#include "common/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "common/system_trust.h"
#include "platform/utf8_path.h"

namespace common {

namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The trusted certificates: the system bundle libcurl was built to use, plus the extra bundle of the
// settings. Parsing the system bundle costs milliseconds of CPU, and every call builds a fresh TLS
// context, so the store is built once per bundle and shared by all contexts (OpenSSL counts its
// references and lets threads verify against it at once). A changed extra bundle file is a new key.
class TTrustStores {
public:
    // The shared store, or nullptr when a bundle cannot be read.
    X509_STORE* Get(const std::string& caFile) {
        std::string key = caFile;
        if (!caFile.empty()) {
            std::error_code sizeError;
            std::error_code timeError;
            const auto path = platform::PathFromUtf8(caFile);
            const auto size = std::filesystem::file_size(path, sizeError);
            const auto changed = std::filesystem::last_write_time(path, timeError);
            if (!sizeError && !timeError) {
                key +=
                    '\n' + std::to_string(size) + '\n' + std::to_string(changed.time_since_epoch().count());
            }
        }
        std::lock_guard<std::mutex> lock(FMutex);
        auto found = FStores.find(key);
        if (found != FStores.end()) {
            return found->second;
        }
        X509_STORE* store = Build(caFile);
        if (store != nullptr) {
            FStores.emplace(key, store);
        }
        return store;
    }

private:
    static X509_STORE* Build(const std::string& caFile) {
        X509_STORE* store = X509_STORE_new();
        if (store == nullptr) {
            return nullptr;
        }
        AddSystemTrustAnchors(store);
        if (!caFile.empty() && X509_STORE_load_file(store, caFile.c_str()) != 1) {
            X509_STORE_free(store);
            return nullptr;
        }
        return store;
    }

    std::mutex FMutex;
    std::map<std::string, X509_STORE*> FStores;
};

TTrustStores& TrustStores() {
    static auto* stores = new TTrustStores;
    return *stores;
}

bool IsTransportFailure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return true;
        default:
            return false;
    }
}

// The system error behind a transport failure. libcurl does not always record one (a peer that
// closes the connection, a timer that expires), so those cases get the errno that names them.
long TransportErrno(CURLcode code, long osErrno) {
    if (osErrno != 0) {
        return osErrno;
    }
    switch (code) {
        case CURLE_ABORTED_BY_CALLBACK:
        case CURLE_OPERATION_TIMEDOUT:
            return ETIMEDOUT;
        case CURLE_COULDNT_CONNECT:
            return ECONNREFUSED;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return EHOSTUNREACH;
        default:
            return ECONNRESET;
    }
}

}  // namespace

struct THttpClient::TImpl {
    THttpOptions Options;
    CURL* Curl = nullptr;
    TTraceHook Trace;

    // Per call.
    THttpResult* Result = nullptr;
    bool TooLarge = false;
    bool CAFileFailed = false;
    std::string TlsSetupError;
    bool Stalled = false;
    bool Aborted = false;
    bool Secure = false;
    curl_off_t LastMoved = -1;
    std::chrono::steady_clock::time_point LastProgress;

    // libcurl's own low-speed limit does not run while a reply has not begun, which is exactly when
    // a hung service stalls; this watches every phase and ends a transfer that moves nothing.
    static int OnProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
        auto* self = static_cast<TImpl*>(user);
        if (self->Options.ShouldAbort && self->Options.ShouldAbort()) {
            self->Aborted = true;
            return 1;
        }
        if (self->Options.ReadTimeoutSeconds <= 0) {
            return 0;
        }
        const auto now = std::chrono::steady_clock::now();
        // Until the connection (with its TLS handshake) stands, the connect time limit governs. The
        // pre-transfer time is set once the request can go, on a fresh connection (after its
        // handshake) and on a reused one alike; the connect time stays 0 on a reused connection, so
        // it cannot tell the phases apart.
        curl_off_t ready = 0;
        curl_easy_getinfo(self->Curl, CURLINFO_PRETRANSFER_TIME_T, &ready);
        if (ready == 0) {
            self->LastProgress = now;
            return 0;
        }
        if (received + sent != self->LastMoved) {
            self->LastMoved = received + sent;
            self->LastProgress = now;
            return 0;
        }
        if (now - self->LastProgress >= std::chrono::seconds(self->Options.ReadTimeoutSeconds)) {
            self->Stalled = true;
            return 1;
        }
        return 0;
    }

    static size_t OnWrite(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<TImpl*>(user);
        const size_t bytes = size * count;
        if (self->Result->Body.size() + bytes > self->Options.MaxReplyBytes) {
            self->TooLarge = true;
            return 0;
        }
        self->Result->Body.append(data, bytes);
        return bytes;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<TImpl*>(user);
        const size_t bytes = size * count;
        std::string line(data, bytes);
        if (line.rfind("HTTP/", 0) == 0) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
                line.pop_back();
            }
            self->Result->StatusLine = std::move(line);
        }
        return bytes;
    }

    static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
        auto* self = static_cast<TImpl*>(user);
        switch (type) {
            case CURLINFO_HEADER_OUT:
            case CURLINFO_DATA_OUT:
                self->Trace(TTraceDirection::Send, data, size);
                break;
            case CURLINFO_HEADER_IN:
            case CURLINFO_DATA_IN:
                self->Trace(TTraceDirection::Receive, data, size);
                break;
            default:
                break;
        }
        return 0;
    }

    // libcurl is told to load no bundle of its own; the context gets the shared store instead.
    static CURLcode OnSslContext(CURL*, void* sslContext, void* user) {
        auto* self = static_cast<TImpl*>(user);
        X509_STORE* store = TrustStores().Get(self->Options.CAFile);
        if (store == nullptr) {
            self->CAFileFailed = true;
            return CURLE_SSL_CACERT_BADFILE;
        }
        SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), store);
        if (self->Options.ConfigureTls) {
            self->TlsSetupError = self->Options.ConfigureTls(sslContext);
            if (!self->TlsSetupError.empty()) {
                return CURLE_SSL_CERTPROBLEM;
            }
        }
        return CURLE_OK;
    }
};

THttpClient::THttpClient(THttpOptions options) : FImpl(std::make_unique<TImpl>()) {
    GlobalInit();
    FImpl->Options = std::move(options);
    FImpl->Curl = curl_easy_init();
    if (FImpl->Curl == nullptr) {
        throw std::runtime_error("libcurl could not create a transfer");
    }
}

THttpClient::~THttpClient() {
    curl_easy_cleanup(FImpl->Curl);
}

void THttpClient::SetTraceHook(TTraceHook hook) {
    FImpl->Trace = std::move(hook);
}

THttpResult THttpClient::Perform(const THttpRequest& request) {
    THttpResult result;
    TImpl& impl = *FImpl;
    CURL* curl = impl.Curl;
    impl.Result = &result;
    impl.TooLarge = false;
    impl.CAFileFailed = false;
    impl.TlsSetupError.clear();
    impl.Stalled = false;
    impl.Aborted = false;
    impl.Secure = request.Url.rfind("https:", 0) == 0;
    impl.LastMoved = -1;
    impl.LastProgress = std::chrono::steady_clock::now();

    // Resetting keeps the connection cache, so the persistent client reuses its connection.
    curl_easy_reset(curl);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_URL, request.Url.c_str());
    // Only web addresses: a document address handed over by the service must never read a local
    // file or reach another protocol.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The callers match status lines such as "HTTP/1.1 401 Unauthorized", which HTTP/2 lacks.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &TImpl::OnSslContext);
    // A connection that presents a client certificate always makes a full handshake, so each one
    // proves the key anew: some servers that verify clients refuse to resume a session (an OpenSSL
    // server without a session id context answers with an internal error alert).
    const bool resume = impl.Options.ResumeTlsSessions && !impl.Options.ConfigureTls;
    curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, resume ? 1L : 0L);
    // Fresh connections of other clients resume the sessions this one's connections made.
    curl_easy_setopt(curl, CURLOPT_SHARE,
                     resume && impl.Options.TlsSessions
                         ? static_cast<CURLSH*>(impl.Options.TlsSessions->ShareHandle())
                         : nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &impl);
    if (impl.Options.ConnectTimeoutSeconds > 0) {
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, impl.Options.ConnectTimeoutSeconds);
    }
    if (impl.Options.TotalTimeoutSeconds > 0) {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, impl.Options.TotalTimeoutSeconds);
    }
    if (!impl.Options.ReuseConnection) {
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    }
    // A peer that vanishes without a word (a router reset, a cable pulled) is noticed by the system.
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, 15L);
    if (impl.Options.ReadTimeoutSeconds > 0 || impl.Options.ShouldAbort) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TImpl::OnProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &impl);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TImpl::OnWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &impl);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TImpl::OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &impl);
    if (impl.Trace) {
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &TImpl::OnDebug);
        curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &impl);
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    }

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.Headers) {
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    // No "Expect: 100-continue" round trip before large bodies.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    if (request.Method == THttpRequest::TMethod::Post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        const std::string& body = request.HasBody ? request.Body : std::string();
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    impl.Result = nullptr;

    if (code == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.Status);
        if (result.StatusLine.empty()) {
            result.StatusLine = "HTTP/1.1 " + std::to_string(result.Status);
        }
        result.Outcome = result.Status >= 200 && result.Status < 300 ? THttpResult::TOutcome::Ok
                                                                     : THttpResult::TOutcome::HttpError;
        return result;
    }

    result.Body.clear();
    const std::string detail = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
    if (impl.TooLarge) {
        result.Outcome = THttpResult::TOutcome::Other;
        result.ErrorText = "Resposta do servidor maior que o limite de " +
                           std::to_string(impl.Options.MaxReplyBytes) + " bytes";
    } else if (impl.CAFileFailed) {
        result.Outcome = THttpResult::TOutcome::Other;
        result.ErrorText = "Arquivo de certificados (CAFile) ilegível: " + impl.Options.CAFile;
    } else if (!impl.TlsSetupError.empty()) {
        result.Outcome = THttpResult::TOutcome::Other;
        result.ErrorText = impl.TlsSetupError;
    } else if (impl.Aborted) {
        result.Outcome = THttpResult::TOutcome::Transport;
        result.ErrorText = "Socket Error # " + std::to_string(EINTR) + " " + std::strerror(EINTR) +
                           " (encerramento do programa solicitado)";
    } else if (impl.Stalled || IsTransportFailure(code)) {
        long osErrno = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
        const long number = TransportErrno(code, osErrno);
        result.Outcome = THttpResult::TOutcome::Transport;
        result.ErrorText = "Socket Error # " + std::to_string(number) + " " +
                           std::strerror(static_cast<int>(number)) + " (" + detail + ")";
    } else {
        result.Outcome = THttpResult::TOutcome::Other;
        result.ErrorText = detail;
    }
    return result;
}

}  // namespace common
