#pragma once

#include <string>
#include <vector>

namespace integrator::headless {

struct THeadlessOptions {
    // The program folder ("integrador.ini", the working folders, the instance lock).
    std::string ProgramFolder;
    // The program file, for error events.
    std::string ProgramFile;
    // What the autorun entry starts: the program file and the options that pick this folder.
    std::vector<std::string> AutorunCommand;
};

// Runs the integrator without a display: log lines go to standard output as they are added, message
// boxes and balloons to standard error, and SIGINT or SIGTERM end the program cleanly. A session
// starts at once when e-mail and password are stored. Returns the process exit status.
int RunHeadless(const THeadlessOptions& options);

// Stores the e-mail in "integrador.ini" and the password in the credential store of the program
// folder, for a user without a display. The password is read from standard input (without echo on
// a terminal). Returns the process exit status.
int StoreLogin(const std::string& programFolder, const std::string* email, bool readPassword);

}  // namespace integrator::headless
