// The certificate store's Windows source against the current user's "MY" store (Wine's in the tests),
// with the test PKI's shop certificate imported as a token's CSP leaves it: a key that signs but cannot
// be exported.

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// After OpenSSL's headers, whose names wincrypt.h would otherwise redefine.
#include <windows.h>

#include <wincrypt.h>

#include "nfe/certificate_store.h"
#include "nfe/nfe_exception.h"
#include "nfe/openssl_error_text.h"
#include "tests/windows/pfx_store.h"

namespace {

using nfe::ENfeException;
using nfe::TCertificateStore;

// The folder tests/support/make_nfe_pki filled, as a Windows path (NFE_TEST_PKI).
std::filesystem::path Pki() {
    // An unset variable gives an empty path, which SetUpTestSuite rejects before any file is read.
    const char* folder = std::getenv("NFE_TEST_PKI");
    return folder != nullptr ? std::filesystem::path(folder) : std::filesystem::path();
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    // Reads the whole file as bytes; a missing file gives an empty string rather than an error.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string Trimmed(std::string text) {
    // Strips trailing newlines, carriage returns and spaces, so "1A2B\r\n" becomes "1A2B"; leading
    // characters are kept.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

std::string ClientSerial() {
    return Trimmed(ReadFile(Pki() / "client.serial"));
}

std::string OtherSerial() {
    return Trimmed(ReadFile(Pki() / "other.serial"));
}

// Widens each char to one wchar_t unchanged, so only ASCII text such as a serial keeps its
// meaning.
std::wstring Wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

std::string Password() {
    return Trimmed(ReadFile(Pki() / "p12.password"));
}

// Prompts that must never be called on Windows: the CSP asks for its PIN itself.
struct TPromptLog {
    // Every question a store asked through this prompt, in order; TearDown expects it to be empty.
    std::vector<std::string> Asked;
    nfe::TSecretPrompt Prompt() {
        // The lambda holds this, so the log must outlive any store given the prompt, as the
        // fixture's members do. It records the question and answers with no value, which refuses
        // it.
        return [this](const std::string& what) {
            Asked.push_back(what);
            return std::optional<std::string>();
        };
    }
};

nfe::TSecretPrompt FilePassword() {
    // Answers every password question with the PKCS#12 file's password, reread from disk on each
    // call.
    return [](const std::string&) { return std::optional<std::string>(Password()); };
}

using TPkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using TCert = std::unique_ptr<X509, decltype(&X509_free)>;

TCert LoadPem(const std::string& name) {
    const std::string text = ReadFile(Pki() / name);
    // A read-only BIO over the text; a missing or unparsable file leaves the returned certificate
    // null.
    BIO* memory = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    TCert certificate(PEM_read_bio_X509(memory, nullptr, nullptr, nullptr), X509_free);
    BIO_free(memory);
    return certificate;
}

// The shop's key as the PKCS#12 file holds it, to compare signatures with.
TPkey FileKey() {
    const std::string data = ReadFile(Pki() / "client.p12");
    BIO* memory = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    // Null when the file is missing or is not PKCS#12, in which case the returned key stays null
    // too.
    PKCS12* p12 = d2i_PKCS12_bio(memory, nullptr);
    BIO_free(memory);
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    if (p12 != nullptr) {
        // The parsed certificate is only freed afterwards; X509_free accepts the null left when
        // parsing fails.
        PKCS12_parse(p12, Password().c_str(), &key, &certificate, nullptr);
        PKCS12_free(p12);
    }
    X509_free(certificate);
    return TPkey(key, EVP_PKEY_free);
}

std::string SignSha1(EVP_PKEY* key, const std::string& data) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // 512 bytes holds an RSA signature of up to 4096 bits; the string is cut to the length the
    // signature used.
    std::string signature(512, '\0');
    size_t length = signature.size();
    if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha1(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
        // An empty result makes the later byte-for-byte comparison with the store's signature
        // fail.
        return {};
    }
    signature.resize(length);
    return signature;
}

bool VerifiesWithCertificate(const std::string& pem, const EVP_MD* digest, const std::string& data,
                             const std::string& signature) {
    const TCert certificate = LoadPem(pem);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* verifying = nullptr;
    // Stops at the first failing step, so a missing certificate or a bad signature gives false.
    // PKCS#1 v1.5 padding is set explicitly, so a PSS signature would not verify.
    return certificate != nullptr &&
           EVP_DigestVerifyInit(context.get(), &verifying, digest, nullptr,
                                X509_get0_pubkey(certificate.get())) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(verifying, RSA_PKCS1_PADDING) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                            data.size()) == 1;
}

// The tool beside this test, as the end-to-end runs call it.
int RunPfxImport(const std::wstring& arguments) {
    wchar_t self[MAX_PATH];
    // The running test executable's path; the tool is expected in the same folder.
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::filesystem::path tool = std::filesystem::path(self).parent_path() / L"pfx_import.exe";
    // The tool path is quoted so folders with spaces survive. CreateProcessW may write into its
    // command line, hence the mutable wstring buffer.
    std::wstring command = L"\"" + tool.wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        // -1 when the tool could not be started, apart from any exit code the tool itself returns.
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    // Stays 1 if the exit code cannot be read, so that case counts as a failure.
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

class Win32CertificateStore : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_FALSE(Pki().empty()) << "NFE_TEST_PKI is not set";
        // Removes any copy left by an earlier run, so the import below starts from a store without
        // this certificate.
        pfx_store::RemoveFromMy(ClientSerial());
        // Through the tool, as the end-to-end runs set their certificate up.
        ASSERT_EQ(RunPfxImport(L"import \"" + (Pki() / "client.p12").wstring() + L"\" \"" +
                               (Pki() / "p12.password").wstring() + L"\""),
                  0);
    }
    // Removes the imported certificate through the same tool; its exit code is ignored.
    static void TearDownTestSuite() { RunPfxImport(L"remove " + Wide(ClientSerial())); }

    // Empty options, so only the Windows store is searched; both prompts are logged and refuse.
    TCertificateStore Store() { return TCertificateStore({}, FPins.Prompt(), FPasswords.Prompt()); }

    void TearDown() override {
        // GoogleTest streams the message only when the check fails, so front() is only reached on
        // a non-empty log.
        EXPECT_TRUE(FPins.Asked.empty()) << FPins.Asked.front();
        EXPECT_TRUE(FPasswords.Asked.empty()) << FPasswords.Asked.front();
    }

    TPromptLog FPins;
    TPromptLog FPasswords;
};

TEST_F(Win32CertificateStore, ListsTheImportedCertificateWithItsKey) {
    auto store = Store();
    const auto list = store.List();
    const auto found = std::find_if(list.begin(), list.end(), [](const nfe::TCertificateInfo& info) {
        // The list may also hold other certificates of the user's store; the imported one is
        // picked by its serial.
        return nfe::SameSerial(info.NumeroSerie, ClientSerial());
    });
    ASSERT_NE(found, list.end());
    // Each field as the store reports it for the certificate issued by the test PKI.
    EXPECT_EQ(found->Origem, "Repositório do Windows");
    EXPECT_EQ(found->Nome, "LOJA TESTE LTDA:12345678000195");
    EXPECT_EQ(found->CNPJ, "12345678000195");
    EXPECT_EQ(found->Emissor, "AC Raiz Teste Pravelo");
    EXPECT_FALSE(found->ValidoAte.empty());
}

TEST_F(Win32CertificateStore, StoreKeySignsAsTheFilesKeyDoes) {
    auto store = Store();
    const TPkey fileKey = FileKey();
    // Without the file's key there is nothing to compare the store's signatures with.
    ASSERT_NE(fileKey, nullptr);
    const std::string data = "<SignedInfo>conteúdo assinado</SignedInfo>";
    // Any spelling of the serial finds it, as the settings may hold it.
    std::string spaced;
    // Builds the serial lower-cased with a space every two characters, so "1A2B3C" becomes "1a 2b
    // 3c".
    for (size_t i = 0; i < ClientSerial().size(); ++i) {
        spaced += (i > 0 && i % 2 == 0 ? " " : "") +
                  std::string(1, static_cast<char>(std::tolower(ClientSerial()[i])));
    }
    // Plain, with two leading zeros, and spaced: each spelling must open the same certificate.
    for (const std::string& serial : {ClientSerial(), "00" + ClientSerial(), spaced}) {
        SCOPED_TRACE(serial);
        const auto key = store.Open(serial);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->Info().Origem, "Repositório do Windows");
        // PKCS#1 v1.5 with SHA-1 is deterministic, so the store's signature must both verify and
        // equal the file key's signature byte for byte.
        const std::string signature = key->SignRsaSha1(data);
        EXPECT_TRUE(VerifiesWithCertificate("client.pem", EVP_sha1(), data, signature));
        EXPECT_EQ(signature, SignSha1(fileKey.get(), data));
    }
}

TEST_F(Win32CertificateStore, KeyStaysInTheStore) {
    auto store = Store();
    const auto key = store.Open(ClientSerial());
    // OpenSSL holds the public half only.
    BIGNUM* exponent = nullptr;
    // Zero means the private exponent "d" cannot be read from the key OpenSSL holds.
    EXPECT_EQ(EVP_PKEY_get_bn_param(key->Key(), "d", &exponent), 0);
    BN_free(exponent);
    // The failed lookup leaves an error queued in OpenSSL; clearing it keeps it out of later error
    // text.
    ERR_clear_error();

    // And the store refuses to hand the private key out.
    HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
    ASSERT_NE(my, nullptr);
    const std::string serial = ClientSerial();
    const CERT_CONTEXT* context = nullptr;
    bool checked = false;
    // Walks every certificate in the current user's MY store; those whose private key cannot be
    // acquired are skipped.
    while ((context = CertEnumCertificatesInStore(my, context)) != nullptr) {
        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE provider = 0;
        DWORD keySpec = 0;
        BOOL mustFree = FALSE;
        if (!CryptAcquireCertificatePrivateKey(context, 0, nullptr, &provider, &keySpec, &mustFree)) {
            continue;
        }
        HCRYPTKEY privateKey = 0;
        // Every certificate whose key was acquired must also yield that key's handle.
        ASSERT_TRUE(CryptGetUserKey(provider, keySpec, &privateKey));
        DWORD size = 0;
        // Even asking only for the size fails, because the key was imported as not exportable,
        // which the provider reports as NTE_BAD_KEY_STATE.
        EXPECT_FALSE(CryptExportKey(privateKey, 0, PRIVATEKEYBLOB, 0, nullptr, &size));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEY_STATE));
        CryptDestroyKey(privateKey);
        // The provider is released only when the acquire call handed its ownership over.
        if (mustFree) {
            CryptReleaseContext(provider, 0);
        }
        checked = true;
    }
    CertCloseStore(my, 0);
    // At least one certificate with a key must have been checked, or the loop proved nothing.
    EXPECT_TRUE(checked);
}

TEST_F(Win32CertificateStore, UnknownSerialIsNotFound) {
    auto store = Store();
    try {
        // Checks the exact text a user gets for a serial the store does not hold.
        store.Open("0DEADBEEF");
        FAIL() << "opened an unknown serial";
    } catch (const ENfeException& error) {
        EXPECT_STREQ(error.what(), "Certificado com número de série 0DEADBEEF não encontrado");
    }
}

// The certificate still names a container that is gone (a card's minidriver that lost it, a profile
// copied without its keys): the message names the certificate and carries the system's reason.
TEST_F(Win32CertificateStore, LostKeyContainerIsNamed) {
    HCRYPTPROV deleted = 0;
    // Deletes the key container named after the serial from the enhanced RSA provider; the
    // certificate stays in the store and still names it.
    ASSERT_TRUE(CryptAcquireContextW(&deleted, (L"pravelo-test-" + Wide(ClientSerial())).c_str(),
                                     MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
    std::string message;
    try {
        Store().Open(ClientSerial());
    } catch (const ENfeException& error) {
        message = error.what();
    }
    // Reimports the certificate and its key before any check, so a failing expectation cannot
    // leave later tests without them.
    SetUpTestSuite();
    // rfind at position 0 checks that the message starts with this text; if nothing was thrown the
    // message is empty and the check fails.
    EXPECT_EQ(
        message.rfind("Chave privada do certificado " + ClientSerial() +
                          " (LOJA TESTE LTDA:12345678000195) não encontrada no repositório do Windows: ",
                      0),
        0u)
        << message;
    // Something must follow the first ": ", namely the system's reason.
    EXPECT_GT(message.size(), message.find(": ") + 2) << message;
}

TEST_F(Win32CertificateStore, CertificateWithoutKeyIsListedAndNamed) {
    // Adds a certificate with no private key next to the client's.
    pfx_store::AddCertificateOnly((Pki() / "other.pem").string());
    auto store = Store();
    const auto list = store.List();
    const auto found = std::find_if(list.begin(), list.end(), [](const nfe::TCertificateInfo& info) {
        return nfe::SameSerial(info.NumeroSerie, OtherSerial());
    });
    std::string message;
    try {
        store.Open(OtherSerial());
    } catch (const ENfeException& error) {
        message = error.what();
    }
    // Removed before the ASSERT below, so a failing check does not leave the certificate in the
    // store for other tests.
    pfx_store::RemoveFromMy(OtherSerial());
    ASSERT_NE(found, list.end());
    EXPECT_EQ(found->Origem, "Repositório do Windows (sem chave privada)");
    EXPECT_NE(message.find("não tem chave privada"), std::string::npos) << message;
    EXPECT_NE(message.find("OUTRA LOJA LTDA:98765432000198"), std::string::npos) << message;
}

// An in-process TLS server that requires a client certificate of the test CA, over memory BIOs.
TEST_F(Win32CertificateStore, TlsClientAuthenticationThroughTheStoreKey) {
    auto store = Store();
    const auto key = store.Open(ClientSerial());
    // TLS 1.3 requires RSA-PSS for an RSA CertificateVerify, so a key that cannot sign with PSS
    // keeps the handshake at TLS 1.2, which is checked below.
    ASSERT_FALSE(key->CanSignRsaPss());

    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> serverContext(SSL_CTX_new(TLS_server_method()),
                                                                    SSL_CTX_free);
    const std::string serverPem = (Pki() / "server.pem").string();
    const std::string serverKey = (Pki() / "server.key").string();
    const std::string caPem = (Pki() / "ca.pem").string();
    ASSERT_EQ(SSL_CTX_use_certificate_chain_file(serverContext.get(), serverPem.c_str()), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(serverContext.get(), serverKey.c_str(), SSL_FILETYPE_PEM), 1);
    ASSERT_EQ(SSL_CTX_load_verify_locations(serverContext.get(), caPem.c_str(), nullptr), 1);
    // The server refuses a handshake without a client certificate, so a completed handshake proves
    // the store key signed.
    SSL_CTX_set_verify(serverContext.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);

    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> clientContext(SSL_CTX_new(TLS_client_method()),
                                                                    SSL_CTX_free);
    ASSERT_EQ(SSL_CTX_load_verify_locations(clientContext.get(), caPem.c_str(), nullptr), 1);
    SSL_CTX_set_verify(clientContext.get(), SSL_VERIFY_PEER, nullptr);
    // The store's key and certificate become the client's credentials.
    key->UseInTls(clientContext.get());

    std::unique_ptr<SSL, decltype(&SSL_free)> server(SSL_new(serverContext.get()), SSL_free);
    std::unique_ptr<SSL, decltype(&SSL_free)> client(SSL_new(clientContext.get()), SSL_free);
    BIO* clientSide = nullptr;
    BIO* serverSide = nullptr;
    // A connected pair of memory BIOs: what one end writes the other reads, with no sockets.
    ASSERT_EQ(BIO_new_bio_pair(&clientSide, 0, &serverSide, 0), 1);
    // Each SSL reads and writes through the same end of the pair, and SSL_free releases that end
    // with it.
    SSL_set_bio(client.get(), clientSide, clientSide);
    SSL_set_bio(server.get(), serverSide, serverSide);
    SSL_set_connect_state(client.get());
    SSL_set_accept_state(server.get());
    // The client also checks that the server's certificate names localhost.
    ASSERT_EQ(SSL_set1_host(client.get(), "localhost"), 1);

    bool clientDone = false;
    bool serverDone = false;
    // The two sides take turns; each returns WANT_READ until the other has written its next
    // flight. Twenty rounds bound a handshake that stalls.
    for (int round = 0; round < 20 && !(clientDone && serverDone); ++round) {
        if (!clientDone) {
            const int result = SSL_do_handshake(client.get());
            clientDone = result == 1;
            ASSERT_TRUE(clientDone || SSL_get_error(client.get(), result) == SSL_ERROR_WANT_READ)
                << nfe::TakeOpenSslError();
        }
        if (!serverDone) {
            const int result = SSL_do_handshake(server.get());
            serverDone = result == 1;
            ASSERT_TRUE(serverDone || SSL_get_error(server.get(), result) == SSL_ERROR_WANT_READ)
                << nfe::TakeOpenSslError();
        }
    }
    ASSERT_TRUE(clientDone && serverDone);
    EXPECT_EQ(SSL_version(client.get()), TLS1_2_VERSION);
    EXPECT_EQ(SSL_get_verify_result(server.get()), X509_V_OK);
    X509* peer = SSL_get0_peer_certificate(server.get());
    ASSERT_NE(peer, nullptr);
    // The certificate the server received is the one opened from the Windows store.
    EXPECT_TRUE(nfe::SameSerial(nfe::DescribeCertificate(peer, {}).NumeroSerie, ClientSerial()));
    // The client signed its CertificateVerify with SHA-256 or stronger, which the key's own
    // provider type may lack.
    int digest = NID_undef;
    ASSERT_EQ(SSL_get_peer_signature_nid(server.get(), &digest), 1);
    EXPECT_NE(digest, NID_sha1);
}

TEST_F(Win32CertificateStore, Pkcs12FilesStillServe) {
    for (const char* file : {"client.p12", "client-legacy.p12"}) {
        SCOPED_TRACE(file);
        // Options with a PKCS#12 file next to the Windows store; the file's password comes from
        // the file prompt, while no PIN may be asked.
        TCertificateStore store({.Pkcs11Module = {}, .Pkcs12File = (Pki() / file).string()}, FPins.Prompt(),
                                FilePassword());
        // The same certificate is in "MY" too: the store's comes first, as a token's does.
        EXPECT_EQ(store.Open(ClientSerial())->Info().Origem, "Repositório do Windows");
        const auto list = store.List();
        ASSERT_FALSE(list.empty());
        // The file's certificate is the last entry in the list, labelled with the file's path.
        EXPECT_EQ(list.back().Origem, "Arquivo " + (Pki() / file).string());
        EXPECT_TRUE(nfe::SameSerial(list.back().NumeroSerie, ClientSerial()));
    }
}

TEST_F(Win32CertificateStore, Pkcs12FileKeySignsWhenTheStoreHasNoSuchCertificate) {
    // The store must lack the certificate, so that only the file can supply it.
    ASSERT_EQ(RunPfxImport(L"remove " + Wide(ClientSerial())), 0);
    const std::string path = (Pki() / "client.p12").string();
    TCertificateStore store({.Pkcs11Module = {}, .Pkcs12File = path}, FPins.Prompt(), FilePassword());
    const auto key = store.Open(ClientSerial());
    const std::string data = "dados";
    EXPECT_EQ(key->Info().Origem, "Arquivo " + path);
    EXPECT_TRUE(VerifiesWithCertificate("client.pem", EVP_sha1(), data, key->SignRsaSha1(data)));
    // Back for the other cases, which may run after this one.
    SetUpTestSuite();
}

}  // namespace
