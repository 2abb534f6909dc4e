#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nfe/signing_key.h"

namespace nfe {

struct TCertificateSources {
    // PKCS#11 module of the A3 tokens; empty = no token. p11-kit's proxy module reaches every module
    // p11-kit knows. Not read on Windows, where the current user's "MY" certificate store (which holds
    // the tokens and smart cards the makers' CSPs know) is always consulted.
    std::string Pkcs11Module;
    // A1: a PKCS#12 file; empty = none.
    std::string Pkcs12File;
};

// Asked for a secret when one is needed and none is known: the argument names what is asked
// ("PIN do token pravelo-a3", "Senha do arquivo /x/y.p12"). nullopt = the user cancelled.
using TSecretPrompt = std::function<std::optional<std::string>(const std::string& what)>;

// What became of a PIN the prompt gave: the token took it, refused it (CKR_PIN_INCORRECT or a length it
// cannot hold), or reported itself locked.
enum class TPinOutcome { Accepted, Refused, Locked };

// Who offers a PIN must know how it fared: a refused PIN offered again on its own brings the card
// nearer to locking for good, and a PIN is worth keeping only once the token took it.
struct TPinEvents {
    // Before a login with a PIN not known to be good on this store, with the token's retry-counter flags
    // read just then (only when one is set).
    std::function<void(const std::string& token, const TPinFlags& flags)> BeforeLogin;
    std::function<void(const std::string& token, TPinOutcome outcome)> Outcome;
};

class TSystemCertificates;

// The certificates of the shop's tokens and PKCS#12 file, and the key of one of them. A secret that
// worked is kept in memory for the store's lifetime, so a second Open asks no more; a wrong one is
// forgotten and never retried on its own (each wrong PIN brings a token nearer to locking).
// Secrets never appear in a message. On Windows the tokens are those of the user's "MY" store, whose
// CSPs ask for their PINs themselves: `pin` and `pinEvents` are never called there
// (nfe/system_certificates.h).
class TCertificateStore {
public:
    // The PIN prompt's text names the token and, when the token reports one, its retry-counter flag.
    TCertificateStore(TCertificateSources sources, TSecretPrompt pin, TSecretPrompt pkcs12Password,
                      TPinEvents pinEvents = {});
    ~TCertificateStore();
    TCertificateStore(const TCertificateStore&) = delete;
    TCertificateStore& operator=(const TCertificateStore&) = delete;

    // Every certificate the tokens (all slots with a token present) and the file hold, for a picker, each
    // token's with the PIN flags the token reports now. Reading certificates from a token needs no login.
    // Throws ENfeException when a configured source cannot be read at all (module missing, file unreadable,
    // wrong PKCS#12 password).
    std::vector<TCertificateInfo> List();

    // The key and certificate whose serial is `numeroSerie` (SameSerial). On a token the private key
    // is the object with the certificate's CKA_ID on the same token, after a login with the PIN. A token
    // that reports its PIN locked is not asked for one.
    // An expired certificate is returned (the authoriser decides); Info() shows its dates. Throws
    // ENfeException naming what failed.
    std::shared_ptr<TSigningKey> Open(const std::string& numeroSerie);

private:
    struct TPkcs12Contents;
    std::unique_ptr<TPkcs12Contents> ReadPkcs12();

    TCertificateSources FSources;
    std::unique_ptr<TSystemCertificates> FSystem;
    TSecretPrompt FPkcs12Password;
    std::optional<std::string> FKnownPassword;
};

}  // namespace nfe
