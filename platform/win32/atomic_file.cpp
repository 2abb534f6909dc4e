#include "platform/atomic_file.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/win32/system_error_text.h"
#include "platform/win32/wide_text.h"

namespace platform {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, DWORD error) {
    throw EFileError(what + " " + path + ": " + SystemErrorText(error));
}

// Writes all of `bytes`; false (with the system's error left for GetLastError) when a write fails.
bool WriteAll(HANDLE file, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const std::size_t chunk = std::min<std::size_t>(bytes.size() - written, 1u << 30);
        DWORD done = 0;
        if (!WriteFile(file, bytes.data() + written, static_cast<DWORD>(chunk), &done, nullptr)) {
            return false;
        }
        if (done == 0) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        written += done;
    }
    return true;
}

std::atomic<unsigned> gTempCounter{0};

constexpr int kReplaceAttempts = 50;

bool IsReadOnly(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned, TWriteSafety safety) {
    const std::wstring target = Utf8ToWide(path);
    // A read-only file is one the user asked to keep as it is (and one Windows refuses to replace;
    // not every file system behind a share does).
    if (IsReadOnly(target)) {
        Fail("Não foi possível gravar", path, ERROR_ACCESS_DENIED);
    }
    // A fresh name in the same folder (a rename across volumes would copy), made unique by process
    // and counter; CREATE_NEW never opens a file that someone else placed under that name.
    std::wstring temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
               std::to_wstring(gTempCounter++) + L".tmp";
        file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        Fail("Não foi possível gravar", path, GetLastError());
    }
    const auto abandon = [&](DWORD error) {
        CloseHandle(file);
        DeleteFileW(temp.c_str());
        Fail("Não foi possível gravar", path, error);
    };
    if (!WriteAll(file, bytes)) {
        abandon(GetLastError());
    }
    if (safety == TWriteSafety::Durable && !FlushFileBuffers(file)) {
        abandon(GetLastError());
    }
    // The temporary attribute only told the cache the file would be short-lived; the file that takes
    // the name is an ordinary one.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
    CloseHandle(file);
    // MOVEFILE_WRITE_THROUGH returns only once the new name is on the disk, as the folder's fsync
    // does on POSIX.
    const DWORD flags =
        MOVEFILE_REPLACE_EXISTING | (safety == TWriteSafety::Durable ? MOVEFILE_WRITE_THROUGH : 0);
    for (int attempt = 1; !MoveFileExW(temp.c_str(), target.c_str(), flags); ++attempt) {
        const DWORD error = GetLastError();
        // A file that is open, even for reading, cannot be replaced; readers hold it for a moment only,
        // so the move is tried again for up to half a second before it counts as failed.
        const bool busy = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        if (!busy || attempt == kReplaceAttempts || IsReadOnly(target)) {
            DeleteFileW(temp.c_str());
            Fail("Não foi possível gravar", path, error);
        }
        Sleep(10);
    }
}

bool WriteNewFile(const std::string& path, std::string_view bytes, unsigned) {
    // CREATE_NEW: two writers, or a file planted meanwhile, never share a name.
    const std::wstring wide = Utf8ToWide(path);
    HANDLE file =
        CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            return false;
        }
        Fail("Não foi possível gravar", path, error);
    }
    if (!WriteAll(file, bytes)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        DeleteFileW(wide.c_str());
        Fail("Não foi possível gravar", path, error);
    }
    if (!CloseHandle(file)) {
        const DWORD error = GetLastError();
        DeleteFileW(wide.c_str());
        Fail("Não foi possível gravar", path, error);
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    // Shared for writing and deletion too, so a reader never stops a writer from replacing the file.
    HANDLE file = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return false;
        }
        Fail("Não foi possível ler", path, error);
    }
    bytes.clear();
    char buffer[8192];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            const DWORD error = GetLastError();
            CloseHandle(file);
            Fail("Não foi possível ler", path, error);
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, got);
    }
    CloseHandle(file);
    return true;
}

}  // namespace platform
