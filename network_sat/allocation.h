#pragma once

#include <cstddef>

namespace tolmarlink {

// The library runs inside a point-of-sale host and must not throw or abort when memory is short for
// a moment, so buffers are obtained with a bounded number of attempts; nullptr means give up.
constexpr int kAllocationAttempts = 201;

void* AllocateWithRetries(std::size_t size);
void* ReallocateWithRetries(void* block, std::size_t size);

}  // namespace tolmarlink
