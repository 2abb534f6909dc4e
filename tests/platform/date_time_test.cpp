/*
 * Checks three formatters against fixed local times: date with 24-hour time, date alone, and
 * compact ddmmyy_hhmmss. The cases include a leap day and the last second of a year.
 */
#include "platform/date_time.h"

#include <gtest/gtest.h>

namespace {

using platform::MakeLocalDateTime;

TEST(DateTime, WritesTheShopsShortDateAndLongTime) {
    struct TCase {
        platform::TDateTime When;
        std::string DateTime;
        std::string Date;
        std::string Compact;
    };
    // At exactly midnight FormatDateTime gives the date alone, yet one millisecond later it writes
    // 00:00:00. The date and compact formats are the same in both cases.
    const TCase cases[] = {
        {MakeLocalDateTime(2024, 2, 29, 13, 5, 9), "29/02/2024 13:05:09", "29/02/2024", "290224_130509"},
        {MakeLocalDateTime(2009, 12, 31, 23, 59, 59), "31/12/2009 23:59:59", "31/12/2009", "311209_235959"},
        // Exactly midnight: the date alone, as the original conversion writes it.
        {MakeLocalDateTime(2026, 1, 2, 0, 0, 0), "02/01/2026", "02/01/2026", "020126_000000"},
        {MakeLocalDateTime(2026, 1, 2, 0, 0, 0) + std::chrono::milliseconds(1), "02/01/2026 00:00:00",
         "02/01/2026", "020126_000000"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(platform::FormatDateTime(c.When), c.DateTime);
        EXPECT_EQ(platform::FormatDate(c.When), c.Date);
        EXPECT_EQ(platform::FormatCompactDateTime(c.When), c.Compact);
    }
}

}  // namespace
