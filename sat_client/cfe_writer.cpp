/*
 * Serialises a CF-e sale or a CF-e cancellation from its object model into XML text through
 * TXmlEscritor. GerarXML opens the root and calls one Escrever helper per group in the layout's
 * order, and each helper writes its child elements in turn. The `completo` flag, the inverse of
 * ApenasTagsAplicacao, decides between the full layout and only the fields the application
 * supplies. Several optional groups (entrega, ISSQN, the ST groups, ISSQNtot, DescAcrEntr) are
 * left out when none of their values is set or positive. The finished text is stored in
 * XMLOriginal and returned, and writing a sale also resets each item's indRegra from
 * EhCombustivel.
 */
#include <cstdio>
#include <string>

#include "sat_client/cfe.h"
#include "sat_client/cfe_canc.h"
#include "sat_client/xml_writer.h"

namespace sat_client {
namespace {

constexpr const char* kDeclaracaoUtf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

template <typename Documento>
TXmlEscritor::TOpcoes OpcoesDe(const Documento& doc) {
    // The four options are passed by position, so their order must match TXmlEscritor::TOpcoes.
    // AjustarTagNro is not among them and goes to EscreverEntrega directly.
    return {doc.RetirarAcentos, doc.RetirarEspacos, doc.IdentarXML, doc.TamanhoIdentacao};
}

// CNPJ or CPF: up to 11 digits is a CPF, anything else (none included) a CNPJ.
void CNPJCPF(TXmlEscritor& w, const std::string& valor, bool obrigatorio) {
    // Punctuation is dropped first. "123.456.789-0" leaves 10 digits and becomes the CPF
    // "01234567890"; 12 digits become a CNPJ padded to 14. With no digits, an optional field
    // writes nothing and a required one writes a CNPJ of 14 zeros. More than 14 digits are written
    // unpadded.
    std::string digitos = SomenteNumeros(valor);
    if (digitos.empty() && !obrigatorio) {
        return;
    }
    bool cpf = !digitos.empty() && digitos.size() <= 11;
    size_t tamanho = cpf ? 11 : 14;
    if (digitos.size() < tamanho) {
        digitos.insert(0, tamanho - digitos.size(), '0');
    }
    w.Texto(cpf ? "CPF" : "CNPJ", digitos, true);
}

bool VersaoAoMenos(double versao, double minimo) {
    // The small tolerance lets a version stored as 0.0799999... still count as 0.08.
    return versao + 1e-9 >= minimo;
}

std::string VersaoAtributo(double versao) {
    return FormatarDecimal(versao, 2);
}

void EscreverIde(TXmlEscritor& w, const TCFeIde& ide, bool completo) {
    // In app-only mode only CNPJ, signAC and numeroCaixa are written. The order follows the
    // layout, with assinaturaQRCODE between signAC and numeroCaixa only in the full layout.
    w.Abrir("ide");
    if (completo) {
        w.Inteiro("cUF", ide.cUF, 2, true);
        w.Inteiro("cNF", ide.cNF, 6, true);
        w.Inteiro("mod", ide.modelo, 2, true);
        w.Inteiro("nserieSAT", ide.nserieSAT, 9, true);
        w.Inteiro("nCFe", ide.nCFe, 6, true);
        w.Data("dEmi", ide.dEmi, true);
        w.Hora("hEmi", ide.hEmi, true);
        w.Inteiro("cDV", ide.cDV, 1, true);
        w.Texto("tpAmb", TipoAmbienteToStr(ide.tpAmb), true);
    }
    CNPJCPF(w, ide.CNPJ, true);
    w.Texto("signAC", ide.signAC, true);
    if (completo) {
        w.Texto("assinaturaQRCODE", ide.assinaturaQRCODE, true);
    }
    w.Inteiro("numeroCaixa", ide.numeroCaixa, 3, true);
    w.Fechar("ide");
}

void EscreverEmit(TXmlEscritor& w, const TCFeEmit& emit, bool completo) {
    // App-only output keeps CNPJ, IE, the optional IM, cRegTribISSQN and indRatISSQN. Name,
    // address and cRegTrib appear only in the full layout, and IE is reduced to its digits.
    w.Abrir("emit");
    CNPJCPF(w, emit.CNPJ, true);
    if (completo) {
        w.Texto("xNome", emit.xNome, false);
        w.Texto("xFant", emit.xFant, false);
        w.Abrir("enderEmit");
        w.Texto("xLgr", emit.EnderEmit.xLgr, false);
        w.Texto("nro", emit.EnderEmit.nro, false);
        w.Texto("xCpl", emit.EnderEmit.xCpl, false);
        w.Texto("xBairro", emit.EnderEmit.xBairro, false);
        w.Texto("xMun", emit.EnderEmit.xMun, false);
        w.Inteiro("CEP", emit.EnderEmit.CEP, 8, false);
        w.Fechar("enderEmit");
    }
    w.Texto("IE", SomenteNumeros(emit.IE), true);
    // IM counts only when it is not blank after trimming. cRegTribISSQN is written only together
    // with an IM and when a regime is set, since RTISSNenhum has no code text.
    bool comIM = !Aparar(emit.IM).empty();
    if (comIM) {
        w.Texto("IM", emit.IM, false);
    }
    if (completo) {
        w.Texto("cRegTrib", RegTribToStr(emit.cRegTrib), true);
    }
    if (comIM && emit.cRegTribISSQN != TRegTribISSQN::RTISSNenhum) {
        w.Texto("cRegTribISSQN", RegTribISSQNToStr(emit.cRegTribISSQN), false);
    }
    w.Texto("indRatISSQN", indRatISSQNToStr(emit.indRatISSQN), true);
    w.Fechar("emit");
}

void EscreverEntrega(TXmlEscritor& w, const TCFeEntrega& e, bool ajustarNro) {
    // The whole group is skipped when all six fields are blank after trimming.
    const std::string* campos[] = {&e.xLgr, &e.nro, &e.xCpl, &e.xBairro, &e.xMun, &e.UF};
    bool algum = false;
    for (const std::string* campo : campos) {
        algum = algum || !Aparar(*campo).empty();
    }
    if (!algum) {
        return;
    }
    // With AjustarTagNro, a purely numeric number of one or two digits is left-padded to three:
    // "7" becomes "007" and "12" becomes "012". "123", "7A" and a blank number are written trimmed
    // but unpadded.
    std::string nro(Aparar(e.nro));
    if (ajustarNro && !nro.empty() && nro.size() <= 2 && SomenteNumeros(nro) == nro) {
        nro.insert(0, 3 - nro.size(), '0');
    }
    w.Abrir("entrega");
    w.Texto("xLgr", e.xLgr, true);
    w.Texto("nro", nro, true);
    w.Texto("xCpl", e.xCpl, false);
    w.Texto("xBairro", e.xBairro, true);
    w.Texto("xMun", e.xMun, true);
    w.Texto("UF", e.UF, true);
    w.Fechar("entrega");
}

void EscreverICMS(TXmlEscritor& w, const TCFeICMS& icms, TRegTrib regime, bool completo) {
    // The variant group depends on the regime. Under RTRegimeNormal the CST decides: 00, 20 and 90
    // give ICMS00 with the rate, and 40, 41, 50 and 60 give ICMS40. Otherwise the CSOSN decides:
    // 102, 300, 400 and 500 give ICMSSN102, and 900 gives ICMSSN900. Any other code leaves <ICMS>
    // empty.
    w.Abrir("ICMS");
    if (regime == TRegTrib::RTRegimeNormal) {
        switch (icms.CST) {
            case TCSTIcms::cst00:
            case TCSTIcms::cst20:
            case TCSTIcms::cst90:
                w.Abrir("ICMS00");
                w.Texto("Orig", OrigToStr(icms.orig), true);
                w.Texto("CST", CSTICMSToStr(icms.CST), true);
                w.Decimal("pICMS", icms.pICMS, 2, true);
                if (completo) {
                    w.Decimal("vICMS", icms.vICMS, 2, true);
                }
                w.Fechar("ICMS00");
                break;
            case TCSTIcms::cst40:
            case TCSTIcms::cst41:
            case TCSTIcms::cst50:
            case TCSTIcms::cst60:
                w.Abrir("ICMS40");
                w.Texto("Orig", OrigToStr(icms.orig), true);
                w.Texto("CST", CSTICMSToStr(icms.CST), true);
                w.Fechar("ICMS40");
                break;
            default:
                break;
        }
    } else {
        switch (icms.CSOSN) {
            case TCSOSNIcms::csosn102:
            case TCSOSNIcms::csosn300:
            case TCSOSNIcms::csosn400:
            case TCSOSNIcms::csosn500:
                w.Abrir("ICMSSN102");
                w.Texto("Orig", OrigToStr(icms.orig), true);
                w.Texto("CSOSN", CSOSNIcmsToStr(icms.CSOSN), true);
                w.Fechar("ICMSSN102");
                break;
            case TCSOSNIcms::csosn900:
                w.Abrir("ICMSSN900");
                w.Texto("Orig", OrigToStr(icms.orig), true);
                w.Texto("CSOSN", CSOSNIcmsToStr(icms.CSOSN), true);
                w.Decimal("pICMS", icms.pICMS, 2, true);
                if (completo) {
                    w.Decimal("vICMS", icms.vICMS, 2, true);
                }
                w.Fechar("ICMSSN900");
                break;
            default:
                break;
        }
    }
    w.Fechar("ICMS");
}

void EscreverISSQN(TXmlEscritor& w, const TCFeISSQN& iss, bool completo) {
    // The group is dropped when none of the four amounts is positive; vBC and vISSQN appear only
    // in the full layout.
    if (!(iss.vDeducISSQN > 0 || iss.vBC > 0 || iss.vAliq > 0 || iss.vISSQN > 0)) {
        return;
    }
    w.Abrir("ISSQN");
    w.Decimal("vDeducISSQN", iss.vDeducISSQN, 2, true);
    if (completo) {
        w.Decimal("vBC", iss.vBC, 2, true);
    }
    w.Decimal("vAliq", iss.vAliq, 2, true);
    if (completo) {
        w.Decimal("vISSQN", iss.vISSQN, 2, true);
    }
    w.Inteiro("cMunFG", iss.cMunFG, 7, false);
    w.Texto("cListServ", iss.cListServ, false);
    w.Texto("cServTribMun", iss.cServTribMun, false);
    w.Inteiro("cNatOp", iss.cNatOp, 2, true);
    w.Texto("indIncFisc", indIncentivoToStr(iss.indIncFisc), true);
    w.Fechar("ISSQN");
}

// PIS and COFINS share their rules; only the names differ.
struct TNomesContribuicao {
    const char* grupo;     // "PIS"
    const char* aliquota;  // "pPIS"
    const char* valor;     // "vPIS"
};

void EscreverContribuicao(TXmlEscritor& w, const TNomesContribuicao& n, const std::string& cst, double vBC,
                          double aliquota, double valor, double qBCProd, double vAliqProd, bool completo) {
    std::string g = n.grupo;
    w.Abrir(g);
    // The CST text is read as a two-digit number, so "01" gives 1 and "49" gives 49. Any other
    // length gives -1, which matches no branch and leaves the outer group empty.
    int codigo = cst.size() == 2 ? (cst[0] - '0') * 10 + (cst[1] - '0') : -1;
    auto cstTag = [&] { w.Texto("CST", cst, true); };
    // 1, 2 and 5 write base and rate (Aliq); 3 writes quantity and unit value (Qtde); 4 and 6 to 9
    // write no values (NT); 49 writes the SN group; every code from 50 up goes to Outr.
    if (codigo == 1 || codigo == 2 || codigo == 5) {
        w.Abrir(g + "Aliq");
        cstTag();
        w.Decimal("vBC", vBC, 2, true);
        w.Decimal(n.aliquota, aliquota, 4, true);
        if (completo) {
            w.Decimal(n.valor, valor, 2, true);
        }
        w.Fechar(g + "Aliq");
    } else if (codigo == 3) {
        w.Abrir(g + "Qtde");
        cstTag();
        w.Decimal("qBCProd", qBCProd, 4, true);
        w.Decimal("vAliqProd", vAliqProd, 4, true);
        if (completo) {
            w.Decimal(n.valor, valor, 2, true);
        }
        w.Fechar(g + "Qtde");
    } else if (codigo == 4 || (codigo >= 6 && codigo <= 9)) {
        w.Abrir(g + "NT");
        cstTag();
        w.Fechar(g + "NT");
    } else if (codigo == 49) {
        w.Abrir(g + "SN");
        cstTag();
        w.Fechar(g + "SN");
    } else if (codigo >= 50) {
        w.Abrir(g + "Outr");
        cstTag();
        // Outr writes base and rate when no quantity data is positive, and quantity and unit value
        // otherwise. For example, qBCProd 10 with vAliqProd 0.5 chooses the quantity form.
        if (vAliqProd + qBCProd <= 0) {
            w.Decimal("vBC", vBC, 2, true);
            w.Decimal(n.aliquota, aliquota, 4, true);
        } else {
            w.Decimal("qBCProd", qBCProd, 4, true);
            w.Decimal("vAliqProd", vAliqProd, 4, true);
        }
        if (completo) {
            w.Decimal(n.valor, valor, 2, true);
        }
        w.Fechar(g + "Outr");
    }
    w.Fechar(g);
}

void EscreverContribuicaoST(TXmlEscritor& w, const TNomesContribuicao& n, double vBC, double aliquota,
                            double valor, double qBCProd, double vAliqProd, bool completo) {
    // The ST group appears only when some amount is positive, and it chooses between the value
    // form and the quantity form the same way Outr does.
    if (!(vBC > 0 || aliquota > 0 || valor > 0 || qBCProd > 0 || vAliqProd > 0)) {
        return;
    }
    std::string g = std::string(n.grupo) + "ST";
    w.Abrir(g);
    if (vAliqProd + qBCProd <= 0) {
        w.Decimal("vBC", vBC, 2, false);
        w.Decimal(n.aliquota, aliquota, 4, false);
    } else {
        w.Decimal("qBCProd", qBCProd, 4, false);
        w.Decimal("vAliqProd", vAliqProd, 4, false);
    }
    if (completo) {
        w.Decimal(n.valor, valor, 2, true);
    }
    w.Fechar(g);
}

constexpr TNomesContribuicao kPIS{"PIS", "pPIS", "vPIS"};
constexpr TNomesContribuicao kCOFINS{"COFINS", "pCOFINS", "vCOFINS"};

void EscreverDet(TXmlEscritor& w, TCFeDet& det, const TCFe& cfe, bool completo) {
    TCFeProd& p = det.Prod;
    // The item is non-const because its indRegra is set from EhCombustivel during writing. The
    // whole TCFe is passed for versaoDadosEnt and the emitter's regime.
    w.Abrir("det", w.Atributo("nItem", std::to_string(det.nItem)));
    w.Abrir("prod");
    w.Texto("cProd", p.cProd, true);
    w.Texto("cEAN", p.cEAN, false);
    w.Texto("xProd", p.xProd, true);
    w.Texto("NCM", p.NCM, false);
    // CEST is written only from data-entry version 0.08 on.
    if (VersaoAoMenos(cfe.infCFe.versaoDadosEnt, 0.08)) {
        w.Texto("CEST", p.CEST, false);
    }
    w.Texto("CFOP", SomenteNumeros(p.CFOP), true);
    w.Texto("uCom", p.uCom, true);
    w.Decimal("qCom", p.qCom, 4, true);
    // Fuel unit prices carry three decimals, other items two.
    w.Decimal("vUnCom", p.vUnCom, p.EhCombustivel ? 3 : 2, true);
    // Fuel is sold by the litre with three-place prices, so its value is truncated, never rounded.
    p.indRegra = p.EhCombustivel ? TindRegra::irTruncamento : TindRegra::irArredondamento;
    if (completo) {
        w.Decimal("vProd", p.vProd, 2, true);
    }
    w.Texto("indRegra", indRegraToStr(p.indRegra), true);
    w.Decimal("vDesc", p.vDesc, 2, false);
    w.Decimal("vOutro", p.vOutro, 2, false);
    if (completo) {
        w.Decimal("vItem", p.vItem, 2, true);
        w.Decimal("vRatDesc", p.vRatDesc, 2, false);
        w.Decimal("vRatAcr", p.vRatAcr, 2, false);
    }
    for (const TObsFiscoDet& obs : p.obsFiscoDet) {
        w.Abrir("obsFiscoDet", w.Atributo("xCampoDet", obs.xCampoDet));
        w.Texto("xTextoDet", obs.xTextoDet, true);
        w.Fechar("obsFiscoDet");
    }
    w.Fechar("prod");

    const TCFeImposto& imp = det.Imposto;
    w.Abrir("imposto");
    w.Decimal("vItem12741", imp.vItem12741, 2, false);
    // cNatOp decides the item's tax kind. Zero or less writes ICMS and above zero writes ISSQN, so
    // an item never carries both.
    if (imp.ISSQN.cNatOp <= 0) {
        EscreverICMS(w, imp.ICMS, cfe.Emit.cRegTrib, completo);
    }
    EscreverContribuicao(w, kPIS, CSTPISToStr(imp.PIS.CST), imp.PIS.vBC, imp.PIS.pPIS, imp.PIS.vPIS,
                         imp.PIS.qBCProd, imp.PIS.vAliqProd, completo);
    EscreverContribuicaoST(w, kPIS, imp.PISST.vBc, imp.PISST.pPis, imp.PISST.vPIS, imp.PISST.qBCProd,
                           imp.PISST.vAliqProd, completo);
    EscreverContribuicao(w, kCOFINS, CSTCOFINSToStr(imp.COFINS.CST), imp.COFINS.vBC, imp.COFINS.pCOFINS,
                         imp.COFINS.vCOFINS, imp.COFINS.qBCProd, imp.COFINS.vAliqProd, completo);
    EscreverContribuicaoST(w, kCOFINS, imp.COFINSST.vBC, imp.COFINSST.pCOFINS, imp.COFINSST.vCOFINS,
                           imp.COFINSST.qBCProd, imp.COFINSST.vAliqProd, completo);
    if (imp.ISSQN.cNatOp > 0) {
        EscreverISSQN(w, imp.ISSQN, completo);
    }
    w.Fechar("imposto");
    w.Texto("infAdProd", det.infAdProd, false);
    w.Fechar("det");
}

void EscreverTotal(TXmlEscritor& w, const TCFeTotal& t, bool completo) {
    // App-only output keeps only DescAcrEntr and vCFeLei12741. ICMSTot, vCFe and ISSQNtot belong
    // to the full layout, and ISSQNtot is also dropped when none of its amounts is positive.
    w.Abrir("total");
    if (completo) {
        w.Abrir("ICMSTot");
        w.Decimal("vICMS", t.ICMSTot.vICMS, 2, true);
        w.Decimal("vProd", t.ICMSTot.vProd, 2, true);
        w.Decimal("vDesc", t.ICMSTot.vDesc, 2, true);
        w.Decimal("vPIS", t.ICMSTot.vPIS, 2, true);
        w.Decimal("vCOFINS", t.ICMSTot.vCOFINS, 2, true);
        w.Decimal("vPISST", t.ICMSTot.vPISST, 2, true);
        w.Decimal("vCOFINSST", t.ICMSTot.vCOFINSST, 2, true);
        w.Decimal("vOutro", t.ICMSTot.vOutro, 2, true);
        w.Fechar("ICMSTot");
        w.Decimal("vCFe", t.vCFe, 2, true);
        const TISSQNtot& iss = t.ISSQNtot;
        if (iss.vBC > 0 || iss.vISS > 0 || iss.vPIS > 0 || iss.vCOFINS > 0 || iss.vPISST > 0 ||
            iss.vCOFINSST > 0) {
            w.Abrir("ISSQNtot");
            w.Decimal("vBC", iss.vBC, 2, true);
            w.Decimal("vISS", iss.vISS, 2, true);
            w.Decimal("vPIS", iss.vPIS, 2, true);
            w.Decimal("vCOFINS", iss.vCOFINS, 2, true);
            w.Decimal("vPISST", iss.vPISST, 2, true);
            w.Decimal("vCOFINSST", iss.vCOFINSST, 2, true);
            w.Fechar("ISSQNtot");
        }
    }
    // Written in both modes, but only when a subtotal discount or surcharge is positive.
    if (t.DescAcrEntr.vDescSubtot > 0 || t.DescAcrEntr.vAcresSubtot > 0) {
        w.Abrir("DescAcrEntr");
        w.Decimal("vDescSubtot", t.DescAcrEntr.vDescSubtot, 2, false);
        w.Decimal("vAcresSubtot", t.DescAcrEntr.vAcresSubtot, 2, false);
        w.Fechar("DescAcrEntr");
    }
    w.Decimal("vCFeLei12741", t.vCFeLei12741, 2, true);
    w.Fechar("total");
}

void EscreverObsFisco(TXmlEscritor& w, const TCollection<TObsFisco>& lista) {
    for (const TObsFisco& obs : lista) {
        w.Abrir("obsFisco", w.Atributo("xCampo", obs.xCampo));
        w.Texto("xTexto", obs.xTexto, true);
        w.Fechar("obsFisco");
    }
}

void EscreverAssinatura(TXmlEscritor& w, const TSignature& s, const std::string& id) {
    // An incomplete signature writes nothing. The reference URI points at the infCFe Id, which is
    // "CFe" plus the key.
    if (!s.Complete()) {
        return;
    }
    w.Abrir("Signature", " xmlns=\"http://www.w3.org/2000/09/xmldsig#\"");
    w.Abrir("SignedInfo");
    w.Abrir("Reference", w.Atributo("URI", "#" + id));
    w.Texto("DigestValue", s.DigestValue, true);
    w.Fechar("Reference");
    w.Fechar("SignedInfo");
    w.Texto("SignatureValue", s.SignatureValue, true);
    w.Abrir("KeyInfo");
    w.Abrir("X509Data");
    w.Texto("X509Certificate", s.X509Certificate, true);
    w.Fechar("X509Data");
    w.Fechar("KeyInfo");
    w.Fechar("Signature");
}

// The document goes out as UTF-8 with the declaration directly in front, no line break between.
std::string ComDeclaracao(std::string& corpo) {
    std::string xml;
    // The declaration is 38 characters, so reserving 40 extra avoids a second allocation when the
    // body is appended.
    xml.reserve(corpo.size() + 40);
    xml = kDeclaracaoUtf8;
    xml += corpo;
    return xml;
}

}  // namespace

std::string TCFe::GerarXML(bool ApenasTagsAplicacao) {
    bool completo = !ApenasTagsAplicacao;
    TXmlEscritor w(OpcoesDe(*this));
    // The capacity is an estimate of 1024 bytes plus 900 per item; three items reserve 3724.
    w.Resultado().reserve(1024 + Det.Count() * 900);
    w.Abrir("CFe");
    std::string atributos;
    if (completo) {
        atributos += w.Atributo("Id", "CFe" + infCFe.ID);
        atributos += w.Atributo("versao", VersaoAtributo(infCFe.versao));
        atributos += w.Atributo("versaoDadosEnt", VersaoAtributo(infCFe.versaoDadosEnt));
        char sb[16];
        // versaoSB is zero-padded to six digits, so 10000 becomes "010000".
        std::snprintf(sb, sizeof sb, "%06d", infCFe.versaoSB);
        atributos += w.Atributo("versaoSB", sb);
    } else {
        // App-only mode carries only versaoDadosEnt; Id, versao and versaoSB belong to the full
        // layout.
        atributos = w.Atributo("versaoDadosEnt", VersaoAtributo(infCFe.versaoDadosEnt));
    }
    w.Abrir("infCFe", atributos);
    EscreverIde(w, ide, completo);
    EscreverEmit(w, Emit, completo);
    // <dest> is always opened, even when the buyer fields are blank.
    w.Abrir("dest");
    CNPJCPF(w, Dest.CNPJCPF, false);
    w.Texto("xNome", Dest.xNome, false);
    w.Fechar("dest");
    EscreverEntrega(w, Entrega, AjustarTagNro);
    for (TCFeDet& det : Det) {
        EscreverDet(w, det, *this, completo);
    }
    EscreverTotal(w, Total, completo);
    w.Abrir("pgto");
    for (const TMP& mp : Pagto) {
        w.Abrir("MP");
        w.Texto("cMP", CodigoMPToStr(mp.cMP), false);
        w.Decimal("vMP", mp.vMP, 2, true);
        w.Inteiro("cAdmC", mp.cAdmC, 3, false);
        w.Fechar("MP");
    }
    if (completo) {
        w.Decimal("vTroco", Pagto.vTroco, 2, true);
    }
    w.Fechar("pgto");
    // infAdic opens in either mode for a non-blank infCpl or any InfAdic observation, but the
    // observation lists themselves are written only in the full layout.
    if (!Aparar(InfAdic.infCpl).empty() || !InfAdic.obsFisco.Empty() || (completo && !obsFisco.Empty())) {
        w.Abrir("infAdic");
        w.Texto("infCpl", InfAdic.infCpl, false, true);
        if (completo) {
            EscreverObsFisco(w, InfAdic.obsFisco);
            EscreverObsFisco(w, obsFisco);
        }
        w.Fechar("infAdic");
    }
    w.Fechar("infCFe");
    if (completo) {
        // The signature follows infCFe inside CFe, and only in the full layout.
        EscreverAssinatura(w, signature, "CFe" + infCFe.ID);
    }
    w.Fechar("CFe");
    // Stored so that AsXMLString returns this same text until the next read or Clear.
    XMLOriginal = ComDeclaracao(w.Resultado());
    return XMLOriginal;
}

std::string TCFeCanc::GerarXML(bool ApenasTagsAplicacao) {
    bool completo = !ApenasTagsAplicacao;
    TXmlEscritor w(OpcoesDe(*this));
    // Here the declaration goes through the writer first, instead of being put in front of the
    // result afterwards.
    w.Bruto(kDeclaracaoUtf8);
    w.Abrir("CFeCanc");
    std::string atributos;
    if (completo) {
        atributos += w.Atributo("Id", "CFe" + infCFe.ID);
        atributos += w.Atributo("versao", VersaoAtributo(infCFe.versao));
    }
    // chCanc is the only infCFe attribute in app-only mode.
    atributos += w.Atributo("chCanc", infCFe.chCanc);
    w.Abrir("infCFe", atributos);
    if (completo) {
        w.Data("dEmi", infCFe.dEmi, true);
        w.Hora("hEmi", infCFe.hEmi, true);
    }
    EscreverIde(w, ide, completo);
    // App-only mode still writes an empty <emit>.
    if (completo) {
        EscreverEmit(w, Emit, true);
    } else {
        w.Abrir("emit");
        w.Fechar("emit");
    }
    w.Abrir("dest");
    // The app-only cancellation carries the buyer document only for versions below 0.07; from 0.07
    // on it appears only in the full layout.
    if (completo || !VersaoAoMenos(infCFe.versao, 0.07)) {
        CNPJCPF(w, Dest.CNPJCPF, false);
    }
    w.Fechar("dest");
    // In app-only mode <total> is empty; vCFe is written only in the full layout.
    w.Abrir("total");
    if (completo) {
        w.Decimal("vCFe", Total.vCFe, 2, true);
    }
    w.Fechar("total");
    // Unlike the sale, the cancellation writes its observations in both modes whenever there are
    // any.
    if (!InfAdic.obsFisco.Empty()) {
        w.Abrir("infAdic");
        EscreverObsFisco(w, InfAdic.obsFisco);
        w.Fechar("infAdic");
    }
    w.Fechar("infCFe");
    if (completo) {
        EscreverAssinatura(w, signature, "CFe" + infCFe.ID);
    }
    w.Fechar("CFeCanc");
    XMLOriginal = std::move(w.Resultado());
    return XMLOriginal;
}

}  // namespace sat_client
