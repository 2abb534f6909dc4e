#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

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

// The lines the PKCS#11 spy wrote: one "C_Login <rv>" per login that reached the token.
std::vector<std::string> LinesOf(const fs::path& path) {
    std::istringstream in(ReadBytes(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The service's NF-e queue: transmission jobs of the fixture document, each handed out until it is
// answered, as the service does.
class TQueuedNfeJobs : public integrator::TCloudOperations {
public:
    struct TPosted {
        std::int64_t Id;
        bool Success;
        std::string Text;
    };

    explicit TQueuedNfeJobs(integrator::TFormState& state) : FState(state) {}

    void SetupEndpoints() override {}
    void Login() override {}
    void FetchSatConfig() override {}
    void FetchSatJob() override {}
    bool PostSatResult(bool) override { return true; }
    void FetchNfeJob() override {
        ++Fetches;
        if (Queue.empty()) {
            return;
        }
        FState.FNFE_id = Queue.front();
        FState.FAction = "transmission";
        FState.aXML = "https://nuvem.invalid/nfe/" + std::to_string(Queue.front()) + ".xml";
    }
    bool PostNfeResult(bool success) override {
        Posted.push_back({FState.FNFE_id, success, FState.AXML_Retorno});
        std::erase(Queue, FState.FNFE_id);
        return true;
    }
    void DownloadDocument(const std::string&, const std::string& path) override {
        fs::copy_file(kFixtures / "nfe_assinar.xml", path, fs::copy_options::overwrite_existing);
    }

    std::deque<std::int64_t> Queue;
    std::vector<TPosted> Posted;
    int Fetches = 0;

private:
    integrator::TFormState& FState;
};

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

    // The token behind the PKCS#11 spy, which counts logins in "logins" of the program folder and adds
    // `flags` to the token's own.
    integrator::TNfeSettings SpiedTokenSettings(const char* flags = nullptr) {
        ::setenv("PKCS11_SPY_MODULE", TNfePki::SoftHsmModule().c_str(), 1);
        ::setenv("PKCS11_SPY_LOG", (FFolder / "logins").c_str(), 1);
        if (flags != nullptr) {
            ::setenv("PKCS11_SPY_FLAGS", flags, 1);
        } else {
            ::unsetenv("PKCS11_SPY_FLAGS");
        }
        integrator::TNfeSettings settings;
        settings.Pkcs11Module = PKCS11_SPY_PATH;
        return settings;
    }
    std::vector<std::string> Logins() const { return LinesOf(FFolder / "logins"); }

    bool LogHas(const std::string& text) const {
        for (const std::string& line : FState.Controls.mLog) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::optional<std::string> StoredPin() const {
        return platform::TCredentialStore(FFolder.string(), "pin").ReadPassword();
    }

    fakes::TCalls FCalls;
    std::unique_ptr<fakes::TFakeCloud> FCloud;
    std::unique_ptr<nfe::TNfeComponent> FComponent;
    std::unique_ptr<integrator::TNfeCycle> FCycle;
};

constexpr const char* kLoginRefused = "C_Login a0";  // CKR_PIN_INCORRECT
constexpr const char* kLoginOk = "C_Login 0";

// Each wrong PIN brings the card nearer to locking for good: a refused stored PIN is dropped and no
// further job is taken until a new PIN comes, so a queue of jobs costs one try, not one per job.
TEST_F(NfeCertificateTest, AStoredPinTheTokenRefusesIsTriedOnceThenSigningWaitsForANewPin) {
    platform::TCredentialStore(FFolder.string(), "pin").StorePassword("999999");
    TQueuedNfeJobs queue(FState);
    queue.Queue = {101, 102, 103};
    FComponent = std::make_unique<nfe::TNfeComponent>();
    integrator::TNfeCycle cycle(*FContext, queue, *FComponent, SpiedTokenSettings());
    FState.Controls.edtNumCertificado.Text = Pki().ClientSerial();
    cycle.ConfigureNfe();

    for (int tick = 0; tick < 3; ++tick) {
        cycle.RunJob();
    }

    EXPECT_EQ(Logins(), std::vector<std::string>{kLoginRefused});
    EXPECT_EQ(StoredPin(), std::nullopt) << "the refused PIN is dropped from the credential store";
    ASSERT_EQ(queue.Posted.size(), 1u);
    EXPECT_EQ(queue.Posted[0].Id, 101);
    EXPECT_FALSE(queue.Posted[0].Success);
    EXPECT_NE(queue.Posted[0].Text.find("PIN incorreto"), std::string::npos) << queue.Posted[0].Text;
    EXPECT_EQ(queue.Queue, (std::deque<std::int64_t>{102, 103})) << "the other jobs wait in the queue";
    EXPECT_EQ(queue.Fetches, 1);
    EXPECT_NE(FState.Run.TokenPin.find("recusou o PIN guardado"), std::string::npos) << FState.Run.TokenPin;
    EXPECT_TRUE(LogHas("--set-pin"));
    // Without a display the prompt for a new PIN is answered at once: asked once, not every tick.
    EXPECT_EQ(FDialogs.SecretPrompts().size(), 1u);

    // `--set-pin` stores a new PIN: the next tick takes it, the token accepts it and signing resumes.
    platform::TCredentialStore(FFolder.string(), "pin").StorePassword(Pki().Pin());
    cycle.RunJob();
    EXPECT_EQ(Logins(), (std::vector<std::string>{kLoginRefused, kLoginOk}));
    EXPECT_EQ(queue.Fetches, 2);
    EXPECT_TRUE(FState.Run.TokenPin.empty()) << FState.Run.TokenPin;
    EXPECT_EQ(StoredPin(), Pki().Pin());
}

// In the window the box for a new PIN comes once; what is typed there signs the next job, and is kept
// only because the token took it.
TEST_F(NfeCertificateTest, AfterARefusalThePinTypedInTheBoxResumesSigningAndIsKeptOnlyOnceItWorked) {
    platform::TCredentialStore(FFolder.string(), "pin").StorePassword("999999");
    TQueuedNfeJobs queue(FState);
    queue.Queue = {101, 102, 103};
    FComponent = std::make_unique<nfe::TNfeComponent>();
    integrator::TNfeCycle cycle(*FContext, queue, *FComponent, SpiedTokenSettings());
    FState.Controls.edtNumCertificado.Text = Pki().ClientSerial();
    cycle.ConfigureNfe();
    cycle.RunJob();
    ASSERT_EQ(Logins(), std::vector<std::string>{kLoginRefused});

    FDialogs.QueueSecret({"123", true});  // mistyped again, "keep" ticked
    cycle.RunJob();
    EXPECT_EQ(Logins(), (std::vector<std::string>{kLoginRefused, kLoginRefused}));
    EXPECT_EQ(StoredPin(), std::nullopt) << "a PIN the token refused is never stored";
    EXPECT_EQ(queue.Queue, std::deque<std::int64_t>{103});

    FDialogs.QueueSecret({Pki().Pin(), true});
    cycle.ConfigureNfe();  // a new session asks again
    cycle.RunJob();
    EXPECT_EQ(Logins().back(), kLoginOk);
    EXPECT_EQ(StoredPin(), Pki().Pin());
}

// Before a login with a PIN not known to be good, the token's retry-counter flags are read and said;
// on the last try a stored PIN is not risked on its own, and a locked token is not tried at all.
TEST_F(NfeCertificateTest, TheTokensPinFlagsAreSaidAndALastTryOrLockedTokenGetsNoStoredPin) {
    struct TCase {
        const char* Flags;
        const char* Said;
        bool StoredPinTried;
    } const cases[] = {
        {"10000", "tentativas de PIN restantes baixas", true},          // CKF_USER_PIN_COUNT_LOW
        {"20000", "última tentativa de PIN antes do bloqueio", false},  // CKF_USER_PIN_FINAL_TRY
        {"40000", "PIN bloqueado", false},                              // CKF_USER_PIN_LOCKED
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Flags);
        fs::remove(FFolder / "logins");
        FDialogs.Clear();
        FState.Controls.mLog.clear();
        platform::TCredentialStore(FFolder.string(), "pin").StorePassword(Pki().Pin());
        const integrator::TNfeSettings settings = SpiedTokenSettings(test.Flags);
        FState.Controls.edtNumCertificado.Text = Pki().ClientSerial();
        Cycle(settings).ConfigureNfe();
        ASSERT_TRUE(FComponent->NotasFiscais.LoadFromFile(kFixtures / "nfe_assinar.xml"));
        if (test.StoredPinTried) {
            FComponent->Assinar();
            EXPECT_EQ(Logins(), std::vector<std::string>{kLoginOk});
        } else {
            EXPECT_THROW(FComponent->Assinar(), nfe::ENfeException);
            EXPECT_TRUE(Logins().empty());
        }
        EXPECT_TRUE(LogHas(test.Said));
        EXPECT_EQ(StoredPin(), Pki().Pin()) << "a PIN the token never refused is kept";
    }
    ::unsetenv("PKCS11_SPY_FLAGS");
}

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

namespace {

// From 30 days before the end of validity the log and the tray say so, once a day; the status file
// always knows the date.
TEST_F(NfeCertificateTest, AnExpiringCertificateIsSaidOnceADayInTheLogAndTheTray) {
    using namespace std::chrono;
    auto now = sys_days(year(2026) / 12 / 14) + hours(9);
    int listings = 0;
    nfe::TCertificateInfo info;
    info.NumeroSerie = "1A2B";
    info.Nome = "LOJA TESTE LTDA:12345678000195";
    info.ValidoAte = "2027-02-01 00:00:00";
    integrator::TCertificateExpiry expiry(
        *FContext,
        [&] {
            ++listings;
            return std::vector<nfe::TCertificateInfo>{info};
        },
        [&] { return now; });

    expiry.Check("1a:2b");
    EXPECT_EQ(FState.Run.Certificate, "1A2B");
    EXPECT_EQ(FState.Run.CertificateValidUntil, "2027-02-01 00:00:00");
    EXPECT_TRUE(FDialogs.Balloons().empty()) << "48 days left: nothing to say yet";

    now += days(19);  // 29 days left
    expiry.Check("1A2B");
    ASSERT_EQ(FDialogs.Balloons().size(), 1u);
    EXPECT_NE(FDialogs.Balloons()[0].text.find("vence em 29 dia(s)"), std::string::npos)
        << FDialogs.Balloons()[0].text;
    EXPECT_TRUE(LogHas("vence em 29 dia(s)"));

    now += hours(23);
    expiry.Check("1A2B");
    EXPECT_EQ(FDialogs.Balloons().size(), 1u) << "once a day";
    EXPECT_EQ(listings, 2);

    now += days(30);  // expired
    expiry.Check("1A2B");
    ASSERT_EQ(FDialogs.Balloons().size(), 2u);
    EXPECT_NE(FDialogs.Balloons()[1].text.find("venceu em 2027-02-01 00:00:00 UTC"), std::string::npos)
        << FDialogs.Balloons()[1].text;
}

}  // namespace
