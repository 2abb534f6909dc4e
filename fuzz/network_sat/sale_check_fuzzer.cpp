// Sale text from the till: preparation, parsing, schema validation and rewriting must survive any
// bytes, and the preparation must never lengthen the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "network_sat/document_checks.h"
#include "network_sat/sale_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view sale(reinterpret_cast<const char*>(data), size);
    if (tolmarlink::PrepareSaleText(sale).size() > size) {
        std::abort();
    }
    const tolmarlink::TDocumentCheck check = tolmarlink::CheckSale(sale);
    if (!check.rewritten && check.text != sale) {
        std::abort();
    }
    return 0;
}
