#pragma once

#include <string>
#include <string_view>

namespace platform {

// UTF-8 <-> UTF-16 for the system's wide-character calls. A malformed UTF-8 sequence becomes
// U+FFFD; an unpaired surrogate from the system becomes U+FFFD in UTF-8.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

}  // namespace platform
