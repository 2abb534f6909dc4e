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
using ::testing::HasSubstr;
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

TEST_F(NfeCycleE2E, NfceWithoutCscWarnsAndAnswersTheFailure) {
    StartSefaz();
    WriteFile(Home / "integrador.ini",
              std::regex_replace(ReadFile(Home / "integrador.ini"), std::regex("IDCSC=000001"), "IDCSC="));
    AddJob(Transmission(71, "65"), "nfce_assinar.xml");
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

// The first run is killed while the authoriser registers the cancellation; the job comes back, the
// cancellation is refused as a duplicate, and the registration the authoriser holds is the answer.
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
    EXPECT_EQ(SefazRequests("NFeRecepcaoEvento4"), 2);
    EXPECT_THAT(Log(), HasSubstr("já registrado"));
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
