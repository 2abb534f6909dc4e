#include "runasgrant/program_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace runasgrant {

std::vector<std::string> IntegratorFileNames() {
    return {"PraveloSAT"};
}

namespace {

// stat follows links, so a link to a program counts as the program, as a shortcut-free *.exe
// listing would show it under the link's own name.
bool IsRegularFile(const std::string& path, struct stat& info) {
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

bool FileExists(const std::string& folder, const std::string& name) {
    struct stat info {};
    return IsRegularFile(folder + name, info);
}

std::vector<std::string> ListPrograms(const std::string& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    std::vector<std::string> names;
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        struct stat info {};
        if (IsRegularFile(folder + name, info) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
            names.push_back(name);
        }
    }
    if (ec) {
        throw std::runtime_error(ec.message());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace runasgrant
