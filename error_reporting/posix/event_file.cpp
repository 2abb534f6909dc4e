/*
 * Creates the event file with POSIX calls. O_EXCL makes open fail with EEXIST when a concurrent
 * event already holds the number, which leads to a new draw, while any other open error ends the
 * attempt at once. The write loop continues after partial writes and after interruptions.
 */
#include "error_reporting/event_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace error_reporting {

std::string WriteEventFile(const std::string& folder, const std::string& text,
                           const std::function<int()>& draw) {
    std::filesystem::create_directories(folder);
    // Every number taken means a thousand events are in flight at once; give up rather than spin.
    for (int attempt = 0; attempt < 4000; ++attempt) {
        const std::string path =
            (std::filesystem::path(folder) / (std::to_string(draw()) + ".json")).string();
        // The 0644 mode is reduced by the process umask, and O_CLOEXEC keeps the descriptor out of
        // child processes.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            throw std::runtime_error("cannot create " + path);
        }
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // A zero-byte write or a non-EINTR error removes the partly written file before
            // throwing, so no truncated event remains.
            if (n <= 0) {
                ::close(fd);
                ::unlink(path.c_str());
                throw std::runtime_error("cannot write " + path);
            }
            written += static_cast<std::size_t>(n);
        }
        ::close(fd);
        return path;
    }
    throw std::runtime_error("no free event file name in " + folder);
}

}  // namespace error_reporting
