#pragma once

#include "error_reporting/error_reporter.h"

namespace integrator::qt {

// The active window's and the focused control's names, as the error events carry them.
error_reporting::TFocusInfo QtFocusInfo();

}  // namespace integrator::qt
