// Feeds arbitrary service replies to the readers of the queue, settings and login replies, and
// arbitrary text to the escaping of the S@T result, which must stay pure ASCII.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "common/json_writer.h"
#include "integrator/cloud/job_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    integrator::TFormFields fields;
    try {
        integrator::ReadSatJob(reply, fields);
    } catch (const std::runtime_error&) {
    }
    try {
        integrator::ReadSatConfig(reply, fields);
    } catch (const std::runtime_error&) {
    }
    try {
        integrator::ReadAccessToken(reply);
    } catch (const std::runtime_error&) {
    }
    integrator::ReadNfeJob(reply, fields);
    for (const char c : common::JsonEscape(reply, common::TJsonEscape::Ascii)) {
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 127) {
            std::abort();
        }
    }
    return 0;
}
