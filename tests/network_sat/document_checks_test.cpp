/*
 * Tests the checks that run on a sale or a cancellation before it is sent. It covers schema
 * compilation, CNPJ check digits, and the flag, text and diagnostics that CheckSale and
 * CheckCancellation return. The sale cases are built with the documents.h builders, and some swap
 * in other tax groups through SaleWithTaxes. Each case compares the flag (1 passes, 0 fails) and
 * whether the text was rewritten; text that was not rewritten must be the input unchanged. Other
 * tests fix the serialized form, how libxml2's global error handler and stderr are handled, and
 * how the XML wrapper looks up attributes, extracts fields and treats external entities.
 */
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <string>

#include "network_sat/document_checks.h"
#include "network_sat/schemas.h"
#include "network_sat/xml_documents.h"
#include "tests/network_sat/documents.h"

namespace {

using namespace tolmarlink_test;
using tolmarlink::CheckCancellation;
using tolmarlink::CheckSale;

// Both schema kinds must be compiled in the shared Schemas instance, since every sale or
// cancellation check validates against one of them.
TEST(TolmarlinkSchemas, BothEmbeddedSchemasCompile) {
    EXPECT_TRUE(tolmarlink::Schemas::Instance().IsCompiled(tolmarlink::TSchemaKind::Sale));
    EXPECT_TRUE(tolmarlink::Schemas::Instance().IsCompiled(tolmarlink::TSchemaKind::Cancellation));
}

// Pairs a candidate CNPJ with whether IsValidCnpj must accept it.
struct TCnpjCase {
    const char* cnpj;
    bool valid;
};

void PrintTo(const TCnpjCase& value, std::ostream* out) {
    *out << value.cnpj;
}

class TolmarlinkCnpj : public ::testing::TestWithParam<TCnpjCase> {};

TEST_P(TolmarlinkCnpj, CheckDigits) {
    EXPECT_EQ(tolmarlink::IsValidCnpj(GetParam().cnpj), GetParam().valid);
}

// The cases cover two correct numbers, a changed second check digit, a changed first check digit,
// thirteen and fifteen characters, a letter in place of a digit, and the empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, TolmarlinkCnpj,
    ::testing::Values(TCnpjCase{"11222333000181", true}, TCnpjCase{"16716114000172", true},
                      // First check digit with remainder 10, which counts as 0.
                      TCnpjCase{"00000000000000", true}, TCnpjCase{"11222333000182", false},
                      TCnpjCase{"11222333000191", false}, TCnpjCase{"1122233300018", false},
                      TCnpjCase{"112223330001810", false}, TCnpjCase{"1122233300018a", false},
                      TCnpjCase{"", false}));

// The sale with its one item's tax groups replaced, for the groups a Simples Nacional till writes.
std::string SaleWithTaxes(const std::string& icms, const std::string& pis, const std::string& cofins) {
    // Precondition: every open tag occurs in the sale. Sale() has one item, so the first ICMS, PIS
    // and COFINS spans are that item's whole groups.
    std::string sale = Sale();
    auto swap = [&sale](const std::string& open, const std::string& close, const std::string& with) {
        size_t from = sale.find(open);
        // The close tag is searched from the open tag onward and its length is added, so the span
        // runs from the '<' of the opening tag through the '>' of the closing one.
        size_t to = sale.find(close, from) + close.size();
        sale.replace(from, to - from, with);
    };
    swap("<ICMS>", "</ICMS>", icms);
    swap("<PIS>", "</PIS>", pis);
    swap("<COFINS>", "</COFINS>", cofins);
    return sale;
}

// ICMSSN102 group that the Simples Nacional cases put in place of the builder's ICMS00.
const std::string kSimplesIcms = "<ICMS><ICMSSN102><Orig>0</Orig><CSOSN>400</CSOSN></ICMSSN102></ICMS>";
// PISOutr and COFINSOutr carrying a base together with its rate, the pairing the Outr cases expect
// to pass.
const std::string kPisOutrRate = "<PIS><PISOutr><CST>99</CST><vBC>10.00</vBC><pPIS>0.0000</pPIS></PISOutr></PIS>";
const std::string kCofinsOutrRate =
    "<COFINS><COFINSOutr><CST>99</CST><vBC>10.00</vBC><pCOFINS>0.0000</pCOFINS></COFINSOutr></COFINS>";

// flag is the expected check result, and rewritten tells whether CheckSale must return its own
// serialization instead of the input.
struct TSaleCase {
    const char* name;
    std::string sale;
    int flag;
    bool rewritten;
};

void PrintTo(const TSaleCase& value, std::ostream* out) {
    *out << value.name;
}

class TolmarlinkSaleCheck : public ::testing::TestWithParam<TSaleCase> {};

// When nothing was rewritten, the returned text must equal the input byte for byte.
TEST_P(TolmarlinkSaleCheck, FlagAndDocumentField) {
    const tolmarlink::TDocumentCheck check = CheckSale(GetParam().sale);
    EXPECT_EQ(check.flag, GetParam().flag) << check.diagnostics;
    EXPECT_EQ(check.rewritten, GetParam().rewritten);
    if (!GetParam().rewritten) {
        EXPECT_EQ(check.text, GetParam().sale);
    }
}

// 500 items and 10 payments pass, while 501 items and 11 payments fail. A namespaced root and a
// short cEAN also fail but are still rewritten. Input that does not parse comes back with flag 0
// and not rewritten.
INSTANTIATE_TEST_SUITE_P(
    Cases, TolmarlinkSaleCheck,
    ::testing::Values(
        TSaleCase{"Valid", Sale(), 1, true}, TSaleCase{"FiveHundredItems", Sale(500), 1, true},
        TSaleCase{"FiveHundredOneItems", Sale(501), 0, true}, TSaleCase{"TenPayments", Sale(1, 10), 1, true},
        TSaleCase{"ElevenPayments", Sale(1, 11), 0, true},
        TSaleCase{"RootInANamespace", Sale(1, 1, " xmlns=\"http://www.fazenda.sp.gov.br/sat\""), 0, true},
        // "0" alone breaks the cEAN pattern; the preparation removes it, so the sale passes.
        TSaleCase{"ZeroCeanPrunedBeforeValidation", Sale(2, 1, "", "0"), 1, true},
        TSaleCase{"ShortCeanNotEndingInZeroFails", Sale(1, 1, "", "123"), 0, true},
        // The "other" PIS/COFINS groups carry a base with its rate, or a quantity with its value per
        // unit: the pair the sale writer produces, never a lone member.
        TSaleCase{"SimplesNacionalOutrBaseAndRate", SaleWithTaxes(kSimplesIcms, kPisOutrRate, kCofinsOutrRate), 1,
                  true},
        TSaleCase{"OutrQuantityAndValuePerUnit",
                  SaleWithTaxes(kSimplesIcms,
                                "<PIS><PISOutr><CST>99</CST><qBCProd>2.0000</qBCProd>"
                                "<vAliqProd>0.1000</vAliqProd></PISOutr></PIS>",
                                kCofinsOutrRate),
                  1, true},
        TSaleCase{"OutrBaseWithoutRateFails",
                  SaleWithTaxes(kSimplesIcms, "<PIS><PISOutr><CST>99</CST><vBC>10.00</vBC></PISOutr></PIS>",
                                kCofinsOutrRate),
                  0, true},
        TSaleCase{"NotXml", "venda sem xml", 0, false},
        TSaleCase{"Truncated", Sale().substr(0, 200), 0, false}, TSaleCase{"Empty", "", 0, false},
        // Latin-1 bytes read as UTF-8 do not parse; the sale leaves unchanged.
        TSaleCase{"SingleBytePage", "<?xml version=\"1.0\"?><CFe><infCFe>Jo\xe3o</infCFe></CFe>", 0, false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The serializer writes empty elements as a start and end tag pair; no '/>' may appear anywhere in
// the text.
TEST(TolmarlinkSaleCheck, RewrittenSaleKeepsEmptyElementsAsStartAndEndTag) {
    const tolmarlink::TDocumentCheck check = CheckSale(Sale());
    EXPECT_NE(check.text.find("<dest></dest>"), std::string::npos);
    EXPECT_NE(check.text.find("<total></total>"), std::string::npos);
    EXPECT_EQ(check.text.find("/>"), std::string::npos);
}

// The 8 characters of Obrigado become Obri&#13;gado, and the rewritten text must show five spaces
// between the two halves while the sale still passes.
TEST(TolmarlinkSaleCheck, CarriageReturnReferencesLeaveAsBlanks) {
    std::string sale = Sale();
    sale.replace(sale.find("Obrigado"), 8, "Obri&#13;gado");
    const tolmarlink::TDocumentCheck check = CheckSale(sale);
    EXPECT_EQ(check.flag, 1);
    EXPECT_NE(check.text.find("<infCpl>Obri     gado</infCpl>"), std::string::npos) << check.text;
}

// With eleven payments, validation fails and the reason goes into diagnostics, which names MP.
// Nothing is written to standard error.
TEST(TolmarlinkSaleCheck, ReasonOfAFailedValidationIsKeptForTheLibraryAlone) {
    testing::internal::CaptureStderr();
    const tolmarlink::TDocumentCheck check = CheckSale(Sale(1, 11));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(check.diagnostics.find("MP"), std::string::npos) << check.diagnostics;
}

// Counts calls to an error handler that the host installs in libxml2.
int gHostHandlerCalls = 0;
void HostHandler(void*, xmlErrorPtr) {
    ++gHostHandlerCalls;
}

// The host handler must not be called while CheckSale works on a broken document. A later failing
// parse must reach it, which shows the handler was put back. The handler is cleared at the end
// because it is process-wide state.
TEST(TolmarlinkSaleCheck, HostLibxml2ErrorHandlerIsRestoredAndNotCalledMeanwhile) {
    xmlSetStructuredErrorFunc(nullptr, HostHandler);
    gHostHandlerCalls = 0;
    CheckSale("<CFe><unclosed></CFe>");
    EXPECT_EQ(gHostHandlerCalls, 0);
    xmlDocPtr broken = xmlReadMemory("<a>", 3, nullptr, nullptr, 0);
    EXPECT_EQ(broken, nullptr);
    EXPECT_GT(gHostHandlerCalls, 0);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
}

// chave is the key passed along with the document; nullptr covers a missing key.
struct TCancellationCase {
    const char* name;
    std::string document;
    const char* chave;
    int flag;
};

void PrintTo(const TCancellationCase& value, std::ostream* out) {
    *out << value.name;
}

class TolmarlinkCancellationCheck : public ::testing::TestWithParam<TCancellationCase> {};

// The text is rewritten exactly when the check passes. A failing cancellation keeps its text, and
// a passing one is reserialized with its empty groups written as start and end tags.
TEST_P(TolmarlinkCancellationCheck, FlagAndDocumentField) {
    const tolmarlink::TDocumentCheck check = CheckCancellation(GetParam().document, GetParam().chave);
    EXPECT_EQ(check.flag, GetParam().flag) << check.diagnostics;
    EXPECT_EQ(check.rewritten, GetParam().flag == 1);
    if (GetParam().flag == 0) {
        EXPECT_EQ(check.text, GetParam().document);
    } else {
        EXPECT_NE(check.text.find("<emit></emit>"), std::string::npos);
        EXPECT_NE(check.text.find("<infAdic></infAdic>"), std::string::npos);
    }
}

// Variants of the 47-character key: one character short, a lower-case prefix, all zeros, and one
// character too long.
const std::string kKey43 = kKey.substr(0, 43);
const std::string kLowerKey = "cfe" + kKey.substr(3);
const std::string kZeroKey(47, '0');
const std::string kKey48 = kKey + "1";

// A pass needs the chave to equal chCanc exactly, case included, at the right length. The ide CNPJ
// must have correct check digits and must not be all zeros, even though IsValidCnpj accepts
// fourteen zeros.
INSTANTIATE_TEST_SUITE_P(
    Cases, TolmarlinkCancellationCheck,
    ::testing::Values(
        TCancellationCase{"Valid", Cancellation(), kKey.c_str(), 1},
        TCancellationCase{"ChaveOf43Characters", Cancellation(), kKey43.c_str(), 0},
        TCancellationCase{"ChaveDiffersInLetterCase", Cancellation(), kLowerKey.c_str(), 0},
        TCancellationCase{"ChaveAbsent", Cancellation(), nullptr, 0},
        TCancellationCase{"OnlyZerosEverywhere", Cancellation(kZeroKey), kZeroKey.c_str(), 0},
        TCancellationCase{"IdeCnpjOfZeros", Cancellation(kKey, "00000000000000"), kKey.c_str(), 0},
        TCancellationCase{"IdeCnpjWrongCheckDigit", Cancellation(kKey, "16716114000171"), kKey.c_str(), 0},
        TCancellationCase{"ChCancOfWrongLength", Cancellation(kKey48), kKey48.c_str(), 0},
        TCancellationCase{"NotXml", "cancelamento", kKey.c_str(), 0},
        TCancellationCase{"Empty", "", kKey.c_str(), 0}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A lone segment refers to the root, and the first path segment is not matched against the root's
// name, as /whatever/x shows. Empty segments are skipped. At each level the last child with the
// name is taken, so /r/x/y reaches v=b under the second x.
TEST(TolmarlinkXmlDocument, AttributeAtWalksToTheLastChildOfEachName) {
    ns_Xml::XmlDeCFe document;
    const std::string text =
        "<r a=\"root\"><x n=\"1\"><y v=\"first\"/></x><x n=\"2\"><y v=\"a\"/><y v=\"b\"/></x></r>";
    ASSERT_TRUE(document.Load(text.data(), text.size()));
    EXPECT_EQ(document.AttributeAt("/whatever/x", "n"), "2");
    EXPECT_EQ(document.AttributeAt("/r/x/y", "v"), "b");
    EXPECT_EQ(document.AttributeAt("r", "a"), "root");
    EXPECT_EQ(document.AttributeAt("//r//x//", "n"), "2");
    EXPECT_EQ(document.AttributeAt("/r/z", "n"), std::nullopt);
    EXPECT_EQ(document.AttributeAt("/r/x", "missing"), std::nullopt);
}

// Extract reads chCanc from infCFe and the CNPJ under ide, not under emit, with &amp; decoded; of
// the two ide groups, the first one's CNPJ is the one taken.
TEST(TolmarlinkXmlDocument, ExtractReadsChCancAndTheIdeCnpjWithEntitiesReplaced) {
    ns_Xml::XmlDeCFeCancelar document;
    const std::string text =
        "<CFeCanc><infCFe chCanc=\"K&amp;1\"><emit><CNPJ>999</CNPJ></emit><ide><CNPJ>1&amp;2</CNPJ></ide>"
        "<ide><CNPJ>333</CNPJ></ide></infCFe></CFeCanc>";
    ASSERT_TRUE(document.Load(text.data(), text.size()));
    document.Extract();
    EXPECT_EQ(document.chCanc, "K&1");
    EXPECT_EQ(document.ideCNPJ, "1&2");
}

// Load accepts a document that declares a SYSTEM entity, but the entity stays a reference in the
// serialization and the file it names is not read in.
TEST(TolmarlinkXmlDocument, ExternalEntitiesAreNotFetched) {
    const std::string text =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e SYSTEM "
        "\"file:///etc/hostname\">]><r><CNPJ>&e;</CNPJ></r>";
    ns_Xml::XmlDeCFeCancelar document;
    ASSERT_TRUE(document.Load(text.data(), text.size()));
    EXPECT_EQ(document.Serialize().find("localhost"), std::string::npos);
    EXPECT_NE(document.Serialize().find("&e;"), std::string::npos);
}

}  // namespace
