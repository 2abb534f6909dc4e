#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace platform {
namespace {

// Takes the exclusive lock of `fd` without waiting: true when taken, false when another process
// holds it. Closes `fd` unless the lock was taken.
bool LockOrClose(int fd, const std::string& path) {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        close(fd);
        if (error == EWOULDBLOCK) {
            return false;
        }
        throw std::runtime_error("Não foi possível bloquear " + path + ": " + std::strerror(error));
    }
    return true;
}

}  // namespace

struct TSingleInstance::THeld {
    int Folder;
    int File;
};

TSingleInstance::TSingleInstance(std::unique_ptr<THeld> held) : FHeld(std::move(held)) {}

std::unique_ptr<TSingleInstance> TSingleInstance::Acquire(const std::string& name,
                                                          const std::string& folder) {
    // The folder is what decides: a lock file alone can be deleted while its holder runs, and the next
    // process would lock a new file of the same name.
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        throw std::runtime_error("Não foi possível abrir " + folder + ": " + std::strerror(errno));
    }
    if (!LockOrClose(folderFd, folder)) {
        return nullptr;
    }
    // The named file stays as the visible sign that an integrator runs here.
    const std::string path = (std::filesystem::path(folder) / (name + ".lock")).string();
    const int fileFd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fileFd < 0) {
        const int error = errno;
        close(folderFd);
        throw std::runtime_error("Não foi possível abrir " + path + ": " + std::strerror(error));
    }
    try {
        if (!LockOrClose(fileFd, path)) {
            close(folderFd);
            return nullptr;
        }
    } catch (...) {
        close(folderFd);
        throw;
    }
    return std::unique_ptr<TSingleInstance>(
        new TSingleInstance(std::make_unique<THeld>(THeld{folderFd, fileFd})));
}

bool TSingleInstance::HeldByAnother(const std::string& name, const std::string& folder) {
    return Acquire(name, folder) == nullptr;
}

TSingleInstance::~TSingleInstance() {
    close(FHeld->File);
    close(FHeld->Folder);
}

}  // namespace platform
