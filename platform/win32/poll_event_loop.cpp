#include "platform/poll_event_loop.h"

#include <windows.h>

#include <stdexcept>

#include "platform/win32/system_error_text.h"

namespace platform {
namespace {

// Set by the console's control handler, which the system runs on a thread of its own.
std::atomic<bool> gTerminationRequested{false};
// The event of the loop that asked for termination requests, or null.
std::atomic<HANDLE> gTerminationWakeEvent{nullptr};
std::atomic<bool> gHandlerInstalled{false};

BOOL WINAPI OnConsoleControl(DWORD type) {
    gTerminationRequested = true;
    if (HANDLE event = gTerminationWakeEvent.load()) {
        SetEvent(event);
    }
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        // The system ends the process as soon as this handler returns: holding it lets the main
        // thread leave through its normal path (the process ends when `main` returns, or when the
        // system's own grace period runs out).
        Sleep(INFINITE);
    }
    return TRUE;
}

// Dispatches what the system queued for this thread's windows, so a component that owns a hidden
// window (a COM object, a driver's notification window) keeps working while the loop sleeps.
void DispatchThreadMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace

// An auto-reset event rather than posted thread messages: a thread message is lost when a modal
// loop (a message box) pulls it from the queue without a window to deliver it to, and the queue
// holds a bounded number of them, while an event holds a wake-up however often it is set.
struct TPollEventLoop::TWakeUp {
    HANDLE Event = nullptr;
};

TPollEventLoop::TPollEventLoop()
    : FTimers([] { return std::chrono::steady_clock::now(); }), FWakeUp(std::make_unique<TWakeUp>()) {
    FWakeUp->Event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (FWakeUp->Event == nullptr) {
        throw std::runtime_error("cannot create the event loop's wake-up event: " +
                                 SystemErrorText(GetLastError()));
    }
}

TPollEventLoop::~TPollEventLoop() {
    // The handler goes with the loop it serves, so a later Ctrl+C ends the process as by default.
    HANDLE ours = FWakeUp->Event;
    if (gTerminationWakeEvent.compare_exchange_strong(ours, nullptr)) {
        SetConsoleCtrlHandler(OnConsoleControl, FALSE);
        gHandlerInstalled = false;
    }
    CloseHandle(FWakeUp->Event);
}

void TPollEventLoop::ProcessMessages() {
    DispatchThreadMessages();
    RunPosted();
    FTimers.FireDue();
}

void TPollEventLoop::Wake() {
    SetEvent(FWakeUp->Event);
}

void TPollEventLoop::Wait() {
    DWORD timeoutMs = INFINITE;
    TTimerList::TTimePoint due;
    if (FTimers.NextDue(due)) {
        auto left = due - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return;
        }
        // Rounded up, so the loop never wakes just before the timer and spins.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        timeoutMs = ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
    }
    {
        std::lock_guard lock(FPostedMutex);
        if (!FPosted.empty()) {
            return;
        }
    }
    // MWMO_INPUTAVAILABLE: messages already in the queue but not yet seen also end the wait.
    MsgWaitForMultipleObjectsEx(1, &FWakeUp->Event, timeoutMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

void TPollEventLoop::QuitOnTerminationRequest() {
    gTerminationRequested = false;
    gTerminationWakeEvent = FWakeUp->Event;
    // Ctrl+C, Ctrl+Break and closing the console window all arrive here. Installed once: the system
    // keeps a list, and a handler added twice would stay after the loop removed it once. Ctrl+C is
    // switched back on for a process its parent started with it ignored.
    if (!gHandlerInstalled.exchange(true)) {
        SetConsoleCtrlHandler(nullptr, FALSE);
        SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    }
}

bool TPollEventLoop::TerminationSignalled() {
    return gTerminationRequested;
}

}  // namespace platform
