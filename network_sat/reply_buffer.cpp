/*
 * Owns the single static reply area. Callers either write into it through ReplyBuffer and then
 * call CommitReply, or copy an answer in through StoreReply. The largest length committed since
 * the last clear is tracked so that ClearReply zeroes only bytes that may hold data.
 */
#include "network_sat/reply_buffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tolmarlink {

namespace {

char gReply[kMaxReplyLength + 1];
// Bytes of gReply that may be non-zero: the length of the last reply stored.
std::size_t gReplyUsed = 0;

}  // namespace

char* ReplyBuffer() {
    return gReply;
}

void ClearReply() {
    // Zeroes one byte past the used length so the old terminator is also cleared, capped at the
    // array size.
    std::memset(gReply, 0, std::min(gReplyUsed + 1, sizeof gReply));
    gReplyUsed = 0;
}

void StoreReply(const char* bytes, std::size_t length) {
    length = std::min(length, kMaxReplyLength);
    std::memcpy(gReply, bytes, length);
    CommitReply(length);
}

void CommitReply(std::size_t length) {
    length = std::min(length, kMaxReplyLength);
    gReply[length] = '\0';
    // Taking the maximum means a short reply after a long one still leaves the long one's tail
    // marked for the next clear.
    gReplyUsed = std::max(gReplyUsed, length);
}

void ComposeBusyReply(int numeroSessao, int family) {
    const bool documentFamily = family == 6 || family == 7;
    // For session 123 and family 6 this gives "000123|06098||SAT em processamento. Tente
    // Novamente.||", well under the 128-byte limit.
    const int written = std::snprintf(gReply, 128, "%06d|%02d098|%sSAT em processamento. Tente Novamente.||",
                                      numeroSessao, family, documentFamily ? "|" : "");
    CommitReply(written > 0 ? static_cast<std::size_t>(written) : 0);
}

}  // namespace tolmarlink
