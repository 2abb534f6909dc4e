/*
 * Reads an INI-style table of web service addresses, from a file or from the copy built into the
 * program, into ordered sections of key-value pairs, and resolves a service's address for a state,
 * model and environment. A lookup starts at the section named like "SP-NFe-Producao" and returns
 * the first non-empty value whose key is the service name. Otherwise it follows the section's
 * "Usar" entry to another section, so several states can share one authoriser's addresses. Names
 * compare without regard to ASCII case, and any malformed line stops parsing with an exception
 * that gives its line number.
 */
#include "nfe/service_table.h"

#include <fstream>
#include <iterator>

#include "nfe/nfe_exception.h"
#include "platform/utf8_path.h"

namespace nfe {

// The table shipped with the program, built from nfe_services.ini.
extern const char* const kBuiltInServiceTable;

namespace {

// Case-insensitive only for ASCII letters; every byte outside A-Z, accented letters included, must
// match exactly.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view Trim(std::string_view text) {
    // Only space, tab and carriage return are trimmed; removing the carriage return makes files
    // with CRLF line ends parse like LF ones.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Example: "SP" with moNFCe and homologacao gives "SP-NFCe-Homologacao"; every model other than
// moNFCe gives "-NFe-".
std::string SectionName(const std::string& uf, TModeloDF modelo, TAmbiente ambiente) {
    return uf + (modelo == TModeloDF::moNFCe ? "-NFCe-" : "-NFe-") +
           (ambiente == TAmbiente::taHomologacao ? "Homologacao" : "Producao");
}

// "SVC-AN-NFe-Producao" -> "SVC-AN": a section's name less its model and environment.
std::string AuthoriserOf(const std::string& section) {
    // Cuts at the second-to-last hyphen, so a name with one hyphen or none comes back whole.
    size_t end = section.rfind('-');
    if (end != std::string::npos && end > 0) {
        end = section.rfind('-', end - 1);
    }
    return end == std::string::npos ? section : section.substr(0, end);
}

}  // namespace

const char* ServiceName(TServico servico) {
    switch (servico) {
        case TServico::Autorizacao:
            return "NFeAutorizacao4";
        case TServico::RetAutorizacao:
            return "NFeRetAutorizacao4";
        case TServico::ConsultaProtocolo:
            return "NFeConsultaProtocolo4";
        case TServico::RecepcaoEvento:
            return "NFeRecepcaoEvento4";
        case TServico::Inutilizacao:
            return "NFeInutilizacao4";
        case TServico::StatusServico:
            return "NFeStatusServico4";
    }
    return "";
}

const char* ServiceOperation(TServico servico) {
    switch (servico) {
        case TServico::Autorizacao:
            return "nfeAutorizacaoLote";
        case TServico::RetAutorizacao:
            return "nfeRetAutorizacaoLote";
        case TServico::ConsultaProtocolo:
            return "nfeConsultaNF";
        case TServico::RecepcaoEvento:
            return "nfeRecepcaoEvento";
        case TServico::Inutilizacao:
            return "nfeInutilizacaoNF";
        case TServico::StatusServico:
            return "nfeStatusServicoNF";
    }
    return "";
}

// Sections and their pairs are kept in file order, duplicates included; every lookup takes the
// first match.
TServiceTable TServiceTable::Parse(std::string_view text, std::string fileName) {
    TServiceTable table;
    table.FFileName = std::move(fileName);
    int lineNumber = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        // The last line needs no newline: without one, the rest of the text is consumed.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        // Lines that start with ';' or '#' after trimming are comments.
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            // The name between the brackets is trimmed again, so "[ SP-NFe-Producao ]" names
            // "SP-NFe-Producao".
            table.FSections.push_back({std::string(Trim(line.substr(1, line.size() - 2))), {}});
            continue;
        }
        const size_t equals = line.find('=');
        // A pair before any section header, a line without '=', or a line that starts with '='
        // throws, quoting the line number and the line.
        if (equals == std::string_view::npos || equals == 0 || table.FSections.empty()) {
            throw ENfeException("Linha inválida na tabela de endereços dos web services " + table.FFileName +
                                ", linha " + std::to_string(lineNumber) + ": " + std::string(line));
        }
        table.FSections.back().Values.emplace_back(std::string(Trim(line.substr(0, equals))),
                                                   std::string(Trim(line.substr(equals + 1))));
    }
    return table;
}

TServiceTable TServiceTable::Load(const std::string& path) {
    // Opened in binary mode, so the text reaches Parse byte for byte; Trim then removes the
    // carriage returns.
    std::ifstream file(platform::PathFromUtf8(path), std::ios::binary);
    if (!file) {
        throw ENfeException("Tabela de endereços dos web services não pode ser lida: " + path);
    }
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Reaching the end of the file is expected after a full read; only bad() marks a failed read.
    if (file.bad()) {
        throw ENfeException("Tabela de endereços dos web services não pode ser lida: " + path);
    }
    return Parse(text, path);
}

TServiceTable TServiceTable::BuiltIn() {
    return Parse(kBuiltInServiceTable, "nfe_services.ini (embutida no programa)");
}

const TServiceTable::TSection* TServiceTable::Section(const std::string& name) const {
    for (const TSection& section : FSections) {
        if (SameName(section.Name, name)) {
            return &section;
        }
    }
    return nullptr;
}

TServiceAddress TServiceTable::FindKey(const std::string& uf, TModeloDF modelo, TAmbiente ambiente,
                                       const std::string& key) const {
    const std::string first = SectionName(uf, modelo, ambiente);
    std::string name = first;
    // Each "Usar" moves to another section; a chain longer than the table is a loop.
    for (size_t hops = 0; hops <= FSections.size(); ++hops) {
        const TSection* section = Section(name);
        // A missing section, whether the first one or one named by Usar, ends the search.
        if (section == nullptr) {
            break;
        }
        std::string next;
        for (const auto& [valueName, value] : section->Values) {
            // A key with an empty value is skipped, so an entry left blank defers to Usar.
            if (SameName(valueName, key) && !value.empty()) {
                // The authoriser is taken from the section that held the value, not from the first
                // section, and the third value names that section and file for messages.
                return {value, AuthoriserOf(section->Name), "[" + section->Name + "] em " + FFileName};
            }
            // Only the first Usar of a section counts.
            if (SameName(valueName, "Usar") && next.empty()) {
                next = value;
            }
        }
        if (next.empty()) {
            break;
        }
        name = next;
    }
    throw ENfeException("Endereço do serviço " + key + " não cadastrado para a UF " + uf + " (" + first +
                        "). Informe-o na tabela de endereços " + FFileName +
                        " ou em nfe_services.ini na pasta do programa.");
}

TServiceAddress TServiceTable::Find(const std::string& uf, TModeloDF modelo, TAmbiente ambiente,
                                    TServico servico) const {
    // The lookup key is the service's name from ServiceName, such as "NFeStatusServico4".
    return FindKey(uf, modelo, ambiente, ServiceName(servico));
}

}  // namespace nfe
