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

// The file `RegisterAutorun` writes for `name` (POSIX), for tools and tests.
std::string AutorunEntryPath(const std::string& name);

// The "Exec" value of a desktop entry that runs `command`: each argument quoted as the desktop
// entry format requires, "%" doubled, and backslashes escaped for the string value.
std::string DesktopExecValue(const std::vector<std::string>& command);

}  // namespace platform
