// Reading a server's clock from its Date header, and how far ours is from it.

#include "integrator/headless/clock_skew.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace integrator::headless;
using std::chrono::seconds;
using std::chrono::system_clock;

system_clock::time_point Epoch(long long value) {
    return system_clock::time_point(seconds(value));
}

TEST(ClockSkew, DateHeaderIsFoundInAnyLetterCaseAndOnlyByItsName) {
    const struct {
        const char* headers;
        std::optional<std::string> date;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n",
         "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"HTTP/1.1 404 Not Found\r\ndate:Sun, 06 Nov 1994 08:49:37 GMT  \r\n",
         "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"HTTP/1.1 200 OK\r\nX-Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nLast-Modified: x\r\n", std::nullopt},
        {"HTTP/1.1 200 OK\r\nDated: tomorrow\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindDateHeader(c.headers), c.date) << c.headers;
    }
}

TEST(ClockSkew, HttpDatesAreReadInTheFixedFormOnly) {
    const struct {
        const char* text;
        std::optional<long long> epoch;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},     {"Thu, 29 Feb 2024 00:00:00 GMT", 1709164800},
        {"Sat, 31 Dec 2016 23:59:59 GMT", 1483228799},    {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Wed, 29 Feb 2023 00:00:00 GMT", std::nullopt},  // not a leap year
        {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},  {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},  {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
        {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt}, {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},   {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseHttpDate(c.text);
        ASSERT_EQ(parsed.has_value(), c.epoch.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(*parsed, Epoch(*c.epoch)) << c.text;
        }
    }
}

TEST(ClockSkew, SkewIsTakenAtTheMiddleOfTheRoundTrip) {
    // The request left at 1000 s and its answer came back at 1001 s: the server wrote its date at
    // about 1000.5 s of our clock, somewhere within the second its header names.
    const auto sent = Epoch(1000);
    const auto received = Epoch(1001);
    EXPECT_EQ(ClockSkew(sent, received, Epoch(1000)), seconds(0));
    EXPECT_EQ(ClockSkew(sent, received, Epoch(700)), seconds(300));
    EXPECT_EQ(ClockSkew(sent, received, Epoch(1600)), seconds(-600));
    // A slow answer does not count as skew: only half of it is taken off.
    EXPECT_EQ(ClockSkew(Epoch(1000), Epoch(1021), Epoch(1010)), seconds(0));
}

TEST(ClockSkew, DescriptionSaysWhichWayTheClockIsOff) {
    EXPECT_EQ(DescribeSkew(seconds(0)), "relógio local em dia");
    EXPECT_EQ(DescribeSkew(seconds(5)), "relógio local 5 s adiantado");
    EXPECT_EQ(DescribeSkew(seconds(-125)), "relógio local 125 s atrasado");
}

}  // namespace
