#pragma once

#include <string>

namespace nfe {

// Empties this thread's OpenSSL error queue and returns its most specific reason ("PIN incorrect",
// "mac verify failure"), or `fallback` when the queue held none.
std::string TakeOpenSslError(const std::string& fallback = "erro desconhecido");

// Queues `text` as an error of this program's own, for a callback OpenSSL runs (a key whose operations
// happen elsewhere) to say why it failed; TakeOpenSslError returns it whole.
void RaiseOpenSslError(const std::string& text);

}  // namespace nfe
