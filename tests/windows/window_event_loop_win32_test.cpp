// The window front-end's message loop: the core's timers and posted work keep running inside any
// modal loop (a message box), work posted from other threads, quitting, and errors that escape.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "integrator/win32/window_event_loop.h"

namespace {

using namespace std::chrono_literals;
using integrator::win32::TWindowEventLoop;

// Closes the message box of this thread whose caption is `caption`, once it is up.
void CloseBoxWhenShown(const wchar_t* caption) {
    if (HWND box = FindWindowW(L"#32770", caption)) {
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
}

TEST(WindowEventLoop, TimersAndPostedWorkRunInsideAMessageBox) {
    TWindowEventLoop loop;
    std::atomic<int> posted{0};
    int ticksInBox = 0;
    bool inBox = false;
    auto counter = loop.CreateTimer(50ms, [&] {
        if (inBox) {
            ++ticksInBox;
        }
    });
    counter->SetEnabled(true);
    // Another thread posts while the box is open; its work must run inside the box's own loop.
    std::thread poster([&] {
        std::this_thread::sleep_for(200ms);
        loop.Post([&] {
            if (inBox) {
                ++posted;
            }
        });
    });
    auto closer = loop.CreateTimer(600ms, [] { CloseBoxWhenShown(L"Caixa de teste"); });
    auto opener = loop.CreateTimer(10ms, [&] {
        inBox = true;
        MessageBoxW(nullptr, L"Aguarde", L"Caixa de teste", MB_OK);
        inBox = false;
        loop.Quit();
    });
    closer->SetEnabled(true);
    opener->SetEnabled(true);
    std::thread safety([&] {
        std::this_thread::sleep_for(20s);
        loop.Quit();
    });
    safety.detach();
    loop.Run();
    poster.join();
    EXPECT_GE(ticksInBox, 5) << "the core's timers stood still while a box was open";
    EXPECT_EQ(posted, 1) << "work posted while a box was open did not run inside it";
}

// A timer switched on while the loop already sleeps (by a click, a posted piece of work) falls due
// on time: the loop's window timer follows every change.
TEST(WindowEventLoop, TimerEnabledFromPostedWorkFires) {
    TWindowEventLoop loop;
    bool fired = false;
    auto late = loop.CreateTimer(30ms, [&] {
        fired = true;
        loop.Quit();
    });
    std::thread poster([&] {
        std::this_thread::sleep_for(100ms);
        loop.Post([&] { late->SetEnabled(true); });
    });
    std::thread safety([&] {
        std::this_thread::sleep_for(10s);
        loop.Quit();
    });
    safety.detach();
    loop.Run();
    poster.join();
    EXPECT_TRUE(fired);
}

TEST(WindowEventLoop, HandlerThatPumpsFiresOtherTimersButNeverItself) {
    TWindowEventLoop loop;
    int depth = 0;
    int deepest = 0;
    int inner = 0;
    auto innerTimer = loop.CreateTimer(20ms, [&] { ++inner; });
    auto outerTimer = loop.CreateTimer(30ms, [&] {
        deepest = std::max(deepest, ++depth);
        const auto until = std::chrono::steady_clock::now() + 150ms;
        while (std::chrono::steady_clock::now() < until) {
            loop.ProcessMessages();
            std::this_thread::sleep_for(5ms);
        }
        --depth;
        loop.Quit();
    });
    innerTimer->SetEnabled(true);
    outerTimer->SetEnabled(true);
    loop.Run();
    EXPECT_EQ(deepest, 1) << "a handler was entered again while it ran";
    EXPECT_GE(inner, 3) << "other timers did not fire while a handler let messages run";
}

TEST(WindowEventLoop, QuitFromAnotherThreadAndBeforeRun) {
    TWindowEventLoop loop;
    loop.Quit();
    const auto started = std::chrono::steady_clock::now();
    loop.Run();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "a quit asked before Run was lost";

    std::thread quitter([&] {
        std::this_thread::sleep_for(100ms);
        loop.Quit();
    });
    // Returns only when the other thread's request arrives.
    loop.Run();
    quitter.join();
}

TEST(WindowEventLoop, ErrorsOfPostedWorkReachTheHandlerAndTheLoopGoesOn) {
    TWindowEventLoop loop;
    std::string caught;
    loop.SetUnhandledErrorHandler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            caught = e.what();
        }
    });
    bool after = false;
    loop.Post([] { throw std::runtime_error("falha no trabalho"); });
    loop.Post([&] {
        after = true;
        loop.Quit();
    });
    loop.Run();
    EXPECT_EQ(caught, "falha no trabalho");
    EXPECT_TRUE(after);
}

}  // namespace
