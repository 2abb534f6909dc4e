#pragma once

#include <functional>
#include <string>

#include "nfe/nfe_configuration.h"

namespace nfe {

struct TQRCodeInput {
    TVersaoQRCode Versao = TVersaoQRCode::veqr200;
    std::string Chave;   // 44 digits
    std::string tpAmb;   // "1" or "2"
    std::string tpEmis;  // "9" = offline contingency
    std::string dhEmi;   // for the offline form's day
    std::string vNF;
    std::string DigestValue;  // Base64, for the offline form of version 2
    // The recipient, for the offline form of version 3: "1" CNPJ, "2" CPF, "3" foreign id, empty
    // when the document has no dest; and the CNPJ or CPF digits (empty for a foreign recipient).
    std::string DestIdTipo;
    std::string DestId;
    std::string IdCSC;
    std::string CSC;
    std::string UrlQRCode;    // the state's QR code address, without "?p="
    std::string UrlConsulta;  // the state's consultation address (urlChave)
};

// Signs a text with the document's own key (RSA-SHA1, PKCS#1 v1.5) and returns the raw signature.
using TQRCodeSigner = std::function<std::string(const std::string& text)>;

// The NFC-e's infNFeSupl.
//
// Version 2: online emission "chave|2|tpAmb|idCSC|hash", offline "chave|2|tpAmb|day|vNF|digVal|idCSC|
// hash", where hash is the SHA-1, in upper-case hexadecimal, of the same text before it with the CSC
// appended, the CSC id goes without leading zeros and digVal is the document digest's Base64 text in
// hexadecimal. Throws ENfeException when the CSC or its id is missing (the authoriser refuses an NFC-e
// without them).
//
// Version 3 needs no CSC: online "chave|3|tpAmb"; offline "chave|3|tpAmb|day|vNF|tpIdDest|idDest|
// signature", the signature being `sign` over the text before it (separators of empty fields kept),
// in Base64. The authoriser checks it against the certificate that signed the document, so `sign`
// must use that key. Called only for the offline form.
//
// Throws ENfeException when the state's addresses are missing, or an offline form finds no day in
// dhEmi or no signer.
std::string BuildInfNFeSupl(const TQRCodeInput& input, const TQRCodeSigner& sign = nullptr);

// `signedNFe` with the infNFeSupl placed right after infNFe, where the layout wants it. The element
// sits outside the signed infNFe, so the signature stays valid.
std::string InsertInfNFeSupl(const std::string& signedNFe, const std::string& infNFeSupl);

}  // namespace nfe
