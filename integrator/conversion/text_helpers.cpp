/*
 * Text clean-up for the conversion steps. RemoveAccents walks the text one UTF-8 character at a
 * time through NextUtf8Char and looks each one up in a small replacement table. KeepAlphanumeric
 * and OnlyDigits instead filter single bytes, so they drop every byte of a multi-byte character.
 */
#include "integrator/conversion/text_helpers.h"

#include <string_view>

#include "integrator/conversion/utf8_scan.h"

namespace integrator {
namespace {

// What RemoveAccents writes for a character, or nullptr when the character stays.
const char* AccentReplacement(char32_t c) {
    // One replacement rule: any character found in `From` is written as `To`.
    struct TRule {
        std::u32string_view From;
        const char* To;
    };
    // A character appears in at most one `From`, so the order of the rules does not change any
    // result.
    static constexpr TRule kRules[] = {
        {U"`^~\u00B4\u00A8", " "},
        {U"àâãá", "a"},
        {U"ÀÂÃÁ", "A"},
        {U"êé", "e"},
        {U"ÊÉ", "E"},
        {U"í", "i"},
        {U"Í", "I"},
        {U"ôõó", "o"},
        {U"ÔÕÓ", "O"},
        {U"ûúü", "u"},
        {U"ÛÚÜ", "U"},
        {U"ç", "c"},
        {U"Ç", "C"},
    };
    // Everything below "^" (plain ASCII text, mostly) stays.
    if (c < U'^') {
        return nullptr;
    }
    // Example: "ç" matches the "ç" rule and becomes "c". TUtf8Char::kNotUtf8 lies above "^" and is
    // in no rule, so it falls through to nullptr.
    for (const TRule& rule : kRules) {
        if (rule.From.find(c) != std::u32string_view::npos) {
            return rule.To;
        }
    }
    return nullptr;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

// Example: "ação" becomes "acao". The "ç" and "ã" are two bytes each and are replaced by one byte
// each, so the result can be shorter than the reserved size.
std::string RemoveAccents(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const TUtf8Char c = NextUtf8Char(text, pos);
        if (const char* replacement = AccentReplacement(c.CodePoint)) {
            result += replacement;
        } else {
            // A malformed byte has Length 1, so it is copied unchanged as a single byte.
            result.append(text.substr(pos, c.Length));
        }
        pos += c.Length;
    }
    return result;
}

// This filters bytes, not characters, so every byte of "é" is dropped. Run RemoveAccents first to
// keep its plain letter.
std::string KeepAlphanumeric(std::string_view text, bool keepSpaces) {
    std::string result;
    for (char c : text) {
        if (IsDigit(c) || IsLetter(c) || (keepSpaces && c == ' ')) {
            result += c;
        }
    }
    return result;
}

std::string OnlyDigits(std::string_view text) {
    std::string result;
    for (char c : text) {
        if (IsDigit(c)) {
            result += c;
        }
    }
    return result;
}

}  // namespace integrator
