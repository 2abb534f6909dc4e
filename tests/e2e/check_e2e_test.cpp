// `PraveloSAT --check` in S@T mode as a technician runs it: the program in its own folder, the cloud
// service (lorimax-sim) over HTTPS with its test CA, vexorlink.so talking to vsat-sim on a
// pseudo-terminal.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>

#include "platform/ini_file.h"
#include "tests/e2e/check_report.h"
#include "tests/e2e/sat_rig.h"

namespace {

using e2e::HasLineStarting;
using e2e::LineStarting;
using e2e::SettingValue;

using namespace std::chrono_literals;
using e2e::ReadFile;

// Values the report must never show.
constexpr const char* kActivationCode = "ativacao-secreta-7731";
constexpr const char* kSatToken = "token-sat-secreto-4410";
constexpr const char* kErrorKey = "chave-de-erros-secreta-5502";

// Status stays -1 unless Check fills it from the child's wait. Out and Err hold the whole captured
// streams for substring searches, and Lines holds the same standard output split into lines for
// the prefix helpers.
struct TCheckRun {
    int Status = -1;
    std::string Out;
    std::string Err;
    std::vector<std::string> Lines;
};

// Each test gets a fresh folder, cloud simulator and integrator home. SetUp puts the three secret
// settings into integrador.ini, so every report can be searched for them. Only tests that call
// StartDevice have a device on the line.
class CheckE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // Built in SetUp, after Folder and Cloud, which it takes and which the member declarations
        // construct first.
        Integrator = std::make_unique<e2e::TIntegrator>(Folder.Path(), Cloud, VEXORLINK_PATH);
        // These are the exact values ExpectNoSecret later looks for in both output streams.
        Ini([](platform::TIniFile& ini) {
            ini.WriteString("SAT", "CodigoAtivacao", kActivationCode);
            ini.WriteString("Cloud", "SatTokenProduction", kSatToken);
            ini.WriteString("ErrorReporting", "Key", kErrorKey);
        });
    }

    // The caller's change is written back with UpdateFile before the next Check starts the program
    // that reads this file.
    void Ini(const std::function<void(platform::TIniFile&)>& change) {
        platform::TIniFile ini((Integrator->Home() / "integrador.ini").string());
        change(ini);
        ini.UpdateFile();
    }

    // The device on a pseudo-terminal, named in the serial library's settings file.
    void StartDevice() {
        // The fixed serial number is the one the --device run expects to see in the status line.
        Device =
            std::make_unique<e2e::TVsatSim>(Folder.Path(), std::vector<std::string>{"--serial", "900004321"});
        // The serial library takes the first line of vexorlink.cnf in the current directory as the
        // port name, and stops at the newline. Check starts the program with the integrator home
        // as its working directory, so this is the file it finds.
        e2e::WriteFile(Integrator->Home() / "vexorlink.cnf", Device->LinePath() + "\n");
    }

    TCheckRun Check(const std::vector<std::string>& extra = {},
                    const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        const std::filesystem::path home = Integrator->Home();
        // The home is always passed explicitly. Options such as --device are appended after it.
        std::vector<std::string> arguments{PRAVELO_SAT_PATH, "--check", "--home", home.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // No input file is given. Standard output and errors go to files in the home, which are
        // read back once the process has ended.
        e2e::TChildProcess process(
            {arguments, home, environment, {}, home / "check.out", home / "check.err"});
        TCheckRun run;
        // Waits at most 60 s. The tests compare the status with 0 for a clean report and 1 for one
        // with a failure.
        run.Status = process.Wait(60s);
        run.Out = ReadFile(home / "check.out");
        run.Err = ReadFile(home / "check.err");
        run.Lines = e2e::ReadLines(home / "check.out");
        return run;
    }

    // Both streams are searched whole, not line by line, so a secret is caught wherever it
    // appears, including inside failure messages.
    void ExpectNoSecret(const TCheckRun& run) {
        for (const char* secret : {e2e::TShopCloud::kPassword, kActivationCode, kSatToken, kErrorKey}) {
            EXPECT_EQ(run.Out.find(secret), std::string::npos) << secret << " shown:\n" << run.Out;
            EXPECT_EQ(run.Err.find(secret), std::string::npos) << secret << " shown:\n" << run.Err;
        }
    }

    // Members are destroyed in reverse order, so the device and the integrator go before the cloud
    // simulator and the folder they use.
    e2e::TTestFolder Folder;
    e2e::TShopCloud Cloud;
    std::unique_ptr<e2e::TIntegrator> Integrator;
    std::unique_ptr<e2e::TVsatSim> Device;
};

// The same setup is checked twice. Without --device the device is never asked, which the
// simulator's log shows. With --device the status line appears and the log records the status
// call.
TEST_F(CheckE2E, EveryLineIsOkAndTheDeviceIsAskedOnlyWithDevice) {
    StartDevice();
    const TCheckRun plain = Check();
    EXPECT_EQ(plain.Status, 0) << plain.Out << plain.Err;
    // No line may carry the failure marker. Each check is then matched by its OK prefix.
    EXPECT_EQ(plain.Out.find("FALHA"), std::string::npos) << plain.Out;
    EXPECT_TRUE(HasLineStarting(plain.Lines, "OK    Configuração: integrador.ini lido de ")) << plain.Out;
    EXPECT_TRUE(HasLineStarting(plain.Lines, "OK    Login: ")) << plain.Out;
    EXPECT_TRUE(HasLineStarting(plain.Lines,
                                "OK    Nuvem (HTTPS/TLS): https://" + Cloud.Sim().Host() + "/ respondeu"))
        << plain.Out;
    // The program and the simulator share one machine, so the local clock may read up to 2 s off
    // only because the two are read at different moments.
    EXPECT_TRUE(
        std::regex_match(LineStarting(plain.Lines, "OK    Relógio: "),
                         std::regex("OK    Relógio: relógio local (em dia|[0-2] s (adiantado|atrasado)) .*")))
        << plain.Out;
    // Binding reports all fifteen SAT functions and the calling convention it bound them with.
    EXPECT_EQ(LineStarting(plain.Lines, "OK    Biblioteca SAT: "),
              std::string("OK    Biblioteca SAT: as 15 funções SAT ligadas em ") + VEXORLINK_PATH +
                  " (satDinamico_stdcall)");
    // Without --device there must be no status line at all, not even a failing one.
    EXPECT_FALSE(HasLineStarting(plain.Lines, "OK    Status do SAT")) << plain.Out;
    EXPECT_EQ(Device->Log().find("ConsultarStatusOperacional"), std::string::npos)
        << "binding the library must not call the device:\n"
        << Device->Log();
    // The settings the integrator reads, as it reads them.
    EXPECT_EQ(SettingValue(plain.Lines, "Modo"), "S@T") << plain.Out;
    EXPECT_EQ(SettingValue(plain.Lines, "E-mail de login"), e2e::TShopCloud::kLogin) << plain.Out;
    // Secrets are shown only as defined, with their source where it varies: the settings file or
    // the program's default.
    EXPECT_EQ(SettingValue(plain.Lines, "Senha"), "*** (definido)") << plain.Out;
    EXPECT_EQ(SettingValue(plain.Lines, "[SAT] NomeDLL"), VEXORLINK_PATH) << plain.Out;
    EXPECT_EQ(SettingValue(plain.Lines, "[SAT] CodigoAtivacao"), "*** (definido)") << plain.Out;
    EXPECT_EQ(SettingValue(plain.Lines, "[Cloud] SatTokenProduction"), "*** (definido em integrador.ini)")
        << plain.Out;
    EXPECT_EQ(SettingValue(plain.Lines, "[Cloud] NfeTokenProduction"), "*** (padrão do programa)")
        << plain.Out;
    EXPECT_EQ(SettingValue(plain.Lines, "[ErrorReporting] Key"), "*** (definido em integrador.ini)")
        << plain.Out;
    ExpectNoSecret(plain);

    // The second run reuses the same device and settings. Only --device is added.
    const TCheckRun device = Check({"--device"});
    EXPECT_EQ(device.Status, 0) << device.Out << device.Err;
    EXPECT_TRUE(HasLineStarting(device.Lines, "OK    Status do SAT: NSERIE 900004321, ")) << device.Out;
    EXPECT_NE(Device->Log().find("ConsultarStatusOperacional"), std::string::npos) << Device->Log();
    ExpectNoSecret(device);
}

// Only the TLS line and the clock line fail. The summary line counts exactly these two.
TEST_F(CheckE2E, ACaFileThatDoesNotSignTheServerFailsTheTlsLine) {
    // Another simulator's CA: a valid bundle, but not the one that issued this server's certificate.
    test_support::TLorimaxSim other;
    // The second simulator is started only for its CA file, which is valid but signed nothing this
    // server presents.
    Ini([&](platform::TIniFile& ini) { ini.WriteString("HTTP", "CAFile", other.CAFile()); });
    const TCheckRun run = Check();
    EXPECT_NE(run.Status, 0) << run.Out;
    const std::string tls = LineStarting(run.Lines, "FALHA Nuvem (HTTPS/TLS): ");
    EXPECT_NE(tls.find("https://" + Cloud.Sim().Host() + "/: "), std::string::npos) << run.Out;
    // libcurl's reason, then which file to look at.
    EXPECT_GT(tls.size(), tls.find("/: ") + 3) << tls;
    EXPECT_NE(tls.find(" (confira se " + other.CAFile() + " contém a AC que assina o servidor)"),
              std::string::npos)
        << tls;
    // The clock is measured against the server's time, so a failed connection leaves it
    // unmeasured, and that counts as a failure too.
    EXPECT_TRUE(HasLineStarting(run.Lines, "FALHA Relógio: não medido")) << run.Out;
    EXPECT_TRUE(HasLineStarting(run.Lines, "OK    Biblioteca SAT: ")) << "other lines still run:\n"
                                                                      << run.Out;
    EXPECT_TRUE(HasLineStarting(run.Lines, "Resultado: 2 verificação(ões) com FALHA.")) << run.Out;
    ExpectNoSecret(run);
}

// Each case points NomeDLL at a library that cannot be fully bound and expects the reason to be
// quoted in full.
TEST_F(CheckE2E, ALibraryThatCannotBeBoundFailsTheBindingLine) {
    struct TCase {
        std::string library;
        std::string reason;
    };
    // The path lies in a folder under the home that the test never creates.
    const std::string missing = (Integrator->Home() / "dll" / "nao-existe.so").string();
    const TCase cases[] = {
        {missing, "Arquivo não encontrado: " + missing},
        // A library that exports fourteen of the fifteen functions.
        {FAKE_SAT_SEM_TROCA,
         std::string("Erro ao carregar a função: TrocarCodigoDeAtivacao na Biblioteca: ") +
             FAKE_SAT_SEM_TROCA},
    };
    for (const TCase& c : cases) {
        // Each case overwrites NomeDLL, so no run sees the previous case's library.
        Ini([&](platform::TIniFile& ini) { ini.WriteString("SAT", "NomeDLL", c.library); });
        const TCheckRun run = Check({"--device"});
        // Exactly 1, the status of a report with failures, not any non-zero value.
        EXPECT_EQ(run.Status, 1) << run.Out;
        EXPECT_EQ(LineStarting(run.Lines, "FALHA Biblioteca SAT: "), "FALHA Biblioteca SAT: " + c.reason)
            << run.Out;
        // With the library unbound, the status query asked for by --device is not made and is
        // reported as not consulted.
        EXPECT_TRUE(HasLineStarting(run.Lines, "FALHA Status do SAT: não consultado")) << run.Out;
        // The cloud check is independent of the library and still passes.
        EXPECT_TRUE(HasLineStarting(run.Lines, "OK    Nuvem (HTTPS/TLS): ")) << run.Out;
    }
}

TEST_F(CheckE2E, AClockFarFromTheServersFailsTheClockLine) {
    // The service's clock ten minutes ahead: ours is ten minutes behind it.
    test_support::TLorimaxSim ahead({"--clock-offset", "600"});
    Ini([&](platform::TIniFile& ini) {
        ini.WriteString("Cloud", "ProductionHost", ahead.Host());
        ini.WriteString("HTTP", "CAFile", ahead.CAFile());
    });
    // The status is 1 although the cloud answered: only the clock is out of its limit.
    const TCheckRun run = Check();
    EXPECT_EQ(run.Status, 1) << run.Out;
    EXPECT_TRUE(HasLineStarting(run.Lines, "OK    Nuvem (HTTPS/TLS): ")) << run.Out;
    // 599 to 601 s allows for the time the request takes. The limit of 120 s and the advice to set
    // the clock must follow.
    EXPECT_TRUE(
        std::regex_match(LineStarting(run.Lines, "FALHA Relógio: "),
                         std::regex("FALHA Relógio: relógio local (599|600|601) s atrasado em relação a "
                                    "127\\.0\\.0\\.1:[0-9]+ \\(limite 120 s\\): acerte o relógio.*")))
        << run.Out;
}

// The scripted reply carries error 10001 and its message. The check must quote the raw reply, then
// the code's meaning and what to do.
TEST_F(CheckE2E, ARefusedStatusShowsTheReplyAndWhatToDo) {
    // The test vendor library answers what the environment scripts, here a device that does not
    // know the activation code.
    Ini([](platform::TIniFile& ini) { ini.WriteString("SAT", "NomeDLL", FAKE_SAT_LIBRARY); });
    // The scripted reply goes only into this child's environment, so other tests' runs of the fake
    // library are unaffected.
    const TCheckRun run =
        Check({"--device"}, {{"FAKE_SAT_RESPOSTA", "{sessao}|10001|Código de ativação inválido||"}});
    EXPECT_EQ(run.Status, 1) << run.Out;
    const std::string status = LineStarting(run.Lines, "FALHA Status do SAT: resposta \"");
    EXPECT_NE(
        status.find("|10001|Código de ativação inválido||\"; 10001 - Código de ativação inválido. O que "
                    "fazer: confira o código de ativação"),
        std::string::npos)
        << run.Out;
    ExpectNoSecret(run);
}

}  // namespace
