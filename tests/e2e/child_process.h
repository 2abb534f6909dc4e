#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

// One program the test starts: its own working folder and environment additions, standard output
// and standard error each into a file, standard input from a file or /dev/null. The destructor
// ends it (SIGTERM, then SIGKILL when it does not stop), so a failing test leaves nothing running.
class TChildProcess {
public:
    struct TOptions {
        std::vector<std::string> Arguments;  // the program file first
        std::filesystem::path WorkingFolder;
        std::vector<std::pair<std::string, std::string>> Environment;
        std::filesystem::path StdinFile;  // empty: /dev/null
        std::filesystem::path StdoutFile;
        std::filesystem::path StderrFile;
    };

    explicit TChildProcess(const TOptions& options);
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    pid_t Pid() const { return FPid; }
    bool Running();
    // SIGTERM and the exit status (128 + signal when it was killed).
    int Stop();
    // Waits for the program to end on its own; -1 when it still runs after `limit`.
    int Wait(std::chrono::milliseconds limit);

private:
    int Reap(int options);
    pid_t FPid = -1;
    int FStatus = -1;
};

// Polls `condition` every few milliseconds until it holds or `limit` passes.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::vector<std::string> ReadLines(const std::filesystem::path& path);

}  // namespace e2e
