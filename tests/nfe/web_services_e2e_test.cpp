// The NF-e component against sefaz-sim over mutual TLS on loopback: the shop's key on a SoftHSM2 token
// (or in a PKCS#12 file), the simulator checking envelope, namespace, schema and signature of every
// message, and every signature the component produces checked again by xmlsec1.
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "nfe/nfe_component.h"
#include "nfe/nfe_exception.h"
#include "tests/support/nfe_rig.h"

namespace nfe {
namespace {

namespace fs = std::filesystem;
using test_support::TNfePki;
using test_support::TSefazSim;
using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// Both paths come from preprocessor macros defined by the build.
const fs::path kFixtures = NFE_FIXTURES;
const std::string kSchemas = NFE_SCHEMAS;

// Returns the text between the first open and the next close after it, or an empty string when
// either is missing; for example, Between("a[b]c", "[", "]") gives "b".
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
    const size_t begin = text.find(open);
    // When open is absent, end stays npos, which selects the empty result without a second search.
    const size_t end = begin == std::string::npos ? begin : text.find(close, begin + open.size());
    return end == std::string::npos ? std::string()
                                    : text.substr(begin + open.size(), end - begin - open.size());
}

// Reads the whole file as binary; a missing file yields an empty string, not an error.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// xmlsec1, an implementation of its own, checks the signature against the rig's root.
bool VerifiedByXmlsec(const std::string& signedText, const char* idElement, const fs::path& folder) {
    // The file name carries the element name, so checks of different elements leave separate
    // files; the same element's file is overwritten each time.
    const fs::path file = folder / (std::string("verify-") + idElement + ".xml");
    std::ofstream(file, std::ios::binary) << signedText;
    // --id-attr:Id with the element name tells xmlsec1 which Id attribute the Reference URI "#..."
    // points to. The output goes to xmlsec.log for diagnosis.
    const std::string command = std::string("xmlsec1 --verify --id-attr:Id ") + idElement +
                                " --trusted-pem " + TNfePki::Get().File("ca.pem") + " " + file.string() +
                                " >" + (folder / "xmlsec.log").string() + " 2>&1";
    const int status = std::system(command.c_str());
    // True only on a normal exit with status 0; a signal or a shell that cannot find xmlsec1 gives
    // false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int CountRequests(const TSefazSim& sim, const std::string& service) {
    int count = 0;
    for (const std::string& line : sim.Requests()) {
        // The bool adds 0 or 1. The leading space keeps "NFeAutorizacao4" from matching inside
        // "NFeRetAutorizacao4", and ends_with covers a service name that closes the line.
        count += line.find(" " + service + " ") != std::string::npos || line.ends_with(" " + service);
    }
    return count;
}

// `text` (an NF-e fixture of SP) as if issued in another state under number `nNF`: the state's code
// and the number in ide and in the access key, the key's check digit recomputed, the emitter's UF.
std::string InState(std::string text, const std::string& uf, const std::string& code, int nNF) {
    // An ASSERT in this void lambda returns only from the lambda. The fatal failure is still
    // recorded, and InState goes on to the next replacement.
    const auto replaceBetween = [&text](const std::string& open, const std::string& close,
                                        const std::string& value) {
        const size_t start = text.find(open);
        const size_t end = text.find(close, start + open.size());
        ASSERT_NE(start, std::string::npos) << open;
        ASSERT_NE(end, std::string::npos) << close;
        text.replace(start + open.size(), end - start - open.size(), value);
    };
    // Adding 7 (the length of Id="NFe) points at the first of the 44 digits of the access key.
    const size_t id = text.find("Id=\"NFe") + 7;
    char number[10];
    std::snprintf(number, sizeof number, "%09d", nNF);
    // Builds 43 digits: the new two-digit code, key positions 2 to 24 kept, the nine-digit
    // zero-padded nNF (501 becomes "000000501") in place of positions 25 to 33, then positions 34
    // to 42 kept.
    std::string key = code + text.substr(id + 2, 23) + number + text.substr(id + 34, 9);
    int sum = 0;
    // Weights run 2 to 9 from the rightmost of the 43 digits and then restart: position 42 gets 2,
    // position 35 gets 9, position 34 gets 2 again.
    for (int i = 42, weight = 2; i >= 0; --i, weight = weight == 9 ? 2 : weight + 1) {
        sum += (key[static_cast<size_t>(i)] - '0') * weight;
    }
    // A remainder of 0 or 1 gives digit 0, otherwise 11 minus the remainder; for example, a sum of
    // 200 leaves 2 and gives 9.
    const int digit = sum % 11 < 2 ? 0 : 11 - sum % 11;
    key += static_cast<char>('0' + digit);
    // Replaces all 44 characters, old check digit included, with the new key.
    text.replace(id, 44, key);
    // The ide fields must agree with the rewritten key. Each replacement changes only the first
    // occurrence of its tag.
    replaceBetween("<cUF>", "</cUF>", code);
    replaceBetween("<cDV>", "</cDV>", std::to_string(digit));
    replaceBetween("<UF>", "</UF>", uf);
    replaceBetween("<nNF>", "</nNF>", std::to_string(nNF));
    return text;
}

// Every test calls Start first. It creates the simulator and fills sim, folder and the component's
// configuration; log collects the component's log lines.
class WebServices : public ::testing::Test {
protected:
    void Start(const std::vector<std::string>& script = {}, bool tokenWithPss = true) {
        const TNfePki& pki = TNfePki::Get();
        ::setenv("SOFTHSM2_CONF", pki.TokenConfig(tokenWithPss).c_str(), 1);
        // Each script entry names a service and how the simulator should answer it, as the tests
        // below use them.
        sim = std::make_unique<TSefazSim>(script);
        folder = sim->Folder() + "/component";
        fs::create_directories(folder);
        TConfiguracoes& c = component.Configuracoes;
        c.Certificados.NumeroSerie = pki.ClientSerial();
        c.Certificados.ModuloPKCS11 = TNfePki::SoftHsmModule();
        c.Certificados.PIN = pki.Pin();
        c.WebServices.CAFile = pki.File("ca.pem");
        // The service table the simulator writes sends the component's calls to the simulator
        // instead of to real authorisers.
        c.WebServices.ArquivoEnderecos = sim->WriteServiceTable();
        c.WebServices.UF = "SP";
        c.WebServices.Ambiente = TAmbiente::taHomologacao;
        c.WebServices.TimeZone = {TTimeZoneModo::tzManual, "-03:00"};
        // Short retry interval and total timeout keep the polling and timeout tests quick.
        c.WebServices.IntervaloTentativas = 10;
        c.WebServices.TimeoutTotal = 20;
        c.Geral.Salvar = true;
        c.Arquivos.Salvar = true;
        // Saved files go under the simulator's folder, where the cancellation and overwrite tests
        // look for them.
        c.Arquivos.PathNFe = folder + "/logNF/NF";
        c.Arquivos.PathEvento = folder + "/logNF";
        c.Arquivos.PathInu = folder + "/logNF";
        c.Arquivos.PathSalvar = folder + "/logNF";
        c.Arquivos.PathSchemas = kSchemas;
        component.OnLog = [this](const std::string& text) { log.push_back(text); };
    }

    // Loading appends to the list (see the two-state lot test), so Clear keeps exactly one
    // document per Load.
    void Load(const char* fixture) {
        component.NotasFiscais.Clear();
        ASSERT_TRUE(component.NotasFiscais.LoadFromFile(kFixtures / fixture))
            << component.NotasFiscais.LastError();
    }

    void LoadInState(const char* fixture, const std::string& uf, const std::string& code, int nNF) {
        component.NotasFiscais.Clear();
        ASSERT_TRUE(
            component.NotasFiscais.LoadFromString(InState(ReadFile(kFixtures / fixture), uf, code, nNF)))
            << component.NotasFiscais.LastError();
    }

    // Expects the call to fail with an ENfeException whose text holds `part`.
    template <typename Call>
    void ExpectFailure(Call call, const std::string& part) {
        // A normal return is recorded as a failure. Exceptions other than ENfeException escape and
        // fail the test on their own.
        try {
            call();
            ADD_FAILURE() << "no exception; expected " << part;
        } catch (const ENfeException& e) {
            EXPECT_THAT(e.what(), HasSubstr(part));
        }
    }

    // Sends a one-event cancellation lot with lot number 7. Key and protocol are not set here, so
    // the component must find them from the loaded document.
    void Cancel(const std::string& justification) {
        component.EventoNFe.Evento.Clear();
        TEvento& evento = component.EventoNFe.Evento.New();
        evento.InfEvento.tpEvento = TTipoEvento::teCancelamento;
        evento.InfEvento.detEvento.xJust = justification;
        component.EnviarEvento(7);
    }

    std::unique_ptr<TSefazSim> sim;
    std::string folder;
    TNfeComponent component;
    std::vector<std::string> log;
};

TEST_F(WebServices, TransmissionWithTheTokenKeyIsAuthorisedAndKeptWithItsProtocol) {
    Start();
    Load("nfe_assinar.xml");
    EXPECT_TRUE(component.Enviar("000000551123"));
    const TNotaFiscal& nota = component.NotasFiscais.Items(0);
    EXPECT_EQ(nota.cStat, 100);
    EXPECT_THAT(nota.nProt, ContainsRegex("^[0-9]{15}$"));
    EXPECT_TRUE(VerifiedByXmlsec(nota.XMLAssinado, "infNFe", folder));
    // Nothing outside the signature changed: the document went as the shop's system wrote it.
    const std::string original = ReadFile(kFixtures / "nfe_assinar.xml");
    // The expected prefix runs from <NFe up to </NFe> of the fixture. The signed text before
    // <Signature must equal it byte for byte, so signing only appended the signature.
    const std::string element = original.substr(original.find("<NFe"));
    const size_t signature = nota.XMLAssinado.find("<Signature");
    ASSERT_NE(signature, std::string::npos);
    EXPECT_EQ(nota.XMLAssinado.substr(0, signature), element.substr(0, element.find("</NFe>")));
    EXPECT_EQ(CountRequests(*sim, "NFeAutorizacao4"), 1);
    // The simulator records each request as a numbered file, and 0001 is this test's only
    // transmission.
    EXPECT_THAT(ReadFile(sim->RecordFolder() + "/0001-NFeAutorizacao4.xml"),
                HasSubstr("<indSinc>1</indSinc>"));
    // The processed file is named after the key under PathNFe and must equal XMLProcessado
    // exactly.
    const std::string proc = ReadFile(folder + "/logNF/NF/" + nota.Chave() + "-procNFe.xml");
    EXPECT_THAT(proc, AllOf(HasSubstr("<nfeProc"), HasSubstr("<protNFe"), HasSubstr(nota.nProt)));
    EXPECT_EQ(proc, nota.XMLProcessado);
}

// With IdCSC and CSC set, the QR code sits after </infNFe> in infNFeSupl, outside the signed
// element, and ends with 40 uppercase hex digits.
TEST_F(WebServices, NfceGetsItsQRCodeOutsideTheSignatureAndWithoutCscNothingIsSent) {
    Start();
    component.Configuracoes.Geral.IdCSC = "000001";
    component.Configuracoes.Geral.CSC = "0123456789ABCDEF";
    Load("nfce_assinar.xml");
    EXPECT_TRUE(component.Enviar("1"));
    const std::string& signedText = component.NotasFiscais.Items(0).XMLAssinado;
    EXPECT_THAT(
        signedText,
        ContainsRegex("</infNFe><infNFeSupl><qrCode><!\\[CDATA\\[https://www\\.homologacao\\.nfce\\."
                      "fazenda\\.sp\\.gov\\.br/qrcode\\?p=35260312345678000195650010000001241000012347"
                      "\\|2\\|2\\|1\\|[0-9A-F]{40}\\]\\]></qrCode>"));
    EXPECT_TRUE(VerifiedByXmlsec(signedText, "infNFe", folder));

    // Without CSC, Enviar must fail before transmitting, so the count stays at the single earlier
    // authorisation.
    component.Configuracoes.Geral.CSC.clear();
    Load("nfce_assinar.xml");
    ExpectFailure([&] { component.Enviar("2"); }, "CSC");
    EXPECT_EQ(CountRequests(*sim, "NFeAutorizacao4"), 1);
}

// Runs a command line; true when it exits with 0.
bool Succeeds(const std::string& command) {
    // A signal or a non-zero exit both count as failure.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Validates against nfe_v4.00.xsd of the named schema package. Each call overwrites nfce.xml and
// xmllint.log in folder.
bool ValidByXmllint(const std::string& document, const std::string& package, const fs::path& folder) {
    const fs::path file = folder / "nfce.xml";
    std::ofstream(file, std::ios::binary) << document;
    return Succeeds("xmllint --noout --schema " + kSchemas + "/" + package + "/nfe_v4.00.xsd " +
                    file.string() + " >" + (folder / "xmllint.log").string() + " 2>&1");
}

// The NFC-e fixture as the next number, issued in offline contingency to a CPF: tpEmis 9 in its
// fields and key.
std::string OfflineNfceToACpf() {
    std::string text = ReadFile(kFixtures / "nfce_assinar.xml");
    const std::string oldKey = "35260312345678000195650010000001241000012347";
    // The key is written in three pieces; the middle "9" is the emission type the overview names,
    // matching the tpEmis set below.
    std::string key =
        "3526031234567800019565001000000125"
        "9"
        "00001234";
    int sum = 0;
    int weight = 2;
    // Same mod-11 weighting as InState, walking from the last digit with rbegin so that it gets
    // weight 2.
    for (auto digit = key.rbegin(); digit != key.rend(); ++digit) {
        sum += (*digit - '0') * weight;
        weight = weight == 9 ? 2 : weight + 1;
    }
    const int check = sum % 11 < 2 ? 0 : 11 - sum % 11;
    key += static_cast<char>('0' + check);
    // Replaces the first occurrence only. A missing from makes find return npos, and
    // std::string::replace throws std::out_of_range.
    const auto replace = [&text](const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
    };
    replace(oldKey, key);
    replace("<nNF>124</nNF>", "<nNF>125</nNF>");
    // tpEmis and cDV sit next to each other in the fixture, so one replacement updates both at
    // once.
    replace("<tpEmis>1</tpEmis><cDV>7</cDV>", "<tpEmis>9</tpEmis><cDV>" + std::to_string(check) + "</cDV>");
    // Contingency time and justification are appended at the end of ide, after verProc.
    replace("<procEmi>0</procEmi><verProc>Pravelo 1.0</verProc></ide>",
            "<procEmi>0</procEmi><verProc>Pravelo 1.0</verProc><dhCont>2026-03-10T14:00:00-03:00</dhCont>"
            "<xJust>Sem acesso a internet no estabelecimento</xJust></ide>");
    // Adds a recipient identified by CPF right after the emitter block.
    replace("</emit>", "</emit><dest><CPF>12345678909</CPF><indIEDest>9</indIEDest></dest>");
    return text;
}

TEST_F(WebServices, NfceQRCodeVersionThreeNeedsNoCscAndItsOfflineFormIsSignedOnTheToken) {
    Start();
    // Version 3 of the QR code makes Enviar succeed without any CSC configured.
    component.Configuracoes.Geral.VersaoQRCode = TVersaoQRCode::veqr300;
    Load("nfce_assinar.xml");
    EXPECT_TRUE(component.Enviar("1"));
    const std::string online = component.NotasFiscais.Items(0).XMLAssinado;
    // The online version-3 form carries only the key, 3 and 2, with no hash after them.
    EXPECT_THAT(online, HasSubstr("?p=35260312345678000195650010000001241000012347|3|2]]></qrCode>"));
    EXPECT_TRUE(ValidByXmllint(online, "PL_009q_NT2025_001_v1.00_PL_010b_NT2025_002_v1.30", folder))
        << ReadFile(folder + "/xmllint.log");
    // The older package knows no version 3: it is what a shop with outdated schemas would see.
    EXPECT_FALSE(ValidByXmllint(online, "PL_009j_NT2022_003_v100b", folder));

    component.NotasFiscais.Clear();
    ASSERT_TRUE(component.NotasFiscais.LoadFromString(OfflineNfceToACpf()))
        << component.NotasFiscais.LastError();
    EXPECT_TRUE(component.Enviar("2"));
    const TNotaFiscal& nota = component.NotasFiscais.Items(0);
    EXPECT_EQ(nota.cStat, 100);
    EXPECT_TRUE(ValidByXmllint(nota.XMLAssinado, "PL_009q_NT2025_001_v1.00_PL_010b_NT2025_002_v1.30", folder))
        << ReadFile(folder + "/xmllint.log");
    EXPECT_TRUE(VerifiedByXmlsec(nota.XMLAssinado, "infNFe", folder));

    // The signature, checked by the openssl tool with the shop's certificate: RSA-SHA1 of the seven
    // fields before it, the day taken from dhEmi as written.
    const std::string qr = Between(nota.XMLAssinado, "<qrCode><![CDATA[", "]]></qrCode>");
    // These seven fields are the text the signature must cover; the base64 signature follows them
    // after one more '|'.
    const std::string fields = nota.Chave() + "|3|2|10|25.00|2|12345678909";
    ASSERT_THAT(qr, HasSubstr("?p=" + fields + "|"));
    // Skips the fields and the '|' that follows them, leaving only the base64 signature.
    const std::string signature = qr.substr(qr.find(fields) + fields.size() + 1);
    std::ofstream(folder + "/fields.txt", std::ios::binary) << fields;
    std::ofstream(folder + "/signature.b64", std::ios::binary) << signature;
    const std::string pki = TNfePki::Get().File("client.pem");
    // Extracts the public key from client.pem, decodes the single-line base64 (-A) and checks the
    // signature over fields.txt. The file is written without a newline, so the exact field text is
    // verified.
    const std::string verify =
        "cd " + folder + " && openssl x509 -pubkey -noout -in " + pki + " >client.pub && " +
        "openssl base64 -d -A -in signature.b64 -out signature.bin && " +
        "openssl dgst -sha1 -verify client.pub -signature signature.bin fields.txt >openssl.log 2>&1";
    EXPECT_TRUE(Succeeds(verify)) << ReadFile(folder + "/openssl.log");
    // Appending "0" changes the signed text; verification must now fail, which shows the check
    // really depends on the content.
    std::ofstream(folder + "/fields.txt", std::ios::binary) << fields << "0";
    EXPECT_FALSE(Succeeds(verify)) << "the check must tell another text apart";
}

// One session, the component configured for SP: each document, its correction letter and its
// consultation go to the authoriser of the document's own state (MG its own, RJ on SVRS, MA's NF-e on
// SVAN); a consultation for which the caller names a state goes there, and the calls no document
// decides stay with the configured state.
TEST_F(WebServices, DocumentBoundCallsGoToTheAuthoriserOfTheDocumentsState) {
    Start();
    // This table lists every authoriser, and the simulator logs which one each request reached, so
    // the routing can be compared.
    component.Configuracoes.WebServices.ArquivoEnderecos = sim->WriteEveryAuthoriserTable();
    struct Case {
        const char* uf;
        const char* code;
        const char* authoriser;
        int nNF;
    };
    // A different nNF per state gives each document a distinct key.
    const Case cases[] = {{"MG", "31", "MG", 501}, {"RJ", "33", "SVRS", 502}, {"MA", "21", "SVAN", 503}};
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        LoadInState("nfe_assinar.xml", c.uf, c.code, c.nNF);
        const std::string key = component.NotasFiscais.Items(0).Chave();
        // Confirms InState rewrote the key, so routing can only follow the rewritten state.
        ASSERT_EQ(key.substr(0, 2), c.code);
        ASSERT_TRUE(component.Enviar("1")) << c.uf;
        component.EventoNFe.Evento.Clear();
        TEvento& evento = component.EventoNFe.Evento.New();
        evento.InfEvento.tpEvento = TTipoEvento::teCCe;
        evento.InfEvento.detEvento.xCorrecao = "Endereço do destinatário: Rua B, 20";
        ASSERT_TRUE(component.EnviarEvento(2)) << c.uf;
        EXPECT_EQ(component.WebServices.EnvEvento.EventoRetorno.retEvento.at(0).cStat, 135) << c.uf;
        ASSERT_TRUE(component.Consultar()) << c.uf;
        EXPECT_EQ(component.WebServices.Consulta.Retorno.cStat, 100) << c.uf;
        const std::string at = std::string(" at ") + c.authoriser;
        // Each expected entry matches a simulator log line without its first field, in the order
        // the calls are made.
        expected.push_back("NFeAutorizacao4 104 100" + at);
        expected.push_back("NFeRecepcaoEvento4 128 135" + at);
        expected.push_back("NFeConsultaProtocolo4 100" + at);
    }
    // An explicit state argument wins over the configured one and over any loaded document.
    ASSERT_TRUE(component.Consultar("", "", "SP"));
    expected.push_back("NFeConsultaProtocolo4 100 at SP");
    ASSERT_TRUE(component.StatusServico());
    expected.push_back("NFeStatusServico4 107 at SP");

    std::vector<std::string> requests;
    for (const std::string& line : sim->Requests()) {
        // Drops everything up to the first space, so only service, status values and authoriser
        // are compared.
        requests.push_back(line.substr(line.find(' ') + 1));
    }
    EXPECT_EQ(requests, expected);
}

TEST_F(WebServices, TheQRCodeOfAnNfceLeadsToTheConsultationOfItsOwnState) {
    Start();
    component.Configuracoes.WebServices.ArquivoEnderecos = sim->WriteEveryAuthoriserTable();
    component.Configuracoes.Geral.IdCSC = "000001";
    component.Configuracoes.Geral.CSC = "0123456789ABCDEF";
    // The NFC-e is rewritten to RS, so its QR code and urlChave must come from the RS consultation
    // address.
    LoadInState("nfce_assinar.xml", "RS", "43", 124);
    ASSERT_TRUE(component.Enviar("1"));
    const std::string& signedText = component.NotasFiscais.Items(0).XMLAssinado;
    EXPECT_THAT(signedText,
                HasSubstr("<qrCode><![CDATA[https://www.sefaz.rs.gov.br/NFCE/NFCE-COM.aspx?p=43"));
    EXPECT_THAT(signedText, HasSubstr("<urlChave>www.sefaz.rs.gov.br/nfce/consulta</urlChave>"));
    // Exactly one request, the authorisation, and it went to RS.
    ASSERT_EQ(sim->Requests().size(), 1u);
    EXPECT_THAT(sim->Requests()[0], HasSubstr("NFeAutorizacao4 104 100 at RS"));
}

TEST_F(WebServices, ALotOfDocumentsOfTwoStatesIsRefusedBeforeAnythingIsSent) {
    Start();
    component.Configuracoes.WebServices.ArquivoEnderecos = sim->WriteEveryAuthoriserTable();
    // One answered call first: the simulator is then surely serving when the test ends.
    ASSERT_TRUE(component.StatusServico());
    component.NotasFiscais.Clear();
    const std::string sp = ReadFile(kFixtures / "nfe_assinar.xml");
    // Two loads without Clear leave two documents in the list; the second is rewritten to MG.
    ASSERT_TRUE(component.NotasFiscais.LoadFromString(sp));
    ASSERT_TRUE(component.NotasFiscais.LoadFromString(InState(sp, "MG", "31", 124)));
    ExpectFailure([&] { component.Enviar("1"); }, "UFs diferentes (SP e MG)");
    // Only the earlier status request reached the simulator; the mixed lot was refused locally.
    EXPECT_EQ(sim->Requests().size(), 1u);
}

TEST_F(WebServices, RejectedDocumentIsAnExceptionWithStatusAndReason) {
    // The script makes the authorisation answer with status 539. The exception text carries status
    // and reason, and the document keeps cStat with no protocol.
    Start({"NFeAutorizacao4 cstat 539 Rejeição: Duplicidade de NF-e com diferença na Chave de Acesso"});
    Load("nfe_assinar.xml");
    ExpectFailure([&] { component.Enviar("1"); }, "539 - Rejeição: Duplicidade de NF-e com diferença");
    EXPECT_EQ(component.NotasFiscais.Items(0).cStat, 539);
    EXPECT_TRUE(component.NotasFiscais.Items(0).nProt.empty());
}

TEST_F(WebServices, AReceiptIsFollowedByBoundedQueriesOfTheLot) {
    // The first answer is a receipt and the next two queries answer pending, so the third query
    // gets the authorisation: three queries in all.
    Start({"NFeAutorizacao4 receipt", "NFeRetAutorizacao4 pending 2"});
    Load("nfe_assinar.xml");
    EXPECT_TRUE(component.Enviar("1"));
    EXPECT_EQ(CountRequests(*sim, "NFeRetAutorizacao4"), 3);
    EXPECT_EQ(component.NotasFiscais.Items(0).cStat, 100);
}

TEST_F(WebServices, ALotStillInProcessingAfterTheLastQueryIsAFailure) {
    Start({"NFeAutorizacao4 receipt", "NFeRetAutorizacao4 pending 5"});
    // Caps the queries at two while the simulator would answer pending five times, so Enviar gives
    // up after two.
    component.Configuracoes.WebServices.Tentativas = 2;
    Load("nfe_assinar.xml");
    ExpectFailure([&] { component.Enviar("1"); }, "ainda em processamento após 2 consultas");
    EXPECT_EQ(CountRequests(*sim, "NFeRetAutorizacao4"), 2);
}

// The second send of the same document is refused with 204. Consultar then fetches the first
// protocol into the document and its XMLProcessado.
TEST_F(WebServices, DuplicateIsRefusedWith204AndTheConsultationFindsTheFirstProtocol) {
    Start();
    Load("nfe_assinar.xml");
    ASSERT_TRUE(component.Enviar("1"));
    const std::string first = component.NotasFiscais.Items(0).nProt;
    Load("nfe_assinar.xml");
    ExpectFailure([&] { component.Enviar("1"); }, "204 - ");
    EXPECT_EQ(component.NotasFiscais.Items(0).cStat, 204);
    ASSERT_TRUE(component.Consultar());
    EXPECT_EQ(component.WebServices.Consulta.Retorno.cStat, 100);
    EXPECT_EQ(component.NotasFiscais.Items(0).nProt, first);
    EXPECT_THAT(component.NotasFiscais.Items(0).XMLProcessado, HasSubstr(first));
}

TEST_F(WebServices, CancellationTakesKeyAndProtocolFromTheDocumentOrAsksTheAuthoriser) {
    Start();
    Load("nfe_assinar.xml");
    ASSERT_TRUE(component.Enviar("1"));
    // A fresh load of the bare document has no protocol: the component consults before cancelling.
    Load("nfe_assinar.xml");
    // The freshly loaded document has no nProt, so the component makes exactly one
    // NFeConsultaProtocolo4 call before the event.
    Cancel("Cancelamento por erro de digitação");
    const TRetEnvEvento& ret = component.WebServices.EnvEvento.EventoRetorno;
    ASSERT_EQ(ret.retEvento.size(), 1u);
    EXPECT_EQ(ret.retEvento[0].cStat, 135);
    EXPECT_THAT(ret.retEvento[0].XML, HasSubstr("<retEvento"));
    EXPECT_EQ(CountRequests(*sim, "NFeConsultaProtocolo4"), 1);
    EXPECT_TRUE(VerifiedByXmlsec(component.EventoNFe.Evento.Items(0).XMLAssinado, "infEvento", folder));
    bool processed = false;
    // The processed event file is saved in PathEvento with a name ending in -procEventoNFe.xml.
    for (const auto& entry : fs::directory_iterator(folder + "/logNF")) {
        processed |= entry.path().filename().string().ends_with("-procEventoNFe.xml");
    }
    EXPECT_TRUE(processed);

    // Cancelling the same document again returns status 573 in retEvento; the assertions below
    // run, so no exception was thrown.
    Cancel("Cancelamento por erro de digitação");
    ASSERT_EQ(component.WebServices.EnvEvento.EventoRetorno.retEvento.size(), 1u);
    EXPECT_EQ(component.WebServices.EnvEvento.EventoRetorno.retEvento[0].cStat, 573);
}

TEST_F(WebServices, CorrectionLetterNumberedFromOneWhenTheCallerSaysNothing) {
    Start();
    Load("nfe_assinar.xml");
    ASSERT_TRUE(component.Enviar("1"));
    component.EventoNFe.Evento.Clear();
    TEvento& evento = component.EventoNFe.Evento.New();
    evento.InfEvento.tpEvento = TTipoEvento::teCCe;
    // A sequence number of 0 lets the component number the letter, and the return shows it as 1.
    evento.InfEvento.nSeqEvento = 0;
    evento.InfEvento.detEvento.xCorrecao = "Endereço do destinatário: Rua B, 20";
    ASSERT_TRUE(component.EnviarEvento(65011));
    const TRetEnvEvento& ret = component.WebServices.EnvEvento.EventoRetorno;
    ASSERT_EQ(ret.retEvento.size(), 1u);
    EXPECT_EQ(ret.retEvento[0].cStat, 135);
    EXPECT_EQ(ret.retEvento[0].nSeqEvento, 1);
    // The component adds the conditions-of-use text to the signed event.
    EXPECT_THAT(component.EventoNFe.Evento.Items(0).XMLAssinado, HasSubstr("<xCondUso>A Carta de Correção"));
}

TEST_F(WebServices, EventLotRefusedWithoutEntriesIsAFailureWithTheLotsStatus) {
    // The script refuses the event lot without any retEvento entries, so the lot's own status and
    // reason must reach the exception.
    Start({"NFeRecepcaoEvento4 noevents 489 Rejeição: CNPJ informado inválido"});
    Load("nfe_assinar.xml");
    // Setting nProt by hand makes Cancel proceed without a consultation first.
    component.NotasFiscais.Items(0).nProt = "135260000000001";
    ExpectFailure([&] { Cancel("Cancelamento por erro de digitação"); },
                  "489 - Rejeição: CNPJ informado inválido");
}

TEST_F(WebServices, ConsultationOfAnUnknownKeyIsAnAnswerNotAFailure) {
    Start();
    // A key the authoriser does not know returns status 217 and Consultar still returns true.
    ASSERT_TRUE(component.Consultar("35260312345678000195550010000009991000099991"));
    EXPECT_EQ(component.WebServices.Consulta.Retorno.cStat, 217);
    EXPECT_THAT(component.WebServices.Consulta.RetornoWS, HasSubstr("<retConsSitNFe"));
}

TEST_F(WebServices, InvalidationIsSignedValidatedAndAccepted) {
    Start();
    // The CNPJ is passed with punctuation; the Id checked below holds only its digits.
    component.WebServices.Inutiliza("12.345.678/0001-95", "Numeração pulada por falha no sistema", 2026, 55,
                                    1, 10, 12);
    EXPECT_EQ(component.WebServices.Inutilizacao.Retorno.cStat, 102);
    EXPECT_THAT(component.WebServices.Inutilizacao.RetornoWS, HasSubstr("<retInutNFe"));
    EXPECT_TRUE(VerifiedByXmlsec(component.WebServices.Inutilizacao.XMLAssinado, "infInut", folder));
    EXPECT_THAT(component.WebServices.Inutilizacao.XMLAssinado,
                HasSubstr("Id=\"ID352612345678000195550010000000100000000"
                          "12\""));
}

TEST_F(WebServices, StatusOfTheService) {
    Start();
    EXPECT_TRUE(component.StatusServico());
    EXPECT_EQ(component.WebServices.StatusServico.Retorno.cStat, 107);
}

TEST_F(WebServices, EveryFailureOfTheExchangeIsAClearException) {
    Start({"NFeStatusServico4 http500", "NFeStatusServico4 fault Servidor em manutenção",
           "NFeStatusServico4 close", "NFeStatusServico4 garbage", "NFeStatusServico4 trickle 400"});
    // A total timeout of 2 lets the trickle answer fail quickly.
    component.Configuracoes.WebServices.TimeoutTotal = 2;
    const char* expected[] = {"Erro HTTP 500", "Servidor em manutenção", "(NFeStatusServico4, ",
                              "não é um XML válido", "Falha de comunicação"};
    for (const char* part : expected) {
        ExpectFailure([&] { component.StatusServico(); }, part);
    }
    EXPECT_TRUE(component.StatusServico());
}

TEST_F(WebServices, ADroppedConnectionIsAFailureAndTheNextCallConnectsAgain) {
    // After the simulator drops the connection, the next call must open a new one and succeed.
    Start({"NFeStatusServico4 close"});
    ExpectFailure([&] { component.StatusServico(); }, "(NFeStatusServico4, ");
    EXPECT_TRUE(component.StatusServico());
}

TEST_F(WebServices, ATransmissionWhoseConnectionDropsIsNeverSentAgainByTheTransport) {
    // The status call is answered with a fault, and the transmission that follows has its
    // connection dropped; the count of 1 shows the transport never resent it.
    Start({"NFeStatusServico4 fault primeiro pedido na mesma conexão", "NFeAutorizacao4 close"});
    EXPECT_THROW(component.StatusServico(), ENfeException);
    Load("nfe_assinar.xml");
    ExpectFailure([&] { component.Enviar("1"); }, "(NFeAutorizacao4, ");
    EXPECT_EQ(CountRequests(*sim, "NFeAutorizacao4"), 1);
}

TEST_F(WebServices, TooManyRequestsIsTheLotsRefusal) {
    Start({"NFeAutorizacao4 cstat 656 Rejeição: Consumo Indevido"});
    Load("nfe_assinar.xml");
    ExpectFailure([&] { component.Enviar("1"); }, "656 - Rejeição: Consumo Indevido");
}

TEST_F(WebServices, TokenWithoutRsaPssStillAuthenticates) {
    // Passing false selects the SoftHSM2 configuration whose token lacks RSA-PSS.
    Start({}, false);
    EXPECT_TRUE(component.StatusServico());
}

TEST_F(WebServices, Pkcs12KeysSignAndAuthenticateLegacyFilesIncluded) {
    for (const char* file : {"client.p12", "client-legacy.p12"}) {
        // Start runs for each file, giving a fresh simulator and folder. Clearing ModuloPKCS11
        // makes the component use the PFX file instead of the token.
        Start();
        component.Configuracoes.Certificados.ModuloPKCS11.clear();
        component.Configuracoes.Certificados.ArquivoPFX = TNfePki::Get().File(file);
        component.Configuracoes.Certificados.SenhaPFX = TNfePki::Get().Pkcs12Password();
        Load("nfe_assinar.xml");
        EXPECT_TRUE(component.Enviar("1")) << file;
        EXPECT_TRUE(VerifiedByXmlsec(component.NotasFiscais.Items(0).XMLAssinado, "infNFe", folder)) << file;
    }
}

TEST_F(WebServices, AWrongPinNeverShowsThePinAndSendsNothing) {
    Start();
    // The error must mention the PIN without echoing its value, and no request may reach the
    // simulator.
    component.Configuracoes.Certificados.PIN = "987654";
    Load("nfe_assinar.xml");
    try {
        component.Enviar("1");
        ADD_FAILURE() << "sent with a wrong PIN";
    } catch (const ENfeException& e) {
        EXPECT_THAT(e.what(), AllOf(HasSubstr("PIN"), Not(HasSubstr("987654"))));
    }
    EXPECT_TRUE(sim->Requests().empty());
}

TEST_F(WebServices, MessagesThatCannotBeSentNeverLeaveTheMachine) {
    Start();
    // Over 500 KB: a document of many items.
    std::string big = ReadFile(kFixtures / "nfe_assinar.xml");
    // 15 is the length of the first item's opening tag, which each copy swaps for its own number;
    // 990 copies push the message past the 500 KB limit.
    const size_t start = big.find("<det nItem=\"1\">");
    const size_t end = big.find("</det>") + 6;
    const std::string item = big.substr(start, end - start);
    std::string items;
    for (int i = 1; i <= 990; ++i) {
        std::string copy = item;
        copy.replace(0, 15, "<det nItem=\"" + std::to_string(i) + "\">");
        items += copy;
    }
    big.replace(start, end - start, items);
    ASSERT_TRUE(component.NotasFiscais.LoadFromString(big));
    ExpectFailure([&] { component.Enviar("1"); },
                  "Tamanho do XML de Dados superior a 500 Kbytes. Tamanho atual: ");

    // Not conforming to the schema: natOp missing.
    std::string bad = ReadFile(kFixtures / "nfe_assinar.xml");
    // 8 is the length of "</natOp>", so the whole natOp element is erased.
    bad.erase(bad.find("<natOp>"), bad.find("</natOp>") + 8 - bad.find("<natOp>"));
    component.NotasFiscais.Clear();
    ASSERT_TRUE(component.NotasFiscais.LoadFromString(bad));
    ExpectFailure([&] { component.Enviar("1"); }, "Falha na validação do schema");

    // A state the address table does not know.
    component.Configuracoes.WebServices.UF = "PI";
    ExpectFailure([&] { component.StatusServico(); }, "UF PI");
    // None of the three failures above sent anything to the simulator.
    EXPECT_TRUE(sim->Requests().empty());
}

TEST_F(WebServices, SavedFilesAreNeverOverwritten) {
    Start();
    Load("nfe_assinar.xml");
    ASSERT_TRUE(component.Enviar("1"));
    Load("nfe_assinar.xml");
    // The duplicate is refused, yet its files were still saved; the second copies get a "-1"
    // suffix instead of replacing the first.
    EXPECT_THROW(component.Enviar("1"), ENfeException);
    const std::string key = component.NotasFiscais.Items(0).Chave();
    EXPECT_TRUE(fs::exists(folder + "/logNF/NF/" + key + "-nfe.xml"));
    EXPECT_TRUE(fs::exists(folder + "/logNF/NF/" + key + "-nfe-1.xml"));
    EXPECT_TRUE(fs::exists(folder + "/logNF/1-rec-1.xml"));
}

}  // namespace
}  // namespace nfe
