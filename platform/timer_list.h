#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/event_loop.h"

namespace platform {

// The timers of one event loop, kept apart from how the loop waits so the real loops and the
// virtual-clock loop of the tests fire timers by exactly the same rules:
// - a timer is due `Interval` after it was enabled (or its interval changed), then `Interval` after
//   each firing; time lost while the thread was blocked is not made up with a burst of firings,
//   just as a window timer posts one message however long the queue was not read;
// - timers due together fire in the order they fell due, ties in the order they were created;
// - a handler is never entered again while it runs: a handler that lets pending messages run
//   fires the other timers, not itself.
class TTimerList {
public:
    using TTimePoint = std::chrono::steady_clock::time_point;
    using TNow = std::function<TTimePoint()>;

    explicit TTimerList(TNow now);
    ~TTimerList();
    TTimerList(const TTimerList&) = delete;
    TTimerList& operator=(const TTimerList&) = delete;

    std::unique_ptr<TTimer> Create(std::chrono::milliseconds interval, std::function<void()> handler);

    // Fires every timer due at the current time, each at most once.
    void FireDue();

    // The earliest time a timer falls due; false when no timer is enabled.
    bool NextDue(TTimePoint& due) const;

private:
    struct TState;
    class TListTimer;

    TNow FNow;
    std::vector<std::shared_ptr<TState>> FTimers;
    std::uint64_t FNextSequence = 0;
};

}  // namespace platform
