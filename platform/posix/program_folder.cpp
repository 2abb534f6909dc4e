/*
 * Finds the running program's file by reading the /proc/self/exe link and gives its folder as that
 * path's parent; an unreadable link throws.
 */
#include "platform/program_folder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace platform {

std::string ExecutableFile() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw std::runtime_error("cannot find the program file: " + error.message());
    }
    return path.string();
}

std::string ExecutableFolder() {
    return std::filesystem::path(ExecutableFile()).parent_path().string();
}

}  // namespace platform
