/*
 * Tests two event loops through the same timer and posting calls. The manual loop has a virtual
 * clock that moves only through RunFor or AdvanceClock; the poll loop runs in real time. Timers
 * start disabled and fire only after SetEnabled(true), ProcessMessages runs whatever is due once,
 * and Run returns after Quit. The manual cases cover firing order, re-arming, catch-up after
 * blocked time, reentrant pumps and timers destroyed mid-pump; the poll cases cover Quit and Post
 * from other threads and a termination signal.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/manual_event_loop.h"
#include "platform/poll_event_loop.h"

namespace {

using namespace std::chrono_literals;

TEST(ManualEventLoop, TimersFireAtTheirIntervalsInOrder) {
    platform::TManualEventLoop loop;
    std::vector<std::string> fired;
    auto fast = loop.CreateTimer(1000ms, [&] { fired.push_back("fast"); });
    auto slow = loop.CreateTimer(3000ms, [&] { fired.push_back("slow"); });
    fast->SetEnabled(true);
    slow->SetEnabled(true);
    // 2999 ms covers fast's due times at 1 s and 2 s but stops 1 ms short of 3 s, when both timers
    // are due.
    loop.RunFor(2999ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"fast", "fast"}));
    loop.RunFor(1ms);
    // Both fall due at 3 s: they fire in the order they were created.
    EXPECT_EQ(fired, (std::vector<std::string>{"fast", "fast", "fast", "slow"}));
}

TEST(ManualEventLoop, DisabledTimerDoesNotFireAndReenablingRestartsTheCount) {
    platform::TManualEventLoop loop;
    int count = 0;
    auto timer = loop.CreateTimer(3000ms, [&] { ++count; });
    loop.RunFor(10s);
    EXPECT_EQ(count, 0) << "timers start disabled";
    timer->SetEnabled(true);
    loop.RunFor(2s);
    // After 2 s of a 3 s interval, switching off and on discards those 2 s, so the next 2 s are
    // not enough and one more second reaches the fresh 3 s.
    timer->SetEnabled(false);
    timer->SetEnabled(true);
    loop.RunFor(2s);
    EXPECT_EQ(count, 0) << "switching off and on starts the interval afresh";
    loop.RunFor(1s);
    EXPECT_EQ(count, 1);
}

TEST(ManualEventLoop, BlockedTimeFiresEachOverdueTimerOnceAtTheNextPump) {
    platform::TManualEventLoop loop;
    int ticks = 0;
    auto timer = loop.CreateTimer(1000ms, [&] { ++ticks; });
    timer->SetEnabled(true);
    loop.AdvanceClock(10s);
    EXPECT_EQ(ticks, 0);
    loop.ProcessMessages();
    EXPECT_EQ(ticks, 1) << "ten lost intervals give one firing, not a burst";
    // The next due time counts from the late firing, not from the old schedule: 999 ms later
    // nothing fires, and 1000 ms later it does.
    loop.RunFor(999ms);
    EXPECT_EQ(ticks, 1);
    loop.RunFor(1ms);
    EXPECT_EQ(ticks, 2);
}

TEST(ManualEventLoop, HandlerThatPumpsFiresOtherTimersButNeverItself) {
    platform::TManualEventLoop loop;
    int counter = 0;
    int pollerEntries = 0;
    auto counterTimer = loop.CreateTimer(1000ms, [&] { ++counter; });
    std::unique_ptr<platform::TTimer> poller;
    poller = loop.CreateTimer(1000ms, [&] {
        ++pollerEntries;
        // A long job that lets pending messages run half-way.
        loop.AdvanceClock(5s);
        loop.ProcessMessages();
        loop.AdvanceClock(5s);
    });
    counterTimer->SetEnabled(true);
    poller->SetEnabled(true);
    // Only 1 s is run by RunFor; the 10 s the poller's handler adds are clock moves, and only its
    // own mid-job pump lets the counter fire a second time.
    loop.RunFor(1000ms);
    EXPECT_EQ(pollerEntries, 1);
    EXPECT_EQ(counter, 2) << "the counter fired at 1 s and inside the job's pump";
}

TEST(ManualEventLoop, HandlerMaySwitchItselfOffAndDestroyOtherTimers) {
    platform::TManualEventLoop loop;
    int first = 0;
    int second = 0;
    std::unique_ptr<platform::TTimer> a;
    std::unique_ptr<platform::TTimer> b;
    a = loop.CreateTimer(1000ms, [&] {
        ++first;
        a->SetEnabled(false);
        b.reset();
    });
    b = loop.CreateTimer(1000ms, [&] { ++second; });
    a->SetEnabled(true);
    b->SetEnabled(true);
    // a was created first, so it fires first and b is already destroyed when the pump would reach
    // it; a disabled itself, so the remaining 4 s bring nothing.
    loop.RunFor(5s);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0) << "a timer destroyed by an earlier handler of the same pump does not fire";
}

TEST(ManualEventLoop, PostedWorkRunsAtTheNextPumpAndRunEndsOnQuit) {
    platform::TManualEventLoop loop;
    std::vector<int> order;
    loop.Post([&] { order.push_back(1); });
    loop.Post([&] {
        order.push_back(2);
        loop.Post([&] {
            order.push_back(3);
            loop.Quit();
        });
    });
    int ticks = 0;
    auto timer = loop.CreateTimer(1000ms, [&] { ++ticks; });
    timer->SetEnabled(true);
    // Work posted from inside a posted item still runs before any virtual time passes, and Quit
    // from that nested item ends Run while the clock is still at zero.
    loop.Run();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ticks, 0) << "quit before any virtual time passed";
}

TEST(PollEventLoop, FiresTimersAndEndsOnQuitFromAnotherThread) {
    platform::TPollEventLoop loop;
    int ticks = 0;
    auto timer = loop.CreateTimer(10ms, [&] {
        if (++ticks == 3) {
            // Quit comes from a detached thread while the loop waits in poll, so more than three
            // ticks may pass before Run returns.
            std::thread([&loop] { loop.Quit(); }).detach();
        }
    });
    timer->SetEnabled(true);
    loop.Run();
    EXPECT_GE(ticks, 3);
    EXPECT_FALSE(loop.TerminationRequested());
}

TEST(PollEventLoop, PostFromAnotherThreadWakesTheLoop) {
    platform::TPollEventLoop loop;
    bool ran = false;
    std::thread poster([&] {
        loop.Post([&] {
            ran = true;
            loop.Quit();
        });
    });
    // No timer at all: only the posted work can end this.
    loop.Run();
    poster.join();
    EXPECT_TRUE(ran);
}

TEST(PollEventLoop, TerminationSignalEndsRun) {
    platform::TPollEventLoop loop;
    loop.QuitOnTerminationRequest();
    // The handler raises SIGTERM in the loop's own thread; QuitOnTerminationRequest is called
    // first so the signal ends Run and is seen by TerminationRequested.
    loop.Post([] { raise(SIGTERM); });
    loop.Run();
    EXPECT_TRUE(loop.TerminationRequested());
}

}  // namespace
