#pragma once

#include <memory>

#include "integrator/main_window.h"
#include "integrator/core_operations.h"
#include "integrator/qt/main_window.h"
#include "integrator/qt/qt_dialogs.h"
#include "integrator/qt/qt_event_loop.h"
#include "integrator/qt/tray_icon.h"

namespace integrator::qt {

// Everything Qt shows around the core: the tray icon, the dialogs and the main window, wired to
// one another and to the core's operations. The dialogs exist first, because the core is built with
// them; the window follows once the core exists:
//   TQtShell shell(loop, trayAvailable);
//   TfrmPrincipal form({loop, shell.Dialogs(), ...});
//   shell.Attach(form); form.FormCreate(); shell.Start(); loop.Run(); shell.Detach();
class TQtShell {
public:
    TQtShell(TQtEventLoop& loop, bool trayAvailable);
    ~TQtShell();
    TQtShell(const TQtShell&) = delete;
    TQtShell& operator=(const TQtShell&) = delete;

    platform::TDialogs& Dialogs() { return FDialogs; }
    TTrayIcon& Tray() { return FTray; }
    // Null before `Attach` and after `Detach`.
    TMainWindow* Window() const { return FWindow.get(); }

    // Builds the window over the core's controls and routes the tray menu and the loop's hooks to it.
    void Attach(TfrmPrincipal& form);
    // Shows the window as the model says, once the core's start-up has run.
    void Start();
    // Drops the window before the core it mirrors goes away.
    void Detach();

private:
    QWidget* BoxParent() const;
    void Refresh();

    TQtEventLoop& FLoop;
    TTrayIcon FTray;
    TQtDialogs FDialogs;
    std::unique_ptr<TCoreOperations> FOperations;
    std::unique_ptr<TMainWindow> FWindow;
};

}  // namespace integrator::qt
