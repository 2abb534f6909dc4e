/*
 * Emulates a registry of string values on POSIX with one text file per root key, read and written
 * through the registry_store parser. Every read loads and parses the whole file again, and every
 * change goes through Transaction. TRegistryKey holds only a root and a normalized path, so each
 * call finds its key anew and throws if the key has vanished in the meantime.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#include "platform/posix/registry_store.h"

namespace platform {
namespace {

using registry_store::THive;
using registry_store::THiveKey;

// Builds the message from an errno value followed by the file concerned in parentheses.
[[noreturn]] void Fail(int error, const std::string& file) {
    throw ERegistryError(std::string(std::strerror(error)) + " (" + file + ")");
}

// Owns one descriptor and closes it on scope exit, so a throw after an open leaves nothing open; a
// negative value is held and never closed.
class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd) : FFd(fd) {}
    ~TFileDescriptor() {
        if (FFd >= 0) {
            ::close(FFd);
        }
    }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    int Get() const { return FFd; }
    // Closes now, so an error of the final write-back is seen.
    int Close() {
        const int result = ::close(FFd);
        FFd = -1;
        return result;
    }

private:
    int FFd;
};

// Reads a root key's whole file; a missing file gives an empty hive, and a parse error is rethrown
// with the file name appended.
THive ReadHive(TRegistryRoot root) {
    const std::string file = registry_store::StoreFile(root);
    TFileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno == ENOENT) {
            return {};
        }
        Fail(errno, file);
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(errno, file);
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    try {
        return registry_store::ParseHive(text);
    } catch (const ERegistryError& e) {
        throw ERegistryError(std::string(e.what()) + " (" + file + ")");
    }
}

// Loops because write may take fewer bytes than asked, and retries after a signal interrupts it.
void WriteAll(int fd, const std::string& text, const std::string& file) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(errno, file);
        }
        done += static_cast<std::size_t>(n);
    }
}

// Reads the root key's file, lets `change` edit it and, when it reports a change, replaces the file
// with a fully written and synced copy by a rename, so readers see either the old or the new store.
// The lock file serialises writers of all processes: without it two writers that read the same old
// store would each drop the other's value.
void Transaction(TRegistryRoot root, const std::function<bool(THive&)>& change) {
    const std::string folder = registry_store::StoreFolder();
    const std::string file = registry_store::StoreFile(root);
    std::error_code ec;
    // The folder must exist first, since the lock file and the temporary copy live in it.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        throw ERegistryError(ec.message() + " (" + folder + ")");
    }
    const std::string lockFile = file + ".lock";
    TFileDescriptor lock(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.Get() < 0) {
        Fail(errno, lockFile);
    }
    // flock waits for other writers; a signal interrupting the wait only retries it.
    while (::flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            Fail(errno, lockFile);
        }
    }

    THive hive = ReadHive(root);
    // An unchanged hive leaves the file untouched; the lock is released when its descriptor closes
    // on return.
    if (!change(hive)) {
        return;
    }
    const std::string text = registry_store::SerializeHive(hive, root);

    const std::string temp = file + ".tmp";
    // Mode 0600 keeps the copy private from the start; O_TRUNC discards a copy left behind by an
    // earlier failed run.
    TFileDescriptor out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.Get() < 0) {
        Fail(errno, temp);
    }
    try {
        WriteAll(out.Get(), text, temp);
        if (::fsync(out.Get()) != 0 || out.Close() != 0) {
            Fail(errno, temp);
        }
        if (::rename(temp.c_str(), file.c_str()) != 0) {
            Fail(errno, file);
        }
    } catch (...) {
        ::unlink(temp.c_str());
        // After any failure the partial copy is removed, so the store file keeps its old content.
        throw;
    }
    // The rename itself is durable only once the folder is synced; a failure here changes nothing
    // that was written, so it is not reported.
    TFileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0) {
        ::fsync(dir.Get());
    }
}

// Returns the key or throws ENOENT's message with the full name, such as
// HKEY_CURRENT_USER\SOFTWARE\X.
THiveKey& RequireKey(THive& hive, TRegistryRoot root, const std::string& path) {
    THiveKey* key = hive.FindKey(path);
    if (key == nullptr) {
        // The key was removed from the store since it was opened (by hand or by another program).
        Fail(ENOENT, std::string(RegistryRootName(root)) + "\\" + path);
    }
    return *key;
}

}  // namespace

const char* RegistryLocation() {
    return "the registry store: $PRAVELO_REGISTRY_DIR, else $XDG_CONFIG_HOME/pravelo/registry,\n"
           "else ~/.config/pravelo/registry";
}

const char* RegistryRootName(TRegistryRoot root) {
    switch (root) {
        case TRegistryRoot::CurrentUser:
            return "HKEY_CURRENT_USER";
        case TRegistryRoot::LocalMachine:
            return "HKEY_LOCAL_MACHINE";
    }
    return "HKEY_UNKNOWN";
}

// Without create the key must already exist in a fresh read; with create it is added with any
// missing parents, and a transaction that finds it already there writes nothing.
TRegistryKey TRegistryKey::Open(TRegistryRoot root, const std::string& path, bool create) {
    std::string normalized = registry_store::NormalizeKeyPath(path);
    if (!create) {
        THive hive = ReadHive(root);
        RequireKey(hive, root, normalized);
        return TRegistryKey(root, std::move(normalized));
    }
    Transaction(root, [&](THive& hive) {
        if (hive.FindKey(normalized) != nullptr) {
            return false;
        }
        hive.CreateKey(normalized);
        return true;
    });
    return TRegistryKey(root, std::move(normalized));
}

// Unlike Open, gives false instead of throwing for a missing key, though a bad path or a malformed
// store still throws.
bool TRegistryKey::Exists(TRegistryRoot root, const std::string& path) {
    return ReadHive(root).FindKey(registry_store::NormalizeKeyPath(path)) != nullptr;
}

std::optional<std::string> TRegistryKey::ReadString(const std::string& name) const {
    THive hive = ReadHive(FRoot);
    for (const auto& value : RequireKey(hive, FRoot, FPath).values) {
        if (value.name == name) {
            return value.data;
        }
    }
    return std::nullopt;
}

// Overwrites the first value with this exact, case-sensitive name, or else appends a new one; the
// store is rewritten in both cases.
void TRegistryKey::WriteString(const std::string& name, const std::string& data) {
    Transaction(FRoot, [&](THive& hive) {
        THiveKey& key = RequireKey(hive, FRoot, FPath);
        for (auto& value : key.values) {
            if (value.name == name) {
                value.data = data;
                return true;
            }
        }
        key.values.push_back({name, data});
        return true;
    });
}

// Returns whether a value was removed; when none matches, the transaction skips the write.
bool TRegistryKey::DeleteValue(const std::string& name) {
    bool found = false;
    Transaction(FRoot, [&](THive& hive) {
        auto& values = RequireKey(hive, FRoot, FPath).values;
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (it->name == name) {
                values.erase(it);
                found = true;
                return true;
            }
        }
        return false;
    });
    return found;
}

// Names come back in stored order, the order in which each was first added.
std::vector<std::string> TRegistryKey::ValueNames() const {
    THive hive = ReadHive(FRoot);
    std::vector<std::string> names;
    for (const auto& value : RequireKey(hive, FRoot, FPath).values) {
        names.push_back(value.name);
    }
    return names;
}

}  // namespace platform
