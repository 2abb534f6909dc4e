#include "platform/code_page.h"

#include <windows.h>

namespace platform {
namespace {

bool IsAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

// The code point of the well-formed UTF-8 sequence at the start of `text` and its length, or a
// length of 0 when it is malformed (overlong forms, surrogates and values past U+10FFFF included).
std::size_t DecodeUtf8(std::string_view text, unsigned& code) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t len;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < len) {
        return 0;
    }
    for (std::size_t i = 1; i < len; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if ((len == 3 && code < 0x800) || (len == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return len;
}

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) {
    if (IsAscii(ansi)) {
        return std::string(ansi);
    }
    // Every byte of the ANSI code page has a meaning for the system (the undefined ones of 1252 are
    // the C1 controls of the same value), so the conversion never loses a byte.
    const int size = static_cast<int>(ansi.size());
    const int wideLength = MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, wide.data(), wideLength);
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, out.data(), length, nullptr, nullptr);
    return out;
}

std::string Utf8ToAnsi(std::string_view utf8) {
    if (IsAscii(utf8)) {
        return std::string(utf8);
    }
    // Decoded here rather than by the system, so each byte of a malformed sequence becomes one "?".
    std::wstring wide;
    wide.reserve(utf8.size());
    while (!utf8.empty()) {
        unsigned code = 0;
        const std::size_t len = DecodeUtf8(utf8, code);
        if (len == 0) {
            wide += L'?';
            utf8.remove_prefix(1);
            continue;
        }
        // No 8-bit code page holds a character beyond the first plane; it is one "?", as one
        // character, whatever the system would make of its two UTF-16 halves.
        wide += code >= 0x10000 ? L'?' : static_cast<wchar_t>(code);
        utf8.remove_prefix(len);
    }
    // No best fit: a character the code page lacks becomes "?", never a look-alike letter.
    const int wideLength = static_cast<int>(wide.size());
    const int length =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, nullptr, 0, "?", nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, out.data(), length, "?",
                        nullptr);
    return out;
}

bool IsValidUtf8(std::string_view text) {
    while (!text.empty()) {
        unsigned code = 0;
        const std::size_t len = DecodeUtf8(text, code);
        if (len == 0) {
            return false;
        }
        text.remove_prefix(len);
    }
    return true;
}

}  // namespace platform
