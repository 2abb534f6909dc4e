#pragma once
// Collects the device's bytes between two silences: a delivery is everything that arrived before a
// pause of more than three gaps (105 ms). The OS-specific receive loop feeds it.

#include <cstddef>
#include <cstdint>

namespace vexorlink {

using TDeliveryHandler = void (*)(const std::uint8_t* bytes, std::size_t count);

constexpr int kGapMs = 35;

class TRxAccumulator {
public:
    TRxAccumulator(std::uint8_t* buffer, std::size_t capacity, TDeliveryHandler handler);

    // Adds bytes that arrived at nowMs. Bytes beyond the buffer's capacity are dropped until the next
    // silence, so a device that floods the line still yields one bounded delivery.
    void Append(const std::uint8_t* bytes, std::size_t count, std::int64_t nowMs);
    // Hands the bytes over when the line has been silent for more than 3 gaps.
    void DeliverIfSilent(std::int64_t nowMs);
    // Milliseconds until DeliverIfSilent would deliver, or -1 when nothing is pending.
    int MsUntilDue(std::int64_t nowMs) const;
    std::size_t Pending() const { return FCount; }

private:
    std::uint8_t* FBuffer;
    std::size_t FCapacity;
    TDeliveryHandler FHandler;
    std::size_t FCount = 0;
    std::int64_t FLastByteMs = 0;
};

} // namespace vexorlink
