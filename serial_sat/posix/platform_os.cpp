#include "serial_sat/platform_os.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace vexorlink {

std::int64_t WallClockSeconds()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::chrono::system_clock::time_point WallClockTimePoint(std::int64_t seconds)
{
    return std::chrono::system_clock::from_time_t(static_cast<std::time_t>(seconds));
}

std::int64_t TickCountMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int LocalTimeMilliseconds()
{
    // Time zones differ from UTC by whole minutes, so the milliseconds part is the same.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int>(now.tv_nsec / 1000000);
}

namespace {

std::atomic<void*> ZlibHandle{nullptr};

// The library's own name for zlib; VEXORLINK_ZLIB may name another file (a technician's or a test's
// choice, like any library search path of the process).
const char* ZlibFileName()
{
    const char* configured = std::getenv("VEXORLINK_ZLIB");
    return configured != nullptr && configured[0] != '\0' ? configured : "libz.so.1";
}

} // namespace

bool ZlibLoaded()
{
    return ZlibHandle.load() != nullptr;
}

bool LoadZlib()
{
    if (ZlibLoaded()) {
        return true;
    }
    void* handle = dlopen(ZlibFileName(), RTLD_NOW | RTLD_LOCAL);
    ZlibHandle.store(handle);
    return handle != nullptr;
}

TCompress2 FindCompress2()
{
    void* handle = ZlibHandle.load();
    return handle != nullptr ? reinterpret_cast<TCompress2>(dlsym(handle, "compress2")) : nullptr;
}

TUncompress FindUncompress()
{
    void* handle = ZlibHandle.load();
    return handle != nullptr ? reinterpret_cast<TUncompress>(dlsym(handle, "uncompress")) : nullptr;
}

bool ReadConfiguredPort(char* name, std::size_t size)
{
    // First the current directory's absolute path (when it is short, as the Windows build does),
    // then the bare name, which the system resolves against the current directory as well.
    char path[PATH_MAX];
    std::FILE* file = nullptr;
    if (getcwd(path, sizeof path) != nullptr && std::strlen(path) <= 99) {
        std::strcat(path, "/vexorlink.cnf");
        file = std::fopen(path, "r");
    }
    if (file == nullptr) {
        file = std::fopen("vexorlink.cnf", "r");
    }
    if (file == nullptr) {
        return false;
    }
    std::size_t length = 0;
    bool tooLong = false;
    for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file)) {
        if (length + 1 < size) {
            name[length++] = static_cast<char>(c);
        } else {
            tooLong = true;
        }
    }
    std::fclose(file);
    if (length > 0 && name[length - 1] == '\r') {
        --length;
    }
    name[tooLong ? 0 : length] = '\0';
    return true;
}

void DevicePathForPort(const char* name, char* path, std::size_t size)
{
    // COMn: $VEXORLINK_COM_DIR/COMn when that folder is given (links to ptys in tests and demos),
    // otherwise the n-th serial port of the kernel's 8250/16550 driver, /dev/ttyS<n-1>.
    char* end = nullptr;
    long number = std::strncmp(name, "COM", 3) == 0 ? std::strtol(name + 3, &end, 10) : 0;
    if (number >= 1 && end != nullptr && *end == '\0' && name[3] >= '0' && name[3] <= '9') {
        const char* folder = std::getenv("VEXORLINK_COM_DIR");
        if (folder != nullptr && folder[0] != '\0') {
            std::snprintf(path, size, "%s/COM%ld", folder, number);
        } else {
            std::snprintf(path, size, "/dev/ttyS%ld", number - 1);
        }
        return;
    }
    std::snprintf(path, size, "%s", name);
}

void WriteDiagnostic(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

} // namespace vexorlink
