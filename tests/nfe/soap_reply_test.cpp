/*
 * Tests the reading of web-service replies. ReadSoapAnswer pulls the answer element out of a SOAP
 * 1.2 envelope as a document of its own. The ReadRet* readers then turn such an answer into typed
 * results, refusing any root that is not the expected element in the NF-e namespace. Envelope and
 * Result build replies the way a service wraps them, with Result adding nfeResultMsg in the
 * service's WSDL namespace. ProtocolMismatch returns an empty string when a protocol belongs to
 * the sent document, and a reason otherwise.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "nfe/nfe_exception.h"
#include "nfe/reply_readers.h"
#include "nfe/soap_client.h"

namespace nfe {
namespace {

using ::testing::HasSubstr;

std::string Envelope(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>" +
           body + "</soap:Body></soap:Envelope>";
}

// The service name becomes the tail of the WSDL namespace on nfeResultMsg, for example
// NFeAutorizacao4 below.
std::string Result(const std::string& service, const std::string& answer) {
    return Envelope("<nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/" + service + "\">" +
                    answer + "</nfeResultMsg>");
}

TEST(SoapAnswer, AnswerComesOutAsItsOwnDocumentWithTheNamespaceItInherits) {
    const std::string reply =
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:n=\"http://www.portalfiscal.inf.br/nfe\"><soap:Body><nfeResultMsg><n:retConsStatServ "
        "versao=\"4.00\"><n:cStat>107</n:cStat></n:retConsStatServ></nfeResultMsg></soap:Body>"
        "</soap:Envelope>";
    // The n prefix is declared only on the envelope, so the extracted answer must repeat that
    // declaration to be readable on its own.
    const std::string answer = ReadSoapAnswer(reply);
    EXPECT_THAT(answer, HasSubstr("xmlns:n=\"http://www.portalfiscal.inf.br/nfe\""));
    EXPECT_EQ(ReadRetConsStatServ(answer).cStat, 107);
}

TEST(SoapAnswer, EveryMalformedReplyIsAClearException) {
    // Each reply fails at a different stage: not XML, a wrong root or no SOAP namespace, an empty
    // body, or the wrong child in the body. The others are an empty nfeResultMsg, a soap:Fault
    // whose text and code go into the message, and a DOCTYPE, which is refused outright.
    struct Case {
        std::string reply;
        const char* message;
    } cases[] = {
        {"", "não é um XML válido"},
        {"<html><body>502 Bad Gateway</body></html>", "não é um envelope SOAP"},
        {"<Envelope><Body><nfeResultMsg/></Body></Envelope>", "não é um envelope SOAP"},
        {Envelope(""), "sem conteúdo"},
        {Envelope("<other/>"), "sem o elemento nfeResultMsg"},
        {Envelope("<nfeResultMsg/>"), "nfeResultMsg vazio"},
        {Envelope("<soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value></"
                  "soap:Code><soap:Reason><soap:Text "
                  "xml:lang=\"pt\">Servidor indisponível</soap:Text></soap:Reason></soap:Fault>"),
         "Falha SOAP do web service: Servidor indisponível (soap:Receiver)"},
        {"<!DOCTYPE x [<!ENTITY a \"aaaa\">]><x>&a;</x>", "DOCTYPE"},
    };
    for (const Case& c : cases) {
        // The reply is streamed into the failure text, so a failing case shows which input it was.
        EXPECT_THAT([&] { ReadSoapAnswer(c.reply); },
                    ::testing::ThrowsMessage<ENfeException>(HasSubstr(c.message)))
            << c.reply;
    }
}

TEST(ReplyReaders, AuthorisationLotWithProtocolsAndReceipt) {
    const std::string answer = ReadSoapAnswer(Result(
        "NFeAutorizacao4",
        "<retEnviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
        "versao=\"4.00\"><tpAmb>2</tpAmb><cStat>104</cStat>"
        "<xMotivo>Lote processado</xMotivo><cUF>35</cUF><protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb>"
        "<chNFe>35260112345678000195550010000012341000012345</chNFe><nProt>135260000000001</nProt><cStat>100"
        "</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe></retEnviNFe>"));
    // The answer comes from ReadSoapAnswer, so the two stages are also checked chained together.
    const TRetAutorizacao ret = ReadRetAutorizacao(answer);
    EXPECT_EQ(ret.cStat, 104);
    ASSERT_EQ(ret.protNFe.size(), 1u);
    EXPECT_EQ(ret.protNFe[0].cStat, 100);
    EXPECT_EQ(ret.protNFe[0].nProt, "135260000000001");
    // Each protocol's XML is cut out with the NF-e namespace declared on it, so it stands alone.
    EXPECT_THAT(ret.protNFe[0].XML, HasSubstr("<protNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\""));

    // A receipt reply given as bare XML, with no envelope, fills nRec and leaves protNFe empty.
    const TRetAutorizacao receipt = ReadRetAutorizacao(
        "<retEnviNFe "
        "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><cStat>103</cStat><infRec><nRec>351000000000001"
        "</nRec></infRec></retEnviNFe>");
    EXPECT_EQ(receipt.cStat, 103);
    EXPECT_EQ(receipt.nRec, "351000000000001");
    EXPECT_TRUE(receipt.protNFe.empty());
}

TEST(ReplyReaders, EventLotRefusedHasNoEntriesAndADamagedStatusReadsAsZero) {
    const TRetEnvEvento refused = ReadRetEnvEvento(
        "<retEnvEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\"><cStat>489</cStat><xMotivo>Rejeição: "
        "CNPJ "
        "informado inválido</xMotivo></retEnvEvento>");
    EXPECT_EQ(refused.cStat, 489);
    EXPECT_TRUE(refused.retEvento.empty());

    // A cStat that is not a plain number, 128x, reads as 0 instead of throwing. An empty retEvento
    // also reads cStat 0 and still counts as an entry.
    const TRetEnvEvento damaged = ReadRetEnvEvento(
        "<retEnvEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\"><cStat>128x</cStat><retEvento><infEvento>"
        "<cStat>135</cStat><nSeqEvento>2</nSeqEvento></infEvento></retEvento><retEvento/></retEnvEvento>");
    EXPECT_EQ(damaged.cStat, 0);
    ASSERT_EQ(damaged.retEvento.size(), 2u);
    EXPECT_EQ(damaged.retEvento[0].cStat, 135);
    EXPECT_EQ(damaged.retEvento[0].nSeqEvento, 2);
    EXPECT_EQ(damaged.retEvento[1].cStat, 0);
    EXPECT_THAT(damaged.retEvento[0].XML, HasSubstr("<retEvento"));
}

TEST(ReplyReaders, AnAnswerOfAnotherServiceIsRefused) {
    const std::string status =
        "<retConsStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\"><cStat>107</cStat>"
        "</retConsStatServ>";
    // A well-formed answer of another service is refused by each reader, the message naming the
    // element found; text that is not XML is refused too.
    EXPECT_THAT([&] { ReadRetEnvEvento(status); },
                ::testing::ThrowsMessage<ENfeException>(HasSubstr("elemento retConsStatServ")));
    EXPECT_THROW(ReadRetAutorizacao(status), ENfeException);
    EXPECT_THROW(ReadRetConsSitNFe(status), ENfeException);
    EXPECT_THROW(ReadRetInutNFe(status), ENfeException);
    EXPECT_THROW(ReadRetConsStatServ("not xml"), ENfeException);
}

TEST(ReplyReaders, ConsultationWithAndWithoutProtocol) {
    const TRetConsSitNFe found = ReadRetConsSitNFe(
        "<retConsSitNFe "
        "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><cStat>100</cStat><protNFe><infProt><chNFe>1"
        "</chNFe><nProt>9</nProt><cStat>100</cStat></infProt></protNFe></retConsSitNFe>");
    // TemProtocolo records whether a protNFe element was present; the reply with 217 has none.
    EXPECT_TRUE(found.TemProtocolo);
    EXPECT_EQ(found.protNFe.nProt, "9");
    const TRetConsSitNFe missing = ReadRetConsSitNFe(
        "<retConsSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><cStat>217</cStat></retConsSitNFe>");
    EXPECT_FALSE(missing.TemProtocolo);
    EXPECT_EQ(missing.cStat, 217);
}

// A cancelled document's consultation carries the registration of each event on it.
TEST(ReplyReaders, ConsultationListsTheRegisteredEvents) {
    const TRetConsSitNFe cancelled = ReadRetConsSitNFe(
        "<retConsSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><cStat>101</cStat>"
        "<protNFe><infProt><nProt>9</nProt><cStat>100</cStat></infProt></protNFe>"
        "<procEventoNFe versao=\"1.00\"><evento/><retEvento versao=\"1.00\"><infEvento><cStat>135</cStat>"
        "<tpEvento>110110</tpEvento><nSeqEvento>1</nSeqEvento><nProt>11</nProt></infEvento></retEvento>"
        "</procEventoNFe>"
        "<procEventoNFe versao=\"1.00\"><evento/><retEvento versao=\"1.00\"><infEvento><cStat>155</cStat>"
        "<tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><nProt>12</nProt></infEvento></retEvento>"
        "</procEventoNFe></retConsSitNFe>");
    // Each procEventoNFe becomes one entry read from its retEvento: event type, status, sequence
    // and protocol number.
    ASSERT_EQ(cancelled.procEventoNFe.size(), 2u);
    EXPECT_EQ(cancelled.procEventoNFe[0].tpEvento, "110110");
    EXPECT_EQ(cancelled.procEventoNFe[1].tpEvento, "110111");
    EXPECT_EQ(cancelled.procEventoNFe[1].cStat, 155);
    EXPECT_EQ(cancelled.procEventoNFe[1].nProt, "12");
    EXPECT_THAT(cancelled.procEventoNFe[1].XML, HasSubstr("<retEvento"));
    // An entry's XML holds only the retEvento, not the evento beside it.
    EXPECT_THAT(cancelled.procEventoNFe[1].XML, ::testing::Not(HasSubstr("<evento")));
}

// An answer counts only as the expected element in the NF-e namespace: an impostor's retEnviNFe in
// another namespace carrying 104 and an authorisation must not read as one.
TEST(ReplyReaders, AnswersOutsideTheNfeNamespaceAreRefused) {
    // The same protocol is embedded in each impostor, so only the root's namespace can decide the
    // refusal.
    const std::string protocol =
        "<protNFe><infProt><chNFe>1</chNFe><nProt>9</nProt><cStat>100</cStat></infProt></protNFe>";
    struct Case {
        const char* name;
        std::function<void()> read;
    } cases[] = {
        {"authorisation in another namespace",
         [&] {
             ReadRetAutorizacao("<retEnviNFe xmlns=\"http://impostor.example/nfe\"><cStat>104</cStat>" +
                                protocol + "</retEnviNFe>");
         }},
        {"consultation without a namespace",
         [&] { ReadRetConsSitNFe("<retConsSitNFe><cStat>100</cStat>" + protocol + "</retConsSitNFe>"); }},
        {"event lot under a prefix of another namespace",
         [&] {
             ReadRetEnvEvento(
                 "<x:retEnvEvento xmlns:x=\"urn:other\"><x:cStat>128</x:cStat></x:retEnvEvento>");
         }},
    };
    for (const Case& c : cases) {
        // A root in another namespace, in no namespace, or under a prefix bound elsewhere all
        // throw with the same message.
        EXPECT_THAT(c.read, ::testing::ThrowsMessage<ENfeException>(HasSubstr("fora do namespace da NF-e")))
            << c.name;
    }

    // Inside a right root, elements of another namespace are not the authoriser's: the protocol is absent.
    const TRetAutorizacao smuggled = ReadRetAutorizacao(
        "<retEnviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><cStat>104</cStat>"
        "<protNFe xmlns=\"urn:other\"><infProt><chNFe>1</chNFe><cStat>100</cStat></infProt></protNFe>"
        "</retEnviNFe>");
    // A protNFe in another namespace inside a right root is skipped, and the rest of the answer is
    // still read.
    EXPECT_EQ(smuggled.cStat, 104);
    EXPECT_TRUE(smuggled.protNFe.empty());
}

TEST(ReplyReaders, ConsultationReadsTheTextOfARegisteredCorrection) {
    const TRetConsSitNFe situation = ReadRetConsSitNFe(
        "<retConsSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><cStat>100</cStat>"
        "<procEventoNFe versao=\"1.00\"><evento><infEvento><detEvento><xCorrecao>Rua B 20 &amp; 22"
        "</xCorrecao></detEvento></infEvento></evento><retEvento versao=\"1.00\"><infEvento>"
        "<cStat>135</cStat><tpEvento>110110</tpEvento><nSeqEvento>2</nSeqEvento></infEvento></retEvento>"
        "</procEventoNFe></retConsSitNFe>");
    ASSERT_EQ(situation.procEventoNFe.size(), 1u);
    EXPECT_EQ(situation.procEventoNFe[0].nSeqEvento, 2);
    // The correction text comes from the evento's detEvento with &amp; unescaped, while nSeqEvento
    // comes from the retEvento.
    EXPECT_EQ(situation.procEventoNFe[0].xCorrecao, "Rua B 20 & 22");
}

TEST(ReplyReaders, AProtocolIsTheDocumentsOnlyForItsKeyAndDigest) {
    const std::string key = "35260312345678000195550010000001231000012347";
    // Builds a protocol carrying just key, status and digest.
    const auto protocol = [&](const std::string& chNFe, int cStat, const std::string& digVal) {
        TProtNFe prot;
        prot.chNFe = chNFe;
        prot.cStat = cStat;
        prot.digVal = digVal;
        return prot;
    };
    struct Case {
        TProtNFe prot;
        std::string digest;
        const char* problem;  // nullptr: the document's
    } cases[] = {
        {protocol(key, 100, "abc="), "abc=", nullptr},
        {protocol(key, 150, "abc="), "abc=", nullptr},
        // Without a digest to compare (a plain consultation) the key decides.
        {protocol(key, 100, "xyz="), "", nullptr},
        // A refusal names no document content; its digVal proves nothing either way.
        {protocol(key, 539, "xyz="), "abc=", nullptr},
        {protocol("35260312345678000195550010000001241000012347", 100, "abc="),
         "abc=", "protocolo de outra NF-e"},
        {protocol("", 100, "abc="), "abc=", "chave vazia"},
        {protocol(key, 100, "xyz="), "abc=", "não é o documento assinado enviado"},
        {protocol(key, 100, ""), "abc=", "digVal vazio"},
    };
    // The cases trace these rules: an empty or different key is refused, and with an empty digest
    // the key alone decides. Status 539 skips the digest check. For 100 and 150 the protocol's
    // digVal must be present and equal the sent digest, so xyz= against abc= is refused.
    for (const Case& c : cases) {
        // An empty result means the protocol is the document's; any other text says why it is not.
        const std::string problem = ProtocolMismatch(c.prot, key, c.digest);
        if (c.problem == nullptr) {
            EXPECT_EQ(problem, "") << c.prot.chNFe << " " << c.prot.cStat << " " << c.prot.digVal;
        } else {
            EXPECT_THAT(problem, HasSubstr(c.problem)) << c.prot.chNFe << " " << c.prot.digVal;
        }
    }
}

}  // namespace
}  // namespace nfe
