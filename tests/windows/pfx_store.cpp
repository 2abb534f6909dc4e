/*
 * Imports a PKCS#12 key and certificate into the current user's registry MY store in the form a
 * card-backed token takes, adds certificates without a key, and removes certificates by serial
 * together with their key containers. ImportIntoMy parses the file with OpenSSL and turns the RSA
 * key into a CryptoAPI PRIVATEKEYBLOB. It imports that blob without the exportable flag into a
 * container named after the serial, then adds the certificate and links it to that container.
 * RemoveFromMy follows the same link back to delete the container. System failures become
 * runtime_error through Fail, which reads GetLastError, so it must follow the failing call
 * directly.
 */
#include "tests/windows/pfx_store.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

// After OpenSSL's headers, whose names wincrypt.h would otherwise redefine.
#include <windows.h>

#include <wincrypt.h>

#include "nfe/signing_key.h"
#include "platform/win32/system_error_text.h"
#include "platform/win32/wide_text.h"

namespace pfx_store {

namespace {

// Reads GetLastError itself, so no other system call may run in between; ImportIntoMy restores the
// import's error with SetLastError for this reason.
[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + platform::SystemErrorText(GetLastError()));
}

// u8path takes the path as UTF-8, so accented names open too; the whole file is read into memory.
std::vector<unsigned char> ReadAll(const std::string& path) {
    std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Parses the store entry's DER with OpenSSL; an entry it cannot parse yields an empty serial.
std::string SerialOf(const CERT_CONTEXT* context) {
    const unsigned char* der = context->pbCertEncoded;
    X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(context->cbCertEncoded));
    if (certificate == nullptr) {
        return {};
    }
    std::string serial = nfe::DescribeCertificate(certificate, {}).NumeroSerie;
    X509_free(certificate);
    return serial;
}

// Owns one store handle and closes it on destruction; copying is deleted so the handle is never
// closed twice.
class TStore {
public:
    explicit TStore(HCERTSTORE store) : FStore(store) {}
    ~TStore() {
        if (FStore != nullptr) {
            CertCloseStore(FStore, 0);
        }
    }
    TStore(const TStore&) = delete;
    TStore& operator=(const TStore&) = delete;
    HCERTSTORE Get() const { return FStore; }

private:
    HCERTSTORE FStore;
};

// The user's own "MY" in the registry, where a CSP's propagation writes: a change made through the
// system store (a collection) does not always reach it under Wine.
HCERTSTORE OpenMy() {
    // Throws through Fail on failure, so the caller never receives a null store.
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
    if (store == nullptr) {
        Fail("cannot open the MY store");
    }
    return store;
}

// CryptoAPI's PRIVATEKEYBLOB of an RSA key: its header, then n, p, q, dP, dQ, qInv and d, each least
// significant byte first.
std::vector<BYTE> PrivateKeyBlob(EVP_PKEY* key) {
    // bits % 16 == 0 lets the key split into halves of whole bytes. For 2048 bits, whole = 256 and
    // half = 128, so the blob is 8 + 12 + 512 + 640 = 1172 bytes.
    const int bits = EVP_PKEY_get_bits(key);
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || bits % 16 != 0) {
        throw std::runtime_error("the key is no RSA key CryptoAPI can hold");
    }
    const size_t whole = static_cast<size_t>(bits) / 8;
    const size_t half = whole / 2;
    std::vector<BYTE> blob(sizeof(BLOBHEADER) + sizeof(RSAPUBKEY) + whole * 2 + half * 5);
    auto* header = reinterpret_cast<BLOBHEADER*>(blob.data());
    header->bType = PRIVATEKEYBLOB;
    header->bVersion = CUR_BLOB_VERSION;
    header->aiKeyAlg = CALG_RSA_KEYX;
    auto* rsa = reinterpret_cast<RSAPUBKEY*>(header + 1);
    rsa->magic = 0x32415352;  // "RSA2"
    rsa->bitlen = static_cast<DWORD>(bits);
    BIGNUM* exponent = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &exponent) != 1) {
        throw std::runtime_error("the key has no public exponent");
    }
    // pubexp is a DWORD, so the exponent is taken as a single machine word.
    rsa->pubexp = static_cast<DWORD>(BN_get_word(exponent));
    BN_free(exponent);
    BYTE* out = reinterpret_cast<BYTE*>(rsa + 1);
    // Order and sizes follow the blob layout: n and d take whole bytes each, and the five CRT
    // parts take half each.
    const std::pair<const char*, size_t> parts[] = {
        {OSSL_PKEY_PARAM_RSA_N, whole},        {OSSL_PKEY_PARAM_RSA_FACTOR1, half},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, half},   {OSSL_PKEY_PARAM_RSA_EXPONENT1, half},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, half}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, half},
        {OSSL_PKEY_PARAM_RSA_D, whole},
    };
    for (const auto& [name, size] : parts) {
        BIGNUM* value = nullptr;
        const bool written = EVP_PKEY_get_bn_param(key, name, &value) == 1 &&
                             BN_bn2lebinpad(value, out, static_cast<int>(size)) == static_cast<int>(size);
        BN_clear_free(value);
        if (!written) {
            // The partly written key is wiped before throwing.
            OPENSSL_cleanse(blob.data(), blob.size());
            throw std::runtime_error(std::string("cannot write the key's ") + name);
        }
        out += size;
    }
    return blob;
}

}  // namespace

std::string ImportIntoMy(const std::string& pkcs12Path, const std::string& password) {
    const std::vector<unsigned char> data = ReadAll(pkcs12Path);
    const unsigned char* der = data.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &der, static_cast<long>(data.size()));
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    const bool parsed =
        p12 != nullptr && PKCS12_parse(p12, password.c_str(), &key, &certificate, nullptr) == 1;
    // The PKCS12 container is freed at once; the key and certificate belong to unique_ptrs, so
    // every later throw frees them.
    PKCS12_free(p12);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> keyOwner(key, EVP_PKEY_free);
    const std::unique_ptr<X509, decltype(&X509_free)> certificateOwner(certificate, X509_free);
    if (!parsed || key == nullptr || certificate == nullptr) {
        throw std::runtime_error("cannot read the key and certificate of " + pkcs12Path);
    }
    const std::string serial = nfe::DescribeCertificate(certificate, {}).NumeroSerie;

    // The key goes into a container of its own, imported without CRYPT_EXPORTABLE: it can sign but
    // never leave, as on a card. The provider writes the container when its handle is released.
    std::vector<BYTE> blob = PrivateKeyBlob(key);
    // The serial fixes the container name, so importing the same certificate again reuses that
    // name.
    const std::wstring container = L"pravelo-test-" + platform::Utf8ToWide(serial);
    HCRYPTPROV provider = 0;
    // Deletes any container left from an earlier import, ignoring the result, because
    // CRYPT_NEWKEYSET fails when the name exists.
    CryptAcquireContextW(&provider, container.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    if (!CryptAcquireContextW(&provider, container.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL,
                              CRYPT_NEWKEYSET)) {
        Fail("cannot create the key container");
    }
    HCRYPTKEY imported = 0;
    const BOOL keyImported =
        CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &imported);
    // Saved before the cleanse, the key destruction and the release, which may change the last
    // error.
    const DWORD importError = GetLastError();
    OPENSSL_cleanse(blob.data(), blob.size());
    if (keyImported) {
        CryptDestroyKey(imported);
    }
    CryptReleaseContext(provider, 0);
    if (!keyImported) {
        SetLastError(importError);
        Fail("cannot import the key of " + pkcs12Path);
    }

    unsigned char* encoded = nullptr;
    // With a null output pointer, i2d_X509 allocates the buffer itself; it is freed with
    // OPENSSL_free.
    const int length = i2d_X509(certificate, &encoded);
    const TStore my(OpenMy());
    const CERT_CONTEXT* added = nullptr;
    const BOOL stored = length > 0 && CertAddEncodedCertificateToStore(
                                          my.Get(), X509_ASN_ENCODING, encoded, static_cast<DWORD>(length),
                                          CERT_STORE_ADD_REPLACE_EXISTING, &added);
    OPENSSL_free(encoded);
    if (!stored) {
        Fail("cannot add the certificate to MY");
    }
    // What a CSP's certificate propagation writes: the certificate names its key's container.
    std::wstring providerName = MS_ENHANCED_PROV_W;
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = const_cast<wchar_t*>(container.c_str());
    info.pwszProvName = providerName.data();
    info.dwProvType = PROV_RSA_FULL;
    // AT_KEYEXCHANGE matches the CALG_RSA_KEYX algorithm of the imported blob.
    info.dwKeySpec = AT_KEYEXCHANGE;
    const BOOL linked = CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
    CertFreeCertificateContext(added);
    if (!linked) {
        Fail("cannot link the certificate to its key");
    }
    return serial;
}

// Tries PEM first, then DER; no key container is linked to a certificate added this way.
void AddCertificateOnly(const std::string& certificatePath) {
    const std::vector<unsigned char> data = ReadAll(certificatePath);
    BIO* memory = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    X509* certificate = PEM_read_bio_X509(memory, nullptr, nullptr, nullptr);
    BIO_free(memory);
    if (certificate == nullptr) {
        const unsigned char* der = data.data();
        certificate = d2i_X509(nullptr, &der, static_cast<long>(data.size()));
    }
    if (certificate == nullptr) {
        throw std::runtime_error(certificatePath + " is no certificate");
    }
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    X509_free(certificate);
    const TStore my(OpenMy());
    const BOOL added = length > 0 && CertAddEncodedCertificateToStore(
                                         my.Get(), X509_ASN_ENCODING, der, static_cast<DWORD>(length),
                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    OPENSSL_free(der);
    if (!added) {
        Fail("cannot add " + certificatePath + " to MY");
    }
}

// Matches are first collected as duplicated contexts, and deleted only after the enumeration has
// ended, so deleting never disturbs the enumerator's current context.
int RemoveFromMy(const std::string& serial) {
    const TStore my(OpenMy());
    std::vector<const CERT_CONTEXT*> found;
    const CERT_CONTEXT* context = nullptr;
    while ((context = CertEnumCertificatesInStore(my.Get(), context)) != nullptr) {
        if (nfe::SameSerial(SerialOf(context), serial)) {
            found.push_back(CertDuplicateCertificateContext(context));
        }
    }
    for (const CERT_CONTEXT* certificate : found) {
        DWORD size = 0;
        // The first call only reports the size of the key link. Deleting the container keeps the
        // link's machine-keyset flag, and its result is ignored, so a missing container does not
        // stop the certificate's removal.
        if (CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
            std::vector<unsigned char> buffer(size);
            if (CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(),
                                                  &size)) {
                const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
                HCRYPTPROV deleted = 0;
                CryptAcquireContextW(&deleted, info->pwszContainerName, info->pwszProvName, info->dwProvType,
                                     (info->dwFlags & CRYPT_MACHINE_KEYSET) | CRYPT_DELETEKEYSET);
            }
        }
        // Frees the context, whatever the outcome.
        if (!CertDeleteCertificateFromStore(certificate)) {
            Fail("cannot remove " + serial + " from MY");
        }
    }
    // Zero means no certificate with that serial was found, which pfx_import reports as an error.
    return static_cast<int>(found.size());
}

}  // namespace pfx_store
