#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/event_loop.h"
#include "platform/timer_list.h"

namespace platform {

// The event loop of the headless front-end: sleeps in the kernel until the next timer falls due or
// work is posted, so an idle integrator costs next to nothing.
class TPollEventLoop : public TEventLoop {
public:
    TPollEventLoop();
    ~TPollEventLoop() override;
    TPollEventLoop(const TPollEventLoop&) = delete;
    TPollEventLoop& operator=(const TPollEventLoop&) = delete;

    std::unique_ptr<TTimer> CreateTimer(std::chrono::milliseconds interval,
                                        std::function<void()> handler) override;
    void ProcessMessages() override;
    void Post(std::function<void()> work) override;
    void Run() override;
    void Quit() override;

    // Makes the user's request to end the process (SIGINT and SIGTERM on POSIX, Ctrl+C on Windows)
    // end `Run` instead, so the program leaves through its normal path. One loop at a time.
    void QuitOnTerminationRequest();

    // True once `Run` ended because of such a request.
    bool TerminationRequested() const;
    // True once such a request arrived, even while the loop is not running (a blocking call in a
    // handler can poll it to give up early). Safe to call from any thread.
    static bool TerminationSignalled();

private:
    // What the loop sleeps on and what wakes it: a pipe on POSIX, an event on Windows.
    struct TWakeUp;

    void Wake();
    void RunPosted();
    void Wait();

    TTimerList FTimers;
    std::mutex FPostedMutex;
    std::deque<std::function<void()>> FPosted;
    std::atomic<bool> FQuit{false};
    std::unique_ptr<TWakeUp> FWakeUp;
};

}  // namespace platform
