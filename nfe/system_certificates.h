#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nfe/certificate_store.h"
#include "nfe/nfe_exception.h"

namespace nfe {

// A source of the system that cannot be read at all (a PKCS#11 module that does not load, a
// certificate store that does not open), or that holds the certificate asked for without its key:
// Open still looks in the PKCS#12 file before giving up.
class ESystemSourceUnavailable : public ENfeException {
public:
    using ENfeException::ENfeException;
};

// The certificates the system holds for the shop beside a PKCS#12 file, and their keys, which never
// leave where they are.
// - POSIX: the A3 tokens behind the PKCS#11 module TCertificateSources::Pkcs11Module (none when it is
//   empty). The store's PIN prompt and TPinEvents serve their logins; a PIN that worked is kept for
//   this object's lifetime, a refused one is forgotten.
// - Windows: the current user's "MY" certificate store, always, where the makers' CSPs and minidrivers
//   put tokens and smart cards. The card's CSP asks for its PIN with its own dialog when the key is
//   used; the PIN prompt and TPinEvents are never called.
class TSystemCertificates {
public:
    TSystemCertificates(const TCertificateSources& sources, TSecretPrompt pin, TPinEvents pinEvents);
    ~TSystemCertificates();
    TSystemCertificates(const TSystemCertificates&) = delete;
    TSystemCertificates& operator=(const TSystemCertificates&) = delete;

    // Every end-entity certificate, with its origin. Throws ESystemSourceUnavailable when a source
    // cannot be read at all, ENfeException for other failures.
    std::vector<TCertificateInfo> List();

    // The key of the certificate whose serial is `numeroSerie`, or nullptr when no source holds it.
    // Throws ESystemSourceUnavailable or ENfeException naming the certificate and what failed.
    std::shared_ptr<TSigningKey> Open(const std::string& numeroSerie);

private:
    struct TState;
    std::unique_ptr<TState> F;
};

}  // namespace nfe
