#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "integrator/main_window.h"
#include "integrator/qt/main_window.h"
#include "integrator/qt/qt_event_loop.h"
#include "integrator/qt/qt_shell.h"
#include "integrator/qt/tray_icon.h"
#include "tests/integrator/core/fake_collaborators.h"
#include "tests/integrator/core/program_folder.h"
#include "tests/integrator/qt/qt_test_application.h"

namespace integrator::qt::testing {

// The window on top of the real core, with the network, device and error reporter replaced by
// fakes, in a program folder of its own: what the user clicks and types reaches the core's rules,
// and what they change shows.
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TCoreWindowFixture : public TQtTest {
protected:
    void TearDown() override {
        if (FShell) {
            FShell->Detach();
        }
        FForm.reset();
        FShell.reset();
    }

    void WriteIni(const std::string& bytes) { FFolder.WriteIni(bytes); }

    // The program entry's order: the core starts up, then the window shows.
    void Start(bool trayAvailable = true) {
        FShell = std::make_unique<TQtShell>(FLoop, trayAvailable);
        FForm = std::make_unique<TfrmPrincipal>(TfrmPrincipal::TEnvironment{
            FLoop, FShell->Dialogs(), FFactory, FHome.string(), {"/opt/pravelo/PraveloSAT"}, FCwd.string()});
        FShell->Attach(*FForm);
        FForm->FormCreate();
        FShell->Start();
        FWindow = FShell->Window();
        FTray = &FShell->Tray();
    }

    template <typename T>
    T* Find(const char* name) {
        T* widget = FWindow->findChild<T*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    TControls& Controls() { return FForm->State().Controls; }

    // Replaces the box's text as the user does: select all, delete, type.
    void Type(const char* name, const QString& text) {
        auto* edit = Find<QLineEdit>(name);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    // Answers the next modal window of type T from inside its own loop, once `ready` holds (or
    // after a generous limit, so a fault fails instead of hanging).
    template <typename T>
    void AnswerModal(const std::function<bool()>& ready, const std::function<void(T&)>& answer) {
        auto* poll = new QTimer(FWindow);
        const auto started = std::chrono::steady_clock::now();
        QObject::connect(poll, &QTimer::timeout, poll, [poll, ready, answer, started] {
            auto* modal = qobject_cast<T*>(QApplication::activeModalWidget());
            if (modal == nullptr) {
                return;
            }
            if (ready() || std::chrono::steady_clock::now() - started > 10s) {
                poll->stop();
                poll->deleteLater();
                answer(*modal);
            }
        });
        poll->start(10);
    }

    test_support::TProgramFolder FFolder{"pravelo_gui_"};
    const fs::path& FRoot = FFolder.Root();
    const fs::path& FHome = FFolder.Home();
    const fs::path& FCwd = FFolder.Cwd();
    TQtEventLoop FLoop;
    fakes::TFakeFactory FFactory;
    std::unique_ptr<TQtShell> FShell;
    std::unique_ptr<TfrmPrincipal> FForm;
    TMainWindow* FWindow = nullptr;
    TTrayIcon* FTray = nullptr;
};

}  // namespace integrator::qt::testing
