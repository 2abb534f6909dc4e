/*
 * Reads, writes, deletes and lists string values under the current user's or the local machine's
 * registry keys, throwing ERegistryError with the system's text and the full key path on failure.
 * A TRegistryKey holds only its root and a normalised path, so no handle stays open between calls:
 * every operation opens the key again through TOpenKey, with just the access it needs, and closes
 * it when it returns.
 */
#include "platform/registry.h"

#include <windows.h>

#include "platform/win32/system_error_text.h"
#include "platform/win32/wide_text.h"

namespace platform {
namespace {

HKEY RootHandle(TRegistryRoot root) {
    return root == TRegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// The message is the system's text followed by the root and path in parentheses, for example "...
// (HKEY_CURRENT_USER\a\b)"; it always throws, so callers go no further.
[[noreturn]] void Fail(LONG code, TRegistryRoot root, const std::string& path) {
    throw ERegistryError(SystemErrorText(static_cast<unsigned long>(code)) + " (" + RegistryRootName(root) +
                         "\\" + path + ")");
}

// The path without leading or trailing backslashes; an empty key name inside it is refused, since
// the system would read "a\\b" as "a\b" and write somewhere the caller did not name.
std::string NormalPath(TRegistryRoot root, const std::string& path) {
    // An empty or all-backslash path becomes the empty path, which names the root key itself;
    // "\a\b\" is trimmed to "a\b".
    std::size_t first = path.find_first_not_of('\\');
    if (first == std::string::npos) {
        return {};
    }
    std::size_t last = path.find_last_not_of('\\');
    std::string trimmed = path.substr(first, last - first + 1);
    if (trimmed.find("\\\\") != std::string::npos) {
        throw ERegistryError(std::string("empty key name in ") + RegistryRootName(root) + "\\" + path);
    }
    return trimmed;
}

// An open key for one operation, closed when the operation ends.
class TOpenKey {
public:
    // With `create` a missing key is made and an existing one is simply opened; without it a
    // missing key fails with the system's not-found text.
    TOpenKey(TRegistryRoot root, const std::string& path, REGSAM access, bool create) {
        const std::wstring widePath = Utf8ToWide(path);
        const LONG rc = create ? RegCreateKeyExW(RootHandle(root), widePath.c_str(), 0, nullptr,
                                                 REG_OPTION_NON_VOLATILE, access, nullptr, &FKey, nullptr)
                               : RegOpenKeyExW(RootHandle(root), widePath.c_str(), 0, access, &FKey);
        // Fail throws out of the constructor, so the destructor never runs and RegCloseKey is
        // never called on a key that was not opened.
        if (rc != ERROR_SUCCESS) {
            Fail(rc, root, path);
        }
    }
    ~TOpenKey() { RegCloseKey(FKey); }
    TOpenKey(const TOpenKey&) = delete;
    TOpenKey& operator=(const TOpenKey&) = delete;

    HKEY Get() const { return FKey; }

private:
    HKEY FKey = nullptr;
};

}  // namespace

const char* RegistryLocation() {
    return "the Windows registry";
}

const char* RegistryRootName(TRegistryRoot root) {
    return root == TRegistryRoot::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

TRegistryKey TRegistryKey::Open(TRegistryRoot root, const std::string& path, bool create) {
    std::string normal = NormalPath(root, path);
    // The key is opened, or created, only to prove it is there and readable, and is closed at
    // once.
    TOpenKey key(root, normal, KEY_READ, create);
    return TRegistryKey(root, std::move(normal));
}

bool TRegistryKey::Exists(TRegistryRoot root, const std::string& path) {
    const std::string normal = NormalPath(root, path);
    HKEY key = nullptr;
    const LONG rc = RegOpenKeyExW(RootHandle(root), Utf8ToWide(normal).c_str(), 0, KEY_READ, &key);
    // Only absence gives false; any other failure, such as access denied, throws rather than
    // passing for a missing key.
    if (rc == ERROR_FILE_NOT_FOUND) {
        return false;
    }
    if (rc != ERROR_SUCCESS) {
        Fail(rc, root, normal);
    }
    RegCloseKey(key);
    return true;
}

std::optional<std::string> TRegistryKey::ReadString(const std::string& name) const {
    TOpenKey key(FRoot, FPath, KEY_QUERY_VALUE, false);
    const std::wstring wideName = Utf8ToWide(name);
    for (;;) {
        DWORD type = 0;
        DWORD bytes = 0;
        // With no buffer, this first query learns only the stored size in bytes.
        LONG rc = RegQueryValueExW(key.Get(), wideName.c_str(), nullptr, &type, nullptr, &bytes);
        if (rc == ERROR_FILE_NOT_FOUND) {
            return std::nullopt;
        }
        if (rc != ERROR_SUCCESS) {
            Fail(rc, FRoot, FPath);
        }
        // One extra character leaves room for a terminator even when the stored string has none: 6
        // bytes give 4 characters, or 8 bytes.
        std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        rc = RegQueryValueExW(key.Get(), wideName.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(data.data()), &size);
        if (rc == ERROR_MORE_DATA) {
            continue;  // the value grew between the two queries
        }
        if (rc != ERROR_SUCCESS) {
            Fail(rc, FRoot, FPath);
        }
        data.resize(size / sizeof(wchar_t));
        // A stored string normally carries its terminating NUL; it is not part of the text.
        while (!data.empty() && data.back() == L'\0') {
            data.pop_back();
        }
        return WideToUtf8(data);
    }
}

void TRegistryKey::WriteString(const std::string& name, const std::string& data) {
    TOpenKey key(FRoot, FPath, KEY_SET_VALUE, false);
    const std::wstring wideData = Utf8ToWide(data);
    // The count includes the terminating NUL, so "ab" is stored as 6 bytes.
    const DWORD bytes = static_cast<DWORD>((wideData.size() + 1) * sizeof(wchar_t));
    const LONG rc = RegSetValueExW(key.Get(), Utf8ToWide(name).c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(wideData.c_str()), bytes);
    if (rc != ERROR_SUCCESS) {
        Fail(rc, FRoot, FPath);
    }
}

bool TRegistryKey::DeleteValue(const std::string& name) {
    TOpenKey key(FRoot, FPath, KEY_SET_VALUE, false);
    const LONG rc = RegDeleteValueW(key.Get(), Utf8ToWide(name).c_str());
    // A missing value gives false rather than an error; true means it was deleted.
    if (rc == ERROR_FILE_NOT_FOUND) {
        return false;
    }
    if (rc != ERROR_SUCCESS) {
        Fail(rc, FRoot, FPath);
    }
    return true;
}

std::vector<std::string> TRegistryKey::ValueNames() const {
    TOpenKey key(FRoot, FPath, KEY_QUERY_VALUE, false);
    DWORD count = 0;
    DWORD longest = 0;
    // The value count and the longest name (in characters, without its terminator) are read once,
    // so one buffer fits every name.
    LONG rc = RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                               &longest, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
        Fail(rc, FRoot, FPath);
    }
    std::vector<std::string> names;
    std::wstring name(longest + 1, L'\0');
    for (DWORD index = 0; index < count; ++index) {
        // The length is reset every round: it goes in as the buffer size including the terminator
        // and comes back as the number of characters copied, without it.
        DWORD length = static_cast<DWORD>(name.size());
        rc = RegEnumValueW(key.Get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        // If values were removed after the count was taken, the listing ends early instead of
        // failing.
        if (rc == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (rc != ERROR_SUCCESS) {
            Fail(rc, FRoot, FPath);
        }
        // Copying by the returned length ignores characters that a longer earlier name left in the
        // buffer.
        names.push_back(WideToUtf8(std::wstring_view(name.data(), length)));
    }
    return names;
}

}  // namespace platform
