/*
 * Wraps malloc and realloc in bounded retries.
 */
#include "network_sat/allocation.h"

#include <cstdlib>

namespace tolmarlink {

void* AllocateWithRetries(std::size_t size) {
    for (int attempt = 0; attempt < kAllocationAttempts; ++attempt) {
        // A zero size asks for one byte, so nullptr only ever means that allocation failed.
        if (void* block = std::malloc(size == 0 ? 1 : size)) {
            return block;
        }
    }
    return nullptr;
}

void* ReallocateWithRetries(void* block, std::size_t size) {
    for (int attempt = 0; attempt < kAllocationAttempts; ++attempt) {
        // A failed realloc leaves `block` untouched; the caller still owns it and must free it.
        if (void* grown = std::realloc(block, size == 0 ? 1 : size)) {
            return grown;
        }
    }
    return nullptr;
}

}  // namespace tolmarlink
