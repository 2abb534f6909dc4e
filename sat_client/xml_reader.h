#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

#include "sat_client/date_time.h"

namespace sat_client {

// A parsed XML document and the small, case-insensitive lookups the CF-e readers need. Parsing never
// touches the network nor prints: libxml2's messages are collected and reported in the exception.
class TXmlLeitor {
public:
    // Parses UTF-8 text; throws ESatErro "Erro ao ler o XML: ..." when it is not well-formed.
    explicit TXmlLeitor(std::string_view utf8);

    xmlNode* Raiz() const;

    // The first element named `nome` (letter case ignored) among the descendants of `no` (or of the
    // whole document when `no` is null); null when there is none.
    static xmlNode* Busca(xmlNode* no, std::string_view nome);
    // The first child element of `no` named `nome`, letter case ignored.
    static xmlNode* Filho(xmlNode* no, std::string_view nome);
    // The text of an element (entities decoded), empty for a null node.
    static std::string Texto(xmlNode* no);
    // The attribute named `nome` (letter case ignored), empty when missing.
    static std::string Atributo(xmlNode* no, std::string_view nome);

    // Shortcuts over `Filho(no, nome)`.
    static std::string TextoDe(xmlNode* no, std::string_view nome) { return Texto(Filho(no, nome)); }
    static int InteiroDe(xmlNode* no, std::string_view nome);
    static double DecimalDe(xmlNode* no, std::string_view nome);
    // Dates "YYYYMMDD" (or "YYYY-MM-DD") and times "hhmmss" (or "hh:mm:ss"); an empty element reads
    // as zero, an impossible one throws ESatErro.
    static TDateTime DataDe(xmlNode* no, std::string_view nome);
    static TDateTime HoraDe(xmlNode* no, std::string_view nome);

private:
    struct TLiberaDoc {
        void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
    };
    std::unique_ptr<xmlDoc, TLiberaDoc> FDoc;
};

// True when the first 50 characters of a document declare the UTF-8 encoding (the word "encoding"
// followed later by "utf-8", letter case ignored).
bool DeclaraUtf8(std::string_view xml);

// The text of a document as UTF-8: kept when it declares UTF-8, else read in the system's 8-bit
// code page.
std::string TextoDoDocumento(std::string_view xml);

}  // namespace sat_client
