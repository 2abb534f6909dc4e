/*
 * Tests ReadNfeDocuments, which parses an XML text into a TNfeReadResult holding a TNFe for each
 * NFe found, or an error message. The cases check field mapping on fixtures and that values are
 * taken only from their own group. They also cover trimming and decoding of text and the detection
 * of encodings. A parameterised table lists texts that must be refused with no documents and a
 * message pointing at the bad field.
 */
#include "nfe/nfe_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace nfe {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Reads a fixture byte for byte. A missing file is reported as a test failure but still returns an
// empty string, so the caller carries on.
std::string Fixture(const std::string& name) {
    std::ifstream file(std::string(NFE_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A minimal document around one item, for the cases that only care about one field.
std::string WithItem(const std::string& prod, const std::string& imposto = "") {
    // Declares the namespace and holds one det with nItem 1, so field paths in error messages
    // start with det[1].
    return "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe1\"><det nItem=\"1\"><prod>" +
           prod + "</prod><imposto>" + imposto + "</imposto></det></infNFe></NFe>";
}

TEST(NfeReader, ReadsEveryFieldOfABareNfce) {
    const TNfeReadResult read = ReadNfeDocuments(Fixture("nfce_two_items.xml"));
    ASSERT_THAT(read.Error, IsEmpty());
    ASSERT_EQ(read.Documents.size(), 1u);
    const TNFe& nfe = read.Documents[0];

    EXPECT_EQ(nfe.infNFe.Id, "NFe35260312345678000195650010000012341000012345");
    EXPECT_EQ(nfe.infNFe.versao, "4.00");
    EXPECT_EQ(nfe.Ide.cUF, 35);
    EXPECT_EQ(nfe.Ide.mod, 65);
    EXPECT_EQ(nfe.Ide.serie, 1);
    EXPECT_EQ(nfe.Ide.nNF, 1234);
    // dhEmi stays a string, its offset included.
    EXPECT_EQ(nfe.Ide.dhEmi, "2026-03-10T14:05:00-02:00");
    EXPECT_EQ(nfe.Ide.tpAmb, 2);

    // CNPJCPF returns the CNPJ here; the proc fixture shows it returning the CPF when CNPJ is
    // empty.
    EXPECT_EQ(nfe.Emit.CNPJCPF(), "12345678000195");
    EXPECT_EQ(nfe.Emit.xNome, "Mercadinho São João Ltda");
    EXPECT_EQ(nfe.Emit.IE, "111.222.333.444");
    EXPECT_EQ(nfe.Emit.IM, "98765");
    EXPECT_EQ(nfe.Emit.CRT, 3);

    // The CPF keeps its punctuation, so values are taken as written, not normalised.
    EXPECT_EQ(nfe.Dest.CPF, "123.456.789-09");
    EXPECT_EQ(nfe.Dest.CNPJ, "");
    EXPECT_EQ(nfe.Dest.xNome, "José D'Ávila & Filhos");

    EXPECT_EQ(nfe.Entrega.xLgr, "Rua Um");
    EXPECT_EQ(nfe.Entrega.nro, "7");
    EXPECT_EQ(nfe.Entrega.xCpl, "Fundos");
    EXPECT_EQ(nfe.Entrega.xBairro, "Centro");
    EXPECT_EQ(nfe.Entrega.xMun, "São Paulo");
    EXPECT_EQ(nfe.Entrega.UF, "SP");

    ASSERT_EQ(nfe.Det.size(), 2u);
    const TDet& first = nfe.Det[0];
    EXPECT_EQ(first.nItem, 1);
    EXPECT_EQ(first.prod.cProd, "AB-12.3/4");
    EXPECT_EQ(first.prod.cEAN, "7891234567895");
    EXPECT_EQ(first.prod.xProd, "Café (torrado) - 500g nº 1");
    EXPECT_EQ(first.prod.NCM, "09012100");
    EXPECT_EQ(first.prod.CEST, "1700100");
    EXPECT_EQ(first.prod.CFOP, "5102");
    EXPECT_EQ(first.prod.uCom, "UN");
    EXPECT_DOUBLE_EQ(first.prod.qCom, 2.0);
    EXPECT_DOUBLE_EQ(first.prod.vUnCom, 12.3456789012);
    EXPECT_DOUBLE_EQ(first.prod.vProd, 24.69);
    EXPECT_DOUBLE_EQ(first.prod.vDesc, 0.5);
    EXPECT_DOUBLE_EQ(first.prod.vOutro, 0.1);
    // Without a comb group, cProdANP stays 0.
    EXPECT_EQ(first.prod.comb.cProdANP, 0);
    EXPECT_DOUBLE_EQ(first.imposto.vTotTrib, 3.21);
    // Grupo names the ICMS subgroup element the item used. CST and CSOSN are filled only when that
    // element holds them.
    EXPECT_EQ(first.imposto.ICMS.Grupo, "ICMS00");
    EXPECT_EQ(first.imposto.ICMS.orig, "0");
    EXPECT_EQ(first.imposto.ICMS.CST, "00");
    EXPECT_EQ(first.imposto.ICMS.CSOSN, "");
    EXPECT_DOUBLE_EQ(first.imposto.ICMS.pICMS, 18.0);
    EXPECT_DOUBLE_EQ(first.imposto.ICMS.vBC, 24.29);
    EXPECT_EQ(first.imposto.PIS.Grupo, "PISAliq");
    EXPECT_EQ(first.imposto.PIS.CST, "01");
    EXPECT_DOUBLE_EQ(first.imposto.PIS.vBC, 24.29);
    EXPECT_DOUBLE_EQ(first.imposto.PIS.pPIS, 1.65);
    EXPECT_EQ(first.imposto.COFINS.CST, "01");
    EXPECT_DOUBLE_EQ(first.imposto.COFINS.pCOFINS, 7.6);
    EXPECT_EQ(first.infAdProd, "Lote 42");

    const TDet& second = nfe.Det[1];
    EXPECT_EQ(second.nItem, 2);
    EXPECT_EQ(second.prod.comb.cProdANP, 320102001);
    EXPECT_EQ(second.prod.comb.descANP, "GASOLINA C COMUM");
    EXPECT_EQ(second.imposto.ICMS.Grupo, "ICMS60");
    EXPECT_EQ(second.imposto.ICMS.CST, "60");
    EXPECT_EQ(second.imposto.PIS.Grupo, "PISNT");
    EXPECT_EQ(second.imposto.PIS.CST, "04");
    EXPECT_EQ(second.imposto.COFINS.CST, "04");
    EXPECT_EQ(second.infAdProd, "");

    EXPECT_DOUBLE_EQ(nfe.Total.vNF, 86.23);
    ASSERT_EQ(nfe.pag.detPag.size(), 2u);
    // tPag is compared as text, so codes such as 01 keep their leading zero.
    EXPECT_EQ(nfe.pag.detPag[0].tPag, "01");
    EXPECT_DOUBLE_EQ(nfe.pag.detPag[0].vPag, 50.0);
    EXPECT_EQ(nfe.pag.detPag[1].indPag, "0");
    EXPECT_EQ(nfe.pag.detPag[1].tPag, "03");
    EXPECT_DOUBLE_EQ(nfe.pag.detPag[1].vPag, 40.0);
    EXPECT_DOUBLE_EQ(nfe.pag.vTroco, 3.77);
    EXPECT_EQ(nfe.InfAdic.infAdFisco, "Fisco");
    EXPECT_EQ(nfe.InfAdic.infCpl, "Obrigado   pela preferência");
}

TEST(NfeReader, ReadsTheNfeInsideAnNfeProcAndNothingOfTheProtocol) {
    const TNfeReadResult read = ReadNfeDocuments(Fixture("nfe_proc_simples.xml"));
    ASSERT_THAT(read.Error, IsEmpty());
    ASSERT_EQ(read.Documents.size(), 1u);
    const TNFe& nfe = read.Documents[0];
    EXPECT_EQ(nfe.infNFe.Id, "NFe35260398765432000110550020000000071000000071");
    EXPECT_EQ(nfe.Ide.mod, 55);
    EXPECT_EQ(nfe.Ide.serie, 2);
    EXPECT_EQ(nfe.Ide.nNF, 7);
    // protNFe also has a tpAmb, but only the NFe's own ide is read, so this stays at its default
    // of 0.
    EXPECT_EQ(nfe.Ide.tpAmb, 0) << "tpAmb of protNFe must not leak into ide";
    EXPECT_EQ(nfe.Emit.CNPJ, "");
    // With CNPJ empty, CNPJCPF returns the emitter's CPF.
    EXPECT_EQ(nfe.Emit.CNPJCPF(), "98765432100");
    EXPECT_EQ(nfe.Emit.CRT, 1);
    ASSERT_EQ(nfe.Det.size(), 1u);
    EXPECT_EQ(nfe.Det[0].prod.xProd, "Pão");
    EXPECT_EQ(nfe.Det[0].imposto.ICMS.CSOSN, "102");
    EXPECT_EQ(nfe.Det[0].imposto.ICMS.CST, "");
    EXPECT_EQ(nfe.Det[0].imposto.PIS.Grupo, "PISOutr");
    // PISOutr carries quantity-based fields, which are read into qBCProd and vAliqProd.
    EXPECT_DOUBLE_EQ(nfe.Det[0].imposto.PIS.qBCProd, 1.25);
    EXPECT_DOUBLE_EQ(nfe.Det[0].imposto.PIS.vAliqProd, 0.1);
    EXPECT_DOUBLE_EQ(nfe.Det[0].imposto.COFINS.vBC, 25.0);
    ASSERT_EQ(nfe.pag.detPag.size(), 1u);
    EXPECT_EQ(nfe.pag.detPag[0].tPag, "17");
}

TEST(NfeReader, ReadsEveryNfeOfALot) {
    const std::string lot =
        "<enviNFe versao=\"4.00\"><idLote>1</idLote>"
        "<NFe><infNFe Id=\"NFeA\"><ide><nNF>1</nNF></ide></infNFe></NFe>"
        "<NFe><infNFe Id=\"NFeB\"><ide><nNF>2</nNF></ide></infNFe></NFe></enviNFe>";
    const TNfeReadResult read = ReadNfeDocuments(lot);
    ASSERT_THAT(read.Error, IsEmpty());
    // Each NFe of an enviNFe lot becomes one document, in document order.
    ASSERT_EQ(read.Documents.size(), 2u);
    EXPECT_EQ(read.Documents[0].infNFe.Id, "NFeA");
    EXPECT_EQ(read.Documents[1].Ide.nNF, 2);
}

TEST(NfeReader, TextWithoutNfeGivesNoDocumentAndNoError) {
    // An empty result with no error is how the reader reports text that holds no NFe, even when
    // the text is a different document kind.
    for (const std::string& text : {Fixture("no_nfe.xml"), std::string("<CFe><infCFe/></CFe>")}) {
        const TNfeReadResult read = ReadNfeDocuments(text);
        EXPECT_THAT(read.Error, IsEmpty()) << text;
        EXPECT_THAT(read.Documents, IsEmpty()) << text;
    }
}

TEST(NfeReader, SameNamesOutsideTheirGroupAreNotTaken) {
    // xNome and CNPJ of the emitter's address, a nested NFe inside an item, and fields of groups
    // the model does not know must not overwrite what the document's own groups say.
    const std::string text =
        "<NFe><infNFe Id=\"NFe1\"><ide><mod>65</mod></ide>"
        "<emit><CNPJ>111</CNPJ><enderEmit><xNome>wrong</xNome><CNPJ>999</CNPJ></enderEmit>"
        "<xNome>right</xNome></emit>"
        "<det nItem=\"1\"><prod><cProd>P</cProd><DI><cProd>wrong</cProd></DI>"
        "<NFe><infNFe><ide><mod>55</mod></ide></infNFe></NFe></prod>"
        "<imposto><ICMSUFDest><vBCUFDest>1.00</vBCUFDest></ICMSUFDest><PISST><CST>99</CST></PISST>"
        "</imposto></det><retirada><xLgr>wrong</xLgr></retirada></infNFe></NFe>";
    // Fields are matched by their full path, so the following are skipped: the emitter's address,
    // the DI inside prod, the NFe nested in the item, ICMSUFDest, PISST and retirada. The nested
    // NFe does not add a second document either.
    const TNfeReadResult read = ReadNfeDocuments(text);
    ASSERT_THAT(read.Error, IsEmpty());
    ASSERT_EQ(read.Documents.size(), 1u);
    const TNFe& nfe = read.Documents[0];
    EXPECT_EQ(nfe.Ide.mod, 65);
    EXPECT_EQ(nfe.Emit.CNPJ, "111");
    EXPECT_EQ(nfe.Emit.xNome, "right");
    ASSERT_EQ(nfe.Det.size(), 1u);
    EXPECT_EQ(nfe.Det[0].prod.cProd, "P");
    EXPECT_EQ(nfe.Det[0].imposto.PIS.CST, "");
    EXPECT_EQ(nfe.Entrega.xLgr, "");
}

TEST(NfeReader, LeafThatHoldsElementsIsNoValue) {
    const TNfeReadResult read = ReadNfeDocuments(WithItem("<cProd>A<b>x</b>B</cProd><xProd>ok</xProd>"));
    ASSERT_THAT(read.Error, IsEmpty());
    // An element with child elements yields an empty value rather than the concatenated text AB.
    EXPECT_EQ(read.Documents.at(0).Det.at(0).prod.cProd, "");
    EXPECT_EQ(read.Documents.at(0).Det.at(0).prod.xProd, "ok");
}

TEST(NfeReader, TextsAreTrimmedAndEntitiesAndCdataDecoded) {
    const TNfeReadResult read = ReadNfeDocuments(
        WithItem("<cProd>\n  A&amp;B&#233;  \n</cProd><xProd><![CDATA[<b>]]> &lt;x&gt;</xProd>"));
    ASSERT_THAT(read.Error, IsEmpty());
    // Leading and trailing whitespace, newlines included, is trimmed, and &amp; and the character
    // reference &#233; are decoded.
    EXPECT_EQ(read.Documents.at(0).Det.at(0).prod.cProd, "A&Bé");
    // CDATA is taken literally and joins the decoded entities, with the space between them kept.
    EXPECT_EQ(read.Documents.at(0).Det.at(0).prod.xProd, "<b> <x>");
}

TEST(NfeReader, EightBitTextWithoutDeclarationIsReadInTheSystemCodePage) {
    const TNfeReadResult read = ReadNfeDocuments(WithItem("<xProd>P\xE3o de a\xE7\xFA\x63\x61r</xProd>"));
    ASSERT_THAT(read.Error, IsEmpty());
    // With no encoding declaration, the 8-bit bytes are read in the system code page and returned
    // as UTF-8.
    EXPECT_EQ(read.Documents.at(0).Det.at(0).prod.xProd, "Pão de açúcar");
}

TEST(NfeReader, DeclaredEncodingIsHonoured) {
    const TNfeReadResult read = ReadNfeDocuments("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
                                                 WithItem("<xProd>P\xE3o</xProd>"));
    ASSERT_THAT(read.Error, IsEmpty());
    EXPECT_EQ(read.Documents.at(0).Det.at(0).prod.xProd, "Pão");
}

TEST(NfeReader, Utf16WithByteOrderMarkIsNotTakenForEightBitText) {
    std::string utf16 = "\xFF\xFE";
    // Each ASCII character followed by a zero byte, after the FF FE mark, gives little-endian
    // UTF-16. The reader must detect it before falling back to 8-bit text.
    for (char c : WithItem("<xProd>Pao</xProd>")) {
        utf16 += c;
        utf16 += '\0';
    }
    const TNfeReadResult read = ReadNfeDocuments(utf16);
    ASSERT_THAT(read.Error, IsEmpty());
    EXPECT_EQ(read.Documents.at(0).Det.at(0).prod.xProd, "Pao");
}

struct TBadText {
    const char* Name;
    std::string Text;
    const char* Message;
};

class NfeReaderRefuses : public ::testing::TestWithParam<TBadText> {};

TEST_P(NfeReaderRefuses, WithAClearMessageAndNoDocument) {
    // Every bad text must yield an empty document list, even when an earlier NFe in it was valid,
    // and an error containing the expected fragment.
    const TNfeReadResult read = ReadNfeDocuments(GetParam().Text);
    EXPECT_THAT(read.Documents, IsEmpty());
    EXPECT_THAT(read.Error, HasSubstr(GetParam().Message));
}

// Messages name the field by its path inside infNFe, such as det[1]/prod/qCom, with the offending
// value quoted. Decimals need a point, no exponent and, for amounts such as vDesc, no sign. nItem
// must be a number, and an eleven-digit mod is out of range. A DOCTYPE makes the whole text
// refused with a message naming it. Each row's Name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    BadTexts, NfeReaderRefuses,
    ::testing::Values(
        TBadText{"Empty", "", "XML inválido"},
        TBadText{"NotXml", "FALHA: sem documento", "XML inválido (linha 1)"},
        TBadText{"Truncated", WithItem("<cProd>A</cProd>").substr(0, 80), "XML inválido"},
        TBadText{"CommaDecimal", WithItem("<qCom>1,5</qCom>"), "det[1]/prod/qCom: \"1,5\""},
        TBadText{"NegativeAmount", WithItem("<vDesc>-1.00</vDesc>"), "det[1]/prod/vDesc"},
        TBadText{"Exponent", WithItem("<vUnCom>1e3</vUnCom>"), "det[1]/prod/vUnCom"},
        TBadText{"BadPercent", WithItem("", "<ICMS><ICMS00><pICMS>x</pICMS></ICMS00></ICMS>"),
                 "det[1]/imposto/ICMS/ICMS00/pICMS"},
        TBadText{"BadItemNumber", "<NFe><infNFe><det nItem=\"one\"/></infNFe></NFe>", "det/@nItem"},
        TBadText{"BadModel", "<NFe><infNFe><ide><mod>6S</mod></ide></infNFe></NFe>", "ide/mod: \"6S\""},
        TBadText{"ModelOutOfRange", "<NFe><infNFe><ide><mod>99999999999</mod></ide></infNFe></NFe>",
                 "ide/mod"},
        TBadText{"BadAnpCode", WithItem("<comb><cProdANP>32A</cProdANP></comb>"), "comb/cProdANP"},
        TBadText{"BadErrorAfterGoodDocument",
                 "<l><NFe><infNFe><ide><nNF>1</nNF></ide></infNFe></NFe>"
                 "<NFe><infNFe><ide><nNF>x</nNF></ide></infNFe></NFe></l>",
                 "ide/nNF"},
        TBadText{"Doctype",
                 "<!DOCTYPE NFe [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>" +
                     WithItem("<xProd>&b;</xProd>"),
                 "DOCTYPE"}),
    [](const ::testing::TestParamInfo<TBadText>& param) { return param.param.Name; });

}  // namespace
}  // namespace nfe
