/*
 * Parses command frames out of the serial byte stream and builds the data frames that carry
 * replies back. TCommandReader keeps every byte given to Feed in FBuffer, and Take removes one
 * item per call from its front, so a caller feeds a chunk and then calls Take until it returns
 * NeedMore. In a command frame, byte 0 is 0x01, bytes 4..7 hold the payload length, the payload
 * starts at byte 8, and the last byte is a checksum. A data frame has a 13-byte header instead,
 * with the length at bytes 9..12.
 */
#include "tools/vsat_sim/command_frames.h"

namespace vsatsim {

namespace {

std::uint32_t ReadLength(const std::uint8_t* at)
{
    // Little-endian, so the bytes 05 01 00 00 give 261.
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

} // namespace

void TCommandReader::Feed(const std::uint8_t* bytes, std::size_t count)
{
    FBuffer.insert(FBuffer.end(), bytes, bytes + count);
}

TCommandReader::TOutcome TCommandReader::Take(TCommandFrame& frame)
{
    if (FBuffer.empty()) {
        return TOutcome::NeedMore;
    }
    // Everything up to the next 0x01 is dropped, or the whole buffer if there is none, so the
    // following call starts on a control byte.
    if (FBuffer[0] != 0x01) {
        std::size_t skip = 1;
        while (skip < FBuffer.size() && FBuffer[skip] != 0x01) {
            ++skip;
        }
        FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(skip));
        return TOutcome::Garbage;
    }
    // Eight bytes are needed before the length field can be read.
    if (FBuffer.size() < 8) {
        return TOutcome::NeedMore;
    }
    std::uint32_t length = ReadLength(&FBuffer[4]);
    if (length > kMaxCommandPayload) {
        // Only the 0x01 is dropped, so a real frame that starts inside these bytes can still be
        // found on a later call.
        FBuffer.erase(FBuffer.begin());
        return TOutcome::Garbage;
    }
    // Eight header bytes, the payload and one checksum byte, so a length of 3 needs 12 bytes.
    std::size_t total = 9 + static_cast<std::size_t>(length);
    if (FBuffer.size() < total) {
        return TOutcome::NeedMore;
    }
    unsigned sum = 0;
    // Sums every byte between the 0x01 and the checksum, and only the low 8 bits are compared.
    for (std::size_t i = 1; i < total - 1; ++i) {
        sum += FBuffer[i];
    }
    bool valid = static_cast<std::uint8_t>(sum) == FBuffer[total - 1];
    if (valid) {
        frame.sequence = FBuffer[1];
        frame.payload.assign(reinterpret_cast<const char*>(&FBuffer[8]), length);
    }
    // The frame's bytes are consumed even when the checksum fails; in that case frame is left as
    // it was.
    FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(total));
    return valid ? TOutcome::Frame : TOutcome::BadChecksum;
}

std::string DataFrame(std::uint8_t sequence, const std::string& payload)
{
    std::string frame;
    // Thirteen header bytes plus the checksum.
    frame.reserve(payload.size() + 14);
    frame.push_back('\x01');
    // Header bytes: the command's sequence, then zeros.
    frame.push_back(static_cast<char>(sequence));
    frame.append(7, '\0');
    auto length = static_cast<std::uint32_t>(payload.size());
    // Length at bytes 9..12, least significant byte first.
    for (int i = 0; i < 4; ++i) {
        frame.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    }
    frame += payload;
    unsigned sum = 0;
    for (std::size_t i = 1; i < frame.size(); ++i) {
        sum += static_cast<unsigned char>(frame[i]);
    }
    frame.push_back(static_cast<char>(sum & 0xFF));
    return frame;
}

} // namespace vsatsim
