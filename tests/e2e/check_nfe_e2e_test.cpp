// `PraveloSAT --check` in NF-e mode: the certificate on a SoftHSM2 token, the official schemas, the
// address table, and lorimax-sim over HTTPS. No tax authority is called.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/check_report.h"
#include "tests/e2e/child_process.h"
#include "tests/support/lorimax_sim_process.h"
#include "tests/support/nfe_rig.h"

namespace {

using e2e::LineStarting;
using e2e::SettingValue;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::ReadFile;
using e2e::WriteFile;
using test_support::TNfePki;

// The login and password form the cloud simulator's account and are stored through the program.
// The password and the CSC are searched for in every report.
constexpr const char* kLogin = "caixa@loja.example";
constexpr const char* kPassword = "senha-da-loja-nfe";
constexpr const char* kCsc = "CSC0123456789ABCDEF";

// Each test works in its own temporary folder with a home inside it. Before any check runs, SetUp
// writes the settings, links the schemas, and stores the cloud password and the token PIN through
// the program's own options.
class CheckNfeE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing X's in place, so the string must be writable, and
        // afterwards it holds the path of the created folder.
        std::string pattern = (fs::temp_directory_path() / "pravelo_check_nfe_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Folder = pattern;
        Home = Folder / "home";
        fs::create_directories(Home);
        const TNfePki& pki = TNfePki::Get();
        // Every child process started by this fixture gets HOME set to the temporary folder and
        // SOFTHSM2_CONF set to the shared test token's configuration.
        Environment = {{"HOME", Folder.string()}, {"SOFTHSM2_CONF", pki.TokenConfig()}};
        // Written with the token's real serial. A test may rewrite the file with an unknown one.
        WriteSettings(pki.ClientSerial());
        // A link, not a copy: fs::remove on it later deletes only the link, never the official
        // schemas.
        fs::create_directory_symlink(NFE_SCHEMAS, Home / "Schemas");
        // Each secret is fed on standard input with a trailing newline, as it would be typed.
        // Store asserts, but from a void helper, so a failure here ends only that call and SetUp
        // goes on.
        Store("--set-password", std::string(kPassword) + "\n");
        Store("--set-pin", pki.Pin() + "\n");
    }

    // remove_all with an error code never throws, even when SetUp failed before Folder was set.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(Folder, ignored);
    }

    // The whole file is written anew, so any earlier edit is lost. Both cloud hosts point at the
    // simulator. [NFE] CAFile names the test PKI's CA, while [HTTP] CAFile names the simulator's.
    void WriteSettings(const std::string& serial) {
        const TNfePki& pki = TNfePki::Get();
        WriteFile(
            Home / "integrador.ini",
            "[TIPO]\nSAT=0\n[SAT]\nUser=" + std::string(kLogin) + "\n[NFE]\nNUMSERIECERTIFICADO=" + serial +
                "\nAMBIENTE=1\nPKCS11Module=" + TNfePki::SoftHsmModule() + "\nCAFile=" + pki.File("ca.pem") +
                "\n[NFCE]\nIDCSC=000001\nCSC=" + kCsc + "\n[Cloud]\nProductionHost=" + Cloud.Host() +
                "\nHomologationHost=" + Cloud.Host() + "\n[HTTP]\nCAFile=" + Cloud.CAFile() + "\n");
    }

    // The input goes through a file used as standard input. The status is returned unchecked, so
    // callers can test that a store is refused.
    int StoreStatus(const char* option, const std::string& input) {
        WriteFile(Folder / "input", input);
        e2e::TChildProcess store({{PRAVELO_SAT_PATH, "--home", Home.string(), option},
                                  Home,
                                  Environment,
                                  Folder / "input",
                                  Home / "store.out",
                                  Home / "store.err"});
        return store.Wait(10s);
    }
    // Shows the child's error stream when the store does not end with status 0.
    void Store(const char* option, const std::string& input) {
        ASSERT_EQ(StoreStatus(option, input), 0) << ReadFile(Home / "store.err");
    }

    // Out and Lines are kept on the fixture, so the tests read the last run's report after the
    // call.
    int Check(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments{PRAVELO_SAT_PATH, "--check", "--home", Home.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        e2e::TChildProcess process(
            {arguments, Home, Environment, {}, Home / "check.out", Home / "check.err"});
        // The status is returned only after both streams have been searched for secrets.
        const int status = process.Wait(60s);
        Out = ReadFile(Home / "check.out");
        Lines = e2e::ReadLines(Home / "check.out");
        // The test token's PIN is four digits that also occur in the certificate's CNPJ: its line is
        // checked on its own below.
        for (const std::string& secret : {std::string(kPassword), std::string(kCsc)}) {
            EXPECT_EQ(Out.find(secret), std::string::npos) << "secret shown:\n" << Out;
            EXPECT_EQ(ReadFile(Home / "check.err").find(secret), std::string::npos);
        }
        return status;
    }

    // Built before SetUp as an in-class member, so WriteSettings can use its host and CA file. The
    // account is given as login:password.
    test_support::TLorimaxSim Cloud{{"--account", std::string(kLogin) + ":" + kPassword}};
    fs::path Folder;
    fs::path Home;
    std::vector<std::pair<std::string, std::string>> Environment;
    std::string Out;
    std::vector<std::string> Lines;
};

// A correctly set-up NF-e home must pass with no failure line. The SAT library check must be
// absent.
TEST_F(CheckNfeE2E, CertificateSchemasAndAddressesAreFound) {
    EXPECT_EQ(Check(), 0) << Out;
    EXPECT_EQ(Out.find("FALHA"), std::string::npos) << Out;
    const std::string certificate = LineStarting(Lines, "OK    Certificado: ");
    // The configured serial is followed by a parenthesised part naming the token, the expiry date
    // and the days left.
    EXPECT_NE(certificate.find(TNfePki::Get().ClientSerial() + " ("), std::string::npos) << Out;
    EXPECT_NE(certificate.find("Token pravelo-a3"), std::string::npos) << Out;
    EXPECT_NE(certificate.find(" válido até "), std::string::npos) << Out;
    EXPECT_NE(certificate.find(" dia(s) restante(s))"), std::string::npos) << Out;
    // A token that raises no retry-counter flag gets this exact line.
    EXPECT_EQ(LineStarting(Lines, "OK    PIN do token: "),
              "OK    PIN do token: pravelo-a3: nenhum alerta do contador de tentativas")
        << Out;
    EXPECT_EQ(LineStarting(Lines, "OK    Esquemas: "),
              "OK    Esquemas: os esquemas das mensagens da NF-e estão em " + (Home / "Schemas").string());
    // The shop's documents are issued in its certificate's state (ST=SP).
    EXPECT_NE(
        LineStarting(Lines, "OK    Endereços da SEFAZ: SP (do certificado), homologação: ")
            .find("NFC-e autorizador SP https://homologacao.nfce.fazenda.sp.gov.br/ws/NFeAutorizacao4.asmx"),
        std::string::npos)
        << Out;
    // The SAT is not part of NF-e mode.
    EXPECT_EQ(LineStarting(Lines, "OK    Biblioteca SAT"), "") << Out;
    // The CSC, the token PIN and the cloud password are all shown only as defined.
    EXPECT_EQ(SettingValue(Lines, "CSC"), "*** (definido)") << Out;
    EXPECT_EQ(SettingValue(Lines, "PIN do token"), "*** (definido)") << Out;
    EXPECT_EQ(SettingValue(Lines, "Senha"), "*** (definido)") << Out;
    EXPECT_EQ(SettingValue(Lines, "[NFE] NUMSERIECERTIFICADO"), TNfePki::Get().ClientSerial()) << Out;
    // The QR-code version is reported together with the reason it was chosen.
    EXPECT_EQ(SettingValue(Lines, "[NFCE] QRCodeVersao"), "2 (CSC configurado)") << Out;
}

// A lowercase state shows that --uf is accepted in either case. Only the length of each expected
// line is compared, so later text is ignored.
TEST_F(CheckNfeE2E, AnyStateNamesTheAuthoriserOfEachModel) {
    struct Case {
        const char* uf;
        const char* line;
    } cases[] = {
        {"mg",
         "OK    Endereços da SEFAZ: MG, homologação: NF-e autorizador MG "
         "https://hnfe.fazenda.mg.gov.br/nfe2/services/NFeAutorizacao4; NFC-e autorizador MG "
         "https://hnfce.fazenda.mg.gov.br/nfce/services/NFeAutorizacao4"},
        {"MA",
         "OK    Endereços da SEFAZ: MA, homologação: NF-e autorizador SVAN "
         "https://hom.sefazvirtual.fazenda.gov.br/NFeAutorizacao4/NFeAutorizacao4.asmx; NFC-e autorizador "
         "SVRS https://nfce-homologacao.svrs.rs.gov.br/ws/NfeAutorizacao/NFeAutorizacao4.asmx"},
    };
    for (const Case& c : cases) {
        // The exit status is not checked here, only the address line.
        Check({"--uf", c.uf});
        EXPECT_EQ(LineStarting(Lines, "OK    Endereços da SEFAZ: ").substr(0, std::string(c.line).size()),
                  c.line)
            << Out;
    }
}

// An unknown serial, a missing schemas link and an unknown state give three separate failures. The
// cloud check still runs and passes.
TEST_F(CheckNfeE2E, WhatNfeModeLacksIsNamed) {
    // Rewrites the settings SetUp wrote. The password and PIN stored in SetUp are left as they
    // were.
    WriteSettings("DEADBEEF01");
    fs::remove(Home / "Schemas");
    EXPECT_EQ(Check({"--uf", "XX"}), 1) << Out;
    EXPECT_NE(LineStarting(Lines, "FALHA Certificado: número de série DEADBEEF01 não encontrado entre os "),
              "")
        << Out;
    EXPECT_NE(LineStarting(Lines, "FALHA Esquemas: a pasta " + (Home / "Schemas").string() + " não existe"),
              "")
        << Out;
    EXPECT_NE(LineStarting(Lines, "FALHA Endereços da SEFAZ: XX, homologação: "), "") << Out;
    EXPECT_NE(LineStarting(Lines, "OK    Nuvem (HTTPS/TLS): "), "") << Out;
}

// The token's retry-counter flags, as a card reports them (the PKCS#11 spy adds them to SoftHSM2's): a
// token near locking is a warning, a locked one a failure.
TEST_F(CheckNfeE2E, TheTokensPinFlagsAreReported) {
    // The module entry is replaced with the spy. PKCS11_SPY_MODULE then tells the spy which real
    // module to load.
    const std::string settings = ReadFile(Home / "integrador.ini");
    const std::string module = "PKCS11Module=" + TNfePki::SoftHsmModule();
    // The text before the module entry, the spy's entry and the text after it are joined, so every
    // other setting stays where it was.
    WriteFile(Home / "integrador.ini", settings.substr(0, settings.find(module)) +
                                           "PKCS11Module=" + PKCS11_SPY_PATH +
                                           settings.substr(settings.find(module) + module.size()));
    Environment.emplace_back("PKCS11_SPY_MODULE", TNfePki::SoftHsmModule());
    const struct {
        const char* Flags;
        int Status;
        const char* Line;
    } cases[] = {
        {"10000", 0, "AVISO PIN do token: pravelo-a3: tentativas de PIN restantes baixas"},
        {"20000", 0, "AVISO PIN do token: pravelo-a3: última tentativa de PIN antes do bloqueio"},
        {"40000", 1, "FALHA PIN do token: pravelo-a3: PIN bloqueado"},
    };
    for (const auto& test : cases) {
        // Any failure in this iteration is labelled with the flag value it ran with.
        SCOPED_TRACE(test.Flags);
        // Pushed and popped around each run, so each check sees only its own flag value.
        Environment.emplace_back("PKCS11_SPY_FLAGS", test.Flags);
        EXPECT_EQ(Check(), test.Status) << Out;
        EXPECT_NE(LineStarting(Lines, test.Line), "") << Out;
        Environment.pop_back();
    }
}

// An A1 installation without a display stores its PKCS#12 password as a token's PIN is stored; a
// password that does not open the configured file is refused and nothing is kept.
TEST_F(CheckNfeE2E, SetPfxPasswordKeepsOnlyAPasswordThatOpensTheFile) {
    // PFXFile is spliced in right after the [NFE] header, so the rest of the settings stay
    // unchanged.
    const TNfePki& pki = TNfePki::Get();
    const std::string settings = ReadFile(Home / "integrador.ini");
    const std::string section = "[NFE]\n";
    WriteFile(Home / "integrador.ini", settings.substr(0, settings.find(section) + section.size()) +
                                           "PFXFile=" + pki.File("client.p12") + "\n" +
                                           settings.substr(settings.find(section) + section.size()));
    // Its absence after a refused store shows that nothing was kept.
    const fs::path stored = Home / "integrador-pfx.credentials";

    // A wrong password is refused with status 1 and an explicit message.
    EXPECT_EQ(StoreStatus("--set-pfx-password", "senha-errada\n"), 1);
    EXPECT_NE(ReadFile(Home / "store.err").find("Senha incorreta para o arquivo"), std::string::npos)
        << ReadFile(Home / "store.err");
    EXPECT_FALSE(fs::exists(stored));
    // Empty input is refused the same way and leaves no file either.
    EXPECT_EQ(StoreStatus("--set-pfx-password", ""), 1);
    EXPECT_FALSE(fs::exists(stored));

    // The correct password must be stored with status 0. Neither output stream may echo it.
    Store("--set-pfx-password", pki.Pkcs12Password() + "\n");
    EXPECT_TRUE(fs::exists(stored));
    EXPECT_EQ(ReadFile(Home / "store.out").find(pki.Pkcs12Password()), std::string::npos);
    EXPECT_EQ(ReadFile(Home / "store.err").find(pki.Pkcs12Password()), std::string::npos);
    // The program now opens the file by itself: the listing shows its certificate.
    e2e::TChildProcess list({{PRAVELO_SAT_PATH, "--home", Home.string(), "--list-certificates"},
                             Home,
                             Environment,
                             {},
                             Home / "list.out",
                             Home / "list.err"});
    // Listing succeeds without asking for the password, so the stored one is used to open the
    // file.
    ASSERT_EQ(list.Wait(30s), 0) << ReadFile(Home / "list.err");
    EXPECT_NE(ReadFile(Home / "list.out").find("Arquivo " + pki.File("client.p12")), std::string::npos)
        << ReadFile(Home / "list.out");
}

}  // namespace
