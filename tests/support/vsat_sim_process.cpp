/*
 * Starts the simulator as a child process, takes the first line it prints as the path of its line,
 * and terminates it on Stop or destruction.
 */
#include "tests/support/vsat_sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace test_support {

namespace {

// The simulator prints its line path as soon as the pseudo-terminal is ready; ten seconds covers a
// loaded machine.
constexpr int kLinePathWaitMs = 10000;

}  // namespace

TVsatSimProcess::TVsatSimProcess(const std::string& simulator, std::vector<std::string> arguments) {
    // The executable becomes argv[0] and --quiet goes last; the char pointers stay valid because
    // arguments is not changed afterwards.
    arguments.insert(arguments.begin(), simulator);
    arguments.push_back("--quiet");
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("vsat-sim: no pipe for its output");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe; dup2 clears O_CLOEXEC on fd 1, while the original pipe
    // ends still close at exec.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int spawned = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the write end, so read sees end-of-file once the child exits.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        FPid = -1;
        throw std::runtime_error("cannot start vsat-sim (" + simulator + ")");
    }
    char c = 0;
    pollfd fd{out[0], POLLIN, 0};
    // Collects bytes until a newline, end of output, or ten seconds with no byte.
    while (poll(&fd, 1, kLinePathWaitMs) > 0 && read(out[0], &c, 1) == 1 && c != '\n') {
        FLinePath += c;
    }
    close(out[0]);
    if (FLinePath.empty()) {
        Stop();
        throw std::runtime_error("vsat-sim printed no line path");
    }
}

TVsatSimProcess::~TVsatSimProcess() {
    Stop();
}

bool TVsatSimProcess::Stop() {
    if (FPid > 0) {
        kill(FPid, SIGTERM);
        int status = 0;
        waitpid(FPid, &status, 0);
        // Death by a signal, including this SIGTERM if it is unhandled, counts as not clean.
        FClean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        FPid = -1;
    }
    return FClean;
}

}  // namespace test_support
