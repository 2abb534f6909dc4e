/*
 * Wraps libxml2 for the simulator. ParseXml turns request bytes into an owned TXmlDoc and reports
 * the parser's first error as text; the other helpers match, walk, read and write elements.
 * Navigation helpers return pointers borrowed from a document, so the TXmlDoc must outlive them,
 * while the string helpers return copies.
 */
#include "tools/sefaz_sim/xml_tree.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cstring>

namespace sefaz_sim {

namespace {

// libxml2 reports through a per-thread handler; this one keeps the first message for the caller
// and keeps the parser quiet on standard error.
thread_local std::string* tCapturedError = nullptr;

// Only the first report is kept: once the string is non-empty, later reports are dropped. Trailing
// newlines are trimmed so the message fits inside a one-line reason.
void CaptureError(void*, xmlErrorPtr error) {
    if (tCapturedError != nullptr && tCapturedError->empty() && error != nullptr &&
        error->message != nullptr) {
        *tCapturedError = error->message;
        while (!tCapturedError->empty() && tCapturedError->back() == '\n') {
            tCapturedError->pop_back();
        }
    }
}

}  // namespace

TXmlDoc ParseXml(std::string_view bytes, std::string& error) {
    error.clear();
    // The target is set before the handler is installed. Both are undone right after the parse, so
    // no later parse on this thread writes into this caller's string.
    tCapturedError = &error;
    xmlSetStructuredErrorFunc(nullptr, CaptureError);
    TXmlDoc doc(
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "request.xml", nullptr, XML_PARSE_NONET));
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    tCapturedError = nullptr;
    if (!doc) {
        // A failed parse that produced no report still gets a reason, so an empty document always
        // comes with a non-empty error.
        if (error.empty()) {
            error = "not well-formed XML";
        }
        return doc;
    }
    // A DOCTYPE is refused even when the document is otherwise well-formed: the tree is freed and
    // an empty TXmlDoc returned with the reason.
    if (doc->intSubset != nullptr || doc->extSubset != nullptr) {
        error = "a document type declaration is not allowed";
        doc.reset();
    } else if (xmlDocGetRootElement(doc.get()) == nullptr) {
        error = "no root element";
        doc.reset();
    }
    return doc;
}

TXmlDoc CopyAsDocument(const xmlNode* element) {
    TXmlDoc doc(xmlNewDoc(BAD_CAST "1.0"));
    xmlNode* copy = xmlDocCopyNode(const_cast<xmlNode*>(element), doc.get(), 1);
    xmlDocSetRootElement(doc.get(), copy);
    return doc;
}

bool IsElement(const xmlNode* node, const char* name, const char* ns) {
    if (node == nullptr || node->type != XML_ELEMENT_NODE ||
        std::strcmp(reinterpret_cast<const char*>(node->name), name) != 0) {
        return false;
    }
    // A null ns means the element must be in no namespace. Otherwise the namespace URI is
    // compared, never the prefix.
    if (ns == nullptr) {
        return node->ns == nullptr;
    }
    return node->ns != nullptr && node->ns->href != nullptr &&
           std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0;
}

const xmlNode* FirstChildElement(const xmlNode* parent) {
    for (const xmlNode* child = parent != nullptr ? parent->children : nullptr; child != nullptr;
         child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            return child;
        }
    }
    return nullptr;
}

const xmlNode* NextSiblingElement(const xmlNode* node) {
    // node must be non-null, since it is dereferenced unchecked; callers pass an element they
    // already hold.
    for (const xmlNode* next = node->next; next != nullptr; next = next->next) {
        if (next->type == XML_ELEMENT_NODE) {
            return next;
        }
    }
    return nullptr;
}

const xmlNode* Child(const xmlNode* parent, const char* name, const char* ns) {
    for (const xmlNode* child = FirstChildElement(parent); child != nullptr;
         child = NextSiblingElement(child)) {
        if (IsElement(child, name, ns)) {
            return child;
        }
    }
    return nullptr;
}

// Depth-first in document order: a child's whole subtree is searched before its next sibling, and
// names are compared without their namespace.
const xmlNode* FindDescendant(const xmlNode* parent, const char* name) {
    for (const xmlNode* child = FirstChildElement(parent); child != nullptr;
         child = NextSiblingElement(child)) {
        if (std::strcmp(reinterpret_cast<const char*>(child->name), name) == 0) {
            return child;
        }
        if (const xmlNode* found = FindDescendant(child, name)) {
            return found;
        }
    }
    return nullptr;
}

std::string Text(const xmlNode* node) {
    if (node == nullptr) {
        return {};
    }
    // xmlNodeGetContent joins the text of every descendant, so an element with children yields all
    // their text run together.
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

std::string ChildText(const xmlNode* parent, const char* name) {
    return Text(Child(parent, name));
}

std::string Attribute(const xmlNode* node, const char* name) {
    if (node == nullptr) {
        return {};
    }
    // Only attributes without a namespace are read; a missing attribute and an empty one both give
    // "".
    xmlChar* value = xmlGetNoNsProp(node, BAD_CAST name);
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

std::string Serialize(const xmlNode* node) {
    xmlBuffer* buffer = xmlBufferCreate();
    // Level 0 and format 0 write the node as it stands, with no indentation added.
    xmlNodeDump(buffer, node->doc, const_cast<xmlNode*>(node), 0, 0);
    std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                     static_cast<std::size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return text;
}

std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Apostrophes pass through unchanged, so attribute values built with this must use double
    // quotes.
    for (const char c : text) {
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
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace sefaz_sim
