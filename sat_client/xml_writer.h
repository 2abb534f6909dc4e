#pragma once

#include <string>
#include <string_view>

#include "sat_client/date_time.h"

namespace sat_client {

// Writes the CF-e layouts element by element. Each element follows one rule: a required element is
// always written (as a self-closing element when its value is empty), an optional element with an
// empty value (empty text, or zero for a number) is left out. Values are cleaned before they are
// written (accents, XML entities, runs of spaces, line breaks) as the document options say.
class TXmlEscritor {
public:
    struct TOpcoes {
        bool RetirarAcentos = true;
        bool RetirarEspacos = true;
        bool IdentarXML = false;
        int TamanhoIdentacao = 3;
    };

    explicit TXmlEscritor(const TOpcoes& opcoes);

    // Opens a group; `atributos` is written as it is after the name (already cleaned by the caller
    // through `Atributo`).
    void Abrir(std::string_view tag, std::string_view atributos = {});
    void Fechar(std::string_view tag);

    void Texto(std::string_view tag, std::string_view valor, bool obrigatorio, bool manterEspacos = false);
    // An integer left-padded with zeros to `tamanhoMinimo` digits.
    void Inteiro(std::string_view tag, long long valor, int tamanhoMinimo, bool obrigatorio);
    void Decimal(std::string_view tag, double valor, int casas, bool obrigatorio);
    void Data(std::string_view tag, const TDateTime& valor, bool obrigatorio);
    void Hora(std::string_view tag, const TDateTime& valor, bool obrigatorio);

    // ` name="value"` with the value cleaned like an element's.
    std::string Atributo(std::string_view nome, std::string_view valor) const;

    // Appends text exactly as given, as the next line (used for a signature block).
    void Bruto(std::string_view texto);

    std::string& Resultado() { return FSaida; }

    // The value cleaning, exposed for the attribute writer and the tests.
    std::string Limpar(std::string_view valor, bool manterEspacos) const;

private:
    void Linha(std::string_view conteudo);
    void Folha(std::string_view tag, std::string_view valor, bool obrigatorio);

    TOpcoes FOpcoes;
    int FNivel = 0;
    std::string FSaida;
};

// A decimal with a fixed number of places (0 to 4), a point, no thousands separator, rounded half
// away from zero on the value's shortest decimal form (so 2.675 gives "2.68", as a shop expects).
std::string FormatarDecimal(double valor, int casas);

// Replaces the accented letters of Portuguese by plain ones and the five accent signs (grave, "^",
// "~", acute, diaeresis) by spaces; every other character stays.
std::string RetirarAcentosTexto(std::string_view utf8);

// The digits of a text.
std::string SomenteNumeros(std::string_view texto);

// Text trimmed of blanks and control characters at both ends.
std::string_view Aparar(std::string_view texto);

}  // namespace sat_client
