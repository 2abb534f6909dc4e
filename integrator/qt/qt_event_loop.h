#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

#include <QObject>

#include "platform/event_loop.h"

namespace integrator::qt {

// The program's message loop on top of Qt's: timers are QTimers, posted work travels as queued
// calls, and `ProcessMessages` is QCoreApplication::processEvents, so a handler that lets pending
// messages run sees the other timers fire inside it, as with any modal step. A QApplication (or
// QCoreApplication) must exist before the loop is created and outlive it.
class TQtEventLoop : public platform::TEventLoop {
public:
    TQtEventLoop();
    ~TQtEventLoop() override;

    std::unique_ptr<platform::TTimer> CreateTimer(std::chrono::milliseconds interval,
                                                  std::function<void()> handler) override;
    void ProcessMessages() override;
    void Post(std::function<void()> work) override;
    void Run() override;
    void Quit() override;

    // Qt must never see an exception leave a slot, so every handler and every posted piece of work
    // runs inside a guard that hands whatever escapes to this function (the application-wide error
    // handler). Without one the error is written to standard error and the loop goes on.
    void SetUnhandledErrorHandler(std::function<void(std::exception_ptr)> handler);

    // Runs before pending messages are processed, so whatever the core changed in the model shows
    // on screen while a long step lets the window repaint.
    void SetBeforeProcessMessages(std::function<void()> hook);

    // Runs `work` under the guard described above.
    void Guarded(const std::function<void()>& work);

private:
    QObject FContext;
    std::function<void(std::exception_ptr)> FUnhandledError;
    std::function<void()> FBeforeProcessMessages;
    std::atomic<bool> FQuitRequested{false};
};

}  // namespace integrator::qt
