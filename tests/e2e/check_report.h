#pragma once
// Reading the report of PraveloSAT --check: one line per check ("OK    <what>: ..." or
// "FALHA <what>: ..."), and the settings block above it ("  <name> ....: <value>").

#include <string>
#include <vector>

namespace e2e {

// The first line that starts with `start`, or "" when none does.
inline std::string LineStarting(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines) {
        if (line.rfind(start, 0) == 0) {
            return line;
        }
    }
    return "";
}

inline bool HasLineStarting(const std::vector<std::string>& lines, const std::string& start) {
    return !LineStarting(lines, start).empty();
}

// The value the report shows for a setting.
inline std::string SettingValue(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& line : lines) {
        if (line.rfind("  " + name + " ", 0) == 0 || line.rfind("  " + name + ":", 0) == 0) {
            const std::size_t colon = line.find(": ", 2 + name.size());
            return colon == std::string::npos ? "" : line.substr(colon + 2);
        }
    }
    return "(setting not shown)";
}

}  // namespace e2e
