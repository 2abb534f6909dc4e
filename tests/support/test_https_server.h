#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

// A certificate authority made in memory for one test, and the server certificate it issues for
// 127.0.0.1 and localhost (P-256 keys, valid for a day). Two of them are strangers: a server that
// presents the other one's certificate is one a client trusting this one must refuse.
class TTestCa {
public:
    TTestCa();
    ~TTestCa();
    TTestCa(const TTestCa&) = delete;
    TTestCa& operator=(const TTestCa&) = delete;

    // Writes the CA certificate as PEM, for a client's CAFile.
    void WriteCertificate(const std::string& path) const;

    struct TImpl;
    const TImpl& Impl() const { return *FImpl; }

private:
    std::unique_ptr<TImpl> FImpl;
};

// An HTTPS server (cpp-httplib) on 127.0.0.1 presenting the server certificate of a TTestCa. Every
// GET or POST is answered by its behaviour:
//   Answer: 200 with the body "[]" at once;
//   Hold:   the request is read and answered only after kHoldSeconds (or when the server is destroyed);
//   Drip:   200 with a body of kDripBytes bytes sent one byte a second.
class TTestHttpsServer {
public:
    enum class TBehaviour { Answer, Hold, Drip };
    static constexpr int kHoldSeconds = 25;
    static constexpr std::size_t kDripBytes = 60;

    // `port` 0 takes an ephemeral one; another server's port puts a new server on the same address.
    TTestHttpsServer(const TTestCa& ca, TBehaviour behaviour, int port = 0);
    ~TTestHttpsServer();
    TTestHttpsServer(const TTestHttpsServer&) = delete;
    TTestHttpsServer& operator=(const TTestHttpsServer&) = delete;

    int Port() const;
    // "127.0.0.1:<port>"
    std::string Host() const;

    // Requests read so far.
    std::size_t Requests() const;
    // Per request, in arrival order: whether its connection resumed an earlier TLS session.
    std::vector<bool> Resumed() const;
    // Per request, in arrival order: the client's port, which names its TCP connection (requests on
    // one kept connection share it).
    std::vector<int> ClientPorts() const;
    // Hold: whether a held request got its answer (its hold time ran out).
    bool Answered() const;
    // Drip: bytes of the body handed to the connection before the client went away.
    std::size_t DrippedBytes() const;

    struct TImpl;

private:
    std::unique_ptr<TImpl> FImpl;
};

// A TCP listener on 127.0.0.1 that accepts connections and says nothing (no TLS handshake, no
// answer), closing them after kHoldSeconds or when destroyed.
class TSilentTcpServer {
public:
    static constexpr int kHoldSeconds = 25;

    TSilentTcpServer();
    ~TSilentTcpServer();
    TSilentTcpServer(const TSilentTcpServer&) = delete;
    TSilentTcpServer& operator=(const TSilentTcpServer&) = delete;

    std::string Host() const;
    std::size_t Accepted() const;
    // Whether a connection was held to the end of its hold time (and then closed).
    bool Answered() const;

    struct TImpl;

private:
    std::unique_ptr<TImpl> FImpl;
};

// Polls `condition` every 20 ms for up to `seconds`; returns its last value.
bool WaitFor(const std::function<bool()>& condition, int seconds);

}  // namespace test_support
