/*
 * Cuts each NFe element out of a text byte for byte, pairing a libxml2 parse with a scan of the
 * text. The parse finds the NFe elements and any protNFe protocols, and NFeSpans finds the byte
 * ranges of the same elements. The two are matched by position, so their counts must agree. Each
 * span gets the namespace declaration when needed, plus fields read from the parsed element.
 */
#include "nfe/document_text.h"

#include "nfe/nfe_exception.h"
#include "nfe/xml_dom.h"

namespace nfe {

namespace {

// These are the characters that can follow a tag name, so "<NFe" followed by another letter is a
// different element.
bool NameEnds(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/';
}

// The byte ranges of the NFe elements, found in the text itself: comments, processing instructions
// and CDATA sections are stepped over so an "<NFe" inside them is not taken for an element.
std::vector<std::string_view> NFeSpans(std::string_view text) {
    std::vector<std::string_view> spans;
    size_t start = std::string_view::npos;
    size_t at = 0;
    // Only the outermost NFe is spanned. While start is set, a nested "<NFe" is passed over, and
    // the first matching end tag closes the span.
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        const auto skip = [&](std::string_view open, std::string_view close) {
            if (!rest.starts_with(open)) {
                return false;
            }
            const size_t end = text.find(close, at + open.size());
            // An unterminated comment, CDATA section or instruction runs to the end of the text
            // and ends the scan.
            at = end == std::string_view::npos ? text.size() : end + close.size();
            return true;
        };
        if (skip("<!--", "-->") || skip("<![CDATA[", "]]>") || skip("<?", "?>")) {
            continue;
        }
        // The size check keeps rest[4] in range.
        if (start == std::string_view::npos && rest.size() > 4 && rest.starts_with("<NFe") &&
            NameEnds(rest[4])) {
            start = at;
        } else if (start != std::string_view::npos && rest.starts_with("</NFe") && rest.size() > 5 &&
                   (rest[5] == '>' || NameEnds(rest[5]))) {
            const size_t close = text.find('>', at);
            // An end tag with no '>' ends the scan, and the open span is dropped.
            if (close == std::string_view::npos) {
                break;
            }
            spans.push_back(text.substr(start, close + 1 - start));
            start = std::string_view::npos;
            at = close + 1;
            continue;
        }
        ++at;
    }
    return spans;
}

// The NFe element's start tag declares the NF-e namespace itself, or gets the declaration.
std::string WithNamespace(std::string_view element) {
    const size_t tagEnd = element.find('>');
    const std::string_view startTag = element.substr(0, tagEnd);
    // Only the start tag is searched, so an xmlns= on a descendant does not count.
    if (startTag.find("xmlns=") != std::string_view::npos) {
        return std::string(element);
    }
    std::string text;
    text.reserve(element.size() + 48);
    text += "<NFe xmlns=\"";
    text += kNfeNamespace;
    text += '"';
    // The first four characters are "<NFe". Example: "<NFe><infNFe ..." becomes "<NFe
    // xmlns=\"...\"><infNFe ...".
    text += element.substr(4);
    return text;
}

}  // namespace

std::vector<TNFeText> SplitNFeTexts(std::string_view text) {
    std::string error;
    TXmlDocPtr doc = ParseXml(text, error);
    if (doc == nullptr) {
        throw ENfeException("XML da NF-e inválido: " + error);
    }
    std::vector<const xmlNode*> elements;
    std::vector<std::pair<std::string, std::string>> protocols;
    // Iterative walk: a document's depth is outside input.
    for (const xmlNode* node = xmlDocGetRootElement(doc.get()); node != nullptr;) {
        bool descend = node->type == XML_ELEMENT_NODE;
        if (IsElement(node, "NFe")) {
            elements.push_back(node);
            descend = false;
        } else if (IsElement(node, "protNFe")) {
            const xmlNode* info = Child(node, "infProt");
            protocols.emplace_back(ChildText(info, "chNFe"), ChildText(info, "nProt"));
            descend = false;
        }
        if (descend && node->children != nullptr) {
            node = node->children;
            continue;
        }
        while (node != nullptr && node->next == nullptr) {
            node = node->parent;
            if (node != nullptr && node->type == XML_DOCUMENT_NODE) {
                node = nullptr;
            }
        }
        if (node != nullptr) {
            node = node->next;
        }
    }
    const std::vector<std::string_view> spans = NFeSpans(text);
    // A prefixed element such as "<x:NFe" is found by the parse but not by the text scan. The
    // counts then differ, and pairing by index would mismatch.
    if (spans.size() != elements.size()) {
        throw ENfeException(
            "NF-e escrita de forma que não pode ser enviada como está (prefixo de namespace "
            "no elemento NFe?)");
    }
    std::vector<TNFeText> documents;
    for (size_t i = 0; i < elements.size(); ++i) {
        const xmlNode* infNFe = Child(elements[i], "infNFe");
        const xmlNode* ide = Child(infNFe, "ide");
        TNFeText document;
        document.XML = WithNamespace(spans[i]);
        document.Id = Attribute(infNFe, "Id");
        document.tpEmis = ChildText(ide, "tpEmis");
        document.tpAmb = ChildText(ide, "tpAmb");
        document.dhEmi = ChildText(ide, "dhEmi");
        document.vNF = ChildText(Child(Child(infNFe, "total"), "ICMSTot"), "vNF");
        if (const xmlNode* dest = Child(infNFe, "dest"); dest != nullptr) {
            if (Child(dest, "CNPJ") != nullptr) {
                document.DestIdTipo = "1";
                document.DestId = ChildText(dest, "CNPJ");
            } else if (Child(dest, "CPF") != nullptr) {
                document.DestIdTipo = "2";
                document.DestId = ChildText(dest, "CPF");
            } else {
                // "3" is used when dest has neither a CNPJ child nor a CPF child.
                document.DestIdTipo = "3";
            }
        }
        document.TemInfNFeSupl = Child(elements[i], "infNFeSupl") != nullptr;
        // Checks that span i really holds element i's Id before relying on the pairing by
        // position.
        if (spans[i].find(document.Id) == std::string_view::npos) {
            throw ENfeException("NF-e " + document.Id + " não pode ser separada do XML carregado");
        }
        // A protocol's chNFe is compared with the Id minus its first three characters. When
        // several protocols match, the last one wins.
        const std::string key = document.Id.size() > 3 ? document.Id.substr(3) : document.Id;
        for (const auto& [chNFe, nProt] : protocols) {
            if (chNFe == key) {
                document.nProt = nProt;
            }
        }
        documents.push_back(std::move(document));
    }
    return documents;
}

}  // namespace nfe
