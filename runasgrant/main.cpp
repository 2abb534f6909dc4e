#include <clocale>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "platform/console_dialogs.h"
#include "platform/program_folder.h"
#include "platform/registry.h"
#include "runasgrant/form.h"
#include "runasgrant/program_list.h"

// Marks every program of its own folder to be started with administrator rights for the current
// user, then ends. It takes no arguments; its messages are boxes, shown here on standard error.
int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::string integrator;
        for (const std::string& name : runasgrant::IntegratorFileNames()) {
            integrator += (integrator.empty() ? "" : " or ") + name;
        }
        std::cout << "Usage: runasgrant\n"
                     "Marks every program of the folder runasgrant lives in (it must hold "
                  << integrator
                  << ")\n"
                     "to be started with administrator rights for the current user, then ends.\n"
                     "Values go to HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\"
                     "AppCompatFlags\\Layers\n"
                     "in "
                  << platform::RegistryLocation() << ".\n";
        return 0;
    }
    // The system's error texts in the boxes come in the user's language, as they do on Windows.
    std::setlocale(LC_ALL, "");

    platform::TConsoleDialogs dialogs;
    try {
        runasgrant::TForm1 form(platform::ExecutableFolder(), dialogs);
        form.FormCreate();
    } catch (const std::exception& e) {
        dialogs.MessageBox(e.what(), "Liberação", platform::TMessageKind::Error);
        return 1;
    }
    return 0;
}
