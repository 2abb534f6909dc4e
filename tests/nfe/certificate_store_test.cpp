// The certificate sources against the rig's SoftHSM2 tokens and PKCS#12 files.

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "nfe/certificate_store.h"
#include "nfe/nfe_exception.h"
#include "nfe/openssl_error_text.h"
#include "tests/nfe/signing_test_pki.h"
#include "tests/support/nfe_rig.h"

namespace {

using namespace nfe_test;
using nfe::ENfeException;
using nfe::TCertificateStore;

// Reads the first certificate of a PEM file in the rig's Pki() folder. It returns nullptr when the
// file is missing or does not parse, and the caller frees the result.
X509* LoadPem(const std::string& name) {
    FILE* file = fopen((Pki() / name).c_str(), "r");
    X509* certificate = file != nullptr ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
    if (file != nullptr) {
        fclose(file);
    }
    return certificate;
}

std::string SignSha1(EVP_PKEY* key, const std::string& data) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // 512 bytes hold an RSA signature for keys up to 4096 bits. EVP_DigestSign lowers length to
    // the real size, which resize then keeps.
    std::string signature(512, '\0');
    size_t length = signature.size();
    if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha1(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
        // An empty result means failure; the tests assert that it is not empty before verifying.
        return {};
    }
    signature.resize(length);
    return signature;
}

// Verifies with the public key of the rig's PEM file, independent of what the store returned.
bool VerifiesWith(const std::string& pem, const std::string& data, const std::string& signature) {
    std::unique_ptr<X509, decltype(&X509_free)> certificate(LoadPem(pem), X509_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* verifying = nullptr;
    // Each step must succeed in order. Pinning PKCS#1 v1.5 padding means a signature made with PSS
    // would not verify, and a missing PEM gives false rather than a crash.
    return certificate != nullptr &&
           EVP_DigestVerifyInit(context.get(), &verifying, EVP_sha1(), nullptr,
                                X509_get0_pubkey(certificate.get())) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(verifying, RSA_PKCS1_PADDING) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                            data.size()) == 1;
}

std::string ThrownBy(const std::function<void()>& action) {
    try {
        // Only ENfeException is caught, so any other exception still fails the test.
        action();
    } catch (const ENfeException& error) {
        return error.what();
    }
    // No store message matches this text, so a test that expects a message when nothing was thrown
    // fails with a readable difference.
    return "(nothing thrown)";
}

// "notBefore=2026-12-13 19:50:03Z" from the openssl tool, as "2026-12-13 19:50:03".
std::string OpenSslDate(const std::string& pem, const std::string& which) {
    std::string output;
    Run("openssl x509 -noout -dateopt iso_8601 -" + which + " -in " + Quoted(Pki() / pem), &output);
    const auto equals = output.find('=');
    // The 19 characters after '=' drop the trailing Z. Without '=', the whole tool output comes
    // back, so a failed command shows in the mismatch.
    return equals == std::string::npos ? output : output.substr(equals + 1, 19);
}

const nfe::TCertificateInfo* BySerial(const std::vector<nfe::TCertificateInfo>& list,
                                      const std::string& serial) {
    // Exact string match rather than SameSerial, so the test also checks the spelling the store
    // reports.
    const auto found = std::find_if(list.begin(), list.end(), [&](const nfe::TCertificateInfo& info) {
        return info.NumeroSerie == serial;
    });
    // The pointer points into list and is valid only while that vector lives.
    return found == list.end() ? nullptr : &*found;
}

TEST(CertificateStore, ListsTheTokenCertificatesWithoutLogin) {
    // NeverAsked() for both prompts: listing must read the token's certificates without a PIN.
    TCertificateStore store(TokenSources(), NeverAsked(), NeverAsked());
    const auto list = store.List();
    ASSERT_EQ(list.size(), 2u);

    const auto* client = BySerial(list, ClientSerial());
    ASSERT_NE(client, nullptr) << ClientSerial();
    EXPECT_EQ(client->Nome, "LOJA TESTE LTDA:12345678000195");
    EXPECT_EQ(client->CNPJ, "12345678000195");
    EXPECT_EQ(client->Emissor, "AC Raiz Teste Pravelo");
    EXPECT_EQ(client->Origem, "Token pravelo-a3");
    // The expected dates are read from the same PEM through the openssl tool, so the test follows
    // the rig's certificate whatever validity it was made with.
    EXPECT_EQ(client->ValidoDe, OpenSslDate("client.pem", "startdate"));
    EXPECT_EQ(client->ValidoAte, OpenSslDate("client.pem", "enddate"));

    // openssl prints the serial with its leading zero byte, as the Windows store does.
    const auto* other = BySerial(list, OtherSerial());
    ASSERT_NE(other, nullptr) << OtherSerial();
    // The store keeps the leading 0 in its spelling; SameSerial lets the spelling without it match
    // too, as the serial cases below show.
    EXPECT_EQ(other->NumeroSerie, "0BCDEF0123456789");
    EXPECT_EQ(other->Nome, "OUTRA LOJA LTDA:98765432000198");
    EXPECT_EQ(other->CNPJ, "98765432000198");
}

// Each serial spelling must find the certificate of that serial and the key of the same CKA_ID:
// a signature made with the key verifies with that certificate's PEM and not with the other one.
TEST(CertificateStore, OpensTheKeyWithTheCertificatesIdForEverySerialSpelling) {
    struct TCase {
        std::string Serial;
        std::string Pem;
        std::string OtherPem;
    };
    // Upper and lower case, colon and space separators, and a leading zero byte all name the same
    // certificate; the other serial is tried with and without its leading zero.
    const std::vector<TCase> cases = {
        {"1A2B3C4D5E6F7081", "client.pem", "other.pem"},
        {"1a2b3c4d5e6f7081", "client.pem", "other.pem"},
        {"1a:2b:3c:4d:5e:6f:70:81", "client.pem", "other.pem"},
        {"00 1A 2B 3C 4D 5E 6F 70 81", "client.pem", "other.pem"},
        {"0BCDEF0123456789", "other.pem", "client.pem"},
        {"bcdef0123456789", "other.pem", "client.pem"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Serial);
        // A fresh store per case, so each Open logs in again with RigPin().
        TCertificateStore store(TokenSources(), RigPin(), NeverAsked());
        const auto key = store.Open(test.Serial);
        ASSERT_NE(key, nullptr);
        // Compared with SameSerial because the store reports its own spelling, not the one asked
        // for.
        EXPECT_TRUE(nfe::SameSerial(key->Info().NumeroSerie, test.Serial));
        EXPECT_EQ(key->Info().Origem, "Token pravelo-a3");
        const std::string signature = SignSha1(key->Key(), "documento");
        ASSERT_FALSE(signature.empty());
        EXPECT_TRUE(VerifiesWith(test.Pem, "documento", signature));
        // The negative check proves the key belongs to this certificate and not to the other one
        // on the same token.
        EXPECT_FALSE(VerifiesWith(test.OtherPem, "documento", signature));
    }
}

// PKCS#1 v1.5 with SHA-1 is what the signature uses, so both kinds of token must make it; only the
// token with RSA-PSS (or raw RSA) can make PSS signatures.
TEST(CertificateStore, TokenKeySignsOnBothTokens) {
    // Each pair is a token kind and whether its key should report RSA-PSS support.
    for (const auto& [token, pss] : {std::pair{TToken::Normal, true}, std::pair{TToken::NoPss, false}}) {
        SCOPED_TRACE(pss ? "normal token" : "no-PSS token");
        TCertificateStore store(TokenSources(token), RigPin(), NeverAsked());
        const auto key = store.Open(ClientSerial());
        // SignSha1 leaves the RSA padding at its default, PKCS#1 v1.5, which both tokens must
        // support.
        const std::string signature = SignSha1(key->Key(), "<SignedInfo/>");
        ASSERT_FALSE(signature.empty());
        EXPECT_TRUE(VerifiesWith("client.pem", "<SignedInfo/>", signature));
        EXPECT_EQ(key->CanSignRsaPss(), pss);
    }
}

// Whoever offers the PIN hears how it fared (a refused one must not be offered again), and a login with a
// PIN not yet known to be good is preceded by the flags the token reports then: SoftHSM2 raises
// CKF_USER_PIN_COUNT_LOW after a wrong PIN and clears it after a right one.
TEST(CertificateStore, TellsHowEachPinFaredAndTheFlagsTheTokenReportsBeforeALogin) {
    std::vector<std::string> events;
    nfe::TPinEvents record;
    record.BeforeLogin = [&](const std::string& token, const nfe::TPinFlags& flags) {
        events.push_back(token + ": " + nfe::DescribePinFlags(flags));
    };
    record.Outcome = [&](const std::string& token, nfe::TPinOutcome outcome) {
        events.push_back(token + (outcome == nfe::TPinOutcome::Accepted  ? " aceito"
                                  : outcome == nfe::TPinOutcome::Refused ? " recusado"
                                                                         : " bloqueado"));
    };
    std::vector<std::string> prompts;
    TCertificateStore wrong(
        TokenSources(),
        [&](const std::string& what) {
            prompts.push_back(what);
            // Always a wrong PIN, so this store's login is refused and the token raises its
            // low-count flag.
            return std::optional<std::string>("999999");
        },
        NeverAsked(), record);
    // The refused login sends one Outcome event and no BeforeLogin event, while the flags were
    // still clear. The message names the token but not the PIN.
    EXPECT_EQ(ThrownBy([&] { wrong.Open(ClientSerial()); }), "PIN incorreto para o token pravelo-a3");
    TCertificateStore right(
        TokenSources(),
        [&](const std::string& what) {
            prompts.push_back(what);
            return std::optional<std::string>(ReadFile(Pki() / "pin"));
        },
        NeverAsked(), record);
    // Listing needs no login and already shows the flag raised by the refused PIN.
    EXPECT_TRUE(BySerial(right.List(), ClientSerial())->Pin.CountLow);
    const auto key = right.Open(ClientSerial());
    // Expected order: the refusal from the first store, then the flags event and the acceptance
    // from the second.
    EXPECT_EQ(events, (std::vector<std::string>{"pravelo-a3 recusado",
                                                "pravelo-a3: tentativas de PIN restantes baixas",
                                                "pravelo-a3 aceito"}));
    // The second prompt carries the flag words in parentheses, so the person typing sees the
    // warning.
    EXPECT_EQ(prompts,
              (std::vector<std::string>{"PIN do token pravelo-a3",
                                        "PIN do token pravelo-a3 (tentativas de PIN restantes baixas)"}));
    // The token took the PIN: its count is no longer low.
    EXPECT_FALSE(BySerial(right.List(), ClientSerial())->Pin.Any());
}

TEST(CertificateStore, AsksThePinOnceAndNamesTheToken) {
    std::vector<std::string> asked;
    const std::string pin = ReadFile(Pki() / "pin");
    TCertificateStore store(
        TokenSources(),
        [&](const std::string& what) {
            asked.push_back(what);
            return std::optional<std::string>(pin);
        },
        NeverAsked());
    // Both certificates sit on the same token, so the login made for the first Open also serves
    // the second, and the prompt runs once.
    const auto first = store.Open(ClientSerial());
    const auto second = store.Open(OtherSerial());
    EXPECT_EQ(asked, std::vector<std::string>{"PIN do token pravelo-a3"});
    EXPECT_TRUE(VerifiesWith("other.pem", "x", SignSha1(second->Key(), "x")));
    EXPECT_TRUE(VerifiesWith("client.pem", "x", SignSha1(first->Key(), "x")));
}

// The integrator's default module: p11-kit's proxy reaches SoftHSM2 through its module registration,
// next to the system trust store's token, whose authorities are no shop certificate.
TEST(CertificateStore, WorksThroughTheP11KitProxy) {
    nfe::TCertificateSources sources = TokenSources();
    // Only the module changes; the proxy reaches SoftHSM2 through its registration.
    sources.Pkcs11Module = "/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so";
    TCertificateStore store(sources, RigPin(), NeverAsked());
    const auto list = store.List();
    // Still two certificates: the trust store token's authority certificates are not listed.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_NE(BySerial(list, ClientSerial()), nullptr);
    EXPECT_NE(BySerial(list, OtherSerial()), nullptr);
    const auto key = store.Open(ClientSerial());
    EXPECT_EQ(key->Info().Origem, "Token pravelo-a3");
    EXPECT_TRUE(VerifiesWith("client.pem", "proxy", SignSha1(key->Key(), "proxy")));
}

TEST(CertificateStore, WrongPinFailsWithoutShowingThePin) {
    TCertificateStore store(
        TokenSources(), [](const std::string&) { return std::optional<std::string>("98765"); }, NeverAsked());
    const std::string message = ThrownBy([&] { store.Open(ClientSerial()); });
    EXPECT_EQ(message, "PIN incorreto para o token pravelo-a3");
    // The rejected PIN must not appear anywhere in the message.
    EXPECT_EQ(message.find("98765"), std::string::npos);
}

TEST(CertificateStore, CancelledPinPromptFails) {
    TCertificateStore store(
        TokenSources(), [](const std::string&) { return std::nullopt; }, NeverAsked());
    EXPECT_EQ(ThrownBy([&] { store.Open(ClientSerial()); }), "Digitação do PIN cancelada");
}

// A token whose second certificate lost its key (a copy of the rig's token, so the others are untouched).
TEST(CertificateStore, CertificateWithoutKeyOnTheTokenIsNamed) {
    TTempDir folder;
    // CopyToken returns the configuration file of the copy, which both the deletion and the store
    // use.
    const std::string conf =
        test_support::CopyToken((Pki() / "softhsm").string(), (folder.Path() / "softhsm").string());
    std::string output;
    // Deletes the private key with CKA_ID 02, the other certificate's key, from the copy; the
    // assertion prints the tool output on failure.
    ASSERT_EQ(
        nfe_test::Run(
            "SOFTHSM2_CONF=" + Quoted(conf) +
                " pkcs11-tool --module /usr/lib/softhsm/libsofthsm2.so --token-label pravelo-a3 --login "
                "--pin " +
                ReadFile(Pki() / "pin") + " --delete-object --type privkey --id 02",
            &output),
        0)
        << output;

    // SoftHSM2 reads its configuration path from SOFTHSM2_CONF, so this points the module at the
    // copy. The sources are the module and an empty file path.
    setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    TCertificateStore store({"/usr/lib/softhsm/libsofthsm2.so", ""}, RigPin(), NeverAsked());
    // The message names the missing key's id, the certificate's serial and the token.
    EXPECT_EQ(
        ThrownBy([&] { store.Open(OtherSerial()); }),
        "Nenhuma chave privada com o identificador 02 do certificado 0BCDEF0123456789 no token pravelo-a3");
    // The certificate whose key is still there opens and signs as before.
    const auto key = store.Open(ClientSerial());
    EXPECT_TRUE(VerifiesWith("client.pem", "ainda", SignSha1(key->Key(), "ainda")));
}

TEST(CertificateStore, UnknownSerialIsNamed) {
    TCertificateStore store(TokenSources(), NeverAsked(), NeverAsked());
    // A serial that no source holds.
    EXPECT_EQ(ThrownBy([&] { store.Open("DEADBEEF"); }),
              "Certificado com número de série DEADBEEF não encontrado");
}

TEST(CertificateStore, MissingModuleFailsListAndOpen) {
    TCertificateStore store({"/nonexistent/libpkcs11-module.so", ""}, NeverAsked(), NeverAsked());
    // List and Open both report the missing module. Only substrings are checked, so the messages
    // may carry more text.
    EXPECT_NE(ThrownBy([&] {
                  store.List();
              }).find("Módulo PKCS#11 /nonexistent/libpkcs11-module.so não encontrado"),
              std::string::npos);
    EXPECT_NE(ThrownBy([&] { store.Open(ClientSerial()); }).find("não encontrado"), std::string::npos);
}

TEST(CertificateStore, NotAModuleFails) {
    // A PEM file is given as the module, so loading it as a shared library fails.
    TCertificateStore store({(Pki() / "ca.pem").string(), ""}, NeverAsked(), NeverAsked());
    EXPECT_NE(ThrownBy([&] { store.List(); }).find("Não foi possível carregar o módulo PKCS#11"),
              std::string::npos);
}

// The module is loaded once per process: a key must survive its store and another store's listing
// (a second C_Finalize or C_CloseAllSessions would end its session).
TEST(CertificateStore, KeyOutlivesItsStoreAndOtherStores) {
    std::shared_ptr<nfe::TSigningKey> key;
    {
        TCertificateStore store(TokenSources(), RigPin(), NeverAsked());
        // key is all that remains of the first store once the block ends.
        key = store.Open(ClientSerial());
    }
    {
        TCertificateStore other(TokenSources(), NeverAsked(), NeverAsked());
        // A second store lists the token while the first key's session must stay open.
        EXPECT_EQ(other.List().size(), 2u);
    }
    // Signing must still work after both stores are gone.
    EXPECT_TRUE(VerifiesWith("client.pem", "depois", SignSha1(key->Key(), "depois")));
}

TEST(CertificateStore, Pkcs12ModernAndLegacyFiles) {
    // Each name is copied into a std::string per iteration, which SCOPED_TRACE and the path then
    // use.
    for (const std::string file : {"client.p12", "client-legacy.p12"}) {
        SCOPED_TRACE(file);
        const std::string path = (Pki() / file).string();
        std::vector<std::string> asked;
        const std::string password = ReadFile(Pki() / "p12.password");
        // An empty module leaves the file as the only source.
        TCertificateStore store({"", path}, NeverAsked(), [&](const std::string& what) {
            asked.push_back(what);
            return std::optional<std::string>(password);
        });
        const auto list = store.List();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].NumeroSerie, ClientSerial());
        EXPECT_EQ(list[0].Origem, "Arquivo " + path);
        const auto key = store.Open(ClientSerial());
        EXPECT_TRUE(VerifiesWith("client.pem", "nota", SignSha1(key->Key(), "nota")));
        // The password is asked for once across List and Open, and the prompt names the file's
        // path.
        EXPECT_EQ(asked, std::vector<std::string>{"Senha do arquivo " + path});
    }
}

TEST(CertificateStore, Pkcs12Failures) {
    TTempDir folder;
    WriteFile(folder.Path() / "garbage.p12", "not a pkcs#12 file");
    struct TCase {
        std::string File;
        std::optional<std::string> Password;
        std::string Message;
    };
    // A wrong password on the modern file names the full path, while only the prefix is checked
    // for the legacy file. A cancelled password, a file that is not PKCS#12 and a missing file
    // each have their own message.
    const std::vector<TCase> cases = {
        {(Pki() / "client.p12").string(), "senha-errada",
         "Senha incorreta para o arquivo " + (Pki() / "client.p12").string()},
        {(Pki() / "client-legacy.p12").string(), "senha-errada", "Senha incorreta para o arquivo "},
        {(Pki() / "client.p12").string(), std::nullopt, "Digitação da senha do arquivo "},
        {(folder.Path() / "garbage.p12").string(), "x", "não é um PKCS#12 válido"},
        {(folder.Path() / "missing.p12").string(), "x", "Não foi possível ler o arquivo "},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.File);
        TCertificateStore store({"", test.File}, NeverAsked(),
                                [&](const std::string&) { return test.Password; });
        const std::string message = ThrownBy([&] { store.List(); });
        EXPECT_NE(message.find(test.Message), std::string::npos) << message;
        // The wrong password must never be echoed in the message.
        EXPECT_EQ(message.find("senha-errada"), std::string::npos);
    }
}

TEST(CertificateStore, SearchesTokenThenFile) {
    const std::string path = (Pki() / "client-legacy.p12").string();
    nfe::TCertificateSources sources = TokenSources();
    sources.Pkcs12File = path;
    TCertificateStore store(sources, RigPin(), RigPassword());
    // Two token certificates plus the one in the file.
    EXPECT_EQ(store.List().size(), 3u);
    // The client's serial exists in both sources, and the token's copy wins.
    EXPECT_EQ(store.Open(ClientSerial())->Info().Origem, "Token pravelo-a3");

    // A token module that cannot load does not hide the file's certificate.
    TCertificateStore broken({"/nonexistent/module.so", path}, NeverAsked(), RigPassword());
    // With the token module unloadable, Open falls through to the file.
    EXPECT_EQ(broken.Open(ClientSerial())->Info().Origem, "Arquivo " + path);
}

// What MakePkcs12 puts into one certificate; an empty Password gives a file without one.
struct TMadeCertificate {
    std::string CommonName;        // empty = no CN in the subject
    std::string IssuerCommonName;  // empty = an issuer name without CN
    std::string SerialHex;
    std::string NotBefore;  // ASN.1 GeneralizedTime text
    std::string NotAfter;
    std::string Password;
    // The subject's ST ("" for none).
    std::string State;
};

// A PKCS#12 file of a certificate made to measure, for the fields the rig's certificates do not
// exercise (an expired one, a serial with its high bit set, an issuer without CN).
std::string MakePkcs12(const TTempDir& folder, const TMadeCertificate& made) {
    // The key is made on the first call and reused by every later call. It both signs the
    // certificate and goes into the file.
    static EVP_PKEY* key = EVP_RSA_gen(2048);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    BIGNUM* serial = nullptr;
    // The serial is parsed as hex: 00000102 becomes the integer 0x102, written as the bytes 01 02,
    // and 8A0102030405060708 has its high bit set but stays a positive integer.
    BN_hex2bn(&serial, made.SerialHex.c_str());
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate.get()));
    BN_free(serial);
    ASN1_TIME_set_string(X509_getm_notBefore(certificate.get()), made.NotBefore.c_str());
    ASN1_TIME_set_string(X509_getm_notAfter(certificate.get()), made.NotAfter.c_str());
    const auto add = [](X509_NAME* name, const char* field, const std::string& value) {
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
    };
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    // The subject always gets O, then ST and CN only when given, so a case can leave either out.
    add(subject, "O", "ICP-Brasil");
    if (!made.State.empty()) {
        add(subject, "ST", made.State);
    }
    if (!made.CommonName.empty()) {
        add(subject, "CN", made.CommonName);
    }
    X509_NAME* issuer = X509_NAME_new();
    add(issuer, "C", "BR");
    add(issuer, "O", "ICP-Brasil");
    if (!made.IssuerCommonName.empty()) {
        add(issuer, "CN", made.IssuerCommonName);
    } else {
        // Without a CN the issuer keeps C, O and this OU, which the expected Emissor of that case
        // reproduces as one comma-separated line.
        add(issuer, "OU", "Autoridade Certificadora São Paulo");
    }
    X509_set_issuer_name(certificate.get(), issuer);
    X509_NAME_free(issuer);
    X509_set_pubkey(certificate.get(), key);
    // Signed with the same key the certificate carries.
    X509_sign(certificate.get(), key, EVP_sha256());
    PKCS12* p12 =
        PKCS12_create(made.Password.c_str(), "feito", key, certificate.get(), nullptr, 0, 0, 0, 0, 0);
    // The file is named after SerialHex, so each case in the folder needs its own serial.
    const std::string path = (folder.Path() / (made.SerialHex + ".p12")).string();
    FILE* file = fopen(path.c_str(), "wb");
    i2d_PKCS12_fp(file, p12);
    fclose(file);
    PKCS12_free(p12);
    return path;
}

TEST(CertificateStore, Pkcs12CertificateFields) {
    TTempDir folder;
    struct TCase {
        TMadeCertificate Made;
        nfe::TCertificateInfo Expected;
    };
    // Expected fields follow TCertificateInfo's order: serial, name, issuer, valid from, valid to,
    // origin, CNPJ, PIN flags, UF. Origin is left empty and checked against the path instead.
    // GeneralizedTime comes back as YYYY-MM-DD HH:MM:SS without the Z. The 11 digits after the
    // colon still fill CNPJ, and ST rs becomes RS. A name without a colon or with a non-digit
    // gives an empty CNPJ.
    const std::vector<TCase> cases = {
        // Expired certificates still open: the authoriser decides; the dates show why.
        {{"LOJA VENCIDA LTDA:11222333000181", "AC Teste", "8A0102030405060708", "20200101000000Z",
          "20210630235959Z", "s", "MG"},
         {"8A0102030405060708", "LOJA VENCIDA LTDA:11222333000181", "AC Teste", "2020-01-01 00:00:00",
          "2021-06-30 23:59:59", "", "11222333000181", nfe::TPinFlags(), "MG"}},
        {{"FULANO DE TAL:12345678909", "", "00000102", "20250101000000Z", "20300101000000Z", "s", "rs"},
         {"0102", "FULANO DE TAL:12345678909",
          "C = BR, O = ICP-Brasil, OU = Autoridade Certificadora São Paulo", "2025-01-01 00:00:00",
          "2030-01-01 00:00:00", "", "12345678909", nfe::TPinFlags(), "RS"}},
        // A state written out is no state code: the technician names it with --uf instead.
        {{"LOJA SEM NUMERO", "AC Teste", "7F", "20250101000000Z", "20300101000000Z", "", "Minas Gerais"},
         {"7F", "LOJA SEM NUMERO", "AC Teste", "2025-01-01 00:00:00", "2030-01-01 00:00:00", "", "",
          nfe::TPinFlags(), ""}},
        {{"LOJA:1234567800019X", "AC Teste", "7E", "20250101000000Z", "20300101000000Z", "s", ""},
         {"7E", "LOJA:1234567800019X", "AC Teste", "2025-01-01 00:00:00", "2030-01-01 00:00:00", "", "",
          nfe::TPinFlags(), ""}},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Made.CommonName);
        const std::string path = MakePkcs12(folder, test.Made);
        // A file without a password opens without asking.
        const nfe::TSecretPrompt password =
            test.Made.Password.empty() ? NeverAsked() : nfe::TSecretPrompt([&](const std::string&) {
                return std::optional<std::string>(test.Made.Password);
            });
        TCertificateStore store({"", path}, NeverAsked(), password);
        // Opened with SerialHex as written, so 00000102 must match the reported 0102.
        const auto key = store.Open(test.Made.SerialHex);
        const nfe::TCertificateInfo info = key->Info();
        EXPECT_EQ(info.NumeroSerie, test.Expected.NumeroSerie);
        EXPECT_EQ(info.Nome, test.Expected.Nome);
        EXPECT_EQ(info.Emissor, test.Expected.Emissor);
        EXPECT_EQ(info.ValidoDe, test.Expected.ValidoDe);
        EXPECT_EQ(info.ValidoAte, test.Expected.ValidoAte);
        EXPECT_EQ(info.Origem, "Arquivo " + path);
        EXPECT_EQ(info.CNPJ, test.Expected.CNPJ);
        EXPECT_EQ(info.UF, test.Expected.UF);
    }
}

TEST(SameSerial, ComparesSerialSpellings) {
    struct TCase {
        std::string A;
        std::string B;
        bool Same;
    };
    // Case is ignored, ':' and ' ' separators are skipped, and leading zeros do not count, so 00
    // equals 0. Trailing zeros do count and '-' is no separator. Empty, separator-only and non-hex
    // input never match, not even against itself.
    const std::vector<TCase> cases = {
        {"1A2B", "1a2b", true}, {"1A:2B", "1a 2b", true}, {"001A2B", "1A2B", true},  {"0BCD", "bcd", true},
        {"00", "0", true},      {"1A2B", "1A2C", false},  {"1A2B", "1A2B00", false}, {"", "", false},
        {"::", "00", false},    {"1A-2B", "1A2B", false}, {"XYZ", "XYZ", false},
    };
    for (const TCase& test : cases) {
        EXPECT_EQ(nfe::SameSerial(test.A, test.B), test.Same) << test.A << " / " << test.B;
    }
}

}  // namespace

namespace {

// The days left are counted from the certificate's last second in UTC, whatever the local zone.
TEST(CertificateExpiry, DaysLeftAndTheMarkAPickerShows) {
    using std::chrono::sys_days;
    // Now is noon UTC on the test day, and the cases sit around it.
    const auto now = sys_days(std::chrono::year(2026) / 12 / 14) + std::chrono::hours(12);
    // Days are whole days from now to the end, rounded down: an end exactly at noon today is 0,
    // one second earlier is -1, and one second past noon a day later is 1. Negative days read
    // VENCIDO, 0 reads vence hoje, 1 and 30 count down in singular and plural, and the farthest
    // case has no mark. Texts that are empty, not a real date or time, or that end in Z give no
    // days and no mark.
    const struct {
        const char* ValidoAte;
        std::optional<long> Days;
        const char* Mark;
    } cases[] = {
        {"2027-06-30 23:59:59", 198, ""},
        {"2027-01-13 12:00:00", 30, "vence em 30 dias"},
        {"2026-12-15 12:00:01", 1, "vence em 1 dia"},
        {"2026-12-14 23:59:59", 0, "vence hoje"},
        {"2026-12-14 12:00:00", 0, "vence hoje"},
        {"2026-12-14 11:59:59", -1, "VENCIDO"},
        {"2021-06-30 23:59:59", -1993, "VENCIDO"},
        {"", std::nullopt, ""},
        {"2026-02-30 00:00:00", std::nullopt, ""},
        {"2026-12-14 25:00:00", std::nullopt, ""},
        {"2026-12-14 10:00:00Z", std::nullopt, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.ValidoAte);
        EXPECT_EQ(nfe::DaysUntilExpiry(test.ValidoAte, now), test.Days);
        EXPECT_EQ(nfe::ExpiryMark(test.ValidoAte, now), test.Mark);
    }
}

// The picker, --check and the log name the gravest flag a token reports.
TEST(CertificateStore, PinFlagsInWords) {
    // The most serious flag set decides the words. The third flag, alone or with others, gives PIN
    // bloqueado; the first two together give the last-try words; the first alone gives the
    // low-count words; none gives an empty text.
    const struct {
        nfe::TPinFlags Flags;
        const char* Words;
    } cases[] = {
        {{}, ""},
        {{true, false, false}, "tentativas de PIN restantes baixas"},
        {{true, true, false}, "última tentativa de PIN antes do bloqueio"},
        {{true, true, true}, "PIN bloqueado"},
        {{false, false, true}, "PIN bloqueado"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(nfe::DescribePinFlags(test.Flags), test.Words);
    }
}

}  // namespace

namespace {

// A key whose operations run elsewhere says why it failed through OpenSSL's queue; the text must reach
// the message whole, even with the layers that passed the failure up queued after it.
TEST(OpenSslErrorText, OwnReasonComesBackWhole) {
    // Starts from an empty queue so only this test's entries are read.
    ERR_clear_error();
    nfe::RaiseOpenSslError("PIN incorreto para o certificado 1A2B (LOJA TESTE LTDA:12345678000195)");
    // An OpenSSL error queued after the store's own reason, as an outer layer would add it.
    ERR_raise(ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    // The earliest entry wins and comes back whole, and taking it empties the queue.
    EXPECT_EQ(nfe::TakeOpenSslError(),
              "PIN incorreto para o certificado 1A2B (LOJA TESTE LTDA:12345678000195)");
    EXPECT_EQ(ERR_peek_error(), 0UL);

    // OpenSSL's own first error keeps its reason, whatever follows it.
    ERR_raise(ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    nfe::RaiseOpenSslError("depois");
    // When OpenSSL's error comes first, its reason text comes back instead of the later own
    // reason.
    EXPECT_EQ(nfe::TakeOpenSslError(), "data too large for key size");
    // The queue is empty by now, so the given fallback is returned.
    EXPECT_EQ(nfe::TakeOpenSslError("nada"), "nada");
}

}  // namespace
