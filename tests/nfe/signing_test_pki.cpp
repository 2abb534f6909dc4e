/*
 * Builds the rig for signing tests: a PKI folder made once per process by the MAKE_NFE_PKI script,
 * unless NFE_TEST_PKI already names a folder holding a pin file. Around it sit readers of the PIN,
 * password and serials, SoftHSM2 token copies, a shell runner and temp folders. Pki() is the entry
 * point the other helpers go through. A folder it creates itself is removed by a gtest global
 * environment after all tests.
 */
#include "tests/nfe/signing_test_pki.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/nfe_rig.h"

namespace nfe_test {

namespace {

std::filesystem::path MakeTempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the string must be writable, and it then
    // holds the created path.
    std::string pattern = (std::filesystem::temp_directory_path() / "nfe-signing-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

class TOwnPki : public ::testing::Environment {
public:
    void TearDown() override {
        if (!Folder.empty()) {
            std::filesystem::remove_all(Folder);
        }
    }
    std::filesystem::path Folder;
};

// Registered during static initialisation; gtest owns the object and calls TearDown once after
// every test has run.
TOwnPki* OwnPki = static_cast<TOwnPki*>(::testing::AddGlobalTestEnvironment(new TOwnPki));

std::filesystem::path Trimmed(const std::string& text) {
    std::string value = text;
    // Drops trailing newlines and spaces, so a serial file ending in a newline gives the bare
    // serial.
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) {
        value.pop_back();
    }
    return value;
}

}  // namespace

const std::filesystem::path& Pki() {
    // The lambda runs once per process, and a shared folder is taken only if it already holds a
    // pin file.
    static const std::filesystem::path folder = [] {
        const char* shared = std::getenv("NFE_TEST_PKI");
        if (shared != nullptr && std::filesystem::exists(std::filesystem::path(shared) / "pin")) {
            return std::filesystem::path(shared);
        }
        OwnPki->Folder = MakeTempDir();
        const std::filesystem::path pki = OwnPki->Folder / "pki";
        if (Run(std::string(MAKE_NFE_PKI) + " " + Quoted(pki)) != 0) {
            throw std::runtime_error("make_nfe_pki failed");
        }
        return pki;
    }();
    return folder;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

nfe::TCertificateSources TokenSources(TToken token) {
    static const TTempDir copies;
    static std::map<TToken, std::string> configs;
    // Each token is copied once per process into a folder that lives until exit, and SoftHSM2 is
    // pointed at that copy, not at the rig's own token folder.
    std::string& config = configs[token];
    if (config.empty()) {
        const char* folder = token == TToken::Normal ? "softhsm" : "softhsm-nopss";
        config = test_support::CopyToken((Pki() / folder).string(), (copies.Path() / folder).string());
    }
    // The final argument 1 overwrites any earlier value, so the latest call decides which token
    // the next module load sees.
    setenv("SOFTHSM2_CONF", config.c_str(), 1);
    return {"/usr/lib/softhsm/libsofthsm2.so", ""};
}

nfe::TSecretPrompt RigPin() {
    const std::string pin = ReadFile(Pki() / "pin");
    // The file is read now and captured by value; its whole content, untrimmed, answers every
    // prompt.
    return [pin](const std::string&) { return std::optional<std::string>(pin); };
}

nfe::TSecretPrompt RigPassword() {
    const std::string password = ReadFile(Pki() / "p12.password");
    return [password](const std::string&) { return std::optional<std::string>(password); };
}

nfe::TSecretPrompt NeverAsked() {
    return [](const std::string& what) {
        ADD_FAILURE() << "unexpected prompt: " << what;
        return std::optional<std::string>();
    };
}

std::string ClientSerial() {
    return Trimmed(ReadFile(Pki() / "client.serial")).string();
}

std::string OtherSerial() {
    return Trimmed(ReadFile(Pki() / "other.serial")).string();
}

int Run(const std::string& command, std::string* output) {
    // Stderr is redirected into the pipe, so the caller sees both streams in one text.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::array<char, 4096> buffer;
    std::string text;
    size_t read = 0;
    while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        text.append(buffer.data(), read);
    }
    const int status = pclose(pipe);
    if (output != nullptr) {
        *output = text;
    }
    // A command that did not exit normally reports -1, like a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(const std::filesystem::path& path) {
    std::string quoted = "'";
    for (const char c : path.string()) {
        // In single-quote quoting, each quote closes the string, adds an escaped quote and
        // reopens, so a'b becomes 'a'\''b'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

TTempDir::TTempDir() : FPath(MakeTempDir()) {}

TTempDir::~TTempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(FPath, ignored);
}

}  // namespace nfe_test
