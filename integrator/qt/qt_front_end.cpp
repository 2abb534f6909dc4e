/*
 * Runs the windowed program. It builds the Qt application, loop and shell, and refuses to start a
 * second instance. It then wires the core's main form to the shell and blocks in the loop until
 * the core quits. The window is detached while the form still exists. The file also supplies the
 * focus names used in error reports.
 */
#include "integrator/qt/qt_front_end.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include "integrator/main_window.h"
#include "integrator/qt/qt_event_loop.h"
#include "integrator/qt/qt_shell.h"
#include "integrator/window_front_end.h"
#include "platform/single_instance.h"

namespace integrator::qt {

// The names are Qt objectName values, so a widget without a name gives an empty string. With no
// active window or no focused widget, the matching field keeps its default.
error_reporting::TFocusInfo QtFocusInfo() {
    error_reporting::TFocusInfo info;
    if (const QWidget* window = QApplication::activeWindow()) {
        info.ActiveForm = window->objectName().toStdString();
    }
    if (const QWidget* focus = QApplication::focusWidget()) {
        info.ActiveControl = focus->objectName().toStdString();
    }
    return info;
}

}  // namespace integrator::qt

namespace integrator {

int RunWindowFrontEnd(int argc, char** argv, const TFrontEndOptions& options) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("LorimaxIntegrador"));
    // The window hides to the tray and boxes come and go; only the core ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    qt::TQtEventLoop loop;
    // The shell and its dialogs are built before the single-instance check, so the refusal can be
    // shown in a real box.
    qt::TQtShell shell(loop, QSystemTrayIcon::isSystemTrayAvailable());
    const auto instance = platform::TSingleInstance::Acquire(kInstanceName, options.ProgramFolder);
    if (!instance) {
        shell.Dialogs().MessageBox("Este programa já está sendo executado", kInstanceName,
                                   platform::TMessageKind::Information);
        return 0;
    }

    // The factory receives the focus probe as a plain function, so the error events it produces
    // can name the form and the control.
    std::unique_ptr<TCollaboratorFactory> factory = options.MakeFactory(qt::QtFocusInfo);
    TfrmPrincipal form(TfrmPrincipal::TEnvironment{loop, shell.Dialogs(), *factory, options.ProgramFolder,
                                                   options.AutorunCommand, options.MarkerFolder});
    shell.Attach(form);
    form.FormCreate();
    shell.Start();
    // Blocks until the core calls Quit. Closing the window does not end the loop, because quitting
    // on the last closed window is turned off.
    loop.Run();
    // The form was declared after the shell, so it is destroyed first. Detaching here drops the
    // window before the core it mirrors goes away.
    shell.Detach();
    return 0;
}

}  // namespace integrator
