#pragma once

#include <string>
#include <string_view>

namespace tolmarlink {

// What the local checks of a document decide: the flag the device receives (1 = every check
// passed) and the document text that goes into the request.
struct TDocumentCheck {
    unsigned char flag = 0;
    // True when `text` is the document as libxml2 wrote it back, false when it is the caller's text.
    bool rewritten = false;
    std::string text;
    // libxml2's own messages, kept to explain a flag of 0; they never leave the library.
    std::string diagnostics;
};

// Exactly 14 digits whose last two are the modulus-11 check digits of the first twelve.
bool IsValidCnpj(std::string_view cnpj);

// Prepares the sale, parses it and validates it against the sale schema. A sale that does not
// parse is carried as the caller's own text, whole.
TDocumentCheck CheckSale(std::string_view dadosVenda);

// Parses and validates the cancellation, then checks its ide CNPJ and that `chave` is its chCanc.
// Anything short of a full pass carries the caller's own text.
TDocumentCheck CheckCancellation(std::string_view dadosCancelamento, const char* chave);

}  // namespace tolmarlink
