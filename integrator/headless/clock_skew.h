#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// The shop's clock against a server's: read from the `Date` header of an HTTP reply.
namespace integrator::headless {

// Beyond this the clock needs fixing. The authorisers refuse an NF-e whose emission time lies more
// than 5 minutes after their own clock, and an NFC-e sent more than 5 minutes after its emission
// time; the cloud host's clock is only a stand-in for theirs, and a document spends time in the
// queue, so the line is drawn well inside those 5 minutes.
inline constexpr std::chrono::seconds kMaxClockSkew{120};

// The value of the first `Date` header (name in any letter case) in a block of HTTP reply headers;
// nullopt when there is none.
std::optional<std::string> FindDateHeader(std::string_view headers);

// An HTTP date in the IMF-fixdate form ("Sun, 06 Nov 1994 08:49:37 GMT"); nullopt for anything else.
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text);

// How far the local clock is ahead of the server's (negative: behind), whole seconds.
// `sent` and `received` bracket the request, so half its round trip is taken off.
std::chrono::seconds ClockSkew(std::chrono::system_clock::time_point sent,
                               std::chrono::system_clock::time_point received,
                               std::chrono::system_clock::time_point serverDate);

// "relógio local 3 s adiantado" / "... atrasado" / "relógio local em dia".
std::string DescribeSkew(std::chrono::seconds skew);

}  // namespace integrator::headless
