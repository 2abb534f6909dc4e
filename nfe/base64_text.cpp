/*
 * Wraps OpenSSL's EVP block coder for Base64 on a single line, sizing the output from the input
 * and trimming the bytes the decoder counts for padding.
 */
#include "nfe/base64_text.h"

#include <openssl/evp.h>

#include <climits>

namespace nfe {

std::string Base64Encode(const unsigned char* data, std::size_t size) {
    // Four characters per started group of three bytes: 5 bytes give 4*((5+2)/3) = 8. The string
    // is then cut to the count EVP_EncodeBlock reports.
    std::string out(4 * ((size + 2) / 3), '\0');
    if (size > 0) {
        const int written =
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
        out.resize(static_cast<std::size_t>(written));
    }
    return out;
}

bool Base64Decode(std::string_view text, std::string& out) {
    std::string compact;
    compact.reserve(text.size());
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            compact += c;
        }
    }
    // The block decoder needs whole four-character groups and an int length. White space is
    // removed first, so wrapped text still divides by four.
    if (compact.size() % 4 != 0 || compact.size() > INT_MAX) {
        return false;
    }
    out.assign(compact.size() / 4 * 3, '\0');
    if (compact.empty()) {
        return true;
    }
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(compact.data()),
                                        static_cast<int>(compact.size()));
    if (written < 0) {
        return false;
    }
    // EVP_DecodeBlock counts the bytes the '=' padding stands for; they are not data.
    std::size_t padding = 0;
    if (compact.back() == '=') {
        padding = compact[compact.size() - 2] == '=' ? 2 : 1;
    }
    // Example: eight characters ending in one '=' make EVP_DecodeBlock report 6 bytes; the padding
    // is 1, so 5 bytes remain.
    out.resize(static_cast<std::size_t>(written) - padding);
    return true;
}

}  // namespace nfe
