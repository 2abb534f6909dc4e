#pragma once

#include <openssl/x509.h>

#include <string>
#include <vector>

#include "tools/sefaz_sim/xml_tree.h"

namespace sefaz_sim {

// What the authoriser concludes about one signed document (NFe, evento, inutNFe).
struct TSignatureVerdict {
    int CStat = 0;  // 0 = valid; else the rejection status
    std::string Reason;
    std::string DigestValue;  // as the document carries it, once the reference digest matches
};

// The rejection statuses a signature check may give, with their texts.
constexpr int kStatusSignatureMismatch = 297;  // missing, digest or value differs
constexpr int kStatusSignatureLayout = 298;    // not the algorithms and layout the system signs with
constexpr int kStatusSignerCertificateInvalid = 290;
constexpr int kStatusSignerChain = 293;
constexpr int kStatusSignerNotTransmitter = 213;
std::string SignatureStatusText(int cStat);

// Base64, white space ignored; false when the text is empty or not Base64.
bool DecodeBase64(const std::string& text, std::vector<unsigned char>& out);

// Checks the enveloped XML-DSig of `signedElement`, whose child `infName` (with an Id attribute) is
// the one thing signed: C14N 1.0, transforms enveloped-signature + C14N, SHA-1 digest, RSA-SHA1, the
// signer's certificate in X509Data. The document is checked as signed, on its own: inclusive C14N
// would otherwise pull the namespaces of the lot and the envelope into the digest.
// The certificate must chain to `trusted` and, when `transmitter` is given, be that certificate.
TSignatureVerdict CheckSignature(const xmlNode* signedElement, const char* infName, X509_STORE* trusted,
                                 X509* transmitter);

}  // namespace sefaz_sim
