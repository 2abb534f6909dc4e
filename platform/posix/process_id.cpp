/*
 * Returns getpid's process id widened to a signed 64-bit integer.
 */
#include "platform/process_id.h"

#include <unistd.h>

namespace platform {

std::int64_t CurrentProcessId() {
    return static_cast<std::int64_t>(::getpid());
}

}  // namespace platform
