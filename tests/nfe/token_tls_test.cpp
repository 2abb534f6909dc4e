// The token key as a TLS client key: a raw libssl client presents the rig's e-CNPJ to a
// cpp-httplib server on loopback that requires a client certificate of the rig's root.

#include <httplib.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "nfe/certificate_store.h"
#include "tests/nfe/signing_test_pki.h"

namespace {

using namespace nfe_test;

// Answers with the common name of the client certificate the handshake authenticated.
class TAuthoriser {
public:
    // Loads the server certificate, its key and the rig's ca.pem (the CA for client certificates),
    // registers the handler and binds a free loopback port. It then starts the accept loop on
    // FThread and polls until is_running, so the first Request cannot reach the port before the
    // loop is serving.
    TAuthoriser()
        : FServer((Pki() / "server.pem").c_str(), (Pki() / "server.key").c_str(),
                  (Pki() / "ca.pem").c_str()) {
        FServer.Get("/", [](const httplib::Request& request, httplib::Response& response) {
            // SSL_get1_peer_certificate returns a reference the caller must free, which is why
            // X509_free follows. With no client certificate it is nullptr, name stays empty and
            // the reply is just "cliente=".
            X509* peer = SSL_get1_peer_certificate(request.ssl);
            char name[256] = "";
            if (peer != nullptr) {
                // Writes at most sizeof name bytes including the terminator, so a longer common
                // name is truncated instead of overrunning the buffer.
                X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name, sizeof name);
                X509_free(peer);
            }
            response.set_content(std::string("cliente=") + name, "text/plain");
        });
        // bind_to_any_port picks a free port and returns it. listen_after_bind then only accepts
        // on the socket bound here.
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        // Polls every 5 ms with no time limit, so a server that never starts hangs the test rather
        // than failing it.
        while (!FServer.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // stop must precede join: listen_after_bind returns only once the server is stopped, so
    // joining first would block forever.
    ~TAuthoriser() {
        FServer.stop();
        FThread.join();
    }
    int Port() const { return FPort; }

private:
    httplib::SSLServer FServer;
    int FPort = 0;
    std::thread FThread;
};

// Ok is true only when the reply holds "200 OK". Version is whatever SSL_get_version reports, even
// after a failure. Error keeps the earliest OpenSSL error queued during the exchange.
struct TExchange {
    bool Ok = false;
    std::string Version;
    std::string Reply;
    std::string Error;
};

enum class TClientSetup { Raw, Tls12Pkcs1, UseInTls };

// One HTTPS request over a raw libssl client, presenting `key`.
TExchange Request(int port, const nfe::TSigningKey& key, TClientSetup setup, int maxVersion) {
    TExchange result;
    // The unique_ptr frees the context on every return, including the early connect failure; the
    // SSL object and the socket are released by hand below.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    // The client checks the server chain against ca.pem, and SSL_set1_host below checks that the
    // certificate matches "localhost".
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_load_verify_locations(context.get(), (Pki() / "ca.pem").c_str(), nullptr);
    SSL_CTX_set_max_proto_version(context.get(), maxVersion);
    if (setup == TClientSetup::UseInTls) {
        key.UseInTls(context.get());
    } else {
        EXPECT_EQ(SSL_CTX_use_certificate(context.get(), key.Certificate()), 1);
        EXPECT_EQ(SSL_CTX_use_PrivateKey(context.get(), key.Key()), 1);
        if (setup == TClientSetup::Tls12Pkcs1) {
            // Overrides the maxVersion set a few lines above, because the last call wins.
            SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
            EXPECT_EQ(SSL_CTX_set1_sigalgs_list(context.get(), "RSA+SHA256:RSA+SHA384:RSA+SHA512:RSA+SHA1"),
                      1);
        }
    }

    const int socketFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(socketFd);
        result.Error = "connect failed";
        return result;
    }
    SSL* ssl = SSL_new(context.get());
    SSL_set_fd(ssl, socketFd);
    SSL_set1_host(ssl, "localhost");
    // Empties this thread's error queue, so the errors drained below come only from this handshake
    // and request, not from an earlier case.
    ERR_clear_error();
    // In TLS 1.3 the client's CertificateVerify travels after the server's Finished, so a key that
    // cannot sign shows up at the first write or read rather than in SSL_connect.
    const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    // The && skips SSL_write when the handshake fails; either failure leaves ok false, and the
    // read loop below never runs.
    bool ok = SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0;
    char buffer[4096];
    int read = 0;
    // Connection: close makes the server end the stream after one response, so SSL_read eventually
    // returns 0 and the loop stops.
    while (ok && (read = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
        result.Reply.append(buffer, static_cast<size_t>(read));
    }
    result.Version = SSL_get_version(ssl);
    unsigned long error = 0;
    // Drains the whole queue but keeps the first error, the one nearest the cause, and leaves the
    // queue empty for the next case.
    while (const unsigned long next = ERR_get_error()) {
        if (error == 0) {
            error = next;
        }
    }
    if (error != 0) {
        char text[256];
        ERR_error_string_n(error, text, sizeof text);
        result.Error = text;
    }
    // Success is judged from the HTTP reply, not from the SSL return codes, so a handshake that
    // completes but whose signature fails at the write still counts as a failure.
    result.Ok = result.Reply.find("200 OK") != std::string::npos;
    // The socket BIO that SSL_set_fd creates does not close the descriptor, so close is still
    // needed after SSL_free.
    SSL_free(ssl);
    close(socketFd);
    return result;
}

TEST(TokenTls, ClientAuthenticationWithTheKey) {
    struct TCase {
        const char* Name;
        TToken Token;
        bool File;
        TClientSetup Setup;
        int MaxVersion;
        bool Ok;
        std::string Version;
    };
    const TCase cases[] = {
        {"normal token, TLS 1.3 (RSA-PSS on the token)", TToken::Normal, false, TClientSetup::Raw,
         TLS1_3_VERSION, true, "TLSv1.3"},
        {"no-PSS token capped at TLS 1.2, PKCS#1 v1.5", TToken::NoPss, false, TClientSetup::Tls12Pkcs1,
         TLS1_3_VERSION, true, "TLSv1.2"},
        {"no-PSS token through UseInTls", TToken::NoPss, false, TClientSetup::UseInTls, TLS1_3_VERSION, true,
         "TLSv1.2"},
        {"normal token through UseInTls keeps TLS 1.3", TToken::Normal, false, TClientSetup::UseInTls,
         TLS1_3_VERSION, true, "TLSv1.3"},
        {"PKCS#12 key, TLS 1.3", TToken::Normal, true, TClientSetup::Raw, TLS1_3_VERSION, true, "TLSv1.3"},
        {"no-PSS token under TLS 1.3 cannot sign CertificateVerify", TToken::NoPss, false, TClientSetup::Raw,
         TLS1_3_VERSION, false, ""},
    };
    // One server serves every case; each Request opens its own connection and handshake.
    TAuthoriser authoriser;
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        nfe::TCertificateSources sources = TokenSources(test.Token);
        if (test.File) {
            // File cases swap the token sources for the PKCS#12 file, opened with the rig's
            // password.
            sources = {"", (Pki() / "client.p12").string()};
        }
        std::shared_ptr<nfe::TSigningKey> key;
        {
            nfe::TCertificateStore store(sources, RigPin(), RigPassword());
            key = store.Open(ClientSerial());
        }
        const TExchange exchange = Request(authoriser.Port(), *key, test.Setup, test.MaxVersion);
        EXPECT_EQ(exchange.Ok, test.Ok) << exchange.Error << "\n" << exchange.Reply;
        if (test.Ok) {
            EXPECT_EQ(exchange.Version, test.Version);
            // The reply must echo the common name the server read from the client certificate,
            // which shows the handshake authenticated the rig's certificate.
            EXPECT_NE(exchange.Reply.find("cliente=LOJA TESTE LTDA:12345678000195"), std::string::npos);
        } else {
            // The token refuses the mechanism OpenSSL needs for RSA-PSS (raw RSA after PSS padding).
            EXPECT_NE(exchange.Error.find("Mechanism invalid"), std::string::npos) << exchange.Error;
        }
    }
}

}  // namespace
