#pragma once

#include <cstddef>
#include <string_view>

namespace integrator {

// The next character of UTF-8 text starting at `pos`: its code point and its length in bytes. A byte
// that does not start a well-formed sequence (a stray continuation byte, a truncated or overlong
// sequence, a surrogate) is a character of one byte with code point kNotUtf8.
struct TUtf8Char {
    static constexpr char32_t kNotUtf8 = 0xFFFFFFFF;
    char32_t CodePoint;
    std::size_t Length;
};

inline TUtf8Char NextUtf8Char(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return {TUtf8Char::kNotUtf8, 1};
    }
    if (pos + length > text.size()) {
        return {TUtf8Char::kNotUtf8, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return {TUtf8Char::kNotUtf8, 1};
        }
        value = (value << 6) | (byte(i) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {TUtf8Char::kNotUtf8, 1};
    }
    return {value, length};
}

}  // namespace integrator
