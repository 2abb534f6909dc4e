/*
 * Collects received bytes in a caller-owned buffer and passes them to the handler after more than
 * 105 ms of silence. The receive loop calls Append as bytes arrive, DeliverIfSilent to flush, and
 * MsUntilDue to size its wait.
 */
#include "serial_sat/rx_accumulator.h"

#include <algorithm>
#include <cstring>

namespace vexorlink {

TRxAccumulator::TRxAccumulator(std::uint8_t* buffer, std::size_t capacity, TDeliveryHandler handler)
    : FBuffer(buffer), FCapacity(capacity), FHandler(handler)
{
}

void TRxAccumulator::Append(const std::uint8_t* bytes, std::size_t count, std::int64_t nowMs)
{
    if (count == 0) {
        return;
    }
    // Once the buffer is full, room is 0 and the new bytes are dropped, but FLastByteMs still
    // moves, so a flood keeps postponing the delivery.
    std::size_t room = FCapacity - FCount;
    std::size_t kept = std::min(room, count);
    std::memcpy(FBuffer + FCount, bytes, kept);
    FCount += kept;
    FLastByteMs = nowMs;
}

void TRxAccumulator::DeliverIfSilent(std::int64_t nowMs)
{
    if (FCount != 0 && nowMs - FLastByteMs > 3 * kGapMs) {
        FHandler(FBuffer, FCount);
        FCount = 0;
    }
}

int TRxAccumulator::MsUntilDue(std::int64_t nowMs) const
{
    if (FCount == 0) {
        return -1;
    }
    // For example, a last byte at 1000 and now at 1050 gives 56 ms; at 1106 the gap of 106 ms
    // exceeds 105 and DeliverIfSilent delivers.
    std::int64_t due = FLastByteMs + 3 * kGapMs + 1 - nowMs;
    return static_cast<int>(std::max<std::int64_t>(due, 0));
}

} // namespace vexorlink
