#include "serial_sat/serial_port.h"

#include "serial_sat/library_state.h"
#include "serial_sat/platform_os.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

namespace vexorlink {

TSerialPort SerialPort;

namespace {

constexpr std::size_t kReadChunk = 2048;
// When the device side hangs up (a pty whose master closed), poll reports it at once on every call;
// this pause keeps the loop from spinning until the line comes back or the port closes.
constexpr int kHangupPauseMs = 20;

struct TPortState {
    bool open = false;
    int fd = -1;
    int stopFd = -1;
    char name[kPortNameSize] = {};
    std::uint32_t baudRate = 0;
    std::thread rxThread;
};

// Never destroyed: after ExtrairLogs the receive thread may still run when the host process exits,
// and destroying a running std::thread would end the process with std::terminate.
TPortState& Port = *new TPortState;
// Room for the largest data frame the device may send: 13 header bytes, a 2 MiB payload, the checksum.
std::uint8_t AccumulationBuffer[kBufferSize + 14];

speed_t SpeedFor(std::uint32_t baudRate)
{
    switch (baudRate) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 230400:
        return B230400;
    default:
        return B115200;
    }
}

bool ConfigureLine(int fd, std::uint32_t baudRate)
{
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        return false;
    }
    cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE | CRTSCTS);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // Reads return at once with whatever the driver holds.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, SpeedFor(baudRate));
    cfsetospeed(&settings, SpeedFor(baudRate));
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        return false;
    }
    // The device must see DTR and RTS low. Pseudo-terminals have no modem lines, so a refusal here
    // is not an error.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &lines);
    return true;
}

void RxLoop(int fd, int stopFd, TDeliveryHandler handler)
{
    TRxAccumulator accumulator(AccumulationBuffer, sizeof AccumulationBuffer, handler);
    std::uint8_t chunk[kReadChunk];
    bool hungUp = false;
    for (;;) {
        int timeout = accumulator.MsUntilDue(TickCountMs());
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
        nfds_t count = 2;
        if (hungUp) {
            count = 1;
            timeout = timeout < 0 ? kHangupPauseMs : std::min(timeout, kHangupPauseMs);
        }
        int ready = poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        hungUp = false;
        if (count == 2 && fds[1].revents != 0) {
            ssize_t got = read(fd, chunk, sizeof chunk);
            if (got > 0) {
                accumulator.Append(chunk, static_cast<std::size_t>(got), TickCountMs());
            } else if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                hungUp = true;
            }
        }
        accumulator.DeliverIfSilent(TickCountMs());
    }
}

} // namespace

bool TSerialPort::Open(const char* name, std::uint32_t baudRate, TDeliveryHandler handler)
{
    if (Port.open) {
        return true;
    }
    std::snprintf(Port.name, sizeof Port.name, "%s", name);
    Port.baudRate = baudRate;

    char path[kPortNameSize + 64];
    DevicePathForPort(Port.name, path, sizeof path);
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // No sharing: another program (or another process with this library) holding the port makes
    // the open fail, as it does on Windows.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !ConfigureLine(fd, baudRate)) {
        close(fd);
        return false;
    }
    ioctl(fd, TIOCEXCL);
    // Whatever the driver received before this exchange belongs to no command of ours.
    tcflush(fd, TCIFLUSH);

    int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
        close(fd);
        return false;
    }
    try {
        Port.rxThread = std::thread(RxLoop, fd, stopFd, handler);
    } catch (...) {
        close(stopFd);
        close(fd);
        return false;
    }
    Port.fd = fd;
    Port.stopFd = stopFd;
    Port.open = true;
    return true;
}

bool TSerialPort::Write(const std::uint8_t* bytes, std::size_t count)
{
    if (!Port.open) {
        return false;
    }
    std::int64_t deadline = TickCountMs() + 500 + static_cast<std::int64_t>(count);
    std::size_t written = 0;
    while (written < count) {
        ssize_t done = write(Port.fd, bytes + written, count - written);
        if (done > 0) {
            written += static_cast<std::size_t>(done);
            continue;
        }
        if (done < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        std::int64_t left = deadline - TickCountMs();
        if (left <= 0) {
            return false;
        }
        pollfd out{Port.fd, POLLOUT, 0};
        poll(&out, 1, static_cast<int>(left));
    }
    return true;
}

bool TSerialPort::Close()
{
    if (Port.open) {
        // The thread is stopped before the descriptor is released, so it never polls a number
        // that the process may already have reused.
        std::uint64_t one = 1;
        ssize_t ignored = write(Port.stopFd, &one, sizeof one);
        (void)ignored;
        if (Port.rxThread.joinable()) {
            Port.rxThread.join();
        }
        close(Port.stopFd);
        // The exclusive mode belongs to the terminal, not to the descriptor: it would outlive this
        // close while another process (a simulator) keeps the terminal open.
        ioctl(Port.fd, TIOCNXCL);
        close(Port.fd);
        Port.fd = -1;
        Port.stopFd = -1;
    }
    Port.open = false;
    return true;
}

bool TSerialPort::IsOpen() const
{
    return Port.open;
}

const char* TSerialPort::Name() const
{
    return Port.name;
}

} // namespace vexorlink
