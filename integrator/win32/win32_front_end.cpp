#include "integrator/win32/win32_front_end.h"

#include <memory>

#include "integrator/core_operations.h"
#include "integrator/main_window.h"
#include "integrator/win32/main_window.h"
#include "integrator/win32/tray_icon.h"
#include "integrator/win32/win32_dialogs.h"
#include "integrator/win32/window_event_loop.h"
#include "integrator/window_front_end.h"
#include "platform/single_instance.h"

namespace integrator::win32 {

error_reporting::TFocusInfo Win32FocusInfo() {
    error_reporting::TFocusInfo info;
    info.ActiveForm = WindowName(GetActiveWindow());
    info.ActiveControl = WindowName(GetFocus());
    return info;
}

}  // namespace integrator::win32

namespace integrator {

int RunWindowFrontEnd(int, char**, const TFrontEndOptions& options) {
    using namespace integrator::win32;
    // The program is a console program, so the technician's commands print where they were typed and
    // the prompt waits for their exit code. Started from Explorer, the Start menu or the Run key, the
    // system gave it a console of its own: the window does without it.
    DWORD attached[2];
    if (GetConsoleProcessList(attached, 2) == 1) {
        FreeConsole();
    }
    TWindowEventLoop loop;
    TTrayIcon tray;
    std::unique_ptr<TMainWindow> window;
    // Boxes belong to the window while it shows; a box of a window hidden in the tray has no owner.
    TWin32Dialogs dialogs(
        tray,
        [&window]() -> HWND {
            return window && IsWindowVisible(window->Handle()) ? window->Handle() : nullptr;
        },
        [&window] {
            if (window) {
                window->Refresh();
            }
        });
    const auto instance = platform::TSingleInstance::Acquire(kInstanceName, options.ProgramFolder);
    if (!instance) {
        dialogs.MessageBox("Este programa já está sendo executado", kInstanceName,
                           platform::TMessageKind::Information);
        return 0;
    }

    std::unique_ptr<TCollaboratorFactory> factory = options.MakeFactory(Win32FocusInfo);
    TfrmPrincipal form(TfrmPrincipal::TEnvironment{loop, dialogs, *factory, options.ProgramFolder,
                                                   options.AutorunCommand, options.MarkerFolder});
    TCoreOperations operations(form);
    window = std::make_unique<TMainWindow>(form.State().Controls, operations, loop, tray);
    tray.OnOpen = [&] {
        operations.ShowMainWindow();
        window->Refresh();
    };
    tray.OnQuit = [&] { operations.Encerrar(); };
    // Whatever the core changed shows whenever the loop is about to wait, and before a long step
    // lets messages run.
    loop.SetBeforeWait([&] { window->Refresh(); });
    loop.SetMessageFilter([&](MSG& message) { return window->HandleDialogMessage(message); });

    form.FormCreate();
    window->Start();
    loop.Run();

    loop.SetBeforeWait({});
    loop.SetMessageFilter({});
    tray.OnOpen = nullptr;
    tray.OnQuit = nullptr;
    tray.SetVisible(false);
    window.reset();
    return 0;
}

}  // namespace integrator
