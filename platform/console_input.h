#pragma once

#include <string>

namespace platform {

// Reads one line from standard input without its line break. When standard input is a terminal the
// prompt goes to standard error and the typed text is not echoed, so a password never shows on
// screen; from a pipe or file the line is read as it is. Returns false at end of input.
bool ReadSecretLine(const std::string& prompt, std::string& line);

// Whether standard input is a terminal, where a person can answer a question.
bool StandardInputIsTerminal();

}  // namespace platform
