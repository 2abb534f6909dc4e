/*
 * Keeps one password per name in a file of a given folder. Reading refuses links and anything but
 * a regular file, narrows the file to owner-only access, and returns its whole content as the
 * password. Storing writes the file atomically with mode 0600, and storing an empty password
 * deletes the file instead.
 */
#include "platform/credential_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/atomic_file.h"

namespace platform {

// An empty name selects the default file name; any other name sits between a fixed prefix and
// suffix, so each name gets its own file.
TCredentialStore::TCredentialStore(std::string folder, const std::string& name)
    : FPath((std::filesystem::path(folder) /
             (name.empty() ? std::string("integrador.credentials") : "integrador-" + name + ".credentials"))
                .string()) {}

std::optional<std::string> TCredentialStore::ReadPassword() const {
    // Never through a link: one planted in the program folder would have its target made private and
    // its content sent to the service as the password.
    const int fd = open(FPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // A missing file means no password is stored, not an error.
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        if (errno == ELOOP) {
            throw EFileError("Não foi possível ler " + FPath + ": é um link simbólico; recusado");
        }
        throw EFileError("Não foi possível ler " + FPath + ": " + std::strerror(errno));
    }
    // Closes the descriptor before throwing, so each later error path leaves no file open.
    const auto fail = [&](const char* what, int error) {
        close(fd);
        throw EFileError(what + FPath + ": " + std::strerror(error));
    };
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        fail("Não foi possível ler ", errno);
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        throw EFileError("Não foi possível ler " + FPath + ": não é um arquivo comum; recusado");
    }
    // Any group or other permission bit, as in mode 0644, is cleared to 0600 before the content is
    // read.
    if ((info.st_mode & 077) != 0 && fchmod(fd, 0600) != 0) {
        fail("Não foi possível proteger ", errno);
    }
    std::string password;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("Não foi possível ler ", errno);
        }
        if (got == 0) {
            break;
        }
        // The content is kept byte for byte, with no trailing newline trimmed.
        password.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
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
