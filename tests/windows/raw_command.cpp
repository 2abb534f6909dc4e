// Starts a program with a command line taken as it is, waits for it and ends with its exit code.
//
//   raw_command PROGRAM ARGUMENT...
//
// The program's path is quoted; every argument follows it, joined by single blanks, without quotes
// of its own. NSIS reads its folder switches (/D=, _?=) as the rest of the raw command line, with no
// quotes even around blanks, and Wine (like any C runtime caller) quotes every argument that holds
// one: the installer's tests go through this program to pass such a folder.

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <cstdio>
#include <string>

int main() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count < 2) {
        std::fputs("usage: raw_command PROGRAM ARGUMENT...\n", stderr);
        return 125;
    }
    std::wstring line = L"\"" + std::wstring(arguments[1]) + L"\"";
    for (int i = 2; i < count; ++i) {
        line += L" ";
        line += arguments[i];
    }
    LocalFree(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::fprintf(stderr, "raw_command: CreateProcess failed with error %lu\n", GetLastError());
        return 126;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
