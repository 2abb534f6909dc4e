#include "platform/command_line.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace {

// The C runtime's record for the call below (its only member is the new-handler mode).
struct TStartupInfo {
    int NewMode;
};

}  // namespace

// msvcrt's own split of the UTF-16 command line, by the rules that made argv. It needs no shell32,
// whose CommandLineToArgvW would load the user-interface DLLs into every program, sat-cli included.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expandWildcards,
                              TStartupInfo* startupInfo);

namespace platform {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    TStartupInfo startupInfo{0};
    if (__wgetmainargs(&count, &wide, &environment, 0, &startupInfo) != 0 || wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        arguments.push_back(WideToUtf8(wide[i]));
    }
    return arguments;
}

void UseUtf8ConsoleOutput() {
    SetConsoleOutputCP(CP_UTF8);
}

}  // namespace platform
