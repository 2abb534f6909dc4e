/*
 * Turns the bytes read from a client into a TRequest: a little-endian int32 message number, an
 * int32 field count, then length-prefixed fields. DecodeRequest can be called again on a growing
 * buffer. It reports NeedMore until every declared field has arrived, and Invalid as soon as a
 * count or length is out of range. The Field helpers then read the decoded fields as numbers or as
 * text.
 */
#include "tools/tolmar_sim/request_decoder.h"

namespace tolmar_sim {

namespace {

// Builds the value from four bytes starting at `at`, lowest byte first; for example, 01 02 00 00
// gives 513. The caller must make sure all four bytes are present.
std::int32_t ReadInt32(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
    };
    return static_cast<std::int32_t>(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24);
}

}  // namespace

TDecodeResult DecodeRequest(std::string_view bytes) {
    TDecodeResult result;
    // Fewer than 8 bytes leaves the default NeedMore status with no error.
    if (bytes.size() < 8) {
        return result;
    }
    result.request.message = ReadInt32(bytes, 0);
    const std::int32_t count = ReadInt32(bytes, 4);
    if (count < 0 || count > kMaxFields) {
        result.status = TDecodeStatus::Invalid;
        result.error = "field count " + std::to_string(count) + " out of range";
        return result;
    }
    std::size_t at = 8;
    for (std::int32_t i = 0; i < count; ++i) {
        // Written as a subtraction, which cannot overflow because `at` never passes the buffer
        // size.
        if (bytes.size() - at < 4) {
            return result;
        }
        const std::int32_t length = ReadInt32(bytes, at);
        if (length < 0 || length > kMaxFieldLength) {
            result.status = TDecodeStatus::Invalid;
            result.error =
                "field " + std::to_string(i + 1) + " length " + std::to_string(length) + " out of range";
            return result;
        }
        at += 4;
        // The length was already checked to be non-negative, so the cast to size_t is exact.
        if (bytes.size() - at < static_cast<std::size_t>(length)) {
            return result;
        }
        result.request.fields.emplace_back(bytes.substr(at, static_cast<std::size_t>(length)));
        at += static_cast<std::size_t>(length);
    }
    result.status = TDecodeStatus::Complete;
    // Counts the header plus all fields; for example, one 3-byte field gives 8 + 4 + 3 = 15.
    result.consumed = at;
    return result;
}

bool FieldAsInt(const std::string& field, std::int32_t& value) {
    if (field.size() != 4) {
        return false;
    }
    value = ReadInt32(field, 0);
    return true;
}

// With no NUL, find returns npos and substr keeps the whole field.
std::string FieldAsText(const std::string& field) {
    return field.substr(0, field.find('\0'));
}

}  // namespace tolmar_sim
