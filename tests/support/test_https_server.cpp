/*
 * Builds a throwaway PKI and loopback servers for network tests. TTestCa makes fresh P-256 keys, a
 * self-signed CA and a localhost server certificate. TTestHttpsServer hands that pair to a
 * cpp-httplib SSLServer. Its worker threads run TImpl::Handle, which logs each request's TLS
 * resumption and client port under the mutex, then answers, holds or drips by the chosen
 * behaviour. TSilentTcpServer parks each raw TCP connection on its own thread. Both servers shut
 * down the same way: set Stop under the mutex, notify the waiters, then stop accepting and join.
 */
#include "tests/support/test_https_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace {

// Turns any failed setup step into an exception, so a test fails at construction rather than later
// with a half-built object.
void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test PKI: ") + what);
    }
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are set on the context because "hash" reads the subject's key and "keyid"
    // reads the issuer's subject key identifier.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    Check(extension != nullptr && X509_add_ext(cert, extension, -1) == 1, "extension");
    // X509_add_ext stores its own copy, so this one is released.
    X509_EXTENSION_free(extension);
}

// A certificate for `key` named `commonName`, signed by `issuerKey` (self-signed when `issuer` is null).
X509* Issue(const std::string& commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
    X509* cert = X509_new();
    Check(cert != nullptr, "certificate");
    X509_set_version(cert, 2);
    std::uint32_t serial = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
    // Shifting out one of the 32 random bits keeps the serial within 31 bits, so it stays positive
    // even where long is 32 bits.
    ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(serial >> 1));
    // Backdated an hour so a small clock difference does not make the certificate not yet valid;
    // it expires 24 hours after creation.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    AddExtension(cert, signer, NID_subject_key_identifier, "hash");
    if (issuer == nullptr) {
        AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert, signer, NID_authority_key_identifier, "keyid");
        AddExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        AddExtension(cert, signer, NID_ext_key_usage, "serverAuth");
    }
    // Both kinds are signed with issuerKey, which for the root is the certificate's own key, as
    // the constructor passes it.
    Check(X509_sign(cert, issuerKey, EVP_sha256()) > 0, "signature");
    return cert;
}

}  // namespace

struct TTestCa::TImpl {
    EVP_PKEY* CaKey = nullptr;
    X509* CaCert = nullptr;
    EVP_PKEY* ServerKey = nullptr;
    X509* ServerCert = nullptr;
};

TTestCa::TTestCa() : FImpl(std::make_unique<TImpl>()) {
    static std::atomic<int> counter{0};
    // The process id and a per-process counter give each CA its own name: the second CA in process
    // 4321 ends in "4321.2". Two CAs therefore differ in subject as well as in key.
    const std::string name =
        "Pravelo Test CA " + std::to_string(::getpid()) + "." + std::to_string(++counter);
    FImpl->CaKey = EVP_EC_gen("P-256");
    FImpl->ServerKey = EVP_EC_gen("P-256");
    Check(FImpl->CaKey != nullptr && FImpl->ServerKey != nullptr, "key");
    FImpl->CaCert = Issue(name, FImpl->CaKey, nullptr, FImpl->CaKey);
    FImpl->ServerCert = Issue("localhost", FImpl->ServerKey, FImpl->CaCert, FImpl->CaKey);
}

TTestCa::~TTestCa() {
    X509_free(FImpl->ServerCert);
    X509_free(FImpl->CaCert);
    EVP_PKEY_free(FImpl->ServerKey);
    EVP_PKEY_free(FImpl->CaKey);
}

void TTestCa::WriteCertificate(const std::string& path) const {
    FILE* file = std::fopen(path.c_str(), "w");
    Check(file != nullptr, "cannot write the CA file");
    const bool written = PEM_write_X509(file, FImpl->CaCert) == 1;
    std::fclose(file);
    Check(written, "cannot write the CA file");
}

struct TTestHttpsServer::TImpl {
    TBehaviour Behaviour = TBehaviour::Answer;
    std::unique_ptr<httplib::SSLServer> Server;
    std::thread Listener;
    int Port = 0;

    // Guards every field below it: handlers run on the server's worker threads while tests read
    // the counters from their own thread.
    mutable std::mutex Mutex;
    std::condition_variable Stopping;
    bool Stop = false;
    // Resumed and ClientPorts grow together, one entry per request, which is why Requests()
    // reports Resumed's size.
    std::vector<bool> Resumed;
    std::vector<int> ClientPorts;
    bool Answered = false;
    std::size_t Dripped = 0;

    // Waits for `seconds` or the server's end; true when the time ran out.
    bool Sleep(std::chrono::seconds seconds) {
        std::unique_lock lock(Mutex);
        // With the predicate, wait_for returns true when Stop is set, so the negation is true only
        // when the full time passed.
        return !Stopping.wait_for(lock, seconds, [this] { return Stop; });
    }

    void Handle(const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(Mutex);
            Resumed.push_back(request.ssl != nullptr && SSL_session_reused(request.ssl) == 1);
            ClientPorts.push_back(request.remote_port);
        }
        switch (Behaviour) {
            case TBehaviour::Answer:
                response.set_content("[]", "application/json");
                return;
            case TBehaviour::Hold:
                // Answered records only a hold that ran its full time; a hold cut short by the
                // destructor still replies but leaves Answered false.
                if (Sleep(std::chrono::seconds(kHoldSeconds))) {
                    std::lock_guard lock(Mutex);
                    Answered = true;
                }
                response.set_content("[]", "application/json");
                return;
            case TBehaviour::Drip:
                // Each call of the provider writes one "[" byte and then sleeps a second, ignoring
                // offset and length, so 60 bytes take about a minute. Returning false ends the
                // body, either because the client went away or because the server is stopping.
                response.set_content_provider(kDripBytes, "application/json",
                                              [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                                  if (!sink.is_writable() || !sink.write("[", 1)) {
                                                      return false;
                                                  }
                                                  {
                                                      std::lock_guard lock(Mutex);
                                                      ++Dripped;
                                                  }
                                                  return Sleep(std::chrono::seconds(1));
                                              });
                return;
        }
    }
};

TTestHttpsServer::TTestHttpsServer(const TTestCa& ca, TBehaviour behaviour, int port)
    : FImpl(std::make_unique<TImpl>()) {
    // A client that leaves mid-reply must fail the server's write, not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    FImpl->Behaviour = behaviour;
    const TTestCa::TImpl& pki = ca.Impl();
    // Gives the TLS context the CA's server certificate and key, and refuses protocol versions
    // below TLS 1.2.
    FImpl->Server = std::make_unique<httplib::SSLServer>([&pki](SSL_CTX& context) {
        return SSL_CTX_use_certificate(&context, pki.ServerCert) == 1 &&
               SSL_CTX_use_PrivateKey(&context, pki.ServerKey) == 1 &&
               SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION) == 1;
    });
    // Captures the raw TImpl pointer, which stays valid because the destructor joins the listener
    // before FImpl is freed.
    auto handler = [impl = FImpl.get()](const httplib::Request& request, httplib::Response& response) {
        impl->Handle(request, response);
    };
    // A kept connection serves more than the library's 5 requests, as a web front's does, so a
    // client that keeps its connection is seen doing it.
    FImpl->Server->set_keep_alive_max_count(1000);
    FImpl->Server->Get(".*", handler);
    FImpl->Server->Post(".*", handler);
    if (port == 0) {
        FImpl->Port = FImpl->Server->bind_to_any_port("127.0.0.1");
    } else {
        // A fixed port that cannot be bound becomes -1, failing the check below just as a failed
        // ephemeral bind does.
        FImpl->Port = FImpl->Server->bind_to_port("127.0.0.1", port) ? port : -1;
    }
    Check(FImpl->Port > 0, "the HTTPS server cannot bind");
    FImpl->Listener = std::thread([impl = FImpl.get()] { impl->Server->listen_after_bind(); });
    // Waits until the listener thread reports running before the constructor returns.
    while (!FImpl->Server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TTestHttpsServer::~TTestHttpsServer() {
    {
        std::lock_guard lock(FImpl->Mutex);
        // Set before stop() so that held requests and dripping bodies wake at once instead of
        // running out their time.
        FImpl->Stop = true;
    }
    FImpl->Stopping.notify_all();
    FImpl->Server->stop();
    FImpl->Listener.join();
}

int TTestHttpsServer::Port() const {
    return FImpl->Port;
}

std::string TTestHttpsServer::Host() const {
    return "127.0.0.1:" + std::to_string(FImpl->Port);
}

std::size_t TTestHttpsServer::Requests() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Resumed.size();
}

std::vector<bool> TTestHttpsServer::Resumed() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Resumed;
}

std::vector<int> TTestHttpsServer::ClientPorts() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->ClientPorts;
}

bool TTestHttpsServer::Answered() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Answered;
}

std::size_t TTestHttpsServer::DrippedBytes() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Dripped;
}

struct TSilentTcpServer::TImpl {
    int Listening = -1;
    int Port = 0;
    std::thread Acceptor;
    std::vector<std::thread> Holders;
    mutable std::mutex Mutex;
    std::condition_variable Stopping;
    bool Stop = false;
    std::size_t Accepted = 0;
    bool Answered = false;

    // Runs on the acceptor thread until accept fails, which the destructor causes by shutting the
    // listening socket down.
    void Accept() {
        while (true) {
            const int connection = ::accept(Listening, nullptr, nullptr);
            if (connection < 0) {
                return;  // the listener was shut down
            }
            // The mutex is held while a holder is added, so Accepted and Holders change together
            // for a reader. Each holder then waits on the same mutex, which wait_for releases
            // while it waits.
            std::lock_guard lock(Mutex);
            ++Accepted;
            Holders.emplace_back([this, connection] {
                std::unique_lock hold(Mutex);
                // Answered is set only when the hold ran its full kHoldSeconds; a wake-up from the
                // destructor closes the connection without it.
                if (!Stopping.wait_for(hold, std::chrono::seconds(kHoldSeconds), [this] { return Stop; })) {
                    Answered = true;
                }
                ::close(connection);
            });
        }
    }
};

TSilentTcpServer::TSilentTcpServer() : FImpl(std::make_unique<TImpl>()) {
    FImpl->Listening = ::socket(AF_INET, SOCK_STREAM, 0);
    // A zeroed address leaves port 0, so the kernel picks a port, which getsockname reads back
    // below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    Check(FImpl->Listening >= 0 &&
              ::bind(FImpl->Listening, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
              ::listen(FImpl->Listening, 8) == 0 &&
              ::getsockname(FImpl->Listening, reinterpret_cast<sockaddr*>(&address), &size) == 0,
          "the TCP listener cannot start");
    FImpl->Port = ntohs(address.sin_port);
    FImpl->Acceptor = std::thread([impl = FImpl.get()] { impl->Accept(); });
}

TSilentTcpServer::~TSilentTcpServer() {
    {
        std::lock_guard lock(FImpl->Mutex);
        FImpl->Stop = true;
    }
    // Stop wakes any holder first, and shutdown then breaks the blocked accept. The acceptor is
    // joined before the holders, so Holders no longer grows while it is iterated.
    FImpl->Stopping.notify_all();
    ::shutdown(FImpl->Listening, SHUT_RDWR);
    FImpl->Acceptor.join();
    ::close(FImpl->Listening);
    for (std::thread& holder : FImpl->Holders) {
        holder.join();
    }
}

std::string TSilentTcpServer::Host() const {
    return "127.0.0.1:" + std::to_string(FImpl->Port);
}

std::size_t TSilentTcpServer::Accepted() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Accepted;
}

bool TSilentTcpServer::Answered() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Answered;
}

// The condition is checked before each sleep, so one already true returns at once, and a zero
// timeout gives exactly one check.
bool WaitFor(const std::function<bool()>& condition, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace test_support
