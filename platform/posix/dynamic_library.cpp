/*
 * Loads shared libraries by path with dlopen, binding every symbol at load time and keeping them
 * local to that library, and finds exports with dlsym.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace platform {

TLibraryHandle LoadLibraryByPath(const std::string& path, std::string* error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && error != nullptr) {
        const char* reason = dlerror();
        *error = reason != nullptr ? reason : "unknown loader error";
    }
    return handle;
}

void* FindExport(TLibraryHandle library, const char* name) {
    if (library == nullptr) {
        return nullptr;
    }
    return dlsym(library, name);
}

const char* SharedLibrarySuffix() { return ".so"; }

}  // namespace platform
