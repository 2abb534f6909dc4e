#pragma once

#include <libxml/tree.h>

#include <string>

namespace sefaz_sim {

struct TQRCodeVerdict {
    int CStat = 0;  // 0 = accepted; else the rejection status
    std::string XMotivo;
};

// Checks an NFC-e's (model 65) infNFeSupl/qrCode against the document, as the authorisers do, for QR
// code versions 2 and 3: 394 none; 396 a parameter missing; 398 a version other than 2 or 3; 397 key,
// environment, day of dhEmi, vNF, digVal (version 2 offline: `digestValue` in hexadecimal) or the
// recipient (version 3 offline: type and CNPJ/CPF of dest) differing from the document; 445 a
// signature on an online version 3; 474 an offline version 3 without one; 583 a signature that is
// not RSA-SHA1 of the first seven fields by the certificate that signed the document. The version 2
// hash needs the shop's CSC, which the simulator does not know: the schema checks its form only.
// Call it once the document's signature was found valid. Any other model passes.
TQRCodeVerdict CheckQRCode(const xmlNode* nfe, const std::string& digestValue);

}  // namespace sefaz_sim
