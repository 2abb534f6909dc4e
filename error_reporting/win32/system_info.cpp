/*
 * Answers the reporter's system questions on Windows. CurrentOsVersion reads the kernel's version
 * record through RtlGetVersion and, for NT 10, adds product name, version and build from the
 * registry. ProgramFileVersion reads the fixed file info from the executable's version resource.
 * Failed lookups yield a default record or an empty string.
 */
#include "error_reporting/system_info.h"

#include <windows.h>

#include <vector>

#include "platform/win32/wide_text.h"

namespace error_reporting {
namespace {

// RtlGetVersion fills the same record as GetVersionExW; it is looked up at run time since only the
// driver kit's import library declares it.
using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);

// A string value of the CurrentVersion key, "" when absent.
std::string CurrentVersionText(HKEY key, const wchar_t* name) {
    // Two calls: the first asks only for the size in bytes, terminator included, and the second
    // fills a buffer of that size.
    DWORD size = 0;
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS ||
        size == 0) {
        return "";
    }
    // The size is in bytes, hence the division by sizeof(wchar_t).
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS) {
        return "";
    }
    // The second call updates size to the bytes actually written; the trailing nulls it counts are
    // then stripped.
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') {
        value.pop_back();
    }
    return platform::WideToUtf8(value);
}

}  // namespace

bool IsDebuggerAttached() {
    return IsDebuggerPresent() != FALSE;
}

TOsVersion CurrentOsVersion() {
    // GetVersionEx answers 6.2 to every program without a manifest naming newer systems; the kernel's
    // own record tells the truth.
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto rtlGetVersion = ntdll != nullptr ? reinterpret_cast<TRtlGetVersion>(reinterpret_cast<void*>(
                                                      GetProcAddress(ntdll, "RtlGetVersion")))
                                                : nullptr;
    // A missing export or a nonzero status gives the default record, family Other, which is named
    // as unknown.
    if (rtlGetVersion == nullptr || rtlGetVersion(&info) != 0) {
        return TOsVersion{};
    }
    TOsVersion version;
    version.Family =
        info.dwPlatformId == VER_PLATFORM_WIN32_NT ? TOsVersion::TFamily::WinNT : TOsVersion::TFamily::Other;
    version.Major = static_cast<int>(info.dwMajorVersion);
    version.Minor = static_cast<int>(info.dwMinorVersion);
    // Only NT 10 needs the registry, because the other versions are named by major and minor
    // alone.
    if (version.Family == TOsVersion::TFamily::WinNT && version.Major == 10) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ,
                          &key) == ERROR_SUCCESS) {
            // A missing value adds an empty part, but the separators remain.
            version.ProductText = CurrentVersionText(key, L"ProductName") + " - " +
                                  CurrentVersionText(key, L"CurrentVersion") + " - " +
                                  CurrentVersionText(key, L"CurrentBuild");
            RegCloseKey(key);
        }
    }
    return version;
}

std::string ProgramFileVersion(const std::string& programFile) {
    const std::wstring path = platform::Utf8ToWide(programFile);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        return "";
    }
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
        return "";
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The length check ensures a full VS_FIXEDFILEINFO was returned before its fields are read.
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return "";
    }
    return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
           std::to_string(LOWORD(fixed->dwFileVersionLS));
}

}  // namespace error_reporting
