#pragma once

#include <string>
#include <vector>

namespace platform {

// The command line's arguments as UTF-8 text, the program name first. On POSIX that is argv itself; on
// Windows argv holds the ANSI code page, which cannot carry every folder name (a "--home" with a
// character outside it would name another folder), so the UTF-16 command line is read instead.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Makes text written to a console show as UTF-8 (Windows consoles start in the OEM code page, where the
// program's Portuguese messages would come out garbled); nothing to do on POSIX terminals. Output to a
// pipe or file is bytes either way.
void UseUtf8ConsoleOutput();

}  // namespace platform
