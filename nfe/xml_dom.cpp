/*
 * Wraps libxml2 for the messages the component reads and writes. ParseXml turns text into an owned
 * document or an error message, the lookup helpers walk a parsed tree by element name, ElementText
 * serialises one element as a document of its own, and XmlEscape prepares text for hand-built XML.
 * The lookups compare only the local name, so an element of any namespace or prefix matches, and
 * each returns an empty result for a nullptr node, so calls can be chained: ChildText on a missing
 * parent gives "". Every string returned is a copy, and the library's buffers are freed before
 * returning.
 */
#include "nfe/xml_dom.h"

#include <libxml/parser.h>

#include <cstring>

namespace nfe {

TXmlDocPtr ParseXml(std::string_view text, std::string& error) {
    xmlInitParser();
    // xmlReadMemory takes the length as an int, so a text longer than INT32_MAX bytes is refused
    // before the cast would cut it.
    if (text.size() > static_cast<size_t>(INT32_MAX)) {
        error = "XML grande demais";
        return nullptr;
    }
    // NONET keeps libxml2 from fetching anything named in the text. NOERROR and NOWARNING keep it
    // from printing; the message is read back from xmlGetLastError below.
    TXmlDocPtr doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (doc == nullptr) {
        const xmlError* last = xmlGetLastError();
        error = last != nullptr && last->message != nullptr ? last->message : "XML mal formado";
        // libxml2's messages end in a newline, so "Premature end of data\n" becomes "Premature end
        // of data" and reads well inside a longer message.
        while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) {
            error.pop_back();
        }
        // Cleared so a later parse that fails without a message of its own does not report this
        // one.
        xmlResetLastError();
        return nullptr;
    }
    // Any DOCTYPE, internal or external, leaves one of these set even when it declares nothing. On
    // these early returns TXmlDocPtr frees the parsed document.
    if (doc->intSubset != nullptr || doc->extSubset != nullptr) {
        error = "XML com DOCTYPE não é aceito";
        return nullptr;
    }
    if (xmlDocGetRootElement(doc.get()) == nullptr) {
        error = "XML sem elemento raiz";
        return nullptr;
    }
    return doc;
}

// node->name is the local name, so "nfe:infNFe" and an unprefixed infNFe both match "infNFe"; the
// namespace is never compared.
bool IsElement(const xmlNode* node, const char* localName) {
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(node->name), localName) == 0;
}

xmlNode* Child(const xmlNode* parent, const char* localName) {
    if (parent == nullptr) {
        return nullptr;
    }
    // Only direct children are searched, in document order; text and comment nodes fail IsElement
    // and are skipped.
    for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (IsElement(child, localName)) {
            return child;
        }
    }
    return nullptr;
}

std::vector<xmlNode*> Children(const xmlNode* parent, const char* localName) {
    std::vector<xmlNode*> found;
    if (parent != nullptr) {
        for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
            if (IsElement(child, localName)) {
                found.push_back(child);
            }
        }
    }
    return found;
}

std::string Text(const xmlNode* node) {
    if (node == nullptr) {
        return {};
    }
    // xmlNodeGetContent joins the text of every descendant, so <a>1<b>2</b></a> gives "12", not
    // only the text directly inside the element.
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

std::string ChildText(const xmlNode* parent, const char* localName) {
    return Text(Child(parent, localName));
}

std::string Attribute(const xmlNode* node, const char* name) {
    if (node == nullptr) {
        return {};
    }
    // A missing attribute and an empty one both give "".
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

std::string ElementText(const xmlNode* node) {
    if (node == nullptr) {
        return {};
    }
    // The element is copied into a new document so the dump prints it alone, without its siblings.
    // The copy belongs to that document and is freed with it on return.
    TXmlDocPtr doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    xmlNode* copy = xmlDocCopyNode(const_cast<xmlNode*>(node), doc.get(), 1);
    if (copy == nullptr) {
        return {};
    }
    xmlDocSetRootElement(doc.get(), copy);
    // The copy still points at namespace declarations of the envelope it came from; declare them here.
    xmlReconciliateNs(doc.get(), copy);
    xmlBuffer* buffer = xmlBufferCreate();
    // Level and format 0 add no indentation or line breaks, so text content comes out exactly as
    // it sits in the tree.
    xmlNodeDump(buffer, doc.get(), copy, 0, 0);
    std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                     static_cast<size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return text;
}

// Both quote characters are escaped, so the result fits in an attribute quoted either way. For
// example a<b & "c" becomes a&lt;b &amp; &quot;c&quot;.
std::string XmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace nfe
