#pragma once
// The V-SAT link's frames, as pure functions over bytes.
//
// Command frame (host to device): 01, sequence, 00, 00, payload length (4 bytes LE), payload,
// checksum of every byte after the control byte. Data frame (device to host): 01, eight header
// bytes, payload length (4 bytes LE), payload, checksum of every byte after the control byte.
// Other frames from the device are a single known control byte.

#include <cstddef>
#include <cstdint>

namespace vexorlink {

constexpr std::size_t kCommandOverhead = 9;
constexpr std::size_t kDataHeaderSize = 13;
constexpr std::size_t kMaxPayload = 2097152;

enum TDecodeResult : int {
    kDecodedData = 1,
    kDecodedChecksumError = -2,
    kDecodedUnknownControl = -1,
    kDecodedAck = 6,
    kDecodedXon = 17,
    kDecodedNak = 21,
    kDecodedSyn = 22,
};

// Sum of the bytes modulo 256.
std::uint8_t Checksum(const std::uint8_t* bytes, std::size_t count);

// Writes the command frame for payload into frame (payloadLength + 9 bytes, which the caller
// provides) and returns its length.
std::size_t BuildFrame(std::uint8_t sequence, const std::uint8_t* payload, std::size_t payloadLength,
                       std::uint8_t* frame);

struct TDecodedFrame {
    TDecodeResult result;
    std::uint8_t control;
    // Declared payload length after the 2 MiB cut.
    std::uint32_t declaredLength;
    // Where the payload starts inside the delivery, and how many of its bytes the delivery holds.
    const std::uint8_t* payload;
    std::size_t payloadLength;
    // The declared length was above 2 MiB and was cut.
    bool truncated;
    std::uint32_t originalLength;
};

// Decodes a delivery (count >= 1 bytes) from its first byte. A delivery shorter than the frame it
// declares yields the payload bytes it holds and, with its checksum byte missing, a checksum error.
TDecodedFrame DecodeFrame(const std::uint8_t* bytes, std::size_t count);

} // namespace vexorlink
