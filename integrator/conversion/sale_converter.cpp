#include "integrator/conversion/sale_converter.h"

#include <optional>
#include <string_view>
#include <utility>

#include "integrator/conversion/sale_filters.h"

namespace integrator {
namespace {

using sat_client::TRegTrib;

// CRT 1 is Simples Nacional and CRT 4 (MEI) is taxed under it too, so both carry CSOSN on their
// items; CRT 2 (Simples Nacional above the revenue limit) and 3 are taxed under the normal regime
// and carry CST.
std::optional<TRegTrib> RegimeOfCrt(int crt) {
    switch (crt) {
        case 1:
        case 4:
            return TRegTrib::RTSimplesNacional;
        case 2:
        case 3:
            return TRegTrib::RTRegimeNormal;
        default:
            return std::nullopt;
    }
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Reads a code of the NF-e into the CF-e's enumeration. An empty code leaves the CF-e's default (the
// writer and the device judge the item); a code the CF-e has no value for is an error, since writing
// some other code would misstate the sale's taxes.
template <typename T, typename Read>
bool ReadCode(std::string_view code, Read read, T& target, const std::string& where, std::string& error) {
    if (code.empty()) {
        return true;
    }
    bool ok = true;
    const T value = read(code, ok);
    if (!ok) {
        error = "NF-e com código sem correspondente no CF-e em " + where + ": " + Quoted(code);
        return false;
    }
    target = value;
    return true;
}

// The codes of one item, read before anything of the CF-e is touched.
struct TItemCodes {
    sat_client::TOrigemMercadoria orig = sat_client::TOrigemMercadoria::oeNacional;
    sat_client::TCSTIcms CST = sat_client::TCSTIcms::cst00;
    sat_client::TCSOSNIcms CSOSN = sat_client::TCSOSNIcms::csosnVazio;
    sat_client::TCstPis PIS = sat_client::TCstPis::pis01;
    sat_client::TCstCofins COFINS = sat_client::TCstCofins::cof01;
};

bool ReadItemCodes(const nfe::TDet& det, TRegTrib regime, TItemCodes& codes, std::string& error) {
    const std::string item = "det[" + std::to_string(det.nItem) + "]/imposto/";
    const nfe::TICMS& icms = det.imposto.ICMS;
    const std::string icmsPath = item + "ICMS/" + icms.Grupo + "/";
    bool ok = ReadCode(icms.orig, sat_client::StrToOrig, codes.orig, icmsPath + "orig", error);
    if (ok && regime == TRegTrib::RTRegimeNormal) {
        ok = ReadCode(icms.CST, sat_client::StrToCSTICMS, codes.CST, icmsPath + "CST", error);
    }
    if (ok && regime == TRegTrib::RTSimplesNacional) {
        ok = ReadCode(icms.CSOSN, sat_client::StrToCSOSNIcms, codes.CSOSN, icmsPath + "CSOSN", error);
    }
    if (ok) {
        ok = ReadCode(det.imposto.PIS.CST, sat_client::StrToCSTPIS, codes.PIS,
                      item + "PIS/" + det.imposto.PIS.Grupo + "/CST", error);
    }
    if (ok) {
        ok = ReadCode(det.imposto.COFINS.CST, sat_client::StrToCSTCOFINS, codes.COFINS,
                      item + "COFINS/" + det.imposto.COFINS.Grupo + "/CST", error);
    }
    return ok;
}

void FillItem(const nfe::TDet& source, const TItemCodes& codes, TRegTrib regime, sat_client::TCFeDet& det) {
    det.nItem = source.nItem;

    const nfe::TProd& from = source.prod;
    sat_client::TCFeProd& prod = det.Prod;
    prod.cProd = CleanProductCode(from.cProd);
    prod.cEAN.clear();
    prod.xProd = CleanName(from.xProd);
    prod.NCM = from.NCM;
    prod.CFOP = from.CFOP;
    prod.uCom = from.uCom;
    prod.qCom = from.qCom;
    prod.vUnCom = from.vUnCom;
    prod.vDesc = from.vDesc;
    prod.vOutro = from.vOutro;
    if (from.comb.cProdANP != 0) {
        sat_client::TObsFiscoDet& obs = prod.obsFiscoDet.New();
        obs.xCampoDet = "Cod. Produto ANP";
        obs.xTextoDet = std::to_string(from.comb.cProdANP);
        // A fuel's unit price has three decimals and its total is truncated, not rounded; without
        // this the pump price would reach the device rounded to cents.
        prod.EhCombustivel = true;
    }

    sat_client::TCFeImposto& imposto = det.Imposto;
    imposto.ICMS.orig = codes.orig;
    if (regime == TRegTrib::RTRegimeNormal) {
        imposto.ICMS.CST = codes.CST;
    } else {
        imposto.ICMS.CSOSN = codes.CSOSN;
    }
    imposto.ICMS.pICMS = source.imposto.ICMS.pICMS;

    const nfe::TPIS& pis = source.imposto.PIS;
    imposto.PIS.CST = codes.PIS;
    imposto.PIS.vBC = pis.vBC;
    imposto.PIS.pPIS = pis.pPIS;
    // A PIS taxed by quantity (PISQtde, or PISOutr in its quantity form) has no base and rate in
    // money; its quantity and amount per unit must go along or the item's PIS reads as zero.
    imposto.PIS.qBCProd = pis.qBCProd;
    imposto.PIS.vAliqProd = pis.vAliqProd;

    const nfe::TCOFINS& cofins = source.imposto.COFINS;
    imposto.COFINS.CST = codes.COFINS;
    imposto.COFINS.vBC = cofins.vBC;
    imposto.COFINS.pCOFINS = cofins.pCOFINS;
    imposto.COFINS.qBCProd = cofins.qBCProd;
    imposto.COFINS.vAliqProd = cofins.vAliqProd;

    det.infAdProd = source.infAdProd;
}

}  // namespace

TSaleConverter::TSaleConverter(TFormFields& form, sat_client::TSatClient& sat, const nfe::TNfeComponent& nfe,
                               std::function<void()> configureSat)
    : FForm(form), FSat(sat), FNfe(nfe), FConfigureSat(std::move(configureSat)) {}

bool TSaleConverter::ConvertNfeToCfe() {
    FForm.AXML_Retorno.clear();
    FSat.CFe.TamanhoIdentacao = 3;
    if (FConfigureSat) {
        if (FConfigureSat) {
        FConfigureSat();
    }
    }

    if (FNfe.NotasFiscais.Count() == 0) {
        FLastError = FNfe.NotasFiscais.LastError().empty() ? std::string("O XML não contém NF-e")
                                                           : FNfe.NotasFiscais.LastError();
        return false;
    }
    const nfe::TNFe& nfe = FNfe.NotasFiscais.Items(0).NFe;

    const std::optional<TRegTrib> regime = RegimeOfCrt(nfe.Emit.CRT);
    if (!regime) {
        FLastError = "NF-e com regime tributário (CRT) inválido: " + Quoted(std::to_string(nfe.Emit.CRT));
        return false;
    }
    std::vector<TItemCodes> itemCodes(nfe.Det.size());
    for (std::size_t i = 0; i < nfe.Det.size(); ++i) {
        if (!ReadItemCodes(nfe.Det[i], *regime, itemCodes[i], FLastError)) {
            return false;
        }
    }

    sat_client::TSatConfig& config = FSat.Config;
    config.ide_CNPJ = FForm.aSWHCNPJ;
    if (FForm.FServidorHomologLorimax) {
        config.emit_CNPJ = FForm.aCNPJEMP;
        config.emit_IE = FForm.aIEEMP;
        config.emit_IM.clear();
    } else {
        config.emit_CNPJ = nfe.Emit.CNPJCPF();
        config.emit_IE = nfe.Emit.IE;
        config.emit_IM = nfe.Emit.IM;
    }
    config.emit_cRegTrib = *regime;
    config.emit_indRatISSQN = sat_client::TindRatISSQN::irNao;

    FSat.InicializaCFe();
    sat_client::TCFe& cfe = FSat.CFe;
    cfe.ide.numeroCaixa = 1;

    cfe.Dest.CNPJCPF = nfe.Dest.CNPJCPF();
    cfe.Dest.xNome = CleanName(nfe.Dest.xNome);

    cfe.Entrega.xLgr = nfe.Entrega.xLgr;
    cfe.Entrega.nro = nfe.Entrega.nro;
    cfe.Entrega.xCpl = nfe.Entrega.xCpl;
    cfe.Entrega.xBairro = nfe.Entrega.xBairro;
    cfe.Entrega.xMun = CleanName(nfe.Entrega.xMun);
    cfe.Entrega.UF = nfe.Entrega.UF;

    const TRegTrib cfeRegime = cfe.Emit.cRegTrib;
    for (std::size_t i = 0; i < nfe.Det.size(); ++i) {
        FillItem(nfe.Det[i], itemCodes[i], cfeRegime, cfe.Det.Add());
    }

    for (const nfe::TDetPag& payment : nfe.pag.detPag) {
        sat_client::TMP& mp = cfe.Pagto.Add();
        mp.cMP = PaymentCodeToCfe(payment.tPag);
        mp.vMP = payment.vPag;
    }

    cfe.InfAdic.infCpl = nfe.InfAdic.infCpl;

    FLastError.clear();
    return true;
}

}  // namespace integrator
