#include "nfe/certificate_store.h"

#include <libp11.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <p11-kit/pkcs11.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "nfe/nfe_exception.h"
#include "nfe/openssl_error_text.h"
#include "platform/dynamic_library.h"

namespace nfe {

namespace {

// PKCS#11 return values libp11 queues as the reason of its errors.
constexpr int kCkrPinIncorrect = 0xA0;
constexpr int kCkrPinLenRange = 0xA2;
constexpr int kCkrPinExpired = 0xA3;
constexpr int kCkrPinLocked = 0xA4;

// A module that cannot be loaded: Open still looks in the PKCS#12 file before giving up.
class EModuleUnavailable : public ENfeException {
public:
    using ENfeException::ENfeException;
};

// One loaded PKCS#11 module and its slots, shared by every store and key of the process. A module
// must be initialised once per process: a second context's C_Finalize, or a second slot list's
// release (C_CloseAllSessions), would end the sessions of the keys already open.
class TPkcs11Module {
public:
    static std::shared_ptr<TPkcs11Module> Acquire(const std::string& path) {
        static std::mutex registryMutex;
        static std::map<std::string, std::weak_ptr<TPkcs11Module>> registry;
        std::lock_guard lock(registryMutex);
        if (auto loaded = registry[path].lock()) {
            return loaded;
        }
        auto module = std::shared_ptr<TPkcs11Module>(new TPkcs11Module(path));
        registry[path] = module;
        return module;
    }

    // The token's PIN flags as it reports them now. libp11 reads them once, when it lists the slots, and
    // a login refused since then changes them; the module's own C_GetTokenInfo answers afresh (the module
    // is already initialised: loading it again returns the same one). Falls back on libp11's copy.
    TPinFlags PinFlags(PKCS11_SLOT* slot) const {
        TPinFlags flags;
        flags.CountLow = slot->token->userPinCountLow != 0;
        flags.FinalTry = slot->token->userPinFinalTry != 0;
        flags.Locked = slot->token->userPinLocked != 0;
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
            if (FSlots[i].token != nullptr && FSlots[i].token->initialized) {
                slots.push_back(&FSlots[i]);
            }
        }
        return slots;
    }

private:
    explicit TPkcs11Module(const std::string& path) : FContext(PKCS11_CTX_new()) {
        if (FContext == nullptr) {
            throw EModuleUnavailable("Memória insuficiente para carregar o módulo PKCS#11 " + path);
        }
        if (access(path.c_str(), R_OK) != 0) {
            const int error = errno;
            PKCS11_CTX_free(FContext);
            throw EModuleUnavailable("Módulo PKCS#11 " + path + " não encontrado: " + std::strerror(error));
        }
        if (PKCS11_CTX_load(FContext, path.c_str()) != 0) {
            const std::string reason = TakeOpenSslError();
            PKCS11_CTX_free(FContext);
            throw EModuleUnavailable("Não foi possível carregar o módulo PKCS#11 " + path + ": " + reason);
        }
        FLoaded = true;
        // Loading leaves notes of the places it looked for the library on the queue even when it
        // succeeds; they are no error of ours.
        ERR_clear_error();
        if (PKCS11_enumerate_slots(FContext, &FSlots, &FSlotCount) != 0) {
            const std::string reason = TakeOpenSslError();
            PKCS11_CTX_unload(FContext);
            PKCS11_CTX_free(FContext);
            throw EModuleUnavailable("Não foi possível listar os leitores do módulo PKCS#11 " + path + ": " +
                                     reason);
        }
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

std::string TokenLabel(const PKCS11_SLOT* slot) {
    return slot->token->label != nullptr ? slot->token->label : "";
}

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

// A certification authority's certificate is never the shop's: pickers and Open skip it.
bool IsAuthority(X509* certificate) {
    return X509_check_ca(certificate) != 0;
}

std::string SerialOf(X509* certificate) {
    return DescribeCertificate(certificate, {}).NumeroSerie;
}

std::string HexId(const unsigned char* id, size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += digits[id[i] >> 4];
        text += digits[id[i] & 0x0F];
    }
    return text;
}

// The intermediates that lead from `certificate` towards its root, taken from `pool` (roots stay
// out: the server has its own).
std::vector<X509*> ChainFrom(X509* certificate, const std::vector<X509*>& pool) {
    std::vector<X509*> chain;
    X509* current = certificate;
    while (chain.size() < pool.size()) {
        X509* issuer = nullptr;
        for (X509* candidate : pool) {
            if (candidate != current && X509_check_issued(candidate, current) == X509_V_OK &&
                X509_check_issued(candidate, candidate) != X509_V_OK) {
                issuer = candidate;
                break;
            }
        }
        if (issuer == nullptr) {
            break;
        }
        X509_up_ref(issuer);
        chain.push_back(issuer);
        current = issuer;
    }
    return chain;
}

// PKCS#12 files exported by older tools protect their bags with RC2 and 3DES, which OpenSSL 3 keeps in
// its "legacy" provider. Loading a provider by hand stops the default one from loading by itself, so
// both are loaded. A build without the legacy module still reads modern files. They are unloaded when
// the process ends, before OpenSSL's own clean-up: the legacy provider frees the library context it
// made only when it is unloaded.
class TPkcs12Providers {
public:
    TPkcs12Providers()
        : FLegacy(OSSL_PROVIDER_load(nullptr, "legacy")), FDefault(OSSL_PROVIDER_load(nullptr, "default")) {
        ERR_clear_error();
    }
    ~TPkcs12Providers() {
        if (FLegacy != nullptr) {
            OSSL_PROVIDER_unload(FLegacy);
        }
        if (FDefault != nullptr) {
            OSSL_PROVIDER_unload(FDefault);
        }
    }
    TPkcs12Providers(const TPkcs12Providers&) = delete;
    TPkcs12Providers& operator=(const TPkcs12Providers&) = delete;

private:
    OSSL_PROVIDER* FLegacy;
    OSSL_PROVIDER* FDefault;
};

void LoadPkcs12Providers() {
    static const TPkcs12Providers providers;
}

void Cleanse(std::string& secret) {
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

}  // namespace

struct TCertificateStore::TPkcs12Contents {
    EVP_PKEY* Key = nullptr;
    X509* Certificate = nullptr;
    STACK_OF(X509) * Authorities = nullptr;

    TPkcs12Contents() = default;
    TPkcs12Contents(const TPkcs12Contents&) = delete;
    TPkcs12Contents& operator=(const TPkcs12Contents&) = delete;
    ~TPkcs12Contents() {
        EVP_PKEY_free(Key);
        X509_free(Certificate);
        sk_X509_pop_free(Authorities, X509_free);
    }
};

TCertificateStore::TCertificateStore(TCertificateSources sources, TSecretPrompt pin,
                                     TSecretPrompt pkcs12Password, TPinEvents pinEvents)
    : FSources(std::move(sources)),
      FPin(std::move(pin)),
      FPkcs12Password(std::move(pkcs12Password)),
      FPinEvents(std::move(pinEvents)) {}

TCertificateStore::~TCertificateStore() {
    for (auto& [label, pin] : FKnownPins) {
        Cleanse(pin);
    }
    if (FKnownPassword) {
        Cleanse(*FKnownPassword);
    }
}

std::vector<TCertificateInfo> TCertificateStore::List() {
    std::vector<TCertificateInfo> list;
    if (!FSources.Pkcs11Module.empty()) {
        const auto module = TPkcs11Module::Acquire(FSources.Pkcs11Module);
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
    }
    if (!FSources.Pkcs12File.empty()) {
        const auto contents = ReadPkcs12();
        list.push_back(DescribeCertificate(contents->Certificate, "Arquivo " + FSources.Pkcs12File));
    }
    return list;
}

std::shared_ptr<TSigningKey> TCertificateStore::Open(const std::string& numeroSerie) {
    std::optional<std::string> moduleError;
    if (!FSources.Pkcs11Module.empty()) {
        try {
            if (auto key = OpenFromToken(numeroSerie)) {
                return key;
            }
        } catch (const EModuleUnavailable& error) {
            moduleError = error.what();
        }
    }
    if (!FSources.Pkcs12File.empty()) {
        const auto contents = ReadPkcs12();
        if (SameSerial(SerialOf(contents->Certificate), numeroSerie)) {
            std::vector<X509*> pool;
            for (int i = 0; i < sk_X509_num(contents->Authorities); ++i) {
                pool.push_back(sk_X509_value(contents->Authorities, i));
            }
            std::vector<X509*> chain = ChainFrom(contents->Certificate, pool);
            auto key = std::make_shared<TSigningKey>(std::exchange(contents->Key, nullptr),
                                                     std::exchange(contents->Certificate, nullptr),
                                                     std::move(chain), "Arquivo " + FSources.Pkcs12File);
            return key;
        }
    }
    if (moduleError) {
        throw ENfeException(*moduleError);
    }
    throw ENfeException("Certificado com número de série " + numeroSerie + " não encontrado");
}

std::shared_ptr<TSigningKey> TCertificateStore::OpenFromToken(const std::string& numeroSerie) {
    const auto module = TPkcs11Module::Acquire(FSources.Pkcs11Module);
    std::lock_guard lock(module->Mutex);

    PKCS11_SLOT* slot = nullptr;
    PKCS11_CERT* found = nullptr;
    std::vector<X509*> pool;
    for (PKCS11_SLOT* candidate : module->TokenSlots()) {
        const auto certificates = TokenCertificates(candidate);
        for (PKCS11_CERT* certificate : certificates) {
            if (found == nullptr && !IsAuthority(certificate->x509) &&
                SameSerial(SerialOf(certificate->x509), numeroSerie)) {
                slot = candidate;
                found = certificate;
            }
        }
        if (found != nullptr) {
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
        if (FPinEvents.Outcome) {
            FPinEvents.Outcome(label, outcome);
        }
    };
    int loggedIn = 0;
    if (PKCS11_is_logged_in(slot, 0, &loggedIn) != 0) {
        loggedIn = 0;
    }
    if (!loggedIn) {
        const TPinFlags flags = module->PinFlags(slot);
        if (flags.Locked) {
            tell(TPinOutcome::Locked);
            throw ENfeException("PIN do token " + label + " bloqueado");
        }
        std::string pin;
        if (const auto known = FKnownPins.find(label); known != FKnownPins.end()) {
            pin = known->second;
        } else {
            if (flags.Any() && FPinEvents.BeforeLogin) {
                FPinEvents.BeforeLogin(label, flags);
            }
            std::string what = "PIN do token " + label;
            if (flags.Any()) {
                what += " (" + DescribePinFlags(flags) + ")";
            }
            std::optional<std::string> typed = FPin ? FPin(what) : std::nullopt;
            if (!typed) {
                throw ENfeException("Digitação do PIN cancelada");
            }
            pin = std::move(*typed);
        }
        const int result = PKCS11_login(slot, 0, pin.c_str());
        const unsigned long error = ERR_peek_error();
        if (result != 0) {
            Cleanse(pin);
            FKnownPins.erase(label);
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
                case kCkrPinExpired:
                    throw ENfeException("PIN do token " + label +
                                        " expirado: troque-o com a ferramenta do token");
                default:
                    throw ENfeException("Não foi possível entrar no token " + label + ": " + detail);
            }
        }
        FKnownPins[label] = std::move(pin);
        tell(TPinOutcome::Accepted);
    }

    const std::string serial = SerialOf(found->x509);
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
        ERR_clear_error();
        throw ENfeException("A chave " + id + " do token " + label + " não corresponde ao certificado " +
                            serial);
    }
    X509_up_ref(found->x509);
    return std::make_shared<TSigningKey>(key, found->x509, ChainFrom(found->x509, pool), "Token " + label,
                                         module);
}

std::unique_ptr<TCertificateStore::TPkcs12Contents> TCertificateStore::ReadPkcs12() {
    LoadPkcs12Providers();
    const std::string& path = FSources.Pkcs12File;
    BIO* file = BIO_new_file(path.c_str(), "rb");
    if (file == nullptr) {
        const int error = errno;
        ERR_clear_error();
        throw ENfeException("Não foi possível ler o arquivo " + path + ": " + std::strerror(error));
    }
    PKCS12* p12 = d2i_PKCS12_bio(file, nullptr);
    BIO_free(file);
    if (p12 == nullptr) {
        ERR_clear_error();
        throw ENfeException("O arquivo " + path + " não é um PKCS#12 válido");
    }
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> owner(p12, PKCS12_free);

    std::string password;
    if (FKnownPassword) {
        password = *FKnownPassword;
    } else if (PKCS12_mac_present(p12) &&
               (PKCS12_verify_mac(p12, "", 0) == 1 || PKCS12_verify_mac(p12, nullptr, 0) == 1)) {
        // A file exported without a password: nothing to ask.
    } else {
        std::optional<std::string> typed =
            FPkcs12Password ? FPkcs12Password("Senha do arquivo " + path) : std::nullopt;
        if (!typed) {
            throw ENfeException("Digitação da senha do arquivo " + path + " cancelada");
        }
        password = std::move(*typed);
    }
    ERR_clear_error();
    if (PKCS12_mac_present(p12) && PKCS12_verify_mac(p12, password.c_str(), -1) != 1) {
        Cleanse(password);
        FKnownPassword.reset();
        ERR_clear_error();
        throw ENfeException("Senha incorreta para o arquivo " + path);
    }
    auto contents = std::make_unique<TPkcs12Contents>();
    if (PKCS12_parse(p12, password.c_str(), &contents->Key, &contents->Certificate, &contents->Authorities) !=
        1) {
        Cleanse(password);
        throw ENfeException("Não foi possível abrir o arquivo " + path + ": " + TakeOpenSslError());
    }
    if (contents->Key == nullptr || contents->Certificate == nullptr) {
        Cleanse(password);
        throw ENfeException("O arquivo " + path + " não contém um certificado com sua chave privada");
    }
    FKnownPassword = std::move(password);
    return contents;
}

}  // namespace nfe
