#include "integrator/qt/qt_shell.h"

#include <QAbstractEventDispatcher>

namespace integrator::qt {

TQtShell::TQtShell(TQtEventLoop& loop, bool trayAvailable)
    : FLoop(loop),
      FTray(trayAvailable),
      FDialogs(
          FTray, [this] { return BoxParent(); }, [this] { Refresh(); }) {}

TQtShell::~TQtShell() {
    Detach();
}

QWidget* TQtShell::BoxParent() const {
    // A box that belongs to a hidden window would be hidden with it.
    return FWindow && FWindow->isVisible() ? FWindow.get() : nullptr;
}

void TQtShell::Refresh() {
    if (FWindow) {
        FWindow->Refresh();
    }
}

void TQtShell::Attach(TfrmPrincipal& form) {
    FOperations = std::make_unique<TCoreOperations>(form);
    FWindow = std::make_unique<TMainWindow>(form.State().Controls, *FOperations, FLoop, FTray);
    FTray.OnOpen = [this] {
        FOperations->ShowMainWindow();
        Refresh();
    };
    FTray.OnQuit = [this] { FOperations->Encerrar(); };
    // Whatever the core changed shows whenever Qt is about to wait, and before a long step lets
    // messages run.
    FLoop.SetBeforeProcessMessages([this] { Refresh(); });
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, FWindow.get(),
                         [this] { Refresh(); });
    }
}

void TQtShell::Start() {
    if (FWindow) {
        FWindow->Start();
    }
}

void TQtShell::Detach() {
    FLoop.SetBeforeProcessMessages({});
    FTray.OnOpen = nullptr;
    FTray.OnQuit = nullptr;
    FWindow.reset();
    FOperations.reset();
}

}  // namespace integrator::qt
