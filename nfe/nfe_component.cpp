#include "nfe/nfe_component.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "nfe/nfe_reader.h"

namespace nfe {

void TNotasFiscais::Clear() {
    FItems.clear();
    FLastError.clear();
}

bool TNotasFiscais::LoadFromString(std::string_view text) {
    TNfeReadResult read = ReadNfeDocuments(text);
    if (!read.Error.empty()) {
        FLastError = std::move(read.Error);
        return false;
    }
    if (read.Documents.empty()) {
        FLastError = "O XML não contém NF-e";
        return false;
    }
    FLastError.clear();
    for (TNFe& document : read.Documents) {
        FItems.push_back({std::move(document), std::string(text)});
    }
    return true;
}

bool TNotasFiscais::LoadFromStream(std::istream& stream) {
    std::ostringstream text;
    text << stream.rdbuf();
    if (stream.bad()) {
        FLastError = "Erro ao ler o XML";
        return false;
    }
    return LoadFromString(text.view());
}

bool TNotasFiscais::LoadFromFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        FLastError = "Arquivo não encontrado ou sem permissão de leitura: " + path.string();
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        FLastError = "Erro ao ler o arquivo: " + path.string();
        return false;
    }
    return LoadFromString(text);
}

TNotaFiscal& TNotasFiscais::Items(int index) {
    if (index < 0 || index >= Count()) {
        throw std::out_of_range("NotasFiscais: índice fora da lista: " + std::to_string(index));
    }
    return FItems[static_cast<size_t>(index)];
}

const TNotaFiscal& TNotasFiscais::Items(int index) const {
    return const_cast<TNotasFiscais*>(this)->Items(index);
}

}  // namespace nfe
