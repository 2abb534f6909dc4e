#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

namespace sefaz_sim {

constexpr const char* kNfeNamespace = "http://www.portalfiscal.inf.br/nfe";
constexpr const char* kSoapNamespace = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kDsigNamespace = "http://www.w3.org/2000/09/xmldsig#";

struct TXmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using TXmlDoc = std::unique_ptr<xmlDoc, TXmlDocFree>;

// Parses without network access, without entity substitution and without a DTD: a request is data,
// never a reason for the parser to fetch or expand anything. Empty on failure, with libxml2's reason.
TXmlDoc ParseXml(std::string_view bytes, std::string& error);

// A document holding a deep copy of `element` as its root. Namespaces the copy uses but that were
// declared on ancestors are declared again on the copy, so it reads as it did in place.
TXmlDoc CopyAsDocument(const xmlNode* element);

bool IsElement(const xmlNode* node, const char* name, const char* ns);
const xmlNode* FirstChildElement(const xmlNode* parent);
const xmlNode* NextSiblingElement(const xmlNode* node);
const xmlNode* Child(const xmlNode* parent, const char* name, const char* ns = kNfeNamespace);
// The first element of that local name anywhere under `parent` (any namespace); for echoing
// fields of a request that may not be valid.
const xmlNode* FindDescendant(const xmlNode* parent, const char* name);
std::string Text(const xmlNode* node);
std::string ChildText(const xmlNode* parent, const char* name);
std::string Attribute(const xmlNode* node, const char* name);
// The element serialised as it stands (no XML declaration).
std::string Serialize(const xmlNode* node);

// Text escaped for element content and attribute values.
std::string Escape(std::string_view text);

}  // namespace sefaz_sim
