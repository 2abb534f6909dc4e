#pragma once

#include <string>

namespace platform {

// The full path of the running program file.
std::string ExecutableFile();

// The folder of the running program file: the program folder of a portable installation, where
// its settings and working folders live.
std::string ExecutableFolder();

}  // namespace platform
