#pragma once
// The library's process-wide state: the error record, the static buffers and the session-number
// history. Everything lives in static storage so that no call allocates and every returned pointer
// stays valid until the next call.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vexorlink {

constexpr std::size_t kBufferSize = 2097152;

// Codes of the error record.
constexpr std::int32_t kCodeOk = 0;
constexpr std::int32_t kCodeNoExchange = 1;
constexpr std::int32_t kCodeChecksum = 3;
constexpr std::int32_t kCodeUnknownControl = 4;
constexpr std::int32_t kCodeStarting = 170;
constexpr std::int32_t kCodeTimeout = 32768;

constexpr std::size_t kMessageSize = 300;

// Byte layout copied out by CodigoErro: code, then the message.
struct TErrorRecord {
    // Written by the receive thread while the caller's thread waits on it.
    std::atomic<std::int32_t> code;
    char message[kMessageSize];
};
static_assert(sizeof(std::atomic<std::int32_t>) == 4 && alignof(std::atomic<std::int32_t>) == 4);
static_assert(sizeof(TErrorRecord) == 304);

extern TErrorRecord ErrorRecord;

extern char CommandBuffer[kBufferSize];
// One byte more than the largest payload, so a full payload is still NUL-terminated.
extern char ReplyBuffer[kBufferSize + 1];
// Number of payload bytes the last delivery copied into ReplyBuffer.
extern std::size_t ReplyLength;
extern char StatusBuffer[kBufferSize];
extern char FieldBuffer[kBufferSize];
extern unsigned char CompressionBuffer[kBufferSize];
extern unsigned char DecompressionBuffer[kBufferSize];

void SetMessage(const char* text);
void FormatMessage(const char* format, const char* argument);

// Sets the code and wakes a caller blocked in WaitForReply.
void SetCode(std::int32_t code);

// Blocks until the code becomes 0 or the wall clock, read in whole seconds, has advanced by
// limitSeconds from startSeconds. Returns the code seen last.
std::int32_t WaitForReply(std::int64_t startSeconds, int limitSeconds);
// Blocks until the code becomes 0 or the monotonic clock passes deadlineMs.
std::int32_t WaitForReplyUntilTick(std::int64_t deadlineMs);

// Session numbers: the per-thread 15-bit generator, checked against the last 100 numbers drawn.
struct TSessionHistory {
    std::int32_t numbers[100];
    int next;
};

// One step of the generator: state = state * 22695477 + 1, output (state >> 16) & 0x7FFF.
int NextRandom(std::uint32_t& state);
// Draws a number for the milliseconds part ms, retrying while it is in history, and records it.
int DrawSessionNumber(int ms, std::uint32_t& state, TSessionHistory& history);
// Draws with the calling thread's generator, the current local milliseconds and the library's history.
int NewSessionNumber();

} // namespace vexorlink
