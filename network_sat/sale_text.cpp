/*
 * Builds the adjusted sale in two passes. The first copies the input into a new string without the
 * zero-ending barcode elements. The second blanks carriage-return references in place, replacing
 * each with blanks of the same length.
 */
#include "network_sat/sale_text.h"

namespace tolmarlink {

namespace {

void PruneZeroEndingCean(std::string_view sale, std::string& out) {
    constexpr std::string_view kOpen = "<cEAN>";
    constexpr std::string_view kClose = "</cEAN>";
    std::size_t at = 0;
    for (;;) {
        const std::size_t open = sale.find(kOpen, at);
        // With no further <cEAN>, the loop ends and the tail after the last element is copied
        // below.
        if (open == std::string_view::npos) {
            break;
        }
        const std::size_t close = sale.find(kClose, open);
        // An unclosed <cEAN> stops the scan, and everything from at onward is copied unchanged.
        if (close == std::string_view::npos) {
            break;
        }
        const std::size_t after = close + kClose.size();
        // Only the character just before </cEAN> decides. For <cEAN>7890</cEAN>, the text up to
        // <cEAN> is kept and the whole element is skipped.
        if (close > 0 && sale[close - 1] == '0') {
            out.append(sale.substr(at, open - at));
        } else {
            out.append(sale.substr(at, after - at));
        }
        at = after;
    }
    out.append(sale.substr(at));
}

void BlankCarriageReturnReferences(std::string& text) {
    // The search starts at index 1, so a reference at the very start stays. Each five-byte
    // reference becomes five blanks, which keeps later indices valid.
    for (std::size_t at = text.find("&#", 1); at != std::string::npos; at = text.find("&#", at + 1)) {
        if (at + 4 < text.size() && text[at + 4] == ';' &&
            ((text[at + 2] == '1' && text[at + 3] == '3') || (text[at + 2] == 'x' && text[at + 3] == 'D'))) {
            text.replace(at, 5, 5, ' ');
        }
    }
}

}  // namespace

std::string PrepareSaleText(std::string_view sale) {
    std::string out;
    out.reserve(sale.size());
    PruneZeroEndingCean(sale, out);
    BlankCarriageReturnReferences(out);
    return out;
}

}  // namespace tolmarlink
