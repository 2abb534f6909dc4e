/*
 * Copies argv unchanged into strings; console output setup does nothing here.
 */
#include "platform/command_line.h"

namespace platform {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void UseUtf8ConsoleOutput() {}

}  // namespace platform
