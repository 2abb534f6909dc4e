#include "platform/autorun.h"

#include <windows.h>

#include <optional>

#include "platform/atomic_file.h"
#include "platform/win32/system_error_text.h"
#include "platform/win32/wide_text.h"

namespace platform {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRunKeyText = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// One argument as the C runtime splits it back: quoted when empty or holding blanks or quotes;
// inside quotes a run of backslashes is doubled only where a quote (the closing one included)
// follows it, since elsewhere backslashes stand for themselves.
std::string QuoteArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        return argument;
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

// The Run value as it stands, or nothing when absent or not a string.
std::optional<std::wstring> CurrentValue(HKEY key, const std::wstring& name) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return std::nullopt;
    }
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') {
        value.pop_back();
    }
    return value;
}

}  // namespace

std::string AutorunCommandText(const std::vector<std::string>& command) {
    std::string text;
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (i == 0) {
            // The program file is split by other rules (no escapes: up to the next quote), and a
            // Windows file name cannot hold a quote anyway.
            const bool blanks = command[0].find_first_of(" \t") != std::string::npos;
            text += blanks ? "\"" + command[0] + "\"" : command[0];
        } else {
            text += ' ';
            text += QuoteArgument(command[i]);
        }
    }
    return text;
}

std::string AutorunEntryPath(const std::string& name) {
    return std::string(kRunKeyText) + "\\" + name;
}

void RegisterAutorun(const std::string& name, const std::vector<std::string>& command) {
    const std::wstring valueName = Utf8ToWide(name);
    const std::wstring value = Utf8ToWide(AutorunCommandText(command));
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        throw EFileError(std::string("Não foi possível registrar a inicialização automática em ") +
                         kRunKeyText + ": " + SystemErrorText(static_cast<unsigned long>(status)));
    }
    if (CurrentValue(key, valueName) == value) {
        RegCloseKey(key);
        return;
    }
    status = RegSetValueExW(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        throw EFileError("Não foi possível registrar a inicialização automática em " +
                         AutorunEntryPath(name) + ": " + SystemErrorText(static_cast<unsigned long>(status)));
    }
}

}  // namespace platform
