/*
 * Tests SplitNFeTexts, which cuts an XML text into one TNFeText per NFe element, keeping the
 * element's bytes and reading a few fields from it and from its surroundings. Texts it cannot pass
 * on as written make it throw ENfeException.
 */
#include "nfe/document_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nfe/nfe_exception.h"

namespace nfe {
namespace {

using ::testing::HasSubstr;

// An infNFe with no namespace declaration of its own, reused inside different wrappers.
const std::string kInner =
    "<infNFe versao=\"4.00\" Id=\"NFe35260112345678000195650010000012341000012345\"><ide><tpAmb>2</tpAmb>"
    "<tpEmis>1</tpEmis><dhEmi>2026-01-15T10:00:00-03:00</dhEmi></ide><total><ICMSTot><vNF>10.50</vNF></"
    "ICMSTot>"
    "</total></infNFe>";

TEST(DocumentText, NFeOfAProcessedDocumentKeepsItsBytesGetsTheNamespaceAndTheProtocol) {
    const std::string text =
        "<?xml version=\"1.0\"?>\n<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
        "versao=\"4.00\"><NFe>\n  " +
        kInner +
        "</NFe ><protNFe><infProt><chNFe>"
        "35260112345678000195650010000012341000012345</chNFe><nProt>135000000000007</nProt>"
        "</infProt></protNFe></nfeProc>";
    const std::vector<TNFeText> documents = SplitNFeTexts(text);
    ASSERT_EQ(documents.size(), 1u);
    // The original newline, the indentation and the space in "</NFe >" survive; only the nfeProc's
    // default namespace is added to the start tag.
    EXPECT_EQ(documents[0].XML,
              "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">\n  " + kInner + "</NFe >");
    EXPECT_EQ(documents[0].Id, "NFe35260112345678000195650010000012341000012345");
    // nProt comes from the protNFe that sits beside the NFe inside nfeProc.
    EXPECT_EQ(documents[0].nProt, "135000000000007");
    EXPECT_EQ(documents[0].tpEmis, "1");
    EXPECT_EQ(documents[0].tpAmb, "2");
    EXPECT_EQ(documents[0].vNF, "10.50");
    EXPECT_FALSE(documents[0].TemInfNFeSupl);
}

TEST(DocumentText, EachNFeOfALotAndCommentsOrCdataAreNoElements) {
    const std::string second =
        "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe2\"/>"
        "<infNFeSupl><qrCode><![CDATA[<NFe>]]></qrCode></infNFeSupl></NFe>";
    // The commented <NFe> and the <NFe> inside the second document's CDATA are not elements, so
    // exactly two documents come out.
    const std::string text = "<lote><!-- <NFe> --><NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">" +
                             kInner + "</NFe>" + second + "</lote>";
    const std::vector<TNFeText> documents = SplitNFeTexts(text);
    ASSERT_EQ(documents.size(), 2u);
    // The second NFe already declares the namespace, so its text comes back verbatim.
    EXPECT_EQ(documents[1].XML, second);
    EXPECT_EQ(documents[1].Id, "NFe2");
    EXPECT_TRUE(documents[1].TemInfNFeSupl);
    EXPECT_TRUE(documents[0].nProt.empty());
}

TEST(DocumentText, RecipientKindAndIdForTheQRCode) {
    struct TCase {
        const char* Dest;
        const char* Tipo;
        const char* Id;
    };
    // CNPJ gives type 1 and CPF type 2. idEstrangeiro gives type 3 with an empty id, even when one
    // is written. No dest leaves both fields empty.
    const TCase cases[] = {
        {"", "", ""},
        {"<dest><CNPJ>11222333000181</CNPJ><xNome>A</xNome></dest>", "1", "11222333000181"},
        {"<dest><CPF>12345678909</CPF></dest>", "2", "12345678909"},
        {"<dest><idEstrangeiro>AB1234567</idEstrangeiro></dest>", "3", ""},
        {"<dest><idEstrangeiro/></dest>", "3", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Dest);
        const std::string text =
            "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe1\"><ide/>" +
            std::string(c.Dest) + "</infNFe></NFe>";
        const std::vector<TNFeText> documents = SplitNFeTexts(text);
        ASSERT_EQ(documents.size(), 1u);
        EXPECT_EQ(documents[0].DestIdTipo, c.Tipo);
        EXPECT_EQ(documents[0].DestId, c.Id);
    }
}

TEST(DocumentText, TextThatCannotBeSentAsWrittenIsRefused) {
    // A prefixed NFe element is refused with a message mentioning prefixo, and unfinished XML is
    // refused too.
    EXPECT_THAT(
        [] {
            SplitNFeTexts(
                "<n:NFe xmlns:n=\"http://www.portalfiscal.inf.br/nfe\"><n:infNFe Id=\"a\"/></n:NFe>");
        },
        ::testing::ThrowsMessage<ENfeException>(HasSubstr("prefixo")));
    EXPECT_THROW(SplitNFeTexts("<NFe><infNFe"), ENfeException);
}

}  // namespace
}  // namespace nfe
