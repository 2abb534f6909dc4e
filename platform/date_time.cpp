/*
 * Formats and builds TDateTime values in the local time zone through the C library. LocalTime
 * converts with localtime_r and throws when the value cannot be placed in the calendar. Format
 * runs strftime on the result, and each public formatter only chooses the pattern.
 * FormatCompactDateTime gives two-digit day, month and year, an underscore, then hour, minute and
 * second.
 */
#include "platform/date_time.h"

#include <ctime>
#include <stdexcept>

namespace platform {
namespace {

std::tm LocalTime(TDateTime when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        throw std::runtime_error("date outside the range of the local calendar");
    }
    return local;
}

std::string Format(TDateTime when, const char* pattern) {
    std::tm local = LocalTime(when);
    char buffer[64];
    size_t size = std::strftime(buffer, sizeof buffer, pattern, &local);
    // strftime reports the number of bytes written; the patterns here need at most 19 bytes, well
    // within the buffer.
    return std::string(buffer, size);
}

}  // namespace

std::string FormatDateTime(TDateTime when) {
    std::tm local = LocalTime(when);
    // Midnight with a fraction of a second is not midnight for the original conversion either.
    auto sinceSecond = when - std::chrono::floor<std::chrono::seconds>(when);
    // Only an instant exactly at local midnight, with no fraction, drops the time part and prints
    // the date alone.
    if (local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0 && sinceSecond.count() == 0) {
        return FormatDate(when);
    }
    return Format(when, "%d/%m/%Y %H:%M:%S");
}

std::string FormatDate(TDateTime when) {
    return Format(when, "%d/%m/%Y");
}

std::string FormatCompactDateTime(TDateTime when) {
    return Format(when, "%d%m%y_%H%M%S");
}

TDateTime MakeLocalDateTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A value of -1 lets mktime decide whether daylight saving applies on that local date.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

}  // namespace platform
