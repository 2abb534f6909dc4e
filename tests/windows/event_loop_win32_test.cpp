// The headless front-end's event loop on Windows: timers, re-entry, posted work and quitting from
// other threads, and the console's termination request, in real time.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/poll_event_loop.h"

namespace {

using namespace std::chrono_literals;

// Ends `loop` from another thread after `after`, whatever it is doing.
std::thread QuitLater(platform::TPollEventLoop& loop, std::chrono::milliseconds after) {
    return std::thread([&loop, after] {
        std::this_thread::sleep_for(after);
        loop.Quit();
    });
}

TEST(Win32EventLoop, RepeatingTimersFireAtTheirIntervals) {
    platform::TPollEventLoop loop;
    int fast = 0;
    int slow = 0;
    auto fastTimer = loop.CreateTimer(20ms, [&] { ++fast; });
    auto slowTimer = loop.CreateTimer(100ms, [&] { ++slow; });
    fastTimer->SetEnabled(true);
    slowTimer->SetEnabled(true);
    std::thread quitter = QuitLater(loop, 650ms);
    loop.Run();
    quitter.join();
    EXPECT_GE(slow, 3) << "a repeating timer stopped";
    EXPECT_LE(slow, 7);
    EXPECT_GT(fast, 2 * slow) << "the shorter interval fired no more often";
}

// A handler that lets pending messages run (as a modal step does) fires the other timers inside
// it, never itself; a handler may switch timers off and on.
TEST(Win32EventLoop, HandlerThatPumpsFiresOtherTimersButNeverItself) {
    platform::TPollEventLoop loop;
    int depth = 0;
    int deepest = 0;
    int outer = 0;
    int inner = 0;
    int innerInsideOuter = 0;
    std::unique_ptr<platform::TTimer> innerTimer;
    auto outerTimer = loop.CreateTimer(30ms, [&] {
        ++outer;
        deepest = std::max(deepest, ++depth);
        const auto until = std::chrono::steady_clock::now() + 120ms;
        while (std::chrono::steady_clock::now() < until) {
            loop.ProcessMessages();
            std::this_thread::sleep_for(5ms);
        }
        --depth;
        if (outer == 2) {
            loop.Quit();
        }
    });
    innerTimer = loop.CreateTimer(10ms, [&] {
        ++inner;
        if (depth > 0) {
            ++innerInsideOuter;
        }
    });
    outerTimer->SetEnabled(true);
    innerTimer->SetEnabled(true);
    loop.Run();
    EXPECT_EQ(deepest, 1) << "the pumping handler was entered again";
    EXPECT_EQ(outer, 2);
    EXPECT_GT(innerInsideOuter, 2) << "other timers did not fire inside the pump";
}

TEST(Win32EventLoop, HandlerSwitchesItselfOffAndAnotherOn) {
    platform::TPollEventLoop loop;
    int first = 0;
    int second = 0;
    std::unique_ptr<platform::TTimer> secondTimer;
    std::unique_ptr<platform::TTimer> firstTimer = loop.CreateTimer(10ms, [&] {
        if (++first == 3) {
            firstTimer->SetEnabled(false);
            secondTimer->SetEnabled(true);
        }
    });
    secondTimer = loop.CreateTimer(30ms, [&] {
        ++second;
        loop.Quit();
    });
    firstTimer->SetEnabled(true);
    loop.Run();
    EXPECT_EQ(first, 3) << "a timer fired after switching itself off";
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(firstTimer->Enabled());
}

// No timer at all: only the posted work can wake and end the loop, which sleeps meanwhile.
TEST(Win32EventLoop, WorkPostedFromOtherThreadsRunsOnTheLoopsThreadInOrder) {
    platform::TPollEventLoop loop;
    const DWORD loopThread = GetCurrentThreadId();
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> onOtherThread{0};
    std::atomic<int> left{kThreads * kEach};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            std::this_thread::sleep_for(50ms);
            for (int i = 0; i < kEach; ++i) {
                loop.Post([&, t, i] {
                    if (GetCurrentThreadId() != loopThread) {
                        ++onOtherThread;
                    }
                    seen[static_cast<std::size_t>(t)].push_back(i);
                    if (--left == 0) {
                        loop.Quit();
                    }
                });
            }
        });
    }
    loop.Run();
    for (auto& poster : posters) {
        poster.join();
    }
    EXPECT_EQ(onOtherThread, 0);
    for (const auto& order : seen) {
        ASSERT_EQ(order.size(), static_cast<std::size_t>(kEach));
        for (int i = 0; i < kEach; ++i) {
            EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
        }
    }
}

// A loop asleep until a far timer is woken by Quit from another thread, and can run again.
TEST(Win32EventLoop, QuitFromAnotherThreadWakesASleepingLoop) {
    platform::TPollEventLoop loop;
    int ticks = 0;
    auto timer = loop.CreateTimer(std::chrono::hours(1), [&] { ++ticks; });
    timer->SetEnabled(true);
    for (int round = 0; round < 2; ++round) {
        std::thread quitter = QuitLater(loop, 50ms);
        loop.Run();
        quitter.join();
    }
    EXPECT_EQ(ticks, 0);
    EXPECT_FALSE(loop.TerminationRequested());
}

// Ctrl+Break sent to this process's console group ends Run through the console control handler.
// Skipped where the console cannot send it (Wine's console without a window answers
// ERROR_INVALID_HANDLE or ERROR_OPERATION_ABORTED).
TEST(Win32EventLoop, ConsoleBreakEndsRun) {
    EXPECT_FALSE(platform::TPollEventLoop::TerminationSignalled());
    platform::TPollEventLoop loop;
    loop.QuitOnTerminationRequest();
    bool sent = false;
    loop.Post([&] {
        sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0) != 0;
        if (!sent) {
            loop.Quit();
        }
    });
    // A handler that never comes must not hang the test.
    std::thread guard([&loop] {
        for (int i = 0; i < 100 && !platform::TPollEventLoop::TerminationSignalled(); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        loop.Quit();
    });
    loop.Run();
    guard.join();
    const bool requested = loop.TerminationRequested();
    const bool signalled = platform::TPollEventLoop::TerminationSignalled();
    {
        // Leaves the process as it found it: no request pending for the loops of later tests.
        platform::TPollEventLoop next;
        next.QuitOnTerminationRequest();
    }
    if (!sent) {
        GTEST_SKIP() << "no console to send Ctrl+Break through";
    }
    EXPECT_TRUE(requested);
    EXPECT_TRUE(signalled);
}

}  // namespace
