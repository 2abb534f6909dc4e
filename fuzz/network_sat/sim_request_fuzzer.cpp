// Requests as tolmar-sim receives them, and the device's answer to whatever decodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "tools/tolmar_sim/device.h"
#include "tools/tolmar_sim/request_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const tolmar_sim::TDecodeResult result = tolmar_sim::DecodeRequest(bytes);
    if (result.status == tolmar_sim::TDecodeStatus::Complete) {
        // A complete decode must not claim more bytes than the input holds.
        if (result.consumed > size) {
            std::abort();
        }
        // A single device is kept across inputs, so state left by earlier inputs is exercised too.
        static tolmar_sim::TTolmarDevice device;
        // A fixed time instead of the clock makes a failing input replay the same way; tm_mday is
        // 1 because zero is outside its range.
        std::tm now{};
        now.tm_year = 126;
        now.tm_mday = 1;
        device.Answer(result.request, now);
    }
    return 0;
}
