#include "platform/credential_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/atomic_file.h"

namespace platform {

TCredentialStore::TCredentialStore(std::string folder, const std::string& name)
    : FPath((std::filesystem::path(folder) /
             (name.empty() ? std::string("integrador.credentials") : "integrador-" + name + ".credentials"))
                .string()) {}

std::optional<std::string> TCredentialStore::ReadPassword() const {
    struct stat info {};
    if (stat(FPath.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw EFileError("Não foi possível ler " + FPath + ": " + std::strerror(errno));
    }
    if ((info.st_mode & 077) != 0 && chmod(FPath.c_str(), 0600) != 0) {
        throw EFileError("Não foi possível proteger " + FPath + ": " + std::strerror(errno));
    }
    std::string password;
    if (!ReadWholeFile(FPath, password)) {
        return std::nullopt;
    }
    return password;
}

void TCredentialStore::StorePassword(const std::string& password) const {
    if (password.empty()) {
        if (unlink(FPath.c_str()) != 0 && errno != ENOENT) {
            throw EFileError("Não foi possível apagar " + FPath + ": " + std::strerror(errno));
        }
        return;
    }
    WriteFileAtomically(FPath, password, 0600);
}

}  // namespace platform
