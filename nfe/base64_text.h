#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nfe {

// Base64 without line breaks, as XML-DSig values and the web services carry binary data.
std::string Base64Encode(const unsigned char* data, std::size_t size);
// Decodes Base64, ignoring white space (signers wrap long values); false when it is not Base64.
bool Base64Decode(std::string_view text, std::string& out);

}  // namespace nfe
