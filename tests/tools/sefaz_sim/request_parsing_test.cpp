// The simulator's request layer on its own: the script lines it accepts and the SOAP requests it
// turns away with a fault.

#include <gtest/gtest.h>

#include <string>

#include "tools/sefaz_sim/answer_script.h"
#include "tools/sefaz_sim/soap_request.h"

namespace {

using sefaz_sim::TAnswerScript;
using sefaz_sim::TScriptKind;

// Comment and blank lines are skipped and a CRLF ending is accepted. Each service keeps its own
// queue, so NFeAutorizacao4 yields receipt, then cstat 656, then nothing, whatever lines for other
// services sit between.
TEST(SefazSimScript, LinesAreQueuedPerServiceInOrder) {
    TAnswerScript script = TAnswerScript::Parse(
        "# comment\n"
        "NFeAutorizacao4 receipt\n"
        "NFeRecepcaoEvento4 noevents 999 Rejeição: Falha qualquer\n"
        "\n"
        "NFeAutorizacao4 cstat 656\n"
        "NFeStatusServico4 fault  Serviço fora do ar  \n"
        "NFeRetAutorizacao4 pending 3\r\n"
        "NFeConsultaProtocolo4 trickle 5\n");
    auto first = script.Next("NFeAutorizacao4");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Kind, TScriptKind::Receipt);
    auto second = script.Next("NFeAutorizacao4");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Kind, TScriptKind::CStat);
    EXPECT_EQ(second->Number, 656);
    // A cstat with no words after the number has empty text.
    EXPECT_EQ(second->Text, "");
    EXPECT_FALSE(script.Next("NFeAutorizacao4"));

    auto events = script.Next("NFeRecepcaoEvento4");
    ASSERT_TRUE(events);
    EXPECT_EQ(events->Kind, TScriptKind::NoEvents);
    EXPECT_EQ(events->Number, 999);
    // Everything after the number is the text, accents included.
    EXPECT_EQ(events->Text, "Rejeição: Falha qualquer");
    auto fault = script.Next("NFeStatusServico4");
    ASSERT_TRUE(fault);
    // The two spaces on either side of the fault reason are trimmed.
    EXPECT_EQ(fault->Text, "Serviço fora do ar");
    EXPECT_EQ(script.Next("NFeRetAutorizacao4")->Number, 3);
    EXPECT_EQ(script.Next("NFeConsultaProtocolo4")->Kind, TScriptKind::Trickle);
    // True only because Next above took every queued line.
    EXPECT_TRUE(script.Empty());
}

TEST(SefazSimScript, RefusesLinesItCannotFollowNamingTheLine) {
    struct TCase {
        const char* Line;
        const char* Reason;
    };
    // Bounds the cases show: cstat wants exactly three digits (99 and 1000 fail), pending refuses
    // a negative count, and a trickle of 600001 ms is refused.
    const TCase cases[] = {
        {"NFeAutorizacao3 cstat 100", "unknown service"},
        {"NFeAutorizacao4", "no answer"},
        {"NFeAutorizacao4 explode", "unknown answer"},
        {"NFeAutorizacao4 cstat", "three-digit"},
        {"NFeAutorizacao4 cstat 99", "three-digit"},
        {"NFeAutorizacao4 cstat 1000", "three-digit"},
        {"NFeAutorizacao4 cstat 10x", "three-digit"},
        {"NFeAutorizacao4 noevents 128", "only for NFeRecepcaoEvento4"},
        {"NFeStatusServico4 receipt", "only for NFeAutorizacao4"},
        {"NFeAutorizacao4 pending 2", "only for NFeRetAutorizacao4"},
        {"NFeRetAutorizacao4 pending -1", "count"},
        {"NFeStatusServico4 delay", "milliseconds"},
        {"NFeStatusServico4 trickle 600001", "milliseconds"},
        {"NFeStatusServico4 fault", "reason"},
        {"NFeStatusServico4 close now", "unexpected words"},
    };
    for (const TCase& c : cases) {
        const std::string text = std::string("NFeStatusServico4 http500\n") + c.Line + "\n";
        try {
            TAnswerScript::Parse(text);
            ADD_FAILURE() << "accepted: " << c.Line;
        } catch (const std::invalid_argument& error) {
            const std::string message = error.what();
            // rfind from position 0 can match only at the start, which makes this a prefix test.
            EXPECT_EQ(message.rfind("line 2: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.Reason), std::string::npos) << c.Line << " -> " << message;
        }
    }
}

// A minimal status request in the NF-e namespace, which the status service accepts in the test
// below.
const char* kMessage =
    R"(<consStatServ xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><tpAmb>2</tpAmb>)"
    R"(<cUF>35</cUF><xServ>STATUS</xServ></consStatServ>)";

// Wraps a body in a SOAP 1.2 envelope with the status service's WSDL namespace on nfeDadosMsg; the
// defaults let a case swap either namespace.
std::string Envelope(const std::string& body,
                     const std::string& envelopeNs = "http://www.w3.org/2003/05/soap-envelope",
                     const std::string& wsdl = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4") {
    return "<s:Envelope xmlns:s=\"" + envelopeNs + "\"><s:Header/><s:Body><nfeDadosMsg xmlns=\"" + wsdl +
           "\">" + body + "</nfeDadosMsg></s:Body></s:Envelope>";
}

TEST(SefazSimSoap, AcceptsTheServiceMessageAndCopiesItOutOfTheEnvelope) {
    const auto* service = sefaz_sim::FindService("NFeStatusServico4");
    ASSERT_NE(service, nullptr);
    // Media type and charset match without regard to case, quoted or not, and an action parameter
    // naming this service's operation is allowed.
    for (const char* type :
         {"application/soap+xml; charset=utf-8", "Application/SOAP+XML;charset=\"UTF-8\"",
          "application/soap+xml; charset=utf-8; "
          "action=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4/nfeStatusServicoNF\""}) {
        sefaz_sim::TSoapParseResult result = sefaz_sim::ParseSoapRequest(*service, type, Envelope(kMessage));
        // A zero FaultStatus means the request was accepted; the reason is printed only on
        // failure.
        ASSERT_EQ(result.FaultStatus, 0) << type << ": " << result.FaultReason;
        // The root is the consStatServ element copied out of nfeDadosMsg, not the envelope.
        const xmlNode* root = result.Request.Root();
        ASSERT_NE(root, nullptr);
        EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "consStatServ");
        // Standing alone, the copy still carries the NF-e namespace.
        EXPECT_TRUE(sefaz_sim::IsElement(root, "consStatServ", sefaz_sim::kNfeNamespace));
        EXPECT_EQ(sefaz_sim::Attribute(root, "versao"), "4.00");
    }
}

TEST(SefazSimSoap, FaultsRequestsThatAreNotThisServicesSoapMessage) {
    const auto* service = sefaz_sim::FindService("NFeStatusServico4");
    const std::string good = Envelope(kMessage);
    struct TCase {
        const char* Name;
        std::string ContentType;
        std::string Body;
        int Status;
        const char* Reason;
    };
    const std::string type = "application/soap+xml; charset=utf-8";
    // Faults in the Content-Type header give 415, and faults in the XML, envelope or message give
    // 500. A DTD is refused even in front of an otherwise good envelope, and an empty nfeDadosMsg
    // fails the same rule as two messages.
    const TCase cases[] = {
        {"text/xml (SOAP 1.1)", "text/xml; charset=utf-8", good, 415, "application/soap+xml"},
        {"no charset", "application/soap+xml", good, 415, "charset"},
        {"latin-1", "application/soap+xml; charset=iso-8859-1", good, 415, "charset"},
        {"other operation", type + "; action=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4/x\"",
         good, 415, "action"},
        {"not XML", type, "<s:Envelope", 500, "not well-formed"},
        {"empty", type, "", 500, "not well-formed"},
        {"DTD", type, "<!DOCTYPE x [<!ENTITY a \"b\">]>" + good, 500, "document type"},
        {"SOAP 1.1 envelope", type, Envelope(kMessage, "http://schemas.xmlsoap.org/soap/envelope/"), 500,
         "SOAP 1.2 Envelope"},
        {"other service's namespace", type,
         Envelope(kMessage, "http://www.w3.org/2003/05/soap-envelope",
                  "http://www.portalfiscal.inf.br/nfe/wsdl/NFeAutorizacao4"),
         500, "nfeDadosMsg"},
        {"empty nfeDadosMsg", type, Envelope(""), 500, "exactly one element"},
        {"two messages", type, Envelope(std::string(kMessage) + kMessage), 500, "exactly one element"},
        {"message without namespace", type, Envelope("<consStatServ versao=\"4.00\"/>"), 500, "namespace"},
        {"another service's message", type,
         Envelope("<consSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"/>"), 500,
         "consSitNFe"},
    };
    for (const TCase& c : cases) {
        const sefaz_sim::TSoapParseResult result =
            sefaz_sim::ParseSoapRequest(*service, c.ContentType, c.Body);
        EXPECT_EQ(result.FaultStatus, c.Status) << c.Name;
        // Only a substring of the reason is checked, so the wording around it can change.
        EXPECT_NE(result.FaultReason.find(c.Reason), std::string::npos)
            << c.Name << ": " << result.FaultReason;
    }
}

}  // namespace
