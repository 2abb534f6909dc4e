/*
 * Tells whether standard input is a terminal and reads one line from it, hiding the typed text
 * when it is a terminal and then restoring the saved settings.
 */
#include "platform/console_input.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace platform {

bool StandardInputIsTerminal() {
    return isatty(STDIN_FILENO) != 0;
}

bool ReadSecretLine(const std::string& prompt, std::string& line) {
    const bool terminal = isatty(STDIN_FILENO) != 0;
    termios saved{};
    bool echoOff = false;
    if (terminal) {
        std::cerr << prompt << std::flush;
        if (tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
            // ECHONL still echoes the newline, so the cursor moves on after the hidden input.
            quiet.c_lflag |= ECHONL;
            echoOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    bool got = static_cast<bool>(std::getline(std::cin, line));
    if (echoOff) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    }
    // Drops a trailing carriage return from a line sent with CRLF endings.
    if (got && !line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return got;
}

}  // namespace platform
