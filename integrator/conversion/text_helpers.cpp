#include "integrator/conversion/text_helpers.h"

#include "integrator/conversion/utf8_scan.h"

namespace integrator {
namespace {

// What RemoveAccents writes for a character, or nullptr when the character stays.
const char* AccentReplacement(char32_t c) {
    switch (c) {
        case U'`':
        case U'^':
        case U'~':
        case U'\u00B4':
        case U'\u00A8':
            return " ";
        case U'à':
        case U'â':
        case U'ã':
        case U'á':
            return "a";
        case U'À':
        case U'Â':
        case U'Ã':
        case U'Á':
            return "A";
        case U'ê':
        case U'é':
            return "e";
        case U'Ê':
        case U'É':
            return "E";
        case U'í':
            return "i";
        case U'Í':
            return "I";
        case U'ô':
        case U'õ':
        case U'ó':
            return "o";
        case U'Ô':
        case U'Õ':
        case U'Ó':
            return "O";
        case U'û':
        case U'ú':
        case U'ü':
            return "u";
        case U'Û':
        case U'Ú':
        case U'Ü':
            return "U";
        case U'ç':
            return "c";
        case U'Ç':
            return "C";
        default:
            return nullptr;
    }
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string RemoveAccents(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const TUtf8Char c = NextUtf8Char(text, pos);
        if (const char* replacement = AccentReplacement(c.CodePoint)) {
            result += replacement;
        } else {
            result.append(text.substr(pos, c.Length));
        }
        pos += c.Length;
    }
    return result;
}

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
