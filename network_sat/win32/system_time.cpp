#include <windows.h>

#include <ctime>

#include "network_sat/system_time.h"

namespace tolmarlink {

long long NowMs() {
    return static_cast<long long>(GetTickCount64());
}

std::tm LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_s(&parts, &now);
    return parts;
}

std::tm UtcTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_s(&parts, &now);
    return parts;
}

void PauseMicroseconds(long microseconds) {
    // Sleep counts whole scheduler ticks (up to 15.6 ms for a 500 us pause); a waitable timer is due
    // after the given time in 100 ns units, as close as the system's timer resolution allows.
    HANDLE timer = CreateWaitableTimerA(nullptr, TRUE, nullptr);
    if (timer == nullptr) {
        Sleep(static_cast<DWORD>((microseconds + 999) / 1000));
        return;
    }
    LARGE_INTEGER due{};
    due.QuadPart = -10LL * microseconds;
    if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        WaitForSingleObject(timer, INFINITE);
    }
    CloseHandle(timer);
}

}  // namespace tolmarlink
