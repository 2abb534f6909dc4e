#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nfe/nfe_document.h"

namespace nfe {

struct TNfeReadResult {
    // Every NF-e the text holds, in document order: a bare NFe, the NFe of an nfeProc, or each NFe
    // of a lot.
    std::vector<TNFe> Documents;
    // Empty when the text was read; otherwise why nothing was read (Portuguese, shown to the user
    // and sent back to the service as the job's failure). `Documents` is then empty.
    std::string Error;
};

// Reads NF-e/NFC-e 4.00 documents from an XML text. A text that is well-formed but holds no NFe
// element gives no documents and no error. The text's encoding is taken from its declaration or
// byte order mark; a text with neither that is not UTF-8 is read in the system's 8-bit code page.
// A malformed text, a DOCTYPE (a fiscal document never carries one, and its entities could expand
// without bound) or a number that is not a number in the layout's format gives an error and no
// documents, so a sale is never built from a half-read document.
TNfeReadResult ReadNfeDocuments(std::string_view text);

}  // namespace nfe
