#pragma once

#include <memory>

namespace common {

// TLS sessions kept across connections: a fresh connection to a host seen before resumes the session
// its last connection left (an abbreviated handshake) instead of making a full one. Hand one cache to
// every THttpClient that talks to the same services (THttpOptions::TlsSessions); the clients may run
// on several threads at once.
//
// A resumed connection relies on the verification of the full handshake that made the session; any
// full handshake (a server that declines to resume, a new server on the same address) verifies the
// certificate anew, and a certificate that fails it still fails the call.
class TTlsSessionCache {
public:
    TTlsSessionCache();
    ~TTlsSessionCache();
    TTlsSessionCache(const TTlsSessionCache&) = delete;
    TTlsSessionCache& operator=(const TTlsSessionCache&) = delete;

    // The libcurl share handle (`CURLSH*`) the clients attach to their transfers.
    void* ShareHandle() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace common
