// The NF-e cycle with every piece real: PraveloSAT headless in NF-e mode, lorimax-sim serving NF-e jobs
// and their documents over HTTPS, sefaz-sim answering over mutual TLS, and the shop's key on a
// SoftHSM2 token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/e2e/child_process.h"
#include "tests/support/lorimax_sim_process.h"
#include "tests/support/nfe_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::ReadFile;
using e2e::WriteFile;
using json = nlohmann::json;
using test_support::TNfePki;
using test_support::TSefazSim;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kLogin = "caixa@loja.example";
constexpr const char* kPassword = "senha-da-loja";
// The NF-e poller ticks every 3 s; room for the session start and a few jobs.
constexpr auto kJobLimit = 60s;

struct TNfeResult {
    int NfeId = 0;
    std::string Action;
    std::string File;
    std::string Error;
};

// A temp folder for one test, removed afterwards.
class TFolder {
public:
    TFolder() {
        std::string pattern = (fs::temp_directory_path() / "pravelo_nfe_e2e_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temp folder");
        }
        FPath = pattern;
    }
    ~TFolder() {
        std::error_code ignored;
        fs::remove_all(FPath, ignored);
    }
    const fs::path& Path() const { return FPath; }

private:
    fs::path FPath;
};

class NfeCycleE2E : public ::testing::Test {
protected:
    void SetUp() override {
        const TNfePki& pki = TNfePki::Get();
        Home = Folder.Path() / "home";
        fs::create_directories(Home);
        Environment = {{"HOME", Folder.Path().string()},
                       {"XDG_CONFIG_HOME", (Folder.Path() / "config").string()},
                       {"SOFTHSM2_CONF", pki.TokenConfig()}};
        const std::string host = Cloud.Host();
        WriteFile(Home / "integrador.ini",
                  "[TIPO]\nSAT=0\n[SAT]\nUser=" + std::string(kLogin) + "\n[NFE]\nNUMSERIECERTIFICADO=" +
                      pki.ClientSerial() + "\nAMBIENTE=1\nPKCS11Module=" + TNfePki::SoftHsmModule() +
                      "\nCAFile=" + pki.File("ca.pem") + "\nLotQueryIntervalMs=50\nTotalTimeout=20\n" +
                      "[NFCE]\nIDCSC=000001\nCSC=0123456789ABCDEF\n[Cloud]\nProductionHost=" + host +
                      "\nHomologationHost=" + host + "\n[HTTP]\nCAFile=" + Cloud.CAFile() +
                      "\n[ErrorReporting]\nHost=" + host + "\n");
        fs::create_directory_symlink(NFE_SCHEMAS, Home / "Schemas");
        Store("--set-password", std::string(kPassword) + "\n");
        Store("--set-pin", pki.Pin() + "\n");
    }

    void TearDown() override { Stop(); }

    void Store(const char* option, const std::string& input) {
        WriteFile(Folder.Path() / "input", input);
        e2e::TChildProcess store({{PRAVELO_SAT_PATH, "--home", Home.string(), option},
                                  Home,
                                  Environment,
                                  Folder.Path() / "input",
                                  Home / "store.out",
                                  Home / "store.err"});
        ASSERT_EQ(store.Wait(10s), 0) << ReadFile(Home / "store.err");
    }

    void StartSefaz(const std::vector<std::string>& script = {}) {
        Sefaz = std::make_unique<TSefazSim>(script);
        fs::copy_file(Sefaz->WriteServiceTable(), Home / "nfe_services.ini",
                      fs::copy_options::overwrite_existing);
    }

    void Start() {
        Integrator = std::make_unique<e2e::TChildProcess>(
            e2e::TChildProcess::TOptions{{PRAVELO_SAT_PATH, "--headless", "--home", Home.string()},
                                         Home,
                                         Environment,
                                         {},
                                         Home / "stdout.log",
                                         Home / "stderr.log"});
    }

    void Stop() {
        if (Integrator) {
            Integrator->Stop();
            Integrator.reset();
        }
    }

    // Queues a job whose document is `fixture` (none for an invalidation).
    void AddJob(json job, const char* fixture = nullptr) {
        if (fixture != nullptr) {
            const std::string name = std::string("doc") + std::to_string(++Documents) + ".xml";
            Cloud.AdminPost("documents/" + name, ReadFile(fs::path(NFE_FIXTURES) / fixture));
            job["xml_url"] = "https://" + Cloud.Host() + "/documents/" + name;
        }
        Cloud.AdminPost("nfe-jobs", job.dump());
    }

    std::vector<TNfeResult> Results() {
        std::vector<TNfeResult> results;
        const json all = json::parse(Cloud.AdminGet("results"));
        for (const json& entry : all.at("nfe")) {
            const json body = json::parse(entry.at("body").get<std::string>());
            results.push_back({body.value("nfeId", 0), body.value("action", ""), body.value("file", ""),
                               body.value("error", "")});
        }
        return results;
    }

    ::testing::AssertionResult WaitForResults(size_t count) {
        if (e2e::WaitFor([&] { return Results().size() >= count; }, kJobLimit)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "posted " << Results().size() << ": " << Cloud.AdminGet("results") << "\nlog:\n"
               << Log();
    }

    std::string Log() const { return ReadFile(Home / "stdout.log"); }

    int SefazRequests(const std::string& service) const {
        int count = 0;
        for (const std::string& line : Sefaz->Requests()) {
            count += line.find(" " + service) != std::string::npos;
        }
        return count;
    }

    bool VerifiedByXmlsec(const std::string& text) {
        const fs::path file = Folder.Path() / "posted.xml";
        WriteFile(file, text);
        const std::string command = "xmlsec1 --verify --id-attr:Id infNFe --trusted-pem " +
                                    TNfePki::Get().File("ca.pem") + " " + file.string() + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    static json Transmission(int id, const char* modelo = "55") {
        return {{"action", "transmission"}, {"nfe_id", id}, {"nfe_serie", "1"}, {"nfe_modelo", modelo}};
    }

    TFolder Folder;
    fs::path Home;
    std::vector<std::pair<std::string, std::string>> Environment;
    test_support::TLorimaxSim Cloud{{"--account", std::string(kLogin) + ":" + kPassword}};
    std::unique_ptr<TSefazSim> Sefaz;
    std::unique_ptr<e2e::TChildProcess> Integrator;
    int Documents = 0;
};

TEST_F(NfeCycleE2E, TransmissionIsAuthorisedAndTheSignedDocumentPosted) {
    StartSefaz();
    AddJob(Transmission(41), "nfe_assinar.xml");
    Start();
    ASSERT_TRUE(WaitForResults(1));
    const TNfeResult result = Results().at(0);
    EXPECT_EQ(result.NfeId, 41);
    EXPECT_EQ(result.Action, "transmission");
    EXPECT_THAT(result.File, StartsWith("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">"));
    EXPECT_TRUE(VerifiedByXmlsec(result.File));
    EXPECT_EQ(SefazRequests("NFeAutorizacao4"), 1);
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("TMZ = -03:00"));
    EXPECT_THAT(log, HasSubstr("Iniciado transmissão em: "));
    EXPECT_THAT(log, HasSubstr("NF ID = 41"));
    EXPECT_TRUE(
        fs::exists(Home / "logNF" / "NF" / "35260312345678000195550010000001231000012347-procNFe.xml"));
    // The success is said, with key and protocol, beside the block.
    EXPECT_THAT(log, ::testing::ContainsRegex("NF-e 35260312345678000195550010000001231000012347 autorizada "
                                              "\\(protocolo [0-9]{15}\\)"));
}

TEST_F(NfeCycleE2E, RejectionIsPostedAsAFailure) {
    StartSefaz({"NFeAutorizacao4 cstat 539 Rejeição: Duplicidade de NF-e com diferença na Chave de Acesso"});
    AddJob(Transmission(42), "nfe_assinar.xml");
    Start();
    ASSERT_TRUE(WaitForResults(1));
    const TNfeResult result = Results().at(0);
    EXPECT_EQ(result.File, "ERROR");
    EXPECT_THAT(result.Error, StartsWith("FALHA:539 - Rejeicao: Duplicidade de NF-e"));
}

TEST_F(NfeCycleE2E, CancellationCorrectionConsultationAndInvalidation) {
    StartSefaz();
    AddJob(Transmission(51), "nfe_assinar.xml");
    AddJob({{"action", "cancel"},
            {"nfe_id", 52},
            {"nfe_serie", "1"},
            {"nfe_modelo", "55"},
            {"justification", "curta demais"}},
           "nfe_assinar.xml");
    AddJob({{"action", "correction"},
            {"nfe_id", 53},
            {"nfe_serie", "1"},
            {"nfe_modelo", "55"},
            {"justification", "Endereco do destinatario Rua B 20"}},
           "nfe_assinar.xml");
    AddJob({{"action", "cancel"},
            {"nfe_id", 54},
            {"nfe_serie", "1"},
            {"nfe_modelo", "55"},
            {"justification", "Cancelamento por erro de digitacao"}},
           "nfe_assinar.xml");
    AddJob({{"action", "consult"}, {"nfe_id", 55}, {"nfe_serie", "1"}, {"nfe_modelo", "55"}, {"uf", "SP"}},
           "nfe_assinar.xml");
    AddJob({{"action", "invalidate"},
            {"uf", "SP"},
            {"serie", "1"},
            {"modelo", "55"},
            {"identification", "12345678000195"},
            {"from", "200"},
            {"to", "205"},
            {"justification", "Numeracao pulada por falha do sistema"}});
    AddJob({{"action", "print"}, {"nfe_id", 57}, {"nfe_serie", "1"}, {"nfe_modelo", "55"}},
           "nfe_assinar.xml");
    Start();
    ASSERT_TRUE(WaitForResults(7));
    const std::vector<TNfeResult> results = Results();
    EXPECT_EQ(results[1].Error,
              "FALHA:Obrigatorio, minimo 15 caracteres - Nao informe caracteres especiais.");
    EXPECT_THAT(results[2].File, HasSubstr("<cStat>135</cStat>"));
    EXPECT_THAT(results[3].File, HasSubstr("<cStat>135</cStat>"));
    EXPECT_THAT(results[4].File, HasSubstr("<retConsSitNFe"));
    EXPECT_EQ(results[5].NfeId, 0);
    EXPECT_THAT(results[5].File, HasSubstr("<cStat>102</cStat>"));
    EXPECT_THAT(results[6].Error, HasSubstr("print"));
    EXPECT_EQ(SefazRequests("NFeRecepcaoEvento4"), 2);
    EXPECT_THAT(Log(), HasSubstr("TMZ = Local"));
    EXPECT_THAT(Log(), ::testing::ContainsRegex("CC-e 1 da NF-e 35260312345678000195550010000001231000012347 "
                                                "registrada \\(protocolo [0-9]{15}\\)"));
    EXPECT_THAT(Log(), ::testing::ContainsRegex("NF-e 35260312345678000195550010000001231000012347 "
                                                "cancelada \\(protocolo [0-9]{15}\\)"));
}

// A second correction letter of the same NF-e is a letter of its own, and a consultation is asked
// again every time: neither is answered with an earlier result.
TEST_F(NfeCycleE2E, EveryCorrectionLetterAndEveryConsultationReachesTheAuthoriser) {
    StartSefaz();
    AddJob(Transmission(101), "nfe_assinar.xml");
    const auto correction = [](int sequence, const char* text) {
        return json{{"action", "correction"},
                    {"nfe_id", 102},
                    {"nfe_serie", "1"},
                    {"nfe_modelo", "55"},
                    {"nSeqEvento", std::to_string(sequence)},
                    {"justification", text}};
    };
    AddJob(correction(1, "Endereco do destinatario Rua B 20"), "nfe_assinar.xml");
    AddJob(correction(2, "Endereco do destinatario Rua C 30"), "nfe_assinar.xml");
    const json consult = {
        {"action", "consult"}, {"nfe_id", 103}, {"nfe_serie", "1"}, {"nfe_modelo", "55"}, {"uf", "SP"}};
    AddJob(consult, "nfe_assinar.xml");
    Start();
    ASSERT_TRUE(WaitForResults(4));
    // The first consultation sees one letter; the document gets a cancellation before it is asked again.
    AddJob({{"action", "cancel"},
            {"nfe_id", 104},
            {"nfe_serie", "1"},
            {"nfe_modelo", "55"},
            {"justification", "Cancelamento por erro de digitacao"}},
           "nfe_assinar.xml");
    AddJob(consult, "nfe_assinar.xml");
    ASSERT_TRUE(WaitForResults(6));
    const std::vector<TNfeResult> results = Results();
    EXPECT_THAT(results[1].File, HasSubstr("<nSeqEvento>1</nSeqEvento>"));
    EXPECT_THAT(results[2].File, HasSubstr("<nSeqEvento>2</nSeqEvento>"));
    EXPECT_THAT(results[2].File, HasSubstr("<cStat>135</cStat>"));
    EXPECT_THAT(results[3].File, HasSubstr("<cStat>100</cStat>"));
    EXPECT_THAT(results[5].File, HasSubstr("<cStat>101</cStat>"));
    EXPECT_THAT(results[5].File, HasSubstr("<tpEvento>110111</tpEvento>"));
    EXPECT_EQ(SefazRequests("NFeRecepcaoEvento4"), 3);
}

// A letter the authoriser already holds (its answer lost) is refused as a duplicate (573): when the
// registered letter is this one (same sequence and text) it is the job's success, else the refusal.
// A failure of the consultation inside that recovery is the program's own and says "FALHA:".
TEST_F(NfeCycleE2E, DuplicateCorrectionLetterIsAnsweredWithItsRegistrationWhenItIsTheSameLetter) {
    StartSefaz({"NFeConsultaProtocolo4 delay 0", "NFeConsultaProtocolo4 http500"});
    AddJob(Transmission(111), "nfe_assinar.xml");
    const auto correction = [](int id, const char* text) {
        return json{{"action", "correction"}, {"nfe_id", id},      {"nfe_serie", "1"},
                    {"nfe_modelo", "55"},     {"nSeqEvento", "1"}, {"justification", text}};
    };
    AddJob(correction(112, "Endereco do destinatario Rua B 20"), "nfe_assinar.xml");
    // Sent again by the service under another id: the same letter.
    AddJob(correction(113, "Endereco do destinatario Rua B 20"), "nfe_assinar.xml");
    AddJob(correction(114, "Endereco do destinatario Rua Z 99"), "nfe_assinar.xml");
    Start();
    ASSERT_TRUE(WaitForResults(4));
    std::vector<TNfeResult> results = Results();
    EXPECT_TRUE(results[2].Error.empty()) << results[2].Error;
    EXPECT_THAT(results[2].File, HasSubstr("<nSeqEvento>1</nSeqEvento>"));
    EXPECT_THAT(results[2].File, HasSubstr("<cStat>135</cStat>"));
    EXPECT_EQ(results[2].File, results[1].File);
    EXPECT_THAT(Log(),
                HasSubstr("CC-e 1 da NF-e 35260312345678000195550010000001231000012347 já registrada"));
    // The first consultation answered normally (the letter 113), the second fails with HTTP 500.
    EXPECT_EQ(results[3].File, "ERROR");
    EXPECT_THAT(results[3].Error, StartsWith("FALHA:"));
    EXPECT_THAT(results[3].Error, HasSubstr("500"));

    // Without a failing consultation, a different text under the same sequence keeps the refusal.
    AddJob(correction(115, "Endereco do destinatario Rua Z 99"), "nfe_assinar.xml");
    ASSERT_TRUE(WaitForResults(5));
    results = Results();
    EXPECT_EQ(results[4].File, "ERROR");
    EXPECT_THAT(results[4].Error, StartsWith("573 - "));
    EXPECT_EQ(SefazRequests("NFeRecepcaoEvento4"), 4);
}

// A consult job naming SP comes first, as a shop's service might send; the documents of MG (its own
// authoriser), RJ (SVRS) and MA (SVAN) that follow still go, with their events, to their own state's
// authoriser, and a consult job goes to the state it names.
TEST_F(NfeCycleE2E, EachDocumentGoesToTheAuthoriserOfItsState) {
    StartSefaz();
    fs::copy_file(Sefaz->WriteEveryAuthoriserTable(), Home / "nfe_services.ini",
                  fs::copy_options::overwrite_existing);
    AddJob({{"action", "consult"}, {"nfe_id", 60}, {"nfe_serie", "1"}, {"nfe_modelo", "55"}, {"uf", "SP"}},
           "nfe_assinar.xml");
    AddJob(Transmission(61), "nfe_mg.xml");
    AddJob(Transmission(62), "nfe_rj.xml");
    AddJob({{"action", "correction"},
            {"nfe_id", 63},
            {"nfe_serie", "1"},
            {"nfe_modelo", "55"},
            {"justification", "Endereco do destinatario Rua B 20"}},
           "nfe_rj.xml");
    AddJob(Transmission(64), "nfe_ma.xml");
    AddJob({{"action", "cancel"},
            {"nfe_id", 65},
            {"nfe_serie", "1"},
            {"nfe_modelo", "55"},
            {"justification", "Cancelamento por erro de digitacao"}},
           "nfe_ma.xml");
    AddJob({{"action", "consult"}, {"nfe_id", 66}, {"nfe_serie", "1"}, {"nfe_modelo", "55"}, {"uf", "MG"}},
           "nfe_mg.xml");
    Start();
    ASSERT_TRUE(WaitForResults(7));
    for (const TNfeResult& result : Results()) {
        EXPECT_EQ(result.Error, "") << result.NfeId;
    }
    std::vector<std::string> calls;
    for (const std::string& line : Sefaz->Requests()) {
        // "NNNN <Service> <statuses> at <Authoriser>": the service and where it went.
        std::istringstream fields(line);
        std::string number, service;
        fields >> number >> service;
        calls.push_back(service + line.substr(line.rfind(" at ")));
    }
    EXPECT_THAT(calls, ::testing::ElementsAre("NFeConsultaProtocolo4 at SP", "NFeAutorizacao4 at MG",
                                              "NFeAutorizacao4 at SVRS", "NFeRecepcaoEvento4 at SVRS",
                                              "NFeAutorizacao4 at SVAN",
                                              // The cancellation asks for its protocol first.
                                              "NFeConsultaProtocolo4 at SVAN", "NFeRecepcaoEvento4 at SVAN",
                                              "NFeConsultaProtocolo4 at MG"))
        << Log();
}

TEST_F(NfeCycleE2E, CancellationAcceptedAfterItsDeadlineIsASuccess) {
    StartSefaz({"NFeRecepcaoEvento4 cstat 155 Cancelamento homologado fora de prazo"});
    AddJob(Transmission(61), "nfe_assinar.xml");
    AddJob({{"action", "cancel"},
            {"nfe_id", 62},
            {"nfe_serie", "1"},
            {"nfe_modelo", "55"},
            {"justification", "Cancelamento por erro de digitacao"}},
           "nfe_assinar.xml");
    Start();
    ASSERT_TRUE(WaitForResults(2));
    const TNfeResult cancellation = Results().at(1);
    EXPECT_TRUE(cancellation.Error.empty()) << cancellation.Error;
    EXPECT_THAT(cancellation.File, HasSubstr("<cStat>155</cStat>"));
}

// Without a CSC the NFC-e carries a version 3 QR code, which needs none; the old warning stays.
TEST_F(NfeCycleE2E, NfceWithoutCscWarnsAndIsIssuedWithQRCodeVersionThree) {
    StartSefaz();
    WriteFile(Home / "integrador.ini",
              std::regex_replace(ReadFile(Home / "integrador.ini"), std::regex("IDCSC=000001"), "IDCSC="));
    AddJob(Transmission(71, "65"), "nfce_assinar.xml");
    Start();
    ASSERT_TRUE(WaitForResults(1));
    EXPECT_THAT(Log(), HasSubstr("Id Token e CSC Token não estão preenchidos"));
    const TNfeResult result = Results().at(0);
    EXPECT_TRUE(result.Error.empty()) << result.Error;
    EXPECT_THAT(result.File, ContainsRegex("qrcode\\?p=[0-9]{44}\\|3\\|2\\]\\]></qrCode>"));
    EXPECT_EQ(SefazRequests("NFeAutorizacao4"), 1);
}

// A shop that asks for version 2 without a CSC gets the failure, and nothing is sent.
TEST_F(NfeCycleE2E, NfceWithQRCodeVersionTwoAndNoCscAnswersTheFailure) {
    StartSefaz();
    WriteFile(Home / "integrador.ini",
              std::regex_replace(ReadFile(Home / "integrador.ini"), std::regex("IDCSC=000001"),
                                 "IDCSC=\nQRCodeVersao=2"));
    AddJob(Transmission(72, "65"), "nfce_assinar.xml");
    Start();
    ASSERT_TRUE(WaitForResults(1));
    EXPECT_THAT(Log(), HasSubstr("Id Token e CSC Token não estão preenchidos"));
    EXPECT_THAT(Results().at(0).Error, HasSubstr("CSC"));
    EXPECT_EQ(SefazRequests("NFeAutorizacao4"), 0);
}

TEST_F(NfeCycleE2E, KilledDuringATransmissionTheRestartFindsTheAuthorisationAndPostsItOnce) {
    StartSefaz({"NFeAutorizacao4 delay 4000"});
    AddJob(Transmission(81), "nfe_assinar.xml");
    Start();
    ASSERT_TRUE(e2e::WaitFor([&] { return SefazRequests("NFeAutorizacao4") == 1; }, kJobLimit)) << Log();
    ::kill(Integrator->Pid(), SIGKILL);
    Integrator->Wait(10s);
    Integrator.reset();
    Start();
    ASSERT_TRUE(WaitForResults(1));
    const TNfeResult result = Results().at(0);
    EXPECT_TRUE(result.Error.empty()) << result.Error;
    EXPECT_TRUE(VerifiedByXmlsec(result.File));
    EXPECT_EQ(SefazRequests("NFeAutorizacao4"), 1);
    EXPECT_GE(SefazRequests("NFeConsultaProtocolo4"), 1);
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(Results().size(), 1u);
}

// The first run is killed while the authoriser registers the cancellation; the restart settles the
// call it left open by consulting, and the registration the authoriser holds is the answer: the
// cancellation is not sent again.
TEST_F(NfeCycleE2E, KilledDuringACancellationTheRestartPostsTheRegisteredCancellation) {
    StartSefaz({"NFeRecepcaoEvento4 delay 3000"});
    AddJob(Transmission(91), "nfe_assinar.xml");
    Start();
    ASSERT_TRUE(WaitForResults(1));
    AddJob({{"action", "cancel"},
            {"nfe_id", 92},
            {"nfe_serie", "1"},
            {"nfe_modelo", "55"},
            {"justification", "Cancelamento por erro de digitacao"}},
           "nfe_assinar.xml");
    ASSERT_TRUE(e2e::WaitFor([&] { return SefazRequests("NFeRecepcaoEvento4") == 1; }, kJobLimit)) << Log();
    ::kill(Integrator->Pid(), SIGKILL);
    Integrator->Wait(10s);
    Integrator.reset();
    // The authoriser finishes the registration the killed run never read.
    std::this_thread::sleep_for(4s);
    Start();
    ASSERT_TRUE(WaitForResults(2));
    const TNfeResult cancellation = Results().at(1);
    EXPECT_EQ(cancellation.NfeId, 92);
    EXPECT_TRUE(cancellation.Error.empty()) << cancellation.Error;
    EXPECT_THAT(cancellation.File, HasSubstr("<tpEvento>110111</tpEvento>"));
    EXPECT_THAT(cancellation.File, HasSubstr("<cStat>135</cStat>"));
    EXPECT_EQ(SefazRequests("NFeRecepcaoEvento4"), 1);
    EXPECT_THAT(Log(),
                HasSubstr("Job NF-e cancel:92: chamada interrompida resolvida pela consulta à SEFAZ."));
    EXPECT_THAT(Log(), HasSubstr("cancelada (protocolo"));
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(Results().size(), 2u);
}

// Answers of an impostor (the authoriser keeps no record of the document in any of them) are failures
// that say what was wrong, never an authorisation: on the transmission, on the consultation that
// comes first for a transmission seen before, and on the consultation after a duplicate (204).
TEST_F(NfeCycleE2E, ForgedOrForeignAuthorisationIsNeverASuccess) {
    struct Case {
        const char* name;
        std::vector<std::string> script;
        // A first job that fails before any answer, so the second is the one seen before.
        bool seenBefore;
        const char* error;
    } cases[] = {
        {"authorisation in another namespace",
         {"NFeAutorizacao4 forge foreign-namespace"},
         false,
         "fora do namespace da NF-e"},
        {"consultation in another namespace",
         {"NFeAutorizacao4 http500", "NFeConsultaProtocolo4 forge foreign-namespace"},
         true,
         "fora do namespace da NF-e"},
        {"consultation naming another key",
         {"NFeAutorizacao4 http500", "NFeConsultaProtocolo4 forge other-key"},
         true,
         "protocolo de outra NF-e"},
        {"consultation naming another document under the key",
         {"NFeAutorizacao4 http500", "NFeConsultaProtocolo4 forge other-digest"},
         true,
         "nao e o documento assinado enviado"},
        {"duplicate answered by another document under the key",
         {"NFeAutorizacao4 cstat 204 Rejeição: Duplicidade de NF-e",
          "NFeConsultaProtocolo4 forge other-digest"},
         false,
         "nao e o documento assinado enviado"},
    };
    int id = 120;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartSefaz(c.script);
        ++id;
        const size_t jobs = c.seenBefore ? 2 : 1;
        for (size_t i = 0; i < jobs; ++i) {
            AddJob(Transmission(id), "nfe_assinar.xml");
        }
        Start();
        // Counted by id: a result the previous run posted just before it was stopped may go again.
        const auto answers = [&] {
            std::vector<TNfeResult> own;
            for (const TNfeResult& result : Results()) {
                if (result.NfeId == id) {
                    own.push_back(result);
                }
            }
            return own;
        };
        ASSERT_TRUE(e2e::WaitFor([&] { return answers().size() >= jobs; }, kJobLimit))
            << Cloud.AdminGet("results") << Log();
        Stop();
        const TNfeResult result = answers().at(jobs - 1);
        EXPECT_EQ(result.File, "ERROR");
        EXPECT_THAT(result.Error, StartsWith("FALHA:"));
        EXPECT_THAT(result.Error, HasSubstr(c.error));
        EXPECT_THAT(Log(), ::testing::Not(HasSubstr("autorizada (protocolo")));
        EXPECT_FALSE(
            fs::exists(Home / "logNF" / "NF" / "35260312345678000195550010000001231000012347-procNFe.xml"));
        fs::remove(Home / "stdout.log");
    }
}

// Jobs that can never be performed are answered, and the queue goes on behind them.
TEST_F(NfeCycleE2E, JobsWhoseDocumentCanNeverBeFetchedAreAnsweredAsFailures) {
    StartSefaz();
    const std::string host = Cloud.Host();
    const std::pair<const char*, std::string> addresses[] = {
        {"empty", ""},
        {"not https", "http://" + host + "/documents/doc.xml"},
        {"no address", "documento.xml"},
        {"no host", "https:///documents/doc.xml"},
        {"line break", "https://" + host + "/documents/doc.xml\r\nX-Injected: 1"},
    };
    int id = 140;
    for (const auto& [name, url] : addresses) {
        json job = Transmission(++id);
        job["xml_url"] = url;
        AddJob(job);
    }
    AddJob(Transmission(++id), "nfe_assinar.xml");
    Start();
    ASSERT_TRUE(WaitForResults(std::size(addresses) + 1));
    const std::vector<TNfeResult> results = Results();
    for (size_t i = 0; i < std::size(addresses); ++i) {
        EXPECT_EQ(results[i].File, "ERROR") << addresses[i].first;
        EXPECT_THAT(results[i].Error, HasSubstr("Endereco do XML da NF-e invalido")) << addresses[i].first;
    }
    EXPECT_TRUE(results.back().Error.empty()) << results.back().Error;
    EXPECT_EQ(results.back().NfeId, id);
    // No raw line break of the address reached the log.
    EXPECT_THAT(Log(), ::testing::Not(::testing::ContainsRegex("^X-Injected")));
}

// A job whose id is no usable number cannot be answered: it is said once, counted for --status, and
// the rest of the session keeps running.
TEST_F(NfeCycleE2E, AJobWithoutAUsableIdIsSaidOnceAndCounted) {
    StartSefaz();
    AddJob({{"action", "transmission"}, {"nfe_id", -4}, {"nfe_serie", "1"}, {"nfe_modelo", "55"}},
           "nfe_assinar.xml");
    Start();
    ASSERT_TRUE(e2e::WaitFor(
        [&] { return ReadFile(Home / "integrador.status").find("unanswerable_jobs=1") != std::string::npos; },
        kJobLimit))
        << Log();
    // Three more ticks meet the same job.
    std::this_thread::sleep_for(10s);
    const std::string log = Log();
    const std::string line = "Job NF-e sem nfe_id válido (ação \"transmission\")";
    const size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
    EXPECT_TRUE(Results().empty());
    EXPECT_THAT(Cloud.AdminGet("results"), HasSubstr("sem nfe_id"));
}

// A journal that cannot be opened ends the NF-e session with the file's name, instead of an error
// every minute.
TEST_F(NfeCycleE2E, AnUnusableJournalStopsTheSessionNamingTheFile) {
    StartSefaz();
    fs::create_directory(Home / "nfe_journal.db");
    AddJob(Transmission(151), "nfe_assinar.xml");
    Start();
    // The warning box of a session without a display is written to standard error.
    const auto warning = [&] { return ReadFile(Home / "stderr.log"); };
    ASSERT_TRUE(e2e::WaitFor(
        [&] { return warning().find("A sessão NF-e foi encerrada") != std::string::npos; }, kJobLimit))
        << Log() << warning();
    EXPECT_THAT(warning(), HasSubstr((Home / "nfe_journal.db").string()));
    EXPECT_THAT(Log(), HasSubstr((Home / "nfe_journal.db").string()));
    ASSERT_TRUE(e2e::WaitFor(
        [&] { return ReadFile(Home / "integrador.status").find("session_running=0") != std::string::npos; },
        10s));
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(SefazRequests("NFeAutorizacao4"), 0);
    EXPECT_TRUE(Results().empty());
}

TEST_F(NfeCycleE2E, SlowOrFailingAuthoriserAnswersTheJobAndTheNextOneGoesThrough) {
    StartSefaz({"NFeAutorizacao4 http500", "NFeAutorizacao4 delay 2500"});
    AddJob(Transmission(91), "nfe_assinar.xml");
    Start();
    ASSERT_TRUE(WaitForResults(1));
    EXPECT_THAT(Results().at(0).Error, HasSubstr("Erro HTTP 500"));
    AddJob(Transmission(91), "nfe_assinar.xml");
    ASSERT_TRUE(WaitForResults(2));
    EXPECT_TRUE(Results().at(1).Error.empty()) << Results().at(1).Error;
    // The job seen before may have reached the authoriser: it was asked first, then sent (slowly) once.
    EXPECT_EQ(SefazRequests("NFeConsultaProtocolo4"), 1);
    EXPECT_EQ(SefazRequests("NFeAutorizacao4"), 2);
}

}  // namespace

namespace {

// The token behind the PKCS#11 spy, which writes one line per login that reaches it.
class NfePinE2E : public NfeCycleE2E {
protected:
    void SetUp() override {
        NfeCycleE2E::SetUp();
        const std::string settings = ReadFile(Home / "integrador.ini");
        const std::string module = "PKCS11Module=" + TNfePki::SoftHsmModule();
        const size_t at = settings.find(module);
        WriteFile(Home / "integrador.ini", settings.substr(0, at) + "PKCS11Module=" + PKCS11_SPY_PATH +
                                               settings.substr(at + module.size()));
        Environment.emplace_back("PKCS11_SPY_MODULE", TNfePki::SoftHsmModule());
        Environment.emplace_back("PKCS11_SPY_LOG", (Folder.Path() / "logins").string());
    }

    std::vector<std::string> Logins() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(Folder.Path() / "logins"));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    std::string Status() {
        e2e::TChildProcess status({{PRAVELO_SAT_PATH, "--home", Home.string(), "--status"},
                                   Home,
                                   Environment,
                                   {},
                                   Home / "status.out",
                                   Home / "status.err"});
        EXPECT_EQ(status.Wait(10s), 0) << ReadFile(Home / "status.err");
        return ReadFile(Home / "status.out");
    }
};

// A PIN typed wrong once, then stored: three queued jobs make one failed login, not three (each wrong
// login brings the card nearer to locking for good). The job in hand fails, the others wait in the
// queue, the log and --status say why, and a PIN stored with --set-pin resumes signing.
TEST_F(NfePinE2E, AWrongStoredPinCostsOneLoginAndTheQueueWaitsForANewPin) {
    Store("--set-pin", "999999\n");
    StartSefaz();
    for (int id : {51, 52, 53}) {
        AddJob(Transmission(id), "nfe_assinar.xml");
    }
    Start();
    ASSERT_TRUE(WaitForResults(1));
    ASSERT_TRUE(
        e2e::WaitFor([&] { return Log().find("Aguardando um novo PIN") != std::string::npos; }, kJobLimit))
        << Log();
    std::this_thread::sleep_for(7s);  // a few more ticks of the 3 s poller

    EXPECT_EQ(Logins(), std::vector<std::string>{"C_Login a0"});
    ASSERT_EQ(Results().size(), 1u) << Cloud.AdminGet("results");
    EXPECT_EQ(Results()[0].NfeId, 51);
    EXPECT_THAT(Results()[0].Error, HasSubstr("PIN incorreto para o token pravelo-a3"));
    EXPECT_EQ(SefazRequests("NFeAutorizacao4"), 0);
    EXPECT_FALSE(fs::exists(Home / "integrador-pin.credentials")) << "the refused PIN is dropped";
    EXPECT_THAT(Log(), HasSubstr("O token pravelo-a3 recusou o PIN guardado"));
    const std::string status = Status();
    EXPECT_THAT(status, HasSubstr("PIN do token: O token pravelo-a3 recusou o PIN guardado"));
    EXPECT_THAT(status, HasSubstr("Certificado " + TNfePki::Get().ClientSerial() + ": válido até "));

    Store("--set-pin", TNfePki::Get().Pin() + "\n");
    ASSERT_TRUE(WaitForResults(3));
    EXPECT_EQ(Logins(), (std::vector<std::string>{"C_Login a0", "C_Login 0"}));
    EXPECT_GE(SefazRequests("NFeAutorizacao4"), 1) << Log();
    EXPECT_THAT(Status(), Not(HasSubstr("PIN do token:")));
}

}  // namespace
