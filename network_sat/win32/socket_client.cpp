/*
 * Implements the socket side with Winsock. Connections are made non-blocking to the device's IPv4
 * address with a short wait for completion; client_send switches to blocking mode and bounds each
 * send by a shared deadline; client_receive switches back and polls with select, treating a
 * silence as the end of the answer. Winsock is started lazily by client_connect and tracked in
 * gStarted. Errors judged fatal by IsConnectionLost close the socket and set the caller's handle
 * to kNoSocket.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdlib>

#include "network_sat/daily_log.h"
#include "network_sat/socket_client.h"
#include "network_sat/system_time.h"

#ifndef TOLMARLINK_DEVICE_ADDRESS
#error "TOLMARLINK_DEVICE_ADDRESS must name the device's IPv4 address"
#endif

namespace tolmarlink {

namespace {

constexpr const char* kUnit = "network_sat/win32/socket_client.cpp";
constexpr int kConnectWaitMs = 15;
constexpr int kSilenceMs = 30;
// 100 KiB requested for both the receive and send buffers.
constexpr int kSocketBufferBytes = 102400;
constexpr long kPauseAfterSendUs = 500;
constexpr long kPauseAfterSendErrorUs = 1000;

// Keeps WSAStartup to one successful call; a failed start leaves it false, so the next connection
// tries again.
bool gStarted = false;

// The errors after which the connection is known to be unusable; they are logged and the socket is
// closed.
bool IsConnectionLost(int error) {
    return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAEACCES || error == WSAENOTCONN ||
           error == WSAENOTSOCK || error == WSAENETDOWN;
}

bool SetBlocking(SOCKET s, bool blocking) {
    // FIONBIO takes a nonzero value to make the socket non-blocking, hence the inversion.
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
}

void CloseSocket(SOCKET s) {
    shutdown(s, SD_BOTH);
    closesocket(s);
}

// Splits a millisecond count for select: 1500 gives 1 s and 500000 us, 30 gives 0 s and 30000 us.
timeval Milliseconds(long ms) {
    timeval limit{};
    limit.tv_sec = ms / 1000;
    limit.tv_usec = (ms % 1000) * 1000;
    return limit;
}

// A connect that did not complete at once gets kConnectWaitMs to do so. Windows reports a refused
// connection in the exception set, not as a writable socket with a pending error.
bool FinishConnect(SOCKET s) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval limit = Milliseconds(kConnectWaitMs);
    // The first argument of select is ignored by Winsock; a result of 0 means the wait ran out.
    if (select(0, nullptr, &writable, &failed, &limit) <= 0 || FD_ISSET(s, &failed)) {
        return false;
    }
    int pending = 0;
    int size = sizeof pending;
    // Even a writable socket may carry a pending error, so SO_ERROR must read zero as well.
    return getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &size) == 0 && pending == 0;
}

SOCKET ConnectToFirst(addrinfo* candidates) {
    // Candidates are tried in the order getaddrinfo returned them; the first that connects is
    // used.
    for (addrinfo* at = candidates; at != nullptr; at = at->ai_next) {
        const SOCKET s = socket(at->ai_family, at->ai_socktype, at->ai_protocol);
        if (s == INVALID_SOCKET) {
            WriteLog(llError, "client_connect", "Erro de Socket\n", kUnit, __LINE__);
            continue;
        }
        // Not inherited by programs the host starts.
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
        if (!SetBlocking(s, false)) {
            closesocket(s);
            continue;
        }
        // A non-blocking connect normally fails with WSAEWOULDBLOCK; an immediate success is taken
        // as is.
        if (connect(s, at->ai_addr, static_cast<int>(at->ai_addrlen)) == 0) {
            return s;
        }
        if (WSAGetLastError() == WSAEWOULDBLOCK && FinishConnect(s)) {
            return s;
        }
        // The socket never connected, so it is closed without a shutdown.
        closesocket(s);
    }
    return INVALID_SOCKET;
}

}  // namespace

const char* DeviceAddress() {
    const char* configured = std::getenv("TOLMARLINK_ADDRESS");
    // An empty variable counts as unset and falls back to the built-in address.
    return configured != nullptr && *configured != '\0' ? configured : TOLMARLINK_DEVICE_ADDRESS;
}

bool iniciaWS() {
    if (gStarted) {
        return true;
    }
    WSADATA data{};
    // Requests Winsock 2.2.
    gStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    return gStarted;
}

void StopSocketLibrary() {
    if (gStarted) {
        WSACleanup();
        gStarted = false;
    }
}

TSocket client_connect(const char* port) {
    if (!iniciaWS()) {
        return kNoSocket;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* candidates = nullptr;
    if (getaddrinfo(DeviceAddress(), port, &hints, &candidates) != 0) {
        return kNoSocket;
    }
    const SOCKET s = ConnectToFirst(candidates);
    freeaddrinfo(candidates);
    if (s == INVALID_SOCKET) {
        WriteLog(llError, "client_connect", "Could not connect", kUnit, __LINE__);
        return kNoSocket;
    }
    const BOOL off = FALSE;
    const BOOL on = TRUE;
    // Keepalive is switched off explicitly; if even this option fails, the connected socket is
    // shut down and given up.
    if (setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&off), sizeof off) != 0) {
        CloseSocket(s);
        return kNoSocket;
    }
    // The remaining options only tune the exchange; it works without them.
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&kSocketBufferBytes),
               sizeof kSocketBufferBytes);
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&kSocketBufferBytes),
               sizeof kSocketBufferBytes);
    // Disables Nagle's algorithm so a short request goes out without waiting to be merged with
    // more data.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return static_cast<TSocket>(s);
}

int client_send(TSocket& socket, const unsigned char* bytes, long length, long timeoutMs) {
    if (bytes == nullptr || length <= 0 || socket == kNoSocket) {
        return -1;
    }
    const SOCKET s = static_cast<SOCKET>(socket);
    // SO_SNDTIMEO only limits blocking sends, so the socket must be blocking first.
    if (!SetBlocking(s, true)) {
        return -1;
    }
    // A device that stops reading, or reads slowly, must not hold the caller past the exchange's time
    // budget. The send limit restarts with every partial send, so each send gets only what is left.
    const long long deadline = NowMs() + std::max(timeoutMs, 1L);
    long sent = 0;
    while (sent < length) {
        const long long left = deadline - NowMs();
        if (left <= 0) {
            PauseMicroseconds(kPauseAfterSendErrorUs);
            return -1;
        }
        // The remaining time, e.g. 300 ms, becomes the send timeout in milliseconds for this send
        // only.
        const DWORD limit = static_cast<DWORD>(left);
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
        const int written =
            send(s, reinterpret_cast<const char*>(bytes) + sent, static_cast<int>(length - sent), 0);
        if (written == SOCKET_ERROR) {
            const int error = WSAGetLastError();
            if (error == WSAEINTR) {
                // An interrupted send is retried; the deadline check at the top of the loop still
                // bounds it.
                continue;
            }
            // Only fatal errors close the socket; others, such as a send timeout, leave it open
            // for the caller to close.
            if (IsConnectionLost(error)) {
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
    // Non-blocking mode lets a recv that follows select never wait.
    if (socket == kNoSocket || !SetBlocking(static_cast<SOCKET>(socket), false)) {
        return;
    }
    const SOCKET s = static_cast<SOCKET>(socket);
    // A cap of zero or less becomes limit 0, meaning no cap.
    const std::size_t limit = cap > 0 ? static_cast<std::size_t>(cap) : 0;
    long long budget = budgetMs;
    // Also the size of every read: each recv asks for up to 1024 bytes.
    char overflow[1024];
    for (;;) {
        const long long t0 = NowMs();
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        timeval silence = Milliseconds(kSilenceMs);
        const int ready = select(0, &readable, nullptr, nullptr, &silence);
        if (ready == SOCKET_ERROR) {
            return;
        }
        if (ready == 0) {
            budget -= NowMs() - t0;
            // Silence only costs budget until the first byte arrives; after that, one 30 ms
            // silence ends the answer. With a 1000 ms budget and no data, about 33 waits are made.
            if (budget > 0 && sink.count == 0) {
                continue;
            }
            return;
        }
        // Straight into the sink while it has room for a whole read; the rest is only counted.
        const bool roomy = sink.capacity - std::min(sink.count, sink.capacity) >= sizeof overflow;
        char* into = roomy ? sink.data + sink.count : overflow;
        const int got = recv(s, into, sizeof overflow, 0);
        if (got == SOCKET_ERROR) {
            const int error = WSAGetLastError();
            // WSAEWOULDBLOCK after a ready select is treated as nothing to read yet, and select is
            // entered again.
            if (error == WSAEINTR || error == WSAEWOULDBLOCK) {
                continue;
            }
            if (IsConnectionLost(error)) {
                WriteLog(llError, "client_receive", "client Recv error\n", kUnit, __LINE__);
                CloseConnection(socket);
            }
            return;
        }
        // Zero means the peer closed its side, which ends the answer.
        if (got == 0) {
            return;
        }
        if (!roomy && sink.count < sink.capacity) {
            std::copy_n(overflow, std::min(static_cast<std::size_t>(got), sink.capacity - sink.count),
                        sink.data + sink.count);
        }
        // Bytes that did not fit are counted too, so a count above capacity shows the answer was
        // cut short.
        sink.count += static_cast<std::size_t>(got);
        // Reads are up to 1024 bytes, so the count may pass the cap by part of one read.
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
        CloseSocket(static_cast<SOCKET>(socket));
        // Clearing the caller's handle makes a second close, or a later send or receive, see
        // kNoSocket.
        socket = kNoSocket;
    }
}

}  // namespace tolmarlink
