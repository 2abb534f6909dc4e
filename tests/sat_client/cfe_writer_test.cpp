/*
 * Checks the XML that TCFe::GerarXML and TCFeCanc::GerarXML build from a model, and the rounding
 * of FormatarDecimal. Most tests start from VendaSimples, change one part of the model, and use
 * Contem to require an exact fragment in the output, so each case pins both the element order and
 * the number formatting of that part. GerarXML(true) output starts with the declaration held in
 * kDeclaracao. Generating also writes back to the model: XMLOriginal receives the text and
 * indRegra is set from EhCombustivel. Gerar therefore works on a copy, so a test can change one
 * field and generate again from the same base.
 */
#include <gtest/gtest.h>

#include <string>

#include "sat_client/cfe.h"
#include "sat_client/cfe_canc.h"
#include "sat_client/xml_writer.h"

using namespace sat_client;

namespace {

// Expected prefix of GerarXML(true) for TCFe, written with no line break after it even when
// indenting.
const std::string kDeclaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// A one-item Simples Nacional sale paid in cash.
TCFe VendaSimples() {
    TCFe cfe;
    cfe.infCFe.versaoDadosEnt = 0.07;
    // Punctuation is left in on purpose: the writer keeps only digits, so "16.716.114/0001-72" is
    // written as 16716114000172, the IE as 111111111111 and CFOP "5.102" as 5102.
    cfe.ide.CNPJ = "16.716.114/0001-72";
    cfe.ide.signAC = "assinatura";
    cfe.ide.numeroCaixa = 1;
    cfe.Emit.CNPJ = "11111111111111";
    cfe.Emit.IE = "111.111.111.111";
    cfe.Emit.indRatISSQN = TindRatISSQN::irNao;
    // Add returns a reference to the new item, which is filled in place.
    TCFeDet& det = cfe.Det.Add();
    det.nItem = 1;
    det.Prod.cProd = "P1";
    det.Prod.xProd = "Cafe";
    det.Prod.CFOP = "5.102";
    det.Prod.uCom = "UN";
    det.Prod.qCom = 2;
    det.Prod.vUnCom = 3.5;
    det.Imposto.ICMS.CSOSN = TCSOSNIcms::csosn102;
    det.Imposto.PIS.CST = TCstPis::pis49;
    det.Imposto.COFINS.CST = TCstCofins::cof49;
    TMP& mp = cfe.Pagto.Add();
    mp.cMP = TCodigoMP::mpDinheiro;
    // 7 equals qCom 2 × vUnCom 3.5, the item's value.
    mp.vMP = 7;
    return cfe;
}

// The model is taken by value, so side effects of GerarXML, such as setting XMLOriginal and
// indRegra, stay on the copy.
std::string Gerar(TCFe cfe) {
    return cfe.GerarXML(true);
}

bool Contem(const std::string& xml, const std::string& trecho) {
    return xml.find(trecho) != std::string::npos;
}

// The full expected text pins the order ide, emit, dest, det, total, pgto. It also shows that
// numeroCaixa is padded to three digits, qCom has four decimals and vUnCom two, indRegra A is
// written though never set, an empty dest is still written as an open/close pair, and total
// carries only vCFeLei12741.
TEST(SatClientSaleDataWriter, WritesTheApplicationsElementsInLayoutOrder) {
    TCFe cfe = VendaSimples();
    EXPECT_EQ(
        cfe.GerarXML(true),
        kDeclaracao +
            "<CFe><infCFe versaoDadosEnt=\"0.07\"><ide><CNPJ>16716114000172</CNPJ><signAC>assinatura</signAC>"
            "<numeroCaixa>001</numeroCaixa></ide><emit><CNPJ>11111111111111</CNPJ><IE>111111111111</IE>"
            "<indRatISSQN>N</indRatISSQN></emit><dest></dest><det nItem=\"1\"><prod><cProd>P1</cProd>"
            "<xProd>Cafe</xProd><CFOP>5102</CFOP><uCom>UN</uCom><qCom>2.0000</qCom><vUnCom>3.50</vUnCom>"
            "<indRegra>A</indRegra></prod><imposto><ICMS><ICMSSN102><Orig>0</Orig><CSOSN>102</CSOSN>"
            "</ICMSSN102></ICMS><PIS><PISSN><CST>49</CST></PISSN></PIS><COFINS><COFINSSN><CST>49</CST>"
            "</COFINSSN></COFINS></imposto></det><total><vCFeLei12741>0.00</vCFeLei12741></total><pgto><MP>"
            "<cMP>01</cMP><vMP>7.00</vMP></MP></pgto></infCFe></CFe>");
    // Generating stores its result in XMLOriginal.
    EXPECT_EQ(cfe.XMLOriginal, cfe.GerarXML(true));
}

// With indentation, each element sits on its own line ending in CRLF, indented TamanhoIdentacao
// spaces per level: 3 for infCFe, 6 for ide, 9 for numeroCaixa. The declaration is not followed by
// a line break.
TEST(SatClientSaleDataWriter, IndentedLayoutPutsEachElementOnItsOwnCrLfLine) {
    TCFe cfe = VendaSimples();
    cfe.IdentarXML = true;
    cfe.TamanhoIdentacao = 3;
    std::string xml = cfe.GerarXML(true);
    const std::string inicio =
        kDeclaracao + "<CFe>\r\n   <infCFe versaoDadosEnt=\"0.07\">\r\n      <ide>\r\n";
    EXPECT_EQ(xml.substr(0, inicio.size()), inicio);
    EXPECT_TRUE(Contem(xml, "\r\n         <numeroCaixa>001</numeroCaixa>\r\n      </ide>\r\n"));
    // An empty element is still split over two lines at the same indent.
    EXPECT_TRUE(Contem(xml, "\r\n      <dest>\r\n      </dest>\r\n"));
    EXPECT_TRUE(Contem(xml, "\r\n               <ICMSSN102>\r\n                  <Orig>0</Orig>\r\n"));
    // 8 is the length of "</CFe>\r\n", so the text ends with a line break after the root.
    EXPECT_EQ(xml.substr(xml.size() - 8), "</CFe>\r\n");
}

TEST(SatClientSaleDataWriter, FuelIsWrittenWithThreePlacesAndTruncation) {
    TCFe cfe = VendaSimples();
    cfe.Det[0].Prod.EhCombustivel = true;
    cfe.Det[0].Prod.vUnCom = 5.4567;
    std::string xml = cfe.GerarXML(true);
    // For fuel, 5.4567 is written with three places as 5.457, still rounded half away, while
    // indRegra is set to T on the model itself.
    EXPECT_TRUE(Contem(xml, "<vUnCom>5.457</vUnCom><indRegra>T</indRegra>"));
    EXPECT_EQ(cfe.Det[0].Prod.indRegra, TindRegra::irTruncamento);
    cfe.Det[0].Prod.EhCombustivel = false;
    xml = cfe.GerarXML(true);
    // Without the fuel flag, two places give 5.46 and indRegra goes back to A.
    EXPECT_TRUE(Contem(xml, "<vUnCom>5.46</vUnCom><indRegra>A</indRegra>"));
    EXPECT_EQ(cfe.Det[0].Prod.indRegra, TindRegra::irArredondamento);
}

TEST(SatClientSaleDataWriter, IcmsGroupByRegimeAndCode) {
    struct TCaso {
        TRegTrib regime;
        TCSTIcms cst;
        TCSOSNIcms csosn;
        const char* esperado;
    };
    // Under RTRegimeNormal only CST counts: 00 and 90 give ICMS00 with pICMS, 60 gives ICMS40
    // without a rate, and 10 gives an empty ICMS. Under RTSimplesNacional only CSOSN counts: 500
    // shares the ICMSSN102 shape, 900 adds pICMS, and 101 leaves ICMS empty.
    const TCaso casos[] = {
        {TRegTrib::RTRegimeNormal, TCSTIcms::cst00, TCSOSNIcms::csosnVazio,
         "<ICMS><ICMS00><Orig>0</Orig><CST>00</CST><pICMS>18.00</pICMS></ICMS00></ICMS>"},
        {TRegTrib::RTRegimeNormal, TCSTIcms::cst90, TCSOSNIcms::csosnVazio,
         "<ICMS><ICMS00><Orig>0</Orig><CST>90</CST><pICMS>18.00</pICMS></ICMS00></ICMS>"},
        {TRegTrib::RTRegimeNormal, TCSTIcms::cst60, TCSOSNIcms::csosnVazio,
         "<ICMS><ICMS40><Orig>0</Orig><CST>60</CST></ICMS40></ICMS>"},
        {TRegTrib::RTRegimeNormal, TCSTIcms::cst10, TCSOSNIcms::csosn102, "<ICMS></ICMS>"},
        {TRegTrib::RTSimplesNacional, TCSTIcms::cst00, TCSOSNIcms::csosn500,
         "<ICMS><ICMSSN102><Orig>0</Orig><CSOSN>500</CSOSN></ICMSSN102></ICMS>"},
        {TRegTrib::RTSimplesNacional, TCSTIcms::cst00, TCSOSNIcms::csosn900,
         "<ICMS><ICMSSN900><Orig>0</Orig><CSOSN>900</CSOSN><pICMS>18.00</pICMS></ICMSSN900></ICMS>"},
        {TRegTrib::RTSimplesNacional, TCSTIcms::cst00, TCSOSNIcms::csosn101, "<ICMS></ICMS>"},
    };
    for (const TCaso& c : casos) {
        TCFe cfe = VendaSimples();
        cfe.Emit.cRegTrib = c.regime;
        cfe.Det[0].Imposto.ICMS.CST = c.cst;
        cfe.Det[0].Imposto.ICMS.CSOSN = c.csosn;
        cfe.Det[0].Imposto.ICMS.pICMS = 18;
        // Wrapping the group between "<imposto>" and "<PIS>" proves it is the first group and
        // complete. A pICMS of 18 is written as 18.00.
        EXPECT_TRUE(Contem(Gerar(cfe), "<imposto>" + std::string(c.esperado) + "<PIS>")) << c.esperado;
    }
}

TEST(SatClientSaleDataWriter, PisAndCofinsGroupsByCst) {
    struct TCaso {
        TCstPis pis;
        TCstCofins cofins;
        double qBCProd;
        const char* pisEsperado;
        const char* cofinsEsperado;
    };
    // CSTs 01 and 05 give the Aliq form, 03 the Qtde form, 06 and 04 the NT form, and 99 and 50
    // the Outr form. Outr uses the quantity pair instead of vBC and the rate once qBCProd is
    // nonzero. Rates are written with four places.
    const TCaso casos[] = {
        {TCstPis::pis01, TCstCofins::cof05, 0,
         "<PIS><PISAliq><CST>01</CST><vBC>10.00</vBC><pPIS>0.0165</pPIS></PISAliq></PIS>",
         "<COFINS><COFINSAliq><CST>05</CST><vBC>10.00</vBC><pCOFINS>0.0760</pCOFINS></COFINSAliq></COFINS>"},
        {TCstPis::pis03, TCstCofins::cof03, 2,
         "<PIS><PISQtde><CST>03</CST><qBCProd>2.0000</qBCProd><vAliqProd>0.5000</vAliqProd></PISQtde></PIS>",
         "<COFINS><COFINSQtde><CST>03</CST><qBCProd>2.0000</qBCProd><vAliqProd>0.5000</vAliqProd></"
         "COFINSQtde>"},
        {TCstPis::pis06, TCstCofins::cof04, 0, "<PIS><PISNT><CST>06</CST></PISNT></PIS>",
         "<COFINS><COFINSNT><CST>04</CST></COFINSNT></COFINS>"},
        {TCstPis::pis99, TCstCofins::cof50, 0,
         "<PIS><PISOutr><CST>99</CST><vBC>10.00</vBC><pPIS>0.0165</pPIS></PISOutr></PIS>",
         "<COFINS><COFINSOutr><CST>50</CST><vBC>10.00</vBC><pCOFINS>0.0760</pCOFINS></COFINSOutr></COFINS>"},
        {TCstPis::pis99, TCstCofins::cof99, 2,
         "<PIS><PISOutr><CST>99</CST><qBCProd>2.0000</qBCProd><vAliqProd>0.5000</vAliqProd></PISOutr></PIS>",
         "<COFINSOutr><CST>99</CST><qBCProd>2.0000</qBCProd>"},
    };
    for (const TCaso& c : casos) {
        TCFe cfe = VendaSimples();
        TCFeImposto& i = cfe.Det[0].Imposto;
        // The braces fill the fields in declaration order: CST, base 10, rate, a zero fourth
        // field, then qBCProd. vAliqProd is 0.5 only when there is a quantity base, which is what
        // switches the Outr and Qtde cases to the quantity form.
        i.PIS = {c.pis, 10, 0.0165, 0, c.qBCProd, c.qBCProd > 0 ? 0.5 : 0};
        i.COFINS = {c.cofins, 10, 0.076, 0, c.qBCProd, c.qBCProd > 0 ? 0.5 : 0};
        std::string xml = Gerar(cfe);
        EXPECT_TRUE(Contem(xml, c.pisEsperado)) << c.pisEsperado << "\n" << xml;
        EXPECT_TRUE(Contem(xml, c.cofinsEsperado)) << c.cofinsEsperado << "\n" << xml;
        // The substitution group stays out while none of its amounts is set.
        EXPECT_FALSE(Contem(xml, "PISST"));
    }
}

// A substitution group appears as soon as one of its value pairs is nonzero: PISST right after
// PIS, COFINSST right after COFINS, each written in the form that matches the pair set.
TEST(SatClientSaleDataWriter, SubstitutionGroupsOnlyWithAnAmount) {
    TCFe cfe = VendaSimples();
    cfe.Det[0].Imposto.PISST.vBc = 10;
    cfe.Det[0].Imposto.PISST.pPis = 0.0165;
    cfe.Det[0].Imposto.COFINSST.qBCProd = 3;
    cfe.Det[0].Imposto.COFINSST.vAliqProd = 0.25;
    std::string xml = Gerar(cfe);
    EXPECT_TRUE(Contem(xml, "</PIS><PISST><vBC>10.00</vBC><pPIS>0.0165</pPIS></PISST><COFINS>"));
    EXPECT_TRUE(
        Contem(xml, "</COFINS><COFINSST><qBCProd>3.0000</qBCProd><vAliqProd>0.2500</vAliqProd></COFINSST>"));
}

TEST(SatClientSaleDataWriter, ServiceItemsCarryIssqnInsteadOfIcms) {
    TCFe cfe = VendaSimples();
    TCFeISSQN& iss = cfe.Det[0].Imposto.ISSQN;
    iss.cNatOp = 1;
    iss.vAliq = 5;
    iss.cMunFG = 3550308;
    iss.cListServ = "01.01";
    iss.indIncFisc = TindIncentivo::iiNao;
    std::string xml = Gerar(cfe);
    EXPECT_FALSE(Contem(xml, "<ICMS>"));
    // With ISSQN data the ICMS group is dropped and ISSQN follows COFINS. cNatOp 1 is padded to
    // "01", iiNao is written as "2", and vDeducISSQN is written even when zero.
    EXPECT_TRUE(
        Contem(xml,
               "</COFINS><ISSQN><vDeducISSQN>0.00</vDeducISSQN><vAliq>5.00</vAliq><cMunFG>3550308</cMunFG>"
               "<cListServ>01.01</cListServ><cNatOp>01</cNatOp><indIncFisc>2</indIncFisc></ISSQN>"));
    // With vAliq back at 0 the ISSQN group is no longer written, yet ICMS stays out while the
    // other ISSQN fields are still filled.
    iss.vAliq = 0;
    xml = Gerar(cfe);
    EXPECT_FALSE(Contem(xml, "<ICMS>"));
    EXPECT_FALSE(Contem(xml, "<ISSQN>"));
}

TEST(SatClientSaleDataWriter, CnpjOrCpfRule) {
    struct TCaso {
        const char* dest;
        const char* esperado;
    };
    // Only digits count: up to 11 digits is a CPF padded to 11 ("191" becomes 00000000191), 12 to
    // 14 is a CNPJ padded to 14, and text with no digits leaves dest empty.
    const TCaso casos[] = {
        {"123.456.789-09", "<dest><CPF>12345678909</CPF></dest>"},
        {"191", "<dest><CPF>00000000191</CPF></dest>"},
        {"11.222.333/0001-81", "<dest><CNPJ>11222333000181</CNPJ></dest>"},
        {"123456789012", "<dest><CNPJ>00123456789012</CNPJ></dest>"},
        {"", "<dest></dest>"},
        {"sem documento", "<dest></dest>"},
    };
    for (const TCaso& c : casos) {
        TCFe cfe = VendaSimples();
        cfe.Dest.CNPJCPF = c.dest;
        EXPECT_TRUE(Contem(Gerar(cfe), c.esperado)) << c.dest;
    }
    TCFe cfe = VendaSimples();
    cfe.ide.CNPJ = "";
    cfe.Emit.CNPJ = "";
    std::string xml = Gerar(cfe);
    // An empty emitter or software-house CNPJ is still written, as 14 zeros.
    EXPECT_TRUE(Contem(xml, "<ide><CNPJ>00000000000000</CNPJ>"));
    EXPECT_TRUE(Contem(xml, "<emit><CNPJ>00000000000000</CNPJ>"));
}

TEST(SatClientSaleDataWriter, EmitterMunicipalRegistrationAndIssqnRegime) {
    TCFe cfe = VendaSimples();
    // An IM of only spaces counts as empty, so neither IM nor cRegTribISSQN is written.
    cfe.Emit.IM = "  ";
    cfe.Emit.cRegTribISSQN = TRegTribISSQN::RTISSMEEPP;
    EXPECT_TRUE(Contem(Gerar(cfe), "<IE>111111111111</IE><indRatISSQN>N</indRatISSQN>"));
    cfe.Emit.IM = "12345";
    // With an IM, RTISSMEEPP is written as 6 between IM and indRatISSQN.
    EXPECT_TRUE(
        Contem(Gerar(cfe), "<IE>111111111111</IE><IM>12345</IM><cRegTribISSQN>6</cRegTribISSQN><indRat"));
    // RTISSNenhum is omitted even when IM is present.
    cfe.Emit.cRegTribISSQN = TRegTribISSQN::RTISSNenhum;
    EXPECT_TRUE(Contem(Gerar(cfe), "<IM>12345</IM><indRatISSQN>"));
}

TEST(SatClientSaleDataWriter, DeliveryGroupAndHouseNumberPadding) {
    TCFe cfe = VendaSimples();
    // The delivery group is left out while all its fields are empty.
    EXPECT_FALSE(Contem(Gerar(cfe), "<entrega>"));
    // The fields are filled in declaration order. The empty third one produces no element.
    cfe.Entrega = {"Rua A", "7", "", "Centro", "Sao Paulo", "SP"};
    EXPECT_TRUE(Contem(Gerar(cfe),
                       "</dest><entrega><xLgr>Rua A</xLgr><nro>007</nro><xBairro>Centro</xBairro>"
                       "<xMun>Sao Paulo</xMun><UF>SP</UF></entrega><det"));
    // Only an all-digit nro shorter than three characters is left-padded with zeros. "7A" and
    // "1234" pass unchanged, and AjustarTagNro=false turns the padding off.
    cfe.Entrega.nro = "12";
    EXPECT_TRUE(Contem(Gerar(cfe), "<nro>012</nro>"));
    cfe.Entrega.nro = "7A";
    EXPECT_TRUE(Contem(Gerar(cfe), "<nro>7A</nro>"));
    cfe.Entrega.nro = "1234";
    EXPECT_TRUE(Contem(Gerar(cfe), "<nro>1234</nro>"));
    cfe.Entrega.nro = "7";
    cfe.AjustarTagNro = false;
    EXPECT_TRUE(Contem(Gerar(cfe), "<nro>7</nro>"));
    TCFe soUF = VendaSimples();
    soUF.Entrega.UF = "SP";
    // One filled field is enough to write the group, and the required siblings then appear as
    // empty self-closing tags.
    EXPECT_TRUE(Contem(Gerar(soUF), "<entrega><xLgr/><nro/><xBairro/><xMun/><UF>SP</UF></entrega>"));
}

TEST(SatClientSaleDataWriter, TextsAreCleaned) {
    struct TCaso {
        const char* xProd;
        const char* esperado;
    };
    // The cases show that Portuguese accents are removed while è and ñ are kept, that & " < > '
    // become entities, and that line breaks are deleted without leaving a space. Edges are
    // trimmed, runs of spaces collapse to one, a character outside the code page becomes '?', and
    // all-space text becomes a self-closing tag.
    const TCaso casos[] = {
        {"Pão & Café", "<xProd>Pao &amp; Cafe</xProd>"},
        {"Ação \"ÚNICA\" <x> 'y'", "<xProd>Acao &quot;UNICA&quot; &lt;x&gt; &#39;y&#39;</xProd>"},
        {"  linha1\r\nlinha2\rlinha3\nfim  ", "<xProd>linha1linha2linha3fim</xProd>"},
        {"muitos     espacos", "<xProd>muitos espacos</xProd>"},
        {"Crème brûlée ñ", "<xProd>Crème brulee ñ</xProd>"},
        {"Pre\xC3\xA7o \xC5\x81odz", "<xProd>Preco ?odz</xProd>"},
        {"   ", "<xProd/>"},
    };
    for (const TCaso& c : casos) {
        TCFe cfe = VendaSimples();
        cfe.Det[0].Prod.xProd = c.xProd;
        EXPECT_TRUE(Contem(Gerar(cfe), c.esperado)) << c.esperado;
    }
    TCFe cfe = VendaSimples();
    // With both cleaning switches off, the accent and the double space reach the output.
    cfe.RetirarAcentos = false;
    cfe.RetirarEspacos = false;
    cfe.Det[0].Prod.xProd = "Pão  doce";
    EXPECT_TRUE(Contem(Gerar(cfe), "<xProd>Pão  doce</xProd>"));
}

TEST(SatClientSaleDataWriter, AdditionalInformationKeepsItsSpaces) {
    TCFe cfe = VendaSimples();
    // infAdic is written only when infCpl has text.
    EXPECT_FALSE(Contem(Gerar(cfe), "<infAdic>"));
    cfe.InfAdic.infCpl = "Mesa  12   obrigado";
    // infCpl is exempt from space collapsing and follows pgto as the last group.
    EXPECT_TRUE(
        Contem(Gerar(cfe), "</pgto><infAdic><infCpl>Mesa  12   obrigado</infCpl></infAdic></infCFe>"));
}

TEST(SatClientSaleDataWriter, TotalsAndPayments) {
    TCFe cfe = VendaSimples();
    std::string xml = Gerar(cfe);
    // An untouched model writes only vCFeLei12741 in total.
    EXPECT_TRUE(Contem(xml, "<total><vCFeLei12741>0.00</vCFeLei12741></total>"));
    cfe.Total.DescAcrEntr.vDescSubtot = 1.5;
    // 2.345 is written as 2.35 because FormatarDecimal rounds the typed value half away from zero.
    cfe.Total.vCFeLei12741 = 2.345;
    cfe.Pagto[0].cMP = TCodigoMP::mpCartaodeCredito;
    cfe.Pagto[0].cAdmC = 4;
    TMP& outro = cfe.Pagto.Add();
    outro.cMP = TCodigoMP::mpOutros;
    outro.vMP = 0;
    xml = Gerar(cfe);
    EXPECT_TRUE(Contem(xml,
                       "<total><DescAcrEntr><vDescSubtot>1.50</vDescSubtot></DescAcrEntr>"
                       "<vCFeLei12741>2.35</vCFeLei12741></total>"));
    // cMP codes use two digits. cAdmC 4 is padded to 004 on the card payment only. A zero-valued
    // payment is still written, as 0.00.
    EXPECT_TRUE(Contem(xml,
                       "<pgto><MP><cMP>03</cMP><vMP>7.00</vMP><cAdmC>004</cAdmC></MP>"
                       "<MP><cMP>99</cMP><vMP>0.00</vMP></MP></pgto>"));
}

TEST(SatClientSaleDataWriter, ItemOptionalsAndCestByVersion) {
    TCFe cfe = VendaSimples();
    TCFeProd& p = cfe.Det[0].Prod;
    p.cEAN = "7891234567895";
    p.NCM = "09012100";
    p.CEST = "1234567";
    p.vDesc = 0.5;
    // New() returns a reference to a fresh entry, assigned here as label and text.
    p.obsFiscoDet.New() = {"Cod. Produto ANP", "210203001"};
    cfe.Det[0].Imposto.vItem12741 = 1.1;
    cfe.Det[0].infAdProd = "moido";
    std::string xml = Gerar(cfe);
    // Optional product fields slot into fixed places: cEAN after cProd and NCM after xProd. With
    // versaoDadosEnt 0.07, CEST is left out even though it is set.
    EXPECT_TRUE(Contem(xml,
                       "<cProd>P1</cProd><cEAN>7891234567895</cEAN><xProd>Cafe</xProd><NCM>09012100</NCM>"
                       "<CFOP>"));
    // vDesc follows indRegra, obsFiscoDet carries its label as the xCampoDet attribute, and
    // vItem12741 opens imposto.
    EXPECT_TRUE(Contem(xml,
                       "<indRegra>A</indRegra><vDesc>0.50</vDesc><obsFiscoDet xCampoDet=\"Cod. Produto ANP\">"
                       "<xTextoDet>210203001</xTextoDet></obsFiscoDet></prod><imposto><vItem12741>1.10"));
    EXPECT_TRUE(Contem(xml, "</imposto><infAdProd>moido</infAdProd></det>"));
    // From 0.08 on, CEST is written between NCM and CFOP.
    cfe.infCFe.versaoDadosEnt = 0.08;
    xml = Gerar(cfe);
    EXPECT_TRUE(Contem(xml, "<infCFe versaoDadosEnt=\"0.08\">"));
    EXPECT_TRUE(Contem(xml, "<NCM>09012100</NCM><CEST>1234567</CEST><CFOP>"));
}

TEST(SatClientDecimalFormat, RoundsTheTypedValueHalfAwayFromZero) {
    struct TCaso {
        double valor;
        int casas;
        const char* esperado;
    };
    // 2.675, 1.005 and 0.125 all round up although the first two are stored slightly below the
    // half. -0.001 rounds to "0.00" with no minus sign, zero places drops the decimal point, and
    // 1e12 is written in full with no exponent.
    const TCaso casos[] = {
        {2.675, 2, "2.68"},
        {1.005, 2, "1.01"},
        {0.125, 2, "0.13"},
        {-0.125, 2, "-0.13"},
        {1234567.891, 2, "1234567.89"},
        {0.00004, 4, "0.0000"},
        {-0.001, 2, "0.00"},
        {10, 0, "10"},
        {5.4565, 3, "5.457"},
        {1e12, 2, "1000000000000.00"},
    };
    for (const TCaso& c : casos) {
        EXPECT_EQ(FormatarDecimal(c.valor, c.casas), c.esperado) << c.valor;
    }
}

TEST(SatClientCancellationDataWriter, WritesKeyIdentificationAndEmptyGroups) {
    TCFeCanc canc;
    canc.infCFe.versao = 0.08;
    canc.infCFe.chCanc = "CFe35261211111111111111590000123450000011234567";
    canc.ide.CNPJ = "16716114000172";
    canc.ide.signAC = "sig";
    canc.ide.numeroCaixa = 1;
    canc.Dest.CNPJCPF = "12345678909";
    // A cancellation carries chCanc as the infCFe attribute and writes emit, dest and total as
    // empty groups. At versao 0.08, dest stays empty even with CNPJCPF set.
    EXPECT_EQ(canc.GerarXML(true),
              kDeclaracao +
                  "<CFeCanc><infCFe chCanc=\"CFe35261211111111111111590000123450000011234567\"><ide>"
                  "<CNPJ>16716114000172</CNPJ><signAC>sig</signAC><numeroCaixa>001</numeroCaixa></ide>"
                  "<emit></emit><dest></dest><total></total></infCFe></CFeCanc>");
    // At versao 0.06 the CPF is written into dest.
    canc.infCFe.versao = 0.06;
    EXPECT_TRUE(Contem(canc.GerarXML(true), "<dest><CPF>12345678909</CPF></dest>"));
    canc.IdentarXML = true;
    // Unlike TCFe, the indented cancellation puts a CRLF after the declaration, and the root
    // starts at column 0.
    const std::string inicio = kDeclaracao + "\r\n<CFeCanc>\r\n";
    EXPECT_EQ(canc.GerarXML(true).substr(0, inicio.size()), inicio);
}

}  // namespace
