/*
 * Finds the running program's file path, as UTF-8, and its folder, which is that path cut at its
 * last delimiter.
 */
#include "platform/program_folder.h"

#include <windows.h>

#include <stdexcept>

#include "platform/win32/system_error_text.h"
#include "platform/win32/wide_text.h"

namespace platform {

std::string ExecutableFile() {
    // The path may be longer than MAX_PATH; the buffer grows until the whole path fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            throw std::runtime_error("cannot find the program file: " + SystemErrorText(GetLastError()));
        }
        // A return equal to the buffer size means the path was cut short; only a smaller length
        // proves the whole path fit.
        if (length < path.size()) {
            path.resize(length);
            return WideToUtf8(path);
        }
        path.resize(path.size() * 2);
    }
}

std::string ExecutableFolder() {
    const std::string file = ExecutableFile();
    const std::size_t slash = file.find_last_of("\\/");
    // C:\app\tool.exe gives C:\app, and a name without any delimiter gives ".".
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

}  // namespace platform
