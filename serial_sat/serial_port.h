#pragma once
// The library's one serial port, opened raw 8N1 without flow control and with DTR/RTS low. While it
// is open, a receive thread collects the device's bytes and hands each delivery to the handler.

#include "serial_sat/rx_accumulator.h"

#include <cstddef>
#include <cstdint>

namespace vexorlink {

// Port names: COMn, or on POSIX a device path.
constexpr std::size_t kPortNameSize = 256;

class TSerialPort {
public:
    // Opening an open port succeeds at once and keeps the running receive thread, whatever is passed.
    bool Open(const char* name, std::uint32_t baudRate, TDeliveryHandler handler);
    // True when every byte was written within 500 ms plus 1 ms per byte.
    bool Write(const std::uint8_t* bytes, std::size_t count);
    // Stops the receive thread (bytes not yet delivered are dropped) and releases the device.
    bool Close();
    bool IsOpen() const;
    const char* Name() const;
};

extern TSerialPort SerialPort;

} // namespace vexorlink
