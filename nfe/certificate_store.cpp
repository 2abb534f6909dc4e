/*
 * Lists and opens signing certificates from the system source and from an optional PKCS#12 file.
 * Open tries the system source first and falls back to the file. List and Open both reread the
 * file through ReadPkcs12. ReadPkcs12 loads the OpenSSL providers once, settles the password, and
 * parses the key, certificate and extra certificates into a TPkcs12Contents, which frees whatever
 * it still owns. A password that opened the file is kept and wiped on destruction; a wrong one is
 * dropped.
 */
#include "nfe/certificate_store.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "nfe/certificate_chain.h"
#include "nfe/nfe_exception.h"
#include "nfe/openssl_error_text.h"
#include "nfe/system_certificates.h"

namespace nfe {

namespace {

// PKCS#12 files exported by older tools protect their bags with RC2 and 3DES, which OpenSSL 3 keeps in
// its "legacy" provider. Loading a provider by hand stops the default one from loading by itself, so
// both are loaded. A build without the legacy module still reads modern files. They are unloaded when
// the process ends, before OpenSSL's own clean-up: the legacy provider frees the library context it
// made only when it is unloaded.
class TPkcs12Providers {
public:
    // Either load may fail. A missing legacy module leaves errors on OpenSSL's queue; they are
    // cleared here so later error text does not include them.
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
    // This function-local static is built on the first ReadPkcs12 and destroyed at process exit.
    static const TPkcs12Providers providers;
}

void Cleanse(std::string& secret) {
    // The bytes are overwritten before clear, because clear alone leaves the old characters in the
    // buffer.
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
    // Frees whatever is still set. Open takes Key and Certificate out with std::exchange, so they
    // are not freed twice.
    ~TPkcs12Contents() {
        EVP_PKEY_free(Key);
        X509_free(Certificate);
        sk_X509_pop_free(Authorities, X509_free);
    }
};

TCertificateStore::TCertificateStore(TCertificateSources sources, TSecretPrompt pin,
                                     TSecretPrompt pkcs12Password, TPinEvents pinEvents)
    : FSources(std::move(sources)),
      FSystem(std::make_unique<TSystemCertificates>(FSources, std::move(pin), std::move(pinEvents))),
      FPkcs12Password(std::move(pkcs12Password)) {}

TCertificateStore::~TCertificateStore() {
    if (FKnownPassword) {
        Cleanse(*FKnownPassword);
    }
}

std::vector<TCertificateInfo> TCertificateStore::List() {
    std::vector<TCertificateInfo> list = FSystem->List();
    // The file is read again on every List; the password is asked for only while none is known.
    if (!FSources.Pkcs12File.empty()) {
        const auto contents = ReadPkcs12();
        list.push_back(DescribeCertificate(contents->Certificate, "Arquivo " + FSources.Pkcs12File));
    }
    return list;
}

std::shared_ptr<TSigningKey> TCertificateStore::Open(const std::string& numeroSerie) {
    std::optional<std::string> systemError;
    try {
        if (auto key = FSystem->Open(numeroSerie)) {
            return key;
        }
    } catch (const ESystemSourceUnavailable& error) {
        systemError = error.what();
    }
    if (!FSources.Pkcs12File.empty()) {
        const auto contents = ReadPkcs12();
        if (SameSerial(SerialOf(contents->Certificate), numeroSerie)) {
            std::vector<X509*> pool;
            for (int i = 0; i < sk_X509_num(contents->Authorities); ++i) {
                pool.push_back(sk_X509_value(contents->Authorities, i));
            }
            // The chain entries hold their own references, so freeing Authorities along with the
            // contents leaves them valid.
            std::vector<X509*> chain = ChainFrom(contents->Certificate, pool);
            auto key = std::make_shared<TSigningKey>(std::exchange(contents->Key, nullptr),
                                                     std::exchange(contents->Certificate, nullptr),
                                                     std::move(chain), "Arquivo " + FSources.Pkcs12File);
            return key;
        }
    }
    // When the file lacks the serial too, the system source's failure is reported in place of a
    // plain not-found message.
    if (systemError) {
        throw ENfeException(*systemError);
    }
    throw ENfeException("Certificado com número de série " + numeroSerie + " não encontrado");
}

std::unique_ptr<TCertificateStore::TPkcs12Contents> TCertificateStore::ReadPkcs12() {
    LoadPkcs12Providers();
    const std::string& path = FSources.Pkcs12File;
    BIO* file = BIO_new_file(path.c_str(), "rb");
    if (file == nullptr) {
        // errno is saved before ERR_clear_error and the message building can change it.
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
    // The password is chosen in this order: the one that worked before; an empty one, if the MAC
    // verifies with it given either as an empty string or as a null pointer; otherwise the prompt.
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
    // A length of -1 makes the MAC check measure the password itself. A wrong password also clears
    // FKnownPassword, so the next read prompts instead of reusing it.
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
    // PKCS12_parse can succeed on a file that holds no key or no certificate, and signing needs
    // both.
    if (contents->Key == nullptr || contents->Certificate == nullptr) {
        Cleanse(password);
        throw ENfeException("O arquivo " + path + " não contém um certificado com sua chave privada");
    }
    // The password is kept only after a successful parse.
    FKnownPassword = std::move(password);
    return contents;
}

}  // namespace nfe
