/*
 * Checks, reads and formats TDateTime values. FormatDate, FormatDateTime and FormatCompactDate
 * first pass the value through Exibivel, so an unset (all-zero) date prints as the fixed day
 * kDiaZero rather than as zeros. FormatCompactTime prints the fields exactly as they are. Now
 * builds a value from the local clock.
 */
#include "sat_client/date_time.h"

#include <cstdio>
#include <ctime>

namespace sat_client {
namespace {

// The zero value is shown as the first day of the date arithmetic the integrator's displays use.
constexpr TDateTime kDiaZero{1899, 12, 30, 0, 0, 0};

// Returns a reference either to the static constant or to the argument itself, so the result lives
// only as long as the argument does.
const TDateTime& Exibivel(const TDateTime& value) {
    return value.IsZero() ? kDiaZero : value;
}

}  // namespace

bool IsValidDate(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) {
        return false;
    }
    static constexpr int kDias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2000 is a leap year, but 1900 is not, because it is divisible by 100 and not
    // by 400. So 29/02/1900 is rejected.
    bool bissexto = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int dias = kDias[month - 1] + (month == 2 && bissexto ? 1 : 0);
    return day <= dias;
}

bool IsValidTime(int hour, int minute, int second) {
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60;
}

TDateTime Now() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    // std::tm counts years from 1900 and months from 0, hence the offsets. For example, tm_year
    // 124 and tm_mon 0 give year 2024, month 1.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

std::string FormatDate(const TDateTime& value) {
    const TDateTime& v = Exibivel(value);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d", v.Day, v.Month, v.Year);
    return buffer;
}

std::string FormatDateTime(const TDateTime& value) {
    const TDateTime& v = Exibivel(value);
    // Tested on the displayed value, so the zero date also takes this branch and shows only
    // "30/12/1899".
    if (v.Hour == 0 && v.Minute == 0 && v.Second == 0) {
        return FormatDate(v);
    }
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d %02d:%02d:%02d", v.Day, v.Month, v.Year, v.Hour,
                  v.Minute, v.Second);
    return buffer;
}

std::string FormatCompactDate(const TDateTime& value) {
    const TDateTime& v = Exibivel(value);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", v.Year, v.Month, v.Day);
    return buffer;
}

std::string FormatCompactTime(const TDateTime& value) {
    // No Exibivel here, so the zero value prints as "000000".
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d%02d%02d", value.Hour, value.Minute, value.Second);
    return buffer;
}

}  // namespace sat_client
