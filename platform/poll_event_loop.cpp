// The parts of the headless event loop that are the same on every system: timers come from the
// shared timer list, and posted work waits in a queue until the loop's thread runs it. How the loop
// sleeps and is woken is the system's (posix/, win32/).
#include "platform/poll_event_loop.h"

#include <mutex>
#include <utility>

namespace platform {

std::unique_ptr<TTimer> TPollEventLoop::CreateTimer(std::chrono::milliseconds interval,
                                                    std::function<void()> handler) {
    return FTimers.Create(interval, std::move(handler));
}

void TPollEventLoop::RunPosted() {
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(FPostedMutex);
        work.swap(FPosted);
    }
    for (auto& item : work) {
        item();
    }
}

void TPollEventLoop::Post(std::function<void()> work) {
    {
        std::lock_guard lock(FPostedMutex);
        FPosted.push_back(std::move(work));
    }
    Wake();
}

void TPollEventLoop::Run() {
    while (!FQuit && !TerminationSignalled()) {
        ProcessMessages();
        if (FQuit || TerminationSignalled()) {
            break;
        }
        Wait();
    }
    FQuit = false;
}

void TPollEventLoop::Quit() {
    FQuit = true;
    Wake();
}

bool TPollEventLoop::TerminationRequested() const {
    return TerminationSignalled();
}

}  // namespace platform
