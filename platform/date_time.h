#pragma once

#include <chrono>
#include <string>

namespace platform {

using TDateTime = std::chrono::system_clock::time_point;

// Date and time in the local time zone, written as the shop's system writes them. The Brazilian
// Windows short date and long time ("dd/mm/yyyy" and "hh:mm:ss") are the forms the service's
// support staff read in every log, so they are used on every platform.

// Short date, a space and the long time; the time is left out when it is exactly midnight, as the
// original program's date-to-text conversion does.
std::string FormatDateTime(TDateTime when);

// The short date alone.
std::string FormatDate(TDateTime when);

// "ddmmyy_hhmmss": day, month, two-digit year, an underscore, 24-hour time, each in two digits.
std::string FormatCompactDateTime(TDateTime when);

// The local calendar date and time as a time point (seconds only), for tests and fixed data.
TDateTime MakeLocalDateTime(int year, int month, int day, int hour, int minute, int second);

}  // namespace platform
