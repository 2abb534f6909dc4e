/*
 * Turns a Win32 error code into the system's message as UTF-8, with trailing line breaks and
 * spaces removed.
 */
#include "platform/win32/system_error_text.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace platform {

std::string SystemErrorText(unsigned long code) {
    wchar_t* text = nullptr;
    // The system allocates the text itself, which is why the pointer's address is passed through
    // the cast, and LocalFree must release it.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) {
        return "error " + std::to_string(code);
    }
    std::wstring message(text, length);
    LocalFree(text);
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.pop_back();
    }
    return WideToUtf8(message);
}

}  // namespace platform
