#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the component reads from the authorisers' answers. Each reader takes the answer element's
// text (the child of `nfeResultMsg`) and throws ENfeException when it is not the expected answer;
// missing elements read as empty, so no answer can make a caller index past an end.
namespace nfe {

// protNFe/infProt: the outcome of one document.
struct TProtNFe {
    std::string tpAmb;
    std::string chNFe;
    std::string dhRecbto;
    std::string nProt;
    std::string digVal;
    int cStat = 0;
    std::string xMotivo;
    // The protNFe element as its own document text.
    std::string XML;
};

// retEnviNFe (NFeAutorizacao4) and retConsReciNFe (NFeRetAutorizacao4).
struct TRetAutorizacao {
    std::string tpAmb;
    std::string verAplic;
    int cStat = 0;
    std::string xMotivo;
    std::string cUF;
    std::string dhRecbto;
    // The receipt of an asynchronous lot (infRec/nRec, or nRec of retConsReciNFe).
    std::string nRec;
    std::vector<TProtNFe> protNFe;
    std::string XML;
};

struct TRetInfEvento {
    std::string tpAmb;
    std::string cOrgao;
    int cStat = 0;
    std::string xMotivo;
    std::string chNFe;
    std::string tpEvento;
    std::string xEvento;
    int nSeqEvento = 0;
    std::string dhRegEvento;
    std::string nProt;
    // A correction letter's text, known only for an event a consultation lists (its evento).
    std::string xCorrecao;
    // The retEvento element as its own document text.
    std::string XML;
};

// retConsSitNFe (NFeConsultaProtocolo4).
struct TRetConsSitNFe {
    std::string tpAmb;
    int cStat = 0;
    std::string xMotivo;
    std::string chNFe;
    std::string dhRecbto;
    // Empty cStat when the answer holds no protNFe.
    TProtNFe protNFe;
    bool TemProtocolo = false;
    // The registration (retEvento) of each event the authoriser holds for the document.
    std::vector<TRetInfEvento> procEventoNFe;
    std::string XML;
};

// retEnvEvento (NFeRecepcaoEvento4): the lot's status and one entry per event.
struct TRetEnvEvento {
    std::string idLote;
    std::string tpAmb;
    std::string cOrgao;
    int cStat = 0;
    std::string xMotivo;
    std::vector<TRetInfEvento> retEvento;
    std::string XML;
};

// retInutNFe (NFeInutilizacao4).
struct TRetInutNFe {
    std::string tpAmb;
    int cStat = 0;
    std::string xMotivo;
    std::string cUF;
    std::string ano;
    std::string CNPJ;
    std::string mod;
    std::string serie;
    std::string nNFIni;
    std::string nNFFin;
    std::string dhRecbto;
    std::string nProt;
    std::string XML;
};

// retConsStatServ (NFeStatusServico4).
struct TRetConsStatServ {
    std::string tpAmb;
    int cStat = 0;
    std::string xMotivo;
    std::string cUF;
    std::string dhRecbto;
    std::string tMed;
    std::string xObs;
    std::string XML;
};

TRetAutorizacao ReadRetAutorizacao(const std::string& answer);
TRetConsSitNFe ReadRetConsSitNFe(const std::string& answer);
TRetEnvEvento ReadRetEnvEvento(const std::string& answer);
TRetInutNFe ReadRetInutNFe(const std::string& answer);
TRetConsStatServ ReadRetConsStatServ(const std::string& answer);

// Why `prot` is not the authoriser's outcome for the document with access key `chave`: a protocol for
// another key, or an authorisation whose digVal is not `digest` (the DigestValue of the document
// sent; empty when it is not known). Empty when the protocol is the document's. One rule for every
// answer that carries a protocol, so a consultation is held to what a transmission is.
std::string ProtocolMismatch(const TProtNFe& prot, const std::string& chave, const std::string& digest);

}  // namespace nfe
