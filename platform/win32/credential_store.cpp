#include "platform/credential_store.h"

#include <windows.h>
// Needs the types windows.h declares.
#include <wincrypt.h>

#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>

#include "platform/atomic_file.h"
#include "platform/win32/system_error_text.h"
#include "platform/win32/wide_text.h"

namespace platform {
namespace {

std::string StoreFileName(const std::string& name) {
    return name.empty() ? std::string("integrador.credentials") : "integrador-" + name + ".credentials";
}

// The file's own name is the extra entropy: a store's file copied over another store's name (the
// PIN's over the cloud password's) does not open, so one secret is never sent where another belongs.
std::string EntropyOf(const std::string& path) {
    return WideToUtf8(std::filesystem::path(Utf8ToWide(path)).filename().wstring());
}

DATA_BLOB BlobOf(const std::string& bytes) {
    DATA_BLOB blob{};
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

// Said once per store and process: the callers read a store on every start of a session, and the
// reason does not change between reads.
void ReportUnreadableOnce(const std::string& path, DWORD error) {
    static std::mutex reportedMutex;
    static std::set<std::string> reported;
    std::lock_guard lock(reportedMutex);
    if (!reported.insert(path).second) {
        return;
    }
    std::cerr << "PraveloSAT: " << path
              << " não pôde ser decifrado (gravado por outro usuário, em outra máquina ou danificado: "
              << SystemErrorText(error) << "); o segredo guardado nele foi ignorado; grave-o de novo.\n"
              << std::flush;
}

}  // namespace

TCredentialStore::TCredentialStore(std::string folder, const std::string& name)
    : FPath(WideToUtf8(
          (std::filesystem::path(Utf8ToWide(folder)) / Utf8ToWide(StoreFileName(name))).wstring())) {}

std::optional<std::string> TCredentialStore::ReadPassword() const {
    std::string sealed;
    if (!ReadWholeFile(FPath, sealed)) {
        return std::nullopt;
    }
    const std::string entropyText = EntropyOf(FPath);
    DATA_BLOB input = BlobOf(sealed);
    DATA_BLOB entropy = BlobOf(entropyText);
    DATA_BLOB output{};
    if (!CryptUnprotectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &output)) {
        // Another user's or machine's file, or a damaged one, holds nothing this user can use: the
        // caller carries on as with no stored secret and asks for it again.
        ReportUnreadableOnce(FPath, GetLastError());
        return std::nullopt;
    }
    std::string password(reinterpret_cast<const char*>(output.pbData), output.cbData);
    SecureZeroMemory(output.pbData, output.cbData);
    LocalFree(output.pbData);
    return password;
}

void TCredentialStore::StorePassword(const std::string& password) const {
    if (password.empty()) {
        if (!DeleteFileW(Utf8ToWide(FPath).c_str())) {
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
                throw EFileError("Não foi possível apagar " + FPath + ": " + SystemErrorText(error));
            }
        }
        return;
    }
    const std::string entropyText = EntropyOf(FPath);
    DATA_BLOB input = BlobOf(password);
    DATA_BLOB entropy = BlobOf(entropyText);
    DATA_BLOB output{};
    if (!CryptProtectData(&input, L"PraveloSAT", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &output)) {
        throw EFileError("Não foi possível proteger " + FPath + ": " + SystemErrorText(GetLastError()));
    }
    const std::string sealed(reinterpret_cast<const char*>(output.pbData), output.cbData);
    LocalFree(output.pbData);
    WriteFileAtomically(FPath, sealed, 0600);
}

}  // namespace platform
