/*
 * Turns each command payload text into the reply text the device sends for it. Answer reads the
 * session and function name from the fields separated by "|" and hands off to Sale, Cancel or
 * Status, or builds a fixed reply itself. It then stores the reply under the session number, which
 * lets ConsultarNumeroSessao replay it. Sale and Cancel both draw CF-e numbers from FNextNumber. A
 * successful sale becomes FLastSale, which Cancel requires and clears, and Status reports its key.
 */
#include "tools/vsat_sim/device.h"

#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace vsatsim {

namespace {

// Yields at most maxFields fields, and the last field keeps the rest of the text, bars included:
// Split("1|A|x|y", 3) gives "1", "A" and "x|y". Text without a bar yields one field.
std::vector<std::string> Split(const std::string& text, std::size_t maxFields)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (fields.size() + 1 < maxFields) {
        std::size_t bar = text.find('|', start);
        if (bar == std::string::npos) {
            break;
        }
        fields.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    fields.push_back(text.substr(start));
    return fields;
}

std::string Arg(const std::vector<std::string>& fields, std::size_t index)
{
    // A missing field reads as an empty string, so short payloads never index out of range.
    return index < fields.size() ? fields[index] : std::string();
}

std::tm Now()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string Stamp(const std::tm& when)
{
    char text[48];
    // Produces the 14 digits YYYYMMDDhhmmss; the larger buffer leaves room for fields outside
    // their usual range.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", when.tm_year + 1900, when.tm_mon + 1, when.tm_mday,
                  when.tm_hour, when.tm_min, when.tm_sec);
    return text;
}

// The sale data after "session|EnviarDadosVenda|code|": its compressed length (4 bytes LE) and the
// zlib stream.
std::string ExpandSaleData(const std::string& payload, std::size_t dataAt)
{
    // dataAt is the offset just past the third "|", and at least the four length bytes must follow
    // it.
    if (payload.size() < dataAt + 4) {
        throw EBadSaleData("dados de venda ausentes");
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data() + dataAt);
    // The top byte is widened before its shift so that a value of 128 or more does not overflow
    // int.
    std::size_t declared = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::size_t>(bytes[3]) << 24;
    // The declared length must match the remaining bytes exactly, because the payload carries
    // nothing after the stream.
    if (declared != payload.size() - dataAt - 4) {
        throw EBadSaleData("tamanho compactado " + std::to_string(declared) + " difere dos " +
                           std::to_string(payload.size() - dataAt - 4) + " bytes recebidos");
    }
    // The first guess is eight times the compressed size plus 1024, which is 1824 bytes for 100
    // compressed bytes. Z_BUF_ERROR means too small, so the buffer is doubled and the call
    // retried. Any other zlib error, or a buffer already over 64 MiB, ends in EBadSaleData.
    std::vector<unsigned char> out(declared * 8 + 1024);
    for (;;) {
        uLongf outLength = out.size();
        int result = uncompress(out.data(), &outLength, bytes + 4, declared);
        if (result == Z_OK) {
            return std::string(reinterpret_cast<const char*>(out.data()), outLength);
        }
        if (result != Z_BUF_ERROR || out.size() > (64u << 20)) {
            throw EBadSaleData("dados de venda nao descompactam (zlib " + std::to_string(result) + ")");
        }
        out.resize(out.size() * 2);
    }
}

} // namespace

// Writes the same layout ExpandSaleData reads: a 4-byte little-endian length, then the zlib
// stream. compressBound sizes for the worst case, compress2 sets length to the real size, and the
// resize trims the surplus.
std::string CompressedBlock(const std::string& text)
{
    uLongf length = compressBound(text.size());
    std::string block(4 + length, '\0');
    compress2(reinterpret_cast<Bytef*>(&block[4]), &length, reinterpret_cast<const Bytef*>(text.data()), text.size(),
              Z_BEST_SPEED);
    for (int i = 0; i < 4; ++i) {
        block[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    block.resize(4 + length);
    return block;
}

TDevice::TDevice(TDeviceOptions options) : FOptions(std::move(options))
{
}

TAnswer TDevice::Answer(const std::string& payload)
{
    // Split at 3 isolates the session and function name. The 64-field split supplies arguments for
    // functions whose data holds no "|".
    std::vector<std::string> head = Split(payload, 3);
    std::string session = Arg(head, 0);
    TAnswer answer{Arg(head, 1), {}};
    const std::string& name = answer.function;
    std::vector<std::string> fields = Split(payload, 64);
    std::string& r = answer.reply;
    if (name == "EnviarDadosVenda") {
        r = Sale(session, payload);
    } else if (name == "CancelarUltimaVenda") {
        // The fourth field is the key, and the fifth field takes all the rest, bars included, as
        // the cancellation data.
        std::vector<std::string> parts = Split(payload, 5);
        r = Cancel(session, Arg(parts, 3), Arg(parts, 4));
    } else if (name == "ConsultarSAT") {
        r = session + "|08000|SAT em opera\xC3\xA7\xC3\xA3o||";
    } else if (name == "ConsultarStatusOperacional") {
        r = Status(session);
    } else if (name == "AtivarSAT") {
        r = session + "|04000|0000|Ativado corretamente|||";
    } else if (name == "ComunicarCertificadoICPBRASIL") {
        r = session + "|05000|0000|Certificado transmitido com sucesso|||";
    } else if (name == "TesteFimAFim") {
        // Echoes the fourth field back in Base64, with the current timestamp.
        r = session + "|09000|0000|Emitido com sucesso|||" + Base64(Arg(fields, 3)) + "|" + Stamp(Now()) + "|000000|";
    } else if (name == "ConsultarNumeroSessao") {
        // A session text that is not a number reads as 0.
        long asked = std::strtol(Arg(fields, 3).c_str(), nullptr, 10);
        auto known = FRepliesBySession.find(asked);
        r = known != FRepliesBySession.end() ? known->second
                                             : session + "|11003|0000|Sess\xC3\xA3o n\xC3\xA3o existe|||";
    } else if (name == "ConfigurarInterfaceDeRede") {
        r = session + "|12000|0000|Rede Configurada com Sucesso|||";
    } else if (name == "AssociarAssinatura") {
        r = session + "|13000|0000|Assinatura do AC Registrada|||";
    } else if (name == "AtualizarSoftwareSAT") {
        r = session + "|14000|0000|Software Atualizado com Sucesso|||";
    } else if (name == "ExtrairLogs") {
        r = session + "|15000|0000|Transfer\xC3\xAAncia completa|||" + Base64("V-SAT simulador: sem eventos\n");
    } else if (name == "BloquearSAT") {
        r = session + "|16000|0000|Equipamento SAT bloqueado com sucesso.|||";
    } else if (name == "DesbloquearSAT") {
        r = session + "|17000|0000|Equipamento SAT desbloqueado com sucesso.|||";
    } else if (name == "TrocarCodigoDeAtivacaoSAT") {
        r = session + "|18000|0000|C\xC3\xB3" "digo de ativa\xC3\xA7\xC3\xA3o alterado com sucesso.|||";
    } else {
        r = session + "|99999|0000|Comando desconhecido: " + name + "|||";
    }
    // Every reply is stored here, including the reply to ConsultarNumeroSessao and to unknown
    // commands, and a repeated session number overwrites the earlier reply.
    FRepliesBySession[std::strtol(session.c_str(), nullptr, 10)] = r;
    return answer;
}

std::string TDevice::Sale(const std::string& session, const std::string& payload)
{
    // Only the first three bars are located. The compressed bytes after them may contain "|"
    // themselves, so splitting the whole payload would cut them apart.
    std::size_t first = payload.find('|');
    std::size_t second = first == std::string::npos ? first : payload.find('|', first + 1);
    std::size_t third = second == std::string::npos ? second : payload.find('|', second + 1);
    if (third == std::string::npos) {
        return session + "|06098|1999|Comando sem dados de venda|||";
    }
    if (FOptions.refuseSales) {
        // This reply puts its detail text after a sixth "|".
        return session + "|06010|1999|Erro de valida\xC3\xA7\xC3\xA3o do conte\xC3\xBA" "do.|0|Rejeicao simulada|"
                         "detalhe apos o sexto separador";
    }
    std::string saleData;
    try {
        saleData = ExpandSaleData(payload, third + 1);
        std::tm when = Now();
        // FNextNumber is incremented before BuildAuthorisedCfe runs, so a sale the builder rejects
        // still uses up a number.
        TIssued issued = BuildAuthorisedCfe(saleData, FOptions.identity, FNextNumber++, when);
        // The six fields that follow the sixth "|" of the reply: the CF-e in Base64, the
        // timestamp, the key with a "CFe" prefix, the total, the customer and the key in Base64.
        std::string after = Base64(issued.xml) + "|" + Stamp(when) + "|CFe" + issued.key + "|" + issued.total + "|" +
                            issued.customer + "|" + Base64(issued.key);
        // Only a sale that was issued becomes the one Cancel may cancel.
        FLastSale = issued;
        std::string reply = session + "|06000|0000|Emitido com sucesso + conte\xC3\xBA" "do notas.|||";
        return reply + (FOptions.compressSaleReply ? CompressedBlock(after) : after);
    } catch (const EBadSaleData& error) {
        // Decompression and builder failures both become a 06010 reply carrying the exception
        // text, so the device never throws out of Answer.
        return session + "|06010|1999|Erro de valida\xC3\xA7\xC3\xA3o do conte\xC3\xBA" "do: " + error.what() + "|||";
    }
}

std::string TDevice::Cancel(const std::string& session, const std::string& key, const std::string& data)
{
    // Only the last sale can be cancelled, and only by its key with "CFe" in front. With no sale,
    // or after a cancellation, this returns 07007.
    if (!FLastSale || key != "CFe" + FLastSale->key) {
        return session + "|07007|1999|Chave de acesso n\xC3\xA3o corresponde ao \xC3\xBAltimo CF-e|||";
    }
    std::tm when = Now();
    TIssued cancel = BuildCancellation(*FLastSale, data, FOptions.identity, FNextNumber++, when);
    // Cleared so the same sale cannot be cancelled twice.
    FLastSale.reset();
    return session + "|07000|0000|Cupom cancelado com sucesso + conte\xC3\xBA" "do CF-e-SAT cancelado.|||" +
           Base64(cancel.xml) + "|" + Stamp(when) + "|CFe" + cancel.key + "|" + cancel.total + "|" +
           cancel.customer + "|" + Base64(cancel.key);
}

std::string TDevice::Status(const std::string& session) const
{
    std::tm when = Now();
    std::string stamp = Stamp(when);
    // With no sale yet, 44 zeros stand in for the key.
    std::string last = FLastSale ? FLastSale->key : std::string(44, '0');
    std::string reply = session + "|10000|Resposta com Sucesso.|||" + FOptions.identity.serial +
                        "|DHCP|192.168.0.50|00:11:22:33:44:55|255.255.255.0|192.168.0.1|8.8.8.8|8.8.4.4|CONECTADO|"
                        "ALTO|4 Gbytes|12 Mbytes|" + stamp + "|01.00.00|0.07|" + last + "|" + std::string(44, '0');
    // With 28 status fields the last key appears a second time; with 27 it does not.
    if (FOptions.statusFields >= 28) {
        reply += "|" + last;
    }
    reply += "|" + stamp + "|" + stamp + "|20250101|20300101|DESBLOQUEADO";
    return reply;
}

} // namespace vsatsim
