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

// An event loop on a virtual clock, for tests: nothing happens until the test lets time pass, so a
// 61-second watchdog runs in microseconds and every run is the same.
//
//   loop.RunFor(21s);        // 21 virtual seconds pass; every timer fires when it falls due
//   loop.AdvanceClock(5s);   // time passes inside a blocking call: nothing fires until the next
//                            // ProcessMessages, where each overdue timer fires once
class TManualEventLoop : public TEventLoop {
public:
    using TTimePoint = std::chrono::steady_clock::time_point;

    TManualEventLoop();

    std::unique_ptr<TTimer> CreateTimer(std::chrono::milliseconds interval,
                                        std::function<void()> handler) override;
    void ProcessMessages() override;
    void Post(std::function<void()> work) override;

    // Lets virtual time pass, firing timers in order, until `Quit`; returns at once when nothing is
    // posted and no timer is enabled, since then nothing could ever happen.
    void Run() override;
    void Quit() override;

    // The virtual time; it starts at the clock's epoch.
    TTimePoint Now() const { return FNow; }

    // Virtual time passes as inside a blocking call: no timer fires.
    void AdvanceClock(std::chrono::milliseconds duration);

    // Virtual time passes for `duration`, stopping at each time a timer falls due to fire it (and run
    // posted work). Handlers that advance the clock themselves can carry it past the end.
    void RunFor(std::chrono::milliseconds duration);

    // How many times ProcessMessages ran, so a test can tell that a step let pending messages run.
    int ProcessMessagesCount() const { return FProcessMessagesCount; }

private:
    void RunPosted();

    TTimePoint FNow;
    TTimerList FTimers;
    std::mutex FPostedMutex;
    std::deque<std::function<void()>> FPosted;
    std::atomic<bool> FQuit{false};
    int FProcessMessagesCount = 0;
};

}  // namespace platform
