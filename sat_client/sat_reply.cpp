/*
 * Splits the pipe-separated replies of the SAT device into fields and reads the operational status
 * out of them. `TSatResposta::SetRetornoStr` fills the common fields. `Campo` gives bounds-checked
 * access to the others. `LerStatusOperacional` walks the status layout through `Campo`, maps text
 * to enumerations with `PorTexto` and reads timestamps with `LerDataHora`. `ParaTexto` turns
 * enumerations back into the device's words, and `LerNumeroFlexivel` reads decimals written with
 * either separator.
 */
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <string>

#include "sat_client/sat_error.h"
#include "sat_client/sat_types.h"
#include "sat_client/xml_writer.h"

namespace sat_client {
namespace {

// A decimal integer field; anything that is not wholly a number reads as 0.
int LerInteiro(std::string_view texto) {
    // The field is trimmed first because from_chars accepts no leading blanks, so " 6000 " reads
    // 6000. Trailing text ("12a"), a sign it rejects ("+5") and an out-of-range value all give 0.
    texto = Aparar(texto);
    int valor = 0;
    auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    if (erro != std::errc() || fim != texto.data() + texto.size()) {
        return 0;
    }
    return valor;
}

// Tells an error-code field apart from a message. Only exactly four ASCII digits after trimming
// count.
bool QuatroDigitos(std::string_view texto) {
    texto = Aparar(texto);
    return texto.size() == 4 &&
           std::all_of(texto.begin(), texto.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Maiusculas(std::string_view texto) {
    std::string saida(Aparar(texto));
    std::transform(saida.begin(), saida.end(), saida.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return saida;
}

// The 1-based characters `inicio`..`inicio+tamanho-1` of a date field as a number; 0 when missing or
// not a number.
int Parte(std::string_view texto, size_t inicio, size_t tamanho) {
    // A field too short for the part gives 0 instead of a substr error. For example, a
    // 12-character field makes Parte(texto, 13, 2) return 0, so the seconds read 0 and the time
    // stays valid.
    if (texto.size() < inicio - 1 + tamanho) {
        return 0;
    }
    return LerInteiro(texto.substr(inicio - 1, tamanho));
}

// "YYYYMMDDhhmmss" as the device writes it; an impossible date or time reads as zero.
TDateTime LerDataHora(std::string_view campo) {
    std::string_view texto = Aparar(campo);
    TDateTime valor{Parte(texto, 1, 4), Parte(texto, 5, 2),  Parte(texto, 7, 2),
                    Parte(texto, 9, 2), Parte(texto, 11, 2), Parte(texto, 13, 2)};
    if (!IsValidDate(valor.Year, valor.Month, valor.Day) ||
        !IsValidTime(valor.Hour, valor.Minute, valor.Second)) {
        return {};
    }
    return valor;
}

// Compares trimmed, upper-cased text with each entry, and the entry's index is the enumeration
// value. Each table must therefore list its words in the declaration order of its enumeration. For
// example, "medio" matches index 1 and gives batMEDIO. Unknown text gives `padrao`.
template <typename E, size_t N>
E PorTexto(std::string_view campo, const char* const (&formas)[N], E padrao) {
    std::string texto = Maiusculas(campo);
    for (size_t i = 0; i < N; ++i) {
        if (texto == Maiusculas(formas[i])) {
            return static_cast<E>(i);
        }
    }
    return padrao;
}

template <typename E, size_t N>
std::string ParaTexto(E valor, const char* const (&formas)[N]) {
    // An index past the table, such as a numeric ESTADO_OPERACAO the device sent outside the
    // enumeration, gives empty text.
    auto indice = static_cast<size_t>(valor);
    return indice < N ? formas[indice] : "";
}

// The order of each table must match its enumeration, because both PorTexto and ParaTexto index by
// position.
constexpr const char* kStatusLan[] = {"CONECTADO", "NAO_CONECTADO"};
constexpr const char* kNivelBateria[] = {"ALTO", "MEDIO", "BAIXO"};
constexpr const char* kEstadoOperacao[] = {"DESBLOQUEADO", "BLOQUEIO_SEFAZ", "BLOQUEIO_CONTRIBUINTE",
                                           "BLOQUEIO_AUTONOMO", "BLOQUEIO_DESATIVACAO"};
constexpr const char* kTipoLan[] = {"DHCP", "PPPoE", "IPFIX"};

}  // namespace

void TSatResposta::Clear() {
    *this = TSatResposta();
}

const std::string& TSatResposta::Campo(std::size_t index) const {
    if (index >= RetornoLst.size()) {
        char mensagem[64];
        std::snprintf(mensagem, sizeof mensagem, "List index out of bounds (%zu)", index);
        throw ESatErro(mensagem);
    }
    return RetornoLst[index];
}

void TSatResposta::SetRetornoStr(std::string_view reply) {
    // Clearing first keeps fields of the previous reply from surviving into a shorter one.
    Clear();
    RetornoStr = std::string(reply);
    // An empty reply yields no fields at all, not one empty field. Otherwise "a||b|" yields four
    // fields, the last two empty ones included.
    if (!reply.empty()) {
        size_t inicio = 0;
        while (true) {
            size_t barra = reply.find('|', inicio);
            RetornoLst.emplace_back(
                reply.substr(inicio, barra == std::string_view::npos ? reply.npos : barra - inicio));
            if (barra == std::string_view::npos) {
                break;
            }
            inicio = barra + 1;
        }
    }
    size_t n = RetornoLst.size();
    // A reply with fewer than two fields leaves the session number and return code at 0.
    if (n >= 2) {
        numeroSessao = LerInteiro(RetornoLst[0]);
        codigoDeRetorno = LerInteiro(RetornoLst[1]);
    }
    size_t indiceMensagem = 2;
    // An optional error code shifts the message one place. For example,
    // "123|6000|0000|Emitido|0|msg" sets codigoDeErro 0 and reads the message from field 3, SEFAZ
    // code from field 4 and SEFAZ text from field 5. Any four-digit third field is taken as the
    // error code.
    if (n >= 3 && QuatroDigitos(RetornoLst[2])) {
        codigoDeErro = LerInteiro(RetornoLst[2]);
        indiceMensagem = 3;
    }
    // All three of message, SEFAZ code and SEFAZ text must be present, otherwise the whole reply
    // becomes the message.
    if (n > indiceMensagem + 2) {
        mensagemRetorno = std::string(Aparar(RetornoLst[indiceMensagem]));
        codigoSEFAZ = LerInteiro(RetornoLst[indiceMensagem + 1]);
        mensagemSEFAZ = std::string(Aparar(RetornoLst[indiceMensagem + 2]));
    } else {
        mensagemRetorno = RetornoStr;
    }
}

std::string TSatStatus::StatusLanToStr(TSatStatusLan value) {
    return ParaTexto(value, kStatusLan);
}
std::string TSatStatus::NivelBateriaToStr(TSatNivelBateria value) {
    return ParaTexto(value, kNivelBateria);
}
std::string TSatStatus::EstadoOperacaoToStr(TSatEstadoOperacao value) {
    return ParaTexto(value, kEstadoOperacao);
}
std::string TipoLanToStr(TTipoLan value) {
    return ParaTexto(value, kTipoLan);
}

void LerStatusOperacional(const TSatResposta& r, TRede& rede, TSatStatus& status) {
    // The status fields start at position 5. The network part is written before `status` is
    // cleared, so a reply too short for it throws with `status` untouched.
    rede.tipoLan = PorTexto(r.Campo(6), kTipoLan, TTipoLan::lanDHCP);
    rede.lanIP = r.Campo(7);
    rede.lanMask = r.Campo(9);
    rede.lanGW = r.Campo(10);
    rede.lanDNS1 = r.Campo(11);
    rede.lanDNS2 = r.Campo(12);

    status.Clear();
    status.NSERIE = r.Campo(5);
    status.LAN_MAC = r.Campo(8);
    // Any text other than "CONECTADO" reads as not connected, unlike the table lookups, which fall
    // back to a default.
    status.STATUS_LAN = Maiusculas(r.Campo(13)) == "CONECTADO" ? TSatStatusLan::lanCONECTADO
                                                               : TSatStatusLan::lanNAO_CONECTADO;
    status.NIVEL_BATERIA = PorTexto(r.Campo(14), kNivelBateria, TSatNivelBateria::batALTO);
    status.MT_TOTAL = r.Campo(15);
    status.MT_USADA = r.Campo(16);
    status.DH_ATUAL = LerDataHora(r.Campo(17));
    status.VER_SB = r.Campo(18);
    status.VER_LAYOUT = r.Campo(19);
    status.ULTIMO_CFe = r.Campo(20);
    status.LISTA_INICIAL = r.Campo(21);
    // Some devices leave LISTA_FINAL out: with 27 fields the dates start one position earlier.
    size_t n = 22;
    // With 27 fields the dates are fields 22 to 25 and the state is field 26. From 28 fields on
    // everything after LISTA_INICIAL moves one place.
    if (r.RetornoLst.size() >= 28) {
        status.LISTA_FINAL = r.Campo(22);
        n = 23;
    }
    status.DH_CFe = LerDataHora(r.Campo(n));
    status.DH_ULTIMA = LerDataHora(r.Campo(n + 1));
    status.CERT_EMISSAO = LerDataHora(r.Campo(n + 2));
    status.CERT_VENCIMENTO = LerDataHora(r.Campo(n + 3));
    std::string_view estado = Aparar(r.Campo(n + 4));
    if (!estado.empty() &&
        std::all_of(estado.begin(), estado.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // The number is kept as it is, even outside the enumeration: its text form is then empty.
        status.ESTADO_OPERACAO = static_cast<TSatEstadoOperacao>(LerInteiro(estado));
    } else {
        status.ESTADO_OPERACAO = PorTexto(estado, kEstadoOperacao, TSatEstadoOperacao::opDESBLOQUEADO);
    }
}

// Every separator but the last is dropped after commas become points. For example, "1.000,5"
// becomes "1.000.5", then "1000.5". Text with anything from_chars cannot read to its end gives
// `padrao`.
double LerNumeroFlexivel(std::string_view text, double padrao) {
    std::string texto(Aparar(text));
    std::replace(texto.begin(), texto.end(), ',', '.');
    size_t ultimo = texto.rfind('.');
    if (ultimo != std::string::npos) {
        std::string limpo;
        for (size_t i = 0; i < texto.size(); ++i) {
            if (texto[i] != '.' || i == ultimo) {
                limpo += texto[i];
            }
        }
        texto = limpo;
    }
    if (texto.empty()) {
        return padrao;
    }
    double valor = 0;
    auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    if (erro != std::errc() || fim != texto.data() + texto.size()) {
        return padrao;
    }
    return valor;
}

}  // namespace sat_client
