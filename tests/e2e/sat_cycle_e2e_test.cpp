// The S@T cycle with every piece real: PraveloSAT headless, lorimax-sim over HTTPS with its test
// CA, and the SAT device through its library (vexorlink.so to vsat-sim on a pseudo-terminal,
// tolmarlink.so to tolmar-sim on loopback).

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "tests/e2e/sat_rig.h"

namespace {

using namespace std::chrono_literals;
using e2e::DemoDocument;
using e2e::ReadFile;
using e2e::TSatResult;

// Room for the first tick (3 s after the session starts) and one tick per job after it.
constexpr auto kJobLimit = 40s;

// Matches whole lines only; a line that merely contains the text does not count.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool HasLineStarting(const std::vector<std::string>& lines, const std::string& start) {
    // rfind(start, 0) only looks at position 0, so it is a prefix test.
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// The access key of an authorised CF-e ("CFe" and 44 digits), or "" when it carries none.
std::string AccessKey(const std::string& xml) {
    std::smatch match;
    // Returns the first Id attribute of that form; the capture drops the quotes and "Id=".
    return std::regex_search(xml, match, std::regex("Id=\"(CFe[0-9]{44})\"")) ? match[1].str() : "";
}

// Folder is declared before Cloud, so the service simulator is destroyed first and the folder is
// removed last.
class SatCycleE2E : public ::testing::Test {
protected:
    // The integrator on vexorlink, the library's settings file pointing at the simulator's line.
    std::unique_ptr<e2e::TIntegrator> OnVexorlink(const e2e::TVsatSim& device) {
        auto integrator = std::make_unique<e2e::TIntegrator>(Folder.Path(), Cloud, VEXORLINK_PATH);
        // The settings file holds just the pseudo-terminal path and a newline, written into the
        // program folder that is also the integrator's working folder.
        e2e::WriteFile(integrator->Home() / "vexorlink.cnf", device.LinePath() + "\n");
        return integrator;
    }

    void ExpectNoUnexpectedError(e2e::TIntegrator& integrator) {
        // The whole message output is printed on failure so the unexpected situation can be read.
        EXPECT_EQ(integrator.Messages().find("Ocorreu uma situação inesperada"), std::string::npos)
            << integrator.Messages();
    }

    e2e::TTestFolder Folder;
    e2e::TShopCloud Cloud;
};

TEST_F(SatCycleE2E, VexorSaleIsAuthorisedPostedAndThenCancelled) {
    e2e::TVsatSim device(Folder.Path());
    auto integrator = OnVexorlink(device);
    const int sale = Cloud.AddSatJob(DemoDocument("padaria_simples.xml"));
    // Status "3" queues the same document as a cancellation job, as the result's IsCancellation
    // flag below confirms.
    const int cancellation = Cloud.AddSatJob(DemoDocument("padaria_simples.xml"), "3");
    integrator->Start();

    // On timeout the integrator's messages and the raw posted results are printed.
    ASSERT_TRUE(Cloud.WaitForResults(2, kJobLimit))
        << integrator->Messages() << Cloud.Sim().AdminGet("results");
    const std::vector<TSatResult> results = Cloud.Results();
    ASSERT_EQ(results.size(), 2u);

    // Results come back in posting order, and the sale was queued first, so it is expected at
    // index 0.
    const TSatResult& sold = results[0];
    EXPECT_EQ(sold.SatId, sale);
    EXPECT_FALSE(sold.IsCancellation);
    EXPECT_EQ(sold.Error, "");
    // The key is kept to check that the cancellation refers to this very sale.
    const std::string key = AccessKey(sold.File);
    ASSERT_FALSE(key.empty()) << sold.File;
    EXPECT_NE(sold.File.find("<CFe"), std::string::npos);
    EXPECT_NE(sold.File.find("Leite integral 1L"), std::string::npos) << "the device's CF-e holds the sale";

    const TSatResult& cancelled = results[1];
    EXPECT_EQ(cancelled.SatId, cancellation);
    EXPECT_TRUE(cancelled.IsCancellation);
    EXPECT_EQ(cancelled.Error, "");
    EXPECT_NE(cancelled.File.find("<CFeCanc"), std::string::npos) << cancelled.File;
    // The cancellation must reference the key of the sale authorised in the same run.
    EXPECT_NE(cancelled.File.find("chCanc=\"" + key + "\""), std::string::npos)
        << "the cancellation names the sale just sent: " << cancelled.File;

    // Both job documents are kept in the system code page ("ã" is one byte there).
    const std::string saved =
        ReadFile(integrator->Home() / "XML_transmitir" / (std::to_string(sale) + ".xml"));
    // The text is matched as raw single bytes, so a copy saved in a multi-byte encoding would not
    // match.
    EXPECT_NE(saved.find("P\xE3o franc\xEAs"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(integrator->Home() / "XML_transmitir" /
                                        (std::to_string(cancellation) + ".xml")));

    // The log is read only after Stop, so it covers the whole run.
    integrator->Stop();
    const std::vector<std::string> log = integrator->LogLines();
    // The job block is separated in the log by a line of 48 dashes.
    EXPECT_TRUE(HasLine(log, std::string(48, '-')));
    EXPECT_TRUE(HasLine(log, "SatID = " + std::to_string(sale)));
    EXPECT_TRUE(HasLine(log, "SatID = " + std::to_string(cancellation)));
    EXPECT_TRUE(HasLine(log, "XML CANCELAMENTO"));
    EXPECT_TRUE(HasLineStarting(log, "Iniciado transmissão em: "));
    EXPECT_TRUE(HasLineStarting(log, "Finalizado em: "));
    ExpectNoUnexpectedError(*integrator);
    // Checked after Stop, so a result posted late or twice would show as a third entry.
    EXPECT_TRUE(Cloud.Results().size() == 2u) << "no job is answered twice";
}

TEST_F(SatCycleE2E, DeviceRefusalsArePostedAsFailures) {
    // With this fault the simulator refuses the sale, and the cancellation is queued first, so
    // both jobs end as failures.
    e2e::TVsatSim device(Folder.Path(), {"--fault", "refuse-sale"});
    auto integrator = OnVexorlink(device);
    // Right after the start no sale was sent in this run: the device refuses the cancellation.
    const int cancellation = Cloud.AddSatJob(DemoDocument("padaria_simples.xml"), "3");
    const int sale = Cloud.AddSatJob(DemoDocument("posto_regime_normal.xml"));
    integrator->Start();

    ASSERT_TRUE(Cloud.WaitForResults(2, kJobLimit))
        << integrator->Messages() << Cloud.Sim().AdminGet("results");
    const std::vector<TSatResult> results = Cloud.Results();
    ASSERT_EQ(results.size(), 2u);

    EXPECT_EQ(results[0].SatId, cancellation);
    EXPECT_TRUE(results[0].IsCancellation);
    EXPECT_EQ(results[0].File, "");
    // The error is "FALHA:" followed by the device's reply; that prefix is 6 characters, hence the
    // substr(6) below.
    EXPECT_EQ(results[0].Error.rfind("FALHA:", 0), 0u) << results[0].Error;
    EXPECT_NE(results[0].Error.find("|07007|"), std::string::npos) << results[0].Error;

    EXPECT_EQ(results[1].SatId, sale);
    EXPECT_FALSE(results[1].IsCancellation);
    EXPECT_EQ(results[1].File, "");
    EXPECT_EQ(results[1].Error.rfind("FALHA:", 0), 0u) << results[1].Error;
    EXPECT_NE(results[1].Error.find("|06010|"), std::string::npos) << results[1].Error;

    integrator->Stop();
    const std::vector<std::string> log = integrator->LogLines();
    // The device's reply is logged as it came.
    EXPECT_TRUE(HasLine(log, results[1].Error.substr(6))) << "reply line missing from the log";
    // Each refusal is followed by what its code means and what to do.
    for (const TSatResult& result : results) {
        // The reply line must appear exactly as posted, without the "FALHA:" prefix.
        const auto reply = std::find(log.begin(), log.end(), result.Error.substr(6));
        ASSERT_NE(reply, log.end()) << result.Error;
        // The explanation is the line right after the reply, so the reply must not be the last log
        // line.
        ASSERT_NE(reply + 1, log.end());
        // Picks the code expected for each job kind: the cancellation's refusal and the sale's
        // refusal carry different codes.
        const std::string code = result.IsCancellation ? "07007" : "06010";
        EXPECT_EQ((reply + 1)->rfind(code + " - Erro de validação do conteúdo", 0), 0u) << *(reply + 1);
        EXPECT_NE((reply + 1)->find("O que fazer: "), std::string::npos) << *(reply + 1);
    }
    ExpectNoUnexpectedError(*integrator);
}

// Starts with an empty queue, then adds a document that is not an NF-e, which must be rejected
// before it reaches the device.
TEST_F(SatCycleE2E, EmptyQueueThenAJobWithoutNfeNeverReachesTheDevice) {
    e2e::TVsatSim device(Folder.Path());
    auto integrator = OnVexorlink(device);
    integrator->Start();

    // The poller keeps asking while the queue is empty, and posts nothing.
    ASSERT_TRUE(e2e::WaitFor([&] { return Cloud.QueueRequests() >= 2; }, kJobLimit))
        << integrator->Messages();
    // No job was queued, so polling must not post anything.
    EXPECT_TRUE(Cloud.Results().empty());

    const int job = Cloud.AddSatJob(DemoDocument("nao_e_nfe.xml"));
    ASSERT_TRUE(Cloud.WaitForResults(1, kJobLimit))
        << integrator->Messages() << Cloud.Sim().AdminGet("results");
    const TSatResult result = Cloud.Results().at(0);
    EXPECT_EQ(result.SatId, job);
    EXPECT_FALSE(result.IsCancellation);
    EXPECT_EQ(result.File, "");
    // The failure is posted with the "CF-e não enviado ao SAT: " reason instead of a device reply.
    EXPECT_EQ(result.Error.rfind("FALHA:CF-e não enviado ao SAT: ", 0), 0u) << result.Error;
    // The device log must show no sale command, proving the rejection happened before the device
    // was called.
    EXPECT_EQ(device.Log().find("EnviarDadosVenda"), std::string::npos) << "nothing was sent to the device";

    integrator->Stop();
    // The job is still logged and its document saved even though it was never sent.
    EXPECT_TRUE(HasLine(integrator->LogLines(), "SatID = " + std::to_string(job)));
    EXPECT_TRUE(
        std::filesystem::exists(integrator->Home() / "XML_transmitir" / (std::to_string(job) + ".xml")));
    ExpectNoUnexpectedError(*integrator);
}

TEST_F(SatCycleE2E, TolmarSaleIsAuthorisedAndPosted) {
    e2e::TTolmarSim device(Folder.Path());
    // The tolmar library finds its device through TOLMARLINK_ADDRESS in the integrator's
    // environment, not through a settings file.
    e2e::TIntegrator integrator(Folder.Path(), Cloud, TOLMARLINK_PATH,
                                {{"TOLMARLINK_ADDRESS", device.Address()}});
    const int sale = Cloud.AddSatJob(DemoDocument("posto_regime_normal.xml"));
    integrator.Start();

    ASSERT_TRUE(Cloud.WaitForResults(1, kJobLimit))
        << integrator.Messages() << Cloud.Sim().AdminGet("results");
    const TSatResult result = Cloud.Results().at(0);
    EXPECT_EQ(result.SatId, sale);
    EXPECT_FALSE(result.IsCancellation);
    EXPECT_EQ(result.Error, "");
    EXPECT_FALSE(AccessKey(result.File).empty()) << result.File;
    // Message 2 is EnviarDadosVenda: session, activation code, the sale data, the schema check's flag.
    const auto requests = device.Requests();
    const auto sent =
        std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.Message == 2; });
    // The recorded requests are read back to check what the library actually sent.
    ASSERT_NE(sent, requests.end());
    // The sale data is the third field, so at least three fields are needed before indexing it.
    ASSERT_GE(sent->Fields.size(), 3u);
    EXPECT_NE(sent->Fields[2].find("<xProd>Gasolina comum</xProd>"), std::string::npos) << sent->Fields[2];
    // Stopped before the error check so the message output is complete.
    integrator.Stop();
    ExpectNoUnexpectedError(integrator);
}

}  // namespace
