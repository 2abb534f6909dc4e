#pragma once

#include <string>

namespace nfe {

// Empties this thread's OpenSSL error queue and returns its most specific reason ("PIN incorrect",
// "mac verify failure"), or `fallback` when the queue held none.
std::string TakeOpenSslError(const std::string& fallback = "erro desconhecido");

}  // namespace nfe
