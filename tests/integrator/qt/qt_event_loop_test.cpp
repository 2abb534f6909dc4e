/*
 * Tests TQtEventLoop and the Qt message box. The timers are started and stopped from their own
 * handlers, and some must keep firing inside ProcessMessages or inside a modal box opened by
 * another handler. Errors thrown from handlers must go to the error handler. Post and Quit must
 * work from other threads, and carriage returns in box text must become line breaks. Each test
 * ends through RunUntil or a limit timer of its own.
 */
#include "integrator/qt/qt_event_loop.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "integrator/qt/qt_dialogs.h"
#include "integrator/qt/tray_icon.h"
#include "tests/integrator/qt/qt_test_application.h"

namespace integrator::qt {
namespace {

using namespace std::chrono_literals;
using testing::TQtTest;

class QtEventLoopTest : public TQtTest {};

// Ends `loop.Run()` once `done` holds, or after a generous limit so a fault fails instead of hanging.
void RunUntil(TQtEventLoop& loop, const std::function<bool()>& done) {
    // Polls the predicate every 5 ms from a Qt timer running on the same loop.
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) {
            loop.Quit();
        }
    });
    check.start();
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&loop] { loop.Quit(); });
    limit.start(10s);
    loop.Run();
}

TEST_F(QtEventLoopTest, TimerRepeatsUntilItsHandlerSwitchesItOff) {
    TQtEventLoop loop;
    int ticks = 0;
    // The pointer is declared before the timer is created so the handler can switch its own timer
    // off through the capture.
    std::unique_ptr<platform::TTimer> timer;
    timer = loop.CreateTimer(10ms, [&] {
        if (++ticks == 3) {
            timer->SetEnabled(false);
        }
    });
    // A new timer starts switched off.
    EXPECT_FALSE(timer->Enabled());
    timer->SetEnabled(true);
    EXPECT_TRUE(timer->Enabled());
    // The handler switches the timer off on the third tick, so exactly three ticks run.
    RunUntil(loop, [&] { return !timer->Enabled(); });
    EXPECT_EQ(ticks, 3);
    // The interval given at creation is kept.
    EXPECT_EQ(timer->Interval(), 10ms);
}

TEST_F(QtEventLoopTest, TimersFireInsideProcessMessagesOfAnotherHandler) {
    TQtEventLoop loop;
    int counter = 0;
    int seenInside = -1;
    auto counterTimer = loop.CreateTimer(5ms, [&] { ++counter; });
    std::unique_ptr<platform::TTimer> job;
    job = loop.CreateTimer(10ms, [&] {
        job->SetEnabled(false);
        const int before = counter;
        const auto until = std::chrono::steady_clock::now() + 5s;
        // Spins ProcessMessages until the 5 ms counter has ticked three more times, or until five
        // seconds have passed.
        while (counter < before + 3 && std::chrono::steady_clock::now() < until) {
            loop.ProcessMessages();
        }
        seenInside = counter - before;
    });
    counterTimer->SetEnabled(true);
    job->SetEnabled(true);
    RunUntil(loop, [&] { return seenInside >= 0; });
    // Three ticks inside one handler show that ProcessMessages runs the other timers.
    EXPECT_GE(seenInside, 3);
}

TEST_F(QtEventLoopTest, ExceptionFromHandlerGoesToTheErrorHandlerAndTheLoopGoesOn) {
    TQtEventLoop loop;
    std::vector<std::string> errors;
    // Each error arrives as an exception_ptr and is rethrown here so its message can be read.
    loop.SetUnhandledErrorHandler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            errors.emplace_back(e.what());
        }
    });
    int ticks = 0;
    auto timer = loop.CreateTimer(5ms, [&] {
        ++ticks;
        // Every tick throws, so reaching a second tick shows the loop went on after the first
        // error.
        throw std::runtime_error("falhou " + std::to_string(ticks));
    });
    timer->SetEnabled(true);
    RunUntil(loop, [&] { return ticks >= 2; });
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(errors[0], "falhou 1");
    EXPECT_EQ(errors[1], "falhou 2");
}

TEST_F(QtEventLoopTest, PostAndQuitFromAnotherThread) {
    TQtEventLoop loop;
    std::atomic<bool> ranOnLoopThread{false};
    const auto mainThread = std::this_thread::get_id();
    std::thread quitter;
    // Post is called from a worker thread; the body must run on the thread that calls Run.
    std::thread worker([&] {
        loop.Post([&] {
            ranOnLoopThread = std::this_thread::get_id() == mainThread;
            // Quit is then called from yet another thread, started inside the posted body.
            quitter = std::thread([&loop] { loop.Quit(); });
        });
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&loop] { loop.Quit(); });
    limit.start(10s);
    loop.Run();
    worker.join();
    // joinable proves the posted body ran and started the quitter.
    ASSERT_TRUE(quitter.joinable());
    quitter.join();
    EXPECT_TRUE(ranOnLoopThread);
}

TEST_F(QtEventLoopTest, QuitBeforeRunMakesRunReturn) {
    TQtEventLoop loop;
    bool gaveUp = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        gaveUp = true;
        loop.Quit();
    });
    limit.start(2s);
    // The Quit request is kept until Run, so Run returns at once; the 2 s limit would set gaveUp
    // otherwise.
    loop.Quit();
    loop.Run();
    EXPECT_FALSE(gaveUp);
    // The request was used up: a later run goes on until it is asked to end again.
    bool posted = false;
    loop.Post([&] { posted = true; });
    RunUntil(loop, [&] { return posted; });
    EXPECT_TRUE(posted);
}

// The core relies on this: a box shown from a timer handler runs its own loop, and the counter and
// the watchdog keep ticking while it is open.
TEST_F(QtEventLoopTest, MessageBoxInATimerDoesNotStopTheOtherTimers) {
    TQtEventLoop loop;
    // A tray without a notification area, used only to build the dialogs.
    TTrayIcon tray(false);
    int refreshes = 0;
    TQtDialogs dialogs(
        tray, [] { return nullptr; }, [&] { ++refreshes; });
    int counter = 0;
    int counterWhileOpen = -1;
    bool boxReturned = false;
    auto counterTimer = loop.CreateTimer(5ms, [&] { ++counter; });
    std::unique_ptr<platform::TTimer> job;
    job = loop.CreateTimer(10ms, [&] {
        job->SetEnabled(false);
        const int before = counter;
        // The closer polls for the active modal box and accepts it only after three counter ticks
        // have run under it.
        QTimer closer;
        closer.setInterval(5);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box != nullptr && counter >= before + 3) {
                EXPECT_EQ(box->windowTitle(), "Aviso");
                EXPECT_EQ(box->text(), "Linha um\nLinha dois");
                counterWhileOpen = counter - before;
                box->accept();
            }
        });
        closer.start();
        // The \r in the text must become a line break in the box.
        dialogs.MessageBox("Linha um\rLinha dois", "Aviso", platform::TMessageKind::Information);
        boxReturned = true;
    });
    counterTimer->SetEnabled(true);
    job->SetEnabled(true);
    RunUntil(loop, [&] { return boxReturned; });
    EXPECT_TRUE(boxReturned);
    EXPECT_GE(counterWhileOpen, 3);
    // One box gives one refresh.
    EXPECT_EQ(refreshes, 1);
}

TEST(MessageBoxTextTest, CarriageReturnsBreakLines) {
    EXPECT_EQ(MessageBoxText("Ocorreu uma situação inesperada.\rLogin ou senha inválido!").toStdString(),
              "Ocorreu uma situação inesperada.\nLogin ou senha inválido!");
    // Both \r\n and \n become a single \n.
    EXPECT_EQ(MessageBoxText("a\r\nb\nc").toStdString(), "a\nb\nc");
}

}  // namespace
}  // namespace integrator::qt
