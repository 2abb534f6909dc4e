/*
 * Checks how TCFe and TCFeCanc read XML through SetXMLString: which model fields get filled, that
 * the received bytes are kept in XMLOriginal and returned unchanged by AsXMLString, and how letter
 * case, single-byte encodings, impossible dates and malformed input are handled. Mensagem turns an
 * expected ESatErro into its text so that cases can compare messages. Trocar rewrites one fragment
 * of a fixture to build a variant document. Each test builds its own model, so the tests share no
 * state.
 */
#include <gtest/gtest.h>

#include <string>

#include "sat_client/cfe.h"
#include "sat_client/cfe_canc.h"
#include "sat_client/sat_error.h"
#include "test_util.h"

using namespace sat_client;

namespace {

// Only ESatErro is caught, so any other exception type escapes and fails the test instead of being
// compared as a message; "<no error>" stands for a normal return.
std::string Mensagem(const std::function<void()>& acao) {
    try {
        acao();
    } catch (const ESatErro& e) {
        return e.what();
    }
    return "<no error>";
}

// Only the first occurrence is replaced. If the fragment is absent, find gives npos and replace
// would throw std::out_of_range, so the EXPECT_NE first reports which fragment the fixture no
// longer contains.
std::string Trocar(std::string texto, const std::string& de, const std::string& para) {
    size_t pos = texto.find(de);
    EXPECT_NE(pos, std::string::npos) << de;
    return texto.replace(pos, de.size(), para);
}

TEST(SatClientCFeReader, ReadsTheFieldsTheCancellationNeedsAndKeepsTheBytes) {
    std::string xml = Fixture("cfe_autorizado.xml");
    TCFe cfe;
    // The flag is set before reading to show that a read document is handed back byte for byte,
    // not regenerated with indentation, and that reading does not reset the flag.
    cfe.IdentarXML = true;
    cfe.SetXMLString(xml);
    EXPECT_EQ(cfe.XMLOriginal, xml);
    EXPECT_EQ(cfe.AsXMLString(), xml);
    EXPECT_TRUE(cfe.IdentarXML);
    // Strings are compared as decoded text, so accented letters and the ampersand in Emit.xNome
    // must come back as plain characters, not as entities.
    EXPECT_EQ(cfe.infCFe.ID, "35261211111111111111590000123450000011234567");
    EXPECT_DOUBLE_EQ(cfe.infCFe.versao, 0.08);
    EXPECT_EQ(cfe.infCFe.versaoSB, 10000);
    EXPECT_EQ(cfe.ide.dEmi, (TDateTime{2026, 12, 13, 0, 5, 1}));
    EXPECT_EQ(cfe.ide.hEmi, (TDateTime{2026, 12, 13, 0, 5, 1}));
    EXPECT_EQ(cfe.ide.CNPJ, "16716114000172");
    EXPECT_EQ(cfe.ide.signAC, "SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT");
    EXPECT_EQ(cfe.ide.numeroCaixa, 1);
    EXPECT_EQ(cfe.ide.nserieSAT, 12345);
    EXPECT_EQ(cfe.Dest.CNPJCPF, "12345678909");
    EXPECT_EQ(cfe.Dest.xNome, "José");
    EXPECT_EQ(cfe.Emit.xNome, "Padaria P&P Ltda");
    EXPECT_EQ(cfe.Emit.EnderEmit.xMun, "São Paulo");
    EXPECT_EQ(cfe.Emit.cRegTrib, TRegTrib::RTRegimeNormal);
    // ASSERT rather than EXPECT, so the Det[0] lookups below never run on an empty list.
    ASSERT_EQ(cfe.Det.Count(), 1u);
    EXPECT_EQ(cfe.Det[0].Prod.xProd, "Pão francês");
    EXPECT_DOUBLE_EQ(cfe.Det[0].Prod.qCom, 1.5);
    EXPECT_EQ(cfe.Det[0].Imposto.ICMS.CST, TCSTIcms::cst00);
    EXPECT_DOUBLE_EQ(cfe.Det[0].Imposto.COFINS.pCOFINS, 0.076);
    EXPECT_DOUBLE_EQ(cfe.Total.vCFe, 15);
    ASSERT_EQ(cfe.Pagto.Count(), 1u);
    EXPECT_DOUBLE_EQ(cfe.Pagto.vTroco, 5);
    EXPECT_EQ(cfe.signature.SignatureValue, "SIGVALUE");
}

// An authorised document (one with an Id) replaces the whole model: infCpl, which the fixture does
// not set, is cleared, and the two items added earlier are dropped. Sale data is handled
// differently in SaleDataWithoutSerialNumberIsReadOverTheModel.
TEST(SatClientCFeReader, AuthorisedDocumentReplacesTheWholeModel) {
    TCFe cfe;
    cfe.InfAdic.infCpl = "da venda anterior";
    cfe.Det.Add();
    cfe.Det.Add();
    cfe.SetXMLString(Fixture("cfe_autorizado.xml"));
    EXPECT_EQ(cfe.InfAdic.infCpl, "");
    EXPECT_EQ(cfe.Det.Count(), 1u);
}

TEST(SatClientCFeReader, ElementNamesIgnoreLetterCase) {
    std::string xml = Fixture("cfe_autorizado.xml");
    // Besides the case change, the value "007" shows that leading zeros are parsed away, giving 7.
    xml = Trocar(xml, "<numeroCaixa>001</numeroCaixa>", "<NUMEROCAIXA>007</NUMEROCAIXA>");
    // The attribute name changes case too ("Id" to "id"), so attribute lookup also ignores case.
    xml = Trocar(xml, "<infCFe Id=", "<INFCFE id=");
    xml = Trocar(xml, "</infCFe>", "</INFCFE>");
    TCFe cfe;
    cfe.SetXMLString(xml);
    EXPECT_EQ(cfe.ide.numeroCaixa, 7);
    EXPECT_EQ(cfe.infCFe.ID, "35261211111111111111590000123450000011234567");
}

TEST(SatClientCFeReader, DocumentWithoutUtf8DeclarationIsReadInTheSystemCodePage) {
    // The xNome text holds a single non-UTF-8 byte. The model gets it converted to UTF-8, while
    // XMLOriginal keeps the input exactly as given.
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><CFe><infCFe><dest><xNome>Jo\xE3o</xNome>"
        "</dest></infCFe></CFe>";
    TCFe cfe;
    cfe.SetXMLString(xml);
    EXPECT_EQ(cfe.Dest.xNome, "João");
    EXPECT_EQ(cfe.XMLOriginal, xml);
}

TEST(SatClientCFeReader, SaleDataWithoutSerialNumberIsReadOverTheModel) {
    TCFe cfe;
    cfe.ide.signAC = "mantida";
    // No Id attribute, only versaoDadosEnt, so the document is merged over the model: the signAC
    // set beforehand survives, and <CPF> fills CNPJCPF.
    cfe.SetXMLString("<CFe><infCFe versaoDadosEnt=\"0.07\"><dest><CPF>191</CPF></dest></infCFe></CFe>");
    EXPECT_EQ(cfe.Dest.CNPJCPF, "191");
    EXPECT_EQ(cfe.ide.signAC, "mantida");
    EXPECT_DOUBLE_EQ(cfe.infCFe.versaoDadosEnt, 0.07);
}

TEST(SatClientCFeReader, ImpossibleDatesAndTimesRaise) {
    struct TCaso {
        const char* de;
        const char* para;
        const char* mensagem;
    };
    // The cases cover a month of 13, 29 February in a non-leap year, too few digits, a non-digit,
    // hour 25 and a too-short time. Each message quotes the tag and the raw text.
    const TCaso casos[] = {
        {"<dEmi>20261213</dEmi>", "<dEmi>20261301</dEmi>", "Data inválida em <dEmi>: 20261301"},
        {"<dEmi>20261213</dEmi>", "<dEmi>20250229</dEmi>", "Data inválida em <dEmi>: 20250229"},
        {"<dEmi>20261213</dEmi>", "<dEmi>2026121</dEmi>", "Data inválida em <dEmi>: 2026121"},
        {"<dEmi>20261213</dEmi>", "<dEmi>2026121x</dEmi>", "Data inválida em <dEmi>: 2026121x"},
        {"<hEmi>000501</hEmi>", "<hEmi>250000</hEmi>", "Hora inválida em <hEmi>: 250000"},
        {"<hEmi>000501</hEmi>", "<hEmi>0005</hEmi>", "Hora inválida em <hEmi>: 0005"},
    };
    for (const TCaso& c : casos) {
        // A fresh model per case, so a half-read document from one case cannot affect the next.
        TCFe cfe;
        EXPECT_EQ(Mensagem([&] { cfe.SetXMLString(Trocar(Fixture("cfe_autorizado.xml"), c.de, c.para)); }),
                  c.mensagem);
    }
}

TEST(SatClientCFeReader, MalformedXmlRaisesTheLayersError) {
    // The inputs are empty text, unclosed elements, plain text and an undefined entity.
    for (const char* xml : {"", "<CFe><infCFe>", "not xml", "<CFe>&undefined;</CFe>"}) {
        TCFe cfe;
        std::string mensagem = Mensagem([&] { cfe.SetXMLString(xml); });
        // rfind with start position 0 only matches at index 0, so this is a prefix test on the
        // message.
        EXPECT_EQ(mensagem.rfind("Erro ao ler o XML: ", 0), 0u) << xml << " -> " << mensagem;
        // XMLOriginal holds the input even after a failed parse, so it is stored before parsing
        // starts.
        EXPECT_EQ(cfe.XMLOriginal, xml);
    }
}

TEST(SatClientCFeReader, FullLayoutWrittenFromTheModelReadsBack) {
    TCFe original;
    original.SetXMLString(Fixture("cfe_autorizado.xml"));
    // Clearing XMLOriginal makes AsXMLString build the XML from the model instead of returning the
    // stored bytes, so the round trip really exercises the writer.
    original.XMLOriginal.clear();
    std::string escrito = original.AsXMLString();
    TCFe lido;
    lido.SetXMLString(escrito);
    EXPECT_EQ(lido.infCFe.ID, original.infCFe.ID);
    EXPECT_EQ(lido.ide.dEmi, original.ide.dEmi);
    EXPECT_EQ(lido.ide.hEmi, original.ide.hEmi);
    EXPECT_EQ(lido.ide.CNPJ, original.ide.CNPJ);
    EXPECT_EQ(lido.ide.nCFe, original.ide.nCFe);
    EXPECT_EQ(lido.Dest.CNPJCPF, original.Dest.CNPJCPF);
    EXPECT_EQ(lido.Emit.EnderEmit.CEP, 1001000);
    EXPECT_DOUBLE_EQ(lido.Det[0].Imposto.ICMS.vICMS, 2.7);
    EXPECT_DOUBLE_EQ(lido.Total.ICMSTot.vCOFINS, 1.14);
    EXPECT_DOUBLE_EQ(lido.Pagto.vTroco, 5);
    EXPECT_EQ(lido.signature.X509Certificate, "CERT");
    // Regenerating from the re-read model gives identical text, so writer and reader agree on
    // every field written.
    EXPECT_EQ(lido.GerarXML(false), escrito);
}

TEST(SatClientCFeCancReader, ReadsTheAuthorisedCancellation) {
    std::string xml = Fixture("cfe_canc_autorizado.xml");
    TCFeCanc canc;
    canc.SetXMLString(xml);
    // As with TCFe, the cancellation's own bytes come back unchanged.
    EXPECT_EQ(canc.AsXMLString(), xml);
    EXPECT_EQ(canc.infCFe.ID, "35261211111111111111590000123450000029876543");
    EXPECT_EQ(canc.infCFe.chCanc, "CFe35261211111111111111590000123450000011234567");
    EXPECT_EQ(canc.infCFe.dEmi, (TDateTime{2026, 12, 13, 0, 5, 1}));
    EXPECT_EQ(canc.ide.nCFe, 2);
    EXPECT_EQ(canc.Dest.CNPJCPF, "12345678909");
    EXPECT_DOUBLE_EQ(canc.Total.vCFe, 15);
    // Clear empties both the stored bytes and the parsed fields.
    canc.Clear();
    EXPECT_EQ(canc.XMLOriginal, "");
    EXPECT_EQ(canc.infCFe.chCanc, "");
}

}  // namespace
