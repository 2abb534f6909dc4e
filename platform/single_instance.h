#pragma once

#include <memory>
#include <string>

namespace platform {

// Proof that this process is the only one running in a program folder. On POSIX it is an exclusive
// lock on `folder` itself (a folder cannot be deleted from under its holder as a lock file can) and
// on the file "<name>.lock" in it, held until the object is destroyed or the process ends (the
// system drops the locks of a crashed process, so a stale file never blocks a start). Two
// installations (or tests with their own folders) do not exclude each other. On Windows it is the
// mutex named `name` in the user's session, held until the object is destroyed or the process ends;
// the folder plays no part there, so one integrator runs per session whatever its folder.
class TSingleInstance {
public:
    // Nullptr when another process holds the folder (the name on Windows). Throws
    // std::runtime_error when the folder or the lock file (the mutex) cannot be opened at all.
    static std::unique_ptr<TSingleInstance> Acquire(const std::string& name, const std::string& folder);

    // Whether another process holds the instance, for a report. On Windows the mutex is only opened,
    // never created, so a program starting at that very moment is not turned away by the look; on
    // POSIX the locks are taken and let go at once. Throws as Acquire does.
    static bool HeldByAnother(const std::string& name, const std::string& folder);

    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

private:
    // What is held: the locked folder and file on POSIX, the mutex on Windows.
    struct THeld;

    explicit TSingleInstance(std::unique_ptr<THeld> held);
    std::unique_ptr<THeld> FHeld;
};

}  // namespace platform
