#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace platform {

std::unique_ptr<TSingleInstance> TSingleInstance::Acquire(const std::string& name,
                                                          const std::string& folder) {
    const std::string path = (std::filesystem::path(folder) / (name + ".lock")).string();
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("Não foi possível abrir " + path + ": " + std::strerror(errno));
    }
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EINTR) {
            continue;
        }
        close(fd);
        if (error == EWOULDBLOCK) {
            return nullptr;
        }
        throw std::runtime_error("Não foi possível bloquear " + path + ": " + std::strerror(error));
    }
    return std::unique_ptr<TSingleInstance>(new TSingleInstance(fd));
}

TSingleInstance::~TSingleInstance() {
    close(FHandle);
}

}  // namespace platform
