#include "serial_sat/reply_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vexorlink {

namespace {

// Copies the field that starts at text (up to "|" or the end) into destination, cut to its size,
// and returns the position after the field, or null when the field is empty.
const char* TakeField(const char* text, char* destination, std::size_t size)
{
    std::size_t length = std::strcspn(text, "|");
    if (length == 0) {
        return nullptr;
    }
    if (destination != nullptr && size > 0) {
        std::size_t kept = std::min(length, size - 1);
        std::memcpy(destination, text, kept);
        destination[kept] = '\0';
    }
    return text[length] == '|' ? text + length + 1 : text + length;
}

} // namespace

bool ScanReply(const char* reply, bool longScan, const TScanFields& fields)
{
    char field3[100];
    const char* at = TakeField(reply, nullptr, 0);
    if (at == nullptr || (at = TakeField(at, fields.returnCode, fields.returnCodeSize)) == nullptr) {
        return false;
    }
    if (!longScan) {
        return TakeField(at, fields.message, fields.messageSize) != nullptr;
    }
    if ((at = TakeField(at, field3, sizeof field3)) == nullptr) {
        return false;
    }
    return TakeField(at, fields.message, fields.messageSize) != nullptr;
}

long SixthPipe(const char* reply)
{
    int pipes = 0;
    for (const char* at = reply; *at != '\0'; ++at) {
        if (*at == '|' && ++pipes == 6) {
            return at - reply;
        }
    }
    return -1;
}

bool ExpandCompressedBlock(char* reply, std::size_t replyLength, std::size_t replyCapacity,
                           TUncompressFn uncompressFn, unsigned char* scratch, std::size_t scratchSize)
{
    long sixth = SixthPipe(reply);
    if (sixth < 0) {
        return false;
    }
    std::size_t block = static_cast<std::size_t>(sixth) + 1;
    if (replyLength < block + 4) {
        return false;
    }
    const auto* lengthBytes = reinterpret_cast<const unsigned char*>(reply + block);
    std::uint32_t declared = static_cast<std::uint32_t>(lengthBytes[0]) |
                             static_cast<std::uint32_t>(lengthBytes[1]) << 8 |
                             static_cast<std::uint32_t>(lengthBytes[2]) << 16 |
                             static_cast<std::uint32_t>(lengthBytes[3]) << 24;
    if (declared == 0 || uncompressFn == nullptr) {
        return false;
    }
    // The stream's own end stops the expansion; the input is bounded by what was received and the
    // output by the room left behind the sixth "|" (with its terminating NUL).
    unsigned long expanded = std::min(scratchSize, replyCapacity - block - 1);
    const auto* source = reinterpret_cast<const unsigned char*>(reply + block + 4);
    if (uncompressFn(scratch, &expanded, source, static_cast<unsigned long>(replyLength - block - 4)) != 0) {
        return false;
    }
    std::memcpy(reply + block, scratch, expanded);
    reply[block + expanded] = '\0';
    return true;
}

void CutRefusedSale(char* reply, const char* returnCode)
{
    long code = std::strtol(returnCode, nullptr, 10);
    if (code > 6000 && code < 7000) {
        long sixth = SixthPipe(reply);
        if (sixth >= 0) {
            reply[sixth] = '\0';
        }
    }
}

} // namespace vexorlink
