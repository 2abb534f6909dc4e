#pragma once

#include <string>

namespace platform {

// The system's message for a Win32 error code, in the user's language, as UTF-8 and without the
// trailing line end; "error N" when the system has no text for it.
std::string SystemErrorText(unsigned long code);

}  // namespace platform
