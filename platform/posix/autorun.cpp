#include "platform/autorun.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/atomic_file.h"

namespace platform {
namespace {

std::filesystem::path ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        throw EFileError("Não foi possível registrar a inicialização automática: HOME não definido");
    }
    return std::filesystem::path(home) / ".config";
}

}  // namespace

std::string AutorunCommandText(const std::vector<std::string>& command) {
    std::string exec;
    for (const std::string& argument : command) {
        if (!exec.empty()) {
            exec += ' ';
        }
        // Quoted always, so spaces and reserved characters in a path need no further thought;
        // inside quotes the format wants '"', '`', '$' and '\' escaped with a backslash.
        std::string quoted = "\"";
        for (char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') {
                quoted += '\\';
            }
            if (c == '%') {
                quoted += '%';
            }
            quoted += c;
        }
        quoted += '"';
        exec += quoted;
    }
    // The value is itself a string value, where a backslash is written doubled.
    std::string value;
    for (char c : exec) {
        if (c == '\\') {
            value += '\\';
        }
        value += c;
    }
    return value;
}

std::string AutorunEntryPath(const std::string& name) {
    return (ConfigHome() / "autostart" / (name + ".desktop")).string();
}

void RegisterAutorun(const std::string& name, const std::vector<std::string>& command) {
    const std::string path = AutorunEntryPath(name);
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" +
        name +
        "\n"
        "Exec=" +
        AutorunCommandText(command) +
        "\n"
        "X-GNOME-Autostart-enabled=true\n";
    std::string current;
    try {
        if (ReadWholeFile(path, current) && current == entry) {
            return;
        }
    } catch (const EFileError&) {
        // Unreadable: write it anew below, which reports the real problem if there is one.
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (error) {
        throw EFileError("Não foi possível registrar a inicialização automática em " + path + ": " +
                         error.message());
    }
    WriteFileAtomically(path, entry);
}

}  // namespace platform
