#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "nfe/certificate_store.h"

namespace nfe_test {

// The folder make_nfe_pki filled: CTest makes it once for the whole executable (NFE_TEST_PKI);
// a run outside CTest makes its own in a temp folder and removes it at the end.
const std::filesystem::path& Pki();
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& text);

enum class TToken { Normal, NoPss };
// Points SoftHSM2 at this process's copy of one of the rig's two tokens; the module reads it when it is
// next loaded.
nfe::TCertificateSources TokenSources(TToken token = TToken::Normal);
// The rig's PIN and PKCS#12 password, as prompts that answer them.
nfe::TSecretPrompt RigPin();
nfe::TSecretPrompt RigPassword();
// A prompt that fails the test when asked.
nfe::TSecretPrompt NeverAsked();

std::string ClientSerial();
std::string OtherSerial();

// Runs a shell command line made of paths the test owns; returns its exit status, output in `output`.
int Run(const std::string& command, std::string* output = nullptr);
std::string Quoted(const std::filesystem::path& path);

// A fresh folder under the system's temp folder, removed when the returned object goes.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

}  // namespace nfe_test
