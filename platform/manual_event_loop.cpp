/*
 * A test event loop whose clock, FNow, moves only through Run, RunFor and AdvanceClock. The timer
 * list reads FNow through the lambda passed at construction. Each ProcessMessages runs posted work
 * first and then fires the timers due at the current virtual time.
 */
#include "platform/manual_event_loop.h"

namespace platform {

TManualEventLoop::TManualEventLoop() : FTimers([this] { return FNow; }) {}

std::unique_ptr<TTimer> TManualEventLoop::CreateTimer(std::chrono::milliseconds interval,
                                                      std::function<void()> handler) {
    return FTimers.Create(interval, std::move(handler));
}

void TManualEventLoop::RunPosted() {
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(FPostedMutex);
        // The queue is swapped out under the lock, so items run without holding it. Work posted
        // while they run waits for the next pass.
        work.swap(FPosted);
    }
    for (auto& item : work) {
        item();
    }
}

void TManualEventLoop::ProcessMessages() {
    ++FProcessMessagesCount;
    RunPosted();
    FTimers.FireDue();
}

void TManualEventLoop::Post(std::function<void()> work) {
    std::lock_guard lock(FPostedMutex);
    FPosted.push_back(std::move(work));
}

void TManualEventLoop::Run() {
    FQuit = false;
    while (!FQuit) {
        ProcessMessages();
        if (FQuit) {
            break;
        }
        bool posted;
        {
            std::lock_guard lock(FPostedMutex);
            posted = !FPosted.empty();
        }
        // Pending work keeps the loop going without moving the clock.
        if (posted) {
            continue;
        }
        TTimePoint due;
        if (!FTimers.NextDue(due)) {
            return;
        }
        // The clock jumps straight to the next due time, so idle virtual time costs nothing.
        if (due > FNow) {
            FNow = due;
        }
    }
}

void TManualEventLoop::Quit() {
    FQuit = true;
}

void TManualEventLoop::AdvanceClock(std::chrono::milliseconds duration) {
    FNow += duration;
}

// With the clock at 0 and a 10 s timer, RunFor(21s) fires it at 10 s and at 20 s, then sets the
// clock to 21 s and processes once more.
void TManualEventLoop::RunFor(std::chrono::milliseconds duration) {
    const TTimePoint end = FNow + duration;
    ProcessMessages();
    for (;;) {
        TTimePoint due;
        if (!FTimers.NextDue(due) || due > end) {
            break;
        }
        if (due > FNow) {
            FNow = due;
        }
        ProcessMessages();
    }
    if (FNow < end) {
        FNow = end;
        ProcessMessages();
    }
}

}  // namespace platform
