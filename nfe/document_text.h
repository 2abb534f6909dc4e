#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nfe {

// One NF-e of a loaded text, as the web services need it: the element exactly as it was written (a
// document is never regenerated, so what the shop's system wrote is what is signed and sent) and the
// few facts outside the reader's model.
struct TNFeText {
    // The NFe element, byte for byte, with the NF-e namespace declared on it when the text declared it
    // on an enclosing element (an NFe taken out of an nfeProc or a lot).
    std::string XML;
    std::string Id;
    std::string tpEmis;
    std::string tpAmb;
    std::string dhEmi;
    std::string vNF;
    // The recipient as the offline NFC-e QR code names it: "1" CNPJ, "2" CPF, "3" foreign id, empty
    // without a dest element; and the CNPJ or CPF as written.
    std::string DestIdTipo;
    std::string DestId;
    bool TemInfNFeSupl = false;
    // The authorisation protocol of a protNFe with the same key in the text (an nfeProc), if any.
    std::string nProt;
};

// Every NFe of the text in document order. Throws ENfeException when the text is no XML or an NFe
// cannot be cut out of it as written (a namespace prefix on the element, say).
std::vector<TNFeText> SplitNFeTexts(std::string_view text);

}  // namespace nfe
