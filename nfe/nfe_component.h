#pragma once

#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "nfe/nfe_configuration.h"
#include "nfe/nfe_document.h"

namespace nfe {

// One loaded document: its model and the text it was read from, kept byte for byte.
struct TNotaFiscal {
    TNFe NFe;
    std::string XMLOriginal;
};

// The component's document list. Loading appends, so a caller that wants only the new document
// clears the list first. Documents are kept as loaded: nothing is regenerated or re-signed.
class TNotasFiscais {
public:
    void Clear();

    // Each loads every NF-e the text holds and returns true when it held at least one. Otherwise the
    // list is left as it was and `LastError` says why: the text is no XML, is damaged, carries a
    // value that is no number where the layout wants one, or simply holds no NF-e.
    bool LoadFromString(std::string_view text);
    bool LoadFromStream(std::istream& stream);
    bool LoadFromFile(const std::filesystem::path& path);

    int Count() const { return static_cast<int>(FItems.size()); }
    // Throws std::out_of_range for an index outside 0 .. Count() - 1.
    TNotaFiscal& Items(int index);
    const TNotaFiscal& Items(int index) const;

    // Why the last load found no document; empty after a load that found one.
    const std::string& LastError() const { return FLastError; }

private:
    std::vector<TNotaFiscal> FItems;
    std::string FLastError;
};

// The NF-e service component: its settings and its document list. Signing and the tax authorities'
// web services are added on top of this.
class TNfeComponent {
public:
    TConfiguracoes Configuracoes;
    TNotasFiscais NotasFiscais;
};

}  // namespace nfe
