#pragma once

#include <string>

#include "nfe/document_text.h"

namespace nfe {

struct TQRCodeInput {
    std::string Chave;   // 44 digits
    std::string tpAmb;   // "1" or "2"
    std::string tpEmis;  // "9" = offline contingency
    std::string dhEmi;   // for the offline form's day
    std::string vNF;
    std::string DigestValue;  // Base64, for the offline form
    std::string IdCSC;
    std::string CSC;
    std::string UrlQRCode;    // the state's QR code address, without "?p="
    std::string UrlConsulta;  // the state's consultation address (urlChave)
};

// The NFC-e's infNFeSupl, QR code version 2: online emission
// "chave|2|tpAmb|idCSC|hash", offline "chave|2|tpAmb|day|vNF|digVal|idCSC|hash", where hash is the
// SHA-1, in upper-case hexadecimal, of the same text before it with the CSC appended, the CSC id goes
// without leading zeros and digVal is the document digest's Base64 text in hexadecimal. Throws
// ENfeException when the CSC or its id is missing (the authoriser refuses an NFC-e without them).
std::string BuildInfNFeSupl(const TQRCodeInput& input);

// `signedNFe` with the infNFeSupl placed right after infNFe, where the layout wants it. The element
// sits outside the signed infNFe, so the signature stays valid.
std::string InsertInfNFeSupl(const std::string& signedNFe, const std::string& infNFeSupl);

}  // namespace nfe
