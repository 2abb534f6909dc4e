/*
 * Tests the NF-e cycle against a fake cloud. Each test sets controls and session fields on the
 * shared window state, then calls ConfigureNfe or RunJob, and checks three things: the component's
 * configuration, the homologation flag, and the log or status line. The fixture builds the fake
 * cloud before the cycle because the cycle is handed the dereferenced cloud. The QR-code test
 * builds its own component and cycle for each case, from settings read off a freshly written
 * integrador.ini, so the settings differ per case.
 */
#include "integrator/nfe_cycle/nfe_cycle.h"

#include "cycle_context.h"
#include "fake_collaborators.h"
#include "integrator/settings.h"
#include "platform/ini_file.h"

namespace {

class NfeCycleTest : public CycleTest {
protected:
    void SetUp() override {
        CycleTest::SetUp();
        // The fake cloud is given FCalls, and the queue test compares its Names with the calls it
        // expects.
        FCloud = std::make_unique<fakes::TFakeCloud>(*FContext, FCalls);
        FCycle = std::make_unique<integrator::TNfeCycle>(*FContext, *FCloud, FComponent);
        auto& c = FState.Controls;
        // ItemIndex 0 picks Produção and 1 picks Homologação, matching the ambiente values used in
        // the configure test's cases.
        c.rgAmbiente.Items = {"Produção", "Homologação"};
        // The certificate serial and the CSC pair are expected back unchanged in the component;
        // the QR-code test overwrites the two CSC fields in each case.
        c.edtNumCertificado.Text = "3A9F";
        c.edtIDCSC.Text = "000001";
        c.edtCSC.Text = "CSC-SECRETO";
    }

    // Declared before FCloud and FCycle, so it is destroyed after both, and so is the component
    // after the cycle.
    fakes::TCalls FCalls;
    std::unique_ptr<fakes::TFakeCloud> FCloud;
    nfe::TNfeComponent FComponent;
    std::unique_ptr<integrator::TNfeCycle> FCycle;
};

// Homologation runs first and production second on the same cycle, so the second pass shows
// ConfigureNfe switching the environment back and clearing the homologation flag.
TEST_F(NfeCycleTest, ConfigureFillsTheComponentAndLogsTheEnvironment) {
    struct Case {
        int ambiente;
        nfe::TAmbiente expected;
        bool homolog;
        const char* line;
    } cases[] = {{1, nfe::TAmbiente::taHomologacao, true, "NF-e em Homologação."},
                 {0, nfe::TAmbiente::taProducao, false, "NF-e em Produção."}};
    for (const auto& c : cases) {
        FState.Controls.rgAmbiente.ItemIndex = c.ambiente;
        FCycle->ConfigureNfe();
        const auto& config = FComponent.Configuracoes;
        EXPECT_EQ(config.WebServices.Ambiente, c.expected);
        EXPECT_EQ(FState.FHomologSEFAZ, c.homolog);
        ASSERT_FALSE(FState.Controls.mLog.empty());
        // Log lines carry a prefix before " - ", so only the text from the separator on is
        // matched.
        EXPECT_NE(FState.Controls.mLog.back().find(std::string(" - ") + c.line), std::string::npos);
    }
    // The remaining settings do not depend on the environment, so they are checked once, after
    // both passes.
    const auto& config = FComponent.Configuracoes;
    EXPECT_EQ(config.Geral.VersaoDF, nfe::TVersaoDF::ve400);
    EXPECT_EQ(config.Geral.VersaoQRCode, nfe::TVersaoQRCode::veqr200);
    EXPECT_EQ(config.Certificados.NumeroSerie, "3A9F");
    EXPECT_TRUE(config.Arquivos.AdicionarLiteral);
    EXPECT_TRUE(config.Geral.Salvar);
    EXPECT_TRUE(config.Arquivos.Salvar);
    // NF-e files go under logNF/NF in the program folder, while inutilisation, event and saved
    // files all share logNF itself.
    EXPECT_EQ(config.Arquivos.PathNFe, (FFolder / "logNF" / "NF").string());
    EXPECT_EQ(config.Arquivos.PathInu, (FFolder / "logNF").string());
    EXPECT_EQ(config.Arquivos.PathEvento, (FFolder / "logNF").string());
    EXPECT_EQ(config.Arquivos.PathSalvar, (FFolder / "logNF").string());
    EXPECT_EQ(config.Arquivos.PathSchemas, (FFolder / "Schemas").string());
    EXPECT_EQ(config.Geral.IdCSC, "000001");
    EXPECT_EQ(config.Geral.CSC, "CSC-SECRETO");
    EXPECT_EQ(config.Geral.SSLLib, nfe::TSSLLib::libCapicom);
    EXPECT_EQ(config.WebServices.UF, "SP");
}

// Version 3 needs no CSC, so without one it is the only QR code an NFC-e can carry; with one, version
// 2 stays what shops had unless [NFCE] QRCodeVersao says otherwise.
TEST_F(NfeCycleTest, QRCodeVersionFollowsTheSettingElseWhetherACscIsConfigured) {
    // The setting is the QRCodeVersao value, or none. Warned says whether some log line must
    // contain "QRCodeVersao=" followed by that value. An unreadable value falls back to the CSC
    // rule: "4" with both CSC fields gives 200, and "v3" with none gives 300, each with a warning.
    struct Case {
        const char* setting;  // nullptr: not in integrador.ini
        const char* idCsc;
        const char* csc;
        nfe::TVersaoQRCode expected;
        bool warned;
    } cases[] = {
        {nullptr, "000001", "CSC-SECRETO", nfe::TVersaoQRCode::veqr200, false},
        {nullptr, "", "", nfe::TVersaoQRCode::veqr300, false},
        {nullptr, "000001", "", nfe::TVersaoQRCode::veqr300, false},
        {"3", "000001", "CSC-SECRETO", nfe::TVersaoQRCode::veqr300, false},
        {"2", "", "", nfe::TVersaoQRCode::veqr200, false},
        {"4", "000001", "CSC-SECRETO", nfe::TVersaoQRCode::veqr200, true},
        {"v3", "", "", nfe::TVersaoQRCode::veqr300, true},
    };
    const std::string ini = (FFolder / "integrador.ini").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting == nullptr ? "(none)" : c.setting);
        // Removed each time so that a case without a setting does not read the previous case's
        // file.
        std::filesystem::remove(ini);
        if (c.setting != nullptr) {
            platform::TIniFile file(ini);
            file.WriteString("NFCE", "QRCodeVersao", c.setting);
            // UpdateFile puts the section on disk before ReadNfeSettings opens the same path.
            file.UpdateFile();
        }
        // A fresh component and cycle per case, since the settings are handed to the cycle when it
        // is constructed.
        nfe::TNfeComponent component;
        integrator::TNfeCycle cycle(*FContext, *FCloud, component,
                                    integrator::ReadNfeSettings(platform::TIniFile(ini)));
        FState.Controls.edtIDCSC.Text = c.idCsc;
        FState.Controls.edtCSC.Text = c.csc;
        // Cleared so that the warning search below sees only lines from this ConfigureNfe.
        FState.Controls.mLog.clear();
        cycle.ConfigureNfe();
        EXPECT_EQ(component.Configuracoes.Geral.VersaoQRCode, c.expected);
        bool warned = false;
        for (const std::string& line : FState.Controls.mLog) {
            // With no setting, the search string is just "QRCodeVersao=", so any mention of the
            // key would count, and those cases expect none.
            warned = warned || line.find("QRCodeVersao=" + std::string(c.setting ? c.setting : "")) !=
                                   std::string::npos;
        }
        EXPECT_EQ(warned, c.warned);
    }
}

// A UF set by a job stays in the component: after FUF is cleared, a second configure still leaves
// MG.
TEST_F(NfeCycleTest, StateFromAJobStaysUntilAnotherArrives) {
    FState.Controls.rgAmbiente.ItemIndex = 0;
    FState.FUF = "MG";
    FCycle->ConfigureNfe();
    EXPECT_EQ(FComponent.Configuracoes.WebServices.UF, "MG");
    FState.FUF.clear();
    FCycle->ConfigureNfe();
    EXPECT_EQ(FComponent.Configuracoes.WebServices.UF, "MG");
}

TEST_F(NfeCycleTest, EmptyQueueTickShowsItInTheStatusLine) {
    // With an empty queue the only cloud call is the fetch.
    FCycle->RunJob();
    EXPECT_EQ(FCalls.Names, (std::vector<std::string>{"FetchNfeJob"}));
    EXPECT_EQ(FState.Controls.lbinfo.Caption, "Nenhuma NF encontrada para a transmissão");
}

}  // namespace
