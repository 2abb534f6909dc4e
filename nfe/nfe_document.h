#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Object model of one NF-e or NFC-e, layout 4.00. It holds the fields the integrator reads (the
// sale conversion, the document model choice, the lot numbers and the event key), not the whole
// layout. Element names are the layout's own. Codes (CST, CSOSN, orig, tPag, ...) are kept as the
// text the document carries, so a code is never changed on its way through; numbers are read in the
// layout's format (point as decimal separator) into `double` (amounts have at most 10 decimals, and
// every consumer rounds to its own precision).

namespace nfe {

struct TIde {
    std::int32_t cUF = 0;
    std::string cNF;
    std::string natOp;
    std::int32_t mod = 0;
    std::int32_t serie = 0;
    std::int64_t nNF = 0;
    // As written, with its UTC offset ("2026-03-10T14:05:00-03:00").
    std::string dhEmi;
    std::int32_t tpAmb = 0;
};

struct TEmit {
    // Exactly one of CNPJ and CPF is set in a valid document.
    std::string CNPJ;
    std::string CPF;
    std::string xNome;
    std::string xFant;
    std::string IE;
    std::string IM;
    // 1 Simples Nacional, 2 Simples Nacional above the revenue limit, 3 regime normal, 4 MEI;
    // 0 when the document carries none.
    std::int32_t CRT = 0;

    const std::string& CNPJCPF() const { return CNPJ.empty() ? CPF : CNPJ; }
};

struct TDest {
    std::string CNPJ;
    std::string CPF;
    std::string idEstrangeiro;
    std::string xNome;
    std::string IE;
    std::string email;

    const std::string& CNPJCPF() const { return CNPJ.empty() ? CPF : CNPJ; }
};

struct TEntrega {
    std::string CNPJ;
    std::string CPF;
    std::string xNome;
    std::string xLgr;
    std::string nro;
    std::string xCpl;
    std::string xBairro;
    std::string cMun;
    std::string xMun;
    std::string UF;
};

struct TComb {
    // Product code of the fuel regulator's table; 0 when the item is no fuel.
    std::int64_t cProdANP = 0;
    std::string descANP;
};

struct TProd {
    std::string cProd;
    std::string cEAN;
    std::string xProd;
    std::string NCM;
    std::string CEST;
    std::string CFOP;
    std::string uCom;
    double qCom = 0;
    double vUnCom = 0;
    double vProd = 0;
    double vFrete = 0;
    double vSeg = 0;
    double vDesc = 0;
    double vOutro = 0;
    TComb comb;
};

// Whichever ICMS group the item carries (ICMS00 ... ICMS90, ICMSPart, ICMSST, ICMSSN101 ...
// ICMSSN900): its name and the fields the groups share.
struct TICMS {
    std::string Grupo;
    std::string orig;
    std::string CST;
    std::string CSOSN;
    double vBC = 0;
    double pICMS = 0;
    double vICMS = 0;
};

// Whichever PIS (or COFINS) group the item carries: PISAliq, PISQtde, PISNT or PISOutr.
struct TPIS {
    std::string Grupo;
    std::string CST;
    double vBC = 0;
    double pPIS = 0;
    double qBCProd = 0;
    double vAliqProd = 0;
    double vPIS = 0;
};

struct TCOFINS {
    std::string Grupo;
    std::string CST;
    double vBC = 0;
    double pCOFINS = 0;
    double qBCProd = 0;
    double vAliqProd = 0;
    double vCOFINS = 0;
};

struct TImposto {
    double vTotTrib = 0;
    TICMS ICMS;
    TPIS PIS;
    TCOFINS COFINS;
};

struct TDet {
    std::int32_t nItem = 0;
    TProd prod;
    TImposto imposto;
    std::string infAdProd;
};

struct TDetPag {
    std::string indPag;
    // Two-digit payment means code ("01" cash, "03" credit card, ...).
    std::string tPag;
    std::string xPag;
    double vPag = 0;
};

struct TPag {
    std::vector<TDetPag> detPag;
    double vTroco = 0;
};

struct TTotal {
    double vProd = 0;
    double vDesc = 0;
    double vNF = 0;
};

struct TInfAdic {
    std::string infAdFisco;
    std::string infCpl;
};

struct TInfNFe {
    // "NFe" followed by the 44-digit access key.
    std::string Id;
    std::string versao;
};

struct TNFe {
    TInfNFe infNFe;
    TIde Ide;
    TEmit Emit;
    TDest Dest;
    TEntrega Entrega;
    std::vector<TDet> Det;
    TTotal Total;
    TPag pag;
    TInfAdic InfAdic;
};

}  // namespace nfe
