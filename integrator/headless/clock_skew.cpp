/*
 * Measures how far the local clock is from a server's clock. FindDateHeader pulls the Date value
 * out of the raw reply headers, ParseHttpDate turns it into a time point, ClockSkew compares it
 * with the midpoint of the request, and DescribeSkew puts the result into words. Every parser
 * returns nullopt rather than throwing on bad input.
 */
#include "integrator/headless/clock_skew.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace integrator::headless {
namespace {

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Only trailing "\r" is stripped, which removes the CR left by splitting CRLF header lines on
// "\n".
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// Exactly `width` digits at `position`; -1 otherwise.
int Digits(std::string_view text, std::size_t position, std::size_t width) {
    // The bounds check comes first, because from_chars must not read past the view.
    if (position + width > text.size()) {
        return -1;
    }
    int value = 0;
    const char* first = text.data() + position;
    const auto [end, error] = std::from_chars(first, first + width, value);
    // `end` must land exactly on the last position, so "4x" fails even though from_chars reads the
    // 4.
    return error == std::errc() && end == first + width ? value : -1;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian calendar).
long DaysFromCivil(int year, unsigned month, unsigned day) {
    // Counts years from March, so a leap day falls at the end of the counted year. Trace for
    // 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and
    // 4*146097+135080-719468 = 0.
    year -= month <= 2 ? 1 : 0;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return static_cast<long>(era) * 146097 + static_cast<long>(dayOfEra) - 719468;
}

bool IsLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

// Headers are split on "\n" and only the first colon of a line is used, so the colons in "Date:
// Sun, 06 Nov 1994 08:49:37 GMT" stay in the value. A name with a space before the colon does not
// match.
std::optional<std::string> FindDateHeader(std::string_view headers) {
    std::size_t start = 0;
    while (start < headers.size()) {
        std::size_t end = headers.find('\n', start);
        if (end == std::string_view::npos) {
            end = headers.size();
        }
        const std::string_view line = headers.substr(start, end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && EqualsIgnoringCase(line.substr(0, colon), "Date")) {
            return std::string(Trim(line.substr(colon + 1)));
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text) {
    // "Sun, 06 Nov 1994 08:49:37 GMT": fixed positions, 29 characters.
    static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    text = Trim(text);
    // Each separator is checked at its fixed index: 3-4 ", ", 7, 11 and 16 spaces, 19 and 22
    // colons, 25 on " GMT". The weekday name at 0-2 is not checked.
    if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
        return std::nullopt;
    }
    const auto month = std::find(kMonths.begin(), kMonths.end(), text.substr(8, 3));
    const int day = Digits(text, 5, 2);
    const int year = Digits(text, 12, 4);
    const int hour = Digits(text, 17, 2);
    const int minute = Digits(text, 20, 2);
    const int second = Digits(text, 23, 2);
    // Second 60 is let through for a leap second and simply rolls into the next minute. Years
    // before 1970 are refused.
    if (month == kMonths.end() || day < 1 || year < 1970 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60) {
        return std::nullopt;
    }
    const unsigned monthNumber = static_cast<unsigned>(month - kMonths.begin()) + 1;
    static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Only February changes length, for example 29 days in 2024 but 28 in 1900.
    const int daysInMonth = kDays[monthNumber - 1] + (monthNumber == 2 && IsLeap(year) ? 1 : 0);
    if (day > daysInMonth) {
        return std::nullopt;
    }
    const long days = DaysFromCivil(year, monthNumber, static_cast<unsigned>(day));
    // The seconds are computed in long arithmetic so that far dates do not overflow an int.
    return std::chrono::system_clock::time_point(
        std::chrono::seconds(days * 86400L + hour * 3600L + minute * 60L + second));
}

std::chrono::seconds ClockSkew(std::chrono::system_clock::time_point sent,
                               std::chrono::system_clock::time_point received,
                               std::chrono::system_clock::time_point serverDate) {
    // Example: sent at 10:00:00.000 and received at 10:00:01.000 gives a local time of
    // 10:00:00.500. A server date of 10:00:00 plus the 500 ms gives a skew of 0.
    const auto local = sent + (received - sent) / 2;
    // The server's date has whole seconds: its second began up to a second before it was written.
    const auto server = serverDate + std::chrono::milliseconds(500);
    // Rounds to the nearest second, so a difference of 1.4 s reports as 1 s.
    return std::chrono::round<std::chrono::seconds>(local - server);
}

// Example: -3 s gives "relógio local 3 s atrasado".
std::string DescribeSkew(std::chrono::seconds skew) {
    if (skew.count() == 0) {
        return "relógio local em dia";
    }
    const long long size = skew.count() < 0 ? -skew.count() : skew.count();
    return "relógio local " + std::to_string(size) + " s " + (skew.count() > 0 ? "adiantado" : "atrasado");
}

}  // namespace integrator::headless
