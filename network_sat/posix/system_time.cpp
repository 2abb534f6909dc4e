/*
 * Wraps the POSIX clocks: a monotonic millisecond count for measuring intervals, the current
 * calendar time split into local or UTC fields, and a pause that survives signal interruptions.
 */
#include <time.h>

#include <cerrno>

#include "network_sat/system_time.h"

namespace tolmarlink {

long long NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 5 s and 250000000 ns give 5000 + 250 = 5250 ms.
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::tm LocalTimeNow() {
    const time_t now = time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return parts;
}

std::tm UtcTimeNow() {
    const time_t now = time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    return parts;
}

void PauseMicroseconds(long microseconds) {
    timespec rest{microseconds / 1000000, (microseconds % 1000000) * 1000};
    // nanosleep writes the unslept remainder back into rest, so each retry after EINTR sleeps only
    // what is left.
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

}  // namespace tolmarlink
