// The fifteen SAT functions: each is one request-reply exchange with the device.

#include "serial_sat/library_state.h"
#include "serial_sat/platform_os.h"
#include "serial_sat/port_resolver.h"
#include "serial_sat/reply_scan.h"
#include "serial_sat/serial_link.h"
#include "serial_sat/serial_port.h"
#include "serial_sat/vexorlink.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vexorlink {

namespace {

enum class TScan { Short, Long };

// Per-function settings read by Exchange: the wait limit, which field holds the message (3 for
// Short, 4 for Long), how much of the return code is kept, whether the port stays open, the extra
// period on the port-not-ready text, and the refused-sale cut.
struct TFunction {
    int limitSeconds;
    TScan scan;
    // Bounds the copy into Exchange's 280-byte returnCode array, so it must stay at or below 280.
    std::size_t returnCodeSize = 28;
    bool keepPortOpen = false;
    bool isConsultarSat = false;
    bool isSale = false;
};

// Windows-1252, like the device's own texts on the counter machines this library was built for.
const char* const kPortNotReady = "Porta serial n\xE3o est\xE1 pronta, tente novamente";
const char* const kNonConforming = "Mensagem recebida do equipamento fora de conformidade. Erro desconhecido.";
const char* const kZlibMissing = "VEXORLINK.dll necessita zlib.dll";
const char* const kCommandTooLong = "Comando excede o tamanho maximo aceito pelo equipamento";
const char* const kCompressionFailed = "Erro ao compactar os dados da venda";
const char* const kInternalError = "Erro interno da biblioteca";

// Null text arguments are taken as empty fields.
const char* Text(const char* argument)
{
    return argument != nullptr ? argument : "";
}

// Leaves code kCodeNoExchange, which AssociarAssinatura later checks, and returns the record's
// message as the caller's text.
char* Fail(const char* message)
{
    SetCode(kCodeNoExchange);
    SetMessage(message);
    return ErrorRecord.message;
}

// Formats the command text into the command buffer; 0 when it does not fit in one frame.
std::size_t FormatCommand(const char* format, ...)
{
    std::memset(CommandBuffer, 0, 64);
    va_list arguments;
    va_start(arguments, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // vsnprintf returns the full length even when it cuts the text, so any command longer than
    // kMaxCommandPayload returns 0, and Exchange reports it as too long.
    int length = std::vsnprintf(CommandBuffer, kBufferSize, format, arguments);
#pragma GCC diagnostic pop
    va_end(arguments);
    if (length < 0 || static_cast<std::size_t>(length) > kMaxCommandPayload) {
        return 0;
    }
    return static_cast<std::size_t>(length);
}

// Steps from the open of the port to the returned text; the command is in the command buffer.
char* Exchange(const TFunction& function, std::size_t commandLength)
{
    // A 0 length comes from FormatCommand or FormatSaleCommand, so nothing is sent and the port is
    // never opened.
    if (commandLength == 0) {
        return Fail(kCommandTooLong);
    }
    // After ExtrairLogs the port is still open, and this Open succeeds at once with the running
    // receive thread.
    if (!SerialPort.Open(CurrentPortName, 115200, HandleDelivery)) {
        // The caller gets the port-not-ready text, while CodigoErro shows "Erro ao abrir" with the
        // port name.
        std::snprintf(StatusBuffer, kBufferSize, "%s%s", kPortNotReady, function.isConsultarSat ? "." : "");
        SetCode(kCodeNoExchange);
        FormatMessage("Erro ao abrir %s", CurrentPortName);
        return StatusBuffer;
    }

    // EnviaComandoBinario then presets the timeout code; only a data frame handled by
    // HandleDelivery during the wait turns it into kCodeOk.
    SetCode(kCodeStarting);
    EnviaComandoBinario(reinterpret_cast<const std::uint8_t*>(CommandBuffer), commandLength);
    WaitForReply(WallClockSeconds(), function.limitSeconds);
    if (!function.keepPortOpen) {
        SerialPort.Close();
    }
    // Read after the close: a frame completed between the end of the wait and the close still counts.
    if (ErrorRecord.code.load() != kCodeOk) {
        return ErrorRecord.message;
    }

    // Not only the sale's own reply carries the block: the device's record of a session
    // (ConsultarNumeroSessao) hands back the sale's answer as it was first sent, block and all.
    ExpandCompressedBlock(ReplyBuffer, ReplyLength, sizeof ReplyBuffer, FindUncompress(), DecompressionBuffer,
                          sizeof DecompressionBuffer);

    // 280 bytes, the largest returnCodeSize any function uses.
    char returnCode[280];
    // The message field lands in FieldBuffer, which is later copied into the summary.
    TScanFields fields{returnCode, function.returnCodeSize, FieldBuffer, kBufferSize};
    if (!ScanReply(ReplyBuffer, function.scan == TScan::Long, fields)) {
        std::snprintf(FieldBuffer, kBufferSize, "%s", kNonConforming);
        return FieldBuffer;
    }
    // The summary is cut where it would not fit the status buffer (a message field near 2 MiB).
    int prefix = std::snprintf(StatusBuffer, kBufferSize, "Codigo: %s.\n", returnCode);
    std::size_t room = kBufferSize - 1 - static_cast<std::size_t>(prefix);
    std::size_t kept = std::min(room, std::strlen(FieldBuffer));
    std::memcpy(StatusBuffer + prefix, FieldBuffer, kept);
    StatusBuffer[static_cast<std::size_t>(prefix) + kept] = '\0';
    SetMessage(StatusBuffer);
    // The cut comes after the summary, so the error record keeps the full message while the
    // returned reply ends before its sixth "|" for codes 6001 to 6999.
    if (function.isSale) {
        CutRefusedSale(ReplyBuffer, returnCode);
    }
    return ReplyBuffer;
}

// Every export runs inside this guard: no exception reaches the caller.
template <typename TBody>
char* Guarded(TBody body)
{
    // Any exception becomes code kCodeNoExchange with the internal-error text.
    try {
        return body();
    } catch (...) {
        return Fail(kInternalError);
    }
}

template <typename... TArgs>
char* Run(const TFunction& function, const char* format, TArgs... arguments)
{
    // The lambda captures by reference and runs at once, so the arguments stay alive during
    // formatting.
    return Guarded([&]() -> char* {
        // The returned text is whatever ResolvePort left in the error record.
        if (!ResolvePort()) {
            SetCode(kCodeNoExchange);
            return ErrorRecord.message;
        }
        return Exchange(function, FormatCommand(format, arguments...));
    });
}

// The sale data travels as "...|EnviarDadosVenda|code|", its compressed length (4 bytes,
// little-endian) and the zlib stream (level 2).
std::size_t FormatSaleCommand(long session, const char* activation, const char* saleData, const char** failure)
{
    // Without compress2 no sale can be built; the caller gets kZlibMissing through Fail.
    TCompress2 compress2 = FindCompress2();
    if (compress2 == nullptr) {
        *failure = kZlibMissing;
        return 0;
    }
    // On input this is the room offered to compress2; on output it is the compressed size.
    unsigned long compressedLength = kBufferSize;
    if (compress2(CompressionBuffer, &compressedLength, reinterpret_cast<const unsigned char*>(saleData),
                  std::strlen(saleData), 2) != 0) {
        *failure = kCompressionFailed;
        return 0;
    }
    // Formatted after compression, because FormatCommand clears the start of CommandBuffer. A
    // session of 42 becomes "000042".
    std::size_t textLength = FormatCommand("%06ld|EnviarDadosVenda|%s|", session, activation);
    // Text, 4 length bytes and the stream together must fit one frame payload.
    if (textLength == 0 || textLength + 4 + compressedLength > kMaxCommandPayload) {
        *failure = kCommandTooLong;
        return 0;
    }
    char* at = CommandBuffer + textLength;
    // Little-endian: a 300-byte stream (0x012C) is written as 2C 01 00 00.
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<char>((compressedLength >> (8 * i)) & 0xFF);
    }
    // The stream can contain NUL bytes, so the exact length is returned instead of relying on
    // strlen.
    std::memcpy(at + 4, CompressionBuffer, compressedLength);
    return textLength + 4 + compressedLength;
}

} // namespace

} // namespace vexorlink

using namespace vexorlink;

extern "C" {

char* VEXORLINK_CALL ConsultarSAT(int numeroSessao)
{
    TFunction function{2, TScan::Short};
    function.isConsultarSat = true;
    return Run(function, "%06ld|ConsultarSAT", static_cast<long>(numeroSessao));
}

char* VEXORLINK_CALL AtivarSAT(int numeroSessao, int subComando, char* codigoDeAtivacao, char* CNPJ, int cUF)
{
    // cUF is zero-padded to two digits, so 5 is sent as "05".
    return Run(TFunction{300, TScan::Short}, "%06ld|AtivarSAT|%i|%s|%s|%02d", static_cast<long>(numeroSessao),
               subComando, Text(codigoDeAtivacao), Text(CNPJ), cUF);
}

char* VEXORLINK_CALL ComunicarCertificadoICPBRASIL(int numeroSessao, char* codigoDeAtivacao, char* certificado)
{
    return Run(TFunction{300, TScan::Short}, "%06ld|ComunicarCertificadoICPBRASIL|%s|%s",
               static_cast<long>(numeroSessao), Text(codigoDeAtivacao), Text(certificado));
}

char* VEXORLINK_CALL EnviarDadosVenda(int numeroSessao, char* codigoDeAtivacao, char* dadosVenda)
{
    // Built by hand instead of through Run, because the sale command is binary and FormatCommand
    // cannot carry the compressed stream.
    return Guarded([&]() -> char* {
        if (!ResolvePort()) {
            SetCode(kCodeNoExchange);
            return ErrorRecord.message;
        }
        const char* failure = nullptr;
        std::size_t length = FormatSaleCommand(numeroSessao, Text(codigoDeAtivacao), Text(dadosVenda), &failure);
        if (length == 0) {
            return Fail(failure);
        }
        // 15-second limit; the message is field 4, and isSale enables the refused-sale cut.
        TFunction function{15, TScan::Long};
        function.isSale = true;
        return Exchange(function, length);
    });
}

char* VEXORLINK_CALL CancelarUltimaVenda(int numeroSessao, char* codigoDeAtivacao, char* chave,
                                         char* dadosCancelamento)
{
    // A long scan: the message is taken from field 4.
    return Run(TFunction{10, TScan::Long}, "%06ld|CancelarUltimaVenda|%s|%s|%s", static_cast<long>(numeroSessao),
               Text(codigoDeAtivacao), Text(chave), Text(dadosCancelamento));
}

char* VEXORLINK_CALL TesteFimAFim(int numeroSessao, char* codigoDeAtivacao, char* dadosVenda)
{
    return Run(TFunction{20, TScan::Short}, "%06ld|TesteFimAFim|%s|%s", static_cast<long>(numeroSessao),
               Text(codigoDeAtivacao), Text(dadosVenda));
}

char* VEXORLINK_CALL ConsultarStatusOperacional(int numeroSessao, char* codigoDeAtivacao)
{
    return Run(TFunction{3, TScan::Short}, "%06ld|ConsultarStatusOperacional|%s", static_cast<long>(numeroSessao),
               Text(codigoDeAtivacao));
}

char* VEXORLINK_CALL ConsultarNumeroSessao(int numeroSessao, char* codigoDeAtivacao, int cNumeroDeSessao)
{
    // The queried session goes out as %ld without the six-digit padding of the leading session
    // number.
    return Run(TFunction{20, TScan::Short}, "%06ld|ConsultarNumeroSessao|%s|%ld", static_cast<long>(numeroSessao),
               Text(codigoDeAtivacao), static_cast<long>(cNumeroDeSessao));
}

char* VEXORLINK_CALL ConfigurarInterfaceDeRede(int numeroSessao, char* codigoDeAtivacao, char* dadosConfiguracao)
{
    return Run(TFunction{20, TScan::Short}, "%06ld|ConfigurarInterfaceDeRede|%s|%s", static_cast<long>(numeroSessao),
               Text(codigoDeAtivacao), Text(dadosConfiguracao));
}

char* VEXORLINK_CALL AssociarAssinatura(int numeroSessao, char* codigoDeAtivacao, char* CNPJvalue,
                                        char* assinaturaCNPJs)
{
    return Guarded([&]() -> char* {
        if (!ResolvePort()) {
            SetCode(kCodeNoExchange);
            return ErrorRecord.message;
        }
        // After a call that could not reach the device, the last reply is handed back untouched.
        if (ErrorRecord.code.load() == kCodeNoExchange) {
            return ReplyBuffer;
        }
        return Exchange(TFunction{20, TScan::Short},
                        FormatCommand("%06ld|AssociarAssinatura|%s|%s|%s", static_cast<long>(numeroSessao),
                                      Text(codigoDeAtivacao), Text(CNPJvalue), Text(assinaturaCNPJs)));
    });
}

char* VEXORLINK_CALL AtualizarSoftwareSAT(int numeroSessao, char* codigoDeAtivacao)
{
    return Run(TFunction{1800, TScan::Short}, "%06ld|AtualizarSoftwareSAT|%s", static_cast<long>(numeroSessao),
               Text(codigoDeAtivacao));
}

char* VEXORLINK_CALL ExtrairLogs(int numeroSessao, char* codigoDeAtivacao)
{
    TFunction function{20, TScan::Short};
    // The receive thread keeps running after this call, and the next SAT function reuses the open
    // port.
    function.keepPortOpen = true;
    return Run(function, "%06ld|ExtrairLogs|%s", static_cast<long>(numeroSessao), Text(codigoDeAtivacao));
}

char* VEXORLINK_CALL BloquearSAT(int numeroSessao, char* codigoDeAtivacao)
{
    return Run(TFunction{300, TScan::Short}, "%06ld|BloquearSAT|%s", static_cast<long>(numeroSessao),
               Text(codigoDeAtivacao));
}

char* VEXORLINK_CALL DesbloquearSAT(int numeroSessao, char* codigoDeAtivacao)
{
    return Run(TFunction{20, TScan::Short}, "%06ld|DesbloquearSAT|%s", static_cast<long>(numeroSessao),
               Text(codigoDeAtivacao));
}

char* VEXORLINK_CALL TrocarCodigoDeAtivacao(int numeroSessao, char* codigoDeAtivacao, int opcao, char* novoCodigo,
                                            char* confNovoCodigo)
{
    // The device knows this command under a name that ends in "SAT", unlike the export.
    TFunction function{10, TScan::Short};
    // TrocarCodigoDeAtivacao keeps the whole 280-byte return code array instead of 28 bytes.
    function.returnCodeSize = 280;
    return Run(function, "%06ld|TrocarCodigoDeAtivacaoSAT|%s|%i|%s|%s", static_cast<long>(numeroSessao),
               Text(codigoDeAtivacao), opcao, Text(novoCodigo), Text(confNovoCodigo));
}

int VEXORLINK_CALL GeraNumeroSessao(void)
{
    // Any exception yields 0.
    try {
        return NewSessionNumber();
    } catch (...) {
        return 0;
    }
}

char* VEXORLINK_CALL CodigoErro(char* buffer)
{
    // A null buffer is returned as it is, with nothing written.
    if (buffer == nullptr) {
        return buffer;
    }
    std::int32_t code = ErrorRecord.code.load();
    // Little-endian, so the timeout preset 32768 is written as 00 80 00 00.
    for (int i = 0; i < 4; ++i) {
        buffer[i] = static_cast<char>((static_cast<std::uint32_t>(code) >> (8 * i)) & 0xFF);
    }
    // The message follows the 4 code bytes, so buffer must hold 4 + kMessageSize bytes.
    std::memcpy(buffer + 4, ErrorRecord.message, kMessageSize);
    return buffer;
}
}
