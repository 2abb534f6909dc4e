#pragma once

#include <cstdint>

namespace platform {

// The running process's id, as the system's tools show it.
std::int64_t CurrentProcessId();

}  // namespace platform
