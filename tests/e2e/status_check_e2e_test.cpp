// "Consultar status" against a device: the S@T cycle's status check binds vexorlink.so, which talks
// to vsat-sim on a pseudo-terminal; the lines and the box come from the device's real reply.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "integrator/sat_cycle/sat_cycle.h"
#include "platform/manual_event_loop.h"
#include "tests/e2e/sat_rig.h"
#include "tests/support/recording_dialogs.h"

namespace {

using namespace std::chrono_literals;

// Stands in for the service: the status check must never fetch or post a SAT job, so those calls
// fail the test; the others do nothing.
class TNoCloud : public integrator::TCloudOperations {
public:
    void SetupEndpoints() override {}
    void Login() override {}
    void FetchSatConfig() override {}
    void FetchSatJob() override { ADD_FAILURE() << "the status check fetches no job"; }
    bool PostSatResult(bool) override {
        ADD_FAILURE() << "the status check posts nothing";
        return false;
    }
    void FetchNfeJob() override {}
    bool PostNfeResult(bool) override { return true; }
    void DownloadDocument(const std::string&, const std::string&) override {}
};

// The fixture is also the shell the cycle calls back into, which lets it count WriteSettings
// calls.
class StatusCheckE2E : public ::testing::Test, public integrator::TShell {
protected:
    void SetUp() override {
        // The serial library reads its settings file from the working folder.
        FPrevious = std::filesystem::current_path();
        // The previous folder is saved first so TearDown can restore it for the tests that follow.
        std::filesystem::current_path(FFolder.Path());
        FLog = std::make_unique<integrator::TCommandLog>(FState.Controls, FFolder.Path().string());
        // Both timers get empty callbacks; the manual loop is never run here, so they never fire.
        FSatTimer = FLoop.CreateTimer(3000ms, [] {});
        FNfeTimer = FLoop.CreateTimer(3000ms, [] {});
        FContext = std::make_unique<integrator::TWindowContext>(integrator::TWindowContext{
            FState, *FLog, FDialogs, FLoop, *this, *FSatTimer, *FNfeTimer, FFolder.Path().string()});
        // The cycle is built last, after the context and its log and timers exist, since it keeps
        // references to them.
        FCycle = std::make_unique<integrator::TSatCycle>(*FContext, FCloud, FSat);
        auto& c = FState.Controls;
        c.cbxModelo.Items = {"satNenhum", "satDinamico_cdecl", "satDinamico_stdcall"};
        // Index 2 selects "satDinamico_stdcall" from the list just set.
        c.cbxModelo.ItemIndex = 2;
        c.edNomeDLL.Text = VEXORLINK_PATH;
        FState.fCodigoAtivacao = "12345678";
        FState.fAssinatura = "assinatura-ac";
    }
    void TearDown() override { std::filesystem::current_path(FPrevious); }
    void ShowLoginFields() override {}
    void WriteSettings() override { ++FWriteSettingsCalls; }

    std::vector<std::string> PlainLinesFrom(const std::string& start) const {
        const auto& log = FState.Controls.mLog;
        auto first = std::find_if(log.begin(), log.end(),
                                  [&](const std::string& l) { return l.rfind(start, 0) == 0; });
        // If no line starts with start, first is log.end() and the result is empty.
        return {first, log.end()};
    }

    e2e::TTestFolder FFolder;
    std::filesystem::path FPrevious;
    integrator::TFormState FState;
    std::unique_ptr<integrator::TCommandLog> FLog;
    platform::TManualEventLoop FLoop;
    test_support::TRecordingDialogs FDialogs;
    std::unique_ptr<platform::TTimer> FSatTimer;
    std::unique_ptr<platform::TTimer> FNfeTimer;
    std::unique_ptr<integrator::TWindowContext> FContext;
    TNoCloud FCloud;
    sat_client::TSatClient FSat;
    std::unique_ptr<integrator::TSatCycle> FCycle;
    int FWriteSettingsCalls = 0;
};

TEST_F(StatusCheckE2E, DeviceStatusIsShownAndLoggedLineByLine) {
    // The serial number passed here comes back as the first status line.
    e2e::TVsatSim device(FFolder.Path(), {"--serial", "900004321"});
    e2e::WriteFile(FFolder.Path() / "vexorlink.cnf", device.LinePath() + "\n");
    FCycle->CheckSatStatus();

    // The check writes the settings exactly once.
    EXPECT_EQ(FWriteSettingsCalls, 1);
    EXPECT_TRUE(FCycle->Inicializado()) << "the check leaves the component initialised";
    EXPECT_EQ(FState.Controls.ActiveTab, integrator::TTab::LogComandos);
    const std::vector<std::string> lines = PlainLinesFrom("NSERIE.........: ");
    const char* const labels[] = {
        "NSERIE.........: ", "LAN_MAC........: ", "STATUS_LAN.....: ", "NIVEL_BATERIA..: ",
        "MT_TOTAL.......: ", "MT_USADA.......: ", "DH_ATUAL.......: ", "VER_SB.........: ",
        "VER_LAYOUT.....: ", "ULTIMO_CFe.....: ", "LISTA_INICIAL..: ", "LISTA_FINAL....: ",
        "DH_CFe.........: ", "DH_ULTIMA......: ", "CERT_EMISSAO...: ", "CERT_VENCIMENTO: ",
        "ESTADO_OPERACAO: "};
    // Seventeen labels are expected, one per status line, in this order.
    ASSERT_EQ(lines.size(), std::size(labels));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind(labels[i], 0), 0u) << lines[i];
    }
    EXPECT_EQ(lines[0], "NSERIE.........: 900004321");
    EXPECT_EQ(lines[1], "LAN_MAC........: 00:11:22:33:44:55");
    EXPECT_EQ(lines[4], "MT_TOTAL.......: 4 Gbytes");
    EXPECT_EQ(lines[8], "VER_LAYOUT.....: 0.07");
    // Dates as the shop's system writes them; the certificate dates without a time.
    const std::regex dateTime("[0-9]{2}/[0-9]{2}/[0-9]{4}( [0-9]{2}:[0-9]{2}:[0-9]{2})?");
    // Every label is 17 characters long, so substr(17) leaves just the value.
    EXPECT_TRUE(std::regex_match(lines[6].substr(17), dateTime)) << lines[6];
    EXPECT_EQ(lines[14], "CERT_EMISSAO...: 01/01/2025");
    EXPECT_EQ(lines[15], "CERT_VENCIMENTO: 01/01/2030");
    ASSERT_EQ(FDialogs.Boxes().size(), 1u);
    // The single message box shows the value of the last line, ESTADO_OPERACAO, after "STATUS : ".
    EXPECT_EQ(FDialogs.Boxes()[0].text, "STATUS : " + lines[16].substr(17));
    EXPECT_NE(device.Log().find("ConsultarStatusOperacional"), std::string::npos);
}

}  // namespace
