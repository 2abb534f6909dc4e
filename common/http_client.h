#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/tls_session_cache.h"

namespace common {

struct THttpOptions {
    // Extra PEM bundle trusted besides the system store. Verification is never switched off.
    std::string CAFile;
    long ConnectTimeoutSeconds = 30;
    // Once connected (TLS handshake done), a transfer that moves no byte for this long (waiting for
    // the reply included) fails as a lost connection; 0 = never. The connect time limit covers the
    // connection and its handshake.
    long ReadTimeoutSeconds = 120;
    // The whole call, from connecting to the reply's last byte; 0 = no limit. A reply that trickles in
    // a byte at a time never trips the stall limit, so a service that does it is cut off here.
    long TotalTimeoutSeconds = 0;
    // Replies larger than this fail instead of exhausting memory.
    std::size_t MaxReplyBytes = 64u * 1024u * 1024u;
    // Polled about once a second during a transfer, from the thread making the call: when it returns
    // true the transfer stops and the call fails as a lost connection (the process was asked to end,
    // an owner is shutting down). May be empty.
    std::function<bool()> ShouldAbort;
    // false: every call makes its own connection and closes it. libcurl sends a request again, on a
    // new connection, when a reused one turns out closed before any answer; a request that must
    // never arrive twice (a fiscal document) cannot allow that.
    bool ReuseConnection = true;
    // Called with the OpenSSL `SSL_CTX*` of each new connection, after the trust store is in place:
    // the place to present a client certificate or to narrow the protocol. Returns an empty text, or
    // the reason the connection must not be made (the call then fails with that reason).
    std::function<std::string(void* sslContext)> ConfigureTls;
    // Sessions shared with other clients, so this client's fresh connections resume them. Not used
    // with `ConfigureTls`: a connection that presents a client certificate always makes a full
    // handshake. May be null (sessions are then kept only for this client's own connections).
    std::shared_ptr<TTlsSessionCache> TlsSessions;
    // false: every new connection makes a full handshake, so the server's certificate is verified each
    // time instead of trusting the verification of the handshake that made a cached session. Meant for
    // a client whose connection is kept between calls: it seldom connects, so the saving is small.
    bool ResumeTlsSessions = true;
};

struct THttpRequest {
    enum class TMethod { Get, Post };
    TMethod Method = TMethod::Post;
    std::string Url;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    // A POST without content sends no body at all (no Content-Length: 0 payload is implied).
    bool HasBody = true;
};

struct THttpResult {
    enum class TOutcome {
        Ok,         // a 2xx reply
        HttpError,  // the server answered with another status
        Transport,  // no connection, connection lost, name not resolved, timed out
        Other       // TLS failure, reply too large, bad address
    };
    TOutcome Outcome = TOutcome::Other;
    long Status = 0;
    // The reply's status line without its line break, e.g. "HTTP/1.1 401 Unauthorized".
    std::string StatusLine;
    std::string Body;
    // For Transport: "Socket Error # <errno> <description>"; for Other: a description.
    std::string ErrorText;
};

enum class TTraceDirection { Send, Receive };
// Clear-text bytes the client writes or reads (headers and bodies, after TLS on the way in and
// before it on the way out).
using TTraceHook = std::function<void(TTraceDirection, const char* data, std::size_t size)>;

// A thin synchronous HTTPS client over libcurl. One object keeps its connection for reuse; a call
// blocks until the whole reply has arrived. Not shared between threads.
class THttpClient {
public:
    explicit THttpClient(THttpOptions options);
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    void SetTraceHook(TTraceHook hook);
    THttpResult Perform(const THttpRequest& request);

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace common
