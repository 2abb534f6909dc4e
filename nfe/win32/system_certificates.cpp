// The key of a certificate in the Windows store is handed to OpenSSL as an RSA key whose private
// operation is a callback into CryptoAPI or CNG: the only way a static OpenSSL 3.0 without engines
// lets a key live elsewhere, short of a provider of our own. Its functions are deprecated in 3.0, not
// removed.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "nfe/system_certificates.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// After OpenSSL's headers: wincrypt.h defines names (X509_NAME among them) that OpenSSL's would
// otherwise clash with.
#include <windows.h>

#include <ncrypt.h>
#include <wincrypt.h>

#include "nfe/certificate_chain.h"
#include "nfe/openssl_error_text.h"
#include "platform/win32/system_error_text.h"

namespace nfe {

namespace {

constexpr const char* kOrigem = "Repositório do Windows";
constexpr const char* kOrigemSemChave = "Repositório do Windows (sem chave privada)";

// "1A2B... (LOJA TESTE LTDA:12345678000195)", how messages name a certificate.
std::string CertificateName(X509* certificate) {
    const TCertificateInfo info = DescribeCertificate(certificate, {});
    return info.NumeroSerie + " (" + info.Nome + ")";
}

constexpr HRESULT kCancelled = static_cast<HRESULT>(0x80070000 | ERROR_CANCELLED);
constexpr DWORD kStoreNotFound = 0x80070000 | ERROR_FILE_NOT_FOUND;

// What the CSP or key storage provider answered, in the user's words, with the system's own text.
std::string StoreFailure(const std::string& certificate, const std::string& doing, DWORD code) {
    const std::string system = platform::SystemErrorText(code);
    switch (static_cast<HRESULT>(code)) {
        case SCARD_W_CANCELLED_BY_USER:
        case kCancelled:
        case ERROR_CANCELLED:
            return "Digitação do PIN cancelada para o certificado " + certificate + ": " + system;
        case SCARD_W_WRONG_CHV:
            return "PIN incorreto para o certificado " + certificate + ": " + system;
        case SCARD_W_CHV_BLOCKED:
            return "PIN bloqueado do certificado " + certificate + ": " + system;
        case SCARD_W_REMOVED_CARD:
        case SCARD_E_NO_SMARTCARD:
        case SCARD_W_UNPOWERED_CARD:
            return "Cartão ou token do certificado " + certificate + " ausente ou removido: " + system;
        case NTE_BAD_KEYSET:
        case NTE_NO_KEY:
        case CRYPT_E_NO_KEY_PROPERTY:
            return "Chave privada do certificado " + certificate +
                   " não encontrada no repositório do Windows: " + system;
        default:
            return "Não foi possível " + doing + " do certificado " + certificate +
                   " do repositório do Windows: " + system;
    }
}

struct TCertificateDeleter {
    void operator()(const CERT_CONTEXT* certificate) const { CertFreeCertificateContext(certificate); }
};
using TCertificateContext = std::unique_ptr<const CERT_CONTEXT, TCertificateDeleter>;

struct TX509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using TX509 = std::unique_ptr<X509, TX509Deleter>;

TX509 ToX509(const CERT_CONTEXT* context) {
    const unsigned char* der = context->pbCertEncoded;
    return TX509(d2i_X509(nullptr, &der, static_cast<long>(context->cbCertEncoded)));
}

bool HasPrivateKey(const CERT_CONTEXT* context) {
    DWORD size = 0;
    return CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) ||
           CertGetCertificateContextProperty(context, CERT_KEY_SPEC_PROP_ID, nullptr, &size);
}

// The user's "MY" store, read only: nothing here ever writes to it.
class TMyStore {
public:
    TMyStore()
        : FStore(CertOpenStore(
              CERT_STORE_PROV_SYSTEM_W, 0, 0,
              CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG,
              L"MY")) {
        if (FStore == nullptr) {
            const DWORD error = GetLastError();
            // A user who never had a certificate may have no "MY" store yet: that is an empty one.
            if (error != ERROR_FILE_NOT_FOUND && error != kStoreNotFound) {
                throw ESystemSourceUnavailable(
                    "Não foi possível abrir o repositório de certificados do Windows: " +
                    platform::SystemErrorText(error));
            }
        }
    }
    ~TMyStore() {
        if (FStore != nullptr) {
            CertCloseStore(FStore, 0);
        }
    }
    TMyStore(const TMyStore&) = delete;
    TMyStore& operator=(const TMyStore&) = delete;

    // Calls `visit` with each certificate and its OpenSSL copy, CAs left out.
    template <typename TVisit>
    void ForEachEndEntity(TVisit visit) const {
        if (FStore == nullptr) {
            return;
        }
        const CERT_CONTEXT* context = nullptr;
        while ((context = CertEnumCertificatesInStore(FStore, context)) != nullptr) {
            TX509 certificate = ToX509(context);
            if (certificate != nullptr && !IsAuthority(certificate.get())) {
                visit(context, certificate.get());
            }
        }
        ERR_clear_error();
    }

private:
    HCERTSTORE FStore;
};

// The intermediates Windows finds for the certificate in the user's and the machine's stores (roots
// stay out, as with a PKCS#12 file: the server has its own). Nothing is fetched from the network.
std::vector<X509*> StoreChain(const CERT_CONTEXT* context) {
    std::vector<X509*> chain;
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    const CERT_CHAIN_CONTEXT* found = nullptr;
    if (!CertGetCertificateChain(nullptr, context, nullptr, nullptr, &parameters,
                                 CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &found) ||
        found == nullptr) {
        return chain;
    }
    if (found->cChain > 0) {
        const CERT_SIMPLE_CHAIN* simple = found->rgpChain[0];
        for (DWORD i = 1; i < simple->cElement; ++i) {
            TX509 element = ToX509(simple->rgpElement[i]->pCertContext);
            if (element != nullptr && X509_check_issued(element.get(), element.get()) != X509_V_OK) {
                chain.push_back(element.release());
            }
        }
    }
    CertFreeCertificateChain(found);
    ERR_clear_error();
    return chain;
}

// The store's key behind one certificate, owned by the RSA object OpenSSL is given.
class TStoreKey {
public:
    TStoreKey(std::string certificate, HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle, DWORD keySpec, bool mustFree,
              std::wstring container, DWORD providerType, DWORD providerFlags)
        : FCertificate(std::move(certificate)),
          FHandle(handle),
          FKeySpec(keySpec),
          FMustFree(mustFree),
          FContainer(std::move(container)),
          FProviderType(providerType),
          FProviderFlags(providerFlags) {}
    ~TStoreKey() {
        if (FSha2Provider != 0) {
            CryptReleaseContext(FSha2Provider, 0);
        }
        if (FMustFree) {
            if (FKeySpec == CERT_NCRYPT_KEY_SPEC) {
                NCryptFreeObject(FHandle);
            } else {
                CryptReleaseContext(FHandle, 0);
            }
        }
    }
    TStoreKey(const TStoreKey&) = delete;
    TStoreKey& operator=(const TStoreKey&) = delete;

    // PKCS#1 v1.5 over a digest made elsewhere; `nid` names its algorithm. The signature is written
    // big-endian, as OpenSSL wants it. On failure queues the reason (RaiseOpenSslError).
    bool Sign(int nid, const unsigned char* digest, unsigned digestLength, unsigned char* signature,
              unsigned* signatureLength, unsigned capacity) {
        std::lock_guard lock(FMutex);
        struct TAlgorithm {
            int Nid;
            ALG_ID Capi;
            const wchar_t* Cng;
            unsigned Length;
        };
        static constexpr TAlgorithm algorithms[] = {
            {NID_sha1, CALG_SHA1, BCRYPT_SHA1_ALGORITHM, 20},
            {NID_sha256, CALG_SHA_256, BCRYPT_SHA256_ALGORITHM, 32},
            {NID_sha384, CALG_SHA_384, BCRYPT_SHA384_ALGORITHM, 48},
            {NID_sha512, CALG_SHA_512, BCRYPT_SHA512_ALGORITHM, 64},
        };
        const auto algorithm = std::find_if(std::begin(algorithms), std::end(algorithms),
                                            [nid](const TAlgorithm& a) { return a.Nid == nid; });
        if (algorithm == std::end(algorithms) || algorithm->Length != digestLength) {
            RaiseOpenSslError("A chave do certificado " + FCertificate +
                              " do repositório do Windows não assina " + "o resumo " + OBJ_nid2sn(nid));
            return false;
        }
        DWORD length = capacity;
        if (FKeySpec == CERT_NCRYPT_KEY_SPEC) {
            BCRYPT_PKCS1_PADDING_INFO padding{algorithm->Cng};
            const SECURITY_STATUS status =
                NCryptSignHash(FHandle, &padding, const_cast<unsigned char*>(digest), digestLength, signature,
                               capacity, &length, BCRYPT_PAD_PKCS1);
            if (status != ERROR_SUCCESS) {
                RaiseOpenSslError(
                    StoreFailure(FCertificate, "assinar com a chave", static_cast<DWORD>(status)));
                return false;
            }
        } else {
            HCRYPTHASH hash = 0;
            if (!CryptCreateHash(FHandle, algorithm->Capi, 0, 0, &hash)) {
                const DWORD error = GetLastError();
                // The base and enhanced providers (PROV_RSA_FULL) know no SHA-2; the AES provider
                // reaches the same key containers and does.
                if (error != static_cast<DWORD>(NTE_BAD_ALGID) ||
                    !CreateHashWithSha2Provider(algorithm->Capi, &hash)) {
                    RaiseOpenSslError(StoreFailure(FCertificate, "assinar com a chave", error));
                    return false;
                }
            }
            const bool signs = CryptSetHashParam(hash, HP_HASHVAL, digest, 0) &&
                               CryptSignHashW(hash, FKeySpec, nullptr, 0, signature, &length);
            const DWORD error = GetLastError();
            CryptDestroyHash(hash);
            if (!signs) {
                RaiseOpenSslError(StoreFailure(FCertificate, "assinar com a chave", error));
                return false;
            }
            // CryptoAPI writes the signature least significant byte first.
            std::reverse(signature, signature + length);
        }
        *signatureLength = length;
        return true;
    }

private:
    bool CreateHashWithSha2Provider(ALG_ID algorithm, HCRYPTHASH* hash) {
        if (FSha2Provider == 0) {
            if (FProviderType != PROV_RSA_FULL || FContainer.empty() ||
                !CryptAcquireContextW(&FSha2Provider, FContainer.c_str(), nullptr, PROV_RSA_AES,
                                      FProviderFlags & CRYPT_MACHINE_KEYSET)) {
                FSha2Provider = 0;
                SetLastError(static_cast<DWORD>(NTE_BAD_ALGID));
                return false;
            }
        }
        return CryptCreateHash(FSha2Provider, algorithm, 0, 0, hash) != FALSE;
    }

    std::mutex FMutex;  // one operation at a time: a card does one, and the SHA-2 provider is made once
    std::string FCertificate;
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE FHandle;
    DWORD FKeySpec;
    bool FMustFree;
    std::wstring FContainer;
    DWORD FProviderType;
    DWORD FProviderFlags;
    HCRYPTPROV FSha2Provider = 0;
};

int SignWithStore(int type, const unsigned char* digest, unsigned digestLength, unsigned char* signature,
                  unsigned* signatureLength, const RSA* rsa) {
    auto* key = static_cast<TStoreKey*>(RSA_get_app_data(rsa));
    return key != nullptr && key->Sign(type, digest, digestLength, signature, signatureLength,
                                       static_cast<unsigned>(RSA_size(rsa)))
               ? 1
               : 0;
}

// Raw RSA (what RSA-PSS padding needs) is not offered: CryptoAPI has no such call, and a card that can
// only do PKCS#1 v1.5 is the common case; TSigningKey then keeps TLS at 1.2.
int RefuseRawPrivate(int, const unsigned char*, unsigned char*, RSA*, int) {
    RaiseOpenSslError("A chave do repositório do Windows assina apenas com PKCS#1 v1.5");
    return -1;
}

int FinishStoreKey(RSA* rsa) {
    delete static_cast<TStoreKey*>(RSA_get_app_data(rsa));
    RSA_set_app_data(rsa, nullptr);
    return RSA_meth_get_finish(RSA_PKCS1_OpenSSL())(rsa);
}

const RSA_METHOD* StoreKeyMethod() {
    struct TMethod {
        RSA_METHOD* Method = RSA_meth_dup(RSA_PKCS1_OpenSSL());
        TMethod() {
            if (Method != nullptr) {
                RSA_meth_set1_name(Method, "Windows certificate store key");
                RSA_meth_set_sign(Method, SignWithStore);
                RSA_meth_set_priv_enc(Method, RefuseRawPrivate);
                RSA_meth_set_priv_dec(Method, RefuseRawPrivate);
                RSA_meth_set_finish(Method, FinishStoreKey);
            }
        }
        ~TMethod() { RSA_meth_free(Method); }
        TMethod(const TMethod&) = delete;
        TMethod& operator=(const TMethod&) = delete;
    };
    static const TMethod method;
    return method.Method;
}

// The certificate's public key with the store's key behind it; takes `storeKey`, even on failure.
EVP_PKEY* WrapStoreKey(X509* certificate, std::unique_ptr<TStoreKey> storeKey, const std::string& name) {
    const EVP_PKEY* publicKey = X509_get0_pubkey(certificate);
    if (publicKey == nullptr || EVP_PKEY_get_base_id(publicKey) != EVP_PKEY_RSA) {
        ERR_clear_error();
        throw ENfeException("A chave do certificado " + name +
                            " não é RSA; a assinatura da NF-e e a conexão com a SEFAZ exigem RSA");
    }
    BIGNUM* modulus = nullptr;
    BIGNUM* exponent = nullptr;
    RSA* rsa = RSA_new();
    EVP_PKEY* key = EVP_PKEY_new();
    const RSA_METHOD* method = StoreKeyMethod();
    const bool made = rsa != nullptr && key != nullptr && method != nullptr &&
                      EVP_PKEY_get_bn_param(publicKey, OSSL_PKEY_PARAM_RSA_N, &modulus) == 1 &&
                      EVP_PKEY_get_bn_param(publicKey, OSSL_PKEY_PARAM_RSA_E, &exponent) == 1 &&
                      RSA_set_method(rsa, method) == 1 && RSA_set0_key(rsa, modulus, exponent, nullptr) == 1;
    if (!made) {
        if (rsa == nullptr || RSA_get0_n(rsa) != modulus) {
            BN_free(modulus);
            BN_free(exponent);
        }
        RSA_free(rsa);
        EVP_PKEY_free(key);
        throw ENfeException("Não foi possível usar a chave do certificado " + name + ": " +
                            TakeOpenSslError());
    }
    // From here the RSA object owns the store key: its finish callback frees it.
    RSA_set_app_data(rsa, storeKey.release());
    RSA_set_flags(rsa, RSA_FLAG_EXT_PKEY);
    if (EVP_PKEY_assign_RSA(key, rsa) != 1) {
        RSA_free(rsa);
        EVP_PKEY_free(key);
        throw ENfeException("Não foi possível usar a chave do certificado " + name + ": " +
                            TakeOpenSslError());
    }
    return key;
}

// Acquires the private key of `context` (the CSP or key storage provider may show its PIN dialog
// later, when the key signs: nothing is asked silently here and no PIN passes through this program).
std::unique_ptr<TStoreKey> AcquireKey(const CERT_CONTEXT* context, const std::string& name) {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
    DWORD keySpec = 0;
    BOOL mustFree = FALSE;
    if (!CryptAcquireCertificatePrivateKey(context, CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG, nullptr, &handle,
                                           &keySpec, &mustFree)) {
        throw ENfeException(StoreFailure(name, "abrir a chave", GetLastError()));
    }
    std::wstring container;
    DWORD providerType = 0;
    DWORD providerFlags = 0;
    DWORD size = 0;
    if (CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) && size > 0) {
        std::vector<unsigned char> buffer(size);
        if (CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) {
            const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
            if (info->pwszContainerName != nullptr) {
                container = info->pwszContainerName;
            }
            providerType = info->dwProvType;
            providerFlags = info->dwFlags;
        }
    }
    return std::make_unique<TStoreKey>(name, handle, keySpec, mustFree != FALSE, std::move(container),
                                       providerType, providerFlags);
}

}  // namespace

struct TSystemCertificates::TState {};

TSystemCertificates::TSystemCertificates(const TCertificateSources&, TSecretPrompt, TPinEvents) {}

TSystemCertificates::~TSystemCertificates() = default;

std::vector<TCertificateInfo> TSystemCertificates::List() {
    std::vector<TCertificateInfo> list;
    const TMyStore store;
    store.ForEachEndEntity([&](const CERT_CONTEXT* context, X509* certificate) {
        list.push_back(DescribeCertificate(certificate, HasPrivateKey(context) ? kOrigem : kOrigemSemChave));
    });
    return list;
}

std::shared_ptr<TSigningKey> TSystemCertificates::Open(const std::string& numeroSerie) {
    const TMyStore store;
    TCertificateContext withKey;
    TCertificateContext withoutKey;
    store.ForEachEndEntity([&](const CERT_CONTEXT* context, X509* certificate) {
        if (withKey == nullptr && SameSerial(SerialOf(certificate), numeroSerie)) {
            (HasPrivateKey(context) ? withKey : withoutKey).reset(CertDuplicateCertificateContext(context));
        }
    });
    if (withKey == nullptr) {
        if (withoutKey != nullptr) {
            const TX509 certificate = ToX509(withoutKey.get());
            throw ESystemSourceUnavailable("O certificado " + CertificateName(certificate.get()) +
                                           " do repositório do Windows não tem chave privada");
        }
        return nullptr;
    }
    TX509 certificate = ToX509(withKey.get());
    const std::string name = CertificateName(certificate.get());
    EVP_PKEY* key = WrapStoreKey(certificate.get(), AcquireKey(withKey.get(), name), name);
    return std::make_shared<TSigningKey>(key, certificate.release(), StoreChain(withKey.get()), kOrigem);
}

}  // namespace nfe
