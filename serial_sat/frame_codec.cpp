/*
 * Builds command frames for the device and decodes what the device sends, using stateless
 * functions over buffers the caller owns. BuildFrame fills the caller's buffer and seals it with
 * Checksum. DecodeFrame sorts a delivery by its first byte. Single-byte control frames return at
 * once. A data frame has its little-endian length read and capped, gets a payload pointer into the
 * delivery, and has its trailing checksum checked with the same Checksum.
 */
#include "serial_sat/frame_codec.h"

#include <algorithm>
#include <cstring>

namespace vexorlink {

std::uint8_t Checksum(const std::uint8_t* bytes, std::size_t count)
{
    // The sum is kept unsigned and cut to eight bits on return, which gives the sum modulo 256:
    // bytes FF and 02 sum to 0x101 and give 01.
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    return static_cast<std::uint8_t>(sum);
}

std::size_t BuildFrame(std::uint8_t sequence, const std::uint8_t* payload, std::size_t payloadLength,
                       std::uint8_t* frame)
{
    frame[0] = 0x01;
    frame[1] = sequence;
    frame[2] = 0x00;
    frame[3] = 0x00;
    // The length goes in little-endian at bytes 4 to 7, so a 300-byte payload writes 2C 01 00 00.
    auto length = static_cast<std::uint32_t>(payloadLength);
    for (int i = 0; i < 4; ++i) {
        frame[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    if (payloadLength > 0) {
        std::memcpy(frame + 8, payload, payloadLength);
    }
    // The checksum covers the sequence, the two zero bytes, the length and the payload, which is 7
    // + payloadLength bytes from frame + 1. The whole frame is therefore payloadLength + 9 bytes.
    frame[8 + payloadLength] = Checksum(frame + 1, 7 + payloadLength);
    return payloadLength + kCommandOverhead;
}

TDecodedFrame DecodeFrame(const std::uint8_t* bytes, std::size_t count)
{
    TDecodedFrame decoded{};
    decoded.control = bytes[0];
    switch (decoded.control) {
    case 0x06:
        decoded.result = kDecodedAck;
        return decoded;
    case 0x11:
        decoded.result = kDecodedXon;
        return decoded;
    case 0x15:
        decoded.result = kDecodedNak;
        return decoded;
    case 0x16:
        decoded.result = kDecodedSyn;
        return decoded;
    case 0x01:
        break;
    default:
        decoded.result = kDecodedUnknownControl;
        return decoded;
    }

    // Bytes missing from a short delivery count as zero in the declared length.
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // The length sits at bytes 9 to 12, after the control byte and eight header bytes.
        if (9 + i < count) {
            length |= static_cast<std::uint32_t>(bytes[9 + i]) << (8 * i);
        }
    }
    decoded.originalLength = length;
    if (length > kMaxPayload) {
        decoded.truncated = true;
        length = static_cast<std::uint32_t>(kMaxPayload);
    }
    decoded.declaredLength = length;

    // The payload starts at offset 13. A 10-byte delivery has none available, and its payload
    // pointer is its end.
    std::size_t available = count > kDataHeaderSize ? count - kDataHeaderSize : 0;
    decoded.payload = bytes + std::min(count, kDataHeaderSize);
    decoded.payloadLength = std::min<std::size_t>(length, available);
    // A frame needs its header, its capped length and one checksum byte, so a length of 5 needs 19
    // bytes.
    if (count < kDataHeaderSize + length + 1) {
        decoded.result = kDecodedChecksumError;
        return decoded;
    }
    std::uint8_t sum = Checksum(bytes + 1, kDataHeaderSize - 1 + length);
    decoded.result = sum == bytes[kDataHeaderSize + length] ? kDecodedData : kDecodedChecksumError;
    return decoded;
}

} // namespace vexorlink
