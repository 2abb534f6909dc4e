// The error handler the shipped factory builds, posting to lorimax-sim as the error-tracking store.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "error_reporting/error_reporter.h"
#include "integrator/real_collaborators.h"
#include "tests/integrator/core/cycle_context.h"
#include "tests/support/lorimax_sim_process.h"

namespace {

using nlohmann::json;

class RealCollaboratorsTest : public CycleTest {
protected:
    void SetUp() override {
        CycleTest::SetUp();
        FSettings.Host = FSim.Host();
        FSettings.CAFile = FSim.CAFile();
        std::filesystem::create_directories(FFolder / "markers");
        FSettings.MarkerFolder = (FFolder / "markers").string();
        FSettings.TimeoutSeconds = 60;
    }

    // Reports one unexpected error through the factory's handler and returns the events the store got.
    json ReportThrough(integrator::TRealCollaborators& factory) {
        {
            auto handler = factory.CreateErrorHandler(*FContext, FSettings);
            handler->HandleUnexpectedError(std::runtime_error("falha de teste"));
        }  // the handler waits for its posts on the way out
        return json::parse(FSim.AdminGet("results"))["events"];
    }

    test_support::TLorimaxSim FSim;
    error_reporting::TErrorReportingSettings FSettings;
};

TEST_F(RealCollaboratorsTest, ErrorEventsNameTheFormAndControlTheFrontEndProbes) {
    integrator::TRealCollaborators factory((FFolder / "PraveloSAT").string(), [] {
        return error_reporting::TFocusInfo{"frmPrincipal", "btIniciar"};
    });
    const json events = ReportThrough(factory);
    ASSERT_EQ(events.size(), 1u);
    const json body = json::parse(events[0]["body"].get<std::string>());
    EXPECT_EQ(body["transaction"], "frmPrincipal.btIniciar");
    EXPECT_EQ(body["exception"]["values"][0]["value"],
              "PraveloSAT - N/D - frmPrincipal.btIniciar: falha de teste");
}

// With --home the program folder is not the executable's: an installation the integrator cannot
// write to (here the executable's "folder" is a plain file) must not lose the events.
TEST_F(RealCollaboratorsTest, ErrorEventFileGoesToTheProgramFolderNotTheExecutables) {
    const std::filesystem::path installation = FFolder / "instalacao";
    std::ofstream(installation) << "not a folder";
    integrator::TRealCollaborators factory((installation / "PraveloSAT").string());
    const json events = ReportThrough(factory);
    ASSERT_EQ(events.size(), 1u) << "the event was lost";
    const json body = json::parse(events[0]["body"].get<std::string>());
    EXPECT_EQ(body["transaction"], "N/A.N/A") << "headless: no focus probe";
    EXPECT_TRUE(std::filesystem::is_directory(FFolder / "tmp"));
    EXPECT_TRUE(std::filesystem::is_empty(FFolder / "tmp")) << "the file lives only while it is posted";
}

}  // namespace
