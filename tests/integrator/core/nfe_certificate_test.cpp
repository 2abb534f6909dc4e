#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>

#include "cycle_context.h"
#include "fake_collaborators.h"
#include "integrator/nfe_cycle/nfe_cycle.h"
#include "integrator/real_collaborators.h"
#include "nfe/nfe_exception.h"
#include "platform/credential_store.h"
#include "tests/support/nfe_rig.h"

// The NF-e cycle over the real component, a SoftHSM2 token and a PKCS#12 file of the test PKI: the
// certificates the picker lists and the PIN box a token without a stored PIN brings up.

namespace {

namespace fs = std::filesystem;
using test_support::TNfePki;

const fs::path kFixtures = NFE_FIXTURES;

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every byte under `folder`, so a test can tell whether a secret was written anywhere.
std::string AllBytesUnder(const fs::path& folder) {
    std::string bytes;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            bytes += ReadBytes(entry.path());
        }
    }
    return bytes;
}

class NfeCertificateTest : public CycleTest {
protected:
    void SetUp() override {
        CycleTest::SetUp();
        ::setenv("SOFTHSM2_CONF", Pki().TokenConfig().c_str(), 1);
        FCloud = std::make_unique<fakes::TFakeCloud>(*FContext, FCalls);
        FState.Controls.rgAmbiente.Items = {"Produção", "Homologação"};
        FState.Controls.rgAmbiente.ItemIndex = 1;
    }

    static const TNfePki& Pki() { return TNfePki::Get(); }

    // A fresh component and cycle, as a new session has: no key or PIN kept from before.
    integrator::TNfeCycle& Cycle(integrator::TNfeSettings settings) {
        FCycle.reset();
        FComponent = std::make_unique<nfe::TNfeComponent>();
        FCycle =
            std::make_unique<integrator::TNfeCycle>(*FContext, *FCloud, *FComponent, std::move(settings));
        return *FCycle;
    }

    integrator::TNfeSettings TokenSettings() const {
        integrator::TNfeSettings settings;
        settings.Pkcs11Module = TNfePki::SoftHsmModule();
        return settings;
    }

    // Signs the fixture NF-e with the token's client certificate: the key needs the PIN.
    void SignWithToken() {
        FState.Controls.edtNumCertificado.Text = Pki().ClientSerial();
        Cycle(TokenSettings()).ConfigureNfe();
        ASSERT_TRUE(FComponent->NotasFiscais.LoadFromFile(kFixtures / "nfe_assinar.xml"))
            << FComponent->NotasFiscais.LastError();
        FComponent->Assinar();
    }

    std::optional<std::string> StoredPin() const {
        return platform::TCredentialStore(FFolder.string(), "pin").ReadPassword();
    }

    fakes::TCalls FCalls;
    std::unique_ptr<fakes::TFakeCloud> FCloud;
    std::unique_ptr<nfe::TNfeComponent> FComponent;
    std::unique_ptr<integrator::TNfeCycle> FCycle;
};

TEST_F(NfeCertificateTest, ListsTheTokenAndTheFileOfTheSettingsWithoutAskingForAnything) {
    integrator::TNfeSettings settings = TokenSettings();
    settings.Pkcs12File = Pki().File("client.p12");
    platform::TCredentialStore(FFolder.string(), "pfx").StorePassword(Pki().Pkcs12Password());
    const std::vector<nfe::TCertificateInfo> certificates = Cycle(settings).ListCertificates();

    std::vector<std::string> seen;
    for (const nfe::TCertificateInfo& info : certificates) {
        seen.push_back(info.NumeroSerie + " " + info.Origem);
    }
    EXPECT_THAT(seen,
                ::testing::UnorderedElementsAre(Pki().ClientSerial() + " Token pravelo-a3",
                                                Pki().OtherSerial() + " Token pravelo-a3",
                                                Pki().ClientSerial() + " Arquivo " + settings.Pkcs12File));
    EXPECT_TRUE(FDialogs.SecretPrompts().empty()) << "reading a token's certificates needs no PIN";
}

// The NF-e side the program builds reads its sources from the program folder's settings file.
TEST_F(NfeCertificateTest, TheShippedNfeSideListsTheSourcesOfTheSettingsFile) {
    std::ofstream(FFolder / "integrador.ini", std::ios::binary)
        << "[NFE]\r\nPKCS11Module=" << TNfePki::SoftHsmModule() << "\r\nPFXFile=" << Pki().File("client.p12")
        << "\r\n";
    platform::TCredentialStore(FFolder.string(), "pfx").StorePassword(Pki().Pkcs12Password());
    integrator::TRealCollaborators factory((FFolder / "PraveloSAT").string());
    const std::unique_ptr<integrator::TNfeOperations> operations = factory.CreateNfe(*FContext, *FCloud);
    std::vector<std::string> origins;
    for (const nfe::TCertificateInfo& info : operations->ListCertificates()) {
        origins.push_back(info.Origem);
    }
    EXPECT_THAT(origins, ::testing::UnorderedElementsAre("Token pravelo-a3", "Token pravelo-a3",
                                                         "Arquivo " + Pki().File("client.p12")));
}

TEST_F(NfeCertificateTest, AnUnreadableSourceMakesTheListingFail) {
    integrator::TNfeSettings settings;
    settings.Pkcs11Module = (FFolder / "no-such-module.so").string();
    EXPECT_THROW(Cycle(settings).ListCertificates(), nfe::ENfeException);
}

TEST_F(NfeCertificateTest, APinTheUserKeepsIsStoredAndNeverLogged) {
    FDialogs.QueueSecret({Pki().Pin(), true});
    SignWithToken();
    ASSERT_EQ(FDialogs.SecretPrompts().size(), 1u);
    EXPECT_EQ(FDialogs.SecretPrompts()[0].title, "PIN do certificado digital");
    EXPECT_NE(FDialogs.SecretPrompts()[0].prompt.find("pravelo-a3"), std::string::npos)
        << "the prompt names the token";
    EXPECT_FALSE(FComponent->NotasFiscais.Items(0).XMLAssinado.empty());
    EXPECT_EQ(StoredPin(), Pki().Pin());
    for (const std::string& line : FState.Controls.mLog) {
        EXPECT_EQ(line.find(Pki().Pin()), std::string::npos) << line;
    }

    // The next session takes the stored PIN and asks nothing.
    FDialogs.Clear();
    SignWithToken();
    EXPECT_TRUE(FDialogs.SecretPrompts().empty());
    EXPECT_FALSE(FComponent->NotasFiscais.Items(0).XMLAssinado.empty());
}

TEST_F(NfeCertificateTest, APinTheUserDoesNotKeepServesOnceAndIsWrittenNowhere) {
    FDialogs.QueueSecret({Pki().Pin(), false});
    SignWithToken();
    EXPECT_FALSE(FComponent->NotasFiscais.Items(0).XMLAssinado.empty());
    EXPECT_EQ(StoredPin(), std::nullopt);
    EXPECT_EQ(AllBytesUnder(FFolder).find(Pki().Pin()), std::string::npos);

    // Not kept: a new session asks again.
    FDialogs.Clear();
    FDialogs.QueueSecret({Pki().Pin(), false});
    SignWithToken();
    EXPECT_EQ(FDialogs.SecretPrompts().size(), 1u);
}

TEST_F(NfeCertificateTest, ACancelledOrEmptyPinLeavesTheKeyUnusableAndStoresNothing) {
    const std::optional<std::string> answers[] = {std::nullopt, std::string()};
    for (const std::optional<std::string>& answer : answers) {
        SCOPED_TRACE(answer ? "empty" : "cancel");
        FDialogs.Clear();
        FDialogs.QueueSecret({answer, true});
        EXPECT_THROW(SignWithToken(), nfe::ENfeException);
        EXPECT_EQ(FDialogs.SecretPrompts().size(), 1u);
        EXPECT_EQ(StoredPin(), std::nullopt);
    }
}

}  // namespace
