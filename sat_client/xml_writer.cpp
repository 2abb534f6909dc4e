/*
 * Text helpers and a line-by-line XML writer for CF-e documents. TXmlEscritor appends to `FSaida`,
 * and Abrir and Fechar must come in pairs because `FNivel` sets the indentation. Texto escapes and
 * cleans values through Limpar. Inteiro, Decimal, Data and Hora format their values, and all of
 * them write through Folha. Bruto inserts text exactly as given. FormatarDecimal rounds halves
 * away from zero to at most four places.
 */
#include "sat_client/xml_writer.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "platform/code_page.h"

namespace sat_client {
namespace {

// Any byte of 0x80 or above means the text holds multi-byte UTF-8.
bool TemNaoAscii(std::string_view texto) {
    for (unsigned char c : texto) {
        if (c >= 0x80) {
            return true;
        }
    }
    return false;
}

// Plain letters for the accented letters of Portuguese, indexed by the low byte of their Latin-1
// code point (U+00C0 to U+00FF); 0 keeps the character, ' ' marks an accent sign.
char TrocaAcento(unsigned codigo) {
    switch (codigo) {
        case 0xE0:
        case 0xE2:
        case 0xE3:
        case 0xE1:
            return 'a';
        case 0xC0:
        case 0xC2:
        case 0xC3:
        case 0xC1:
            return 'A';
        case 0xEA:
        case 0xE9:
            return 'e';
        case 0xCA:
        case 0xC9:
            return 'E';
        case 0xED:
            return 'i';
        case 0xCD:
            return 'I';
        case 0xF4:
        case 0xF5:
        case 0xF3:
            return 'o';
        case 0xD4:
        case 0xD5:
        case 0xD3:
            return 'O';
        case 0xFB:
        case 0xFA:
        case 0xFC:
            return 'u';
        case 0xDB:
        case 0xDA:
        case 0xDC:
            return 'U';
        case 0xE7:
            return 'c';
        case 0xC7:
            return 'C';
        case 0xB4:
        case 0xA8:
            return ' ';
        default:
            return 0;
    }
}

}  // namespace

// Treats every byte up to the space, control characters included, as blank. The result is a view
// into `texto`, so the text it points into must outlive it.
std::string_view Aparar(std::string_view texto) {
    size_t inicio = 0;
    while (inicio < texto.size() && static_cast<unsigned char>(texto[inicio]) <= ' ') {
        ++inicio;
    }
    size_t fim = texto.size();
    while (fim > inicio && static_cast<unsigned char>(texto[fim - 1]) <= ' ') {
        --fim;
    }
    return texto.substr(inicio, fim - inicio);
}

std::string SomenteNumeros(std::string_view texto) {
    std::string digitos;
    for (char c : texto) {
        if (c >= '0' && c <= '9') {
            digitos += c;
        }
    }
    return digitos;
}

std::string RetirarAcentosTexto(std::string_view utf8) {
    std::string saida;
    saida.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        // Loose grave, circumflex and tilde signs become spaces, like the accent signs in
        // TrocaAcento.
        if (c == '`' || c == '^' || c == '~') {
            saida += ' ';
            continue;
        }
        // Lead bytes 0xC2 and 0xC3 start the two-byte forms of U+0080 to U+00FF. For example, "ç"
        // is C3 A7, giving (0x03 << 6) | 0x27 = 0xE7 and so 'c'. Characters not in the table are
        // copied unchanged.
        if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            unsigned char c2 = static_cast<unsigned char>(utf8[i + 1]);
            if (c2 >= 0x80 && c2 <= 0xBF) {
                unsigned codigo = ((c & 0x1Fu) << 6) | (c2 & 0x3Fu);
                if (char troca = TrocaAcento(codigo)) {
                    saida += troca;
                    ++i;
                    continue;
                }
            }
        }
        saida += static_cast<char>(c);
    }
    return saida;
}

std::string FormatarDecimal(double valor, int casas) {
    static constexpr std::int64_t kPotencias[] = {
        1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000, 10000000000};
    // NaN and infinities are written as zero.
    if (!std::isfinite(valor)) {
        valor = 0;
    }
    casas = casas < 0 ? 0 : (casas > 4 ? 4 : casas);
    char buffer[64];
    // Ten decimal places hold every amount a shop writes exactly; snapping to them first takes away
    // the binary representation error (2.675 is stored as 2.67499999...), so the rounding that
    // follows works on the decimal value the user typed.
    if (std::fabs(valor) >= 9e8) {
        // Scaling by 1e10 above this size would come near the int64 limit of about 9.2e18, so
        // printf's own rounding is used instead.
        std::snprintf(buffer, sizeof buffer, "%.*f", casas, valor);
        return buffer;
    }
    // For example, 2.675 with 2 places scales to 26750000000. Adding half of 10^8 and dividing
    // gives 268, which splits into 2 and 68 for "2.68". Rounding acts on the absolute value, so
    // -2.675 gives "-2.68".
    std::int64_t escalado = std::llround(valor * 1e10);
    bool negativo = escalado < 0;
    std::uint64_t absoluto = static_cast<std::uint64_t>(negativo ? -escalado : escalado);
    std::uint64_t divisor = static_cast<std::uint64_t>(kPotencias[10 - casas]);
    std::uint64_t arredondado = (absoluto + divisor / 2) / divisor;
    std::uint64_t fator = static_cast<std::uint64_t>(kPotencias[casas]);
    std::uint64_t inteiro = arredondado / fator;
    std::uint64_t fracao = arredondado % fator;
    // A negative value that rounds to zero, such as -0.001 with 2 places, prints "0.00", not
    // "-0.00".
    if (arredondado == 0) {
        negativo = false;
    }
    if (casas == 0) {
        std::snprintf(buffer, sizeof buffer, "%s%llu", negativo ? "-" : "",
                      static_cast<unsigned long long>(inteiro));
    } else {
        // The fraction is zero-padded to `casas` digits, so 5 hundredths print as "05".
        std::snprintf(buffer, sizeof buffer, "%s%llu.%0*llu", negativo ? "-" : "",
                      static_cast<unsigned long long>(inteiro), casas,
                      static_cast<unsigned long long>(fracao));
    }
    return buffer;
}

TXmlEscritor::TXmlEscritor(const TOpcoes& opcoes) : FOpcoes(opcoes) {
    FSaida.reserve(4096);
}

// Non-ASCII text may lose its accents, then goes through the system code page. After that, five
// XML characters are escaped, line breaks are removed, runs of spaces may be collapsed, and the
// ends are trimmed.
std::string TXmlEscritor::Limpar(std::string_view valor, bool manterEspacos) const {
    std::string texto(valor);
    if (TemNaoAscii(texto)) {
        if (FOpcoes.RetirarAcentos) {
            texto = RetirarAcentosTexto(texto);
        }
        // The document goes through the system's 8-bit code page: characters it cannot hold
        // become "?", as the device has always received them.
        texto = platform::AnsiToUtf8(platform::Utf8ToAnsi(texto));
    } else if (FOpcoes.RetirarAcentos) {
        for (char& c : texto) {
            if (c == '`' || c == '^' || c == '~') {
                c = ' ';
            }
        }
    }
    std::string saida;
    saida.reserve(texto.size() + 8);
    for (size_t i = 0; i < texto.size(); ++i) {
        char c = texto[i];
        switch (c) {
            case '&':
                saida += "&amp;";
                break;
            case '<':
                saida += "&lt;";
                break;
            case '>':
                saida += "&gt;";
                break;
            case '"':
                saida += "&quot;";
                break;
            case '\'':
                saida += "&#39;";
                break;
            case '\r':
            case '\n':
                // CR LF, a lone CR and LF all mark a line break, and breaks are removed.
                break;
            case ' ':
                // Compares with the last character already written, so "a   b" becomes "a b"
                // unless spaces are to be kept.
                if (FOpcoes.RetirarEspacos && !manterEspacos && !saida.empty() && saida.back() == ' ') {
                    break;
                }
                saida += c;
                break;
            default:
                saida += c;
        }
    }
    // Aparar returns a view into `saida`, which is copied here before `saida` goes away.
    return std::string(Aparar(saida));
}

// The leading space lets results be concatenated and passed as the `atributos` of Abrir. Escaping
// the value keeps a quote inside it from ending the attribute.
std::string TXmlEscritor::Atributo(std::string_view nome, std::string_view valor) const {
    std::string texto = " ";
    texto.append(nome);
    texto += "=\"";
    texto += Limpar(valor, false);
    texto += '"';
    return texto;
}

void TXmlEscritor::Linha(std::string_view conteudo) {
    // Indented output puts FNivel times TamanhoIdentacao spaces before each line and ends it with
    // CR LF. For example, level 2 with size 2 gives four spaces. Otherwise lines are joined with
    // nothing between them.
    if (FOpcoes.IdentarXML) {
        FSaida.append(static_cast<size_t>(FNivel * FOpcoes.TamanhoIdentacao), ' ');
        FSaida.append(conteudo);
        FSaida += "\r\n";
    } else {
        FSaida.append(conteudo);
    }
}

void TXmlEscritor::Abrir(std::string_view tag, std::string_view atributos) {
    std::string linha = "<";
    linha.append(tag);
    linha.append(atributos);
    linha += '>';
    Linha(linha);
    // The level rises only after the opening tag, so the element's children indent one step
    // further.
    ++FNivel;
}

void TXmlEscritor::Fechar(std::string_view tag) {
    // The level drops before the closing tag, so it lines up with its opening tag.
    --FNivel;
    std::string linha = "</";
    linha.append(tag);
    linha += '>';
    Linha(linha);
}

// The value is written as given, unescaped, so callers pass text already cleaned or formatted. An
// empty optional value writes nothing, and an empty required one writes "<tag/>".
void TXmlEscritor::Folha(std::string_view tag, std::string_view valor, bool obrigatorio) {
    if (valor.empty()) {
        if (!obrigatorio) {
            return;
        }
        std::string linha = "<";
        linha.append(tag);
        linha += "/>";
        Linha(linha);
        return;
    }
    std::string linha;
    linha.reserve(tag.size() * 2 + valor.size() + 5);
    linha += '<';
    linha.append(tag);
    linha += '>';
    linha.append(valor);
    linha += "</";
    linha.append(tag);
    linha += '>';
    Linha(linha);
}

void TXmlEscritor::Texto(std::string_view tag, std::string_view valor, bool obrigatorio, bool manterEspacos) {
    Folha(tag, Limpar(valor, manterEspacos), obrigatorio);
}

void TXmlEscritor::Inteiro(std::string_view tag, long long valor, int tamanhoMinimo, bool obrigatorio) {
    if (valor == 0 && !obrigatorio) {
        return;
    }
    char buffer[32];
    // The sign goes before the padding, so -5 with a minimum width of 3 gives "-005".
    if (valor < 0) {
        std::snprintf(buffer, sizeof buffer, "-%0*lld", tamanhoMinimo, -valor);
    } else {
        std::snprintf(buffer, sizeof buffer, "%0*lld", tamanhoMinimo, valor);
    }
    Folha(tag, buffer, obrigatorio);
}

void TXmlEscritor::Decimal(std::string_view tag, double valor, int casas, bool obrigatorio) {
    // Only an exact zero is skipped. A value that rounds to zero, such as 0.001 with 2 places, is
    // still written as "0.00".
    if (valor == 0 && !obrigatorio) {
        return;
    }
    Folha(tag, FormatarDecimal(valor, casas), obrigatorio);
}

void TXmlEscritor::Data(std::string_view tag, const TDateTime& valor, bool obrigatorio) {
    // A zero date or time counts as empty, so Folha omits it or writes "<tag/>" by the same rule.
    Folha(tag, valor.IsZero() ? std::string() : FormatCompactDate(valor), obrigatorio);
}

void TXmlEscritor::Hora(std::string_view tag, const TDateTime& valor, bool obrigatorio) {
    Folha(tag, valor.IsZero() ? std::string() : FormatCompactTime(valor), obrigatorio);
}

// Nothing is escaped or cleaned here, so the text must already be well-formed XML.
void TXmlEscritor::Bruto(std::string_view texto) {
    Linha(texto);
}

}  // namespace sat_client
