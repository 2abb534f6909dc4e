/*
 * Defines the process-wide error record and static buffers declared in the header. It also
 * provides the handshake between the receive thread, which sets the code, and a caller waiting for
 * it. Both waits and SetCode share one mutex and condition variable. Session numbers come from a
 * linear congruential generator whose state is per thread, checked against a ring of the last 100
 * numbers drawn.
 */
#include "serial_sat/library_state.h"

#include "serial_sat/platform_os.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace vexorlink {

TErrorRecord ErrorRecord{};

char CommandBuffer[kBufferSize];
char ReplyBuffer[kBufferSize + 1];
std::size_t ReplyLength = 0;
char StatusBuffer[kBufferSize];
char FieldBuffer[kBufferSize];
unsigned char CompressionBuffer[kBufferSize];
unsigned char DecompressionBuffer[kBufferSize];

namespace {

std::mutex CodeMutex;
std::condition_variable CodeChanged;
TSessionHistory SessionHistory{};
thread_local std::uint32_t GeneratorState = 1;

} // namespace

void SetMessage(const char* text)
{
    // Clearing the whole message first keeps the copied-out record free of a longer earlier
    // message's tail. Text is cut at 299 characters plus the NUL.
    std::memset(ErrorRecord.message, 0, kMessageSize);
    std::snprintf(ErrorRecord.message, kMessageSize, "%s", text);
}

void FormatMessage(const char* format, const char* argument)
{
    std::memset(ErrorRecord.message, 0, kMessageSize);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(ErrorRecord.message, kMessageSize, format, argument);
#pragma GCC diagnostic pop
}

void SetCode(std::int32_t code)
{
    {
        // The code is stored under the waiters' mutex, so it cannot land between a waiter's check
        // and its wait. The notify that follows is therefore never missed.
        std::lock_guard lock(CodeMutex);
        ErrorRecord.code.store(code);
    }
    CodeChanged.notify_all();
}

std::int32_t WaitForReply(std::int64_t startSeconds, int limitSeconds)
{
    std::unique_lock lock(CodeMutex);
    for (;;) {
        std::int32_t code = ErrorRecord.code.load();
        // Seconds are whole: with start 100 and limit 3 it returns once the clock reads 103. Every
        // wake, spurious or not, re-reads the code.
        if (code == kCodeOk || WallClockSeconds() - startSeconds >= limitSeconds) {
            return code;
        }
        CodeChanged.wait_until(lock, WallClockTimePoint(startSeconds + limitSeconds));
    }
}

std::int32_t WaitForReplyUntilTick(std::int64_t deadlineMs)
{
    std::unique_lock lock(CodeMutex);
    for (;;) {
        std::int32_t code = ErrorRecord.code.load();
        std::int64_t now = TickCountMs();
        if (code == kCodeOk || now >= deadlineMs) {
            return code;
        }
        // Waits only for what remains before the deadline, then the loop checks again.
        CodeChanged.wait_for(lock, std::chrono::milliseconds(deadlineMs - now));
    }
}

int NextRandom(std::uint32_t& state)
{
    // From state 1 the next state is 22695478, and the output is 22695478 >> 16 = 346.
    state = state * 22695477u + 1u;
    return static_cast<int>((state >> 16) & 0x7FFFu);
}

int DrawSessionNumber(int ms, std::uint32_t& state, TSessionHistory& history)
{
    for (;;) {
        // NextRandom is at most 32767, below the modulus for any ms from 0 to 999, so n ranges
        // from ms to ms + 32767. For example, ms 250 and draw 346 give 596.
        int n = ms + NextRandom(state) % (1000000 - ms);
        bool seen = false;
        for (std::int32_t previous : history.numbers) {
            if (previous == n) {
                seen = true;
                break;
            }
        }
        if (!seen) {
            // The ring index wraps at 100, overwriting the oldest number.
            history.numbers[history.next] = n;
            history.next = (history.next + 1) % 100;
            return n;
        }
    }
}

int NewSessionNumber()
{
    // Each thread's generator starts at state 1, so threads draw the same sequence, and the shared
    // history makes a repeated number be drawn again.
    return DrawSessionNumber(LocalTimeMilliseconds(), GeneratorState, SessionHistory);
}

} // namespace vexorlink
