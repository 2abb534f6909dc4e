/*
 * Checks for the integrator and lists a folder's programs with the Windows file calls, converting
 * names between UTF-8 and the system's wide text. The folder must end in the path delimiter,
 * because names and the search pattern are joined to it directly.
 */
#include "runasgrant/program_list.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>

#include "platform/win32/system_error_text.h"
#include "platform/win32/wide_text.h"

namespace runasgrant {

std::vector<std::string> IntegratorFileNames() {
    return {"PraveloSAT.exe", "LorimaxIntegrador.exe"};
}

bool FileExists(const std::string& folder, const std::string& name) {
    const DWORD attributes = GetFileAttributesW(platform::Utf8ToWide(folder + name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::vector<std::string> ListPrograms(const std::string& folder) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(platform::Utf8ToWide(folder + "*.exe").c_str(), &found);
    std::vector<std::string> names;
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A folder without programs is no failure: it simply has nothing to mark.
        if (error == ERROR_FILE_NOT_FOUND) {
            return names;
        }
        throw std::runtime_error(platform::SystemErrorText(error));
    }
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            names.push_back(platform::WideToUtf8(found.cFileName));
        }
    } while (FindNextFileW(search, &found));
    // The error is read before FindClose, which could replace it; ERROR_NO_MORE_FILES is the
    // normal end of the search, and anything else throws.
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        throw std::runtime_error(platform::SystemErrorText(error));
    }
    // Sorting compares UTF-8 bytes, so capitals come first: "B.exe" sorts before "a.exe".
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace runasgrant
