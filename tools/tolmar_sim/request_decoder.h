#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolmar_sim {

// A request as the device receives it: int32 message number, int32 field count, then per field an
// int32 length and the bytes; all little-endian, nothing before or after.
struct TRequest {
    std::int32_t message = 0;
    std::vector<std::string> fields;
};

enum class TDecodeStatus { Complete, NeedMore, Invalid };

struct TDecodeResult {
    TDecodeStatus status = TDecodeStatus::NeedMore;
    TRequest request;
    std::size_t consumed = 0;
    std::string error;
};

// Limits that keep a broken or hostile client from making the simulator allocate without bound.
constexpr std::int32_t kMaxFields = 64;
constexpr std::int32_t kMaxFieldLength = 64 * 1024 * 1024;

// Decodes the request at the start of `bytes`: Complete with the bytes it used, NeedMore while a
// field is still incomplete, Invalid (with a reason) for a negative or oversized count or length.
TDecodeResult DecodeRequest(std::string_view bytes);

// The field as a little-endian int32; false when it is not exactly 4 bytes.
bool FieldAsInt(const std::string& field, std::int32_t& value);

// The field as text: the bytes up to the first NUL (a text+NUL field carries its terminator).
std::string FieldAsText(const std::string& field);

}  // namespace tolmar_sim
