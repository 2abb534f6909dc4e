#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// The two root keys the product touches.
enum class TRegistryRoot { CurrentUser, LocalMachine };

// A registry operation that failed. The message carries the system's own text for the failure
// (for example "Permission denied"), so it can be shown to the user as it stands.
class ERegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An open registry key holding named string values, as the Windows registry has them.
//
// Key paths use backslashes between key names ("SOFTWARE\Microsoft\Windows NT"); a leading or
// trailing backslash is ignored, an empty key name between two backslashes is an error. Key names
// compare without regard to ASCII letter case, as on Windows. Value names and data are any UTF-8
// text and are kept byte for byte.
//
// On Windows this is the system registry. Elsewhere it is a file-backed store with the same shape,
// one file per root key, so code that writes registry values runs and can be checked there:
//   $PRAVELO_REGISTRY_DIR/HKEY_CURRENT_USER.reg (and HKEY_LOCAL_MACHINE.reg), or, when that variable
//   is unset or empty, the folder pravelo/registry under $XDG_CONFIG_HOME (default ~/.config).
// Every change rewrites the file through a temporary file and a rename, under a lock, so a crash
// or a concurrent writer never leaves it half-written or loses another process's change.
class TRegistryKey {
public:
    // Opens the key `path` under `root`. With `create`, missing keys along the path are created;
    // without it, a missing key is an ERegistryError. Throws ERegistryError on any failure.
    static TRegistryKey Open(TRegistryRoot root, const std::string& path, bool create);

    // True when the key exists. Throws ERegistryError when the store cannot be read.
    static bool Exists(TRegistryRoot root, const std::string& path);

    // The value's data, or nothing when the key holds no value of that name.
    std::optional<std::string> ReadString(const std::string& name) const;

    // Writes the value, replacing the data of an existing value of the same name.
    void WriteString(const std::string& name, const std::string& data);

    // Removes the value; returns false when there was none.
    bool DeleteValue(const std::string& name);

    // The names of the key's values, in the order they were first written.
    std::vector<std::string> ValueNames() const;

    TRegistryRoot Root() const { return FRoot; }
    // The key's path as it is stored: without leading or trailing backslashes.
    const std::string& Path() const { return FPath; }

private:
    TRegistryKey(TRegistryRoot root, std::string path) : FRoot(root), FPath(std::move(path)) {}

    TRegistryRoot FRoot;
    std::string FPath;
};

// The name Windows gives the root key: "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE".
const char* RegistryRootName(TRegistryRoot root);

// Where the values live, for help texts: "the Windows registry", or the store's folder rule.
const char* RegistryLocation();

}  // namespace platform
