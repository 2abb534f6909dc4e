#include "platform/command_line.h"

#include <windows.h>
// windows.h first: shellapi.h uses its types.
#include <shellapi.h>

#include "platform/win32/wide_text.h"

namespace platform {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        arguments.push_back(WideToUtf8(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

void UseUtf8ConsoleOutput() {
    SetConsoleOutputCP(CP_UTF8);
}

}  // namespace platform
