#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "error_reporting/error_reporter.h"
#include "integrator/collaborators.h"

namespace integrator {

// What a windowed front-end (Qt, Win32) needs to run the integrator.
struct TFrontEndOptions {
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

// The name of the single-instance lock every front-end takes, and the caption of its box.
inline constexpr const char* kInstanceName = "PraveloIntegradorSAT";

// Runs the integrator with its window and tray icon (Qt on Linux, the Win32 API on Windows) until
// the user ends it; returns the exit status. A second instance in the same program folder shows
// "Este programa já está sendo executado" and returns 0.
int RunWindowFrontEnd(int argc, char** argv, const TFrontEndOptions& options);

}  // namespace integrator
