/*
 * Cleans sale text for the CF-e and maps payment codes. CleanName and CleanProductCode drop
 * characters by code point through Filter, which walks the UTF-8 text with NextUtf8Char and copies
 * the bytes of each kept character unchanged. CleanProductCode first removes some sequences as
 * whole substrings. PaymentCodeToCfe looks a tPag code up in a fixed table.
 */
#include "integrator/conversion/sale_filters.h"

#include "integrator/conversion/utf8_scan.h"

namespace integrator {
namespace {

using namespace std::string_view_literals;

template <typename Keep>
std::string Filter(std::string_view text, Keep keep) {
    std::string result;
    result.reserve(text.size());
    // pos advances by each character's Length, so a multi-byte character is kept or dropped whole.
    for (std::size_t pos = 0; pos < text.size();) {
        const TUtf8Char c = NextUtf8Char(text, pos);
        if (keep(c.CodePoint)) {
            result.append(text.substr(pos, c.Length));
        }
        pos += c.Length;
    }
    return result;
}

void RemoveAll(std::string& text, std::string_view what) {
    std::string::size_type pos = 0;
    // The search resumes at the erase point, so every later occurrence goes in one pass.
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.erase(pos, what.size());
    }
}

}  // namespace

std::string CleanName(std::string_view text) {
    // The acute accent sign goes first and the listed signs after; with single characters both
    // passes come to one.
    static constexpr std::u32string_view kSigns = U"\0!#$%&'()*,-./:=@\\^_`~\u00A7\u00AA\u00B0\u00B4"sv;
    // The sv suffix keeps the leading NUL in the view, so NUL characters are dropped as well.
    return Filter(text, [](char32_t c) { return kSigns.find(c) == std::u32string_view::npos; });
}

std::string CleanProductCode(std::string_view text) {
    // Whole-text removals in a fixed order: removing one sign can close up a "¹²³" that a later
    // pass then removes.
    std::string code(text);
    for (std::string_view sign : {"\u00B4", "\u00A7", "\u00AC", "\u00A2", "\u00A3", "\u00BA", "\u00AA",
                                  "\u00B9\u00B2\u00B3", "\u00B0"}) {
        RemoveAll(code, sign);
    }
    static constexpr std::u32string_view kSigns = U"\0\"#'()*,-./:\\"sv;
    return Filter(code, [](char32_t c) { return kSigns.find(c) == std::u32string_view::npos; });
}

sat_client::TCodigoMP PaymentCodeToCfe(std::string_view tPag) {
    using sat_client::TCodigoMP;
    struct TPair {
        std::string_view Code;
        TCodigoMP Means;
    };
    // The codes listed here map to a CF-e means. Any other code, empty text included, falls
    // through to mpOutros.
    static constexpr TPair kSameCode[] = {
        {"01", TCodigoMP::mpDinheiro},        {"02", TCodigoMP::mpCheque},
        {"03", TCodigoMP::mpCartaodeCredito}, {"04", TCodigoMP::mpCartaodeDebito},
        {"05", TCodigoMP::mpCreditoLoja},     {"10", TCodigoMP::mpValeAlimentacao},
        {"11", TCodigoMP::mpValeRefeicao},    {"12", TCodigoMP::mpValePresente},
        {"13", TCodigoMP::mpValeCombustivel}, {"99", TCodigoMP::mpOutros},
    };
    for (const TPair& pair : kSameCode) {
        if (pair.Code == tPag) {
            return pair.Means;
        }
    }
    return TCodigoMP::mpOutros;
}

}  // namespace integrator
