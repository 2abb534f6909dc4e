// sefaz-sim as a real process: mutual TLS on loopback with the test PKI, libcurl as the client,
// documents signed by xmlsec1, answers read back and checked against the official return schemas.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/tools/sefaz_sim/sefaz_rig.h"

namespace {

using namespace sefaz_test;

// Folder of the NF-e package under the schemas folder; return schema names are appended to it,
// while event answers use PL_Evento/ directly.
constexpr const char* kNfeSchema = "PL_009j_NT2022_003_v100b/";

// Authorises one NF-e synchronously and returns the reply.
TReply AuthoriseOne(const TSefazSim& sim, const TNfeOptions& options) {
    // A one-document synchronous lot, the case in which the simulator answers with the document's
    // protocol in the same reply.
    return sim.Call("NFeAutorizacao4", Lot({SignNfe(options, Client())}, true));
}

TEST(SefazSimE2e, AuthorisesConsultsCancelsAndAnswersMatchTheReturnSchemas) {
    // Each test starts its own simulator, so numbers and events authorised elsewhere do not meet
    // here.
    TSefazSim sim;
    TNfeOptions options;
    options.nNF = 11;
    const std::string signedNfe = SignNfe(options, Client());
    // AccessKey uses the same default cNF, model 55 and tpEmis 1 as TNfeOptions, so this equals
    // the key in the signed NF-e's Id.
    const std::string key = AccessKey(11);

    const TReply authorised = sim.Call("NFeAutorizacao4", Lot({signedNfe}, true));
    ASSERT_EQ(authorised.CurlCode, 0);
    EXPECT_EQ(authorised.HttpStatus, 200);
    EXPECT_NE(authorised.ContentType.find("application/soap+xml"), std::string::npos);
    // cStat values come in document order: the first answers the lot, the second is the NF-e's own
    // status.
    EXPECT_EQ(Values(authorised.Body, "cStat"), (std::vector<std::string>{"104", "100"}));
    EXPECT_EQ(Value(authorised.Body, "chNFe"), key);
    const std::string nProt = Value(authorised.Body, "nProt");
    EXPECT_TRUE(std::regex_match(nProt, std::regex("[0-9]{15}"))) << nProt;
    // The protocol's digVal must echo the DigestValue xmlsec1 wrote into the signature.
    EXPECT_EQ(Value(authorised.Body, "digVal"), Value(signedNfe, "DigestValue"));
    EXPECT_EQ(ValidateAnswer(authorised.Body, std::string(kNfeSchema) + "retEnviNFe_v4.00.xsd"), "");

    // Consulting the key gives the same protocol the authorisation returned.
    const TReply consulted = sim.Call("NFeConsultaProtocolo4", Consultation(key));
    EXPECT_EQ(Value(consulted.Body, "cStat"), "100");
    EXPECT_EQ(Value(consulted.Body, "nProt"), nProt);
    // 25 characters is date, "T", time and a ±hh:mm offset: 10 + 1 + 8 + 6.
    EXPECT_EQ(Value(consulted.Body, "dhRecbto").size(), 25u);
    EXPECT_EQ(ValidateAnswer(consulted.Body, std::string(kNfeSchema) + "retConsSitNFe_v4.00.xsd"), "");

    // A correction with nSeq 1 comes first; the cancellation below is still registered after it.
    const TReply corrected =
        sim.Call("NFeRecepcaoEvento4", EventLot({Sign(CorrectionTemplate(key, 1), "infEvento", Client())}));
    EXPECT_EQ(Values(corrected.Body, "cStat"), (std::vector<std::string>{"128", "135"}));
    EXPECT_EQ(ValidateAnswer(corrected.Body, "PL_Evento/retEnvEvento_v1.00.xsd"), "");

    const TReply cancelled = sim.Call(
        "NFeRecepcaoEvento4", EventLot({Sign(CancellationTemplate(key, nProt), "infEvento", Client())}));
    EXPECT_EQ(Values(cancelled.Body, "cStat"), (std::vector<std::string>{"128", "135"}));
    // The idLote sent by EventLot's default is echoed back.
    EXPECT_EQ(Value(cancelled.Body, "idLote"), "7");
    EXPECT_EQ(Value(cancelled.Body, "tpEvento"), "110111");
    EXPECT_EQ(Value(cancelled.Body, "nSeqEvento"), "1");
    const std::string eventProtocol = Value(cancelled.Body, "nProt");
    EXPECT_TRUE(std::regex_match(eventProtocol, std::regex("[0-9]{15}"))) << eventProtocol;
    // The event gets a protocol of its own, distinct from the authorisation's.
    EXPECT_NE(eventProtocol, nProt);
    EXPECT_EQ(ValidateAnswer(cancelled.Body, "PL_Evento/retEnvEvento_v1.00.xsd"), "");

    // After the cancellation the consultation reports 101 and lists both events.
    const TReply afterwards = sim.Call("NFeConsultaProtocolo4", Consultation(key));
    EXPECT_EQ(Value(afterwards.Body, "cStat"), "101");
    EXPECT_EQ(Value(afterwards.Body, "xMotivo"), "Cancelamento de NF-e homologado");
    // The authorisation, then each event with its registration.
    EXPECT_EQ(Values(afterwards.Body, "procEventoNFe").size(), 2u);
    // Each event's tpEvento appears twice, once in the event and once in its registration: the
    // correction first, then the cancellation.
    EXPECT_EQ(Values(afterwards.Body, "tpEvento"),
              (std::vector<std::string>{"110110", "110110", "110111", "110111"}));
    EXPECT_EQ(ValidateAnswer(afterwards.Body, std::string(kNfeSchema) + "retConsSitNFe_v4.00.xsd"), "");

    // The identical cancellation again carries the same Id, from the same key and nSeq 1, so it is
    // refused as a duplicate.
    const TReply again = sim.Call("NFeRecepcaoEvento4",
                                  EventLot({Sign(CancellationTemplate(key, nProt), "infEvento", Client())}));
    EXPECT_EQ(Values(again.Body, "cStat"), (std::vector<std::string>{"128", "573"}));
    EXPECT_EQ(Values(again.Body, "xMotivo").back(), "Rejeição: Duplicidade de evento");
}

TEST(SefazSimE2e, CancellationsOfUnknownKeysOrWithAnotherProtocolAreRejectedPerEvent) {
    TSefazSim sim;
    TNfeOptions options;
    options.nNF = 12;
    // An empty protocol would mean the authorisation failed and nothing below would test anything.
    const std::string nProt = Value(AuthoriseOne(sim, options).Body, "nProt");
    ASSERT_FALSE(nProt.empty());
    const std::string known = AccessKey(12);
    // Number 13 was never authorised, so its key is unknown to the simulator.
    const std::string unknown = AccessKey(13);
    // One lot, two events: each gets its own retEvento, in order. (Ids are unique within a lot, so
    // the right cancellation of the same key goes in a lot of its own.)
    const TReply reply =
        sim.Call("NFeRecepcaoEvento4",
                 EventLot({Sign(CancellationTemplate(unknown, nProt), "infEvento", Client()),
                           Sign(CancellationTemplate(known, "135269999999999"), "infEvento", Client())}));
    // 128 answers the lot, then 217 for the unknown key and 222 for the known key cancelled with a
    // protocol that was never issued.
    EXPECT_EQ(Values(reply.Body, "cStat"), (std::vector<std::string>{"128", "217", "222"}));
    EXPECT_EQ(Values(reply.Body, "chNFe"), (std::vector<std::string>{unknown, known}));
    EXPECT_EQ(Values(reply.Body, "xMotivo").back(),
              "Rejeição: Protocolo de Autorização de Uso difere do cadastrado");
    // Neither was registered: no protocol, and the NF-e is still authorised.
    EXPECT_TRUE(Values(reply.Body, "nProt").empty());
    EXPECT_EQ(ValidateAnswer(reply.Body, "PL_Evento/retEnvEvento_v1.00.xsd"), "");
    // The refused cancellation left the NF-e authorised.
    EXPECT_EQ(Value(sim.Call("NFeConsultaProtocolo4", Consultation(known)).Body, "cStat"), "100");
    // With the protocol actually issued, the same key is now cancelled.
    const TReply right = sim.Call(
        "NFeRecepcaoEvento4", EventLot({Sign(CancellationTemplate(known, nProt), "infEvento", Client())}));
    EXPECT_EQ(Values(right.Body, "cStat"), (std::vector<std::string>{"128", "135"}));
}

TEST(SefazSimE2e, StatusAndInvalidationAnswerWithTheirOwnLayouts) {
    TSefazSim sim;
    // The status service answers 107 with its motive and a tMed value.
    const TReply status = sim.Call("NFeStatusServico4", StatusQuery());
    EXPECT_EQ(Value(status.Body, "cStat"), "107");
    EXPECT_EQ(Value(status.Body, "xMotivo"), "Serviço em Operação");
    EXPECT_FALSE(Value(status.Body, "tMed").empty());
    EXPECT_EQ(ValidateAnswer(status.Body, std::string(kNfeSchema) + "retConsStatServ_v4.00.xsd"), "");

    // Invalidates 20 to 29; the signature covers infInut, whose Id carries both ends.
    const TReply invalidated =
        sim.Call("NFeInutilizacao4", Sign(InvalidationTemplate(20, 29), "infInut", Client()));
    EXPECT_EQ(Value(invalidated.Body, "cStat"), "102");
    EXPECT_EQ(Value(invalidated.Body, "xMotivo"), "Inutilização de número homologado");
    // The answer echoes the range and the CNPJ of the request.
    EXPECT_EQ(Value(invalidated.Body, "nNFIni"), "20");
    EXPECT_EQ(Value(invalidated.Body, "nNFFin"), "29");
    EXPECT_EQ(Value(invalidated.Body, "CNPJ"), "12345678000195");
    EXPECT_EQ(Value(invalidated.Body, "nProt").size(), 15u);
    EXPECT_EQ(ValidateAnswer(invalidated.Body, std::string(kNfeSchema) + "retInutNFe_v4.00.xsd"), "");

    // Overlapping the range, or holding an authorised number, is refused; a number of the range
    // cannot be authorised afterwards.
    TNfeOptions used;
    // Number 35 is authorised first so a range holding it can be tried.
    used.nNF = 35;
    ASSERT_EQ(Values(AuthoriseOne(sim, used).Body, "cStat").back(), "100");
    struct TCase {
        int First, Last;
        const char* CStat;
    };
    for (const TCase& c :
         {TCase{29, 31, "256"}, TCase{15, 20, "256"}, TCase{30, 40, "241"}, TCase{30, 34, "102"}}) {
        const TReply reply =
            sim.Call("NFeInutilizacao4", Sign(InvalidationTemplate(c.First, c.Last), "infInut", Client()));
        EXPECT_EQ(Value(reply.Body, "cStat"), c.CStat) << c.First << "-" << c.Last;
        EXPECT_EQ(ValidateAnswer(reply.Body, std::string(kNfeSchema) + "retInutNFe_v4.00.xsd"), "");
    }
    TNfeOptions inRange;
    inRange.nNF = 25;
    // 25 lies inside the invalidated 20-29, so its authorisation is refused with 206.
    EXPECT_EQ(Values(AuthoriseOne(sim, inRange).Body, "cStat"), (std::vector<std::string>{"104", "206"}));
}

TEST(SefazSimE2e, AsynchronousLotsGoThroughTheReceipt) {
    TSefazSim sim;
    TNfeOptions first;
    first.nNF = 41;
    TNfeOptions second;
    second.nNF = 42;

    // One document sent asynchronously gets 452 and no protocol; number 41 is sent again below and
    // authorised, so nothing was kept.
    const TReply single = sim.Call("NFeAutorizacao4", Lot({SignNfe(first, Client())}, false));
    EXPECT_EQ(Value(single.Body, "cStat"), "452");
    EXPECT_TRUE(Values(single.Body, "protNFe").empty());
    EXPECT_EQ(ValidateAnswer(single.Body, std::string(kNfeSchema) + "retEnviNFe_v4.00.xsd"), "");

    // Two documents sent asynchronously are received (103) with a 15-digit receipt number instead
    // of protocols.
    const TReply received =
        sim.Call("NFeAutorizacao4", Lot({SignNfe(first, Client()), SignNfe(second, Client())}, false));
    EXPECT_EQ(Value(received.Body, "cStat"), "103");
    const std::string nRec = Value(received.Body, "nRec");
    EXPECT_TRUE(std::regex_match(nRec, std::regex("[0-9]{15}"))) << nRec;
    EXPECT_EQ(ValidateAnswer(received.Body, std::string(kNfeSchema) + "retEnviNFe_v4.00.xsd"), "");

    // The first query of a receipt finds it pending (105); the second finds the lot processed.
    const TReply pending = sim.Call("NFeRetAutorizacao4", ReceiptQuery(nRec));
    EXPECT_EQ(Value(pending.Body, "cStat"), "105");
    EXPECT_EQ(ValidateAnswer(pending.Body, std::string(kNfeSchema) + "retConsReciNFe_v4.00.xsd"), "");
    const TReply processed = sim.Call("NFeRetAutorizacao4", ReceiptQuery(nRec));
    // 104 for the lot, then 100 for each document.
    EXPECT_EQ(Values(processed.Body, "cStat"), (std::vector<std::string>{"104", "100", "100"}));
    // The protocols follow the lot's order of documents.
    EXPECT_EQ(Values(processed.Body, "chNFe"), (std::vector<std::string>{AccessKey(41), AccessKey(42)}));
    EXPECT_EQ(ValidateAnswer(processed.Body, std::string(kNfeSchema) + "retConsReciNFe_v4.00.xsd"), "");

    // A receipt number that was never issued answers 106.
    EXPECT_EQ(Value(sim.Call("NFeRetAutorizacao4", ReceiptQuery("350000000000999")).Body, "cStat"), "106");

    // Several documents asked synchronously still go through a receipt, and none is lost.
    TNfeOptions third;
    third.nNF = 43;
    TNfeOptions fourth;
    fourth.nNF = 44;
    // indSinc 1 with two documents still answers 103 with a receipt, which then behaves as an
    // asynchronous one: pending first, then both keys.
    const TReply several =
        sim.Call("NFeAutorizacao4", Lot({SignNfe(third, Client()), SignNfe(fourth, Client())}, true));
    EXPECT_EQ(Value(several.Body, "cStat"), "103");
    const std::string severalReceipt = Value(several.Body, "nRec");
    EXPECT_EQ(Value(sim.Call("NFeRetAutorizacao4", ReceiptQuery(severalReceipt)).Body, "cStat"), "105");
    EXPECT_EQ(Values(sim.Call("NFeRetAutorizacao4", ReceiptQuery(severalReceipt)).Body, "chNFe"),
              (std::vector<std::string>{AccessKey(43), AccessKey(44)}));
}

TEST(SefazSimE2e, DuplicatesNameTheFirstAuthorisation) {
    TSefazSim sim;
    TNfeOptions options;
    options.nNF = 51;
    // The same signed bytes are sent twice so the second send is an exact duplicate.
    const std::string signedNfe = SignNfe(options, Client());
    const TReply first = sim.Call("NFeAutorizacao4", Lot({signedNfe}, true));
    const std::string nProt = Value(first.Body, "nProt");
    // The last dhRecbto in the reply is the one the duplicate's motive quotes next to nProt.
    const std::string dhRecbto = Values(first.Body, "dhRecbto").back();
    ASSERT_EQ(Values(first.Body, "cStat").back(), "100");

    // 204, with a motive naming the first authorisation's protocol and time.
    const TReply same = sim.Call("NFeAutorizacao4", Lot({signedNfe}, true));
    EXPECT_EQ(Values(same.Body, "cStat"), (std::vector<std::string>{"104", "204"}));
    EXPECT_EQ(Values(same.Body, "xMotivo").back(),
              "Rejeição: Duplicidade de NF-e [nProt:" + nProt + "][dhAut:" + dhRecbto + "]");

    // The same key with other contents.
    options.Value = "12.00";
    const TReply changed = AuthoriseOne(sim, options);
    EXPECT_EQ(Values(changed.Body, "cStat").back(), "539");
    const std::string motive = Values(changed.Body, "xMotivo").back();
    EXPECT_NE(motive.find("Duplicidade de NF-e com diferença na Chave de Acesso [chNFe:" + AccessKey(51) +
                          "][nRec:"),
              std::string::npos)
        << motive;

    // The same number under another key (another cNF).
    TNfeOptions renumbered;
    renumbered.nNF = 51;
    // Another cNF makes another key for the same number 51; the refusal names the first document's
    // key.
    renumbered.cNF = 87654321;
    const TReply other = AuthoriseOne(sim, renumbered);
    EXPECT_EQ(Values(other.Body, "cStat").back(), "539");
    EXPECT_NE(Values(other.Body, "xMotivo").back().find("[chNFe:" + AccessKey(51) + "]"), std::string::npos);
    EXPECT_EQ(ValidateAnswer(other.Body, std::string(kNfeSchema) + "retEnviNFe_v4.00.xsd"), "");

    // None of the refused ones replaced the first authorisation.
    EXPECT_EQ(Value(sim.Call("NFeConsultaProtocolo4", Consultation(AccessKey(51))).Body, "nProt"), nProt);
    // The second key was never authorised, so consulting it gives 217.
    EXPECT_EQ(Value(sim.Call("NFeConsultaProtocolo4", Consultation(AccessKey(51, 87654321))).Body, "cStat"),
              "217");
}

// Replaces only the first occurrence of from; throws when it is absent, so a case cannot pass with
// a document that was never changed.
std::string Tamper(std::string document, const std::string& from, const std::string& to) {
    const std::size_t at = document.find(from);
    if (at == std::string::npos) {
        throw std::runtime_error("nothing to tamper: " + from);
    }
    return document.replace(at, from.size(), to);
}

TEST(SefazSimE2e, SignaturesAreCheckedPerDocument) {
    // No schema validation here, so an unsigned document reaches the signature check.
    TSefazSim sim({}, false);
    TNfeOptions options;
    const std::string good = SignNfe(options, Client());
    const std::string value = Value(good, "SignatureValue");
    std::string flipped = value;
    // Changes the eleventh Base64 character of SignatureValue, writing 'B' where it was 'A' so the
    // character always differs.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    std::string withoutSignature = NfeTemplate(options);
    // Cuts from "<Signature" through the end of "</Signature>", 12 characters long, leaving infNFe
    // with no Signature at all.
    withoutSignature.erase(withoutSignature.find("<Signature"),
                           withoutSignature.find("</Signature>") + 12 - withoutSignature.find("<Signature"));
    TNfeOptions foreign;
    // Declares an xsi namespace on the NFe root; that case checks only its cStat, 587.
    foreign.ExtraNamespace = R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")";
    struct TCase {
        const char* Name;
        std::string Nfe;
        const char* CStat;
        const char* Motive;
    };
    // Each case goes alone in a synchronous lot. In the SHA-256 case "xmldsig#sha1" first matches
    // the DigestMethod, since SignatureMethod reads "xmldsig#rsa-sha1", so only the digest
    // algorithm changes.
    const TCase cases[] = {
        {"unsigned", NfeTemplate(options), "297", "Rejeição: Assinatura difere do calculado"},
        {"no signature at all", withoutSignature, "297", "Rejeição: Assinatura difere do calculado"},
        {"contents changed after signing", Tamper(good, "<vProd>10.00</vProd>", "<vProd>11.00</vProd>"),
         "297", "Rejeição: Assinatura difere do calculado"},
        {"signature value changed", Tamper(good, value, flipped), "297",
         "Rejeição: Assinatura difere do calculado"},
        {"SHA-256 digest method", Tamper(good, "xmldsig#sha1", "xmlenc#sha256"), "298",
         "Rejeição: Assinatura difere do padrão do Sistema"},
        {"signed by another company", SignNfe(options, Other()), "213",
         "Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital"},
        {"signed under another root", SignNfe(options, Rogue()), "293",
         "Rejeição: Certificado Assinatura - erro Cadeia de Certificação"},
        {"foreign namespace", SignNfe(foreign, Client()), "587", nullptr},
    };
    for (const TCase& c : cases) {
        const TReply reply = sim.Call("NFeAutorizacao4", Lot({c.Nfe}, true));
        // The lot itself is always accepted (104); each failure is the document's own cStat.
        EXPECT_EQ(Values(reply.Body, "cStat"), (std::vector<std::string>{"104", c.CStat})) << c.Name;
        if (c.Motive != nullptr) {
            EXPECT_EQ(Values(reply.Body, "xMotivo").back(), c.Motive) << c.Name;
        }
        // No refused document receives a protocol.
        EXPECT_TRUE(Values(reply.Body, "nProt").empty()) << c.Name;
    }
    // Nothing refused was kept, so the good one is still new.
    EXPECT_EQ(Values(sim.Call("NFeAutorizacao4", Lot({good}, true)).Body, "cStat").back(), "100");
}

// An NFC-e's QR code is checked against the document it travels with, for both versions; the
// version 3 offline signature with the certificate that signed the document. The schema already
// refuses a signature on an online QR code and an offline one without it: a simulator without
// schemas shows the rules behind it.
TEST(SefazSimE2e, NfceQRCodesAreCheckedAgainstTheDocument) {
    // sim validates against the schemas; bare skips them, so it reaches rules the schema would
    // refuse first.
    TSefazSim sim;
    TSefazSim bare({}, false);
    const std::string url = "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=";
    // A recipient whose CPF the v3 offline parameters repeat.
    const std::string cpf = "<dest><CPF>12345678909</CPF><indIEDest>9</indIEDest></dest>";
    struct TCase {
        const char* Name;
        bool Offline;
        std::string Dest;
        // The QR code's parameters after "?p=": KEY stands for the document's key, DIGVAL for its
        // digest in hexadecimal; "SIGN:" before the fields signs them with the client's key,
        // "OTHER:" with another company's key of the same root.
        std::string Parameters;
        const char* CStat;
        bool Bare = false;  // sent to the simulator without schemas
    };
    const TCase cases[] = {
        {"v3 online", false, "", "KEY|3|2", "100"},
        {"v3 online with a signature", false, "", "KEY|3|2|05|10.00|||QUJD", "225"},
        {"v3 online with a signature, past the schema", false, "", "KEY|3|2|05|10.00|||QUJD", "445", true},
        {"v3 online, another key", false, "", "35261212345678000195650010000000991123456780|3|2", "397"},
        {"v3 online, production", false, "", "KEY|3|1", "397"},
        {"v3 offline, CPF", true, cpf, "SIGN:KEY|3|2|13|10.00|2|12345678909", "100"},
        {"v3 offline, no recipient", true, "", "SIGN:KEY|3|2|13|10.00||", "100"},
        {"v3 offline, signed by another key", true, cpf, "OTHER:KEY|3|2|13|10.00|2|12345678909", "583"},
        {"v3 offline, URL signed too", true, cpf, "URL:KEY|3|2|13|10.00|2|12345678909", "583"},
        {"v3 offline, recipient not in the document", true, "", "SIGN:KEY|3|2|13|10.00|2|12345678909", "397"},
        {"v3 offline, recipient left out", true, cpf, "SIGN:KEY|3|2|13|10.00||", "397"},
        {"v3 offline, another day", true, "", "SIGN:KEY|3|2|14|10.00||", "397"},
        {"v3 offline, another total", true, "", "SIGN:KEY|3|2|13|10.50||", "397"},
        {"v3 offline, no signature", true, "", "KEY|3|2|13|10.00|||", "225"},
        {"v3 offline, no signature, past the schema", true, "", "KEY|3|2|13|10.00|||", "474", true},
        {"v3 offline, signature not Base64, past the schema", true, "", "KEY|3|2|13|10.00|||%2B", "583",
         true},
        {"v2 online", false, "", "KEY|2|2|1|0123456789ABCDEF0123456789ABCDEF01234567", "100"},
        {"v2 offline", true, "", "KEY|2|2|13|10.00|DIGVAL|1|0123456789ABCDEF0123456789ABCDEF01234567", "100"},
        {"v2 offline, another digVal", true, "",
         "KEY|2|2|13|10.00|00000000000000000000000000000000000000000000000000000000|1|"
         "0123456789ABCDEF0123456789ABCDEF01234567",
         "397"},
        {"no QR code", false, "", "", "394"},
    };
    // Each case takes its own number from 501 on, so none is refused as a duplicate of an earlier
    // one.
    int nNF = 500;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TNfeOptions options;
        options.nNF = ++nNF;
        options.Nfce = true;
        options.Offline = c.Offline;
        options.Dest = c.Dest;
        const std::string signedNfe = StripDeclaration(SignNfe(options, Client()));
        std::smatch id;
        // The 44 digits after "NFe" in the Id are the key that replaces KEY.
        ASSERT_TRUE(std::regex_search(signedNfe, id, std::regex("Id=\"NFe([0-9]{44})\"")));
        std::string digVal;
        // Each character of the DigestValue text becomes two lowercase hex digits, e.g. 'A' (0x41)
        // gives "41"; DIGVAL is replaced by the result.
        for (unsigned char ch : Value(signedNfe, "DigestValue")) {
            static const char* const kHex = "0123456789abcdef";
            digVal += kHex[ch >> 4];
            digVal += kHex[ch & 0x0F];
        }
        std::string parameters = c.Parameters;
        std::string signer;
        // A tag before a colon within the first six characters ("SIGN", "OTHER", "URL") chooses
        // the signer; it is cut off before the placeholders are replaced.
        if (const std::size_t colon = parameters.find(':'); colon != std::string::npos && colon < 6) {
            signer = parameters.substr(0, colon);
            parameters.erase(0, colon + 1);
        }
        parameters = std::regex_replace(parameters, std::regex("KEY"), id[1].str());
        parameters = std::regex_replace(parameters, std::regex("DIGVAL"), digVal);
        // The signature covers the parameters after replacement and is appended as the last "|"
        // field. OTHER signs with another company's key and URL signs url + parameters, so neither
        // matches what the simulator checks (583).
        if (signer == "SIGN") {
            parameters += "|" + SignText(parameters, Client());
        } else if (signer == "OTHER") {
            parameters += "|" + SignText(parameters, Other());
        } else if (signer == "URL") {
            parameters += "|" + SignText(url + parameters, Client());
        }
        // No parameters means no infNFeSupl at all, the "no QR code" case (394).
        const std::string nfe = parameters.empty() ? signedNfe : WithInfNFeSupl(signedNfe, url + parameters);
        const TReply reply = (c.Bare ? bare : sim).Call("NFeAutorizacao4", Lot({nfe}, true));
        // A schema failure refuses the whole lot.
        const std::vector<std::string> expected = c.CStat == std::string("225")
                                                      ? std::vector<std::string>{"225"}
                                                      : std::vector<std::string>{"104", c.CStat};
        EXPECT_EQ(Values(reply.Body, "cStat"), expected) << reply.Body;
    }
}

TEST(SefazSimE2e, TheAccessKeyMustBeTheOneTheFieldsCompose) {
    TSefazSim sim;
    struct TCase {
        const char* Name;
        TNfeOptions Options;
        const char* CStat;
    };
    // The Id carries number 72 while nNF says 71 (502).
    TNfeOptions otherNumber;
    otherNumber.nNF = 71;
    otherNumber.IdNumber = 72;
    TNfeOptions wrongDigit;
    wrongDigit.nNF = 73;
    // The check digit in both Id and cDV is one more than computed, modulo 10 (253).
    wrongDigit.CheckDigitShift = 1;
    TNfeOptions right;
    right.nNF = 74;
    for (const TCase& c :
         {TCase{"Id of another number", otherNumber, "502"}, TCase{"wrong check digit", wrongDigit, "253"},
          TCase{"consistent", right, "100"}}) {
        const TReply reply = AuthoriseOne(sim, c.Options);
        EXPECT_EQ(Values(reply.Body, "cStat"), (std::vector<std::string>{"104", c.CStat})) << c.Name;
        // Each refusal must still be a reply valid against the return schema.
        EXPECT_EQ(ValidateAnswer(reply.Body, std::string(kNfeSchema) + "retEnviNFe_v4.00.xsd"), "") << c.Name;
    }
}

TEST(SefazSimE2e, EventsAndInvalidationsAreSignatureCheckedToo) {
    TSefazSim sim;
    TNfeOptions options;
    options.nNF = 61;
    const std::string nProt = Value(AuthoriseOne(sim, options).Body, "nProt");
    // Signed correctly; the tamper below changes its justification after signing.
    const std::string event = Sign(CancellationTemplate(AccessKey(61), nProt), "infEvento", Client());
    const TReply tampered =
        sim.Call("NFeRecepcaoEvento4", EventLot({Tamper(event, "Venda desfeita", "Venda refeita")}));
    // Refused on its signature (297) inside an accepted lot (128).
    EXPECT_EQ(Values(tampered.Body, "cStat"), (std::vector<std::string>{"128", "297"}));
    const TReply otherSigner =
        sim.Call("NFeInutilizacao4", Sign(InvalidationTemplate(70, 71), "infInut", Other()));
    EXPECT_EQ(Value(otherSigner.Body, "cStat"), "213");
    // The tampered cancellation was not registered, so the NF-e is still authorised.
    EXPECT_EQ(Value(sim.Call("NFeConsultaProtocolo4", Consultation(AccessKey(61))).Body, "cStat"), "100");
}

TEST(SefazSimE2e, SchemaFailuresAreAnswered225WithTheReason) {
    TSefazSim sim;
    TNfeOptions options;
    // Without CEP the NF-e fails the schema: still HTTP 200, with 225, a motive naming the
    // element, and no protNFe.
    options.WithCep = false;
    const TReply reply = AuthoriseOne(sim, options);
    ASSERT_EQ(reply.HttpStatus, 200);
    EXPECT_EQ(Value(reply.Body, "cStat"), "225");
    const std::string motive = Value(reply.Body, "xMotivo");
    EXPECT_EQ(motive.rfind("Rejeição: Falha no Schema XML", 0), 0u) << motive;
    EXPECT_NE(motive.find("CEP"), std::string::npos) << motive;
    EXPECT_TRUE(Values(reply.Body, "protNFe").empty());
    EXPECT_EQ(ValidateAnswer(reply.Body, std::string(kNfeSchema) + "retEnviNFe_v4.00.xsd"), "");

    // The cancellation package checks the event's body: a short justification fails.
    const std::string event = Tamper(CancellationTemplate(AccessKey(1), "135260000000001"),
                                     "Venda desfeita a pedido do cliente", "curta");
    const TReply cancellation =
        sim.Call("NFeRecepcaoEvento4", EventLot({Sign(event, "infEvento", Client())}));
    EXPECT_EQ(Value(cancellation.Body, "cStat"), "225");
    EXPECT_TRUE(Values(cancellation.Body, "retEvento").empty());
    EXPECT_EQ(ValidateAnswer(cancellation.Body, "PL_Evento/retEnvEvento_v1.00.xsd"), "");

    // The status query with versao 3.10 instead of 4.00 gets 239.
    const std::string wrongVersion = Tamper(StatusQuery(), "versao=\"4.00\"", "versao=\"3.10\"");
    EXPECT_EQ(Value(sim.Call("NFeStatusServico4", wrongVersion).Body, "cStat"), "239");
}

TEST(SefazSimE2e, TlsRequiresAClientCertificateOfTheConfiguredRoot) {
    TSefazSim sim;
    const std::string body = Envelope("NFeStatusServico4", StatusQuery());
    const TIdentity client = Client();
    const TIdentity rogue = Rogue();
    // Without a client certificate the handshake fails: a curl error and no HTTP status.
    const TReply none = sim.Post("NFeStatusServico4", body, nullptr);
    EXPECT_NE(none.CurlCode, 0);
    EXPECT_EQ(none.HttpStatus, 0);
    // A certificate under the second root is refused the same way.
    const TReply foreign = sim.Post("NFeStatusServico4", body, &rogue);
    EXPECT_NE(foreign.CurlCode, 0);
    EXPECT_EQ(foreign.HttpStatus, 0);
    // Refused in the handshake: no request ever reached the services.
    EXPECT_FALSE(std::filesystem::exists(sim.RecordFolder() / "requests.log"));
    // The client of the configured root gets the status answer.
    const TReply accepted = sim.Post("NFeStatusServico4", body, &client);
    EXPECT_EQ(accepted.CurlCode, 0);
    EXPECT_EQ(Value(accepted.Body, "cStat"), "107");
}

TEST(SefazSimE2e, MalformedRequestsGetSoap12Faults) {
    TSefazSim sim;
    const TIdentity client = Client();
    struct TCase {
        const char* Name;
        std::string Service;
        std::string Body;
        std::string ContentType;
        long Status;
    };
    const std::string type = "application/soap+xml; charset=utf-8";
    // Each case must get a SOAP 1.2 fault with soap:Sender: another service's envelope (500), a
    // SOAP 1.1 envelope (500), a body that is not XML (500), text/xml as content type (415), and a
    // service the simulator lacks (404).
    const TCase cases[] = {
        {"wrong WSDL namespace", "NFeStatusServico4", Envelope("NFeAutorizacao4", StatusQuery()), type, 500},
        {"SOAP 1.1 envelope", "NFeStatusServico4",
         Tamper(Envelope("NFeStatusServico4", StatusQuery()), "http://www.w3.org/2003/05/soap-envelope",
                "http://schemas.xmlsoap.org/soap/envelope/"),
         type, 500},
        {"not XML", "NFeStatusServico4", "hello", type, 500},
        {"text/xml", "NFeStatusServico4", Envelope("NFeStatusServico4", StatusQuery()),
         "text/xml; charset=utf-8", 415},
        {"no such service", "NFeCadastro4", Envelope("NFeCadastro4", StatusQuery()), type, 404},
    };
    for (const TCase& c : cases) {
        const TReply reply = sim.Post(c.Service, c.Body, &client, c.ContentType);
        EXPECT_EQ(reply.HttpStatus, c.Status) << c.Name;
        // The fault's code Value names the sender, and its Text is never empty.
        EXPECT_EQ(Value(reply.Body, "Value"), "soap:Sender") << c.Name;
        EXPECT_FALSE(Value(reply.Body, "Text").empty()) << c.Name;
    }
}

TEST(SefazSimE2e, ScriptedAnswersAreTakenInOrderPerService) {
    const std::filesystem::path script = NewFolder() / "script.txt";
    // Each line names a service and its next answer; each service takes its own lines in order,
    // one per request, and answers normally once they run out.
    e2e::WriteFile(script,
                   "NFeStatusServico4 http500\n"
                   "NFeStatusServico4 close\n"
                   "NFeStatusServico4 garbage\n"
                   "NFeStatusServico4 fault Servidor em manutenção\n"
                   "NFeStatusServico4 trickle 5\n"
                   "NFeStatusServico4 cstat 109 Serviço Paralisado sem Previsão\n"
                   "NFeAutorizacao4 cstat 656\n"
                   "NFeAutorizacao4 cstat 150\n"
                   "NFeRecepcaoEvento4 noevents 489 Rejeição: CNPJ informado inválido\n"
                   "NFeRecepcaoEvento4 cstat 656\n");
    TSefazSim sim({"--script", script.string()});
    const std::string status = StatusQuery();

    const TReply http500 = sim.Call("NFeStatusServico4", status);
    EXPECT_EQ(http500.HttpStatus, 500);
    // http500 gives status 500 with a body that is not XML.
    EXPECT_FALSE(IsXml(http500.Body));
    const TReply closed = sim.Call("NFeStatusServico4", status);
    // close drops the connection: a curl error and no status.
    EXPECT_NE(closed.CurlCode, 0);
    EXPECT_EQ(closed.HttpStatus, 0);
    const TReply garbage = sim.Call("NFeStatusServico4", status);
    EXPECT_EQ(garbage.HttpStatus, 200);
    // garbage answers 200 with a body that is not XML.
    EXPECT_FALSE(garbage.Body.empty());
    EXPECT_FALSE(IsXml(garbage.Body));
    const TReply fault = sim.Call("NFeStatusServico4", status);
    EXPECT_EQ(fault.HttpStatus, 500);
    EXPECT_EQ(Value(fault.Body, "Value"), "soap:Receiver");
    EXPECT_EQ(Value(fault.Body, "Text"), "Servidor em manutenção");
    // Trickled: the same answer, but it arrives in many small pieces.
    const TReply trickled = sim.Call("NFeStatusServico4", status);
    EXPECT_EQ(Value(trickled.Body, "cStat"), "107");
    // trickle 5 must send the reply in more pieces than a quarter of its length, e.g. a 400-byte
    // body in over 100 writes.
    EXPECT_GT(trickled.Writes, static_cast<int>(trickled.Body.size() / 4));
    const TReply paused = sim.Call("NFeStatusServico4", status);
    // cstat with a text answers that status and motive in place of 107.
    EXPECT_EQ(Value(paused.Body, "cStat"), "109");
    EXPECT_EQ(Value(paused.Body, "xMotivo"), "Serviço Paralisado sem Previsão");
    // The lines are used up: the normal answer, in one piece or few.
    const TReply normal = sim.Call("NFeStatusServico4", status);
    EXPECT_EQ(Value(normal.Body, "cStat"), "107");
    // The normal answer arrives in fewer than five writes.
    EXPECT_LT(normal.Writes, 5);

    TNfeOptions options;
    options.nNF = 81;
    const TReply consumo = AuthoriseOne(sim, options);
    // cstat 656 on authorisation answers the lot alone, with no per-document status, and the
    // simulator fills in the motive.
    EXPECT_EQ(Values(consumo.Body, "cStat"), (std::vector<std::string>{"656"}));
    EXPECT_EQ(Value(consumo.Body, "xMotivo"), "Rejeição: Consumo Indevido");
    EXPECT_EQ(ValidateAnswer(consumo.Body, std::string(kNfeSchema) + "retEnviNFe_v4.00.xsd"), "");
    const TReply late = AuthoriseOne(sim, options);
    // The next line, cstat 150, replaces the document's status while it is still authorised with a
    // protocol.
    EXPECT_EQ(Values(late.Body, "cStat"), (std::vector<std::string>{"104", "150"}));
    const std::string nProt = Value(late.Body, "nProt");
    EXPECT_EQ(nProt.size(), 15u);

    const std::string cancellation = Sign(CancellationTemplate(AccessKey(81), nProt), "infEvento", Client());
    const TReply refused = sim.Call("NFeRecepcaoEvento4", EventLot({cancellation}));
    // noevents answers the given status and motive with no retEvento; the next line gives 656, and
    // only the third request reaches the normal registration.
    EXPECT_EQ(Values(refused.Body, "cStat"), (std::vector<std::string>{"489"}));
    EXPECT_EQ(Value(refused.Body, "xMotivo"), "Rejeição: CNPJ informado inválido");
    EXPECT_EQ(ValidateAnswer(refused.Body, "PL_Evento/retEnvEvento_v1.00.xsd"), "");
    const TReply overused = sim.Call("NFeRecepcaoEvento4", EventLot({cancellation}));
    EXPECT_EQ(Values(overused.Body, "cStat"), (std::vector<std::string>{"656"}));
    const TReply registered = sim.Call("NFeRecepcaoEvento4", EventLot({cancellation}));
    EXPECT_EQ(Values(registered.Body, "cStat"), (std::vector<std::string>{"128", "135"}));
}

TEST(SefazSimE2e, DelayedAnswersOutlastAnImpatientClient) {
    const std::filesystem::path script = NewFolder() / "script.txt";
    e2e::WriteFile(script, "NFeStatusServico4 delay 3000\n");
    TSefazSim scripted({"--script", script.string()});
    scripted.SetClientTimeout(500);
    EXPECT_EQ(scripted.Call("NFeStatusServico4", StatusQuery()).CurlCode, 28);  // CURLE_OPERATION_TIMEDOUT
    // The line is used up: the next answer comes at once.
    EXPECT_EQ(Value(scripted.Call("NFeStatusServico4", StatusQuery()).Body, "cStat"), "107");

    // --delay-ms delays every answer, so the second call succeeds only once the timeout exceeds
    // the 3 s delay.
    TSefazSim everyAnswer({"--delay-ms", "3000"});
    everyAnswer.SetClientTimeout(500);
    EXPECT_EQ(everyAnswer.Call("NFeStatusServico4", StatusQuery()).CurlCode, 28);
    everyAnswer.SetClientTimeout(60000);
    EXPECT_EQ(Value(everyAnswer.Call("NFeStatusServico4", StatusQuery()).Body, "cStat"), "107");
}

TEST(SefazSimE2e, ReceiptScriptMakesASynchronousLotGoThroughTheReceipt) {
    const std::filesystem::path script = NewFolder() / "script.txt";
    // Both authorisations take the receipt path; receipt queries take 656 first, then two pending
    // answers, then the default.
    e2e::WriteFile(script,
                   "NFeAutorizacao4 receipt\n"
                   "NFeAutorizacao4 receipt\n"
                   "NFeRetAutorizacao4 cstat 656\n"
                   "NFeRetAutorizacao4 pending 2\n");
    TSefazSim sim({"--script", script.string()});
    TNfeOptions options;
    options.nNF = 91;
    const TReply received = AuthoriseOne(sim, options);
    // A synchronous one-document lot still answers 103 with a receipt.
    EXPECT_EQ(Value(received.Body, "cStat"), "103");
    const std::string nRec = Value(received.Body, "nRec");
    ASSERT_EQ(nRec.size(), 15u);
    // 656 from the script, then pending 2 gives two 105s, and the fourth query gets the result.
    EXPECT_EQ(Value(sim.Call("NFeRetAutorizacao4", ReceiptQuery(nRec)).Body, "cStat"), "656");
    EXPECT_EQ(Value(sim.Call("NFeRetAutorizacao4", ReceiptQuery(nRec)).Body, "cStat"), "105");
    EXPECT_EQ(Value(sim.Call("NFeRetAutorizacao4", ReceiptQuery(nRec)).Body, "cStat"), "105");
    const TReply processed = sim.Call("NFeRetAutorizacao4", ReceiptQuery(nRec));
    EXPECT_EQ(Values(processed.Body, "cStat"), (std::vector<std::string>{"104", "100"}));

    // The second receipt takes the default: one 105, then 104.
    options.nNF = 92;
    // The second "receipt" line sends number 92 through a receipt too.
    const std::string second = Value(AuthoriseOne(sim, options).Body, "nRec");
    EXPECT_EQ(Value(sim.Call("NFeRetAutorizacao4", ReceiptQuery(second)).Body, "cStat"), "105");
    EXPECT_EQ(Values(sim.Call("NFeRetAutorizacao4", ReceiptQuery(second)).Body, "cStat"),
              (std::vector<std::string>{"104", "100"}));
}

TEST(SefazSimE2e, RecordKeepsEveryBodyAndItsOutcome) {
    TSefazSim sim;
    TNfeOptions options;
    options.nNF = 101;
    // Built once and posted twice with Post, so the stored files can be compared with exactly what
    // was sent.
    const std::string lot = Envelope("NFeAutorizacao4", Lot({SignNfe(options, Client())}, true));
    const TIdentity client = Client();
    sim.Post("NFeAutorizacao4", lot, &client);
    sim.Post("NFeAutorizacao4", lot, &client);
    sim.Call("NFeConsultaProtocolo4", Consultation(AccessKey(101)));
    sim.Post("NFeStatusServico4", "not xml", &client);
    // A service path climbing out with ".." is no service: 404, logged as unknown.
    sim.Post("../../etc/passwd", "x", &client);

    const std::filesystem::path folder = sim.RecordFolder();
    // Files are numbered in request order with four digits and named after the service; the body
    // is stored as received.
    EXPECT_EQ(e2e::ReadFile(folder / "0001-NFeAutorizacao4.xml"), lot);
    EXPECT_EQ(e2e::ReadFile(folder / "0002-NFeAutorizacao4.xml"), lot);
    EXPECT_EQ(e2e::ReadFile(folder / "0004-NFeStatusServico4.xml"), "not xml");
    // One line per request: number, service, then its cStat values or the kind of failure.
    EXPECT_EQ(e2e::ReadLines(folder / "requests.log"),
              (std::vector<std::string>{"0001 NFeAutorizacao4 104 100", "0002 NFeAutorizacao4 104 204",
                                        "0003 NFeConsultaProtocolo4 100", "0004 NFeStatusServico4 fault",
                                        "0005 unknown http404"}));
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files += entry.path().extension() == ".xml" ? 1 : 0;
    }
    // Every request, the 404 included, leaves exactly one .xml file in the record folder.
    EXPECT_EQ(files, 5u);
}

// One simulator plays every authoriser: a service answers under any one-segment prefix, and the
// record names the authoriser asked; anything deeper is no service.
TEST(SefazSimE2e, EveryAuthoriserAnswersUnderItsOwnPrefixAndIsRecorded) {
    TSefazSim sim;
    const TIdentity client = Client();
    const std::string status = Envelope("NFeStatusServico4", StatusQuery());
    // A one-segment prefix before /ws/ is served and logged as "at <prefix>"; two segments get
    // 404.
    EXPECT_EQ(Value(sim.Post("/SVRS/ws/NFeStatusServico4", status, &client).Body, "cStat"), "107");
    EXPECT_EQ(Value(sim.Post("/SVC-AN/ws/NFeStatusServico4", status, &client).Body, "cStat"), "107");
    EXPECT_EQ(sim.Post("/a/b/ws/NFeStatusServico4", status, &client).HttpStatus, 404);
    EXPECT_EQ(Value(sim.Post("/ws/NFeStatusServico4", status, &client).Body, "cStat"), "107");
    EXPECT_EQ(e2e::ReadLines(sim.RecordFolder() / "requests.log"),
              (std::vector<std::string>{"0001 NFeStatusServico4 107 at SVRS",
                                        "0002 NFeStatusServico4 107 at SVC-AN", "0003 unknown http404",
                                        "0004 NFeStatusServico4 107"}));
}

TEST(SefazSimE2e, StateFileKeepsAuthorisationsAcrossRestarts) {
    // The state file lives under NewFolder, so it outlives the first simulator's temp folder.
    const std::string state = (NewFolder() / "state.txt").string();
    TNfeOptions options;
    options.nNF = 111;
    const std::string signedNfe = SignNfe(options, Client());
    std::string nProt;
    {
        TSefazSim sim({"--state", state});
        nProt = Value(sim.Call("NFeAutorizacao4", Lot({signedNfe}, true)).Body, "nProt");
        ASSERT_EQ(nProt.size(), 15u);
        EXPECT_EQ(
            Values(sim.Call("NFeRecepcaoEvento4", EventLot({Sign(CancellationTemplate(AccessKey(111), nProt),
                                                                 "infEvento", Client())}))
                       .Body,
                   "cStat")
                .back(),
            "135");
        // Stop must end the simulator with exit status 0.
        EXPECT_EQ(sim.Stop(), 0);
    }
    // The second simulator reads the same state file.
    TSefazSim restarted({"--state", state});
    const TReply consulted = restarted.Call("NFeConsultaProtocolo4", Consultation(AccessKey(111)));
    // The cancellation survived: 101, the original protocol and one event.
    EXPECT_EQ(Value(consulted.Body, "cStat"), "101");
    EXPECT_EQ(Value(consulted.Body, "nProt"), nProt);
    EXPECT_EQ(Values(consulted.Body, "procEventoNFe").size(), 1u);
    EXPECT_EQ(ValidateAnswer(consulted.Body, std::string(kNfeSchema) + "retConsSitNFe_v4.00.xsd"), "");
    // The key is still known, so resending the same NF-e is a duplicate (204).
    EXPECT_EQ(Values(restarted.Call("NFeAutorizacao4", Lot({signedNfe}, true)).Body, "cStat").back(), "204");
    // Protocols go on from where they were, never repeating one.
    options.nNF = 112;
    const std::string next = Value(AuthoriseOne(restarted, options).Body, "nProt");
    // Both are 15-digit strings, so string order is numeric order.
    EXPECT_GT(next, nProt);
}

TEST(SefazSimE2e, BadScriptOrStateStopsTheStartWithTheReason) {
    const std::filesystem::path folder = NewFolder();
    const std::filesystem::path script = folder / "bad-script.txt";
    // The second script line names an answer the simulator does not know.
    e2e::WriteFile(script, "NFeStatusServico4 http500\nNFeStatusServico4 explode\n");
    const std::filesystem::path state = folder / "bad-state.txt";
    // A state file whose first line is not a state record.
    e2e::WriteFile(state, "nfe 123\n");
    struct TCase {
        std::vector<std::string> Arguments;
        int Exit;
        const char* Message;
    };
    // Each bad input must stop the start with its exit code and a message on stderr.
    const TCase cases[] = {
        {{"--script", script.string()}, 2, "line 2: unknown answer"},
        {{"--state", state.string()}, 1, "line 1 is not a state record"},
        {{"--schemas", (folder / "nowhere").string()}, 1, "cannot load the schema"},
    };
    for (const TCase& c : cases) {
        // Only the TLS arguments are given; no port or record, since the simulator must never get
        // to listen.
        std::vector<std::string> argv{SEFAZ_SIM_PATH,
                                      "--cert",
                                      Pki().File("server.pem").string(),
                                      "--key",
                                      Pki().File("server.key").string(),
                                      "--client-ca",
                                      Pki().File("ca.pem").string()};
        argv.insert(argv.end(), c.Arguments.begin(), c.Arguments.end());
        e2e::TChildProcess::TOptions options;
        options.Arguments = argv;
        options.StdoutFile = folder / "bad.out";
        options.StderrFile = folder / "bad.err";
        e2e::TChildProcess process(options);
        // The process must end on its own within 30 s with the expected code.
        EXPECT_EQ(process.Wait(std::chrono::seconds(30)), c.Exit) << c.Message;
        EXPECT_NE(e2e::ReadFile(folder / "bad.err").find(c.Message), std::string::npos)
            << e2e::ReadFile(folder / "bad.err");
        // Nothing on stdout: the listening line is never printed.
        EXPECT_EQ(e2e::ReadFile(folder / "bad.out"), "");
    }
}

}  // namespace
