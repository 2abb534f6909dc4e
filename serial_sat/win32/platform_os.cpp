#include "serial_sat/platform_os.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace vexorlink {

std::int64_t WallClockSeconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::chrono::system_clock::time_point WallClockTimePoint(std::int64_t seconds) {
    return std::chrono::system_clock::from_time_t(static_cast<std::time_t>(seconds));
}

std::int64_t TickCountMs() {
    return static_cast<std::int64_t>(GetTickCount64());
}

int LocalTimeMilliseconds() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return now.wMilliseconds;
}

namespace {

std::atomic<HMODULE> ZlibHandle{nullptr};

// VEXORLINK_ZLIB names the one file to load (a technician's or a test's choice, like any library
// search path of the process). Otherwise "zlib.DLL", the name this library has always loaded, so
// installations made for it keep working, then "zlib1.dll", the name zlib's own Windows build gives.
HMODULE LoadZlibLibrary() {
    const char* configured = std::getenv("VEXORLINK_ZLIB");
    if (configured != nullptr && configured[0] != '\0') {
        return LoadLibraryA(configured);
    }
    HMODULE handle = LoadLibraryA("zlib.DLL");
    return handle != nullptr ? handle : LoadLibraryA("zlib1.dll");
}

}  // namespace

bool ZlibLoaded() {
    return ZlibHandle.load() != nullptr;
}

bool LoadZlib() {
    if (ZlibLoaded()) {
        return true;
    }
    HMODULE handle = LoadZlibLibrary();
    ZlibHandle.store(handle);
    return handle != nullptr;
}

TCompress2 FindCompress2() {
    HMODULE handle = ZlibHandle.load();
    return handle != nullptr
               ? reinterpret_cast<TCompress2>(reinterpret_cast<void*>(GetProcAddress(handle, "compress2")))
               : nullptr;
}

TUncompress FindUncompress() {
    HMODULE handle = ZlibHandle.load();
    return handle != nullptr
               ? reinterpret_cast<TUncompress>(reinterpret_cast<void*>(GetProcAddress(handle, "uncompress")))
               : nullptr;
}

bool ReadConfiguredPort(char* name, std::size_t size) {
    // First the current directory's absolute path when it is short (the library's own buffer holds
    // 100 characters), then the bare name, which the system resolves against the current directory.
    char path[MAX_PATH + 32];
    std::FILE* file = nullptr;
    DWORD length = GetCurrentDirectoryA(MAX_PATH, path);
    if (length > 0 && length <= 99) {
        std::strcat(path, "\\vexorlink.cnf");
        file = std::fopen(path, "r");
    }
    if (file == nullptr) {
        file = std::fopen("vexorlink.cnf", "r");
    }
    if (file == nullptr) {
        return false;
    }
    std::size_t count = 0;
    bool tooLong = false;
    for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file)) {
        if (count + 1 < size) {
            name[count++] = static_cast<char>(c);
        } else {
            tooLong = true;
        }
    }
    std::fclose(file);
    if (count > 0 && name[count - 1] == '\r') {
        --count;
    }
    name[tooLong ? 0 : count] = '\0';
    return true;
}

void DevicePathForPort(const char* name, char* path, std::size_t size) {
    // COM10 and above are reachable only through the device namespace; the prefix works for COM1..9
    // as well, so every COMn takes it. Any other name is the caller's own device path.
    char* end = nullptr;
    long number = std::strncmp(name, "COM", 3) == 0 ? std::strtol(name + 3, &end, 10) : 0;
    if (number >= 1 && end != nullptr && *end == '\0' && name[3] >= '0' && name[3] <= '9') {
        std::snprintf(path, size, "\\\\.\\COM%ld", number);
        return;
    }
    std::snprintf(path, size, "%s", name);
}

void WriteDiagnostic(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace vexorlink
