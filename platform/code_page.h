#pragma once

#include <string>
#include <string_view>

namespace platform {

// The system's 8-bit code page: the ANSI code page on Windows, Windows-1252 elsewhere, so settings,
// saved documents and logs stay byte-compatible with a Windows installation. Inside the program all
// text is UTF-8.

// Converts 8-bit text in the system code page to UTF-8. Every byte has a meaning: the five bytes
// Windows-1252 leaves undefined become the C1 control of the same value, as Windows does.
std::string AnsiToUtf8(std::string_view ansi);

// Converts UTF-8 to the system code page. A character the code page cannot hold, and each byte of a
// malformed UTF-8 sequence, becomes "?", the default character Windows substitutes.
std::string Utf8ToAnsi(std::string_view utf8);

// True when the text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

}  // namespace platform
