#include "platform/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace platform {
namespace {

constexpr const char* kAnsiCharset = "WINDOWS-1252";

// One conversion descriptor per direction and thread: iconv_open is far more expensive than a
// conversion of a typical field, and a descriptor must not be shared between threads.
class TIconv {
public:
    TIconv(const char* to, const char* from) : FHandle(iconv_open(to, from)) {
        if (FHandle == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
        }
    }
    ~TIconv() { iconv_close(FHandle); }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;

    // Converts as much as possible; returns false at a sequence it cannot convert, with `in`
    // pointing at it. The output always holds everything converted so far.
    bool Convert(const char*& in, size_t& inLeft, std::string& out) {
        iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
        char buffer[4096];
        while (inLeft > 0) {
            char* dst = buffer;
            size_t dstLeft = sizeof buffer;
            char* src = const_cast<char*>(in);
            size_t rc = iconv(FHandle, &src, &inLeft, &dst, &dstLeft);
            in = src;
            out.append(buffer, static_cast<size_t>(dst - buffer));
            if (rc == static_cast<size_t>(-1)) {
                if (errno == E2BIG) {
                    continue;
                }
                return false;
            }
        }
        return true;
    }

private:
    iconv_t FHandle;
};

TIconv& ToUtf8() {
    thread_local TIconv conv("UTF-8", kAnsiCharset);
    return conv;
}

TIconv& ToAnsi() {
    thread_local TIconv conv(kAnsiCharset, "UTF-8");
    return conv;
}

bool IsAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

void AppendUtf8(std::string& out, unsigned code) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
}

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0 when it is malformed.
size_t Utf8SequenceLength(std::string_view text) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    size_t len;
    unsigned code;
    if (lead >= 0xC2 && lead <= 0xDF) {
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
    for (size_t i = 1; i < len; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not characters.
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
    std::string out;
    out.reserve(ansi.size() + ansi.size() / 2);
    const char* in = ansi.data();
    size_t left = ansi.size();
    while (!ToUtf8().Convert(in, left, out)) {
        AppendUtf8(out, static_cast<unsigned char>(*in));
        ++in;
        --left;
    }
    return out;
}

std::string Utf8ToAnsi(std::string_view utf8) {
    if (IsAscii(utf8)) {
        return std::string(utf8);
    }
    std::string out;
    out.reserve(utf8.size());
    const char* in = utf8.data();
    size_t left = utf8.size();
    while (!ToAnsi().Convert(in, left, out)) {
        size_t len = Utf8SequenceLength(std::string_view(in, left));
        size_t skip = len == 0 ? 1 : len;
        unsigned char lead = static_cast<unsigned char>(*in);
        // The C1 controls are the five bytes Windows-1252 leaves undefined; they round-trip.
        if (len == 2 && lead == 0xC2) {
            unsigned char c1 = static_cast<unsigned char>(in[1]);
            if (c1 == 0x81 || c1 == 0x8D || c1 == 0x8F || c1 == 0x90 || c1 == 0x9D) {
                out += static_cast<char>(c1);
                in += 2;
                left -= 2;
                continue;
            }
        }
        out += '?';
        in += skip;
        left -= skip;
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    while (!text.empty()) {
        size_t len = Utf8SequenceLength(text);
        if (len == 0) {
            return false;
        }
        text.remove_prefix(len);
    }
    return true;
}

}  // namespace platform
