/*
 * Finds signing certificates on PKCS#11 tokens through libp11 and opens the private key that
 * belongs to one of them. TPkcs11Module loads each module path once per process, lists its slots
 * and offers a mutex that List and Open hold for their whole call, because libp11's lists are not
 * guarded. List describes each non-authority certificate of every initialised token, together with
 * that token's current PIN flags. Open finds a certificate by serial, logs in with a remembered or
 * prompted PIN, picks the private key whose CKA_ID matches and checks the pair, then returns a
 * TSigningKey that shares the module. Accepted PINs are kept per token label and wiped when the
 * state is destroyed.
 */
#include "nfe/system_certificates.h"

#include <libp11.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "nfe/certificate_chain.h"
#include "nfe/openssl_error_text.h"
#include "platform/dynamic_library.h"

namespace nfe {

namespace {

// PKCS#11 return values libp11 queues as the reason of its errors.
constexpr int kCkrPinIncorrect = 0xA0;
constexpr int kCkrPinLenRange = 0xA2;
constexpr int kCkrPinExpired = 0xA3;
constexpr int kCkrPinLocked = 0xA4;

// One loaded PKCS#11 module and its slots, shared by every store and key of the process. A module
// must be initialised once per process: a second context's C_Finalize, or a second slot list's
// release (C_CloseAllSessions), would end the sessions of the keys already open.
class TPkcs11Module {
public:
    // The registry holds weak pointers keyed by path, so a module lives only while some store or
    // key holds it; once it expires, the next Acquire loads it afresh. On first lookup, operator[]
    // inserts an empty weak pointer whose lock() gives null. If the constructor throws, that empty
    // entry stays and the next call tries again.
    static std::shared_ptr<TPkcs11Module> Acquire(const std::string& path) {
        static std::mutex registryMutex;
        static std::map<std::string, std::weak_ptr<TPkcs11Module>> registry;
        std::lock_guard lock(registryMutex);
        if (auto loaded = registry[path].lock()) {
            return loaded;
        }
        // The constructor is private, so make_shared cannot reach it.
        auto module = std::shared_ptr<TPkcs11Module>(new TPkcs11Module(path));
        registry[path] = module;
        return module;
    }

    // The token's PIN flags as it reports them now. libp11 reads them once, when it lists the slots, and
    // a login refused since then changes them; the module's own C_GetTokenInfo answers afresh (the module
    // is already initialised: loading it again returns the same one). Falls back on libp11's copy.
    TPinFlags PinFlags(PKCS11_SLOT* slot) const {
        // Starts from libp11's cached copy, so a failed or missing C_GetTokenInfo still gives an
        // answer.
        TPinFlags flags;
        flags.CountLow = slot->token->userPinCountLow != 0;
        flags.FinalTry = slot->token->userPinFinalTry != 0;
        flags.Locked = slot->token->userPinLocked != 0;
        // FFunctions stays null when the constructor could not reopen the library or find
        // C_GetFunctionList.
        if (FFunctions == nullptr) {
            return flags;
        }
        CK_TOKEN_INFO info{};
        if (FFunctions->C_GetTokenInfo(PKCS11_get_slotid_from_slot(slot), &info) != CKR_OK) {
            return flags;
        }
        flags.CountLow = (info.flags & CKF_USER_PIN_COUNT_LOW) != 0;
        flags.FinalTry = (info.flags & CKF_USER_PIN_FINAL_TRY) != 0;
        flags.Locked = (info.flags & CKF_USER_PIN_LOCKED) != 0;
        return flags;
    }

    // The slots are released while the module is still loaded, because their release calls into it
    // (C_CloseAllSessions). The context is freed last.
    ~TPkcs11Module() {
        if (FSlots != nullptr) {
            PKCS11_release_all_slots(FContext, FSlots, FSlotCount);
        }
        if (FLoaded) {
            PKCS11_CTX_unload(FContext);
        }
        PKCS11_CTX_free(FContext);
    }

    TPkcs11Module(const TPkcs11Module&) = delete;
    TPkcs11Module& operator=(const TPkcs11Module&) = delete;

    std::mutex Mutex;  // libp11's object lists are not guarded; store calls take turns

    // Slots holding an initialised token.
    std::vector<PKCS11_SLOT*> TokenSlots() {
        std::vector<PKCS11_SLOT*> slots;
        for (unsigned i = 0; i < FSlotCount; ++i) {
            // Skips empty readers and uninitialised tokens, so the result may be empty.
            if (FSlots[i].token != nullptr && FSlots[i].token->initialized) {
                slots.push_back(&FSlots[i]);
            }
        }
        return slots;
    }

private:
    // The destructor does not run when a constructor throws, so each failure path frees what was
    // created so far before throwing.
    explicit TPkcs11Module(const std::string& path) : FContext(PKCS11_CTX_new()) {
        if (FContext == nullptr) {
            throw ESystemSourceUnavailable("Memória insuficiente para carregar o módulo PKCS#11 " + path);
        }
        // Checking readability first gives a message with the system's own reason, such as a
        // missing file, instead of libp11's generic load failure.
        if (access(path.c_str(), R_OK) != 0) {
            const int error = errno;
            PKCS11_CTX_free(FContext);
            throw ESystemSourceUnavailable("Módulo PKCS#11 " + path +
                                           " não encontrado: " + std::strerror(error));
        }
        if (PKCS11_CTX_load(FContext, path.c_str()) != 0) {
            const std::string reason = TakeOpenSslError();
            PKCS11_CTX_free(FContext);
            throw ESystemSourceUnavailable("Não foi possível carregar o módulo PKCS#11 " + path + ": " +
                                           reason);
        }
        FLoaded = true;
        // Loading leaves notes of the places it looked for the library on the queue even when it
        // succeeds; they are no error of ours.
        ERR_clear_error();
        if (PKCS11_enumerate_slots(FContext, &FSlots, &FSlotCount) != 0) {
            const std::string reason = TakeOpenSslError();
            PKCS11_CTX_unload(FContext);
            PKCS11_CTX_free(FContext);
            throw ESystemSourceUnavailable("Não foi possível listar os leitores do módulo PKCS#11 " + path +
                                           ": " + reason);
        }
        // This loads the module a second time only to reach its function list for PinFlags. If
        // this step fails, construction still succeeds and PinFlags falls back on libp11's flags.
        if (const platform::TLibraryHandle library = platform::LoadLibraryByPath(path)) {
            if (const auto getList = reinterpret_cast<CK_C_GetFunctionList>(
                    platform::FindExport(library, "C_GetFunctionList"))) {
                CK_FUNCTION_LIST_PTR functions = nullptr;
                if (getList(&functions) == CKR_OK) {
                    FFunctions = functions;
                }
            }
        }
    }

    PKCS11_CTX* FContext = nullptr;
    bool FLoaded = false;
    PKCS11_SLOT* FSlots = nullptr;
    unsigned FSlotCount = 0;
    CK_FUNCTION_LIST_PTR FFunctions = nullptr;
};

// A token with no label gives an empty string, and that empty string is then both the name in
// messages and the KnownPins key.
std::string TokenLabel(const PKCS11_SLOT* slot) {
    return slot->token->label != nullptr ? slot->token->label : "";
}

// The returned pointers point into libp11's array for the token. Entries without a parsed X509 are
// dropped, so every result has a certificate.
std::vector<PKCS11_CERT*> TokenCertificates(PKCS11_SLOT* slot) {
    PKCS11_CERT* certificates = nullptr;
    unsigned count = 0;
    if (PKCS11_enumerate_certs(slot->token, &certificates, &count) != 0) {
        throw ENfeException("Não foi possível ler os certificados do token " + TokenLabel(slot) + ": " +
                            TakeOpenSslError());
    }
    std::vector<PKCS11_CERT*> list;
    for (unsigned i = 0; i < count; ++i) {
        if (certificates[i].x509 != nullptr) {
            list.push_back(&certificates[i]);
        }
    }
    return list;
}

// Writes two uppercase digits per byte, for example bytes 0x01 0xAB give "01AB". A zero length
// gives "".
std::string HexId(const unsigned char* id, size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += digits[id[i] >> 4];
        text += digits[id[i] & 0x0F];
    }
    return text;
}

// The secret is overwritten through OPENSSL_cleanse, which is meant not to be optimised away,
// before the string is emptied.
void Cleanse(std::string& secret) {
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

}  // namespace

// KnownPins is keyed by label alone, so two tokens with the same label share one remembered PIN.
struct TSystemCertificates::TState {
    std::string Module;
    TSecretPrompt Pin;
    TPinEvents PinEvents;
    std::map<std::string, std::string> KnownPins;  // by token label

    ~TState() {
        for (auto& [label, pin] : KnownPins) {
            Cleanse(pin);
        }
    }
};

TSystemCertificates::TSystemCertificates(const TCertificateSources& sources, TSecretPrompt pin,
                                         TPinEvents pinEvents)
    : F(std::make_unique<TState>()) {
    F->Module = sources.Pkcs11Module;
    F->Pin = std::move(pin);
    F->PinEvents = std::move(pinEvents);
}

TSystemCertificates::~TSystemCertificates() = default;

// Gives an empty list when no module is configured. Acquire may throw ESystemSourceUnavailable,
// and a token whose certificates cannot be read throws ENfeException.
std::vector<TCertificateInfo> TSystemCertificates::List() {
    std::vector<TCertificateInfo> list;
    if (F->Module.empty()) {
        return list;
    }
    const auto module = TPkcs11Module::Acquire(F->Module);
    std::lock_guard lock(module->Mutex);
    for (PKCS11_SLOT* slot : module->TokenSlots()) {
        const TPinFlags flags = module->PinFlags(slot);
        for (PKCS11_CERT* certificate : TokenCertificates(slot)) {
            if (!IsAuthority(certificate->x509)) {
                list.push_back(DescribeCertificate(certificate->x509, "Token " + TokenLabel(slot)));
                list.back().Pin = flags;
            }
        }
    }
    return list;
}

// Returns null when no module is configured or no token holds a non-authority certificate with
// this serial.
std::shared_ptr<TSigningKey> TSystemCertificates::Open(const std::string& numeroSerie) {
    if (F->Module.empty()) {
        return nullptr;
    }
    const auto module = TPkcs11Module::Acquire(F->Module);
    std::lock_guard lock(module->Mutex);

    PKCS11_SLOT* slot = nullptr;
    PKCS11_CERT* found = nullptr;
    std::vector<X509*> pool;
    for (PKCS11_SLOT* candidate : module->TokenSlots()) {
        const auto certificates = TokenCertificates(candidate);
        for (PKCS11_CERT* certificate : certificates) {
            // The found check keeps the first match, both across slots and within a token.
            if (found == nullptr && !IsAuthority(certificate->x509) &&
                SameSerial(SerialOf(certificate->x509), numeroSerie)) {
                slot = candidate;
                found = certificate;
            }
        }
        if (found != nullptr) {
            // Every certificate of the matching token, including the leaf and any authorities,
            // goes into the pool that ChainFrom builds the chain from.
            for (PKCS11_CERT* certificate : certificates) {
                pool.push_back(certificate->x509);
            }
            break;
        }
    }
    if (found == nullptr) {
        return nullptr;
    }

    const std::string label = TokenLabel(slot);
    const auto tell = [&](TPinOutcome outcome) {
        if (F->PinEvents.Outcome) {
            F->PinEvents.Outcome(label, outcome);
        }
    };
    int loggedIn = 0;
    // A failed query counts as logged out, so the PIN is asked for rather than trusting an unknown
    // session state.
    if (PKCS11_is_logged_in(slot, 0, &loggedIn) != 0) {
        loggedIn = 0;
    }
    if (!loggedIn) {
        const TPinFlags flags = module->PinFlags(slot);
        // A locked token is refused before any prompt, so the user is never asked for a PIN the
        // token would reject.
        if (flags.Locked) {
            tell(TPinOutcome::Locked);
            throw ENfeException("PIN do token " + label + " bloqueado");
        }
        std::string pin;
        // A PIN accepted earlier for this label is tried again without prompting, for example
        // after the session was closed.
        if (const auto known = F->KnownPins.find(label); known != F->KnownPins.end()) {
            pin = known->second;
        } else {
            // BeforeLogin runs only when a PIN is about to be prompted for and some flag, such as
            // a low try count, is set.
            if (flags.Any() && F->PinEvents.BeforeLogin) {
                F->PinEvents.BeforeLogin(label, flags);
            }
            std::string what = "PIN do token " + label;
            if (flags.Any()) {
                what += " (" + DescribePinFlags(flags) + ")";
            }
            // Having no prompt callback ends the same way as a cancelled prompt.
            std::optional<std::string> typed = F->Pin ? F->Pin(what) : std::nullopt;
            if (!typed) {
                throw ENfeException("Digitação do PIN cancelada");
            }
            pin = std::move(*typed);
        }
        const int result = PKCS11_login(slot, 0, pin.c_str());
        // The error is peeked before TakeOpenSslError empties the queue. Its reason is used only
        // when it comes from libp11's CKR library, and otherwise it is 0, which leads to the
        // default case.
        const unsigned long error = ERR_peek_error();
        if (result != 0) {
            Cleanse(pin);
            // Forgetting the PIN makes the next attempt prompt, instead of repeating a wrong
            // remembered PIN and using up the token's tries.
            F->KnownPins.erase(label);
            const int reason = ERR_GET_LIB(error) == ERR_get_CKR_code() ? ERR_GET_REASON(error) : 0;
            const std::string detail = TakeOpenSslError();
            switch (reason) {
                case kCkrPinIncorrect:
                case kCkrPinLenRange:
                    tell(TPinOutcome::Refused);
                    throw ENfeException("PIN incorreto para o token " + label);
                case kCkrPinLocked:
                    tell(TPinOutcome::Locked);
                    throw ENfeException("PIN do token " + label + " bloqueado");
                // An expired PIN reports no outcome event, unlike a refused or a locked one.
                case kCkrPinExpired:
                    throw ENfeException("PIN do token " + label +
                                        " expirado: troque-o com a ferramenta do token");
                default:
                    throw ENfeException("Não foi possível entrar no token " + label + ": " + detail);
            }
        }
        // Only a PIN the token accepted is remembered.
        F->KnownPins[label] = std::move(pin);
        tell(TPinOutcome::Accepted);
    }

    const std::string serial = SerialOf(found->x509);
    // Without an id nothing links the certificate to a key, so the search below could not choose
    // one.
    if (found->id_len == 0) {
        throw ENfeException("O certificado " + serial + " do token " + label +
                            " não tem identificador (CKA_ID) que o ligue a uma chave");
    }
    PKCS11_KEY* keys = nullptr;
    unsigned keyCount = 0;
    if (PKCS11_enumerate_keys(slot->token, &keys, &keyCount) != 0) {
        throw ENfeException("Não foi possível ler as chaves do token " + label + ": " + TakeOpenSslError());
    }
    PKCS11_KEY* match = nullptr;
    for (unsigned i = 0; i < keyCount; ++i) {
        // The first private key whose id matches in both length and bytes is taken.
        if (keys[i].isPrivate && keys[i].id_len == found->id_len &&
            std::memcmp(keys[i].id, found->id, found->id_len) == 0) {
            match = &keys[i];
            break;
        }
    }
    const std::string id = HexId(found->id, found->id_len);
    if (match == nullptr) {
        throw ENfeException("Nenhuma chave privada com o identificador " + id + " do certificado " + serial +
                            " no token " + label);
    }
    EVP_PKEY* key = PKCS11_get_private_key(match);
    if (key == nullptr) {
        throw ENfeException("Não foi possível usar a chave " + id + " do token " + label + ": " +
                            TakeOpenSslError());
    }
    // A token written by hand may pair an id with the wrong key; signing with it would only fail at
    // the authoriser.
    if (X509_check_private_key(found->x509, key) != 1) {
        EVP_PKEY_free(key);
        // This failure is reported by the message below, so the OpenSSL queue is emptied to keep
        // it from being added to a later error.
        ERR_clear_error();
        throw ENfeException("A chave " + id + " do token " + label + " não corresponde ao certificado " +
                            serial);
    }
    // An extra reference is taken on the token's certificate before it is handed to TSigningKey,
    // together with the key, its chain and the module's shared pointer.
    X509_up_ref(found->x509);
    return std::make_shared<TSigningKey>(key, found->x509, ChainFrom(found->x509, pool), "Token " + label,
                                         module);
}

}  // namespace nfe
