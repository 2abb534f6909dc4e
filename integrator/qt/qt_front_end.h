#pragma once

#include "error_reporting/error_reporter.h"
#include "integrator/front_end_options.h"

namespace integrator::qt {

// Runs the integrator with its Qt window and tray icon until the user ends it; returns the exit
// status. A second instance in the same program folder shows "Este programa já está sendo
// executado" and returns 0.
int RunQtFrontEnd(int argc, char** argv, const TFrontEndOptions& options);

// The active window's and the focused control's names, as the error events carry them.
error_reporting::TFocusInfo QtFocusInfo();

}  // namespace integrator::qt
