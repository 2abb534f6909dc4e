#pragma once
// Sending a command frame and turning the device's deliveries into the reply buffer and the
// error record.

#include <cstddef>
#include <cstdint>

namespace vexorlink {

// Largest command payload: the frame (payload + 9 bytes) must fit the 2 MiB frame buffer.
constexpr std::size_t kMaxCommandPayload = 2097152 - 9;

// Both clear the reply and field buffers and the error message, preset code 32768 with the timeout
// message, frame the payload with the next sequence number and write it to the open port.
// length must not exceed kMaxCommandPayload.
void EnviaComando(const char* text);
void EnviaComandoBinario(const std::uint8_t* bytes, std::size_t length);

// Receive-thread handler: decodes a delivery; a valid data frame completes the exchange (code 0),
// a checksum error or an unknown control byte leaves codes 3 or 4 while the exchange goes on waiting.
void HandleDelivery(const std::uint8_t* bytes, std::size_t count);

} // namespace vexorlink
