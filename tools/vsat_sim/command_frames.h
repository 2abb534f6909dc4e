#pragma once
// The V-SAT side of the serial link: command frames in, data frames out.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vsatsim {

// Largest command payload the device accepts (its frame buffer is 2 MiB).
constexpr std::size_t kMaxCommandPayload = 2097152 - 9;

struct TCommandFrame {
    std::uint8_t sequence = 0;
    std::string payload;
};

// Reassembles command frames from the byte stream. Bytes before a control byte 0x01, frames with an
// impossible length and frames with a wrong checksum are dropped and reported through Take's result.
class TCommandReader {
public:
    enum class TOutcome { NeedMore, Frame, BadChecksum, Garbage };

    void Feed(const std::uint8_t* bytes, std::size_t count);
    // Takes the next complete item from the stream.
    TOutcome Take(TCommandFrame& frame);
    // Forgets a partial frame (the line went quiet before it was complete).
    void Reset() { FBuffer.clear(); }
    bool HasPartial() const { return !FBuffer.empty(); }

private:
    std::vector<std::uint8_t> FBuffer;
};

// 01, eight header bytes, payload length (4 bytes LE), payload, checksum of the bytes after 01.
std::string DataFrame(std::uint8_t sequence, const std::string& payload);

} // namespace vsatsim
