#pragma once

#include <cstddef>
#include <cstdint>

namespace tolmarlink {

// The socket side of the transport, one implementation per OS. Every connection is non-blocking
// after client_connect; client_send switches it to blocking for the send, client_receive back.
using TSocket = std::intptr_t;
constexpr TSocket kNoSocket = -1;

// Where client_receive puts what arrives. Bytes beyond `capacity` are counted but not kept, so a
// device that sends more than the area holds can neither overflow it nor make the library allocate.
struct TReceiveSink {
    char* data;
    std::size_t capacity;
    std::size_t count = 0;
};

// The device's address: TOLMARLINK_ADDRESS from the environment when set, else the address the
// library was built with.
const char* DeviceAddress();

bool iniciaWS();
void StopSocketLibrary();

// A connected socket to the device on `port`, or kNoSocket. Each candidate address gets 15 ms to
// accept the connection.
TSocket client_connect(const char* port);

// 0 when all bytes went out, -1 otherwise. On a fatal connection error the socket is closed and set
// to kNoSocket. A send never blocks longer than `timeoutMs`.
int client_send(TSocket& socket, const unsigned char* bytes, long length, long timeoutMs);

// Collects the answer: stops after 30 ms without data once something has arrived, when the peer
// closes, when `cap` bytes have arrived (cap <= 0: no cap), or when the budget is spent.
void client_receive(TSocket& socket, long cap, long budgetMs, TReceiveSink& sink);

// Shuts the connection down both ways and closes it; kNoSocket is left alone.
void CloseConnection(TSocket& socket);

}  // namespace tolmarlink
