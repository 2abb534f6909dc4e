#pragma once

#include <string>

#include "sat_client/cfe.h"

// The object model of a CF-e cancellation, its writer (the cancellation data the device takes) and
// its reader (the authorised cancellation the device gives back).

namespace sat_client {

struct TCFeCancInfCFe {
    double versao = 0;
    std::string ID;
    std::string chCanc;  // "CFe" followed by the 44-digit key of the sale cancelled
    TDateTime dEmi;      // of the sale cancelled
    TDateTime hEmi;
};

struct TCFeCancDest {
    std::string CNPJCPF;
};

struct TCFeCancTotal {
    double vCFe = 0;
};

struct TCFeCancInfAdic {
    TCollection<TObsFisco> obsFisco;
};

class TCFeCanc {
public:
    TCFeCancInfCFe infCFe;
    TCFeIde ide;  // the application fills CNPJ, signAC and numeroCaixa; the device the rest
    TCFeEmit Emit;
    TCFeCancDest Dest;
    TCFeCancTotal Total;
    TCFeCancInfAdic InfAdic;
    TSignature signature;

    bool RetirarAcentos = true;
    bool RetirarEspacos = true;
    bool IdentarXML = false;
    int TamanhoIdentacao = 3;
    bool AjustarTagNro = true;

    std::string XMLOriginal;

    // Writes the cancellation data (`ApenasTagsAplicacao`) or the whole authorised layout. The text
    // begins with the UTF-8 XML declaration and is kept in `XMLOriginal`.
    std::string GerarXML(bool ApenasTagsAplicacao);

    // Reads a cancellation into the model and keeps the bytes unchanged in `XMLOriginal`. Throws
    // ESatErro on malformed XML or an impossible date or time.
    void SetXMLString(const std::string& xml);

    std::string AsXMLString();
    void Clear();
};

}  // namespace sat_client
