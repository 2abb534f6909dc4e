/*
 * Gives this process's Windows id, widened to a signed 64-bit integer.
 */
#include "platform/process_id.h"

#include <windows.h>

namespace platform {

std::int64_t CurrentProcessId() {
    return static_cast<std::int64_t>(GetCurrentProcessId());
}

}  // namespace platform
