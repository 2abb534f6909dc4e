#pragma once

#include <string>

#include "sat_client/cfe_types.h"
#include "sat_client/collection.h"
#include "sat_client/date_time.h"

// The object model of a CF-e sale, its XML writer (the sale data the device takes, or the whole
// authorised layout) and its reader (the authorised CF-e the device gives back).
//
// Text fields hold UTF-8. Amounts and quantities are decimals written with the places the layout
// gives each element; an amount of an optional element that is zero is left out of the XML.

namespace sat_client {

struct TCFeInfCFe {
    double versao = 0;
    double versaoDadosEnt = 0;
    int versaoSB = 0;
    std::string ID;  // the 44-digit access key, without the "CFe" prefix
};

struct TCFeIde {
    int cUF = 0;
    int cNF = 0;
    int modelo = 0;
    int nserieSAT = 0;
    int nCFe = 0;
    TDateTime dEmi;
    TDateTime hEmi;
    int cDV = 0;
    TTipoAmbiente tpAmb = TTipoAmbiente::taHomologacao;
    std::string CNPJ;  // of the software house
    std::string signAC;
    std::string assinaturaQRCODE;
    int numeroCaixa = 0;
};

struct TEnderEmit {
    std::string xLgr;
    std::string nro;
    std::string xCpl;
    std::string xBairro;
    std::string xMun;
    int CEP = 0;
};

struct TCFeEmit {
    std::string CNPJ;
    std::string xNome;
    std::string xFant;
    TEnderEmit EnderEmit;
    std::string IE;
    std::string IM;
    TRegTrib cRegTrib = TRegTrib::RTSimplesNacional;
    TRegTribISSQN cRegTribISSQN = TRegTribISSQN::RTISSMicroempresaMunicipal;
    TindRatISSQN indRatISSQN = TindRatISSQN::irSim;
};

struct TCFeDest {
    std::string CNPJCPF;  // digits of a CNPJ or a CPF; punctuation is dropped when written
    std::string xNome;
};

struct TCFeEntrega {
    std::string xLgr;
    std::string nro;
    std::string xCpl;
    std::string xBairro;
    std::string xMun;
    std::string UF;
};

struct TObsFiscoDet {
    std::string xCampoDet;
    std::string xTextoDet;
};

struct TCFeProd {
    std::string cProd;
    std::string cEAN;
    std::string xProd;
    std::string NCM;
    std::string CEST;
    std::string CFOP;
    std::string uCom;
    bool EhCombustivel = false;
    double qCom = 0;
    double vUnCom = 0;
    double vProd = 0;
    TindRegra indRegra = TindRegra::irArredondamento;
    double vDesc = 0;
    double vOutro = 0;
    double vItem = 0;
    double vRatDesc = 0;
    double vRatAcr = 0;
    TCollection<TObsFiscoDet> obsFiscoDet;
};

struct TCFeICMS {
    TOrigemMercadoria orig = TOrigemMercadoria::oeNacional;
    TCSTIcms CST = TCSTIcms::cst00;
    TCSOSNIcms CSOSN = TCSOSNIcms::csosnVazio;
    double pICMS = 0;
    double vICMS = 0;
};

struct TCFePIS {
    TCstPis CST = TCstPis::pis01;
    double vBC = 0;
    double pPIS = 0;
    double vPIS = 0;
    double qBCProd = 0;
    double vAliqProd = 0;
};

struct TCFePISST {
    double vBc = 0;
    double pPis = 0;
    double qBCProd = 0;
    double vAliqProd = 0;
    double vPIS = 0;
};

struct TCFeCOFINS {
    TCstCofins CST = TCstCofins::cof01;
    double vBC = 0;
    double pCOFINS = 0;
    double vCOFINS = 0;
    double qBCProd = 0;
    double vAliqProd = 0;
};

struct TCFeCOFINSST {
    double vBC = 0;
    double pCOFINS = 0;
    double qBCProd = 0;
    double vAliqProd = 0;
    double vCOFINS = 0;
};

struct TCFeISSQN {
    double vDeducISSQN = 0;
    double vBC = 0;
    double vAliq = 0;
    double vISSQN = 0;
    int cMunFG = 0;
    std::string cListServ;
    std::string cServTribMun;
    int cNatOp = 0;
    TindIncentivo indIncFisc = TindIncentivo::iiSim;
};

struct TCFeImposto {
    double vItem12741 = 0;
    TCFeICMS ICMS;
    TCFePIS PIS;
    TCFePISST PISST;
    TCFeCOFINS COFINS;
    TCFeCOFINSST COFINSST;
    TCFeISSQN ISSQN;
};

struct TCFeDet {
    int nItem = 0;
    TCFeProd Prod;
    TCFeImposto Imposto;
    std::string infAdProd;
};

struct TICMSTot {
    double vICMS = 0;
    double vProd = 0;
    double vDesc = 0;
    double vPIS = 0;
    double vCOFINS = 0;
    double vPISST = 0;
    double vCOFINSST = 0;
    double vOutro = 0;
};

struct TISSQNtot {
    double vBC = 0;
    double vISS = 0;
    double vPIS = 0;
    double vCOFINS = 0;
    double vPISST = 0;
    double vCOFINSST = 0;
};

struct TDescAcrEntr {
    double vDescSubtot = 0;
    double vAcresSubtot = 0;
};

struct TCFeTotal {
    TICMSTot ICMSTot;
    double vCFe = 0;
    TISSQNtot ISSQNtot;
    TDescAcrEntr DescAcrEntr;
    double vCFeLei12741 = 0;
};

struct TMP {
    TCodigoMP cMP = TCodigoMP::mpDinheiro;
    double vMP = 0;
    int cAdmC = 0;
};

// The payment means of the sale, with the change given.
class TCFePagto : public TCollection<TMP> {
public:
    double vTroco = 0;
};

struct TObsFisco {
    std::string xCampo;
    std::string xTexto;
};

struct TCFeInfAdic {
    std::string infCpl;
    TCollection<TObsFisco> obsFisco;
};

struct TSignature {
    std::string DigestValue;
    std::string SignatureValue;
    std::string X509Certificate;

    // A document carries its signature only when all three parts are present.
    bool Complete() const {
        return !DigestValue.empty() && !SignatureValue.empty() && !X509Certificate.empty();
    }
};

class TCFe {
public:
    TCFeInfCFe infCFe;
    TCFeIde ide;
    TCFeEmit Emit;
    TCFeDest Dest;
    TCFeEntrega Entrega;
    TCollection<TCFeDet> Det;
    TCFeTotal Total;
    TCFePagto Pagto;
    TCFeInfAdic InfAdic;
    TCollection<TObsFisco> obsFisco;
    TSignature signature;

    // Document options.
    bool RetirarAcentos = true;  // accented letters are written as plain ones
    bool RetirarEspacos = true;  // runs of spaces are written as one
    bool IdentarXML = false;     // one element per line, CR LF, indented
    int TamanhoIdentacao = 3;    // spaces per level of nesting
    bool AjustarTagNro = true;   // a one- or two-digit delivery house number is padded to three

    // The bytes of the XML last generated or read.
    std::string XMLOriginal;

    // Writes the model: with `ApenasTagsAplicacao` only what the application supplies (the sale data
    // the device takes), else the whole authorised layout. Returns the UTF-8 bytes with the XML
    // declaration in front and keeps them in `XMLOriginal`. Never fails on content: missing required
    // values become empty elements and the device's validation decides. Also stores the rounding
    // rule it wrote back into each item's `indRegra`.
    std::string GerarXML(bool ApenasTagsAplicacao);

    // Reads a CF-e (normally the authorised document of the device) into the model and keeps the
    // bytes unchanged in `XMLOriginal`. Throws ESatErro on malformed XML or an impossible date or
    // time; the model then holds what was read before the fault.
    void SetXMLString(const std::string& xml);

    // `XMLOriginal` when it is set, else the whole layout written from the model.
    std::string AsXMLString();

    // Empties the model and `XMLOriginal`; the document options stay.
    void Clear();
};

}  // namespace sat_client
