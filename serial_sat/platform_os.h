#pragma once
// Operating-system services the library needs besides the serial port; one implementation per OS.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vexorlink {

// Wall clock in whole seconds, as the exchanges measure their time limits.
std::int64_t WallClockSeconds();
std::chrono::system_clock::time_point WallClockTimePoint(std::int64_t seconds);
// Monotonic milliseconds, for the receive thread's silence rule.
std::int64_t TickCountMs();
// Milliseconds part (0..999) of the local time of day.
int LocalTimeMilliseconds();

// zlib, loaded at run time. LoadZlib tries again on every call until it succeeds; once loaded the
// library is never released. The entry points are looked up by name at each use: null when absent.
bool ZlibLoaded();
bool LoadZlib();
using TCompress2 = int (*)(unsigned char* dest, unsigned long* destLen, const unsigned char* source,
                           unsigned long sourceLen, int level);
using TUncompress = int (*)(unsigned char* dest, unsigned long* destLen, const unsigned char* source,
                            unsigned long sourceLen);
TCompress2 FindCompress2();
TUncompress FindUncompress();

// Reads the first line of the configuration file in the current directory into name (at most
// size - 1 bytes, without CR/LF). Returns false when no configuration file could be opened. A
// first line that is empty, or longer than the name can hold, gives an empty name.
bool ReadConfiguredPort(char* name, std::size_t size);

// The device path for a port name: COMn is mapped to the platform's device; any other name (a
// device path) is used as it is.
void DevicePathForPort(const char* name, char* path, std::size_t size);

// Writes a diagnostic to standard output, without a line end.
void WriteDiagnostic(const char* text);

} // namespace vexorlink
