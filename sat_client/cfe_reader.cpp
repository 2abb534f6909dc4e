/*
 * Parses a CF-e sale or a CF-e cancellation into its object model and gives the document back as
 * text. SetXMLString stores the exact input in XMLOriginal and builds a TXmlLeitor over it. It
 * finds infCFe and hands each group node to a Ler helper, which copies element text into the
 * matching model fields through the shared TXmlLeitor accessors. Enumeration codes go through
 * Codigo, so an unknown code falls back to a default. AsXMLString returns XMLOriginal while it is
 * set and otherwise asks GerarXML for the full layout. Clear empties XMLOriginal too, so the
 * readers that call it save the text around the call.
 */
#include <strings.h>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

#include "sat_client/cfe.h"
#include "sat_client/cfe_canc.h"
#include "sat_client/xml_reader.h"

namespace sat_client {
namespace {

using L = TXmlLeitor;

// The access key as the model keeps it: the Id attribute upper-cased without its "CFE" prefix.
std::string ChaveSemPrefixo(std::string id) {
    // Upper-casing first lets the search match the prefix in any case: "CFe3519..." becomes
    // "CFE3519..." and then "3519...". Every "CFE" found scanning forward is removed, not just a
    // leading one.
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (size_t pos = id.find("CFE"); pos != std::string::npos; pos = id.find("CFE", pos)) {
        id.erase(pos, 3);
    }
    return id;
}

// Reads a version attribute that may use a decimal comma: "0,07" becomes "0.07" and parses to
// 0.07. Empty or non-numeric text leaves 0, and only the leading number is taken from text such as
// "0.08x".
double Versao(const std::string& texto) {
    std::string v = texto;
    std::replace(v.begin(), v.end(), ',', '.');
    double valor = 0;
    std::from_chars(v.data(), v.data() + v.size(), valor);
    return valor;
}

// A CNPJ child wins when there is one; otherwise the CPF text is returned.
std::string DocumentoDe(xmlNode* grupo) {
    if (xmlNode* cnpj = L::Filho(grupo, "CNPJ")) {
        return L::Texto(cnpj);
    }
    return L::TextoDe(grupo, "CPF");
}

// Turns an element's text into an enumeration through one of the StrToX converters and returns
// `padrao` when the converter reports the text is not one of its codes. Callers pass the field's
// current value as `padrao` to keep it, or a fixed value to reset it.
template <typename E, typename F>
E Codigo(xmlNode* no, const char* nome, F conversor, E padrao) {
    bool ok = false;
    E valor = conversor(L::TextoDe(no, nome), ok);
    return ok ? valor : padrao;
}

// The date and time elements are read into both values, so a time of exactly midnight still tells
// a set value from an unset one.
void DataHora(xmlNode* no, const char* data, const char* hora, TDateTime& dEmi, TDateTime& hEmi) {
    TDateTime d = L::DataDe(no, data);
    TDateTime h = L::HoraDe(no, hora);
    TDateTime junto{d.Year, d.Month, d.Day, h.Hour, h.Minute, h.Second};
    dEmi = junto;
    hEmi = junto;
}

void LerIde(xmlNode* ide, TCFeIde& m) {
    // A missing <ide> leaves the model untouched, so values already set survive a document without
    // it.
    if (ide == nullptr) {
        return;
    }
    m.cUF = L::InteiroDe(ide, "cUF");
    m.cNF = L::InteiroDe(ide, "cNF");
    m.modelo = L::InteiroDe(ide, "mod");
    m.nserieSAT = L::InteiroDe(ide, "nserieSAT");
    m.nCFe = L::InteiroDe(ide, "nCFe");
    DataHora(ide, "dEmi", "hEmi", m.dEmi, m.hEmi);
    m.cDV = L::InteiroDe(ide, "cDV");
    // An unknown or absent tpAmb keeps the environment already in the model.
    m.tpAmb = Codigo(ide, "tpAmb", StrToTipoAmbiente, m.tpAmb);
    // Read through the CNPJ/CPF helper, so a CPF in <ide> also lands in `CNPJ`.
    m.CNPJ = DocumentoDe(ide);
    m.signAC = L::TextoDe(ide, "signAC");
    m.assinaturaQRCODE = L::TextoDe(ide, "assinaturaQRCODE");
    m.numeroCaixa = L::InteiroDe(ide, "numeroCaixa");
}

void LerEmit(xmlNode* emit, TCFeEmit& m) {
    // Same missing-group rule as LerIde; cRegTrib and indRatISSQN keep their current values on an
    // unknown code.
    if (emit == nullptr) {
        return;
    }
    m.CNPJ = DocumentoDe(emit);
    m.xNome = L::TextoDe(emit, "xNome");
    m.xFant = L::TextoDe(emit, "xFant");
    xmlNode* ender = L::Filho(emit, "enderEmit");
    m.EnderEmit.xLgr = L::TextoDe(ender, "xLgr");
    m.EnderEmit.nro = L::TextoDe(ender, "nro");
    m.EnderEmit.xCpl = L::TextoDe(ender, "xCpl");
    m.EnderEmit.xBairro = L::TextoDe(ender, "xBairro");
    m.EnderEmit.xMun = L::TextoDe(ender, "xMun");
    m.EnderEmit.CEP = L::InteiroDe(ender, "CEP");
    m.IE = L::TextoDe(emit, "IE");
    m.IM = L::TextoDe(emit, "IM");
    m.cRegTrib = Codigo(emit, "cRegTrib", StrToRegTrib, m.cRegTrib);
    // Unlike its neighbours this falls back to RTISSNenhum, not to the current value.
    // StrToRegTribISSQN refuses empty text, so a document without the element reads back as having
    // no ISSQN regime, and the writer then leaves cRegTribISSQN out.
    m.cRegTribISSQN = Codigo(emit, "cRegTribISSQN", StrToRegTribISSQN, TRegTribISSQN::RTISSNenhum);
    m.indRatISSQN = Codigo(emit, "indRatISSQN", StrToindRatISSQN, m.indRatISSQN);
}

void LerSignature(xmlNode* raiz, TSignature& s) {
    // The signature is looked up from the document root, not inside infCFe; without a Signature
    // element the model's signature stays as it was.
    xmlNode* sig = L::Busca(raiz, "Signature");
    if (sig == nullptr) {
        return;
    }
    s.DigestValue = L::Texto(L::Busca(sig, "DigestValue"));
    s.SignatureValue = L::Texto(L::Busca(sig, "SignatureValue"));
    s.X509Certificate = L::Texto(L::Busca(sig, "X509Certificate"));
}

void LerObsFisco(xmlNode* grupo, TCollection<TObsFisco>& lista) {
    // Appends one entry per obsFisco child, matching the name in any case. It never empties
    // `lista`, so callers clear it first to avoid duplicates.
    if (grupo == nullptr) {
        return;
    }
    for (xmlNode* no = grupo->children; no != nullptr; no = no->next) {
        if (no->type == XML_ELEMENT_NODE &&
            strcasecmp(reinterpret_cast<const char*>(no->name), "obsFisco") == 0) {
            TObsFisco& obs = lista.Add();
            obs.xCampo = L::Atributo(no, "xCampo");
            obs.xTexto = L::TextoDe(no, "xTexto");
        }
    }
}

template <typename Pis>
void LerValoresContribuicao(xmlNode* grupo, const char* aliquota, const char* valor, Pis& m) {
    m.vBC = L::DecimalDe(grupo, "vBC");
    m.qBCProd = L::DecimalDe(grupo, "qBCProd");
    m.vAliqProd = L::DecimalDe(grupo, "vAliqProd");
    // Shared by PIS and COFINS: the `requires` test picks the PIS members when the type has `pPIS`
    // and the COFINS members otherwise. The rate and value element names come from the caller.
    if constexpr (requires { m.pPIS; }) {
        m.pPIS = L::DecimalDe(grupo, aliquota);
        m.vPIS = L::DecimalDe(grupo, valor);
    } else {
        m.pCOFINS = L::DecimalDe(grupo, aliquota);
        m.vCOFINS = L::DecimalDe(grupo, valor);
    }
}

// The group inside <PIS> or <COFINS> (PISAliq, PISOutr...) is the first child element.
xmlNode* PrimeiroElemento(xmlNode* no) {
    // Whitespace text and comments between tags are skipped. A null group, or one with no element
    // child, gives null, and the caller then leaves that tax untouched.
    for (xmlNode* filho = no != nullptr ? no->children : nullptr; filho != nullptr; filho = filho->next) {
        if (filho->type == XML_ELEMENT_NODE) {
            return filho;
        }
    }
    return nullptr;
}

void LerDet(xmlNode* det, TCFeDet& m) {
    // Zeroed first because from_chars leaves the target unchanged when the attribute is missing or
    // not a number.
    m.nItem = 0;
    std::string nItem = L::Atributo(det, "nItem");
    std::from_chars(nItem.data(), nItem.data() + nItem.size(), m.nItem);
    m.infAdProd = L::TextoDe(det, "infAdProd");
    xmlNode* prod = L::Filho(det, "prod");
    TCFeProd& p = m.Prod;
    p.cProd = L::TextoDe(prod, "cProd");
    p.cEAN = L::TextoDe(prod, "cEAN");
    p.xProd = L::TextoDe(prod, "xProd");
    p.NCM = L::TextoDe(prod, "NCM");
    p.CEST = L::TextoDe(prod, "CEST");
    p.CFOP = L::TextoDe(prod, "CFOP");
    p.uCom = L::TextoDe(prod, "uCom");
    p.qCom = L::DecimalDe(prod, "qCom");
    p.vUnCom = L::DecimalDe(prod, "vUnCom");
    p.vProd = L::DecimalDe(prod, "vProd");
    p.indRegra = Codigo(prod, "indRegra", StrToindRegra, TindRegra::irArredondamento);
    // Fuel is recognised by the truncation rule. indRegra "T" sets EhCombustivel, which the writer
    // later uses to choose three-place unit prices and to write indRegra back.
    p.EhCombustivel = p.indRegra == TindRegra::irTruncamento;
    p.vDesc = L::DecimalDe(prod, "vDesc");
    p.vOutro = L::DecimalDe(prod, "vOutro");
    p.vItem = L::DecimalDe(prod, "vItem");
    p.vRatDesc = L::DecimalDe(prod, "vRatDesc");
    p.vRatAcr = L::DecimalDe(prod, "vRatAcr");
    // Each obsFiscoDet child of <prod> adds one entry, matched in any case.
    for (xmlNode* no = prod != nullptr ? prod->children : nullptr; no != nullptr; no = no->next) {
        if (no->type == XML_ELEMENT_NODE &&
            strcasecmp(reinterpret_cast<const char*>(no->name), "obsFiscoDet") == 0) {
            TObsFiscoDet& obs = p.obsFiscoDet.Add();
            obs.xCampoDet = L::Atributo(no, "xCampoDet");
            obs.xTextoDet = L::TextoDe(no, "xTextoDet");
        }
    }

    xmlNode* imposto = L::Filho(det, "imposto");
    TCFeImposto& i = m.Imposto;
    i.vItem12741 = L::DecimalDe(imposto, "vItem12741");
    // ICMS, PIS and COFINS wrap their values in a variant group, so the first element inside is
    // read whatever its name. A group with CST but no CSOSN leaves CSOSN as csosnVazio; one with
    // CSOSN but no CST leaves CST as cst00.
    if (xmlNode* icms = PrimeiroElemento(L::Filho(imposto, "ICMS"))) {
        i.ICMS.orig = Codigo(icms, "Orig", StrToOrig, TOrigemMercadoria::oeNacional);
        i.ICMS.CST = Codigo(icms, "CST", StrToCSTICMS, TCSTIcms::cst00);
        i.ICMS.CSOSN = Codigo(icms, "CSOSN", StrToCSOSNIcms, TCSOSNIcms::csosnVazio);
        i.ICMS.pICMS = L::DecimalDe(icms, "pICMS");
        i.ICMS.vICMS = L::DecimalDe(icms, "vICMS");
    }
    if (xmlNode* pis = PrimeiroElemento(L::Filho(imposto, "PIS"))) {
        i.PIS.CST = Codigo(pis, "CST", StrToCSTPIS, TCstPis::pis01);
        LerValoresContribuicao(pis, "pPIS", "vPIS", i.PIS);
    }
    // PISST and COFINSST have no inner variant group, so their values are read straight from them.
    if (xmlNode* pisst = L::Filho(imposto, "PISST")) {
        i.PISST.vBc = L::DecimalDe(pisst, "vBC");
        i.PISST.pPis = L::DecimalDe(pisst, "pPIS");
        i.PISST.qBCProd = L::DecimalDe(pisst, "qBCProd");
        i.PISST.vAliqProd = L::DecimalDe(pisst, "vAliqProd");
        i.PISST.vPIS = L::DecimalDe(pisst, "vPIS");
    }
    if (xmlNode* cofins = PrimeiroElemento(L::Filho(imposto, "COFINS"))) {
        i.COFINS.CST = Codigo(cofins, "CST", StrToCSTCOFINS, TCstCofins::cof01);
        LerValoresContribuicao(cofins, "pCOFINS", "vCOFINS", i.COFINS);
    }
    if (xmlNode* cofinsst = L::Filho(imposto, "COFINSST")) {
        i.COFINSST.vBC = L::DecimalDe(cofinsst, "vBC");
        i.COFINSST.pCOFINS = L::DecimalDe(cofinsst, "pCOFINS");
        i.COFINSST.qBCProd = L::DecimalDe(cofinsst, "qBCProd");
        i.COFINSST.vAliqProd = L::DecimalDe(cofinsst, "vAliqProd");
        i.COFINSST.vCOFINS = L::DecimalDe(cofinsst, "vCOFINS");
    }
    if (xmlNode* iss = L::Filho(imposto, "ISSQN")) {
        i.ISSQN.vDeducISSQN = L::DecimalDe(iss, "vDeducISSQN");
        i.ISSQN.vBC = L::DecimalDe(iss, "vBC");
        i.ISSQN.vAliq = L::DecimalDe(iss, "vAliq");
        i.ISSQN.vISSQN = L::DecimalDe(iss, "vISSQN");
        i.ISSQN.cMunFG = L::InteiroDe(iss, "cMunFG");
        i.ISSQN.cListServ = L::TextoDe(iss, "cListServ");
        i.ISSQN.cServTribMun = L::TextoDe(iss, "cServTribMun");
        i.ISSQN.cNatOp = L::InteiroDe(iss, "cNatOp");
        i.ISSQN.indIncFisc = Codigo(iss, "indIncFisc", StrToindIncentivo, TindIncentivo::iiSim);
    }
}

void LerTotal(xmlNode* total, TCFeTotal& t) {
    // A missing <total> leaves the totals as they were.
    if (total == nullptr) {
        return;
    }
    xmlNode* icms = L::Filho(total, "ICMSTot");
    t.ICMSTot.vICMS = L::DecimalDe(icms, "vICMS");
    t.ICMSTot.vProd = L::DecimalDe(icms, "vProd");
    t.ICMSTot.vDesc = L::DecimalDe(icms, "vDesc");
    t.ICMSTot.vPIS = L::DecimalDe(icms, "vPIS");
    t.ICMSTot.vCOFINS = L::DecimalDe(icms, "vCOFINS");
    t.ICMSTot.vPISST = L::DecimalDe(icms, "vPISST");
    t.ICMSTot.vCOFINSST = L::DecimalDe(icms, "vCOFINSST");
    t.ICMSTot.vOutro = L::DecimalDe(icms, "vOutro");
    t.vCFe = L::DecimalDe(total, "vCFe");
    xmlNode* iss = L::Filho(total, "ISSQNtot");
    t.ISSQNtot.vBC = L::DecimalDe(iss, "vBC");
    t.ISSQNtot.vISS = L::DecimalDe(iss, "vISS");
    t.ISSQNtot.vPIS = L::DecimalDe(iss, "vPIS");
    t.ISSQNtot.vCOFINS = L::DecimalDe(iss, "vCOFINS");
    t.ISSQNtot.vPISST = L::DecimalDe(iss, "vPISST");
    t.ISSQNtot.vCOFINSST = L::DecimalDe(iss, "vCOFINSST");
    xmlNode* desc = L::Filho(total, "DescAcrEntr");
    t.DescAcrEntr.vDescSubtot = L::DecimalDe(desc, "vDescSubtot");
    t.DescAcrEntr.vAcresSubtot = L::DecimalDe(desc, "vAcresSubtot");
    t.vCFeLei12741 = L::DecimalDe(total, "vCFeLei12741");
}

}  // namespace

void TCFe::SetXMLString(const std::string& xml) {
    // The text is stored before parsing, so it is kept even when the document has no infCFe.
    XMLOriginal = xml;
    TXmlLeitor doc(TextoDoDocumento(xml));
    // Only text containing <nserieSAT>, a field the device fills, clears the model first. A
    // document without it is read over the current model, so fields and groups it lacks keep their
    // values. Clear also empties XMLOriginal, hence the copy that is restored after it.
    if (xml.find("<nserieSAT>") != std::string::npos) {
        std::string original = XMLOriginal;
        Clear();
        XMLOriginal = std::move(original);
    }
    xmlNode* inf = L::Busca(doc.Raiz(), "infCFe");
    if (inf == nullptr) {
        return;
    }
    // The Id is stored as the bare key; GerarXML adds the "CFe" prefix again for the Id attribute
    // and the signature reference.
    infCFe.ID = ChaveSemPrefixo(L::Atributo(inf, "Id"));
    infCFe.versao = Versao(L::Atributo(inf, "versao"));
    infCFe.versaoDadosEnt = Versao(L::Atributo(inf, "versaoDadosEnt"));
    std::string sb = L::Atributo(inf, "versaoSB");
    infCFe.versaoSB = 0;
    // versaoSB is an integer; it is zeroed first because from_chars leaves the target unchanged on
    // text it cannot parse.
    std::from_chars(sb.data(), sb.data() + sb.size(), infCFe.versaoSB);
    LerIde(L::Filho(inf, "ide"), ide);
    LerEmit(L::Filho(inf, "emit"), Emit);
    // dest and entrega are overwritten only when present, so a read over the current model keeps
    // the ones already set.
    if (xmlNode* dest = L::Filho(inf, "dest")) {
        Dest.CNPJCPF = DocumentoDe(dest);
        Dest.xNome = L::TextoDe(dest, "xNome");
    }
    if (xmlNode* entrega = L::Filho(inf, "entrega")) {
        Entrega.xLgr = L::TextoDe(entrega, "xLgr");
        Entrega.nro = L::TextoDe(entrega, "nro");
        Entrega.xCpl = L::TextoDe(entrega, "xCpl");
        Entrega.xBairro = L::TextoDe(entrega, "xBairro");
        Entrega.xMun = L::TextoDe(entrega, "xMun");
        Entrega.UF = L::TextoDe(entrega, "UF");
    }
    // Items are replaced only when the document has at least one <det>; a document with none keeps
    // the current items.
    bool temItens = L::Filho(inf, "det") != nullptr;
    if (temItens) {
        Det.Clear();
    }
    // Items are added in document order, comparing the element name in any case.
    for (xmlNode* no = inf->children; no != nullptr; no = no->next) {
        if (no->type == XML_ELEMENT_NODE && strcasecmp(reinterpret_cast<const char*>(no->name), "det") == 0) {
            LerDet(no, Det.Add());
        }
    }
    LerTotal(L::Filho(inf, "total"), Total);
    // Payments are replaced as a whole when <pgto> exists; an unknown cMP reads as mpOutros.
    if (xmlNode* pgto = L::Filho(inf, "pgto")) {
        Pagto.Clear();
        for (xmlNode* no = pgto->children; no != nullptr; no = no->next) {
            if (no->type == XML_ELEMENT_NODE &&
                strcasecmp(reinterpret_cast<const char*>(no->name), "MP") == 0) {
                TMP& mp = Pagto.Add();
                mp.cMP = Codigo(no, "cMP", StrToCodigoMP, TCodigoMP::mpOutros);
                mp.vMP = L::DecimalDe(no, "vMP");
                mp.cAdmC = L::InteiroDe(no, "cAdmC");
            }
        }
        Pagto.vTroco = L::DecimalDe(pgto, "vTroco");
    }
    if (xmlNode* adic = L::Filho(inf, "infAdic")) {
        InfAdic.infCpl = L::TextoDe(adic, "infCpl");
        // Cleared before reading so repeated reads do not pile up entries. The separate top-level
        // `obsFisco` list is not touched here.
        InfAdic.obsFisco.Clear();
        LerObsFisco(adic, InfAdic.obsFisco);
    }
    LerSignature(doc.Raiz(), signature);
}

std::string TCFe::AsXMLString() {
    // A read document comes back byte for byte. With no stored text the full layout is generated,
    // and that also fills XMLOriginal.
    return XMLOriginal.empty() ? GerarXML(false) : XMLOriginal;
}

// Both observation lists are emptied, InfAdic.obsFisco and the top-level obsFisco, since GerarXML
// writes both under infAdic.
void TCFe::Clear() {
    infCFe = {};
    ide = {};
    Emit = {};
    Dest = {};
    Entrega = {};
    Det.Clear();
    Total = {};
    Pagto.Clear();
    Pagto.vTroco = 0;
    InfAdic.infCpl.clear();
    InfAdic.obsFisco.Clear();
    obsFisco.Clear();
    signature = {};
    XMLOriginal.clear();
}

void TCFeCanc::SetXMLString(const std::string& xml) {
    // Unlike TCFe, a cancellation is always read into an emptied model, so no field survives from
    // an earlier read. XMLOriginal is saved around Clear because Clear empties it.
    XMLOriginal = xml;
    TXmlLeitor doc(TextoDoDocumento(xml));
    std::string original = XMLOriginal;
    Clear();
    XMLOriginal = std::move(original);
    xmlNode* inf = L::Busca(doc.Raiz(), "infCFe");
    if (inf == nullptr) {
        return;
    }
    infCFe.ID = ChaveSemPrefixo(L::Atributo(inf, "Id"));
    infCFe.versao = Versao(L::Atributo(inf, "versao"));
    // chCanc is kept as written, prefix included, unlike the Id, which is stripped.
    infCFe.chCanc = L::Atributo(inf, "chCanc");
    // The cancellation's own date and time sit directly under infCFe, apart from the ones inside
    // <ide>.
    DataHora(inf, "dEmi", "hEmi", infCFe.dEmi, infCFe.hEmi);
    LerIde(L::Filho(inf, "ide"), ide);
    LerEmit(L::Filho(inf, "emit"), Emit);
    Dest.CNPJCPF = DocumentoDe(L::Filho(inf, "dest"));
    Total.vCFe = L::DecimalDe(L::Filho(inf, "total"), "vCFe");
    LerObsFisco(L::Filho(inf, "infAdic"), InfAdic.obsFisco);
    LerSignature(doc.Raiz(), signature);
}

std::string TCFeCanc::AsXMLString() {
    return XMLOriginal.empty() ? GerarXML(false) : XMLOriginal;
}

// The formatting options (RetirarAcentos, IdentarXML, AjustarTagNro...) are left as set; only the
// data and the stored text are reset.
void TCFeCanc::Clear() {
    infCFe = {};
    ide = {};
    Emit = {};
    Dest = {};
    Total = {};
    InfAdic.obsFisco.Clear();
    signature = {};
    XMLOriginal.clear();
}

}  // namespace sat_client
