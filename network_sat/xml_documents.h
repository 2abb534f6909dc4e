#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>

namespace ns_Xml {

// A document read from the caller's text, and its text as libxml2 writes it back.
class XmlGenerico {
public:
    XmlGenerico() = default;
    virtual ~XmlGenerico();
    XmlGenerico(const XmlGenerico&) = delete;
    XmlGenerico& operator=(const XmlGenerico&) = delete;

    // Parses `length` bytes as UTF-8 whatever the declaration says (the SAT API carries UTF-8),
    // dropping blank text nodes. Drops any earlier document and text. True when it parsed.
    bool Load(const char* text, std::size_t length);

    // The document as text; an empty element comes out as a start tag and an end tag, never
    // self-closed. Written once per Load and kept.
    const std::string& Serialize();

    // Walks "/Root/a/b" from the root (the root's own name is not compared), taking at each step
    // the last child of that name, and reads the attribute there. A path of a single piece names
    // an attribute of the root.
    std::optional<std::string> AttributeAt(const char* path, const char* attribute) const;

    // The text of the first child of `parent` named `child`, entity references replaced.
    std::optional<std::string> ChildText(xmlNodePtr parent, const char* child) const;

    virtual void Extract() = 0;

    xmlDocPtr Document() const { return FDocument; }

private:
    xmlDocPtr FDocument = nullptr;
    std::optional<std::string> FText;
};

class XmlDeCFe : public XmlGenerico {
public:
    void Extract() override {}
};

class XmlDeCFeCancelar : public XmlGenerico {
public:
    void Extract() override;

    std::string chCanc;
    std::string ideCNPJ;
};

// The first element child of `parent` named `name`, or nullptr.
xmlNodePtr FirstChildNamed(xmlNodePtr parent, const char* name);

}  // namespace ns_Xml
