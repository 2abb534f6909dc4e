#pragma once

#include <cstddef>
#include <cstdint>

namespace tolmarlink {

// One request to the device. On the wire, all integers little-endian:
//   int32 message number | int32 field count | (int32 length, bytes) per field
// and nothing else: no total length, no terminator. The device finds the end of a request by
// walking the fields.
class Command {
public:
    static constexpr std::size_t kInitialCapacity = 1024;
    static constexpr std::size_t kHeaderSize = 8;

    explicit Command(std::int32_t messageNumber);
    virtual ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // False when the buffer could not be obtained; such a command must not be sent.
    bool IsValid() const { return FBuffer != nullptr; }

    // Appends one length-prefixed field. Returns false (and leaves the command unusable) when the
    // buffer could not grow.
    bool AddField(std::size_t length, const void* bytes);
    bool AddInt(std::int32_t value);
    // The text without its NUL, or with it: the two forms the device expects for different fields.
    bool AddText(const char* text);
    bool AddTextWithNul(const char* text);

    const unsigned char* Data() const { return FBuffer; }
    std::size_t Length() const { return FUsed; }
    std::int32_t FieldCount() const { return FFieldCount; }

private:
    unsigned char* FBuffer = nullptr;
    std::size_t FUsed = 0;
    std::size_t FCapacity = 0;
    std::int32_t FFieldCount = 0;
};

}  // namespace tolmarlink
