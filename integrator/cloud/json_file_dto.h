#pragma once

#include <cstdint>
#include <string>

namespace integrator {

// The result of a S@T job as the service receives it.
struct TJsonFileDTO {
    std::string File_;
    bool IsCancellation = false;
    std::int32_t SatId = 0;
    std::string Error;

    // {"file":...,"isCancellation":...,"satId":...,"error":...}: compact, pure ASCII (every character
    // outside 32..127 escaped), and without "error" when it is empty.
    std::string ToJson() const;
};

}  // namespace integrator
