/*
 * Runs an event loop that sleeps in poll on a self-pipe until the next timer is due, work is
 * posted or a termination signal arrives. Wake and the signal handler each write a byte to the
 * pipe; Wait drains it, and ProcessMessages then runs posted work and due timers. The handler and
 * its wake descriptor are globals shared by all loops, so only the loop that installed them
 * restores default signal handling when destroyed.
 */
#include "platform/poll_event_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace platform {
namespace {

// Written only by the signal handler, which may do nothing but async-signal-safe calls.
volatile sig_atomic_t gTerminationRequested = 0;
volatile sig_atomic_t gSignalWakeFd = -1;

// Saves and restores errno so the interrupted code still sees its own value after the write.
void OnTerminationSignal(int) {
    gTerminationRequested = 1;
    int fd = gSignalWakeFd;
    if (fd >= 0) {
        int savedErrno = errno;
        char byte = 's';
        [[maybe_unused]] ssize_t written = write(fd, &byte, 1);
        errno = savedErrno;
    }
}

}  // namespace

struct TPollEventLoop::TWakeUp {
    int Read = -1;
    int Write = -1;
};

TPollEventLoop::TPollEventLoop()
    : FTimers([] { return std::chrono::steady_clock::now(); }), FWakeUp(std::make_unique<TWakeUp>()) {
    int fds[2];
    // Non-blocking ends keep Wake from blocking on a full pipe and let Wait's drain loop stop once
    // the pipe is empty.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error(std::string("cannot create the event loop's wake-up pipe: ") +
                                 std::strerror(errno));
    }
    FWakeUp->Read = fds[0];
    FWakeUp->Write = fds[1];
}

TPollEventLoop::~TPollEventLoop() {
    if (gSignalWakeFd == FWakeUp->Write) {
        gSignalWakeFd = -1;
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
    }
    close(FWakeUp->Read);
    close(FWakeUp->Write);
}

void TPollEventLoop::ProcessMessages() {
    RunPosted();
    FTimers.FireDue();
}

void TPollEventLoop::Wake() {
    char byte = 'w';
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    [[maybe_unused]] ssize_t written = write(FWakeUp->Write, &byte, 1);
}

void TPollEventLoop::Wait() {
    int timeoutMs = -1;
    TTimerList::TTimePoint due;
    if (FTimers.NextDue(due)) {
        auto left = due - std::chrono::steady_clock::now();
        // A timer already due returns at once so ProcessMessages can fire it.
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return;
        }
        // Rounded up, so the loop never wakes just before the timer and spins.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        // poll takes an int, so a far deadline is capped at 2147483647 ms, about 24.8 days.
        timeoutMs = ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
    }
    {
        std::lock_guard lock(FPostedMutex);
        // Pending posted work returns at once rather than sleeping in poll.
        if (!FPosted.empty()) {
            return;
        }
    }
    pollfd fd{FWakeUp->Read, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) > 0) {
        char buffer[64];
        while (read(FWakeUp->Read, buffer, sizeof buffer) > 0) {
        }
    }
}

void TPollEventLoop::QuitOnTerminationRequest() {
    gTerminationRequested = 0;
    gSignalWakeFd = FWakeUp->Write;
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool TPollEventLoop::TerminationSignalled() {
    return gTerminationRequested != 0;
}

}  // namespace platform
