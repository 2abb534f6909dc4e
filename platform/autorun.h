#pragma once

#include <string>
#include <vector>

namespace platform {

// Makes the desktop session start a program at log-in. On Windows this is a value named `name`
// under the machine's Run key holding the program path; on Linux and other XDG desktops it is the
// autostart entry "<name>.desktop" in "$XDG_CONFIG_HOME/autostart" (or "~/.config/autostart").
// `command` is the program file followed by its arguments. An entry that already says the same is
// left untouched. Throws EFileError when the entry cannot be written.
void RegisterAutorun(const std::string& name, const std::vector<std::string>& command);

// Where `RegisterAutorun` writes the entry for `name`, for tools and tests: the desktop entry's file
// on POSIX; on Windows the registry key and value, "HKEY_LOCAL_MACHINE\...\Run\<name>".
std::string AutorunEntryPath(const std::string& name);

// How the entry writes `command`. POSIX: the "Exec" value of a desktop entry, each argument quoted
// as the desktop entry format requires, "%" doubled, and backslashes escaped for the string value.
// Windows: a command line, the program file quoted when it holds blanks and each argument quoted
// when needed by the rules the C runtime uses to split a command line.
std::string AutorunCommandText(const std::vector<std::string>& command);

}  // namespace platform
