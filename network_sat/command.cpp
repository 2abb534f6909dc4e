/*
 * Builds a device request in one heap buffer. The constructor writes the message number and a zero
 * field count. Each Add call appends a length-prefixed field and rewrites the count in place. Any
 * allocation or size failure frees the buffer, after which IsValid is false and every further Add
 * returns false.
 */
#include "network_sat/command.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "network_sat/allocation.h"

namespace tolmarlink {

namespace {

// Writes little-endian whatever the host's byte order; negative values go out as their
// two's-complement bits.
void PutInt32(unsigned char* at, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    at[0] = static_cast<unsigned char>(bits);
    at[1] = static_cast<unsigned char>(bits >> 8);
    at[2] = static_cast<unsigned char>(bits >> 16);
    at[3] = static_cast<unsigned char>(bits >> 24);
}

}  // namespace

Command::Command(std::int32_t messageNumber) {
    FBuffer = static_cast<unsigned char*>(AllocateWithRetries(kInitialCapacity));
    if (FBuffer == nullptr) {
        return;
    }
    FCapacity = kInitialCapacity;
    PutInt32(FBuffer, messageNumber);
    PutInt32(FBuffer + 4, 0);
    FUsed = kHeaderSize;
}

Command::~Command() {
    std::free(FBuffer);
}

bool Command::AddField(std::size_t length, const void* bytes) {
    if (FBuffer == nullptr) {
        return false;
    }
    // A field length travels as a signed 32-bit integer.
    if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - FUsed - 4) {
        // The command is dropped whole, so a request missing this field cannot pass IsValid.
        std::free(FBuffer);
        FBuffer = nullptr;
        return false;
    }
    const std::size_t needed = FUsed + 4 + length;
    // The buffer grows to exactly the size needed. Example: with 1020 bytes used, a 10-byte field
    // needs 1034, more than 1024, so it grows to 1034.
    if (needed > FCapacity) {
        auto* grown = static_cast<unsigned char*>(ReallocateWithRetries(FBuffer, needed));
        if (grown == nullptr) {
            std::free(FBuffer);
            FBuffer = nullptr;
            return false;
        }
        FBuffer = grown;
        FCapacity = needed;
    }
    PutInt32(FBuffer + FUsed, static_cast<std::int32_t>(length));
    // memcpy is skipped for an empty field, where `bytes` may be null.
    if (length > 0) {
        std::memcpy(FBuffer + FUsed + 4, bytes, length);
    }
    FUsed = needed;
    ++FFieldCount;
    // The header count is kept current after every field, so Data is a complete request after each
    // successful Add.
    PutInt32(FBuffer + 4, FFieldCount);
    return true;
}

bool Command::AddInt(std::int32_t value) {
    unsigned char bytes[4];
    PutInt32(bytes, value);
    return AddField(sizeof bytes, bytes);
}

bool Command::AddText(const char* text) {
    text = text != nullptr ? text : "";
    return AddField(std::strlen(text), text);
}

bool Command::AddTextWithNul(const char* text) {
    text = text != nullptr ? text : "";
    // The +1 adds the terminating NUL that strlen leaves out; a null text becomes a one-byte field
    // holding only NUL.
    return AddField(std::strlen(text) + 1, text);
}

}  // namespace tolmarlink
