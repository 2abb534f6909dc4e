/*
 * Drives TSaleConverter, which reads the NF-e loaded into a TNfeComponent and fills the SAT
 * client's settings and CF-e, taking some values from the form fields instead. Fixture files and
 * strings built by Sale supply the NF-e. Each test loads one, calls ConvertNfeToCfe, and then
 * checks either the filled Sat.Config and Sat.CFe or, on failure, LastError and that the previous
 * sale was left as it was. The converter calls back into the fixture to configure the SAT client,
 * and the tests count those calls.
 */
#include "integrator/conversion/sale_converter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace integrator {
namespace {

using sat_client::TCodigoMP;
using sat_client::TCSOSNIcms;
using sat_client::TCstCofins;
using sat_client::TCSTIcms;
using sat_client::TCstPis;
using sat_client::TOrigemMercadoria;
using sat_client::TRegTrib;
using ::testing::HasSubstr;
using ::testing::Not;

const std::filesystem::path kFixtures = CONVERSION_FIXTURES;

// A one-item NF-e built around the codes a case is about.
std::string Sale(const std::string& crt, const std::string& icms, const std::string& pis = "",
                 const std::string& cofins = "") {
    // The emitter, the product and a single payment of 1.00 with tPag 01 are fixed, so rows differ
    // only in CRT and the tax groups. An empty pis or cofins leaves that group with no child
    // element.
    return "<NFe><infNFe Id=\"NFe1\"><emit><CNPJ>11222333000181</CNPJ><IE>1</IE><CRT>" + crt +
           "</CRT></emit><det nItem=\"1\"><prod><cProd>1</cProd><xProd>X</xProd><qCom>1</qCom>"
           "<vUnCom>1.00</vUnCom></prod><imposto><ICMS>" +
           icms + "</ICMS><PIS>" + pis + "</PIS><COFINS>" + cofins +
           "</COFINS></imposto></det><pag><detPag><tPag>01</tPag><vPag>1.00</vPag></detPag></pag>"
           "</infNFe></NFe>";
}

class SaleConverter : public ::testing::Test {
protected:
    // Converter is declared after Form, Sat, Nfe and ConfigureSatCalls, and members are built in
    // declaration order, so everything it is handed already exists; declaring it earlier would
    // hand it unbuilt members. The callback counts its calls and turns on indenting of the CF-e
    // XML.
    SaleConverter()
        : Converter(Form, Sat, Nfe, [this] {
              ++ConfigureSatCalls;
              Sat.CFe.IdentarXML = true;
          }) {
        Form.aSWHCNPJ = "16716114000172";
        Form.aCNPJEMP = "61099008000141";
        Form.aIEEMP = "111111111111";
        // Pre-filled so the tests can see the converter clear it.
        Form.AXML_Retorno = "resultado anterior";
        // The callback fills the key it is handed with the fixed signature text.
        Sat.OnGetsignAC = [](std::string& chave) { chave = "SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT"; };
    }

    // Clears first so the converter sees only this NF-e. An ASSERT inside a helper ends only the
    // helper, so the calling test carries on after a failed load.
    void Load(const std::string& fixture) {
        Nfe.NotasFiscais.Clear();
        ASSERT_TRUE(Nfe.NotasFiscais.LoadFromFile(kFixtures / fixture)) << Nfe.NotasFiscais.LastError();
    }

    void LoadText(const std::string& text) {
        Nfe.NotasFiscais.Clear();
        ASSERT_TRUE(Nfe.NotasFiscais.LoadFromString(text)) << Nfe.NotasFiscais.LastError();
    }

    TFormFields Form;
    sat_client::TSatClient Sat;
    nfe::TNfeComponent Nfe;
    int ConfigureSatCalls = 0;
    TSaleConverter Converter;
};

TEST_F(SaleConverter, RegimeNormalSaleTakesTheEmitterFromTheNfe) {
    Load("regime_normal_sale.xml");
    ASSERT_TRUE(Converter.ConvertNfeToCfe()) << Converter.LastError();

    // One conversion calls the configure callback once and clears the earlier result in
    // AXML_Retorno.
    EXPECT_EQ(ConfigureSatCalls, 1);
    EXPECT_EQ(Form.AXML_Retorno, "");
    // The written XML later shows this size of 3 as three spaces before infCFe.
    EXPECT_EQ(Sat.CFe.TamanhoIdentacao, 3);
    // ide_CNPJ comes from the form's aSWHCNPJ, while the emitter's CNPJ, IE and IM come from the
    // NF-e. The IE keeps its dots here and loses them only when the XML is written.
    EXPECT_EQ(Sat.Config.ide_CNPJ, "16716114000172");
    EXPECT_EQ(Sat.Config.emit_CNPJ, "12345678000195");
    EXPECT_EQ(Sat.Config.emit_IE, "111.222.333.444");
    EXPECT_EQ(Sat.Config.emit_IM, "98765");
    EXPECT_EQ(Sat.Config.emit_cRegTrib, TRegTrib::RTRegimeNormal);
    EXPECT_EQ(Sat.Config.emit_indRatISSQN, sat_client::TindRatISSQN::irNao);

    const sat_client::TCFe& cfe = Sat.CFe;
    EXPECT_EQ(cfe.ide.CNPJ, "16716114000172");
    EXPECT_EQ(cfe.ide.numeroCaixa, 1);
    EXPECT_EQ(cfe.Emit.CNPJ, "12345678000195");
    // Dest keeps the CPF with its punctuation; the written XML carries digits only.
    EXPECT_EQ(cfe.Dest.CNPJCPF, "123.456.789-09");
    EXPECT_EQ(cfe.Dest.xNome, "José DÁvila  Filhos matriz");
    EXPECT_EQ(cfe.Entrega.xLgr, "Rua Um");
    EXPECT_EQ(cfe.Entrega.nro, "7");
    EXPECT_EQ(cfe.Entrega.xCpl, "Fundos");
    EXPECT_EQ(cfe.Entrega.xBairro, "Centro");
    EXPECT_EQ(cfe.Entrega.xMun, "SãoPaulo");
    EXPECT_EQ(cfe.Entrega.UF, "SP");
    EXPECT_EQ(cfe.InfAdic.infCpl, "Obrigado   pela preferência");

    ASSERT_EQ(cfe.Det.Count(), 2u);
    const sat_client::TCFeDet& coffee = cfe.Det[0];
    EXPECT_EQ(coffee.nItem, 1);
    EXPECT_EQ(coffee.Prod.cProd, "AB1234");
    // An empty cEAN is kept empty, and the written XML then leaves the tag out.
    EXPECT_EQ(coffee.Prod.cEAN, "");
    EXPECT_EQ(coffee.Prod.xProd, "Café torrado  500g nº 1");
    EXPECT_EQ(coffee.Prod.NCM, "09012100");
    EXPECT_EQ(coffee.Prod.CFOP, "5102");
    EXPECT_EQ(coffee.Prod.uCom, "UN");
    EXPECT_DOUBLE_EQ(coffee.Prod.qCom, 2.0);
    EXPECT_DOUBLE_EQ(coffee.Prod.vUnCom, 12.35);
    EXPECT_DOUBLE_EQ(coffee.Prod.vDesc, 0.5);
    EXPECT_DOUBLE_EQ(coffee.Prod.vOutro, 0.1);
    EXPECT_TRUE(coffee.Prod.obsFiscoDet.Empty());
    EXPECT_FALSE(coffee.Prod.EhCombustivel);
    EXPECT_EQ(coffee.Imposto.ICMS.orig, TOrigemMercadoria::oeEstrangeiraAdquiridaBrasil);
    EXPECT_EQ(coffee.Imposto.ICMS.CST, TCSTIcms::cst00);
    EXPECT_EQ(coffee.Imposto.ICMS.CSOSN, TCSOSNIcms::csosnVazio);
    EXPECT_DOUBLE_EQ(coffee.Imposto.ICMS.pICMS, 18.0);
    EXPECT_EQ(coffee.Imposto.PIS.CST, TCstPis::pis01);
    // The PIS and COFINS base of 24.3 equals 2 × 12.35 − 0.5 + 0.1, from the item's quantity, unit
    // price, discount and other charges.
    EXPECT_DOUBLE_EQ(coffee.Imposto.PIS.vBC, 24.3);
    EXPECT_DOUBLE_EQ(coffee.Imposto.PIS.pPIS, 1.65);
    EXPECT_EQ(coffee.Imposto.COFINS.CST, TCstCofins::cof02);
    EXPECT_DOUBLE_EQ(coffee.Imposto.COFINS.vBC, 24.3);
    EXPECT_DOUBLE_EQ(coffee.Imposto.COFINS.pCOFINS, 7.6);
    EXPECT_EQ(coffee.infAdProd, "Lote 42");

    // The second item is fuel. Its one obsFiscoDet entry carries the product code under the fixed
    // label, EhCombustivel is set, and its PIS is by quantity (qBCProd and vAliqProd) rather than
    // by rate.
    const sat_client::TCFeDet& fuel = cfe.Det[1];
    EXPECT_EQ(fuel.nItem, 2);
    EXPECT_EQ(fuel.Prod.cEAN, "");
    ASSERT_EQ(fuel.Prod.obsFiscoDet.Count(), 1u);
    EXPECT_EQ(fuel.Prod.obsFiscoDet[0].xCampoDet, "Cod. Produto ANP");
    EXPECT_EQ(fuel.Prod.obsFiscoDet[0].xTextoDet, "320102001");
    EXPECT_TRUE(fuel.Prod.EhCombustivel);
    EXPECT_EQ(fuel.Imposto.ICMS.CST, TCSTIcms::cst60);
    EXPECT_EQ(fuel.Imposto.PIS.CST, TCstPis::pis03);
    EXPECT_DOUBLE_EQ(fuel.Imposto.PIS.qBCProd, 10.5);
    EXPECT_DOUBLE_EQ(fuel.Imposto.PIS.vAliqProd, 0.15);
    EXPECT_EQ(fuel.Imposto.COFINS.CST, TCstCofins::cof04);

    // The two payments map to cash and credit card, and their amounts are copied as given.
    ASSERT_EQ(cfe.Pagto.Count(), 2u);
    EXPECT_EQ(cfe.Pagto[0].cMP, TCodigoMP::mpDinheiro);
    EXPECT_DOUBLE_EQ(cfe.Pagto[0].vMP, 50.0);
    EXPECT_EQ(cfe.Pagto[1].cMP, TCodigoMP::mpCartaodeCredito);
    EXPECT_DOUBLE_EQ(cfe.Pagto[1].vMP, 36.24);
}

TEST_F(SaleConverter, HomologationServerModeTakesTheEmitterFromTheSettings) {
    // With this flag the emitter's CNPJ and IE come from the form and IM is left empty. ide_CNPJ
    // still comes from aSWHCNPJ.
    Form.FServidorHomologLorimax = true;
    Load("regime_normal_sale.xml");
    ASSERT_TRUE(Converter.ConvertNfeToCfe()) << Converter.LastError();
    EXPECT_EQ(Sat.Config.ide_CNPJ, "16716114000172");
    EXPECT_EQ(Sat.Config.emit_CNPJ, "61099008000141");
    EXPECT_EQ(Sat.Config.emit_IE, "111111111111");
    EXPECT_EQ(Sat.Config.emit_IM, "");
    EXPECT_EQ(Sat.Config.emit_cRegTrib, TRegTrib::RTRegimeNormal);
    EXPECT_EQ(Sat.CFe.Emit.CNPJ, "61099008000141");
    EXPECT_EQ(Sat.CFe.Emit.IM, "");
}

TEST_F(SaleConverter, SimplesNacionalItemsCarryCsosnAndUnknownPaymentsBecomeOutros) {
    Load("simples_nacional_sale.xml");
    ASSERT_TRUE(Converter.ConvertNfeToCfe()) << Converter.LastError();
    EXPECT_EQ(Sat.Config.emit_cRegTrib, TRegTrib::RTSimplesNacional);
    EXPECT_EQ(Sat.Config.emit_IM, "");
    const sat_client::TCFe& cfe = Sat.CFe;
    ASSERT_EQ(cfe.Det.Count(), 2u);
    EXPECT_EQ(cfe.Det[0].Prod.cEAN, "");
    EXPECT_EQ(cfe.Det[0].Imposto.ICMS.CSOSN, TCSOSNIcms::csosn102);
    EXPECT_EQ(cfe.Det[0].Imposto.PIS.CST, TCstPis::pis99);
    EXPECT_EQ(cfe.Det[1].Imposto.ICMS.orig, TOrigemMercadoria::oeEstrangeiraImportacaoDireta);
    EXPECT_EQ(cfe.Det[1].Imposto.ICMS.CSOSN, TCSOSNIcms::csosn900);
    EXPECT_DOUBLE_EQ(cfe.Det[1].Imposto.ICMS.pICMS, 12.0);
    EXPECT_EQ(cfe.Det[1].Imposto.COFINS.CST, TCstCofins::cof07);
    ASSERT_EQ(cfe.Pagto.Count(), 2u);
    // Both payments carry codes without a counterpart, so both become mpOutros and keep their
    // amounts.
    EXPECT_EQ(cfe.Pagto[0].cMP, TCodigoMP::mpOutros);
    EXPECT_DOUBLE_EQ(cfe.Pagto[0].vMP, 20.0);
    EXPECT_EQ(cfe.Pagto[1].cMP, TCodigoMP::mpOutros);
    EXPECT_DOUBLE_EQ(cfe.Pagto[1].vMP, 10.0);
    EXPECT_EQ(cfe.InfAdic.infCpl, "");
    EXPECT_EQ(cfe.Dest.CNPJCPF, "");
}

TEST_F(SaleConverter, RegimeDecidesWhetherTheIcmsCodeGoesToCstOrCsosn) {
    // Both codes are given, so only the regime can decide which one the item carries.
    const std::string icms = "<ICMS00><orig>0</orig><CST>20</CST><CSOSN>500</CSOSN></ICMS00>";
    // CRT 1 and 4 give Simples Nacional, where the item takes the CSOSN and the CST stays at
    // cst00. CRT 2 and 3 give Regime Normal, where the item takes the CST and the CSOSN stays
    // csosnVazio.
    const struct {
        const char* Crt;
        TRegTrib Regime;
        TCSTIcms Cst;
        TCSOSNIcms Csosn;
    } table[] = {
        {"1", TRegTrib::RTSimplesNacional, TCSTIcms::cst00, TCSOSNIcms::csosn500},
        {"2", TRegTrib::RTRegimeNormal, TCSTIcms::cst20, TCSOSNIcms::csosnVazio},
        {"3", TRegTrib::RTRegimeNormal, TCSTIcms::cst20, TCSOSNIcms::csosnVazio},
        {"4", TRegTrib::RTSimplesNacional, TCSTIcms::cst00, TCSOSNIcms::csosn500},
    };
    for (const auto& row : table) {
        LoadText(Sale(row.Crt, icms));
        ASSERT_TRUE(Converter.ConvertNfeToCfe()) << row.Crt << ": " << Converter.LastError();
        EXPECT_EQ(Sat.CFe.Emit.cRegTrib, row.Regime) << row.Crt;
        // Every row is converted by the same converter and still yields one item, which shows the
        // CF-e is reset for each sale rather than appended to.
        ASSERT_EQ(Sat.CFe.Det.Count(), 1u) << "InicializaCFe must start each sale afresh";
        EXPECT_EQ(Sat.CFe.Det[0].Imposto.ICMS.CST, row.Cst) << row.Crt;
        EXPECT_EQ(Sat.CFe.Det[0].Imposto.ICMS.CSOSN, row.Csosn) << row.Crt;
    }
}

TEST_F(SaleConverter, WithoutAnNfeNothingIsBuiltAndTheLastSaleIsKept) {
    Load("simples_nacional_sale.xml");
    ASSERT_TRUE(Converter.ConvertNfeToCfe());
    // GerarXML fills XMLOriginal, which is kept here to show that a failed conversion leaves the
    // last CF-e untouched.
    Sat.CFe.GerarXML(true);
    const std::string lastSale = Sat.CFe.XMLOriginal;

    Form.AXML_Retorno = "resultado anterior";
    Nfe.NotasFiscais.Clear();
    EXPECT_FALSE(Nfe.NotasFiscais.LoadFromString("<retConsSitNFe><cStat>217</cStat></retConsSitNFe>"));
    EXPECT_FALSE(Converter.ConvertNfeToCfe());
    EXPECT_EQ(Converter.LastError(), "O XML não contém NF-e");
    // The configure callback runs and AXML_Retorno is cleared even though no NF-e was found, so
    // both happen before the check for an NF-e.
    EXPECT_EQ(ConfigureSatCalls, 2);
    EXPECT_EQ(Form.AXML_Retorno, "");
    EXPECT_EQ(Sat.CFe.XMLOriginal, lastSale);
    EXPECT_EQ(Sat.CFe.Det.Count(), 2u);

    // Text that does not parse fails with XML inválido rather than with the no-NF-e message.
    EXPECT_FALSE(Nfe.NotasFiscais.LoadFromString("FALHA: <NFe"));
    EXPECT_FALSE(Converter.ConvertNfeToCfe());
    EXPECT_THAT(Converter.LastError(), HasSubstr("XML inválido"));
    EXPECT_EQ(Sat.CFe.XMLOriginal, lastSale);

    Load("regime_normal_sale.xml");
    // A later good load converts again and resets LastError to empty.
    EXPECT_TRUE(Converter.ConvertNfeToCfe());
    EXPECT_EQ(Converter.LastError(), "");
}

TEST_F(SaleConverter, CodesWithoutACfeValueBuildNothingAndSayWhere) {
    // Each row carries a code the CF-e has no value for: CRT 0 or 5, origin 9, a one-digit CST,
    // CSOSN 104, PIS CST 10 or COFINS CST 48. The message quotes the value and, for item codes,
    // gives its path as det[n]/imposto/group/subgroup/field.
    const struct {
        std::string Text;
        const char* Message;
    } table[] = {
        {Sale("0", "<ICMS00><orig>0</orig><CST>00</CST></ICMS00>"),
         "regime tributário (CRT) inválido: \"0\""},
        {Sale("5", "<ICMS00><orig>0</orig><CST>00</CST></ICMS00>"), "(CRT) inválido: \"5\""},
        {Sale("3", "<ICMS00><orig>9</orig><CST>00</CST></ICMS00>"), "det[1]/imposto/ICMS/ICMS00/orig: \"9\""},
        {Sale("3", "<ICMS00><orig>0</orig><CST>0</CST></ICMS00>"), "ICMS/ICMS00/CST: \"0\""},
        {Sale("1", "<ICMSSN102><orig>0</orig><CSOSN>104</CSOSN></ICMSSN102>"), "ICMSSN102/CSOSN: \"104\""},
        {Sale("3", "<ICMS00><orig>0</orig><CST>00</CST></ICMS00>", "<PISAliq><CST>10</CST></PISAliq>"),
         "det[1]/imposto/PIS/PISAliq/CST: \"10\""},
        {Sale("3", "<ICMS00><orig>0</orig><CST>00</CST></ICMS00>", "", "<COFINSNT><CST>48</CST></COFINSNT>"),
         "det[1]/imposto/COFINS/COFINSNT/CST: \"48\""},
    };
    Load("simples_nacional_sale.xml");
    ASSERT_TRUE(Converter.ConvertNfeToCfe());
    for (const auto& row : table) {
        LoadText(row.Text);
        EXPECT_FALSE(Converter.ConvertNfeToCfe()) << row.Message;
        EXPECT_THAT(Converter.LastError(), HasSubstr(row.Message));
        // 98765432000110 is the emitter of the simples_nacional sale loaded above. Finding it, and
        // that sale's two items, after each failure shows the conversion stops before it writes to
        // Sat.Config or Sat.CFe.
        EXPECT_EQ(Sat.Config.emit_CNPJ, "98765432000110") << "the emitter of the last sale stays";
        EXPECT_EQ(Sat.CFe.Det.Count(), 2u) << "the last sale stays";
    }
}

TEST_F(SaleConverter, ACodeOfTheOtherRegimeIsNotJudged) {
    // Under Simples Nacional the item's CST is not carried, so a CST the CF-e lacks does no harm.
    LoadText(Sale("1", "<ICMSSN500><orig>0</orig><CST>77</CST><CSOSN>500</CSOSN></ICMSSN500>"));
    ASSERT_TRUE(Converter.ConvertNfeToCfe()) << Converter.LastError();
    EXPECT_EQ(Sat.CFe.Det[0].Imposto.ICMS.CSOSN, TCSOSNIcms::csosn500);
}

TEST_F(SaleConverter, WrittenSaleDataCarriesTheConvertedValues) {
    Load("regime_normal_sale.xml");
    ASSERT_TRUE(Converter.ConvertNfeToCfe());
    const std::string xml = Sat.CFe.GerarXML(true);
    // numeroCaixa 1 is written padded to three digits, and IE and CPF lose their punctuation on
    // the way out.
    EXPECT_THAT(xml, HasSubstr("<numeroCaixa>001</numeroCaixa>"));
    EXPECT_THAT(xml, HasSubstr("<CNPJ>12345678000195</CNPJ>"));
    EXPECT_THAT(xml, HasSubstr("<IE>111222333444</IE>"));
    EXPECT_THAT(xml, HasSubstr("<indRatISSQN>N</indRatISSQN>"));
    EXPECT_THAT(xml, HasSubstr("<CPF>12345678909</CPF>"));
    EXPECT_THAT(xml, HasSubstr("<cProd>AB1234</cProd>"));
    EXPECT_THAT(xml, Not(HasSubstr("<cEAN>")));
    // The two vUnCom values belong to different items, each with its own indRegra letter; 5.899
    // keeps three decimals.
    EXPECT_THAT(xml, HasSubstr("<vUnCom>5.899</vUnCom>"));
    EXPECT_THAT(xml, HasSubstr("<indRegra>T</indRegra>"));
    EXPECT_THAT(xml, HasSubstr("<vUnCom>12.35</vUnCom>"));
    EXPECT_THAT(xml, HasSubstr("<indRegra>A</indRegra>"));
    EXPECT_THAT(xml, HasSubstr("<obsFiscoDet xCampoDet=\"Cod. Produto ANP\">"));
    EXPECT_THAT(xml, HasSubstr("<xTextoDet>320102001</xTextoDet>"));
    // qBCProd is written with four decimals.
    EXPECT_THAT(xml, HasSubstr("<qBCProd>10.5000</qBCProd>"));
    EXPECT_THAT(xml, HasSubstr("<cMP>03</cMP>"));
    EXPECT_THAT(xml, HasSubstr("<vMP>36.24</vMP>"));
    // Lines end in CRLF, and the three-space indent of TamanhoIdentacao shows because the
    // configure callback turned IdentarXML on.
    EXPECT_THAT(xml, HasSubstr("\r\n   <infCFe"));
}

}  // namespace
}  // namespace integrator
