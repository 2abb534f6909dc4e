/*
 * POSIX file writing and reading that report any failure as EFileError, carrying the path and the
 * strerror text. WriteFileAtomically writes a temporary file next to the target and renames it
 * over the target, so readers see either the old contents or the new ones. WriteNewFile creates a
 * file only when the name is free. ReadWholeFile reads the whole file and treats a missing file as
 * a normal outcome.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace platform {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
    throw EFileError(what + " " + path + ": " + std::strerror(error));
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned mode,
                         TWriteSafety safety) {
    // mkostemp replaces the six X's with a unique suffix. Keeping the temporary file in the
    // target's folder keeps the rename within one file system.
    std::string temp = path + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        Fail("Não foi possível gravar", path, errno);
    }
    // Closes and removes the temporary file before throwing, so a failed write leaves the target
    // as it was.
    auto abandon = [&](int error) {
        close(fd);
        unlink(temp.c_str());
        Fail("Não foi possível gravar", path, error);
    };
    // mkostemp creates the file with mode 0600, so the requested mode is set explicitly.
    if (fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        abandon(errno);
    }
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // write may store fewer bytes than asked; the loop resumes after them and retries when a
        // signal interrupts it (EINTR).
        ssize_t written = write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            abandon(errno);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (safety == TWriteSafety::Durable && fsync(fd) != 0) {
        abandon(errno);
    }
    if (close(fd) != 0) {
        int error = errno;
        unlink(temp.c_str());
        Fail("Não foi possível gravar", path, error);
    }
    // rename replaces an existing target in one step.
    if (rename(temp.c_str(), path.c_str()) != 0) {
        int error = errno;
        unlink(temp.c_str());
        Fail("Não foi possível gravar", path, error);
    }
    if (safety != TWriteSafety::Durable) {
        return;
    }
    // The new name must survive a power cut too: flush the folder entry.
    std::string folder = std::filesystem::path(path).parent_path().string();
    // A path with no folder part lives in the current directory.
    int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

bool WriteNewFile(const std::string& path, std::string_view bytes, unsigned mode) {
    // O_EXCL: two writers, or a file or link planted meanwhile, never share a name.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST) {
            return false;
        }
        Fail("Não foi possível gravar", path, errno);
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write that returns 0 is reported as ENOSPC. The partly written file is removed, since
        // this call created it.
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            close(fd);
            unlink(path.c_str());
            Fail("Não foi possível gravar", path, error);
        }
        written += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) {
        const int error = errno;
        unlink(path.c_str());
        Fail("Não foi possível gravar", path, error);
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file returns false; every other open error throws.
        if (errno == ENOENT) {
            return false;
        }
        Fail("Não foi possível ler", path, errno);
    }
    bytes.clear();
    char buffer[8192];
    for (;;) {
        // Reads in 8 KiB chunks until read returns 0 at end of file, retrying on EINTR.
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            int error = errno;
            close(fd);
            Fail("Não foi possível ler", path, error);
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return true;
}

}  // namespace platform
