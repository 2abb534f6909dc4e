#pragma once

#include <string>

namespace sat_client {

// A calendar date and time of day as the CF-e and the device's status carry them. The zero value
// (all fields 0) stands for "no date": a field that was missing or could not be read.
struct TDateTime {
    int Year = 0;
    int Month = 0;
    int Day = 0;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;

    bool IsZero() const {
        return Year == 0 && Month == 0 && Day == 0 && Hour == 0 && Minute == 0 && Second == 0;
    }
    bool operator==(const TDateTime&) const = default;
};

// True when the parts name a real day of the Gregorian calendar (years 1 to 9999).
bool IsValidDate(int year, int month, int day);
// True when the parts name a real time of day (00:00:00 to 23:59:59).
bool IsValidTime(int hour, int minute, int second);

// The current local date and time.
TDateTime Now();

// "dd/mm/yyyy" and "dd/mm/yyyy hh:nn:ss", the short date and long time formats of a Brazilian
// installation; like platform::FormatDateTime, the time is left out when it is exactly midnight.
// The zero value shows as the day the original date arithmetic starts from, 30/12/1899, which is
// how the integrator has always displayed an unset date.
std::string FormatDate(const TDateTime& value);
std::string FormatDateTime(const TDateTime& value);

// "YYYYMMDD" and "hhmmss", the forms of the CF-e's date and time elements.
std::string FormatCompactDate(const TDateTime& value);
std::string FormatCompactTime(const TDateTime& value);

}  // namespace sat_client
