#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
    const std::string answer = ReadSoapAnswer(reply);
    EXPECT_THAT(answer, HasSubstr("xmlns:n=\"http://www.portalfiscal.inf.br/nfe\""));
    EXPECT_EQ(ReadRetConsStatServ(answer).cStat, 107);
}

TEST(SoapAnswer, EveryMalformedReplyIsAClearException) {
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
    const TRetAutorizacao ret = ReadRetAutorizacao(answer);
    EXPECT_EQ(ret.cStat, 104);
    ASSERT_EQ(ret.protNFe.size(), 1u);
    EXPECT_EQ(ret.protNFe[0].cStat, 100);
    EXPECT_EQ(ret.protNFe[0].nProt, "135260000000001");
    EXPECT_THAT(ret.protNFe[0].XML, HasSubstr("<protNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\""));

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
    ASSERT_EQ(cancelled.procEventoNFe.size(), 2u);
    EXPECT_EQ(cancelled.procEventoNFe[0].tpEvento, "110110");
    EXPECT_EQ(cancelled.procEventoNFe[1].tpEvento, "110111");
    EXPECT_EQ(cancelled.procEventoNFe[1].cStat, 155);
    EXPECT_EQ(cancelled.procEventoNFe[1].nProt, "12");
    EXPECT_THAT(cancelled.procEventoNFe[1].XML, HasSubstr("<retEvento"));
    EXPECT_THAT(cancelled.procEventoNFe[1].XML, ::testing::Not(HasSubstr("<evento")));
}

}  // namespace
}  // namespace nfe
