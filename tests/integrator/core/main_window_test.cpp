/*
 * Tests the integrator's main window: start-up from the settings file, password and CSC migration
 * into the credential store, starting and stopping each mode, the watchdog and pollers, the status
 * file, and the certificate picker. TfrmPrincipal runs on a manual event loop whose virtual time
 * moves only inside RunFor or Run, so every timer-driven outcome is deterministic. Recording
 * dialogs supply and record user answers. A fake factory builds collaborators that log each call
 * by name. Each test gets its own program folder, writes an ini if it needs one, and then calls
 * Start before reaching the fakes, because the factory's pointers are set only while the window
 * starts.
 */
#include "integrator/main_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/silent_abort.h"
#include "fake_collaborators.h"
#include "platform/credential_store.h"
#include "platform/ini_file.h"
#include "platform/manual_event_loop.h"
#include "program_folder.h"
#include "tests/support/recording_dialogs.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using integrator::TTab;

// Reads in binary mode, so CRLF endings and 8-bit characters are compared exactly as they are on
// disk. A missing file gives an empty string, because a failed stream yields an empty iterator
// range.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Matches a fragment anywhere in any line, so a log line that carries a prefix or more text still
// counts.
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& line : lines) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class MainWindowTest : public ::testing::Test {
protected:
    // Destroys the window first, while the loop, dialogs and factory passed in its environment
    // still exist.
    void TearDown() override { FWindow.reset(); }

    void WriteIni(const std::string& bytes) { FFolder.WriteIni(bytes); }

    // Builds the window and runs its start-up as the program entry does.
    integrator::TfrmPrincipal& Start() {
        // The environment supplies the loop, dialogs, factory, home folder, a program path and the
        // working directory. The program path is what the autorun entry's Exec line is expected to
        // quote.
        FWindow = std::make_unique<integrator::TfrmPrincipal>(integrator::TfrmPrincipal::TEnvironment{
            FLoop, FDialogs, FFactory, FHome.string(), {"/opt/pravelo/PraveloSAT"}, FCwd.string()});
        // FormCreate reads the settings and, with a stored e-mail and password, starts a session
        // at once. Without them it only chooses endpoints.
        FWindow->FormCreate();
        return *FWindow;
    }

    integrator::TControls& Controls() { return FWindow->State().Controls; }
    integrator::TFormState& State() { return FWindow->State(); }
    void Click() {
        // Goes through Guarded as a real button press would, so an unexpected exception ends up in
        // FFactory.Errors instead of escaping the test.
        FWindow->Guarded([this] { FWindow->btIniciarClick(); });
    }
    fs::path AutorunEntry() const { return FFolder.AutorunEntry(); }

    // A stopped window in S@T mode with a library path, ready to press "Inicializar".
    void StartIdleSat() {
        // The ini is written with CRLF lines. It has no stored user, so start-up stays idle and
        // nothing logs in until Click.
        WriteIni("[TIPO]\r\nSAT=1\r\n[SAT]\r\nNomeDLL=/opt/x/vexorlink.so\r\n");
        Start();
    }
    void StartIdleNfe() {
        // Supplies the certificate serial and the environment, so both NF-e checks pass when the
        // button is pressed.
        WriteIni("[TIPO]\r\nSAT=0\r\n[NFE]\r\nNUMSERIECERTIFICADO=12AB\r\nAMBIENTE=1\r\n");
        Start();
    }
    void TypeCredentials() {
        Controls().edtEmail.Text = "loja@exemplo.com";
        Controls().edtSenha.Text = "senha";
    }

    // Declared before the three path references so that FFolder is built first; the references
    // bind to its members, and reordering these fields would leave them bound to an unbuilt
    // object.
    test_support::TProgramFolder FFolder{"pravelo_core_"};
    const fs::path& FRoot = FFolder.Root();
    const fs::path& FHome = FFolder.Home();
    const fs::path& FCwd = FFolder.Cwd();
    // Virtual clock: timers fire only while a test runs the loop, and a test decides exactly how
    // many seconds pass.
    platform::TManualEventLoop FLoop;
    test_support::TRecordingDialogs FDialogs;
    fakes::TFakeFactory FFactory;
    std::unique_ptr<integrator::TfrmPrincipal> FWindow;
};

// With no settings file at all, the expected defaults are NF-e mode, no environment chosen, model
// index 2 and the library path under the home folder's dll folder.
TEST_F(MainWindowTest, FirstStartWithoutSettingsOpensIdleInNfeModeAndAsksForTheEnvironment) {
    Start();
    EXPECT_TRUE(Controls().rbNfe.Checked);
    EXPECT_FALSE(Controls().rbSat.Checked);
    EXPECT_EQ(Controls().rgAmbiente.ItemIndex, -1);
    EXPECT_EQ(Controls().ActiveTab, TTab::Login);
    EXPECT_EQ(State().aSWHCNPJ, "99888777000166");
    EXPECT_EQ(Controls().cbxModelo.ItemIndex, 2);
    EXPECT_EQ(Controls().edNomeDLL.Text, (FHome / "dll" / "vexorlink.so").string());
    EXPECT_EQ(State().fVersaoSAT, "0.07");
    EXPECT_TRUE(Controls().WindowVisible);
    // At start-up, endpoints are set once for the mode shown, and no login happens without stored
    // credentials.
    EXPECT_EQ(FFactory.Calls.Names, (std::vector<std::string>{"SetupEndpoints"}))
        << "no stored login: no start";

    // A serial is typed but no environment is chosen, so the start stops at the environment check.
    // The log line and the switch to the NF-e data tab show which check failed.
    Controls().edtNumCertificado.Text = "12AB";
    Click();
    EXPECT_TRUE(Contains(Controls().mLog, "É obrigatório informar o ambiente (produção/homologação)"));
    EXPECT_EQ(Controls().btIniciar.Caption, "Inicializar");
    EXPECT_EQ(Controls().ActiveTab, TTab::DadosNfe);
    EXPECT_TRUE(Controls().tsDadosNfe.Visible);
    EXPECT_EQ(FFactory.Calls.Count("Login"), 0);
    EXPECT_TRUE(FFactory.Errors.empty()) << "a silent abort shows nothing";
    // Settings are written before the checks run, so even a refused start leaves an ini behind.
    EXPECT_TRUE(fs::exists(FHome / "integrador.ini")) << "the action wrote the settings first";
}

TEST_F(MainWindowTest, StartUpReadsTheSettingsFileAndTheHomologationMarker) {
    WriteIni(
        "[SAT]\r\nSWHCNPJ=11222333000144\r\nCNPJEMP=55\r\nIE=66\r\nModelo=1\r\nNomeDLL=/x/lib.so\r\n"
        "CodigoAtivacao=abc\r\nVersao=0,08\r\n[NFE]\r\nNUMSERIECERTIFICADO=77\r\n"
        "[NFCE]\r\nIDCSC=1\r\nCSC=segredo\r\n[TIPO]\r\nSAT=1\r\n");
    // An empty file named dx.ini in the working directory is enough; only its presence is tested,
    // not its content.
    std::ofstream(FCwd / "dx.ini") << "";
    Start();
    EXPECT_EQ(State().aSWHCNPJ, "11222333000144");
    EXPECT_EQ(State().aCNPJEMP, "55");
    EXPECT_EQ(State().aIEEMP, "66");
    EXPECT_EQ(Controls().cbxModelo.ItemIndex, 1);
    EXPECT_EQ(Controls().edNomeDLL.Text, "/x/lib.so");
    EXPECT_EQ(State().fCodigoAtivacao, "abc");
    EXPECT_EQ(State().fVersaoSAT, "0,08");
    EXPECT_EQ(Controls().edtNumCertificado.Text, "77");
    EXPECT_EQ(Controls().rgAmbiente.ItemIndex, 0) << "an existing file without AMBIENTE means production";
    EXPECT_EQ(Controls().edtCSC.Text, "segredo");
    // Reading a plaintext CSC also moves it: it is removed from the ini and written to the
    // credential store under the "csc" entry.
    EXPECT_FALSE(platform::TIniFile((FHome / "integrador.ini").string()).ValueExists("NFCE", "CSC"))
        << "the CSC moves to the credential store";
    EXPECT_EQ(platform::TCredentialStore(FHome.string(), "csc").ReadPassword().value_or(""), "segredo");
    EXPECT_TRUE(Controls().rbSat.Checked);
    EXPECT_TRUE(State().FServidorHomologLorimax);
    EXPECT_TRUE(State().FHomologSEFAZ) << "S@T mode follows the marker";
    EXPECT_TRUE(Controls().Label2.Visible);
    EXPECT_TRUE(Controls().chkLogDetalhado.Visible);
}

TEST_F(MainWindowTest, OutOfRangeIndexesAreTakenAsTheControlsTakeThem) {
    // Model 7 and AMBIENTE 5 are both past their lists' last items. The two controls handle such
    // values differently, as the assertions below show.
    WriteIni("[SAT]\r\nModelo=7\r\n[NFE]\r\nAMBIENTE=5\r\n");
    Start();
    EXPECT_EQ(Controls().cbxModelo.ItemIndex, -1) << "a list selects nothing outside its items";
    EXPECT_EQ(Controls().rgAmbiente.ItemIndex, 1) << "a radio group clamps to its last item";
    EXPECT_FALSE(State().FServidorHomologLorimax);
    EXPECT_FALSE(Controls().Label2.Visible);
}

TEST_F(MainWindowTest, OldPasswordMovesToTheStoreLosingItsFirstMarker) {
    // The stored Pass loses only the first "#$0099" it contains: "ab#$0099cd#$0099" becomes
    // "abcd#$0099". The later occurrence is kept as part of the password.
    WriteIni("[SAT]\r\nUser=loja@exemplo.com\r\nPass=ab#$0099cd#$0099\r\n");
    Start();
    EXPECT_EQ(Controls().edtSenha.Text, "abcd#$0099");
    platform::TIniFile ini((FHome / "integrador.ini").string());
    EXPECT_FALSE(ini.ValueExists("SAT", "Pass"));
    EXPECT_EQ(platform::TCredentialStore(FHome.string()).ReadPassword().value_or(""), "abcd#$0099");
}

TEST_F(MainWindowTest, TypedPasswordSurvivesARestartUnchangedAndNeverReachesTheSettingsFile) {
    StartIdleNfe();
    Controls().edtEmail.Text = "loja@exemplo.com";
    // The typed password itself contains the marker text. The round trip must keep it whole and
    // must not strip it the way the old-format migration does.
    Controls().edtSenha.Text = "x#$0099y";
    FWindow->WriteSettings();
    EXPECT_EQ(ReadBytes(FHome / "integrador.ini").find("x#$0099y"), std::string::npos);
    FWindow.reset();
    Start();
    EXPECT_EQ(Controls().edtSenha.Text, "x#$0099y");
    // After the restart, the e-mail from the ini and the password from the store are both present,
    // so FormCreate logs in by itself.
    EXPECT_EQ(FFactory.Calls.Count("Login"), 1) << "stored e-mail and password start the session";
}

TEST_F(MainWindowTest, WriteSettingsStoresEveryWrittenKeyAndAmbienteOnlyInNfeMode) {
    StartIdleNfe();
    // A non-ASCII e-mail is used so that the byte check below can see which code page the ini was
    // written in.
    Controls().edtEmail.Text = "joão@loja";
    Controls().edtIDCSC.Text = "000001";
    Controls().edtCSC.Text = "segredo-do-csc";
    State().fAssinatura = "sig";
    FWindow->WriteSettings();
    EXPECT_EQ(ReadBytes(FHome / "integrador.ini").find("segredo-do-csc"), std::string::npos);
    EXPECT_EQ(platform::TCredentialStore(FHome.string(), "csc").ReadPassword().value_or(""),
              "segredo-do-csc");
    platform::TIniFile ini((FHome / "integrador.ini").string());
    EXPECT_EQ(ini.ReadString("SAT", "User", ""), "joão@loja");
    EXPECT_EQ(ini.ReadInteger("SAT", "Modelo", -9), 2);
    EXPECT_EQ(ini.ReadString("SwH", "Assinatura", ""), "sig");
    EXPECT_EQ(ini.ReadString("NFCE", "IDCSC", ""), "000001");
    EXPECT_EQ(ini.ReadInteger("TIPO", "SAT", -1), 0);
    EXPECT_EQ(ini.ReadInteger("NFE", "AMBIENTE", -9), 1);
    EXPECT_NE(ReadBytes(FHome / "integrador.ini").find("jo\xE3o@loja"), std::string::npos)
        << "8-bit code page";

    // Switching to S@T while idle is allowed. The next write must record the new mode but keep the
    // AMBIENTE already in the file, even though the radio group now shows 0.
    FWindow->rbSatClick();
    Controls().rgAmbiente.ItemIndex = 0;
    FWindow->WriteSettings();
    platform::TIniFile again((FHome / "integrador.ini").string());
    EXPECT_EQ(again.ReadInteger("NFE", "AMBIENTE", -9), 1) << "S@T mode leaves AMBIENTE alone";
    EXPECT_EQ(again.ReadInteger("TIPO", "SAT", -1), 1);
}

TEST_F(MainWindowTest, StoredLoginStartsTheSessionBeforeTheWindowShowsAndShowsItNormally) {
    WriteIni("[TIPO]\r\nSAT=0\r\n[NFE]\r\nNUMSERIECERTIFICADO=12AB\r\nAMBIENTE=0\r\n[SAT]\r\nUser=a@b\r\n");
    platform::TCredentialStore(FHome.string()).StorePassword("pw");
    Start();
    // Two endpoint setups: one at construction and one for the start itself. The start then logs
    // in and configures NF-e, with no S@T calls.
    EXPECT_EQ(FFactory.Calls.Names,
              (std::vector<std::string>{"SetupEndpoints", "SetupEndpoints", "Login", "ConfigureNfe"}));
    EXPECT_EQ(Controls().btIniciar.Caption, "Finalizar");
    EXPECT_TRUE(FWindow->tmBuscaNFe().Enabled());
    EXPECT_FALSE(Controls().WindowMinimized);
    EXPECT_TRUE(Controls().WindowVisible);
    EXPECT_FALSE(Controls().edtEmail.Enabled);
    EXPECT_FALSE(Controls().edtSenha.Visible);
    EXPECT_TRUE(fs::exists(AutorunEntry()));
    // The autorun entry runs the program path handed to the window, in quotes.
    EXPECT_NE(ReadBytes(AutorunEntry()).find("Exec=\"/opt/pravelo/PraveloSAT\""), std::string::npos);
    EXPECT_TRUE(Contains(Controls().mLog, "Gravou dados"));
}

TEST_F(MainWindowTest, SatStartAndStop) {
    StartIdleSat();
    TypeCredentials();
    Click();
    // The S@T start order is: endpoints, login, fetch of the S@T settings, then library
    // re-initialisation. The login needs the endpoints, and re-initialising needs the fetched
    // signature.
    EXPECT_EQ(FFactory.Calls.Names, (std::vector<std::string>{"SetupEndpoints", "SetupEndpoints", "Login",
                                                              "FetchSatConfig", "ReinitSat"}));
    EXPECT_GE(FLoop.ProcessMessagesCount(), 1) << "pending messages run before the login";
    EXPECT_EQ(Controls().btIniciar.Caption, "Finalizar");
    EXPECT_TRUE(FWindow->tmBuscaXMLS().Enabled());
    EXPECT_FALSE(Controls().lbFacaLogin.Visible);
    EXPECT_EQ(Controls().ActiveTab, TTab::Login);
    EXPECT_TRUE(Controls().tsDadosSAT.Visible);
    EXPECT_FALSE(Controls().tsDadosNfe.Visible);
    EXPECT_TRUE(fs::exists(AutorunEntry()));

    // The entry is removed so that the stop can show whether it writes the entry again.
    fs::remove(AutorunEntry());
    Click();
    EXPECT_EQ(FFactory.Calls.Names.back(), "StopSat");
    EXPECT_EQ(Controls().btIniciar.Caption, "Inicializar");
    EXPECT_FALSE(FWindow->tmBuscaXMLS().Enabled());
    EXPECT_TRUE(State().aToken.empty());
    EXPECT_TRUE(Controls().edtSenha.Visible);
    EXPECT_TRUE(Contains(Controls().mLog, "SAT DesInicializado"));
    EXPECT_TRUE(fs::exists(AutorunEntry())) << "stopping an S@T session still writes the autorun entry";
}

// One failing-start scenario: arrange breaks a fake or a control after Start, and the three
// expectations say how the failure must surface.
struct SatFailure {
    const char* name;
    std::function<void(fakes::TFakeFactory&, integrator::TfrmPrincipal&)> arrange;
    const char* expectedError;  // "" when no unexpected-error box is expected
    const char* expectedLog;    // "" when no particular log line is expected
    bool expectedBox;           // a plain message box with the log text
};

class SatStartFailureTest : public MainWindowTest, public ::testing::WithParamInterface<SatFailure> {};

TEST_P(SatStartFailureTest, EndsIdleWithThePollerOff) {
    StartIdleSat();
    TypeCredentials();
    // The arrangement runs after Start because the fakes exist only once the window has built
    // them.
    GetParam().arrange(FFactory, *FWindow);
    Click();
    EXPECT_EQ(Controls().btIniciar.Caption, "Inicializar");
    EXPECT_FALSE(FWindow->tmBuscaXMLS().Enabled());
    EXPECT_FALSE(FWindow->tmBuscaNFe().Enabled());
    // An empty string means "not expected", so the check switches to requiring no recorded error
    // at all.
    if (*GetParam().expectedError != '\0') {
        EXPECT_EQ(FFactory.Errors, (std::vector<std::string>{GetParam().expectedError}));
    } else {
        EXPECT_TRUE(FFactory.Errors.empty());
    }
    if (*GetParam().expectedLog != '\0') {
        EXPECT_TRUE(Contains(Controls().mLog, GetParam().expectedLog));
    }
    if (GetParam().expectedBox) {
        ASSERT_EQ(FDialogs.Boxes().size(), 1u);
        EXPECT_EQ(FDialogs.Boxes()[0].text, GetParam().expectedLog);
    } else {
        EXPECT_TRUE(FDialogs.Boxes().empty());
    }
    // Every row fails before the autorun write, so the entry must not exist.
    EXPECT_FALSE(fs::exists(AutorunEntry())) << "a failed start never reaches the autorun step";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SatStartFailureTest,
    ::testing::Values(SatFailure{"NoLibraryPath",
                                 [](fakes::TFakeFactory&, integrator::TfrmPrincipal& w) {
                                     // A path of only blanks counts as missing, so the start ends
                                     // before any login.
                                     w.State().Controls.edNomeDLL.Text = "  ";
                                 },
                                 "", "DLL do SAT não informada!", true},
                      SatFailure{"NetworkDownFetchingSettings",
                                 [](fakes::TFakeFactory& f, integrator::TfrmPrincipal&) {
                                     // A refused connection is reported with the network message
                                     // shown in the row, not the socket text.
                                     f.Cloud->OnFetchSatConfig = [] {
                                         throw std::runtime_error("Socket Error # 111 Connection refused.");
                                     };
                                 },
                                 "Verifique sua conexão de rede e tente novamente.", "", false},
                      SatFailure{"NoSignatureFromTheService",
                                 [](fakes::TFakeFactory& f, integrator::TfrmPrincipal&) {
                                     // A handler that does nothing skips the fake's default
                                     // answers, so the fetch "succeeds" but leaves the signature
                                     // empty.
                                     f.Cloud->OnFetchSatConfig = [] {};
                                 },
                                 "", "SAT não configurado no sistema Pravelo!", true},
                      SatFailure{"WrongCredentials",
                                 [](fakes::TFakeFactory& f, integrator::TfrmPrincipal&) {
                                     f.Cloud->OnLogin = [] {
                                         throw std::runtime_error("Login ou senha inválido!");
                                     };
                                 },
                                 "Login ou senha inválido!", "", false},
                      SatFailure{"LibraryCannotBeBound",
                                 [](fakes::TFakeFactory& f, integrator::TfrmPrincipal&) {
                                     // Throwing inside ReinitSat comes after the fake has cleared
                                     // Initialised and before it sets it again, so the SAT stays
                                     // not initialised.
                                     f.Sat->OnReinit = [] {
                                         throw std::runtime_error("Erro ao carregar a biblioteca");
                                     };
                                 },
                                 "Erro ao carregar a biblioteca", "", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(MainWindowTest, SatStartWithoutSignatureStopsTheSatAndShowsTheLoginFields) {
    StartIdleSat();
    TypeCredentials();
    // With no signature, the start must roll back completely: StopSat is called last, the token is
    // cleared and the login prompt shows again.
    FFactory.Cloud->OnFetchSatConfig = [] {};
    Click();
    EXPECT_EQ(FFactory.Calls.Names.back(), "StopSat");
    EXPECT_TRUE(State().aToken.empty());
    EXPECT_TRUE(Controls().lbFacaLogin.Visible);
}

TEST_F(MainWindowTest, OtherSettingsFailureIsLoggedAndTheStartGoesOnWithTheOldSignature) {
    StartIdleSat();
    TypeCredentials();
    State().fAssinatura = "assinatura-anterior";
    // Unlike a refused connection, a server error during the settings fetch is only logged. The
    // start goes on with the signature already held, so no error box appears.
    FFactory.Cloud->OnFetchSatConfig = [] { throw std::runtime_error("HTTP/1.1 500 Internal Server Error"); };
    Click();
    EXPECT_TRUE(Contains(Controls().mLog, " - Falha no login : HTTP/1.1 500 Internal Server Error"));
    EXPECT_EQ(Controls().btIniciar.Caption, "Finalizar");
    EXPECT_TRUE(FWindow->tmBuscaXMLS().Enabled());
    EXPECT_TRUE(FFactory.Errors.empty());
}

TEST_F(MainWindowTest, NfeStartAndStop) {
    StartIdleNfe();
    TypeCredentials();
    Click();
    EXPECT_EQ(FFactory.Calls.Names,
              (std::vector<std::string>{"SetupEndpoints", "SetupEndpoints", "Login", "ConfigureNfe"}));
    EXPECT_EQ(Controls().btIniciar.Caption, "Finalizar");
    EXPECT_TRUE(FWindow->tmBuscaNFe().Enabled());
    EXPECT_FALSE(Controls().tsDadosSAT.Visible) << "a running NF-e poller hides both data tabs";
    EXPECT_FALSE(Controls().tsDadosNfe.Visible);
    ASSERT_TRUE(fs::exists(AutorunEntry()));

    fs::remove(AutorunEntry());
    Click();
    EXPECT_EQ(Controls().btIniciar.Caption, "Inicializar");
    EXPECT_FALSE(FWindow->tmBuscaNFe().Enabled());
    EXPECT_TRUE(State().aToken.empty());
    EXPECT_TRUE(Controls().edtEmail.Enabled);
    EXPECT_TRUE(Controls().tsDadosNfe.Visible);
    // Unlike the S@T stop, the NF-e stop does not rewrite the autorun entry.
    EXPECT_FALSE(fs::exists(AutorunEntry())) << "stopping an NF-e session does not write the autorun entry";
}

TEST_F(MainWindowTest, NfeStartWithoutCertificateLogsAndShowsTheCertificateTab) {
    // The file sets an environment but no serial, so the certificate check is the one that refuses
    // the start.
    WriteIni("[NFE]\r\nAMBIENTE=0\r\n");
    Start();
    Click();
    EXPECT_TRUE(Contains(Controls().mLog, "Certificado digital não informado!"));
    EXPECT_EQ(Controls().ActiveTab, TTab::DadosNfe);
    EXPECT_EQ(Controls().btIniciar.Caption, "Inicializar");
    EXPECT_EQ(FFactory.Calls.Count("Login"), 0);
}

TEST_F(MainWindowTest, AutorunFailureIsReportedAndTheSessionKeepsRunning) {
    // A plain file sits where the autostart folder should be, so writing the entry fails. That
    // error must be reported without stopping the running session.
    fs::create_directories(FRoot / "config");
    std::ofstream(FRoot / "config" / "autostart") << "not a folder";
    StartIdleNfe();
    TypeCredentials();
    Click();
    ASSERT_EQ(FFactory.Errors.size(), 1u);
    EXPECT_NE(FFactory.Errors[0].find("autostart"), std::string::npos) << FFactory.Errors[0];
    EXPECT_EQ(Controls().btIniciar.Caption, "Finalizar");
    EXPECT_TRUE(FWindow->tmBuscaNFe().Enabled());
}

TEST_F(MainWindowTest, SatWatchdogRestartsAStalledPollerAfter21Seconds) {
    StartIdleSat();
    TypeCredentials();
    Click();
    // The job dies in an error: the poller stays off.
    FFactory.Sat->OnRunJob = [] { throw std::runtime_error("falha no meio do job"); };
    FLoop.RunFor(3s);
    ASSERT_FALSE(FWindow->tmBuscaXMLS().Enabled());
    EXPECT_EQ(FFactory.Errors, (std::vector<std::string>{"falha no meio do job"}));
    FFactory.Sat->OnRunJob = nullptr;
    const int loginsBefore = FFactory.Calls.Count("Login");
    // The counter ticks once a second from the stall on (its tick may share the stalled second).
    FLoop.RunFor(19s);
    EXPECT_EQ(FFactory.Calls.Count("Login"), loginsBefore) << "the counter has not passed 20 yet";
    // In the extra two seconds the counter passes 20, and the watchdog logs in again and
    // re-initialises the SAT.
    FLoop.RunFor(2s);
    EXPECT_EQ(FFactory.Calls.Count("Login"), loginsBefore + 1);
    EXPECT_EQ(FFactory.Calls.Names.back(), "ReinitSat");
    EXPECT_TRUE(FWindow->tmBuscaXMLS().Enabled());
    FLoop.RunFor(3s);
    // Three more seconds are enough for the restarted poller to run a job again.
    EXPECT_EQ(FFactory.Calls.Names.back(), "SatRunJob") << "the restarted poller works again";
}

TEST_F(MainWindowTest, NfeWatchdogRestartsAStalledPollerAfter61Seconds) {
    StartIdleNfe();
    TypeCredentials();
    Click();
    FFactory.Nfe->OnRunJob = [] { throw std::runtime_error("download falhou"); };
    FLoop.RunFor(3s);
    ASSERT_FALSE(FWindow->tmBuscaNFe().Enabled());
    FFactory.Nfe->OnRunJob = nullptr;
    // NF-e's limit is 60: after 59 seconds the counter has not passed it; two more seconds push it
    // past and trigger the second login.
    FLoop.RunFor(59s);
    EXPECT_EQ(FFactory.Calls.Count("Login"), 1);
    FLoop.RunFor(2s);
    EXPECT_EQ(FFactory.Calls.Count("Login"), 2);
    EXPECT_TRUE(FWindow->tmBuscaNFe().Enabled());
}

TEST_F(MainWindowTest, SessionWithoutTokenIsLoggedInAgainByTheWatchdog) {
    StartIdleSat();
    TypeCredentials();
    // The service is down at the start: no token, but the start goes on and shows a session.
    FFactory.Cloud->OnLogin = [] {};
    State().fAssinatura = "assinatura-anterior";
    FFactory.Cloud->OnFetchSatConfig = [] { throw std::runtime_error("HTTP/1.1 503 Service Unavailable"); };
    Click();
    ASSERT_EQ(Controls().btIniciar.Caption, "Finalizar");
    ASSERT_TRUE(State().aToken.empty());
    FFactory.Cloud->OnLogin = nullptr;
    // Twenty seconds does not pass the S@T limit, and a tick without a token runs no job.
    FLoop.RunFor(20s);
    EXPECT_EQ(FFactory.Calls.Count("SatRunJob"), 0) << "without a token the poller does no work";
    FLoop.RunFor(1s);
    EXPECT_EQ(FFactory.Calls.Count("Login"), 2) << "the watchdog logged in again";
    EXPECT_FALSE(State().aToken.empty());
    FLoop.RunFor(3s);
    EXPECT_EQ(FFactory.Calls.Count("SatRunJob"), 1);
}

// Boundary cases: S@T restarts at 21 but not at 20. NF-e ignores 21 and 60 and restarts at 61, so
// each mode uses its own limit.
TEST_F(MainWindowTest, WatchdogActsOnlyOnceTheCounterHasPassedTheModesLimit) {
    struct Case {
        bool sat;
        int counter;
        bool restarts;
    } cases[] = {
        {true, 20, false}, {true, 21, true}, {false, 21, false}, {false, 60, false}, {false, 61, true}};
    for (const auto& c : cases) {
        // Each case gets a fresh window. The factory is shared across cases, so its call log is
        // cleared to make the login counts start from zero.
        FWindow.reset();
        FFactory.Calls.Names.clear();
        if (c.sat) {
            StartIdleSat();
        } else {
            StartIdleNfe();
        }
        TypeCredentials();
        Click();
        State().aContador = c.counter;
        // One monitor tick is called directly with a preset counter. A restart is expected to
        // reset the counter to 0; otherwise it stays exactly as set.
        FWindow->tmMonitorTimer();
        EXPECT_EQ(FFactory.Calls.Count("Login"), c.restarts ? 2 : 1) << c.sat << " " << c.counter;
        EXPECT_EQ(State().aContador, c.restarts ? 0 : c.counter);
    }
}

TEST_F(MainWindowTest, WatchdogLeavesAnIdleWindowAlone) {
    StartIdleSat();
    // The counter keeps climbing with no session, far past both limits, yet the watchdog must not
    // log in an idle window.
    FLoop.RunFor(120s);
    EXPECT_EQ(FFactory.Calls.Count("Login"), 0);
    EXPECT_GT(State().aContador, 100);
}

TEST_F(MainWindowTest, WrongCredentialsInTheWatchdogLeaveThePollerOffAndTryAgainLater) {
    StartIdleNfe();
    TypeCredentials();
    Click();
    // A silent abort ends the job without an error entry, yet it still leaves the poller off, so
    // the watchdog later has a stall to act on.
    FFactory.Nfe->OnRunJob = [] { throw common::ESilentAbort(); };
    FLoop.RunFor(3s);
    FFactory.Cloud->OnLogin = [] { throw std::runtime_error("Login ou senha inválido!"); };
    // The watchdog's login fails with bad credentials: the error is reported once, and the poller
    // stays off instead of running without a session.
    FLoop.RunFor(61s);
    EXPECT_EQ(FFactory.Errors, (std::vector<std::string>{"Login ou senha inválido!"}));
    EXPECT_FALSE(FWindow->tmBuscaNFe().Enabled());
    // The counter climbs past the limit again, and the next pass tries the login once more.
    FLoop.RunFor(61s);
    EXPECT_EQ(FFactory.Errors.size(), 2u) << "the next pass tries again";
}

TEST_F(MainWindowTest, PollerSwitchesItselfOffForTheJobAndReturnsAtOnceInTheOtherMode) {
    StartIdleSat();
    TypeCredentials();
    Click();
    // Both values are read from inside the job: the timer must be off for the job's whole run, and
    // the stall counter must already be reset.
    bool enabledDuringJob = true;
    int counterDuringJob = -1;
    FFactory.Sat->OnRunJob = [&] {
        enabledDuringJob = FWindow->tmBuscaXMLS().Enabled();
        counterDuringJob = State().aContador;
    };
    FLoop.RunFor(3s);
    EXPECT_FALSE(enabledDuringJob);
    EXPECT_EQ(counterDuringJob, 0) << "a working tick resets the stall counter";
    EXPECT_TRUE(FWindow->tmBuscaXMLS().Enabled());

    // The NF-e poller is never on in S@T mode; a tick of it returns at once.
    FWindow->tmBuscaNFeTimer();
    EXPECT_EQ(FFactory.Calls.Count("NfeRunJob"), 0);
}

// A job that waits for the user (the token's PIN, a box) runs the front-end's loop for as long as the
// user takes. Neither the watchdog nor the poller may act inside it: a second tick fetched the same job
// and re-entered the token module the first one held (a deadlock), and the watchdog's login ended the
// token the job then posted with.
struct HeldJob {
    bool sat;
    bool secret;  // a PIN prompt; else a message box
    std::chrono::seconds held;
};

class HeldJobTest : public MainWindowTest, public ::testing::WithParamInterface<HeldJob> {};

TEST_P(HeldJobTest, NeitherReentersTheJobNorLogsInAgainAndIsNoStall) {
    const HeldJob held = GetParam();
    if (held.sat) {
        StartIdleSat();
    } else {
        StartIdleNfe();
    }
    TypeCredentials();
    Click();
    ASSERT_EQ(Controls().btIniciar.Caption, "Finalizar");
    const std::string token = State().aToken;
    // The dialogs object a job reaches through its context. It is the same recording dialogs the
    // test scripts below.
    platform::TDialogs& dialogs = FFactory.Nfe->Context.Dialogs;
    const fs::path folder = FHome;
    int jobs = 0;
    int loginsWhileHeld = -1;
    int jobsWhileHeld = -1;
    bool stalledWhileHeld = true;
    bool waitingShown = false;
    // Runs virtual time from inside the dialog callback, as a modal prompt keeps the front-end's
    // loop turning, and records what happened during that wait.
    const auto holdTheUser = [&] {
        FLoop.RunFor(held.held);
        loginsWhileHeld = FFactory.Calls.Count("Login");
        jobsWhileHeld = jobs;
        const auto run = integrator::TRunStatus::Read(folder.string());
        waitingShown = run && run->WaitingForUserSince != 0;
        // Far later than any stall limit: a prompt still open is a wait, not a stall.
        stalledWhileHeld = !run || run->Stalled(integrator::NowMs() + 3'600'000);
    };
    FDialogs.OnSecretPrompt = [&](const test_support::TRecordedSecretPrompt&) { holdTheUser(); };
    FDialogs.OnMessageBox = [&](const test_support::TRecordedBox&) { holdTheUser(); };
    const auto job = [&] {
        // Only the first job holds the user. Later jobs just count and return, so any tick that
        // slipped in during the wait would raise jobs above 1.
        if (++jobs > 1) {
            return;
        }
        if (held.secret) {
            bool remember = false;
            // No answer is queued for the prompt, so the test expects no secret back; the job then
            // goes on to post as it would after a cancelled PIN.
            EXPECT_EQ(dialogs.AskSecret("PIN do certificado digital", "PIN do token", remember),
                      std::nullopt);
        } else {
            dialogs.MessageBox("Aguardando", "", platform::TMessageKind::Information);
        }
        if (held.sat) {
            FFactory.Cloud->PostSatResult(true);
        } else {
            FFactory.Cloud->PostNfeResult(true);
        }
    };
    FFactory.Sat->OnRunJob = job;
    FFactory.Nfe->OnRunJob = job;

    // The first tick fires within these three seconds, and the held seconds all pass inside it.
    FLoop.RunFor(3s);
    ASSERT_EQ(jobs, 1) << "the first tick did not run its job";
    EXPECT_EQ(jobsWhileHeld, 1) << "a tick ran inside the job's prompt";
    EXPECT_EQ(loginsWhileHeld, 1) << "the watchdog logged in while the job waited for the user";
    EXPECT_TRUE(waitingShown) << "the status file does not say the user is being asked";
    EXPECT_FALSE(stalledWhileHeld) << "a prompt waiting for the user counted as a stall";
    // Exactly one post, made with the token from the start. A watchdog login during the wait would
    // have changed the token first.
    EXPECT_EQ(FFactory.Cloud->PostedWithToken, (std::vector<std::string>{token}));
    ASSERT_TRUE((held.sat ? FWindow->tmBuscaXMLS() : FWindow->tmBuscaNFe()).Enabled())
        << "the poller stays off after a job that ended well";

    // Once the job is over the session goes on as before: the next tick works, with no new login.
    FLoop.RunFor(3s);
    // The second job runs on the next tick, which shows the poller came back after the held job
    // ended.
    EXPECT_EQ(jobs, 2);
    EXPECT_EQ(FFactory.Calls.Count("Login"), 1) << "the watchdog took the job's wait for a stall";
    const auto run = integrator::TRunStatus::Read(folder.string());
    ASSERT_TRUE(run);
    // The waiting mark is cleared once the prompt closes.
    EXPECT_EQ(run->WaitingForUserSince, 0);
}

// Every hold is longer than its mode's stall limit (NF-e 61, S@T 21 seconds), so a watchdog that
// counted the wait as a stall would log in during it.
INSTANTIATE_TEST_SUITE_P(, HeldJobTest,
                         ::testing::Values(HeldJob{false, true, 70s}, HeldJob{false, true, 400s},
                                           HeldJob{false, false, 70s}, HeldJob{true, false, 30s},
                                           HeldJob{true, true, 30s}),
                         [](const ::testing::TestParamInfo<HeldJob>& tested) {
                             // Builds names such as "NfePin70s" from mode, prompt kind and seconds
                             // held.
                             return std::string(tested.param.sat ? "Sat" : "Nfe") +
                                    (tested.param.secret ? "Pin" : "Box") +
                                    std::to_string(tested.param.held.count()) + "s";
                         });

// "Finalizar" clicked while a job's step lets messages run (a slow fetch): the job finishes and posts
// with the session's token, then the session is stopped for good.
class StopDuringJobTest : public MainWindowTest, public ::testing::WithParamInterface<bool> {};

// Pressing the button from inside the job stands in for a click while the job lets messages run.
TEST_P(StopDuringJobTest, TheJobPostsWithTheSessionsTokenThenNothingMoreRuns) {
    const bool sat = GetParam();
    if (sat) {
        StartIdleSat();
    } else {
        StartIdleNfe();
    }
    TypeCredentials();
    Click();
    const std::string token = State().aToken;
    ASSERT_FALSE(token.empty());
    bool captionStayedDuringJob = false;
    const auto job = [&] {
        // The stop pressed mid-job must wait for the job to end: the caption stays "Finalizar" and
        // the button is disabled until then.
        Click();
        captionStayedDuringJob = Controls().btIniciar.Caption == "Finalizar" && !Controls().btIniciar.Enabled;
        FFactory.Calls.Names.push_back("job goes on");
        if (sat) {
            FFactory.Cloud->PostSatResult(true);
        } else {
            FFactory.Cloud->PostNfeResult(true);
        }
    };
    FFactory.Sat->OnRunJob = job;
    FFactory.Nfe->OnRunJob = job;
    // Clearing the log here leaves only what happens from the tick on, so the exact order below
    // can be checked.
    FFactory.Calls.Names.clear();
    // A status line of a running transmission is set, so the check below can see it replaced with
    // "..." after the stop.
    Controls().lbinfo.Caption = "Transmitindo NF-e / NFc-e...";

    FLoop.RunFor(3s);
    EXPECT_EQ(FFactory.Cloud->PostedWithToken, (std::vector<std::string>{token}))
        << "the outcome went out without the session's token";
    EXPECT_TRUE(captionStayedDuringJob);
    if (sat) {
        EXPECT_EQ(FFactory.Calls.Names,
                  (std::vector<std::string>{"SatRunJob", "job goes on", "PostSatResult", "StopSat"}))
            << "the SAT was stopped under the job";
    }
    EXPECT_EQ(Controls().btIniciar.Caption, "Inicializar");
    EXPECT_TRUE(Controls().btIniciar.Enabled);
    EXPECT_TRUE(State().aToken.empty());
    EXPECT_TRUE(Controls().edtSenha.Visible);
    EXPECT_TRUE(Controls().rbNfe.Enabled);
    EXPECT_TRUE(Controls().rbSat.Enabled);
    EXPECT_EQ(Controls().lbinfo.Caption, "...") << "the status line still tells of a stopped poller";
    EXPECT_TRUE(sat ? Controls().tsDadosSAT.Visible : Controls().tsDadosNfe.Visible)
        << "the settings tab of the stopped mode stays hidden";

    // 130 seconds is past both modes' limits, so a watchdog still bound to the stopped session
    // would log in and poll again.
    FLoop.RunFor(130s);
    EXPECT_EQ(FFactory.Calls.Count("SatRunJob") + FFactory.Calls.Count("NfeRunJob"), 1)
        << "a stopped session went on polling";
    EXPECT_EQ(FFactory.Calls.Count("Login"), 0);
    EXPECT_FALSE(FWindow->tmBuscaXMLS().Enabled());
    EXPECT_FALSE(FWindow->tmBuscaNFe().Enabled());
    // The status file must show that the session is no longer running.
    const auto run = integrator::TRunStatus::Read(FHome.string());
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->SessionRunning);
}

INSTANTIATE_TEST_SUITE_P(, StopDuringJobTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& tested) {
                             // Names the two instances "Sat" and "Nfe" from the bool parameter.
                             return tested.param ? "Sat" : "Nfe";
                         });

TEST_F(MainWindowTest, StopDuringAJobThatFailsStillStopsAndReportsTheJobsError) {
    StartIdleNfe();
    TypeCredentials();
    Click();
    // The stop is pressed, then the job throws. The job's error must still be reported, and the
    // stop must still take effect.
    FFactory.Nfe->OnRunJob = [&] {
        Click();
        throw std::runtime_error("download falhou");
    };
    FLoop.RunFor(3s);
    EXPECT_EQ(FFactory.Errors, (std::vector<std::string>{"download falhou"}));
    EXPECT_EQ(Controls().btIniciar.Caption, "Inicializar");
    FLoop.RunFor(130s);
    EXPECT_EQ(FFactory.Calls.Count("NfeRunJob"), 1);
    // One login, from the start. None afterwards, although 130 seconds passes the NF-e limit.
    EXPECT_EQ(FFactory.Calls.Count("Login"), 1) << "the watchdog restarted a stopped session";
}

// The stall counter runs while no session is up; a start after a minute's pause must not hand the
// watchdog a counter past its limit (it logged in again in the same second, ending the new token).
TEST_F(MainWindowTest, AStartAfterALongPauseLogsInOnce) {
    for (const bool sat : {false, true}) {
        FWindow.reset();
        FFactory.Calls.Names.clear();
        if (sat) {
            StartIdleSat();
        } else {
            StartIdleNfe();
        }
        TypeCredentials();
        // Start and stop at once, then 90 idle seconds, which pushes the counter well past both
        // limits while no session runs.
        Click();
        Click();
        ASSERT_EQ(Controls().btIniciar.Caption, "Inicializar");
        FLoop.RunFor(90s);
        // This start must reset the counter. Otherwise the next monitor tick would see a counter
        // past the limit and log in again.
        Click();
        ASSERT_EQ(Controls().btIniciar.Caption, "Finalizar");
        FLoop.RunFor(5s);
        // Two logins in all: the first start and this one, with none from the watchdog.
        EXPECT_EQ(FFactory.Calls.Count("Login"), 2) << (sat ? "S@T" : "NF-e");
    }
}

TEST_F(MainWindowTest, TheModeCannotChangeUnderARunningSession) {
    StartIdleNfe();
    TypeCredentials();
    Click();
    EXPECT_FALSE(Controls().rbSat.Enabled);
    EXPECT_FALSE(Controls().rbNfe.Enabled);
    // A mode click under a running session is undone: NF-e stays checked and one warning box
    // explains why.
    FWindow->rbSatClick();
    EXPECT_TRUE(Controls().rbNfe.Checked);
    EXPECT_FALSE(Controls().rbSat.Checked);
    ASSERT_EQ(FDialogs.Boxes().size(), 1u);
    EXPECT_EQ(FDialogs.Boxes()[0].text,
              "Finalize a sessão (botão Finalizar) antes de trocar o modo de operação.");
    EXPECT_EQ(FDialogs.Boxes()[0].kind, platform::TMessageKind::Warning);
    FLoop.RunFor(30s);
    // The NF-e poller keeps running jobs across 30 seconds, at least nine times.
    EXPECT_GE(FFactory.Calls.Count("NfeRunJob"), 9) << "the NF-e session kept working";
    EXPECT_EQ(FDialogs.Boxes().size(), 1u) << "no later box about the other mode";

    // Clicking the mode already checked changes nothing and says nothing.
    FWindow->rbNfeClick();
    EXPECT_EQ(FDialogs.Boxes().size(), 1u);

    // After the stop the mode buttons are enabled again, and switching shows the S@T tab with no
    // warning.
    Click();
    EXPECT_TRUE(Controls().rbSat.Enabled);
    FWindow->rbSatClick();
    EXPECT_TRUE(Controls().rbSat.Checked);
    EXPECT_TRUE(Controls().tsDadosSAT.Visible);
    EXPECT_EQ(FDialogs.Boxes().size(), 1u);
}

TEST_F(MainWindowTest, StatusFileNamesTheRunningProcess) {
    StartIdleSat();
    // One second is enough for the monitor's beat to write the status file.
    FLoop.RunFor(1s);
    const auto run = integrator::TRunStatus::Read(FHome.string());
    ASSERT_TRUE(run);
    // The recorded process id must be the test process itself.
    EXPECT_EQ(run->ProcessId, static_cast<std::int64_t>(getpid()));
}

// The status file is rewritten (a new file renamed into place) when something in it besides its times
// changes; ticks that only move the clock leave it for the heartbeat.
TEST_F(MainWindowTest, StatusFileIsRewrittenWhenItsContentChangesNotOnEveryTick) {
    StartIdleSat();
    TypeCredentials();
    Click();
    const fs::path status = FHome / integrator::TRunStatus::kFileName;
    // After a job tick, the file records the running session.
    FLoop.RunFor(3s);
    EXPECT_NE(ReadBytes(status).find("session_running=1"), std::string::npos) << ReadBytes(status);
    // A file the integrator did not write shows whether a tick rewrote it.
    std::ofstream(status, std::ios::binary | std::ios::trunc) << "marker";

    // Six seconds of ticks with no change in the content must leave the marker file as it is.
    FLoop.RunFor(6s);
    EXPECT_EQ(ReadBytes(status), "marker") << "idle ticks rewrote the file";

    // The job changes the recorded outcome, which is content, so the next tick must write the file
    // again.
    FFactory.Sat->OnRunJob = [&] { State().Run.LastJobOutcome = "autorizado"; };
    FLoop.RunFor(3s);
    EXPECT_NE(ReadBytes(status).find("last_job_outcome=autorizado"), std::string::npos) << ReadBytes(status);

    // A stopped session has no ticks; the monitor tells it within its one-second beat.
    FFactory.Sat->OnRunJob = nullptr;
    // Stopping is also a change in content, and the one-second monitor beat writes it even though
    // the poller no longer ticks.
    Click();
    FLoop.RunFor(1s);
    EXPECT_NE(ReadBytes(status).find("session_running=0"), std::string::npos) << ReadBytes(status);
}

// A fresh installation opens in NF-e mode; the user who picks S@T and starts must get S@T's addresses
// and static token, and back in NF-e mode the next start gets NF-e's.
TEST_F(MainWindowTest, EachStartChoosesTheEndpointsOfTheModeBeingStarted) {
    StartIdleNfe();
    // The window opened in NF-e mode; the user picks S@T before starting.
    FWindow->rbSatClick();
    TypeCredentials();
    // No signature, so the start ends in StopSat and the window is idle again for the next click.
    FFactory.Cloud->OnFetchSatConfig = [] {};
    Click();
    ASSERT_EQ(FFactory.Calls.Names, (std::vector<std::string>{"SetupEndpoints", "SetupEndpoints", "Login",
                                                              "FetchSatConfig", "StopSat"}));
    // The start-up setup used the NF-e mode shown at start-up; the start's own setup saw S@T
    // already checked, before the login.
    EXPECT_EQ(FFactory.Cloud->SetupInSatMode, (std::vector<bool>{false, true}))
        << "chosen for S@T before the login";

    FWindow->rbNfeClick();
    FFactory.Calls.Names.clear();
    Click();
    // This time there is only one setup: the start-up setup is not repeated, and the start sets
    // endpoints for NF-e again.
    EXPECT_EQ(FFactory.Calls.Names, (std::vector<std::string>{"SetupEndpoints", "Login", "ConfigureNfe"}));
    EXPECT_EQ(FFactory.Cloud->SetupInSatMode.back(), false);
}

TEST_F(MainWindowTest, TabsFollowTheModeAndTheNfePoller) {
    Start();
    FWindow->rbSatClick();
    EXPECT_TRUE(Controls().tsDadosSAT.Visible);
    EXPECT_FALSE(Controls().tsDadosNfe.Visible);
    FWindow->rbNfeClick();
    EXPECT_FALSE(Controls().tsDadosSAT.Visible);
    EXPECT_TRUE(Controls().tsDadosNfe.Visible);
    // With the NF-e poller forced on, showing the form hides both data tabs, whichever mode is
    // checked.
    FWindow->tmBuscaNFe().SetEnabled(true);
    FWindow->FormShow();
    EXPECT_FALSE(Controls().tsDadosSAT.Visible);
    EXPECT_FALSE(Controls().tsDadosNfe.Visible);
}

TEST_F(MainWindowTest, MakerChoiceFillsThePerMakerLibraryPath) {
    Start();
    struct Case {
        int index;
        const char* folder;
    } cases[] = {{1, "bematech"}, {2, "controlID"}, {6, "elgin II"}, {11, "tolmar"}, {13, "urano"}};
    for (const auto& c : cases) {
        Controls().cbModeloSAT.ItemIndex = c.index;
        FWindow->cbModeloSATChange();
        EXPECT_EQ(Controls().edNomeDLL.Text, (FHome / "dlls" / c.folder / "vexorlink.so").string())
            << c.index;
    }
    // Index 0 is the "Selecione" entry, and it leaves the last filled path in place.
    Controls().cbModeloSAT.ItemIndex = 0;
    FWindow->cbModeloSATChange();
    EXPECT_EQ(Controls().edNomeDLL.Text, (FHome / "dlls" / "urano" / "vexorlink.so").string())
        << "\"Selecione\" keeps the last path";
}

TEST_F(MainWindowTest, LibraryPickerStartsAtTheCurrentPathAndTakesOnlyAConfirmedChoice) {
    Start();
    Controls().edNomeDLL.Text = "/opt/sat/lib.so";
    // The first pick is cancelled and the second chooses a file. A cancel must leave the field
    // untouched.
    FDialogs.QueuePickCancel();
    FDialogs.QueuePick("/outra/libsat.so");
    FWindow->sbNomeDLLClick();
    EXPECT_EQ(Controls().edNomeDLL.Text, "/opt/sat/lib.so");
    FWindow->sbNomeDLLClick();
    EXPECT_EQ(Controls().edNomeDLL.Text, "/outra/libsat.so");
    ASSERT_EQ(FDialogs.Picks().size(), 2u);
    EXPECT_EQ(FDialogs.Picks()[0].filter, "Arquivo DLL|*.so");
    // The picker opens in the folder of the current path, with the current file preselected.
    EXPECT_EQ(FDialogs.Picks()[0].initialFolder, "/opt/sat");
    EXPECT_EQ(FDialogs.Picks()[0].initialFile, "/opt/sat/lib.so");
}

TEST_F(MainWindowTest, MinimizeNeedsEmailAndPasswordAndShowMainWindowUndoesIt) {
    Start();
    Controls().edtEmail.Text = "a@b";
    // With an e-mail but no password, the window must stay visible.
    FWindow->Button2Click();
    EXPECT_TRUE(Controls().WindowVisible) << "an empty password keeps the window";
    Controls().edtSenha.Text = "pw";
    // This balloon text is set so that the balloon shown on minimising can be checked.
    Controls().BalloonText = "Tentando refazer a conexão";
    FWindow->Button2Click();
    EXPECT_FALSE(Controls().WindowVisible);
    EXPECT_TRUE(Controls().WindowMinimized);
    EXPECT_TRUE(Controls().TrayIconVisible);
    ASSERT_EQ(FDialogs.Balloons().size(), 1u);
    EXPECT_EQ(FDialogs.Balloons()[0].title, "Pravelo SAT");
    // Restoring must undo all three: the window shows, stops being minimised, and the tray icon
    // hides.
    FWindow->ShowMainWindow();
    EXPECT_TRUE(Controls().WindowVisible);
    EXPECT_FALSE(Controls().WindowMinimized);
    EXPECT_FALSE(Controls().TrayIconVisible);
}

TEST_F(MainWindowTest, StatusButtonAppliesTheLibraryBeforeTheCheck) {
    StartIdleSat();
    FWindow->Guarded([this] { FWindow->Button1Click(); });
    FWindow->Guarded([this] { FWindow->cbxModeloChange(); });
    // The status button applies the library and then checks the status; a model change applies the
    // library again.
    EXPECT_EQ(FFactory.Calls.Names, (std::vector<std::string>{"SetupEndpoints", "ApplySatLibrary",
                                                              "CheckSatStatus", "ApplySatLibrary"}));
}

TEST_F(MainWindowTest, CounterCountsSecondsAndEncerrarEndsTheLoop) {
    Start();
    FLoop.RunFor(5s);
    // Five virtual seconds give five counter ticks with no session running.
    EXPECT_EQ(State().aContador, 5);
    // Run would let virtual time pass for ever with the counter on: only Encerrar ends it.
    FLoop.Post([this] { FWindow->Encerrar(); });
    FLoop.Run();
}

}  // namespace

// The certificate picker of the "Certificado A3" tab.
class PickCertificateTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // Starts idle in NF-e mode with serial "12AB", which matches neither listed certificate.
        StartIdleNfe();
        // A token certificate and a file certificate. The assertions below expect the second one
        // to show as expired.
        FFactory.Nfe->Certificates = {
            {"3A1F0C22B7D94E01", "LOJA EXEMPLO LTDA:11222333000181", "AC Exemplo v5", "2026-01-10 12:00:00",
             "2027-01-10 12:00:00", "Token pravelo-a3", "11222333000181", nfe::TPinFlags(), "SP"},
            {"0B44", "JOSE DA SILVA:12345678909", "AC Exemplo v5", "2025-06-01 00:00:00",
             "2026-06-01 00:00:00", "Arquivo /home/loja/cert.p12", "12345678909", nfe::TPinFlags(), "SP"}};
    }
    void Pick() {
        FWindow->Guarded([this] { FWindow->PickCertificate(); });
    }
};

TEST_F(PickCertificateTest, AChoiceFillsTheSerialAndShowsNoBox) {
    // Choosing row 1 must copy that row's serial into the field.
    FDialogs.QueueChoice(1);
    Pick();
    EXPECT_EQ(Controls().edtNumCertificado.Text, "0B44");
    EXPECT_TRUE(FDialogs.Boxes().empty());
    ASSERT_EQ(FDialogs.Choices().size(), 1u);
    const test_support::TRecordedChoice& shown = FDialogs.Choices()[0];
    EXPECT_EQ(shown.title, "Certificado(s) Digital(is) disponível(is)");
    EXPECT_EQ(shown.text, "Selecione o Certificado Digital para uso no aplicativo");
    EXPECT_EQ(shown.columns, (std::vector<std::string>{"Número de série", "Nome", "Emissor", "Válido de",
                                                       "Válido até", "Origem", "Situação"}));
    ASSERT_EQ(shown.rows.size(), 2u);
    ASSERT_EQ(shown.rows[0].size(), 7u);
    // The first six columns come from the certificate. The validity dates are shown as
    // day/month/year with the time dropped.
    EXPECT_EQ(std::vector<std::string>(shown.rows[0].begin(), shown.rows[0].begin() + 6),
              (std::vector<std::string>{"3A1F0C22B7D94E01", "LOJA EXEMPLO LTDA:11222333000181",
                                        "AC Exemplo v5", "10/01/2026", "10/01/2027", "Token pravelo-a3"}));
    EXPECT_EQ(shown.rows[1][4], "01/06/2026");
    EXPECT_EQ(shown.rows[1][6], "VENCIDO");

    // A second pick replaces the first choice.
    FDialogs.QueueChoice(0);
    Pick();
    EXPECT_EQ(Controls().edtNumCertificado.Text, "3A1F0C22B7D94E01");
    EXPECT_TRUE(FFactory.Errors.empty());
}

// A token near locking is chosen knowingly: its certificates say so beside their validity.
TEST_F(PickCertificateTest, TheTokensPinFlagsShowBesideTheValidity) {
    // Moving the first certificate's validity far ahead leaves only the PIN flags to fill its
    // situation column.
    FFactory.Nfe->Certificates[0].ValidoAte = "2099-01-10 12:00:00";
    FFactory.Nfe->Certificates[0].Pin.CountLow = true;
    FFactory.Nfe->Certificates[0].Pin.FinalTry = true;
    FFactory.Nfe->Certificates[1].Pin.Locked = true;
    Pick();
    ASSERT_EQ(FDialogs.Choices().size(), 1u);
    // With both CountLow and FinalTry set, only the final-try text shows. The expired certificate
    // lists its expiry, then the lock, joined by "; ".
    EXPECT_EQ(FDialogs.Choices()[0].rows[0][6], "última tentativa de PIN antes do bloqueio");
    EXPECT_EQ(FDialogs.Choices()[0].rows[1][6], "VENCIDO; PIN bloqueado");
}

TEST_F(PickCertificateTest, TheConfiguredCertificateOpensSelected) {
    struct Case {
        const char* configured;
        int selected;
    } cases[] = {{"12AB", -1}, {"0B44", 1}, {" 0b44 ", 1}, {"3A1F0C22B7D94E01", 0}, {"", -1}, {"0B4", -1}};
    for (const auto& c : cases) {
        // Clears what the dialogs recorded, so each case checks only its own choice dialog.
        FDialogs.Clear();
        Controls().edtNumCertificado.Text = c.configured;
        Pick();
        ASSERT_EQ(FDialogs.Choices().size(), 1u) << c.configured;
        EXPECT_EQ(FDialogs.Choices()[0].initialRow, c.selected) << "'" << c.configured << "'";
    }
}

TEST_F(PickCertificateTest, AValidityInAnotherFormShowsAsItCame) {
    FFactory.Nfe->Certificates[0].ValidoDe = "";
    // Dates that are not in the expected form, and an empty date, are shown exactly as they came.
    FFactory.Nfe->Certificates[0].ValidoAte = "20270110120000Z";
    FFactory.Nfe->Certificates[1].ValidoAte = "2026-6-01 09:30:00";
    Pick();
    ASSERT_EQ(FDialogs.Choices().size(), 1u);
    EXPECT_EQ(FDialogs.Choices()[0].rows[0][3], "");
    EXPECT_EQ(FDialogs.Choices()[0].rows[0][4], "20270110120000Z");
    EXPECT_EQ(FDialogs.Choices()[0].rows[1][4], "2026-6-01 09:30:00");
}

TEST_F(PickCertificateTest, ConfirmingWithNoRowSelectedEmptiesTheSerial) {
    // Confirming without a row empties the serial, and no box appears.
    FDialogs.QueueChoice(-1);
    Pick();
    EXPECT_EQ(Controls().edtNumCertificado.Text, "");
    EXPECT_TRUE(FDialogs.Boxes().empty());
}

TEST_F(PickCertificateTest, CancelEmptyListOrListingFailureShowsTheBoxAndKeepsTheSerial) {
    struct TCase {
        const char* name;
        std::function<void(fakes::TFakeNfe&, test_support::TRecordingDialogs&)> arrange;
        bool dialogShown;
    };
    const TCase cases[] = {
        {"cancel", [](fakes::TFakeNfe&, test_support::TRecordingDialogs& d) { d.QueueChoice(std::nullopt); },
         true},
        {"empty list",
         [](fakes::TFakeNfe& nfe, test_support::TRecordingDialogs&) { nfe.Certificates.clear(); }, false},
        {"listing throws",
         [](fakes::TFakeNfe& nfe, test_support::TRecordingDialogs&) {
             nfe.OnListCertificates = [] { throw std::runtime_error("módulo PKCS#11 não carregado"); };
         },
         false},
        {"index out of range", [](fakes::TFakeNfe&, test_support::TRecordingDialogs& d) { d.QueueChoice(2); },
         true},
    };
    for (const TCase& each : cases) {
        SCOPED_TRACE(each.name);
        FDialogs.Clear();
        // Each case changes the fake, so its list is saved here and restored after the case,
        // together with the throwing hook.
        const auto certificates = FFactory.Nfe->Certificates;
        each.arrange(*FFactory.Nfe, FDialogs);
        Pick();
        // Every case leaves the serial from start-up, "12AB", untouched.
        EXPECT_EQ(Controls().edtNumCertificado.Text, "12AB");
        ASSERT_EQ(FDialogs.Boxes().size(), 1u);
        EXPECT_EQ(FDialogs.Boxes()[0].text, "Seleção de certificado cancelada.");
        EXPECT_EQ(FDialogs.Boxes()[0].kind, platform::TMessageKind::Information);
        // A cancel and an out-of-range index both come after the dialog was shown; an empty list
        // or a listing that throws means no dialog is shown at all.
        EXPECT_EQ(FDialogs.Choices().size(), each.dialogShown ? 1u : 0u);
        EXPECT_TRUE(FFactory.Errors.empty()) << "the picker ends in its own box, not the error handler";
        FFactory.Nfe->Certificates = certificates;
        FFactory.Nfe->OnListCertificates = nullptr;
    }
    // The listing failure shows only the generic box, but its message is kept in the log.
    EXPECT_TRUE(Contains(Controls().mLog, "módulo PKCS#11 não carregado")) << "the log keeps why";
}
