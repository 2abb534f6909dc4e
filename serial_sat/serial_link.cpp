#include "serial_sat/serial_link.h"

#include "serial_sat/frame_codec.h"
#include "serial_sat/library_state.h"
#include "serial_sat/platform_os.h"
#include "serial_sat/serial_port.h"

#include <cstdio>
#include <cstring>

namespace vexorlink {

namespace {

std::uint32_t FrameSequence = 0;
std::uint8_t FrameBuffer[kBufferSize];

const char* const kTimeoutMessage = "Timeout na comunicação com o equipamento.";
const char* const kChecksumMessage = "Erro de checksum na comunicação com o equipamento.\n";
const char* const kUnknownControlMessage = "Comando recebido do equipamento não reconhecido.\n";

} // namespace

void EnviaComandoBinario(const std::uint8_t* bytes, std::size_t length)
{
    // Every writer of these buffers terminates what it writes, so emptying the texts is enough.
    ReplyBuffer[0] = '\0';
    ReplyLength = 0;
    FieldBuffer[0] = '\0';
    SetMessage("");

    auto sequence = static_cast<std::uint8_t>(FrameSequence & 0xFF);
    ++FrameSequence;

    SetMessage(kTimeoutMessage);
    SetCode(kCodeTimeout);
    std::size_t frameLength = BuildFrame(sequence, bytes, length, FrameBuffer);
    // A failed or short write is not reported: the exchange then ends with the timeout result.
    SerialPort.Write(FrameBuffer, frameLength);
}

void EnviaComando(const char* text)
{
    EnviaComandoBinario(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

void HandleDelivery(const std::uint8_t* bytes, std::size_t count)
{
    if (count == 0) {
        return;
    }
    TDecodedFrame decoded = DecodeFrame(bytes, count);
    char diagnostic[96];
    if (decoded.truncated) {
        std::snprintf(diagnostic, sizeof diagnostic, "BUG: Pacote excesivamente grande será truncado: %u bytes",
                      decoded.originalLength);
        WriteDiagnostic(diagnostic);
    }
    if (decoded.result == kDecodedUnknownControl) {
        std::snprintf(diagnostic, sizeof diagnostic, "Codigo Controle não reconhecido %d", decoded.control);
        WriteDiagnostic(diagnostic);
    }

    // The copy is terminated, so a shorter payload after a longer one is read as itself.
    if (decoded.control == 0x01) {
        std::memcpy(ReplyBuffer, decoded.payload, decoded.payloadLength);
        ReplyBuffer[decoded.payloadLength] = '\0';
        ReplyLength = decoded.payloadLength;
    }

    switch (decoded.result) {
    case kDecodedData:
        SetMessage("");
        SetCode(kCodeOk);
        break;
    case kDecodedChecksumError:
        SetMessage(kChecksumMessage);
        SetCode(kCodeChecksum);
        break;
    case kDecodedUnknownControl:
        SetMessage(kUnknownControlMessage);
        SetCode(kCodeUnknownControl);
        break;
    default:
        break;
    }
}

} // namespace vexorlink
