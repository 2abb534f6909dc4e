/*
 * Runs the window core without a display and stores the login for it. RunHeadless takes the
 * single-instance lock, builds the window over a polling event loop and console dialogs, echoes
 * every log line to standard output, and runs the loop until a termination request ends it.
 */
#include "integrator/headless/headless_front_end.h"

#include <filesystem>
#include <iostream>

#include "integrator/window_front_end.h"
#include "integrator/main_window.h"
#include "integrator/real_collaborators.h"
#include "platform/console_dialogs.h"
#include "platform/console_input.h"
#include "platform/credential_store.h"
#include "platform/ini_file.h"
#include "platform/poll_event_loop.h"
#include "platform/single_instance.h"
#include "platform/utf8_path.h"

namespace integrator::headless {
int RunHeadless(const THeadlessOptions& options) {
    platform::TConsoleDialogs dialogs;
    // A second copy started on the same folder stops here and leaves the first copy untouched.
    auto instance = platform::TSingleInstance::Acquire(kInstanceName, options.ProgramFolder);
    if (!instance) {
        dialogs.MessageBox("Este programa já está sendo executado", kInstanceName,
                           platform::TMessageKind::Information);
        // Exit status 0, because an instance already running is not an error.
        return 0;
    }
    platform::TPollEventLoop loop;
    loop.QuitOnTerminationRequest();
    TRealCollaborators factory(options.ProgramFile);
    TfrmPrincipal window({loop, dialogs, factory, options.ProgramFolder, options.AutorunCommand, "."});
    // The observer is set before FormCreate, so lines logged during start-up also reach standard
    // output. The flush makes each line visible at once when output is piped.
    window.Log().SetLineObserver([](const std::string& line) { std::cout << line << '\n' << std::flush; });
    // FormCreate is called before FormShow, the same order a windowed front end would use.
    // FormShow is where a stored login can start the session.
    window.FormCreate();
    window.FormShow();
    const TControls& controls = window.State().Controls;
    // This is only a warning. The loop still runs, idle, until a signal ends it.
    if (controls.edtEmail.Text.empty() || controls.edtSenha.Text.empty()) {
        std::cerr << "PraveloSAT: nenhum login armazenado em " << options.ProgramFolder
                  << "; grave-o com --set-email e --set-password e inicie de novo.\n";
    }
    loop.Run();
    return 0;
}

// The password is read before the ini file is opened, so an aborted read leaves both the ini file
// and the credential store untouched.
int StoreLogin(const std::string& programFolder, const std::string* email, bool readPassword) {
    try {
        std::string password;
        if (readPassword) {
            if (!platform::ReadSecretLine("Senha: ", password) || password.empty()) {
                std::cerr << "PraveloSAT: nenhuma senha lida da entrada padrão; nada foi gravado.\n";
                return 1;
            }
        }
        platform::TIniFile ini(platform::JoinPath(programFolder, "integrador.ini"));
        if (email != nullptr) {
            ini.WriteString("SAT", "User", *email);
        }
        if (readPassword) {
            // The credential store is opened without a suffix here, so it is separate from the
            // "pin" and "pfx" stores.
            platform::TCredentialStore(programFolder).StorePassword(password);
            // A password stored the old way would otherwise be moved over the new one at the next start.
            ini.DeleteKey("SAT", "Pass");
        }
        // One UpdateFile writes both the e-mail and the key deletion.
        ini.UpdateFile();
    } catch (const std::exception& error) {
        std::cerr << "PraveloSAT: " << error.what() << "\n";
        return 1;
    }
    // The confirmations are printed only after every write has succeeded.
    if (email != nullptr) {
        std::cerr << "PraveloSAT: e-mail gravado.\n";
    }
    if (readPassword) {
        std::cerr << "PraveloSAT: senha gravada.\n";
    }
    return 0;
}

}  // namespace integrator::headless
