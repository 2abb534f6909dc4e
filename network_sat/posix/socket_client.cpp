#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "network_sat/daily_log.h"
#include "network_sat/socket_client.h"
#include "network_sat/system_time.h"

#ifndef TOLMARLINK_DEVICE_ADDRESS
#error "TOLMARLINK_DEVICE_ADDRESS must name the device's IPv4 address"
#endif

namespace tolmarlink {

namespace {

constexpr const char* kUnit = "network_sat/posix/socket_client.cpp";
constexpr int kConnectWaitMs = 15;
constexpr int kSilenceMs = 30;
constexpr int kSocketBufferBytes = 102400;
constexpr long kPauseAfterSendUs = 500;
constexpr long kPauseAfterSendErrorUs = 1000;

bool gStarted = false;

// The errors after which the connection is known to be unusable; they are logged and the socket is
// closed. EPIPE is how this system reports a write to a connection the peer has reset.
bool IsConnectionLost(int error) {
    return error == ECONNRESET || error == EPIPE || error == EACCES || error == ENOTCONN ||
           error == ENOTSOCK || error == ENETDOWN;
}

bool SetBlocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, wanted) == 0;
}

void CloseFd(int fd) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

// A connect that did not complete at once gets kConnectWaitMs to do so.
bool FinishConnect(int fd) {
    pollfd waiting{fd, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&waiting, 1, kConnectWaitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return false;
    }
    int pending = 0;
    socklen_t size = sizeof pending;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 && pending == 0;
}

int ConnectToFirst(addrinfo* candidates) {
    for (addrinfo* at = candidates; at != nullptr; at = at->ai_next) {
        const int fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) {
            WriteLog(llError, "client_connect", "Erro de Socket\n", kUnit, __LINE__);
            continue;
        }
        if (!SetBlocking(fd, false)) {
            close(fd);
            continue;
        }
        if (connect(fd, at->ai_addr, at->ai_addrlen) == 0) {
            return fd;
        }
        if (errno == EINPROGRESS && FinishConnect(fd)) {
            return fd;
        }
        close(fd);
    }
    return -1;
}

}  // namespace

const char* DeviceAddress() {
    const char* configured = std::getenv("TOLMARLINK_ADDRESS");
    return configured != nullptr && *configured != '\0' ? configured : TOLMARLINK_DEVICE_ADDRESS;
}

bool iniciaWS() {
    // POSIX sockets need no start-up; the mark keeps the same life cycle as on Windows.
    gStarted = true;
    return true;
}

void StopSocketLibrary() {
    gStarted = false;
}

TSocket client_connect(const char* port) {
    if (!iniciaWS()) {
        return kNoSocket;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* candidates = nullptr;
    if (getaddrinfo(DeviceAddress(), port, &hints, &candidates) != 0) {
        return kNoSocket;
    }
    const int fd = ConnectToFirst(candidates);
    freeaddrinfo(candidates);
    if (fd < 0) {
        WriteLog(llError, "client_connect", "Could not connect", kUnit, __LINE__);
        return kNoSocket;
    }
    const int off = 0;
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &off, sizeof off) != 0) {
        CloseFd(fd);
        return kNoSocket;
    }
    // The remaining options only tune the exchange; it works without them.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

int client_send(TSocket& socket, const unsigned char* bytes, long length, long timeoutMs) {
    if (bytes == nullptr || length <= 0 || socket == kNoSocket) {
        return -1;
    }
    const int fd = static_cast<int>(socket);
    if (!SetBlocking(fd, true)) {
        return -1;
    }
    // A device that stops reading, or reads slowly, must not hold the caller past the exchange's time
    // budget. The system's send limit restarts with every partial send, so each send gets only what
    // is left of the budget.
    const long long deadline = NowMs() + std::max(timeoutMs, 1L);
    long sent = 0;
    while (sent < length) {
        const long long left = deadline - NowMs();
        if (left <= 0) {
            PauseMicroseconds(kPauseAfterSendErrorUs);
            return -1;
        }
        timeval limit{};
        limit.tv_sec = static_cast<time_t>(left / 1000);
        limit.tv_usec = static_cast<suseconds_t>((left % 1000) * 1000);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        const ssize_t written = send(fd, bytes + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (IsConnectionLost(errno)) {
                WriteLog(llError, "client_send", "client Send error\n", kUnit, __LINE__);
                CloseConnection(socket);
            } else {
                PauseMicroseconds(kPauseAfterSendErrorUs);
            }
            return -1;
        }
        sent += written;
        PauseMicroseconds(kPauseAfterSendUs);
    }
    return 0;
}

void client_receive(TSocket& socket, long cap, long budgetMs, TReceiveSink& sink) {
    if (socket == kNoSocket || !SetBlocking(static_cast<int>(socket), false)) {
        return;
    }
    const int fd = static_cast<int>(socket);
    const std::size_t limit = cap > 0 ? static_cast<std::size_t>(cap) : 0;
    long long budget = budgetMs;
    char overflow[1024];
    for (;;) {
        const long long t0 = NowMs();
        pollfd waiting{fd, POLLIN | POLLPRI, 0};
        const int ready = poll(&waiting, 1, kSilenceMs);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (ready <= 0) {
            budget -= NowMs() - t0;
            if (budget > 0 && sink.count == 0) {
                continue;
            }
            return;
        }
        if ((waiting.revents & POLLIN) == 0) {
            return;
        }
        // Straight into the sink while it has room for a whole read; the rest is only counted.
        const bool roomy = sink.capacity - std::min(sink.count, sink.capacity) >= sizeof overflow;
        char* into = roomy ? sink.data + sink.count : overflow;
        const ssize_t got = recv(fd, into, sizeof overflow, 0);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            if (IsConnectionLost(errno)) {
                WriteLog(llError, "client_receive", "client Recv error\n", kUnit, __LINE__);
                CloseConnection(socket);
            }
            return;
        }
        if (got == 0) {
            return;
        }
        if (!roomy && sink.count < sink.capacity) {
            std::copy_n(overflow, std::min(static_cast<std::size_t>(got), sink.capacity - sink.count),
                        sink.data + sink.count);
        }
        sink.count += static_cast<std::size_t>(got);
        if (limit > 0 && sink.count >= limit) {
            return;
        }
        budget -= NowMs() - t0;
        // A device that keeps trickling bytes must not hold the caller past the exchange's budget.
        if (budget <= 0) {
            return;
        }
    }
}

void CloseConnection(TSocket& socket) {
    if (socket != kNoSocket) {
        CloseFd(static_cast<int>(socket));
        socket = kNoSocket;
    }
}

}  // namespace tolmarlink
