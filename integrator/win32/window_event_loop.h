#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/event_loop.h"
#include "platform/timer_list.h"

namespace integrator::win32 {

// The message loop of the window front-end. The core's timers and posted work travel as messages
// to a message-only window of the loop's own (one window timer armed for the next timer due, one
// posted message per piece of work), so every modal loop the program enters (a message box, the
// file dialog, a picker) dispatches them as the loop itself does: the watchdog and the counter
// keep running while a box waits for the user, exactly as the core expects of a modal step.
class TWindowEventLoop : public platform::TEventLoop {
public:
    TWindowEventLoop();
    ~TWindowEventLoop() override;
    TWindowEventLoop(const TWindowEventLoop&) = delete;
    TWindowEventLoop& operator=(const TWindowEventLoop&) = delete;

    std::unique_ptr<platform::TTimer> CreateTimer(std::chrono::milliseconds interval,
                                                  std::function<void()> handler) override;
    void ProcessMessages() override;
    void Post(std::function<void()> work) override;
    void Run() override;
    void Quit() override;

    // Offered every message the loop itself takes from the queue before it is dispatched; returns
    // true when it handled the message (the window's keyboard navigation, IsDialogMessage).
    void SetMessageFilter(std::function<bool(MSG&)> filter);

    // Runs before the loop sleeps and before a long step lets messages run, so whatever the core
    // changed in the model shows on screen.
    void SetBeforeWait(std::function<void()> hook);

    // Whatever escapes posted work ends here (the application-wide error handler); without one it
    // is written to standard error. Nothing may leave a window procedure.
    void SetUnhandledErrorHandler(std::function<void(std::exception_ptr)> handler);
    void Guarded(const std::function<void()>& work);

    // The loop's own window, for tests that check what a modal loop dispatches.
    HWND Window() const { return FWindow; }

private:
    class TLoopTimer;
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    void FireDueTimers();
    void RunPosted();
    // Sets the window timer to the next timer due, or removes it when none is enabled.
    void Rearm();
    void Dispatch(MSG& message);

    platform::TTimerList FTimers;
    HWND FWindow = nullptr;
    std::mutex FPostedMutex;
    std::deque<std::function<void()>> FPosted;
    std::atomic<bool> FQuit{false};
    std::function<bool(MSG&)> FFilter;
    std::function<void()> FBeforeWait;
    std::function<void(std::exception_ptr)> FUnhandledError;
};

}  // namespace integrator::win32
