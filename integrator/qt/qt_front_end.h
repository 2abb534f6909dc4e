#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "error_reporting/error_reporter.h"
#include "integrator/collaborators.h"

namespace integrator::qt {

struct TQtFrontEndOptions {
    // Where "integrador.ini" and the working folders live.
    std::string ProgramFolder;
    // The program file and the arguments the autorun entry starts it with.
    std::vector<std::string> AutorunCommand;
    // Builds the collaborators; the probe names the window and control that have the focus, for
    // the error events.
    std::function<std::unique_ptr<TCollaboratorFactory>(error_reporting::TFocusProbe)> MakeFactory;
    // Where the homologation marker file is looked up: the current directory.
    std::string MarkerFolder = ".";
};

// Runs the integrator with its Qt window and tray icon until the user ends it; returns the exit
// status. A second instance in the same program folder shows "Este programa já está sendo
// executado" and returns 0.
int RunQtFrontEnd(int argc, char** argv, const TQtFrontEndOptions& options);

// The active window's and the focused control's names, as the error events carry them.
error_reporting::TFocusInfo QtFocusInfo();

}  // namespace integrator::qt
