#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Small tree helpers over libxml2 for the messages the component builds and the answers it reads.
namespace nfe {

constexpr const char* kNfeNamespace = "http://www.portalfiscal.inf.br/nfe";

struct TXmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using TXmlDocPtr = std::unique_ptr<xmlDoc, TXmlDocFree>;

// Parses without touching the network and refuses a DOCTYPE (no message of the standard has one, and
// its entities could expand without bound). Returns nullptr and sets `error` when the text is no
// well-formed XML.
TXmlDocPtr ParseXml(std::string_view text, std::string& error);

// The first child element with this local name, or nullptr.
xmlNode* Child(const xmlNode* parent, const char* localName);
std::vector<xmlNode*> Children(const xmlNode* parent, const char* localName);
// The text of the first child element with this local name ("" when there is none).
std::string ChildText(const xmlNode* parent, const char* localName);
std::string Text(const xmlNode* node);
std::string Attribute(const xmlNode* node, const char* name);
bool IsElement(const xmlNode* node, const char* localName);

// The element as the text of a document of its own, with the namespaces it uses declared on it.
std::string ElementText(const xmlNode* node);

// Text escaped for element content and attribute values.
std::string XmlEscape(std::string_view text);

}  // namespace nfe
