#pragma once

#include <memory>
#include <string>

namespace platform {

// Proof that this process is the only one running under a name. On POSIX it is an exclusive lock
// on the file "<name>.lock" in `folder`, held until the object is destroyed or the process ends (the
// system drops the lock of a crashed process, so a stale file never blocks a start). The lock lives
// in the program folder, so two installations (or tests with their own folders) do not exclude
// each other; on Windows it is a named mutex.
class TSingleInstance {
public:
    // Nullptr when another process holds the name. Throws std::runtime_error when the lock file
    // cannot be opened at all.
    static std::unique_ptr<TSingleInstance> Acquire(const std::string& name, const std::string& folder);

    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

private:
    explicit TSingleInstance(int handle) : FHandle(handle) {}
    int FHandle;
};

}  // namespace platform
