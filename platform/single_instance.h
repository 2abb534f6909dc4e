#pragma once

#include <memory>
#include <string>

namespace platform {

// Proof that this process is the only one running in a program folder. On POSIX it is an exclusive
// lock on `folder` itself (a folder cannot be deleted from under its holder as a lock file can) and
// on the file "<name>.lock" in it, held until the object is destroyed or the process ends (the
// system drops the locks of a crashed process, so a stale file never blocks a start). Two
// installations (or tests with their own folders) do not exclude each other; on Windows it is a
// named mutex.
class TSingleInstance {
public:
    // Nullptr when another process holds the folder. Throws std::runtime_error when the folder or
    // the lock file cannot be opened at all.
    static std::unique_ptr<TSingleInstance> Acquire(const std::string& name, const std::string& folder);

    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

private:
    TSingleInstance(int folderHandle, int fileHandle) : FHandle(folderHandle), FFileHandle(fileHandle) {}
    int FHandle;
    int FFileHandle;
};

}  // namespace platform
