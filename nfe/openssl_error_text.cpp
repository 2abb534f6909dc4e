#include "nfe/openssl_error_text.h"

#include <openssl/err.h>

namespace nfe {

std::string TakeOpenSslError(const std::string& fallback) {
    // The first error queued is the root cause; later ones only say which layer passed it up.
    const unsigned long first = ERR_peek_error();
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

}  // namespace nfe
