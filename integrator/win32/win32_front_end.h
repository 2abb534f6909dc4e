#pragma once

// First: <windows.h> renames MessageBox, so it must come before every declaration of the dialogs.
#include <windows.h>

#include "error_reporting/error_reporter.h"

namespace integrator::win32 {

// The active window's and the focused control's names, as the error events carry them.
error_reporting::TFocusInfo Win32FocusInfo();

}  // namespace integrator::win32
