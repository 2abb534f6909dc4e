/*
 * Tests the SAT cycle with a fake cloud and a SAT client bound to a fake library. Each test sets
 * controls and session fields on the shared state, then calls ConfigureSat, ReinitSat, StopSat,
 * ApplySatLibrary, CheckSatStatus or RunJob. It then checks the client's settings, the controls,
 * the log, and what the fixture recorded: dialog boxes, settings writes, login-field calls and
 * processed messages. The fixture starts with the model list on satNenhum and the library path on
 * the fake, so tests that set a signature see the model switched to the stdcall entry and the
 * library bound.
 */
#include "integrator/sat_cycle/sat_cycle.h"

#include <cstdlib>

#include "common/silent_abort.h"
#include "cycle_context.h"
#include "fake_collaborators.h"

namespace {

class SatCycleTest : public CycleTest {
protected:
    void SetUp() override {
        CycleTest::SetUp();
        FCloud = std::make_unique<fakes::TFakeCloud>(*FContext, FCalls);
        // FSat is declared before FCycle, so the client outlives the cycle built on it.
        FCycle = std::make_unique<integrator::TSatCycle>(*FContext, *FCloud, FSat);
        auto& c = FState.Controls;
        // Item order matters: once a signature is set, ConfigureSat moves ItemIndex from 0 to 2,
        // the stdcall entry.
        c.cbxModelo.Items = {"satNenhum", "satDinamico_cdecl", "satDinamico_stdcall"};
        c.cbxModelo.ItemIndex = 0;
        // FAKE_SAT_LIBRARY_PATH is a path given at build time; ReinitSat and CheckSatStatus bind
        // the library found there.
        c.edNomeDLL.Text = FAKE_SAT_LIBRARY_PATH;
        // Written with a decimal comma; the settings test checks that ConfigureSat still reads it
        // as 0.08.
        FState.fVersaoSAT = "0,08";
    }

    fakes::TCalls FCalls;
    std::unique_ptr<fakes::TFakeCloud> FCloud;
    sat_client::TSatClient FSat;
    std::unique_ptr<integrator::TSatCycle> FCycle;
};

// With no signature, ConfigureSat only sets the homologation flag from the marker. The model, the
// model list and the register number keep their starting values.
TEST_F(SatCycleTest, WithoutSignatureConfigureOnlyFollowsTheMarker) {
    FState.FServidorHomologLorimax = true;
    FCycle->ConfigureSat();
    EXPECT_TRUE(FState.FHomologSEFAZ);
    EXPECT_EQ(FSat.Modelo(), sat_client::TSatModelo::satNenhum);
    EXPECT_EQ(FState.Controls.cbxModelo.ItemIndex, 0);
    EXPECT_EQ(FSat.Config.ide_numeroCaixa, 0);
}

TEST_F(SatCycleTest, ConfigureAppliesTheSessionSettings) {
    FState.fAssinatura = "assinatura";
    // Configures twice on the same client, so the environment has to follow the marker on each
    // call, not only the first.
    for (bool homolog : {true, false}) {
        FState.FServidorHomologLorimax = homolog;
        FCycle->ConfigureSat();
        EXPECT_EQ(FSat.Config.ide_tpAmb,
                  homolog ? sat_client::TTipoAmbiente::taHomologacao : sat_client::TTipoAmbiente::taProducao);
    }
    EXPECT_EQ(FState.Controls.cbxModelo.ItemIndex, 2) << "satNenhum becomes satDinamico_stdcall";
    EXPECT_EQ(FSat.Modelo(), sat_client::TSatModelo::satDinamico_stdcall);
    EXPECT_EQ(FSat.NomeDLL(), FAKE_SAT_LIBRARY_PATH);
    EXPECT_EQ(FSat.Config.XmlSignLib, sat_client::TSSLXmlSignLib::xsMsXml);
    EXPECT_EQ(FSat.Config.ide_numeroCaixa, 1);
    EXPECT_TRUE(FSat.Config.EhUTF8());
    EXPECT_DOUBLE_EQ(FSat.Config.infCFe_versaoDadosEnt, 0.08);
    EXPECT_TRUE(FSat.CFe.IdentarXML);

    FState.fVersaoSAT = "";
    FCycle->ConfigureSat();
    EXPECT_DOUBLE_EQ(FSat.Config.infCFe_versaoDadosEnt, 0.07) << "an unreadable version falls back to 0.07";
}

TEST_F(SatCycleTest, ReinitBindsTheLibraryAndStopReleasesEverything) {
    FState.fAssinatura = "assinatura";
    FCycle->ReinitSat();
    EXPECT_TRUE(FCycle->Inicializado());
    FCycle->ReinitSat();
    EXPECT_TRUE(FCycle->Inicializado()) << "the watchdog's re-initialisation keeps the same model";

    // The timer is turned on by hand so the check below shows StopSat turning it off.
    FSatTimer->SetEnabled(true);
    FCycle->StopSat();
    EXPECT_FALSE(FCycle->Inicializado());
    EXPECT_FALSE(FSatTimer->Enabled());
    // One stop shows the login fields exactly once, counted by the fixture's hook.
    EXPECT_EQ(FShowLoginFieldsCalls, 1);
    ASSERT_FALSE(FState.Controls.mLog.empty());
    EXPECT_NE(FState.Controls.mLog.back().find(" - SAT DesInicializado"), std::string::npos);
}

TEST_F(SatCycleTest, ReinitWithAMissingLibraryFailsAndStaysStopped) {
    FState.fAssinatura = "assinatura";
    FState.Controls.edNomeDLL.Text = (FFolder / "nao_existe.so").string();
    // The missing library makes ReinitSat throw ESatErro, and nothing is left initialised
    // afterwards.
    EXPECT_THROW(FCycle->ReinitSat(), sat_client::ESatErro);
    EXPECT_FALSE(FCycle->Inicializado());
}

TEST_F(SatCycleTest, RefusedLibraryChangePutsTheModelListBack) {
    FState.fAssinatura = "assinatura";
    FCycle->ReinitSat();
    // After the stdcall model is bound, picking cdecl (index 1) is refused and the list goes back
    // to index 2.
    FState.Controls.cbxModelo.ItemIndex = 1;
    EXPECT_THROW(FCycle->ApplySatLibrary(), sat_client::ESatErro);
    EXPECT_EQ(FState.Controls.cbxModelo.ItemIndex, 2);
}

TEST_F(SatCycleTest, EventsHandTheCodesInTheCodePageAndShowTaxAuthorityMessages) {
    // The activation code is given in UTF-8 and comes back in a single-byte code page, where ç and
    // ã take one byte each; the signature passes through unchanged.
    FState.fCodigoAtivacao = "ação";
    FState.fAssinatura = "sig";
    std::string chave;
    FSat.OnGetcodigoDeAtivacao(chave);
    EXPECT_EQ(chave, "a\xE7\xE3o");
    FSat.OnGetsignAC(chave);
    EXPECT_EQ(chave, "sig");
    // A tax-authority message becomes one warning box holding the code, a hyphen and the text.
    FSat.OnMensagemSEFAZ(1999, "Rejeição");
    ASSERT_EQ(FDialogs.Boxes().size(), 1u);
    EXPECT_EQ(FDialogs.Boxes()[0].text, "1999-Rejeição");
    EXPECT_EQ(FDialogs.Boxes()[0].kind, platform::TMessageKind::Warning);
}

TEST_F(SatCycleTest, StatusCheckWithAMissingLibraryChangesNothing) {
    FState.Controls.edNomeDLL.Text = (FFolder / "nao_existe.so").string();
    // A missing library ends the status check with ESilentAbort after one box naming the missing
    // file. Nothing is saved and the SAT stays uninitialised.
    EXPECT_THROW(FCycle->CheckSatStatus(), common::ESilentAbort);
    ASSERT_EQ(FDialogs.Boxes().size(), 1u);
    EXPECT_EQ(FDialogs.Boxes()[0].text, "Arquivo da DLL não localizado no caminho informado!");
    EXPECT_EQ(FWriteSettingsCalls, 0);
    EXPECT_FALSE(FCycle->Inicializado());
}

TEST_F(SatCycleTest, StatusCheckShowsTheStateAndLogsEveryStatusField) {
    FState.fAssinatura = "assinatura";
    FCycle->CheckSatStatus();
    // The check saves the settings once and leaves the command log tab active.
    EXPECT_EQ(FWriteSettingsCalls, 1);
    EXPECT_TRUE(FCycle->Inicializado()) << "the status check leaves the SAT initialised";
    EXPECT_EQ(FState.Controls.ActiveTab, integrator::TTab::LogComandos);
    using sat_client::TSatStatus;
    ASSERT_EQ(FDialogs.Boxes().size(), 1u);
    EXPECT_EQ(FDialogs.Boxes()[0].text,
              "STATUS : " + TSatStatus::EstadoOperacaoToStr(sat_client::TSatEstadoOperacao::opDESBLOQUEADO));
    // Each label is padded with dots to 15 characters before ": ", so all 17 status values line up
    // in the log.
    const std::vector<std::string> expected{
        "NSERIE.........: 900004019",
        "LAN_MAC........: 00:11:22:33:44:55",
        "STATUS_LAN.....: " + TSatStatus::StatusLanToStr(sat_client::TSatStatusLan::lanCONECTADO),
        "NIVEL_BATERIA..: " + TSatStatus::NivelBateriaToStr(sat_client::TSatNivelBateria::batALTO),
        "MT_TOTAL.......: 4 GBytes",
        "MT_USADA.......: 1 MBytes",
        "DH_ATUAL.......: 13/12/2026 15:01:02",
        "VER_SB.........: 01.00.00",
        "VER_LAYOUT.....: 0.07",
        "ULTIMO_CFe.....: 35261211222333000144599000040190000010000012",
        "LISTA_INICIAL..: 000001",
        "LISTA_FINAL....: 000010",
        "DH_CFe.........: 13/12/2026 14:00:00",
        "DH_ULTIMA......: 13/12/2026 15:00:00",
        "CERT_EMISSAO...: 01/01/2025",
        "CERT_VENCIMENTO: 01/01/2030",
        "ESTADO_OPERACAO: " + TSatStatus::EstadoOperacaoToStr(sat_client::TSatEstadoOperacao::opDESBLOQUEADO),
    };
    ASSERT_GE(FState.Controls.mLog.size(), expected.size());
    // Only the last 17 lines are compared, so whatever the check logged before them does not
    // matter.
    std::vector<std::string> tail(FState.Controls.mLog.end() - static_cast<long>(expected.size()),
                                  FState.Controls.mLog.end());
    EXPECT_EQ(tail, expected);
}

TEST_F(SatCycleTest, RefusedStatusShowsTheConnectionHintWithTheReply) {
    // Setting FAKE_SAT_STATUS to refuse is how this test gets a refused status reply from the fake
    // library.
    setenv("FAKE_SAT_STATUS", "refuse", 1);
    FState.fAssinatura = "assinatura";
    FCycle->CheckSatStatus();
    ASSERT_EQ(FDialogs.Boxes().size(), 1u);
    const std::string& text = FDialogs.Boxes()[0].text;
    // rfind with position 0 tests that the box text starts with the hint. The reply, with code
    // 10001 and its text between bars, follows it.
    EXPECT_EQ(text.rfind(" Verifique a conexão com o equipamento SAT e tente novamente  - : ", 0), 0u)
        << text;
    EXPECT_NE(text.find("|10001|Código de ativação inválido"), std::string::npos) << text;
    // The log keeps the box's text, then says what the code means and what to do.
    const auto& log = FState.Controls.mLog;
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], text);
    EXPECT_EQ(
        log.back().rfind("10001 - Código de ativação inválido. O que fazer: confira o código de ativação", 0),
        0u)
        << log.back();
    // A refused status sends the window to the Login tab instead of the command log.
    EXPECT_EQ(FState.Controls.ActiveTab, integrator::TTab::Login);
}

TEST_F(SatCycleTest, EmptyQueueTickShowsItInTheStatusLine) {
    // With no job, FetchSatJob is the only cloud call.
    FCycle->RunJob();
    EXPECT_EQ(FCalls.Names, (std::vector<std::string>{"FetchSatJob"}));
    EXPECT_EQ(FState.Controls.lbinfo.Caption, "Nenhum CFe encontrado para a transmissão");
    EXPECT_GE(FLoop.ProcessMessagesCount(), 2) << "pending messages run before the fetch and at the end";
}

}  // namespace
