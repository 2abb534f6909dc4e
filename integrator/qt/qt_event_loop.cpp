/*
 * Adapts the platform event loop to Qt. Each timer wraps a QTimer whose timeout runs its handler
 * through the loop's guard. Posted work and quit requests travel as queued calls on the private
 * FContext object. Run enters QCoreApplication's loop unless a quit was already requested, and
 * ProcessMessages runs the pre-processing hook before handing pending events to Qt.
 */
#include "integrator/qt/qt_event_loop.h"


#include <QCoreApplication>
#include <QTimer>

#include "integrator/guarded_call.h"

namespace integrator::qt {

namespace {

// The timer keeps a reference to the loop inside its connection, so the loop must outlive every
// timer it creates.
class TQtTimer : public platform::TTimer {
public:
    TQtTimer(TQtEventLoop& loop, std::chrono::milliseconds interval, std::function<void()> handler)
        : FHandler(std::move(handler)) {
        FTimer.setInterval(interval);
        // A precise timer keeps millisecond accuracy instead of Qt's default coarse timer, which
        // may stray by a few percent of the interval.
        FTimer.setTimerType(Qt::PreciseTimer);
        // The connection's context is the QTimer itself, so the slot is disconnected when the
        // timer is destroyed and `this` never dangles inside it.
        QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this, &loop] { loop.Guarded(FHandler); });
    }

    void SetEnabled(bool enabled) override {
        // Enabling a timer that is already running leaves its count alone instead of restarting
        // it, while disabling always stops it.
        if (enabled && !FTimer.isActive()) {
            FTimer.start();
        } else if (!enabled) {
            FTimer.stop();
        }
    }

    bool Enabled() const override { return FTimer.isActive(); }

    void SetInterval(std::chrono::milliseconds interval) override {
        // A new interval starts the count afresh, whether or not Qt would restart a running timer.
        const bool wasActive = FTimer.isActive();
        FTimer.stop();
        FTimer.setInterval(interval);
        if (wasActive) {
            FTimer.start();
        }
    }

    std::chrono::milliseconds Interval() const override { return FTimer.intervalAsDuration(); }

private:
    QTimer FTimer;
    std::function<void()> FHandler;
};

}  // namespace

TQtEventLoop::TQtEventLoop() = default;
TQtEventLoop::~TQtEventLoop() = default;

std::unique_ptr<platform::TTimer> TQtEventLoop::CreateTimer(std::chrono::milliseconds interval,
                                                            std::function<void()> handler) {
    // The loop keeps no record of the timer; the caller's unique_ptr alone decides how long it
    // lives.
    return std::make_unique<TQtTimer>(*this, interval, std::move(handler));
}

void TQtEventLoop::ProcessMessages() {
    if (FBeforeProcessMessages) {
        FBeforeProcessMessages();
    }
    // AllEvents includes user input, so clicks and key presses can also reach their handlers
    // during this call.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TQtEventLoop::Post(std::function<void()> work) {
    // Because the call is queued on FContext, the work runs on a later pass of the loop and never
    // inside Post itself.
    QMetaObject::invokeMethod(
        &FContext, [this, work = std::move(work)] { Guarded(work); }, Qt::QueuedConnection);
}

void TQtEventLoop::Run() {
    // A Quit that came before Run is consumed here, so Run returns at once. The queued exit call
    // that Quit posted then finds the flag cleared and does nothing.
    if (FQuitRequested.exchange(false)) {
        return;
    }
    QCoreApplication::exec();
}

void TQtEventLoop::Quit() {
    FQuitRequested = true;
    // Whoever consumes the request first acts on it: `Run` when it has not started yet, this queued
    // call when it has, so a request never ends a later run.
    QMetaObject::invokeMethod(
        &FContext,
        [this] {
            if (FQuitRequested.exchange(false)) {
                QCoreApplication::exit(0);
            }
        },
        Qt::QueuedConnection);
}

void TQtEventLoop::SetUnhandledErrorHandler(std::function<void(std::exception_ptr)> handler) {
    FUnhandledError = std::move(handler);
}

void TQtEventLoop::SetBeforeProcessMessages(std::function<void()> hook) {
    FBeforeProcessMessages = std::move(hook);
}

void TQtEventLoop::Guarded(const std::function<void()>& work) {
    GuardedCall(work, FUnhandledError);
}

}  // namespace integrator::qt
