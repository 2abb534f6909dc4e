/*
 * Carries requests to the device, one fresh TCP connection per exchange, and pushes the UTC clock
 * on a separate port. SendAndReceiveRetry is the entry for requests: it tries the clock push until
 * one succeeds in the process (gClockPushed), then repeats SendAndReceive while failures stay
 * quick. An answer lands in the shared reply buffer and is committed with its received length.
 */
#include "network_sat/transport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "network_sat/reply_buffer.h"
#include "network_sat/socket_client.h"
#include "network_sat/system_time.h"

namespace tolmarlink {

namespace {

constexpr long kRetryWindowMs = 400;
constexpr long kRetryPauseUs = 10000;
constexpr int kAttempts = 3;
constexpr long kClockBudgetMs = 1000;
constexpr std::size_t kClockAnswerCap = 99;

bool gClockPushed = false;

long Elapsed(long long since) {
    return static_cast<long>(NowMs() - since);
}

}  // namespace

bool ClockPushed() {
    return gClockPushed;
}

int SendAndReceive(const unsigned char* request, long length, long cap, long budgetMs) {
    const long long start = NowMs();
    TSocket connection = client_connect(kRequestPort);
    if (connection == kNoSocket) {
        return kNoAnswer;
    }
    if (client_send(connection, request, length, budgetMs) != 0) {
        CloseConnection(connection);
        return kNoAnswer;
    }
    TReceiveSink sink{ReplyBuffer(), kMaxReplyLength};
    // Receiving gets only what connect and send left of the budget: with 1000 ms given and 40 ms
    // spent, 960 ms remain.
    client_receive(connection, cap, budgetMs - Elapsed(start), sink);
    CloseConnection(connection);
    if (sink.count == 0) {
        return kNoAnswer;
    }
    // An answer longer than the buffer keeps its first kMaxReplyLength bytes.
    CommitReply(sink.count);
    return kExchangeOk;
}

int SendAndReceiveRetry(const unsigned char* request, long length, long cap, long budgetMs) {
    // A failed push does not hold back the request; it is tried again before the next request.
    if (!gClockPushed && SendDateTime()) {
        gClockPushed = true;
    }
    const long long start = NowMs();
    int result = kNoAnswer;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        result = SendAndReceive(request, length, cap, budgetMs);
        // Each attempt gets the full budgetMs, while the window counts from the first attempt.
        // Example: a refusal after 20 ms is followed by a 10 ms pause and a retry; a failure
        // reported after 450 ms ends the loop.
        if (result == kExchangeOk || Elapsed(start) > kRetryWindowMs) {
            return result;
        }
        if (attempt < kAttempts) {
            PauseMicroseconds(kRetryPauseUs);
        }
    }
    return result;
}

bool SendDateTime() {
    const std::tm now = UtcTimeNow();
    char stamp[16];
    const std::size_t stampLength = std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &now);
    // The bytes after "ERRO" are zero, and at most 99 bytes are copied in, so answer[99] stays NUL
    // and strcmp cannot run past the array.
    char answer[100] = "ERRO";

    const long long start = NowMs();
    TSocket connection = client_connect(kClockPort);
    if (connection == kNoSocket) {
        return false;
    }
    if (client_send(connection, reinterpret_cast<const unsigned char*>(stamp), static_cast<long>(stampLength),
                    kClockBudgetMs) != 0) {
        CloseConnection(connection);
        return false;
    }
    char received[kClockAnswerCap];
    TReceiveSink sink{received, kClockAnswerCap};
    client_receive(connection, static_cast<long>(kClockAnswerCap), kClockBudgetMs - Elapsed(start), sink);
    CloseConnection(connection);
    if (sink.count == 0) {
        return false;
    }
    std::memcpy(answer, received, std::min(sink.count, kClockAnswerCap));
    // "OK" must be followed by a NUL: two bytes "OK" alone leave the "RO" of "ERRO" behind them.
    return std::strcmp(answer, "OK") == 0;
}

}  // namespace tolmarlink
