/*
 * Verifies the enveloped XML signature of a signed element and, on the first failure, returns a
 * TSignatureVerdict with a status constant and a reason. CheckSignature first enforces the layout:
 * one Reference to the inf element's Id, exact algorithm URIs, and two transforms in order. It
 * then compares the SHA-1 of the C14N 1.0 inf element, Signature excluded, with DigestValue, and
 * verifies SignatureValue over canonical SignedInfo with the KeyInfo certificate's RSA key. Last,
 * it chains that certificate to the trusted store and matches it to the TLS client certificate.
 * Canonicalize selects subtrees through libxml2's visibility callback IsVisible, and DecodeBase64
 * also serves the QR code check.
 */
#include "tools/sefaz_sim/signature_check.h"

#include <libxml/c14n.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>
#include <vector>

namespace sefaz_sim {

namespace {

// Algorithms are matched as exact strings, so a URI spelled any other way is a 298 layout
// rejection.
constexpr const char* kC14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr const char* kRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
constexpr const char* kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr const char* kSha1 = "http://www.w3.org/2000/09/xmldsig#sha1";

// Passed to the C14N callback as its user data.
struct TSubset {
    const xmlNode* Apex;
    const xmlNode* Excluded;
};

// A node is in the subset when it lies under the apex and outside the excluded subtree (the
// enveloped signature). Namespace nodes arrive as xmlNs with their element as `parent`.
int IsVisible(void* data, xmlNodePtr node, xmlNodePtr parent) {
    const auto* subset = static_cast<const TSubset*>(data);
    const xmlNode* walk = (node == nullptr || node->type == XML_NAMESPACE_DECL) ? parent : node;
    // The walk stops at whichever of the two it meets first going up, so a node inside the
    // excluded subtree is hidden even when that subtree lies under the apex, and a node outside
    // the apex is hidden too.
    for (; walk != nullptr; walk = walk->parent) {
        if (walk == subset->Excluded) {
            return 0;
        }
        if (walk == subset->Apex) {
            return 1;
        }
    }
    return 0;
}

bool Canonicalize(const xmlNode* apex, const xmlNode* excluded, std::string& out) {
    TSubset subset{apex, excluded};
    xmlOutputBuffer* buffer = xmlAllocOutputBuffer(nullptr);
    // Uses mode 1.0 without inclusive prefixes and without comments (0), over the whole document,
    // with IsVisible picking the nodes.
    const int written = xmlC14NExecute(apex->doc, IsVisible, &subset, XML_C14N_1_0, nullptr, 0, buffer);
    if (written >= 0) {
        out.assign(reinterpret_cast<const char*>(xmlOutputBufferGetContent(buffer)),
                   xmlOutputBufferGetSize(buffer));
    }
    // Closing frees the buffer, so the content is copied out first.
    xmlOutputBufferClose(buffer);
    return written >= 0;
}

// Drops the whitespace that base64 text may carry between lines.
std::string StripSpace(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            out += c;
        }
    }
    return out;
}

std::string EncodeBase64(const unsigned char* data, std::size_t size) {
    // Makes room for the encoded text plus the NUL that EVP_EncodeBlock writes: a 20-byte SHA-1
    // digest needs 4 × 7 = 28 characters in 29 bytes, and the string is then cut back to 28.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// A missing element fails, so an absent method element is a layout rejection too.
bool AlgorithmIs(const xmlNode* element, const char* uri) {
    return element != nullptr && Attribute(element, "Algorithm") == uri;
}

TSignatureVerdict Reject(int cStat, std::string reason) {
    TSignatureVerdict verdict;
    verdict.CStat = cStat;
    verdict.Reason = std::move(reason);
    return verdict;
}

struct TX509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct TStoreCtxFree {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct TMdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

bool DecodeBase64(const std::string& text, std::vector<unsigned char>& out) {
    const std::string clean = StripSpace(text);
    // Text that is empty, or not a multiple of four characters once whitespace is stripped, is
    // refused.
    if (clean.empty() || clean.size() % 4 != 0) {
        return false;
    }
    out.resize(clean.size() / 4 * 3);
    const int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                       static_cast<int>(clean.size()));
    if (length < 0) {
        return false;
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t padding = 0;
    // A final four-character group ending in "==" decodes to 3 bytes above, and this count cuts it
    // to 1.
    for (std::size_t i = clean.size(); i > 0 && clean[i - 1] == '='; --i) {
        ++padding;
    }
    out.resize(static_cast<std::size_t>(length) - padding);
    return true;
}

// Any status without its own text takes the generic one.
std::string SignatureStatusText(int cStat) {
    switch (cStat) {
        case kStatusSignatureMismatch:
            return "Rejeição: Assinatura difere do calculado";
        case kStatusSignatureLayout:
            return "Rejeição: Assinatura difere do padrão do Sistema";
        case kStatusSignerCertificateInvalid:
            return "Rejeição: Certificado Assinatura inválido";
        case kStatusSignerChain:
            return "Rejeição: Certificado Assinatura - erro Cadeia de Certificação";
        case kStatusSignerNotTransmitter:
            return "Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital";
        default:
            return "Rejeição: Assinatura inválida";
    }
}

TSignatureVerdict CheckSignature(const xmlNode* signedElement, const char* infName, X509_STORE* trusted,
                                 X509* transmitter) {
    // Canonicalize serialises apex->doc, so working on the document CopyAsDocument returns keeps
    // the canonical form to that document rather than the whole message.
    const TXmlDoc doc = CopyAsDocument(signedElement);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    const xmlNode* inf = Child(root, infName);
    const xmlNode* signature = Child(root, "Signature", kDsigNamespace);
    // A missing Signature is reported as a digest mismatch (297), not as a layout error.
    if (signature == nullptr) {
        return Reject(kStatusSignatureMismatch, "the document carries no Signature");
    }
    if (inf == nullptr || Attribute(inf, "Id").empty()) {
        return Reject(kStatusSignatureLayout, std::string("no ") + infName + " with an Id to sign");
    }
    const xmlNode* signedInfo = Child(signature, "SignedInfo", kDsigNamespace);
    const xmlNode* reference = Child(signedInfo, "Reference", kDsigNamespace);
    // Child picks the first Reference, and any element after it breaks the one-Reference rule.
    if (signedInfo == nullptr || reference == nullptr || NextSiblingElement(reference) != nullptr) {
        return Reject(kStatusSignatureLayout, "SignedInfo must hold exactly one Reference");
    }
    if (!AlgorithmIs(Child(signedInfo, "CanonicalizationMethod", kDsigNamespace), kC14n) ||
        !AlgorithmIs(Child(signedInfo, "SignatureMethod", kDsigNamespace), kRsaSha1)) {
        return Reject(kStatusSignatureLayout, "SignedInfo must use C14N 1.0 and RSA-SHA1");
    }
    // With an Id of "NFe123", the URI must be exactly "#NFe123".
    if (Attribute(reference, "URI") != "#" + Attribute(inf, "Id")) {
        return Reject(kStatusSignatureLayout, std::string("the Reference does not point at ") + infName);
    }
    const xmlNode* transforms = Child(reference, "Transforms", kDsigNamespace);
    const xmlNode* first = FirstChildElement(transforms);
    const xmlNode* second = first != nullptr ? NextSiblingElement(first) : nullptr;
    // Exactly two transforms are allowed, enveloped first and C14N second; a third element fails.
    if (!AlgorithmIs(first, kEnveloped) || !AlgorithmIs(second, kC14n) ||
        NextSiblingElement(second) != nullptr ||
        !AlgorithmIs(Child(reference, "DigestMethod", kDsigNamespace), kSha1)) {
        return Reject(
            kStatusSignatureLayout,
            "the Reference must take enveloped-signature and C14N 1.0 transforms and a SHA-1 digest");
    }

    std::string canonical;
    // The Signature is left out, as the enveloped transform requires. SHA-1 gives 20 bytes,
    // encoded as 28 base64 characters and compared as exact text with DigestValue after its
    // whitespace is removed.
    if (!Canonicalize(inf, signature, canonical)) {
        return Reject(kStatusSignatureMismatch, "cannot canonicalise the signed element");
    }
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(canonical.data()), canonical.size(), digest);
    const std::string digestValue = StripSpace(Text(Child(reference, "DigestValue", kDsigNamespace)));
    if (EncodeBase64(digest, sizeof digest) != digestValue) {
        return Reject(kStatusSignatureMismatch,
                      "the digest of " + std::string(infName) + " differs from DigestValue");
    }

    std::vector<unsigned char> der;
    const xmlNode* x509Data = Child(Child(signature, "KeyInfo", kDsigNamespace), "X509Data", kDsigNamespace);
    // Certificate text that is missing or cannot be decoded is 290.
    if (!DecodeBase64(Text(Child(x509Data, "X509Certificate", kDsigNamespace)), der)) {
        return Reject(kStatusSignerCertificateInvalid, "no X509Certificate in KeyInfo");
    }
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, TX509Free> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!certificate) {
        return Reject(kStatusSignerCertificateInvalid, "X509Certificate is not a DER certificate");
    }

    std::string canonicalSignedInfo;
    std::vector<unsigned char> value;
    // SignedInfo is canonicalised by itself, with nothing excluded.
    if (!Canonicalize(signedInfo, nullptr, canonicalSignedInfo) ||
        !DecodeBase64(Text(Child(signature, "SignatureValue", kDsigNamespace)), value)) {
        return Reject(kStatusSignatureMismatch, "SignatureValue is missing or not base64");
    }
    EVP_PKEY* key = X509_get0_pubkey(certificate.get());
    std::unique_ptr<EVP_MD_CTX, TMdCtxFree> context(EVP_MD_CTX_new());
    // A key that is not RSA counts as a mismatch; passing no key context to EVP_DigestVerifyInit
    // keeps RSA's default PKCS#1 v1.5 padding.
    if (key == nullptr || EVP_PKEY_base_id(key) != EVP_PKEY_RSA ||
        EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha1(), nullptr, key) != 1 ||
        EVP_DigestVerify(context.get(), value.data(), value.size(),
                         reinterpret_cast<const unsigned char*>(canonicalSignedInfo.data()),
                         canonicalSignedInfo.size()) != 1) {
        return Reject(kStatusSignatureMismatch, "SignatureValue does not verify with the certificate's key");
    }

    std::unique_ptr<X509_STORE_CTX, TStoreCtxFree> storeContext(X509_STORE_CTX_new());
    // No untrusted chain is supplied, so every intermediate must be in the store. X509_verify_cert
    // also rejects a certificate outside its validity period, and the reason comes from the store
    // context's error.
    if (X509_STORE_CTX_init(storeContext.get(), trusted, certificate.get(), nullptr) != 1 ||
        X509_verify_cert(storeContext.get()) != 1) {
        return Reject(kStatusSignerChain,
                      std::string("the signer's certificate does not chain to the trusted root: ") +
                          X509_verify_cert_error_string(X509_STORE_CTX_get_error(storeContext.get())));
    }
    // With no transmitter the comparison is skipped; X509_cmp compares the two whole certificates,
    // not only their subjects or keys.
    if (transmitter != nullptr && X509_cmp(certificate.get(), transmitter) != 0) {
        return Reject(kStatusSignerNotTransmitter,
                      "the signer's certificate is not the TLS client certificate");
    }
    TSignatureVerdict verdict;
    // The DigestValue returned is the whitespace-stripped text, which the QR code check
    // hex-encodes for version 2.
    verdict.DigestValue = digestValue;
    return verdict;
}

}  // namespace sefaz_sim
