// Cancellation text and key from the till: the first line of the input is the key, the rest the
// document. A flag of 1 needs the key to equal the document's chCanc.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "network_sat/document_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string chave(input.substr(0, newline));
    const std::string_view document = newline == std::string_view::npos ? "" : input.substr(newline + 1);
    const tolmarlink::TDocumentCheck check = tolmarlink::CheckCancellation(document, chave.c_str());
    if (check.flag == 1 && (chave.size() < 44 || !check.rewritten)) {
        std::abort();
    }
    if (check.flag == 0 && check.text != document) {
        std::abort();
    }
    tolmarlink::IsValidCnpj(chave);
    return 0;
}
