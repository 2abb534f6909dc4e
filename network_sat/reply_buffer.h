#pragma once

#include <cstddef>

namespace tolmarlink {

// The one process-wide reply area every export hands back to its caller. It is sized for the largest
// answer the device can give plus the terminating NUL, so no reply is ever allocated for the caller.
constexpr std::size_t kMaxReplyLength = 15360000;

char* ReplyBuffer();

// Leaves the area holding the empty string. Only the bytes the previous reply used are zeroed: a
// ConsultarSAT after a large sale must not rewrite 15 MB it never touched.
void ClearReply();

// Copies an answer of `length` bytes (at most kMaxReplyLength are kept) and terminates it.
void StoreReply(const char* bytes, std::size_t length);

// Marks the first `length` bytes, already written in place, as the reply and terminates them.
void CommitReply(std::size_t length);

// The reply composed when the device gave no answer: "%06d|" + family + "098|" + the busy text;
// the sale and cancellation families carry one empty field more, where their alert code sits.
void ComposeBusyReply(int numeroSessao, int family);

}  // namespace tolmarlink
