#include "nfe/openssl_error_text.h"

#include <openssl/err.h>

namespace nfe {

namespace {

int OwnLibrary() {
    static const int library = ERR_get_next_error_library();
    return library;
}

}  // namespace

std::string TakeOpenSslError(const std::string& fallback) {
    // The first error queued is the root cause; later ones only say which layer passed it up.
    const char* data = nullptr;
    int flags = 0;
    const unsigned long first = ERR_peek_error_data(&data, &flags);
    if (first != 0 && ERR_GET_LIB(first) == OwnLibrary() && data != nullptr &&
        (flags & ERR_TXT_STRING) != 0) {
        std::string text = data;
        ERR_clear_error();
        return text;
    }
    ERR_clear_error();
    if (first == 0) {
        return fallback;
    }
    const char* reason = ERR_reason_error_string(first);
    if (reason != nullptr) {
        return reason;
    }
    char text[256];
    ERR_error_string_n(first, text, sizeof text);
    return text;
}

void RaiseOpenSslError(const std::string& text) {
    ERR_raise_data(OwnLibrary(), 1, "%s", text.c_str());
}

}  // namespace nfe
