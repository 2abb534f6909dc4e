#pragma once
// Reading the device's reply text: the field scan, the compressed block of a sale reply and the cut
// of a refused sale. Pure functions over the caller's buffers.

#include <cstddef>

namespace vexorlink {

struct TScanFields {
    char* returnCode;
    std::size_t returnCodeSize;
    char* message;
    std::size_t messageSize;
};

// Fields are separated by "|" up to the NUL. Field 1 (session) is skipped, field 2 goes to
// returnCode, field 3 (short scan) or field 4 (long scan) to message. Every field touched must be
// non-empty. Fields longer than their destination are cut.
bool ScanReply(const char* reply, bool longScan, const TScanFields& fields);

// Offset of the sixth "|" of the text, or -1.
long SixthPipe(const char* reply);

// A reply may carry, right after its sixth "|", a 4-byte little-endian length and a zlib
// stream. When the length is not 0 and the stream expands, the text after the sixth "|" is replaced
// by the expanded text; otherwise the reply stays exactly as received.
// replyLength is the number of bytes received; replyCapacity the size of the reply's buffer.
using TUncompressFn = int (*)(unsigned char* dest, unsigned long* destLen, const unsigned char* source,
                              unsigned long sourceLen);
bool ExpandCompressedBlock(char* reply, std::size_t replyLength, std::size_t replyCapacity,
                           TUncompressFn uncompressFn, unsigned char* scratch, std::size_t scratchSize);

// A sale refused by the device (return code strictly between 6000 and 7000) loses its sixth "|"
// and everything after it.
void CutRefusedSale(char* reply, const char* returnCode);

} // namespace vexorlink
