/*
 * Starts a program with fork and execv, sets up its working folder, environment and standard
 * streams in the child, and tracks it until it ends. FPid stays positive until the child is
 * reaped. Reap is the only place that collects it: it turns the wait status into an exit code, or
 * 128 plus the signal, and sets FPid to -1 so later calls return the stored FStatus. Running, Wait
 * and Stop all go through Reap; Wait does so by polling Running through WaitFor.
 */
#include "tests/e2e/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

void Redirect(const std::filesystem::path& path, int flags, int target) {
    // An empty path opens /dev/null; new output files get mode 0600 and are truncated. The dup2
    // copy on `target` does not inherit O_CLOEXEC, so the program keeps the stream but not this
    // extra descriptor.
    const int fd = open(path.empty() ? "/dev/null" : path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0 || dup2(fd, target) < 0) {
        // Exit code 126 reports a failed open or dup2, and the parent sees it from Wait.
        _exit(126);
    }
}

}  // namespace

TChildProcess::TChildProcess(const TOptions& options) {
    if (options.Arguments.empty()) {
        throw std::invalid_argument("TChildProcess: no program");
    }
    // execv takes non-const char*, so argv points into this copy, which must outlive the execv
    // call.
    std::vector<std::string> arguments = options.Arguments;
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    FPid = fork();
    if (FPid < 0) {
        throw std::runtime_error("TChildProcess: fork failed");
    }
    if (FPid == 0) {
        // Its own process group, so a signal the test runner sends its own group stays there.
        setpgid(0, 0);
        if (!options.WorkingFolder.empty() && chdir(options.WorkingFolder.c_str()) != 0) {
            _exit(126);
        }
        for (const auto& [name, value] : options.Environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        Redirect(options.StdinFile, O_RDONLY, STDIN_FILENO);
        Redirect(options.StdoutFile, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
        Redirect(options.StderrFile, O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
        // execv does not search PATH, so Arguments[0] must be a file path; 127 means the exec
        // itself failed.
        execv(argv[0], argv.data());
        _exit(127);
    }
}

TChildProcess::~TChildProcess() {
    Stop();
}

int TChildProcess::Reap(int options) {
    if (FPid <= 0) {
        return FStatus;
    }
    int status = 0;
    const pid_t done = waitpid(FPid, &status, options);
    if (done != FPid) {
        return -1;
    }
    FPid = -1;
    // For example, SIGTERM (15) gives 143 and SIGKILL (9) gives 137.
    FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return FStatus;
}

bool TChildProcess::Running() {
    return FPid > 0 && Reap(WNOHANG) == -1;
}

int TChildProcess::Wait(std::chrono::milliseconds limit) {
    int status = -1;
    WaitFor([&] { return !Running(); }, limit);
    if (FPid <= 0) {
        status = FStatus;
    }
    return status;
}

int TChildProcess::Stop() {
    if (FPid <= 0) {
        return FStatus;
    }
    kill(FPid, SIGTERM);
    // -1 with FPid still positive means the child outlived the 10 seconds; SIGKILL cannot be
    // caught, so the blocking Reap(0) returns.
    if (Wait(std::chrono::seconds(10)) == -1 && FPid > 0) {
        kill(FPid, SIGKILL);
        Reap(0);
    }
    return FStatus;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::vector<std::string> ReadLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace e2e
