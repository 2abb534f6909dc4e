#pragma once

#include <string>

#include "error_reporting/error_reporter.h"

// What the error reporter asks of the operating system. One implementation per OS (posix/ here).

namespace error_reporting {

// True when a debugger is attached to this process.
bool IsDebuggerAttached();

// The version the operating system reports to the program.
TOsVersion CurrentOsVersion();

// The program file's version as "major.minor.release.build", or "" when it cannot be read.
std::string ProgramFileVersion(const std::string& programFile);

}  // namespace error_reporting
