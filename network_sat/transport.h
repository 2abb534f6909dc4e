#pragma once

#include <cstddef>

namespace tolmarlink {

constexpr int kExchangeOk = 0;
constexpr int kNoAnswer = -2;

// Requests go to port 8016, the clock push to port 8017; both are fixed by the device.
constexpr const char* kRequestPort = "8016";
constexpr const char* kClockPort = "8017";

// One exchange on a fresh connection: connect, send the whole request, collect the answer into the
// reply buffer. kExchangeOk when anything arrived (the answer is then in ReplyBuffer()).
int SendAndReceive(const unsigned char* request, long length, long cap, long budgetMs);

// Pushes the clock once per process, then tries SendAndReceive up to three times, 10 ms apart, but
// only while the failures are quick: once 400 ms have passed a failure is final, so an attempt
// that waited out its budget is never repeated.
int SendAndReceiveRetry(const unsigned char* request, long length, long cap, long budgetMs);

// Sends the current UTC time as "YYYYMMDDhhmmss"; true when the device answered "OK" and a NUL.
bool SendDateTime();

// Whether a clock push has succeeded in this process.
bool ClockPushed();

}  // namespace tolmarlink
