#include "error_reporting/system_info.h"

#include <fstream>
#include <string>

namespace error_reporting {

bool IsDebuggerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0) {
            return std::stol(line.substr(10)) != 0;
        }
    }
    return false;
}

TOsVersion CurrentOsVersion() {
    // Not Windows: the name table has no entry for it.
    return TOsVersion{};
}

std::string ProgramFileVersion(const std::string&) {
    // Executables here carry no version resource; the build's own version stands in for it.
    return PRAVELO_FILE_VERSION;
}

}  // namespace error_reporting
