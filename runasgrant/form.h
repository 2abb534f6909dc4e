#pragma once

#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace runasgrant {

// The registry key where Windows keeps, per program path, the compatibility layers it starts the
// program with; "~ RUNASADMIN" asks for administrator rights.
extern const char* const kLayersKey;
extern const char* const kRunAsAdminLayer;

// The utility's only window. All the work happens while it is created; it has no other behaviour,
// so of its controls only those that carry data are kept: the path edit and the program list.
class TForm1 {
public:
    // `ownFolder` is the folder of the running program; the registry is the current user's.
    TForm1(std::string ownFolder, platform::TDialogs& dialogs);

    // Marks every program of the own folder to run as administrator, or, when the integrator is
    // not beside the utility, tells the user so and writes nothing. Either way the application is
    // asked to end afterwards (`Terminated`).
    void FormCreate();

    std::string Edit_Caminho;
    std::vector<std::string> List_exe;
    bool Terminated = false;

private:
    void ShowBox(const std::string& text, platform::TMessageKind kind);

    std::string FOwnFolder;  // ends in the path delimiter
    platform::TDialogs& FDialogs;
};

}  // namespace runasgrant
