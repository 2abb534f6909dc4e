/*
 * Builds the request messages for the authorisers as literal text, each with the NF-e namespace
 * and a version on its root and its fields in a fixed order. Caller text goes through XmlEscape,
 * and numbers are written by to_string or zero-padded by Padded. Events and inutilizações are
 * built unsigned, with Id attributes from EventId and InutilizacaoId, while BuildEnviNFe and
 * BuildEnvEvento wrap already signed documents and insert them unescaped. It also maps state
 * abbreviations to codes and back, and formats an instant with its UTC offset.
 */
#include "nfe/request_messages.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "nfe/xml_dom.h"

namespace nfe {

namespace {

// Homologacao gives "2"; every other environment gives "1".
const char* Amb(TAmbiente ambiente) {
    return ambiente == TAmbiente::taHomologacao ? "2" : "1";
}

// Left-pads with zeros up to width and never truncates: Padded(7, 2) is "07", and Padded(123, 2)
// stays "123".
std::string Padded(std::int64_t value, int width) {
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) < width) {
        text.insert(0, static_cast<size_t>(width) - text.size(), '0');
    }
    return text;
}

// Opens the root element with a default namespace and versao; no XML declaration comes before it,
// and each caller appends the closing tag.
std::string Root(const char* name, const char* versao) {
    return std::string("<") + name + " xmlns=\"" + kNfeNamespace + "\" versao=\"" + versao + "\">";
}

// "+hh:mm" / "-hh:mm" to seconds; false when the text is not such an offset.
bool ParseOffset(const std::string& text, long& seconds) {
    // Only the exact form of sign, two digits, colon and two digits is accepted, so "-3:00" and
    // "-0300" both fail.
    if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') {
        return false;
    }
    for (size_t i : {1, 2, 4, 5}) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    // Example: "-03:30" gives 3*3600 + 30*60 = 12600, which the sign then turns into -12600.
    seconds =
        ((text[1] - '0') * 10 + (text[2] - '0')) * 3600L + ((text[4] - '0') * 10 + (text[5] - '0')) * 60L;
    if (text[0] == '-') {
        seconds = -seconds;
    }
    return true;
}

}  // namespace

// BuildEvento writes this text into xCondUso verbatim, without XmlEscape.
const char* const kCondicaoUsoCCe =
    "A Carta de Correção é disciplinada pelo § 1º-A do art. 7º do Convênio S/N, de 15 de dezembro de 1970 e "
    "pode ser utilizada para regularização de erro ocorrido na emissão de documento fiscal, desde que o erro "
    "não esteja relacionado com: I - as variáveis que determinam o valor do imposto tais como: base de "
    "cálculo, alíquota, diferença de preço, quantidade, valor da operação ou da prestação; II - a correção "
    "de "
    "dados cadastrais que implique mudança do remetente ou do destinatário; III - a data de emissão ou de "
    "saída.";

namespace {

// Pairs of state abbreviation and code; UFCode and UFName search them linearly, in opposite
// directions.
constexpr std::array<std::pair<const char*, int>, 27> kUFCodes{{
    {"RO", 11}, {"AC", 12}, {"AM", 13}, {"RR", 14}, {"PA", 15}, {"AP", 16}, {"TO", 17},
    {"MA", 21}, {"PI", 22}, {"CE", 23}, {"RN", 24}, {"PB", 25}, {"PE", 26}, {"AL", 27},
    {"SE", 28}, {"BA", 29}, {"MG", 31}, {"ES", 32}, {"RJ", 33}, {"SP", 35}, {"PR", 41},
    {"SC", 42}, {"RS", 43}, {"MS", 50}, {"MT", 51}, {"GO", 52}, {"DF", 53},
}};

}  // namespace

int UFCode(const std::string& uf) {
    for (const auto& [name, code] : kUFCodes) {
        // The comparison is case-sensitive: "SP" gives 35, but "sp" gives 0.
        if (uf == name) {
            return code;
        }
    }
    return 0;
}

std::string UFName(int code) {
    for (const auto& [name, value] : kUFCodes) {
        if (code == value) {
            return name;
        }
    }
    return {};
}

namespace {

// The local zone's offset from UTC at `seconds`, from the local and UTC calendar times (tm_gmtoff is
// not in every C library).
long LocalUtcOffset(std::time_t seconds) {
    // Both calendar readings of the same instant are turned back into seconds by the same
    // day-count arithmetic, so their difference is the local offset, including any daylight saving
    // then in force. Example: local 09:00 and UTC 12:00 on the same day give -10800.
    std::tm local{};
    std::tm utc{};
    localtime_r(&seconds, &local);
    gmtime_r(&seconds, &utc);
    const auto secondsOf = [](const std::tm& time) {
        using namespace std::chrono;
        // The date becomes a count of days since the epoch, so a local date that falls on the
        // other side of midnight from the UTC date still gives the right difference.
        const sys_days date = year{time.tm_year + 1900} / month{static_cast<unsigned>(time.tm_mon + 1)} /
                              day{static_cast<unsigned>(time.tm_mday)};
        return static_cast<long>(date.time_since_epoch().count()) * 86400L + time.tm_hour * 3600L +
               time.tm_min * 60L + time.tm_sec;
    };
    return secondsOf(local) - secondsOf(utc);
}

}  // namespace

std::string FormatUtcOffsetTime(std::chrono::system_clock::time_point when, const TTimeZoneConf& zone) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    long offset = 0;
    // A manual setting whose Offset is malformed falls back to the machine's offset instead of
    // failing.
    if (zone.Modo != TTimeZoneModo::tzManual || !ParseOffset(zone.Offset, offset)) {
        offset = LocalUtcOffset(seconds);
    }
    // Shifting the instant by the offset and reading it with gmtime_r gives the wall-clock fields
    // for that offset, whatever the process's own time zone is.
    const std::time_t shifted = seconds + offset;
    std::tm parts{};
    gmtime_r(&shifted, &parts);
    // Example: offset -10800 gives 180 minutes, printed as "-03:00"; offset 0 prints "+00:00".
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

std::string BuildEnviNFe(const std::string& idLote, bool sincrono,
                         const std::vector<std::string>& signedNFe) {
    // idLote is escaped; indSinc is "1" for a synchronous request and "0" otherwise.
    std::string text = Root("enviNFe", "4.00") + "<idLote>" + XmlEscape(idLote) + "</idLote><indSinc>" +
                       (sincrono ? "1" : "0") + "</indSinc>";
    // The signed NF-e texts are appended as given, in order, with no escaping.
    for (const std::string& nfe : signedNFe) {
        text += nfe;
    }
    return text + "</enviNFe>";
}

std::string BuildConsReciNFe(TAmbiente ambiente, const std::string& nRec) {
    return Root("consReciNFe", "4.00") + "<tpAmb>" + Amb(ambiente) + "</tpAmb><nRec>" + XmlEscape(nRec) +
           "</nRec></consReciNFe>";
}

std::string BuildConsSitNFe(TAmbiente ambiente, const std::string& chave) {
    return Root("consSitNFe", "4.00") + "<tpAmb>" + Amb(ambiente) +
           "</tpAmb><xServ>CONSULTAR</xServ><chNFe>" + XmlEscape(chave) + "</chNFe></consSitNFe>";
}

std::string BuildConsStatServ(TAmbiente ambiente, int cUF) {
    // cUF is written as a plain number, with no padding.
    return Root("consStatServ", "4.00") + "<tpAmb>" + Amb(ambiente) + "</tpAmb><cUF>" + std::to_string(cUF) +
           "</cUF><xServ>STATUS</xServ></consStatServ>";
}

// Example: a cancellation with key K and sequence 1 gives "ID110111" + K + "01"; any other type
// uses "110110". The key goes into the Id unescaped.
std::string EventId(const TEventoDados& evento) {
    return std::string("ID") + (evento.tpEvento == TTipoEvento::teCancelamento ? "110111" : "110110") +
           evento.chNFe + Padded(evento.nSeqEvento, 2);
}

std::string BuildEvento(const TEventoDados& evento) {
    const bool cancelamento = evento.tpEvento == TTipoEvento::teCancelamento;
    // A CNPJCPF of exactly 11 characters is written as CPF; any other length, empty included, is
    // written as CNPJ.
    const char* documentTag = evento.CNPJCPF.size() == 11 ? "CPF" : "CNPJ";
    // cOrgao is padded to two digits here, but nSeqEvento in its own element is unpadded, unlike
    // the same number in the Id.
    std::string text = Root("evento", "1.00") + "<infEvento Id=\"" + EventId(evento) + "\"><cOrgao>" +
                       Padded(evento.cOrgao, 2) + "</cOrgao><tpAmb>" + Amb(evento.tpAmb) + "</tpAmb><" +
                       documentTag + ">" + XmlEscape(evento.CNPJCPF) + "</" + documentTag + "><chNFe>" +
                       XmlEscape(evento.chNFe) + "</chNFe><dhEvento>" + XmlEscape(evento.dhEvento) +
                       "</dhEvento><tpEvento>" + (cancelamento ? "110111" : "110110") +
                       "</tpEvento><nSeqEvento>" + std::to_string(evento.nSeqEvento) +
                       "</nSeqEvento><verEvento>1.00</verEvento>" + "<detEvento versao=\"1.00\">";
    // A cancellation carries nProt and xJust; any other type carries the correction text and the
    // fixed conditions of use.
    if (cancelamento) {
        text += "<descEvento>Cancelamento</descEvento><nProt>" + XmlEscape(evento.nProt) + "</nProt><xJust>" +
                XmlEscape(evento.xJust) + "</xJust>";
    } else {
        text += std::string("<descEvento>Carta de Correção</descEvento><xCorrecao>") +
                XmlEscape(evento.xCorrecao) + "</xCorrecao><xCondUso>" + kCondicaoUsoCCe + "</xCondUso>";
    }
    return text + "</detEvento></infEvento></evento>";
}

std::string BuildEnvEvento(std::int64_t idLote, const std::vector<std::string>& signedEventos) {
    // Here idLote is written as a number, while BuildEnviNFe takes it as escaped text.
    std::string text = Root("envEvento", "1.00") + "<idLote>" + std::to_string(idLote) + "</idLote>";
    for (const std::string& evento : signedEventos) {
        text += evento;
    }
    return text + "</envEvento>";
}

std::string InutilizacaoId(const TInutilizacaoDados& dados) {
    // Example: cUF 35, ano 24, mod 55, serie 1, nNFIni 10, nNFFin 20 give "ID3524" + CNPJ +
    // "55001000000010000000020". ano % 100 cuts a four-digit year to its last two digits.
    return "ID" + Padded(dados.cUF, 2) + Padded(dados.ano % 100, 2) + dados.CNPJ + Padded(dados.mod, 2) +
           Padded(dados.serie, 3) + Padded(dados.nNFIni, 9) + Padded(dados.nNFFin, 9);
}

std::string BuildInutNFe(const TInutilizacaoDados& dados) {
    // The element fields repeat the Id's values, but mod, serie and the numbers are unpadded there
    // while the Id pads them; only cUF and ano are padded in both.
    return Root("inutNFe", "4.00") + "<infInut Id=\"" + InutilizacaoId(dados) + "\"><tpAmb>" +
           Amb(dados.tpAmb) + "</tpAmb><xServ>INUTILIZAR</xServ><cUF>" + Padded(dados.cUF, 2) +
           "</cUF><ano>" + Padded(dados.ano % 100, 2) + "</ano><CNPJ>" + XmlEscape(dados.CNPJ) +
           "</CNPJ><mod>" + std::to_string(dados.mod) + "</mod><serie>" + std::to_string(dados.serie) +
           "</serie><nNFIni>" + std::to_string(dados.nNFIni) + "</nNFIni><nNFFin>" +
           std::to_string(dados.nNFFin) + "</nNFFin><xJust>" + XmlEscape(dados.xJust) +
           "</xJust></infInut></inutNFe>";
}

}  // namespace nfe
