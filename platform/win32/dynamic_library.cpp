#include "platform/dynamic_library.h"

#include <windows.h>

#include "platform/win32/system_error_text.h"
#include "platform/win32/wide_text.h"

namespace platform {

TLibraryHandle LoadLibraryByPath(const std::string& path, std::string* error) {
    // With a folder part, the library's own folder is searched for the DLLs it needs in turn, as a
    // vendor library shipped with its companions expects.
    const bool hasFolder = path.find_first_of("\\/") != std::string::npos;
    HMODULE handle =
        LoadLibraryExW(Utf8ToWide(path).c_str(), nullptr, hasFolder ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
    if (handle == nullptr && error != nullptr) {
        *error = SystemErrorText(GetLastError());
    }
    return reinterpret_cast<TLibraryHandle>(handle);
}

void* FindExport(TLibraryHandle library, const char* name) {
    if (library == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

const char* SharedLibrarySuffix() {
    return ".dll";
}

}  // namespace platform
