#pragma once

#include <openssl/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nfe {

// What a token says of its user PIN's retry counter (CKF_USER_PIN_COUNT_LOW, _FINAL_TRY, _LOCKED). Cards
// lock for good after a few wrong PINs, so these are shown wherever a PIN may be tried.
struct TPinFlags {
    bool CountLow = false;
    bool FinalTry = false;
    bool Locked = false;

    bool Any() const { return CountLow || FinalTry || Locked; }
};

// The flags in words ("PIN bloqueado", "última tentativa de PIN antes do bloqueio", "tentativas de PIN
// restantes baixas"), the gravest only; empty when none is set.
std::string DescribePinFlags(const TPinFlags& flags);

// What a certificate picker shows, and what identifies a certificate in the settings.
struct TCertificateInfo {
    std::string NumeroSerie;  // upper-case hex, no separators, no "00" sign byte (as Windows shows it)
    std::string Nome;         // subject common name
    std::string Emissor;      // issuer common name (the whole issuer name in one line when it has no CN)
    std::string ValidoDe;     // "YYYY-MM-DD HH:MM:SS" UTC
    std::string ValidoAte;
    std::string Origem;  // "Token <label>" or "Arquivo <pkcs12 path>"
    std::string CNPJ;    // the 14 (e-CNPJ) or 11 (e-CPF) digits after the CN's last ':'; else empty
    TPinFlags Pin;       // of the token that holds it, as read when listed; none for a file
    std::string UF;      // the subject's state (ST) when it is two letters, upper case; else empty
};

// Whole days from `now` until `validoAte` ("YYYY-MM-DD HH:MM:SS" UTC), rounded down: 0 on the last day,
// negative once expired. Nullopt when the text is no such date.
std::optional<long> DaysUntilExpiry(const std::string& validoAte, std::chrono::system_clock::time_point now);

// How a picker or report marks a certificate by its expiry: "VENCIDO" once expired, "vence em N dia(s)"
// from `warningDays` days before, else empty.
std::string ExpiryMark(const std::string& validoAte, std::chrono::system_clock::time_point now,
                       long warningDays = 30);

// The public fields of a certificate; `origem` is copied into Origem.
TCertificateInfo DescribeCertificate(X509* certificate, const std::string& origem);

// A private key and its certificate, wherever they live. The key of a token never leaves it: Key()
// is an EVP_PKEY whose operations run on the token, and the object keeps alive whatever that needs
// (the PKCS#11 module, its slots and the logged-in session). Move-only.
class TSigningKey {
public:
    // Takes ownership of `key`, `certificate` and every certificate of `chain`; `keepAlive` is
    // released only after the key is freed.
    TSigningKey(EVP_PKEY* key, X509* certificate, std::vector<X509*> chain, std::string origem,
                std::shared_ptr<void> keepAlive = nullptr);
    ~TSigningKey();
    TSigningKey(TSigningKey&& other) noexcept;
    TSigningKey& operator=(TSigningKey&& other) noexcept;
    TSigningKey(const TSigningKey&) = delete;
    TSigningKey& operator=(const TSigningKey&) = delete;

    EVP_PKEY* Key() const { return FKey; }
    X509* Certificate() const { return FCertificate; }
    // Intermediates found with the certificate (may be empty); owned by this object.
    const std::vector<X509*>& Chain() const { return FChain; }
    // DER in Base64, no line breaks, as X509Certificate carries it.
    std::string CertificateBase64() const;
    TCertificateInfo Info() const;

    // Whether the key can make RSA-PSS signatures. TLS 1.3 authenticates an RSA client only with
    // RSA-PSS, and many A3 cards offer neither PSS nor raw RSA; found out once by signing a digest.
    bool CanSignRsaPss() const;
    // Makes `ctx` present this certificate, its chain and key as a TLS client. A key that cannot
    // sign RSA-PSS caps the context at TLS 1.2 with PKCS#1 v1.5 signature algorithms, the only way
    // such a card can authenticate. Throws ENfeException with OpenSSL's reason.
    void UseInTls(SSL_CTX* ctx) const;

    // RSA-SHA1 with PKCS#1 v1.5 padding over `data`, the raw signature bytes: what the documents'
    // XML-DSig and the offline NFC-e QR code carry. On a token the signing runs on the card. Throws
    // ENfeException when the key is not RSA or the signing fails (OpenSSL's reason).
    std::string SignRsaSha1(std::string_view data) const;

private:
    void Release() noexcept;

    EVP_PKEY* FKey = nullptr;
    X509* FCertificate = nullptr;
    std::vector<X509*> FChain;
    std::string FOrigem;
    std::shared_ptr<void> FKeepAlive;
    mutable int FPssSupport = -1;  // -1 not probed yet
};

// Compares certificate serials ignoring case, ':' and ' ' separators and leading zeros. A text with
// no hex digit, or with any other character, matches nothing.
bool SameSerial(std::string_view a, std::string_view b);

}  // namespace nfe
