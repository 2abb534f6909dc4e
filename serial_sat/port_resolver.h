#pragma once
// Settling which port the device is on, and that zlib is there, before each SAT function.

#include "serial_sat/serial_port.h"

namespace vexorlink {

extern char CurrentPortName[kPortNameSize];

// True when zlib is loaded and the port is settled (from vexorlink.cnf, once per process, or from a
// probe of COM1..COM29). False leaves the reason in the error record's message.
bool ResolvePort();

// How long a probed port has to answer ConsultarSAT.
constexpr int kProbeWaitMs = 500;

} // namespace vexorlink
