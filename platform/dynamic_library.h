#pragma once

#include <string>

namespace platform {

// Opaque handle of a loaded shared library. Libraries are never unloaded: a vendor library may
// keep threads and static state alive for the whole process, and callers keep pointers into it.
using TLibraryHandle = void*;

// Loads the library at `path` (or finds it by the system's search order when `path` has no folder
// part). Loading a library that is already loaded returns the same handle. On failure returns
// nullptr and, when `error` is given, stores the loader's reason.
TLibraryHandle LoadLibraryByPath(const std::string& path, std::string* error = nullptr);

// Looks an export up by its exact name; nullptr when the library does not export it.
void* FindExport(TLibraryHandle library, const char* name);

// The file-name suffix of shared libraries on this platform (".so", ".dll").
const char* SharedLibrarySuffix();

// The folder separator of this platform's paths.
constexpr char kPathDelimiter =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif

}  // namespace platform
