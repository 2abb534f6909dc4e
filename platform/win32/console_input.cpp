#include "platform/console_input.h"

#include <windows.h>

#include <iostream>
#include <iterator>

#include "platform/win32/wide_text.h"

namespace platform {
namespace {

// True when `input` is a console (GetConsoleMode fails on a pipe, a file or NUL).
bool IsConsole(HANDLE input, DWORD& mode) {
    return input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode) != 0;
}

// One line typed at the console, read as UTF-16 so any letter the user types arrives intact
// whatever the console's code page. False at end of input (Ctrl+Z at the start of the line).
bool ReadConsoleLine(HANDLE input, std::string& line) {
    std::wstring typed;
    wchar_t buffer[256];
    for (;;) {
        DWORD got = 0;
        if (!ReadConsoleW(input, buffer, static_cast<DWORD>(std::size(buffer)), &got, nullptr) || got == 0) {
            break;
        }
        typed.append(buffer, got);
        if (typed.back() == L'\n') {
            break;
        }
    }
    const bool ended = typed.empty() || typed.front() == L'\x1a';
    while (!typed.empty() && (typed.back() == L'\n' || typed.back() == L'\r')) {
        typed.pop_back();
    }
    line = WideToUtf8(typed);
    if (!typed.empty()) {
        SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
    }
    SecureZeroMemory(buffer, sizeof buffer);
    return !ended;
}

}  // namespace

bool StandardInputIsTerminal() {
    DWORD mode = 0;
    return IsConsole(GetStdHandle(STD_INPUT_HANDLE), mode);
}

bool ReadSecretLine(const std::string& prompt, std::string& line) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    if (IsConsole(input, saved)) {
        std::cerr << prompt << std::flush;
        // Line input stays on (the console still does the editing); only the echo goes.
        const bool echoOff = SetConsoleMode(input, (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) |
                                                       ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) != 0;
        const bool got = ReadConsoleLine(input, line);
        if (echoOff) {
            SetConsoleMode(input, saved);
            // The Enter key was not echoed either: end the prompt's line.
            std::cerr << std::endl;
        }
        return got;
    }
    bool got = static_cast<bool>(std::getline(std::cin, line));
    if (got && !line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return got;
}

}  // namespace platform
