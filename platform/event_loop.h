#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

// A repeating timer owned by an event loop. It fires on the loop's thread, `Interval` after it was
// enabled and every `Interval` after that; enabling an enabled timer changes nothing, enabling a
// disabled one (or changing the interval) starts the count afresh. A handler may switch its own or
// any other timer on or off, and may run `ProcessMessages`, inside which other due timers fire.
class TTimer {
public:
    virtual ~TTimer() = default;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool Enabled() const = 0;
    virtual void SetInterval(std::chrono::milliseconds interval) = 0;
    virtual std::chrono::milliseconds Interval() const = 0;
};

// The program's one message loop: timers, posted work and the modal "let pending messages run" step.
// Implementations: the headless poll loop, the Qt loop of the tray front-end, and a manual loop with
// a virtual clock for tests.
class TEventLoop {
public:
    virtual ~TEventLoop() = default;

    // Creates a timer, initially disabled, whose handler runs on the loop's thread. The timer must
    // not outlive the loop.
    virtual std::unique_ptr<TTimer> CreateTimer(std::chrono::milliseconds interval,
                                                std::function<void()> handler) = 0;

    // Runs whatever is due now (posted work, expired timers) and returns; may be called from inside
    // a timer handler, exactly like a message pump called from a window procedure.
    virtual void ProcessMessages() = 0;

    // Queues work to run on the loop's thread; safe to call from any thread.
    virtual void Post(std::function<void()> work) = 0;

    // Runs until `Quit`; `Quit` is safe to call from any thread.
    virtual void Run() = 0;
    virtual void Quit() = 0;
};

}  // namespace platform
