/*
 * Parses caller-supplied XML with libxml2 into an XmlGenerico, which owns the xmlDoc and a cached
 * serialised text, and reads values back by path or by child name. Load must come before the
 * readers and Serialize. Each Load frees the previous document and clears the cache, so Serialize
 * writes the text once per Load. Subclasses copy fields into public members in Extract.
 */
#include "network_sat/xml_documents.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <cstring>
#include <limits>
#include <string_view>

namespace ns_Xml {

namespace {

bool IsElementNamed(xmlNodePtr node, const char* name) {
    return node->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Copies a string that libxml2 allocated and frees it with xmlFree, so callers hold only a
// std::string. A null pointer, meaning the value is absent, becomes nullopt.
std::optional<std::string> TakeXmlString(xmlChar* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

}  // namespace

// A null parent gives nullptr, so calls can be chained without checking each level, as Extract
// does.
xmlNodePtr FirstChildNamed(xmlNodePtr parent, const char* name) {
    if (parent == nullptr) {
        return nullptr;
    }
    for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
        if (IsElementNamed(child, name)) {
            return child;
        }
    }
    return nullptr;
}

XmlGenerico::~XmlGenerico() {
    if (FDocument != nullptr) {
        xmlFreeDoc(FDocument);
    }
}

// The old document and the cached text are dropped first, so after a failed Load there is no
// document and Serialize returns empty text.
bool XmlGenerico::Load(const char* text, std::size_t length) {
    if (FDocument != nullptr) {
        xmlFreeDoc(FDocument);
        FDocument = nullptr;
    }
    FText.reset();
    // xmlReadMemory takes an int length, so anything above INT_MAX is refused rather than
    // truncated.
    if (text == nullptr || length > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return false;
    }
    // NONET: the document is the caller's, and nothing in it may make the library reach the network.
    FDocument =
        xmlReadMemory(text, static_cast<int>(length), nullptr, "utf-8", XML_PARSE_NOBLANKS | XML_PARSE_NONET);
    return FDocument != nullptr;
}

const std::string& XmlGenerico::Serialize() {
    // The cache is filled on the first call even when there is no document or the buffer or writer
    // cannot be created. That empty text is then returned until the next Load.
    if (!FText.has_value()) {
        FText.emplace();
        if (FDocument != nullptr) {
            xmlBufferPtr buffer = xmlBufferCreate();
            if (buffer != nullptr) {
                xmlSaveCtxtPtr writer = xmlSaveToBuffer(buffer, nullptr, XML_SAVE_NO_EMPTY);
                if (writer != nullptr) {
                    xmlSaveDoc(writer, FDocument);
                    xmlSaveClose(writer);
                    FText->assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                                  static_cast<std::size_t>(xmlBufferLength(buffer)));
                }
                xmlBufferFree(buffer);
            }
        }
    }
    return *FText;
}

std::optional<std::string> XmlGenerico::AttributeAt(const char* path, const char* attribute) const {
    xmlNodePtr node = FDocument != nullptr ? xmlDocGetRootElement(FDocument) : nullptr;
    if (node == nullptr || path == nullptr || attribute == nullptr) {
        return std::nullopt;
    }
    // Splits on '/' and skips empty pieces. Example: "/CFeCanc/infCFe" gives "", which is skipped,
    // then "CFeCanc", taken as the root and not compared, then "infCFe", which is searched among
    // the root's children.
    std::string_view rest(path);
    bool first = true;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string piece(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (piece.empty()) {
            continue;
        }
        if (first) {
            first = false;
            continue;
        }
        // Unlike FirstChildNamed, this scans the whole child list and keeps the last match. No
        // match ends the walk with nullopt.
        xmlNodePtr last = nullptr;
        for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
            if (IsElementNamed(child, piece.c_str())) {
                last = child;
            }
        }
        if (last == nullptr) {
            return std::nullopt;
        }
        node = last;
    }
    return TakeXmlString(xmlGetProp(node, reinterpret_cast<const xmlChar*>(attribute)));
}

std::optional<std::string> XmlGenerico::ChildText(xmlNodePtr parent, const char* child) const {
    xmlNodePtr found = FirstChildNamed(parent, child);
    if (found == nullptr) {
        return std::nullopt;
    }
    // An element with no text gives an empty string rather than nullopt, so nullopt means only
    // that the child is absent.
    xmlChar* text = xmlNodeListGetString(FDocument, found->children, 1);
    if (text == nullptr) {
        return std::string();
    }
    return TakeXmlString(text);
}

void XmlDeCFeCancelar::Extract() {
    // Missing elements or attributes become empty strings, so both fields are set after Extract,
    // possibly empty.
    chCanc = AttributeAt("/CFeCanc/infCFe", "chCanc").value_or("");
    xmlNodePtr root = Document() != nullptr ? xmlDocGetRootElement(Document()) : nullptr;
    xmlNodePtr ide = FirstChildNamed(FirstChildNamed(root, "infCFe"), "ide");
    ideCNPJ = ide != nullptr ? ChildText(ide, "CNPJ").value_or("") : "";
}

}  // namespace ns_Xml
