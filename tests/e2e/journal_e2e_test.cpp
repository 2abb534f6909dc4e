// The S@T job journal with every piece real: PraveloSAT headless killed and restarted, vexorlink.so
// to vsat-sim on a pseudo-terminal, lorimax-sim refusing posts and offering jobs again.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "tests/e2e/sat_rig.h"

namespace {

using namespace std::chrono_literals;
using e2e::DemoDocument;
using e2e::TSatResult;

constexpr auto kJobLimit = 40s;

int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Sale commands the device received: each is logged once as it arrives ("<- session|Function|...").
int SalesReceived(const e2e::TVsatSim& device) {
    return Count(device.Log(), "|EnviarDadosVenda|");
}

std::string AccessKey(const std::string& xml) {
    std::smatch match;
    return std::regex_search(xml, match, std::regex("Id=\"(CFe[0-9]{44})\"")) ? match[1].str() : "";
}

class JournalE2E : public ::testing::Test {
protected:
    std::unique_ptr<e2e::TIntegrator> OnVexorlink(const e2e::TVsatSim& device) {
        auto integrator = std::make_unique<e2e::TIntegrator>(Folder.Path(), Cloud, VEXORLINK_PATH);
        e2e::WriteFile(integrator->Home() / "vexorlink.cnf", device.LinePath() + "\n");
        // A fast poller: each retry and each offer again comes within a fraction of a second.
        const std::string ini = e2e::ReadFile(integrator->Home() / "integrador.ini");
        e2e::WriteFile(integrator->Home() / "integrador.ini", ini + "[SatCycle]\nPollIntervalMs=300\n");
        return integrator;
    }

    // Lets the poller run a few more ticks, so a second post or send would have happened.
    void LetTicksPass() {
        const int before = Cloud.QueueRequests();
        ASSERT_TRUE(e2e::WaitFor([&] { return Cloud.QueueRequests() >= before + 4; }, 20s));
    }

    e2e::TTestFolder Folder;
    e2e::TShopCloud Cloud;
};

TEST_F(JournalE2E, KilledDuringTheDeviceCallTheSaleIsEmittedOnceAndPostedOnceAfterRestart) {
    e2e::TVsatSim device(Folder.Path(), {"--delay-ms", "2500", "--affect", "EnviarDadosVenda"});
    auto integrator = OnVexorlink(device);
    const int sale = Cloud.AddSatJob(DemoDocument("padaria_simples.xml"));
    integrator->Start();

    ASSERT_TRUE(e2e::WaitFor([&] { return SalesReceived(device) == 1; }, kJobLimit))
        << integrator->Messages();
    integrator->Kill();
    // The device answers into a line nobody reads any more; the next run starts after that.
    ASSERT_TRUE(e2e::WaitFor([&] { return Count(device.Log(), "-> ") >= 1; }, 10s)) << device.Log();
    EXPECT_TRUE(Cloud.Results().empty());

    integrator->Start();
    ASSERT_TRUE(Cloud.WaitForResults(1, kJobLimit)) << integrator->Messages();
    LetTicksPass();

    const std::vector<TSatResult> results = Cloud.Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].SatId, sale);
    EXPECT_EQ(results[0].Error, "");
    EXPECT_FALSE(AccessKey(results[0].File).empty()) << results[0].File;
    EXPECT_EQ(SalesReceived(device), 1) << device.Log();
    EXPECT_EQ(Count(device.Log(), "|ConsultarNumeroSessao|"), 1) << device.Log();
    const std::string log = e2e::ReadFile(integrator->Home() / "stdout.log");
    EXPECT_NE(log.find("SatID = " + std::to_string(sale) + ": sessão "), std::string::npos) << log;
    EXPECT_NE(log.find("recuperada do SAT, código 6000"), std::string::npos) << log;
}

// The device holds back the answer of a sale whose CF-e travels as a compressed block; the program
// dies during the wait and starts again at once, so the session's read-back meets the compressed
// answer (late on the line or from the device's record). The service must get the authorised CF-e.
TEST_F(JournalE2E, KilledWhileTheDeviceHoldsACompressedAnswerTheRestartPostsTheReadableCfe) {
    e2e::TVsatSim device(Folder.Path(), {"--compress", "--delay-ms", "4000", "--affect", "EnviarDadosVenda"});
    auto integrator = OnVexorlink(device);
    const int sale = Cloud.AddSatJob(DemoDocument("padaria_simples.xml"));
    integrator->Start();

    ASSERT_TRUE(e2e::WaitFor([&] { return SalesReceived(device) == 1; }, kJobLimit))
        << integrator->Messages();
    integrator->Kill();
    integrator->Start();
    ASSERT_TRUE(Cloud.WaitForResults(1, kJobLimit)) << integrator->Messages();
    LetTicksPass();

    const std::vector<TSatResult> results = Cloud.Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].SatId, sale);
    EXPECT_EQ(results[0].Error, "");
    EXPECT_FALSE(AccessKey(results[0].File).empty()) << results[0].File;
    EXPECT_NE(results[0].File.find("<nserieSAT>"), std::string::npos) << results[0].File;
    EXPECT_EQ(SalesReceived(device), 1) << device.Log();
    const std::string log = e2e::ReadFile(integrator->Home() / "stdout.log");
    EXPECT_NE(log.find("recuperada do SAT, código 6000"), std::string::npos) << log;
    EXPECT_EQ(log.find("enviado ao serviço como recebido"), std::string::npos) << log;
}

TEST_F(JournalE2E, RefusedPostIsPostedOnALaterTickAndTheSaleIsNotSentAgain) {
    e2e::TVsatSim device(Folder.Path());
    auto integrator = OnVexorlink(device);
    Cloud.Sim().AdminPost("override", nlohmann::json{{"method", "fiscal.send-sat-xml-response"},
                                                     {"status", 500},
                                                     {"body", "{\"error\":\"indisponivel\"}"}}
                                          .dump());
    const int sale = Cloud.AddSatJob(DemoDocument("padaria_simples.xml"));
    integrator->Start();

    // The refused post is answered before the service records it: only the accepted one is a result.
    ASSERT_TRUE(Cloud.WaitForResults(1, kJobLimit)) << integrator->Messages();
    LetTicksPass();
    const std::vector<TSatResult> results = Cloud.Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].SatId, sale);
    EXPECT_FALSE(AccessKey(results[0].File).empty()) << results[0].File;
    int posts = 0;
    for (const nlohmann::json& request : nlohmann::json::parse(Cloud.Sim().AdminGet("requests"))) {
        posts += request.value("path", "").find("fiscal.send-sat-xml-response") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(posts, 2) << "one refused post, then the same result accepted";
    EXPECT_EQ(SalesReceived(device), 1) << device.Log();
    EXPECT_EQ(integrator->Messages().find("Ocorreu uma situação inesperada"), std::string::npos);
    const std::string log = e2e::ReadFile(integrator->Home() / "stdout.log");
    EXPECT_NE(log.find("resultado recusado pelo serviço; fica pendente para novo envio"), std::string::npos)
        << log;
}

TEST_F(JournalE2E, JobOfferedAgainAfterAnAcceptedPostGetsTheSameResultWithoutASecondSale) {
    e2e::TVsatSim device(Folder.Path());
    auto integrator = OnVexorlink(device);
    const int sale = Cloud.AddSatJob(DemoDocument("padaria_simples.xml"));
    integrator->Start();
    ASSERT_TRUE(Cloud.WaitForResults(1, kJobLimit)) << integrator->Messages();

    Cloud.Sim().AdminPost("sat-jobs", nlohmann::json{{"xml_content", DemoDocument("padaria_simples.xml")},
                                                     {"status", "1"},
                                                     {"sat_id", sale}}
                                          .dump());
    ASSERT_TRUE(Cloud.WaitForResults(2, kJobLimit)) << integrator->Messages();
    LetTicksPass();

    const std::vector<TSatResult> results = Cloud.Results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].SatId, sale);
    EXPECT_EQ(results[1].File, results[0].File);
    EXPECT_EQ(results[1].Error, "");
    EXPECT_EQ(SalesReceived(device), 1) << device.Log();
}

// The service may send the cancellation of a sale under the sale's own id: it is another job, and
// it reaches the device instead of being answered with the stored sale.
TEST_F(JournalE2E, CancellationUnderTheSalesIdReachesTheDevice) {
    e2e::TVsatSim device(Folder.Path());
    auto integrator = OnVexorlink(device);
    const int sale = Cloud.AddSatJob(DemoDocument("padaria_simples.xml"));
    integrator->Start();
    ASSERT_TRUE(Cloud.WaitForResults(1, kJobLimit)) << integrator->Messages();
    const std::string key = AccessKey(Cloud.Results()[0].File);
    ASSERT_FALSE(key.empty());

    Cloud.Sim().AdminPost("sat-jobs", nlohmann::json{{"xml_content", DemoDocument("padaria_simples.xml")},
                                                     {"status", "3"},
                                                     {"sat_id", sale}}
                                          .dump());
    ASSERT_TRUE(Cloud.WaitForResults(2, kJobLimit)) << integrator->Messages();

    const TSatResult cancelled = Cloud.Results()[1];
    EXPECT_EQ(cancelled.SatId, sale);
    EXPECT_TRUE(cancelled.IsCancellation);
    EXPECT_EQ(cancelled.Error, "");
    EXPECT_NE(cancelled.File.find("chCanc=\"" + key + "\""), std::string::npos) << cancelled.File;
    EXPECT_EQ(Count(device.Log(), "|CancelarUltimaVenda|"), 1) << device.Log();
    EXPECT_EQ(SalesReceived(device), 1) << device.Log();
}

TEST_F(JournalE2E, LastSaleIsCancelledAfterARestart) {
    e2e::TVsatSim device(Folder.Path());
    auto integrator = OnVexorlink(device);
    Cloud.AddSatJob(DemoDocument("padaria_simples.xml"));
    integrator->Start();
    ASSERT_TRUE(Cloud.WaitForResults(1, kJobLimit)) << integrator->Messages();
    const std::string key = AccessKey(Cloud.Results()[0].File);
    ASSERT_FALSE(key.empty());
    // Stopped while the post's answer is on its way, the sale would rightly be posted again after
    // the restart; this case is about the cancellation, so the first run settles first.
    LetTicksPass();
    integrator->Stop();

    const int cancellation = Cloud.AddSatJob(DemoDocument("padaria_simples.xml"), "3");
    integrator->Start();
    ASSERT_TRUE(Cloud.WaitForResults(2, kJobLimit)) << integrator->Messages();

    ASSERT_EQ(Cloud.Results().size(), 2u);
    const TSatResult cancelled = Cloud.Results()[1];
    EXPECT_EQ(cancelled.SatId, cancellation);
    EXPECT_TRUE(cancelled.IsCancellation);
    EXPECT_EQ(cancelled.Error, "");
    EXPECT_NE(cancelled.File.find("chCanc=\"" + key + "\""), std::string::npos) << cancelled.File;
}

}  // namespace
