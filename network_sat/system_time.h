#pragma once

#include <ctime>

namespace tolmarlink {

// Milliseconds of a clock that only moves forward: budgets and silences are measured with it, so
// an adjustment of the wall clock during an exchange cannot stretch or cut a wait.
long long NowMs();

// Calendar time now, local (log file names and lines) or UTC (the clock push).
std::tm LocalTimeNow();
std::tm UtcTimeNow();

void PauseMicroseconds(long microseconds);

}  // namespace tolmarlink
