#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nfe/nfe_configuration.h"

namespace nfe {

// The six web services of layout 4.00 the component calls.
enum class TServico {
    Autorizacao,
    RetAutorizacao,
    ConsultaProtocolo,
    RecepcaoEvento,
    Inutilizacao,
    StatusServico
};

// The WSDL name of a service ("NFeAutorizacao4"), which is also the namespace suffix of its SOAP
// message, and the operation the SOAP action names.
const char* ServiceName(TServico servico);
const char* ServiceOperation(TServico servico);

struct TServiceAddress {
    std::string Url;
    // Who answers there: the name of the section the address was found in, without its model and
    // environment ("SVRS" for a state that uses SVRS, the state itself for its own authoriser).
    std::string Authoriser;
    // Where the address was found ("[SP-NFe-Producao] in /x/nfe_services.ini"), for messages.
    std::string Origin;
};

// The authorisers' addresses per state, model and environment. The text is a settings file:
//
//   [SP-NFe-Producao]                       state, model (NFe or NFCe), environment (Producao or Homologacao)
//   NFeAutorizacao4=https://...             one key per service, named for it
//   URL-QRCode=https://...                  NFC-e only: the QR code's address and the consultation address
//   URL-ConsultaNFCe=https://...
//   [AC-NFe-Producao]
//   Usar=SVRS-NFe-Producao                  a state served by another authoriser: look there instead
//
// A key missing from a section that says "Usar" is looked up in the section it names; sections
// that are not states (SVRS, SVAN) hold the shared authorisers. The file shipped with the program
// is built in; a file of the same form in the program folder replaces it.
class TServiceTable {
public:
    // Throws ENfeException naming the file and line of a line that is neither a section, a key, a
    // comment nor blank.
    static TServiceTable Parse(std::string_view text, std::string fileName);
    static TServiceTable Load(const std::string& path);
    static TServiceTable BuiltIn();

    // Throws ENfeException naming the state and the file to edit when no address is known.
    TServiceAddress Find(const std::string& uf, TModeloDF modelo, TAmbiente ambiente, TServico servico) const;
    // The NFC-e QR code and consultation addresses ("URL-QRCode", "URL-ConsultaNFCe").
    TServiceAddress FindKey(const std::string& uf, TModeloDF modelo, TAmbiente ambiente,
                            const std::string& key) const;

    const std::string& FileName() const { return FFileName; }

private:
    struct TSection {
        std::string Name;
        std::vector<std::pair<std::string, std::string>> Values;
    };
    const TSection* Section(const std::string& name) const;

    std::string FFileName;
    std::vector<TSection> FSections;
};

}  // namespace nfe
