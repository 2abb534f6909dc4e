#include "serial_sat/serial_port.h"

#include "serial_sat/library_state.h"
#include "serial_sat/platform_os.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace vexorlink {

TSerialPort SerialPort;

namespace {

constexpr DWORD kReadChunk = 2048;
// A port whose reads fail (the device side went away) is retried after this pause, so the thread
// never spins on an error that repeats at once.
constexpr DWORD kFailurePauseMs = 20;

struct TPortState {
    bool open = false;
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE stopEvent = nullptr;
    char name[kPortNameSize] = {};
    std::uint32_t baudRate = 0;
    std::thread rxThread;
};

// Never destroyed: after ExtrairLogs the receive thread may still run when the host process exits,
// and destroying a running std::thread would end the process with std::terminate.
TPortState& Port = *new TPortState;
// Room for the largest data frame the device may send: 13 header bytes, a 2 MiB payload, the checksum.
std::uint8_t AccumulationBuffer[kBufferSize + 14];

bool ConfigureLine(HANDLE handle, std::uint32_t baudRate) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) {
        return false;
    }
    dcb.BaudRate = baudRate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    // The device must see DTR and RTS low.
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!SetCommState(handle, &dcb)) {
        return false;
    }
    // No time-outs: a read ends when it has all the bytes it asked for. The receive thread asks for
    // one byte to wait for the line, then for exactly what the driver holds, so every read ends as
    // soon as it can. (Reads that return "what is there" rely on time-out special cases that not
    // every serial driver honours.)
    COMMTIMEOUTS timeouts{};
    return SetCommTimeouts(handle, &timeouts) != 0;
}

void CancelAndWait(HANDLE handle, OVERLAPPED& overlapped) {
    DWORD ignored = 0;
    CancelIoEx(handle, &overlapped);
    GetOverlappedResult(handle, &overlapped, &ignored, TRUE);
}

// Reads what the driver holds beyond the byte that woke the thread; false when the port cannot be
// read.
bool Drain(HANDLE handle, OVERLAPPED& overlapped, TRxAccumulator& accumulator) {
    std::uint8_t chunk[kReadChunk];
    for (;;) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(handle, &errors, &status)) {
            return false;
        }
        if (status.cbInQue == 0) {
            return true;
        }
        DWORD got = 0;
        ResetEvent(overlapped.hEvent);
        if (!ReadFile(handle, chunk, std::min<DWORD>(status.cbInQue, kReadChunk), &got, &overlapped) &&
            (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(handle, &overlapped, &got, TRUE))) {
            return false;
        }
        accumulator.Append(chunk, got, TickCountMs());
    }
}

// Sleeps in WaitForMultipleObjects until a byte arrives (a pending one-byte read completes), the
// silence rule is due or the port is closed: no polling while the line is idle.
void RxLoop(HANDLE handle, HANDLE stopEvent, TDeliveryHandler handler) {
    TRxAccumulator accumulator(AccumulationBuffer, sizeof AccumulationBuffer, handler);
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (overlapped.hEvent == nullptr) {
        return;
    }
    std::uint8_t first = 0;
    bool pending = false;
    for (;;) {
        bool readable = true;
        if (!pending) {
            DWORD got = 0;
            ResetEvent(overlapped.hEvent);
            if (ReadFile(handle, &first, 1, &got, &overlapped)) {
                // The byte was there already: take the rest, then wait with a new read.
                accumulator.Append(&first, got, TickCountMs());
                if (Drain(handle, overlapped, accumulator)) {
                    continue;
                }
                readable = false;
            } else {
                pending = GetLastError() == ERROR_IO_PENDING;
                readable = pending;
            }
        }
        accumulator.DeliverIfSilent(TickCountMs());
        int due = accumulator.MsUntilDue(TickCountMs());
        DWORD limit = due < 0 ? INFINITE : static_cast<DWORD>(due);
        if (!readable) {
            limit = std::min(limit, kFailurePauseMs);
        }
        HANDLE events[2] = {stopEvent, overlapped.hEvent};
        DWORD woke = WaitForMultipleObjects(pending ? 2 : 1, events, FALSE, limit);
        if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) {
            break;
        }
        if (woke == WAIT_OBJECT_0 + 1) {
            pending = false;
            DWORD got = 0;
            if (GetOverlappedResult(handle, &overlapped, &got, FALSE) && got > 0) {
                accumulator.Append(&first, got, TickCountMs());
                Drain(handle, overlapped, accumulator);
            }
        }
    }
    if (pending) {
        CancelAndWait(handle, overlapped);
    }
    CloseHandle(overlapped.hEvent);
}

}  // namespace

bool TSerialPort::Open(const char* name, std::uint32_t baudRate, TDeliveryHandler handler) {
    if (Port.open) {
        return true;
    }
    std::snprintf(Port.name, sizeof Port.name, "%s", name);
    Port.baudRate = baudRate;

    char path[kPortNameSize + 64];
    DevicePathForPort(Port.name, path, sizeof path);
    // No sharing: another program (or another process with this library) holding the port makes
    // the open fail.
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    if (!ConfigureLine(handle, baudRate)) {
        CloseHandle(handle);
        return false;
    }
    // Some drivers keep the lines as they were despite the DCB; a port that has no modem lines
    // refuses this, which is no error.
    EscapeCommFunction(handle, CLRDTR);
    EscapeCommFunction(handle, CLRRTS);
    // Whatever the driver received before this exchange belongs to no command of ours.
    PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);

    HANDLE stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (stopEvent == nullptr) {
        CloseHandle(handle);
        return false;
    }
    try {
        Port.rxThread = std::thread(RxLoop, handle, stopEvent, handler);
    } catch (...) {
        CloseHandle(stopEvent);
        CloseHandle(handle);
        return false;
    }
    Port.handle = handle;
    Port.stopEvent = stopEvent;
    Port.open = true;
    return true;
}

bool TSerialPort::Write(const std::uint8_t* bytes, std::size_t count) {
    if (!Port.open) {
        return false;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (overlapped.hEvent == nullptr) {
        return false;
    }
    const DWORD limitMs = 500 + static_cast<DWORD>(count);
    DWORD written = 0;
    bool done = false;
    if (WriteFile(Port.handle, bytes, static_cast<DWORD>(count), &written, &overlapped)) {
        done = written == count;
    } else if (GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(overlapped.hEvent, limitMs) == WAIT_OBJECT_0) {
            done = GetOverlappedResult(Port.handle, &overlapped, &written, FALSE) && written == count;
        } else {
            CancelAndWait(Port.handle, overlapped);
        }
    }
    CloseHandle(overlapped.hEvent);
    return done;
}

bool TSerialPort::Close() {
    if (Port.open) {
        // The thread is stopped before the handle is released, so it never waits on a handle that
        // the process may already have reused.
        SetEvent(Port.stopEvent);
        if (Port.rxThread.joinable()) {
            Port.rxThread.join();
        }
        CloseHandle(Port.stopEvent);
        CloseHandle(Port.handle);
        Port.handle = INVALID_HANDLE_VALUE;
        Port.stopEvent = nullptr;
    }
    Port.open = false;
    return true;
}

bool TSerialPort::IsOpen() const {
    return Port.open;
}

const char* TSerialPort::Name() const {
    return Port.name;
}

}  // namespace vexorlink
