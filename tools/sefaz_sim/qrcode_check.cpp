/*
 * Checks an NFC-e's QR code text against the document that carries it and returns a TQRCodeVerdict
 * whose CStat 0 means it passes. CheckQRCode takes the parameters after "?p=", split at '|', and
 * tests them in a fixed order: key, version, environment and field count. For an offline issue
 * (tpEmis 9) it then tests the day, the total, and either the digest (version 2) or the recipient
 * and an RSA-SHA1 signature (version 3). The first failure returns. Refuse turns a status into its
 * text with an optional bracketed detail, and the signature step reuses the document's own
 * X509Certificate without chain-checking it here.
 */
#include "tools/sefaz_sim/qrcode_check.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "tools/sefaz_sim/signature_check.h"
#include "tools/sefaz_sim/xml_tree.h"

namespace sefaz_sim {

namespace {

// Any status not listed takes the default text, and 583 is the only such status the callers here
// use; Refuse(397, "vNF") gives the 397 text followed by " [vNF]".
TQRCodeVerdict Refuse(int cStat, const std::string& detail = std::string()) {
    std::string text;
    switch (cStat) {
        case 394:
            text = "Rejeição: Nota Fiscal sem a informação do QR-Code";
            break;
        case 396:
            text = "Rejeição: Parâmetro do QR-Code inexistente";
            break;
        case 397:
            text = "Rejeição: Parâmetro do QR-Code divergente da Nota Fiscal";
            break;
        case 398:
            text = "Rejeição: Parâmetro nVersao do QR-Code difere do previsto";
            break;
        case 445:
            text = "Rejeição: Parâmetro assinatura não deve ser informado no qrCode";
            break;
        case 474:
            text = "Rejeição: Parâmetro assinatura deve ser informado no qrCode";
            break;
        default:
            text = "Rejeição: Valor da assinatura do qrCode difere do valor calculado";
            break;
    }
    return {cStat, detail.empty() ? text : text + " [" + detail + "]"};
}

// Empty fields are kept: "a||b" gives three fields and a trailing '|' gives a final empty one, so
// every field stays at its position and the counts below stay exact.
std::vector<std::string> SplitParameters(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t bar = text.find('|'); bar != std::string::npos; bar = text.find('|', start)) {
        fields.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    fields.push_back(text.substr(start));
    return fields;
}

// Gives the hexadecimal of the characters passed, high nibble first, so "Ab" becomes "4162"; here
// it encodes the DigestValue text as received.
std::string LowerHexOf(const std::string& bytes) {
    static const char* const kDigits = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += kDigits[c >> 4];
        text += kDigits[c & 0x0F];
    }
    return text;
}

// Lowers ASCII letters only, which makes the version 2 digVal comparison ignore the letter case of
// the hex digits.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

struct TX509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct TMdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The document's own signing certificate verifies the QR code's signature: a QR code signed by any
// other key is refused even when that key's certificate is trusted.
bool SignedByTheDocumentsSigner(const xmlNode* nfe, const std::string& text, const std::string& base64) {
    std::vector<unsigned char> der;
    std::vector<unsigned char> signature;
    const xmlNode* signatureElement = Child(nfe, "Signature", kDsigNamespace);
    const xmlNode* x509Data =
        Child(Child(signatureElement, "KeyInfo", kDsigNamespace), "X509Data", kDsigNamespace);
    // A missing or undecodable certificate or signature returns false, which the caller maps to
    // 583.
    if (!DecodeBase64(Text(Child(x509Data, "X509Certificate", kDsigNamespace)), der) ||
        !DecodeBase64(base64, signature)) {
        return false;
    }
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, TX509Free> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
    std::unique_ptr<EVP_MD_CTX, TMdCtxFree> context(EVP_MD_CTX_new());
    EVP_PKEY_CTX* verifying = nullptr;
    // SHA-1 and PKCS#1 v1.5 padding are set explicitly, and a key that is not RSA fails before any
    // verification is tried.
    return key != nullptr && EVP_PKEY_base_id(key) == EVP_PKEY_RSA &&
           EVP_DigestVerifyInit(context.get(), &verifying, EVP_sha1(), nullptr, key) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(verifying, RSA_PKCS1_PADDING) == 1 &&
           EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

}  // namespace

TQRCodeVerdict CheckQRCode(const xmlNode* nfe, const std::string& digestValue) {
    const xmlNode* inf = Child(nfe, "infNFe");
    const xmlNode* ide = Child(inf, "ide");
    if (ChildText(ide, "mod") != "65") {
        return {};
    }
    const xmlNode* qrCode = Child(Child(nfe, "infNFeSupl"), "qrCode");
    if (qrCode == nullptr) {
        return Refuse(394);
    }
    const std::string text = Text(qrCode);
    const std::size_t query = text.find("?p=");
    if (query == std::string::npos) {
        return Refuse(396, "p");
    }
    // Skips the three characters of "?p="; at least key, version and tpAmb must follow, else 396
    // names tpAmb.
    const std::vector<std::string> p = SplitParameters(text.substr(query + 3));
    if (p.size() < 3) {
        return Refuse(396, "tpAmb");
    }
    const std::string id = Attribute(inf, "Id");
    // The key is the Id without its three-character "NFe" prefix; an Id of three characters or
    // fewer is compared whole.
    if (p[0] != (id.size() > 3 ? id.substr(3) : id)) {
        return Refuse(397, "chNFe");
    }
    const std::string& version = p[1];
    if (version != "2" && version != "3") {
        return Refuse(398);
    }
    if (p[2] != ChildText(ide, "tpAmb")) {
        return Refuse(397, "tpAmb");
    }
    // Only the offline issue (tpEmis 9) carries the day, the total and the digest or signature, so
    // everything after the count check applies to it alone.
    const bool offline = ChildText(ide, "tpEmis") == "9";
    if (version == "3" && !offline) {
        // An online version 3 code is exactly key, version and tpAmb; any fourth field counts as
        // an unwanted signature, 445.
        return p.size() > 3 ? Refuse(445) : TQRCodeVerdict{};
    }
    // The expected counts are 5 for version 2 online, 8 for version 2 offline and 8 for version 3
    // offline; an offline version 3 with 7 fields lacks only its signature, so 474 comes before
    // the generic count rejection.
    const std::size_t expected = version == "2" ? (offline ? 8 : 5) : 8;
    if (version == "3" && p.size() == 7) {
        return Refuse(474);
    }
    if (p.size() != expected) {
        return Refuse(396, "quantidade de parâmetros");
    }
    if (!offline) {
        return {};
    }
    const std::string dhEmi = ChildText(ide, "dhEmi");
    // dhEmi has the form YYYY-MM-DDThh:mm:ss..., so the two characters from index 8 are the day.
    if (dhEmi.size() < 10 || p[3] != dhEmi.substr(8, 2)) {
        return Refuse(397, "dhEmi");
    }
    // The total is compared as text, so "10.00" against "10.0" is a divergence.
    if (p[4] != ChildText(Child(Child(inf, "total"), "ICMSTot"), "vNF")) {
        return Refuse(397, "vNF");
    }
    if (version == "2") {
        return Lower(p[5]) == LowerHexOf(digestValue) ? TQRCodeVerdict{} : Refuse(397, "digVal");
    }
    std::string tipo;
    std::string idDest;
    // Type 1 is a CNPJ, 2 a CPF and 3 a recipient with neither; with no dest both values stay
    // empty, and the QR code must then carry two empty fields.
    if (const xmlNode* dest = Child(inf, "dest"); dest != nullptr) {
        if (Child(dest, "CNPJ") != nullptr) {
            tipo = "1";
            idDest = ChildText(dest, "CNPJ");
        } else if (Child(dest, "CPF") != nullptr) {
            tipo = "2";
            idDest = ChildText(dest, "CPF");
        } else {
            tipo = "3";
        }
    }
    if (p[5] != tipo || p[6] != idDest) {
        return Refuse(397, "idDest");
    }
    if (p[7].empty()) {
        return Refuse(474);
    }
    // The signed text is the first seven fields joined again with '|' exactly as they appeared, so
    // their spelling must match byte for byte.
    const std::string signedText =
        p[0] + "|" + p[1] + "|" + p[2] + "|" + p[3] + "|" + p[4] + "|" + p[5] + "|" + p[6];
    return SignedByTheDocumentsSigner(nfe, signedText, p[7]) ? TQRCodeVerdict{} : Refuse(583);
}

}  // namespace sefaz_sim
