#include "platform/single_instance.h"

#include <windows.h>

#include <stdexcept>

#include "platform/win32/system_error_text.h"
#include "platform/win32/wide_text.h"

namespace platform {

struct TSingleInstance::THeld {
    HANDLE Mutex;
};

TSingleInstance::TSingleInstance(std::unique_ptr<THeld> held) : FHeld(std::move(held)) {}

std::unique_ptr<TSingleInstance> TSingleInstance::Acquire(const std::string& name, const std::string&) {
    // Not owned: the mutex is never waited on, its existence alone is the sign. The system closes the
    // handle of a process that ends in any way, so a crash never leaves the name taken.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, Utf8ToWide(name).c_str());
    const DWORD error = GetLastError();
    if (mutex == nullptr) {
        // The mutex exists but belongs to another user's process (one started elevated, say): it is
        // just as much a running instance.
        if (error == ERROR_ACCESS_DENIED) {
            return nullptr;
        }
        throw std::runtime_error("Não foi possível criar o mutex " + name + ": " + SystemErrorText(error));
    }
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return nullptr;
    }
    return std::unique_ptr<TSingleInstance>(new TSingleInstance(std::make_unique<THeld>(THeld{mutex})));
}

bool TSingleInstance::HeldByAnother(const std::string& name, const std::string&) {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, Utf8ToWide(name).c_str());
    if (mutex != nullptr) {
        CloseHandle(mutex);
        return true;
    }
    return GetLastError() == ERROR_ACCESS_DENIED;
}

TSingleInstance::~TSingleInstance() {
    CloseHandle(FHeld->Mutex);
}

}  // namespace platform
