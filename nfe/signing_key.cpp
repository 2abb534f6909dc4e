/*
 * Reads a certificate's public fields into TCertificateInfo and wraps a private key, its
 * certificate and chain in TSigningKey, which signs with the key and presents it in TLS. The
 * anonymous helpers turn OpenSSL names, times and serials into text; DescribeCertificate combines
 * them, and Info() calls it with the key's origin. TSigningKey owns its OpenSSL objects and frees
 * them in Release(), with the key first and the keep-alive holder last; a move leaves the source
 * empty, so its destructor frees nothing. CanSignRsaPss caches one probe in a mutable field, and
 * UseInTls reads it to decide whether to cap TLS. The free functions at the end work only on text:
 * days to expiry, the expiry mark and serial comparison.
 */
#include "nfe/signing_key.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

#include "nfe/base64_text.h"
#include "nfe/nfe_exception.h"
#include "nfe/openssl_error_text.h"

namespace nfe {

namespace {

// Text of the first entry with `nid`, in UTF-8. It is empty when the name has no such entry or the
// conversion fails. The UTF-8 buffer is allocated by OpenSSL, so it is copied by length and then
// released with OPENSSL_free.
std::string EntryText(const X509_NAME* name, int nid) {
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) {
        return {};
    }
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0) {
        return {};
    }
    std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

std::string CommonName(const X509_NAME* name) {
    return EntryText(name, NID_commonName);
}

// ICP-Brasil certificates name the holder's state as ST=MG; anything else is no state.
std::string StateOf(const X509_NAME* name) {
    std::string state = EntryText(name, NID_stateOrProvinceName);
    // Only exactly two letters pass: "mg" becomes "MG", while "Minas Gerais" or "M1" give an empty
    // state.
    if (state.size() != 2 || !std::isalpha(static_cast<unsigned char>(state[0])) ||
        !std::isalpha(static_cast<unsigned char>(state[1]))) {
        return {};
    }
    for (char& c : state) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return state;
}

std::string OneLineName(const X509_NAME* name) {
    BIO* bio = BIO_new(BIO_s_mem());
    // Keep UTF-8 as it is: the one-line flags would escape every non-ASCII byte.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    // The pointer refers to the BIO's own buffer and the text is not NUL-terminated, so it is
    // copied by length before BIO_free releases it.
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
}

std::string UtcText(const ASN1_TIME* time) {
    std::tm parts{};
    // On a missing or unreadable time the text is empty, which DaysUntilExpiry rejects, so
    // ExpiryMark shows nothing for such a certificate.
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
        return {};
    }
    char text[32];
    // The format writes 19 characters plus the NUL, well within 32.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

std::string SerialHex(const ASN1_INTEGER* serial) {
    BIGNUM* number = ASN1_INTEGER_to_BN(serial, nullptr);
    if (number == nullptr) {
        return {};
    }
    // Whole bytes, upper case, without the sign byte DER adds before a high bit.
    char* hex = BN_bn2hex(number);
    std::string text = hex != nullptr ? hex : "";
    OPENSSL_free(hex);
    BN_free(number);
    // BN_bn2hex writes zero as a single "0". "00" keeps the two-digits-per-byte form that every
    // other serial has.
    if (text == "0") {
        text = "00";
    }
    return text;
}

std::string CnpjOf(const std::string& commonName) {
    // The last ':' is used, so for "NAME:WITH:COLON:12345678000199" only the 14 digits after the
    // final colon count. A CN with no colon, any other length or any non-digit gives an empty
    // value.
    const auto colon = commonName.rfind(':');
    if (colon == std::string::npos) {
        return {};
    }
    const std::string digits = commonName.substr(colon + 1);
    if (digits.size() != 14 && digits.size() != 11) {
        return {};
    }
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return {};
        }
    }
    return digits;
}

// Canonical form for comparison: upper-case hex without separators or leading zeros; empty when the
// text is no serial at all.
bool NormalSerial(std::string_view text, std::string& out) {
    // Leading zeros are dropped only until the first other digit, so "00:1a:0B" becomes "1A0B". An
    // all-zero text gives an empty result but still returns true, so "0" and "00" compare equal.
    out.clear();
    bool anyDigit = false;
    for (const char c : text) {
        if (c == ':' || c == ' ') {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        anyDigit = true;
        if (out.empty() && c == '0') {
            continue;
        }
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return anyDigit;
}

}  // namespace

// Pin is left at its defaults; the caller fills it in. CNPJ is derived from the subject CN already
// read into Nome.
TCertificateInfo DescribeCertificate(X509* certificate, const std::string& origem) {
    TCertificateInfo info;
    info.NumeroSerie = SerialHex(X509_get0_serialNumber(certificate));
    info.Nome = CommonName(X509_get_subject_name(certificate));
    info.Emissor = CommonName(X509_get_issuer_name(certificate));
    if (info.Emissor.empty()) {
        info.Emissor = OneLineName(X509_get_issuer_name(certificate));
    }
    info.ValidoDe = UtcText(X509_get0_notBefore(certificate));
    info.ValidoAte = UtcText(X509_get0_notAfter(certificate));
    info.Origem = origem;
    info.CNPJ = CnpjOf(info.Nome);
    info.UF = StateOf(X509_get_subject_name(certificate));
    return info;
}

// FPssSupport starts at -1, so the first CanSignRsaPss call runs the probe.
TSigningKey::TSigningKey(EVP_PKEY* key, X509* certificate, std::vector<X509*> chain, std::string origem,
                         std::shared_ptr<void> keepAlive)
    : FKey(key),
      FCertificate(certificate),
      FChain(std::move(chain)),
      FOrigem(std::move(origem)),
      FKeepAlive(std::move(keepAlive)) {}

TSigningKey::~TSigningKey() {
    Release();
}

TSigningKey::TSigningKey(TSigningKey&& other) noexcept
    : FKey(std::exchange(other.FKey, nullptr)),
      FCertificate(std::exchange(other.FCertificate, nullptr)),
      FChain(std::move(other.FChain)),
      FOrigem(std::move(other.FOrigem)),
      FKeepAlive(std::move(other.FKeepAlive)),
      FPssSupport(other.FPssSupport) {
    // A moved-from vector is only valid, not guaranteed empty; clearing it means `other`'s
    // destructor cannot free these certificates a second time.
    other.FChain.clear();
}

TSigningKey& TSigningKey::operator=(TSigningKey&& other) noexcept {
    if (this != &other) {
        // The current objects are freed before this one takes over `other`'s, so nothing it held
        // leaks. The self-check keeps it from freeing what it is about to take.
        Release();
        FKey = std::exchange(other.FKey, nullptr);
        FCertificate = std::exchange(other.FCertificate, nullptr);
        FChain = std::move(other.FChain);
        other.FChain.clear();
        FOrigem = std::move(other.FOrigem);
        FKeepAlive = std::move(other.FKeepAlive);
        FPssSupport = other.FPssSupport;
    }
    return *this;
}

void TSigningKey::Release() noexcept {
    // The token key refers to the module's session: free it before the module may go.
    EVP_PKEY_free(FKey);
    FKey = nullptr;
    X509_free(FCertificate);
    FCertificate = nullptr;
    for (X509* certificate : FChain) {
        X509_free(certificate);
    }
    FChain.clear();
    // The keep-alive goes last, after every OpenSSL object that may depend on it.
    FKeepAlive.reset();
}

std::string TSigningKey::CertificateBase64() const {
    unsigned char* der = nullptr;
    // With a null output pointer, i2d_X509 allocates the DER buffer itself; it is released after
    // encoding.
    const int length = i2d_X509(FCertificate, &der);
    if (length <= 0) {
        throw ENfeException("Não foi possível codificar o certificado: " + TakeOpenSslError());
    }
    std::string text = Base64Encode(der, static_cast<size_t>(length));
    OPENSSL_free(der);
    return text;
}

TCertificateInfo TSigningKey::Info() const {
    return DescribeCertificate(FCertificate, FOrigem);
}

std::string TSigningKey::SignRsaSha1(std::string_view data) const {
    if (FKey == nullptr || EVP_PKEY_base_id(FKey) != EVP_PKEY_RSA) {
        throw ENfeException("A chave do certificado não é RSA; a assinatura da NF-e exige RSA-SHA1");
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* signing = nullptr;
    // EVP_PKEY_size is the largest signature the key can make, for example 256 bytes for a
    // 2048-bit RSA key. EVP_DigestSign sets `length` to the actual size, and the resize trims to
    // it.
    std::string signature(static_cast<size_t>(EVP_PKEY_size(FKey)), '\0');
    size_t length = signature.size();
    // `signing` is the key context owned by the digest context, so it is freed with `context` and
    // never separately. The padding must be set on it after init and before signing.
    if (context == nullptr || EVP_DigestSignInit(context.get(), &signing, EVP_sha1(), nullptr, FKey) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(signing, RSA_PKCS1_PADDING) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
        throw ENfeException("Falha ao assinar o documento: " + TakeOpenSslError());
    }
    signature.resize(length);
    return signature;
}

bool TSigningKey::CanSignRsaPss() const {
    // The probe runs once, and its result is cached whether it succeeds or fails. The size check
    // comes before EVP_DigestSign, so a key whose signatures exceed the 1024-byte buffer (over
    // 8192 bits) counts as unable.
    if (FPssSupport < 0) {
        EVP_MD_CTX* digest = EVP_MD_CTX_new();
        EVP_PKEY_CTX* signing = nullptr;
        unsigned char signature[1024];
        size_t length = sizeof signature;
        const unsigned char probe[] = "RSA-PSS";
        const bool signs = digest != nullptr &&
                           EVP_DigestSignInit(digest, &signing, EVP_sha256(), nullptr, FKey) == 1 &&
                           EVP_PKEY_CTX_set_rsa_padding(signing, RSA_PKCS1_PSS_PADDING) == 1 &&
                           EVP_PKEY_size(FKey) <= static_cast<int>(sizeof signature) &&
                           EVP_DigestSign(digest, signature, &length, probe, sizeof probe - 1) == 1;
        EVP_MD_CTX_free(digest);
        // The failed probe's errors are dropped, so a later TakeOpenSslError does not report them
        // as the reason for some other failure.
        ERR_clear_error();
        FPssSupport = signs ? 1 : 0;
    }
    return FPssSupport == 1;
}

void TSigningKey::UseInTls(SSL_CTX* ctx) const {
    if (SSL_CTX_use_certificate(ctx, FCertificate) != 1 || SSL_CTX_use_PrivateKey(ctx, FKey) != 1) {
        throw ENfeException("Não foi possível usar o certificado na conexão TLS: " + TakeOpenSslError());
    }
    // The add1 call takes its own reference to each intermediate, so FChain keeps ownership and
    // still frees them in Release().
    for (X509* intermediate : FChain) {
        if (SSL_CTX_add1_chain_cert(ctx, intermediate) != 1) {
            throw ENfeException("Não foi possível usar a cadeia do certificado na conexão TLS: " +
                                TakeOpenSslError());
        }
    }
    // Only RSA keys are capped; other key types keep the context as it is. The list names only
    // PKCS#1 v1.5 RSA algorithms, without any PSS entry.
    if (EVP_PKEY_base_id(FKey) == EVP_PKEY_RSA && !CanSignRsaPss()) {
        if (SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) != 1 ||
            SSL_CTX_set1_sigalgs_list(ctx, "RSA+SHA256:RSA+SHA384:RSA+SHA512:RSA+SHA1") != 1) {
            throw ENfeException("Não foi possível limitar a conexão TLS ao que o token assina: " +
                                TakeOpenSslError());
        }
    }
}

std::string DescribePinFlags(const TPinFlags& flags) {
    // The checks run from gravest to mildest, so a locked PIN hides the other flags.
    if (flags.Locked) {
        return "PIN bloqueado";
    }
    if (flags.FinalTry) {
        return "última tentativa de PIN antes do bloqueio";
    }
    if (flags.CountLow) {
        return "tentativas de PIN restantes baixas";
    }
    return {};
}

std::optional<long> DaysUntilExpiry(const std::string& validoAte, std::chrono::system_clock::time_point now) {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    char extra = 0;
    // A seventh conversion means trailing text after the seconds, so only an exact match of six
    // fields is accepted.
    if (std::sscanf(validoAte.c_str(), "%4d-%2u-%2u %2d:%2d:%2d%c", &year, &month, &day, &hour, &minute,
                    &second, &extra) != 6) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                           std::chrono::day(day)};
    // date.ok() rejects impossible days such as a 30th of February. A second of 60 is allowed for
    // a leap second.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60 || hour < 0 || minute < 0 || second < 0) {
        return std::nullopt;
    }
    const auto expiry = std::chrono::sys_days(date) + std::chrono::hours(hour) +
                        std::chrono::minutes(minute) + std::chrono::seconds(second);
    // The difference is floored first to seconds and then to days, rounding toward minus infinity.
    // An expiry at 12:00 seen at 13:00 the day before is 23 hours, giving 0; one second past
    // expiry gives -1.
    const auto left = std::chrono::floor<std::chrono::seconds>(expiry - now);
    return std::chrono::floor<std::chrono::days>(left).count();
}

std::string ExpiryMark(const std::string& validoAte, std::chrono::system_clock::time_point now,
                       long warningDays) {
    const std::optional<long> days = DaysUntilExpiry(validoAte, now);
    // With the default 30, 31 days gives empty, 1 gives "vence em 1 dia", 0 gives "vence hoje" and
    // -1 gives "VENCIDO"; an unreadable date also gives empty.
    if (!days || *days > warningDays) {
        return {};
    }
    if (*days < 0) {
        return "VENCIDO";
    }
    if (*days == 0) {
        return "vence hoje";
    }
    return "vence em " + std::to_string(*days) + (*days == 1 ? " dia" : " dias");
}

bool SameSerial(std::string_view a, std::string_view b) {
    std::string left;
    std::string right;
    return NormalSerial(a, left) && NormalSerial(b, right) && left == right;
}

}  // namespace nfe
