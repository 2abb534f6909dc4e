#pragma once

#include <string>
#include <string_view>

// Text helpers shared by the integrator's steps. They work on UTF-8 text character by character;
// a byte that is not part of a well-formed UTF-8 sequence is one character of its own, matched by
// none of the rules below (so it is kept where other characters are kept).

namespace integrator {

// Replaces the grave accent, "^", "~", "´" and "¨" by a space each, and the accented letters à â ã á
// ê é í ô õ ó û ú ü ç and their capitals by the plain letters. Every other character stays (è, ñ and
// ö among them).
std::string RemoveAccents(std::string_view text);

// Keeps only 0-9, A-Z, a-z and, when `keepSpaces`, the space.
std::string KeepAlphanumeric(std::string_view text, bool keepSpaces);

// Keeps only 0-9.
std::string OnlyDigits(std::string_view text);

}  // namespace integrator
