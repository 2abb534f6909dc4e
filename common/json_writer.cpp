/*
 * Escapes text for JSON string literals under three sets of rules, and builds compact JSON by
 * appending tokens to a single string. JsonEscape works byte by byte. In Ascii mode it decodes
 * UTF-8 sequences into UTF-16 units, and a malformed sequence falls back to its single byte read
 * as Latin-1. TJsonWriter keeps one flag per open container so that BeforeValue can put a comma
 * before every value except the first. Each End call must match an earlier Begin call, because it
 * pops that stack.
 */
#include "common/json_writer.h"

#include <cstdio>

namespace common {

namespace {

void AppendUnit(std::string& out, unsigned unit) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04X", unit & 0xFFFFu);
    out += buffer;
}

// Decodes one UTF-8 sequence at `text[i]`; returns its length, or 0 when it is not well-formed.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    char32_t min;
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 would
    // exceed U+10FFFF, so all of them are rejected here.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1Fu, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0Fu, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u) {
            return 0;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates. For example, E0 80 80 decodes
    // to 0, which is below 0x800, so the result is 0.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return length;
}

void AppendStandardControl(std::string& out, char c) {
    switch (c) {
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            AppendUnit(out, static_cast<unsigned char>(c));
            break;
    }
}

}  // namespace

std::string JsonEscape(std::string_view text, TJsonEscape escape) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        // Event mode leaves '/' and bytes of 0x80 and above untouched.
        if (escape == TJsonEscape::Event) {
            if (c == '\\') {
                out += "\\\\";
            } else if (c == '"') {
                out += "\\\"";
            } else if (c == '\n' || c == '\r') {
                out += ' ';
            } else if (u < 0x20) {
                AppendUnit(out, u);
            } else {
                out += c;
            }
            continue;
        }
        if (c == '"' || c == '\\' || c == '/') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            AppendStandardControl(out, c);
        } else if (u < 0x80 || escape == TJsonEscape::Standard) {
            out += c;
        } else {
            char32_t cp = 0;
            const std::size_t length = DecodeUtf8(text, i, cp);
            if (length == 0) {
                cp = u;
            } else {
                i += length - 1;
            }
            // Example: U+1F600 minus 0x10000 gives 0xF600, which yields the high unit 0xD83D
            // (0xD800 + 0x3D) and the low unit 0xDE00 (0xDC00 + 0x200).
            if (cp > 0xFFFF) {
                cp -= 0x10000;
                AppendUnit(out, 0xD800u + static_cast<unsigned>(cp >> 10));
                AppendUnit(out, 0xDC00u + static_cast<unsigned>(cp & 0x3FFu));
            } else {
                AppendUnit(out, static_cast<unsigned>(cp));
            }
        }
    }
    return out;
}

void TJsonWriter::BeforeValue() {
    // The value that follows a key belongs to that key's member, so it takes no comma of its own.
    if (FAfterKey) {
        FAfterKey = false;
        return;
    }
    // At top level, with no open container, no comma is ever written.
    if (!FHasItems.empty()) {
        if (FHasItems.back()) {
            FText += ',';
        }
        FHasItems.back() = true;
    }
}

TJsonWriter& TJsonWriter::BeginObject() {
    BeforeValue();
    FText += '{';
    FHasItems.push_back(false);
    return *this;
}

TJsonWriter& TJsonWriter::EndObject() {
    FText += '}';
    FHasItems.pop_back();
    return *this;
}

TJsonWriter& TJsonWriter::BeginArray() {
    BeforeValue();
    FText += '[';
    FHasItems.push_back(false);
    return *this;
}

TJsonWriter& TJsonWriter::EndArray() {
    FText += ']';
    FHasItems.pop_back();
    return *this;
}

TJsonWriter& TJsonWriter::Key(std::string_view name) {
    BeforeValue();
    FText += '"';
    FText += JsonEscape(name, FEscape);
    FText += "\":";
    FAfterKey = true;
    return *this;
}

TJsonWriter& TJsonWriter::String(std::string_view value) {
    BeforeValue();
    FText += '"';
    FText += JsonEscape(value, FEscape);
    FText += '"';
    return *this;
}

TJsonWriter& TJsonWriter::Integer(std::int64_t value) {
    BeforeValue();
    FText += std::to_string(value);
    return *this;
}

TJsonWriter& TJsonWriter::Boolean(bool value) {
    BeforeValue();
    FText += value ? "true" : "false";
    return *this;
}

}  // namespace common
