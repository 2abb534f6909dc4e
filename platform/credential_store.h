#pragma once

#include <optional>
#include <string>

namespace platform {

// Where the integrator keeps the user's cloud password, so it never sits in the settings file.
// On Windows it is protected with the user's data-protection key; on POSIX it is the file
// "integrador.credentials" in the program folder, readable and writable by its owner only (0600).
// Other secrets (the token PIN, a PKCS#12 password) each get a store of their own, named: the file
// is then "integrador-<name>.credentials".
class TCredentialStore {
public:
    explicit TCredentialStore(std::string folder, const std::string& name = "");

    // The stored password, or nothing when none is stored. Throws EFileError when the store exists
    // but cannot be read. A store that others could read is made private again before it is read.
    std::optional<std::string> ReadPassword() const;

    // Stores the password (an empty one removes the store). Throws EFileError.
    void StorePassword(const std::string& password) const;

    const std::string& FileName() const { return FPath; }

private:
    std::string FPath;
};

}  // namespace platform
