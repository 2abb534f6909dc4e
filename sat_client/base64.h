#pragma once

#include <string>
#include <string_view>

namespace sat_client {

// Decodes Base64 (RFC 4648 alphabet) leniently, as the documents in device replies need: characters
// outside the alphabet, the padding and white space are skipped, and a last group of two or three
// characters gives one or two bytes (a lone last character is dropped).
std::string DecodificarBase64(std::string_view texto);

}  // namespace sat_client
