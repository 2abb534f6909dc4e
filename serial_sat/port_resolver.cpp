#include "serial_sat/port_resolver.h"

#include "serial_sat/library_state.h"
#include "serial_sat/platform_os.h"
#include "serial_sat/serial_link.h"
#include "serial_sat/vexorlink.h"

#include <cstdio>
#include <cstring>

namespace vexorlink {

char CurrentPortName[kPortNameSize];

namespace {

bool Resolved = false;

const char* const kZlibMissing = "VEXORLINK.dll necessita zlib.dll";

bool Probe(int number)
{
    char name[16];
    std::snprintf(name, sizeof name, "COM%d", number);
    if (!SerialPort.Open(name, 115200, HandleDelivery)) {
        return false;
    }
    SetCode(kCodeStarting);
    EnviaComando(CommandBuffer);
    // A fixed wait measured in milliseconds: with a whole-second clock a probe that starts just
    // before the second changes would give the device only a few milliseconds to answer. Half a
    // second is what that clock gave on average, and leaves the device time to answer after the
    // 105 ms of silence that end its reply.
    WaitForReplyUntilTick(TickCountMs() + kProbeWaitMs);
    SerialPort.Close();
    if (ErrorRecord.code.load() != kCodeOk) {
        return false;
    }
    std::snprintf(CurrentPortName, sizeof CurrentPortName, "%s", name);
    return true;
}

} // namespace

bool ResolvePort()
{
    std::snprintf(CommandBuffer, kBufferSize, "%06ld|ConsultarSAT", static_cast<long>(NewSessionNumber()));
    if (!LoadZlib()) {
        SetCode(kCodeNoExchange);
        SetMessage(kZlibMissing);
        return false;
    }
    if (Resolved) {
        return true;
    }
    char configured[kPortNameSize];
    if (ReadConfiguredPort(configured, sizeof configured)) {
        if (configured[0] != '\0') {
            std::snprintf(CurrentPortName, sizeof CurrentPortName, "%s", configured);
        }
        Resolved = true;
        return true;
    }
    for (int number = 1; number <= 29; ++number) {
        if (Probe(number)) {
            Resolved = true;
            return true;
        }
    }
    SetMessage("Erro ao tentar abrir a porta de comunicacao");
    return false;
}

} // namespace vexorlink

using namespace vexorlink;

extern "C" VEXORLINK_EXPORT int VEXORLINK_CALL AbreSerialSAT(int port, int, int, int, int)
{
    try {
        LoadZlib();
        std::snprintf(CurrentPortName, sizeof CurrentPortName, "COM%d", port);
        if (!ZlibLoaded()) {
            SetCode(kCodeNoExchange);
            SetMessage(kZlibMissing);
            return 1;
        }
        if (!SerialPort.Open(CurrentPortName, 115200, HandleDelivery)) {
            SetCode(kCodeNoExchange);
            FormatMessage("Erro ao abrir %s", CurrentPortName);
            return 1;
        }
        SerialPort.Close();
        FormatMessage("Porta %s aberta com sucesso", CurrentPortName);
        SetCode(kCodeOk);
        return 0;
    } catch (...) {
        SetCode(kCodeNoExchange);
        return 1;
    }
}

extern "C" VEXORLINK_EXPORT void VEXORLINK_CALL CloseSerial(void)
{
}
