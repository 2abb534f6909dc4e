#include "integrator/win32/window_event_loop.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "integrator/guarded_call.h"

namespace integrator::win32 {

namespace {

constexpr wchar_t kClassName[] = L"PraveloSATEventLoop";
constexpr UINT_PTR kTimerId = 1;
// Posted work and the wake-up of `Quit`: both are messages to the loop's window, which a modal loop
// delivers (a thread message would be dropped by it).
constexpr UINT kRunPosted = WM_APP + 1;
constexpr UINT kWake = WM_APP + 2;

ATOM RegisterLoopClass(HINSTANCE instance, WNDPROC procedure) {
    static const ATOM atom = [&] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = kClassName;
        return RegisterClassExW(&windowClass);
    }();
    return atom;
}

}  // namespace

// Every change of a timer re-arms the window timer, so a timer switched on by a click while a box
// is open is due on time too.
class TWindowEventLoop::TLoopTimer : public platform::TTimer {
public:
    TLoopTimer(TWindowEventLoop& loop, std::unique_ptr<platform::TTimer> timer)
        : FLoop(loop), FTimer(std::move(timer)) {}

    void SetEnabled(bool enabled) override {
        FTimer->SetEnabled(enabled);
        FLoop.Rearm();
    }
    bool Enabled() const override { return FTimer->Enabled(); }
    void SetInterval(std::chrono::milliseconds interval) override {
        FTimer->SetInterval(interval);
        FLoop.Rearm();
    }
    std::chrono::milliseconds Interval() const override { return FTimer->Interval(); }

private:
    TWindowEventLoop& FLoop;
    std::unique_ptr<platform::TTimer> FTimer;
};

TWindowEventLoop::TWindowEventLoop() : FTimers([] { return std::chrono::steady_clock::now(); }) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (RegisterLoopClass(instance, &WindowProc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        throw std::runtime_error("cannot register the event loop's window class");
    }
    FWindow = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (FWindow == nullptr) {
        throw std::runtime_error("cannot create the event loop's window");
    }
    SetWindowLongPtrW(FWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TWindowEventLoop::~TWindowEventLoop() {
    SetWindowLongPtrW(FWindow, GWLP_USERDATA, 0);
    DestroyWindow(FWindow);
}

std::unique_ptr<platform::TTimer> TWindowEventLoop::CreateTimer(std::chrono::milliseconds interval,
                                                                std::function<void()> handler) {
    return std::make_unique<TLoopTimer>(*this, FTimers.Create(interval, std::move(handler)));
}

LRESULT CALLBACK TWindowEventLoop::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* loop = reinterpret_cast<TWindowEventLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (loop != nullptr) {
        switch (message) {
            case WM_TIMER:
                if (wParam == kTimerId) {
                    loop->FireDueTimers();
                    return 0;
                }
                break;
            case kRunPosted:
                loop->RunPosted();
                return 0;
            case kWake:
                return 0;
            default:
                break;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void TWindowEventLoop::FireDueTimers() {
    // The core guards its own handlers; this guard keeps anything else from leaving the window
    // procedure.
    Guarded([this] { FTimers.FireDue(); });
    Rearm();
}

void TWindowEventLoop::RunPosted() {
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(FPostedMutex);
        work.swap(FPosted);
    }
    for (auto& item : work) {
        Guarded(item);
    }
    Rearm();
}

void TWindowEventLoop::Rearm() {
    platform::TTimerList::TTimePoint due;
    if (!FTimers.NextDue(due)) {
        KillTimer(FWindow, kTimerId);
        return;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    // SetTimer raises anything below USER_TIMER_MINIMUM to it; a timer already due fires at the
    // next chance the queue gives.
    const long long ms = std::clamp<long long>(left.count(), USER_TIMER_MINIMUM, 0x7FFFFFFF);
    SetTimer(FWindow, kTimerId, static_cast<UINT>(ms), nullptr);
}

void TWindowEventLoop::Dispatch(MSG& message) {
    if (FFilter && FFilter(message)) {
        return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

void TWindowEventLoop::ProcessMessages() {
    if (FBeforeWait) {
        FBeforeWait();
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Not ours to take: whoever posted it waits for it in an outer loop.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        Dispatch(message);
    }
    RunPosted();
    FireDueTimers();
}

void TWindowEventLoop::Post(std::function<void()> work) {
    {
        std::lock_guard lock(FPostedMutex);
        FPosted.push_back(std::move(work));
    }
    // A full queue refuses the message; the work still runs at the loop's next pass.
    PostMessageW(FWindow, kRunPosted, 0, 0);
}

void TWindowEventLoop::Run() {
    Rearm();
    while (!FQuit) {
        if (FBeforeWait) {
            FBeforeWait();
        }
        MSG message;
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            break;
        }
        Dispatch(message);
    }
    FQuit = false;
}

void TWindowEventLoop::Quit() {
    FQuit = true;
    PostMessageW(FWindow, kWake, 0, 0);
}

void TWindowEventLoop::SetMessageFilter(std::function<bool(MSG&)> filter) {
    FFilter = std::move(filter);
}

void TWindowEventLoop::SetBeforeWait(std::function<void()> hook) {
    FBeforeWait = std::move(hook);
}

void TWindowEventLoop::SetUnhandledErrorHandler(std::function<void(std::exception_ptr)> handler) {
    FUnhandledError = std::move(handler);
}

void TWindowEventLoop::Guarded(const std::function<void()>& work) {
    GuardedCall(work, FUnhandledError);
}

}  // namespace integrator::win32
