/*
 * Signs and checks enveloped XML-DSig signatures on NF-e documents whose root is NFe, evento or
 * inutNFe in the NF-e namespace, using RSA-SHA1 and inclusive C14N 1.0. Parse reads the text once
 * through libxml2's SAX2 tree builder, with hooks that record in TParsedXml the byte offsets of
 * the root's tags and of its root-level Signature elements. SignXml hashes the canonical form of
 * the root's child that carries an Id, builds SignedInfo as text, has the TSigningKey sign its
 * canonical form, and splices the new Signature into the original text just before the root's end
 * tag, dropping any root-level Signature already there; every other byte stays as the caller wrote
 * it. CheckSignature runs the same checks the other way and returns "" or the reason for the
 * failure, and SignatureCertificate decodes the certificate carried in the signature.
 */
#include "nfe/xml_signer.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "nfe/base64_text.h"
#include "nfe/nfe_exception.h"

namespace nfe {

namespace {

constexpr char kNfeNamespace[] = "http://www.portalfiscal.inf.br/nfe";
constexpr char kDsigNamespace[] = "http://www.w3.org/2000/09/xmldsig#";
constexpr char kC14n[] = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr char kEnveloped[] = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr char kRsaSha1[] = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
constexpr char kSha1[] = "http://www.w3.org/2000/09/xmldsig#sha1";
// Equal to string_view::npos, so the not-found result of rfind in LastOpening is already kNone.
constexpr size_t kNone = std::string_view::npos;

const char* Chars(const xmlChar* text) {
    return reinterpret_cast<const char*>(text);
}

// Unlike the helper of the same purpose in xml_dom, the namespace must match too: a Signature with
// no namespace, or in another one, is not found.
bool Is(const xmlNode* node, const char* name, const char* nameSpace) {
    return node != nullptr && node->type == XML_ELEMENT_NODE && std::strcmp(Chars(node->name), name) == 0 &&
           node->ns != nullptr && std::strcmp(Chars(node->ns->href), nameSpace) == 0;
}

// The default namespace is XML-DSig, so lookups inside a Signature need no third argument. A
// nullptr parent gives nullptr.
xmlNodePtr Child(const xmlNode* parent, const char* name, const char* nameSpace = kDsigNamespace) {
    for (xmlNodePtr child = parent != nullptr ? parent->children : nullptr; child != nullptr;
         child = child->next) {
        if (Is(child, name, nameSpace)) {
            return child;
        }
    }
    return nullptr;
}

// xmlGetNoNsProp reads only an attribute without a namespace, so a prefixed attribute named Id or
// Algorithm is not taken. A missing attribute gives "", which then fails every comparison with an
// expected algorithm.
std::string Attribute(const xmlNode* node, const char* name) {
    xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value != nullptr ? Chars(value) : "";
    xmlFree(value);
    return text;
}

std::string Content(const xmlNode* node) {
    xmlChar* value = xmlNodeGetContent(node);
    std::string text = value != nullptr ? Chars(value) : "";
    xmlFree(value);
    return text;
}

// The name as written, with its prefix; it is used in messages and to rebuild the root's end tag,
// where "nfe:NFe" gives "</nfe:NFe".
std::string QualifiedName(const xmlNode* node) {
    std::string name = Chars(node->name);
    if (node->ns != nullptr && node->ns->prefix != nullptr) {
        name = std::string(Chars(node->ns->prefix)) + ":" + name;
    }
    return name;
}

// Only the three characters that matter inside a double-quoted value are replaced; '>' and '\''
// are left as they are.
std::string EscapeAttribute(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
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

// One parse of the text into a tree, noting where the root's start and end tags and its Signature
// children sit in the text, so the signature can be placed without re-serialising the document.
struct TParsedXml {
    // A view of the caller's text, so the text must outlive this object; the offsets below index
    // into it.
    std::string_view Text;
    // Owned: freed by the destructor, and left null when the parse failed.
    xmlDocPtr Document = nullptr;
    std::string Error;
    // Element nesting as the SAX hooks see it: 0 outside the root, 1 for the root's direct
    // children.
    int Depth = 0;
    size_t RootStart = kNone;                           // '<' of the root's start tag
    size_t RootStartEnd = kNone;                        // its '>'
    size_t RootEnd = kNone;                             // '<' of the root's end tag
    std::vector<std::pair<size_t, size_t>> Signatures;  // [begin, end) of each root-level Signature
    // True between the start and end of a root-level Signature, so OnEnd knows which element
    // closes the range it opened.
    bool InSignature = false;

    TParsedXml() = default;
    TParsedXml(const TParsedXml&) = delete;
    TParsedXml& operator=(const TParsedXml&) = delete;
    ~TParsedXml() { xmlFreeDoc(Document); }

    // `before` is an exclusive bound. With Text "<a b='1'>" and before 9, the search starts at the
    // '>' at 8 and finds the '<' at 0. A bound of 0 or one past the end gives kNone.
    size_t LastOpening(size_t before) const {
        // Attribute values cannot hold a raw '<', so the last one before the parser's position
        // opens the tag it has just read.
        return before == 0 || before > Text.size() ? kNone : Text.rfind('<', before - 1);
    }
};

// Parse puts the TParsedXml in the context's _private before parsing, so every hook reaches it
// through here.
TParsedXml& StateOf(void* ctx) {
    return *static_cast<TParsedXml*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

// A negative count from libxml2 becomes kNone, which the checks in SignXml then refuse.
size_t Consumed(void* ctx) {
    const long consumed = xmlByteConsumed(static_cast<xmlParserCtxtPtr>(ctx));
    return consumed < 0 ? kNone : static_cast<size_t>(consumed);
}

void OnStart(void* ctx, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri, int nsCount,
             const xmlChar** namespaces, int attributeCount, int defaulted, const xmlChar** attributes) {
    // libxml2's own SAX2 handler runs first so the tree is still built; this hook only adds
    // offsets.
    xmlSAX2StartElementNs(ctx, localName, prefix, uri, nsCount, namespaces, attributeCount, defaulted,
                          attributes);
    TParsedXml& state = StateOf(ctx);
    // At this call the parser stands on the start tag's closing '>' or "/>".
    const size_t position = Consumed(ctx);
    if (state.Depth == 0) {
        // For "<NFe xmlns=...>" with its '>' at 16, RootStart is 0 and RootStartEnd 16. Passing
        // position + 1 makes the search start on the '>' itself.
        state.RootStart = state.LastOpening(position + 1);
        state.RootStartEnd = position;
    } else if (state.Depth == 1 && uri != nullptr && std::strcmp(Chars(localName), "Signature") == 0 &&
               std::strcmp(Chars(uri), kDsigNamespace) == 0) {
        // Only Signature elements directly under the root and in the XML-DSig namespace are
        // recorded; the end of the range stays kNone until OnEnd sets it.
        state.Signatures.emplace_back(state.LastOpening(position + 1), kNone);
        state.InSignature = true;
    }
    // Incremented after the checks, so Depth 0 in them means the element being started is the
    // root.
    ++state.Depth;
}

void OnEnd(void* ctx, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri) {
    xmlSAX2EndElementNs(ctx, localName, prefix, uri);
    TParsedXml& state = StateOf(ctx);
    // Decremented first, so for this element Depth has the same value OnStart saw: 1 for a child
    // of the root, 0 for the root.
    --state.Depth;
    // Here the parser has passed the end tag's '>'.
    const size_t position = Consumed(ctx);
    // The end offset is exclusive, one past the '>'. Elements nested inside the Signature end at
    // depth 2 or more and leave the range alone.
    if (state.Depth == 1 && state.InSignature) {
        state.Signatures.back().second = position;
        state.InSignature = false;
    } else if (state.Depth == 0) {
        // The search starts at the '>' just passed and finds the '<' of the root's end tag. For a
        // self-closing root it finds the start tag's '<' instead, and the end-tag check in SignXml
        // then refuses the text.
        state.RootEnd = state.LastOpening(position);
    }
}

// Called for any DOCTYPE. Stopping the parser makes xmlParseDocument fail, and because Error is
// already set, Parse keeps this message instead of the generic one.
void OnDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    StateOf(ctx).Error = "DOCTYPE não é aceito em documento fiscal";
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

// Swallows libxml2's structured errors so nothing is printed; Parse reads the last error from the
// context afterwards.
void Quiet(void*, xmlErrorPtr) {}

void InitialiseLibxml() {
    static std::once_flag once;
    // call_once makes the initialisation happen once per process, even when several threads sign
    // at the same time.
    std::call_once(once, [] { xmlInitParser(); });
}

// Parses `text`; on failure Error says why (and Document is null).
void Parse(std::string_view text, TParsedXml& state) {
    InitialiseLibxml();
    state.Text = text;
    // xmlCreateMemoryParserCtxt takes the length as an int.
    if (text.size() > INT_MAX) {
        state.Error = "documento grande demais";
        return;
    }
    xmlParserCtxtPtr parser = xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size()));
    if (parser == nullptr) {
        state.Error = "memória insuficiente";
        return;
    }
    // Must be set before parsing starts: every hook finds the state through it.
    parser->_private = &state;
    // Only the element and DOCTYPE hooks are replaced; the legacy error and warning callbacks are
    // cleared, leaving the silent structured one.
    parser->sax->startElementNs = OnStart;
    parser->sax->endElementNs = OnEnd;
    parser->sax->internalSubset = OnDoctype;
    parser->sax->serror = Quiet;
    parser->sax->warning = nullptr;
    parser->sax->error = nullptr;
    // COMPACT keeps short texts inside their nodes (fewer allocations); the tree is only read.
    xmlCtxtUseOptions(parser, XML_PARSE_NONET | XML_PARSE_COMPACT);
    const int result = xmlParseDocument(parser);
    // Both must hold: a recoverable error can leave the result at 0 while wellFormed is cleared.
    const bool wellFormed = result == 0 && parser->wellFormed;
    // A message that is already set came from OnDoctype and is kept. Otherwise it reads "XML mal
    // formado (linha N): " followed by libxml2's text with its trailing newline trimmed.
    if (state.Error.empty() && !wellFormed) {
        const xmlError* error = xmlCtxtGetLastError(parser);
        state.Error = "XML mal formado";
        if (error != nullptr && error->message != nullptr) {
            std::string detail = error->message;
            while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) {
                detail.pop_back();
            }
            state.Error += " (linha " + std::to_string(error->line) + "): " + detail;
        }
    }
    // The document passes to state.Document or is freed here, and myDoc is cleared so the context
    // keeps no pointer to it.
    if (state.Error.empty()) {
        state.Document = parser->myDoc;
    } else {
        xmlFreeDoc(parser->myDoc);
    }
    parser->myDoc = nullptr;
    xmlFreeParserCtxt(parser);
}

// On refusal the message names the root as written, or "(nenhum)" when there is none.
xmlNodePtr FiscalRoot(const TParsedXml& state, std::string& error) {
    xmlNodePtr root = xmlDocGetRootElement(state.Document);
    if (!Is(root, "NFe", kNfeNamespace) && !Is(root, "evento", kNfeNamespace) &&
        !Is(root, "inutNFe", kNfeNamespace)) {
        error = "o elemento raiz " + (root != nullptr ? QualifiedName(root) : std::string("(nenhum)")) +
                " não é NFe, evento nem inutNFe do namespace " + kNfeNamespace;
        return nullptr;
    }
    return root;
}

// Only direct children of the root are searched, and the first element with an unnamespaced Id
// attribute wins.
xmlNodePtr IdElement(const xmlNode* root) {
    for (xmlNodePtr child = root->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && xmlHasNsProp(child, BAD_CAST "Id", nullptr) != nullptr) {
            return child;
        }
    }
    return nullptr;
}

struct TC14nScope {
    // The referenced element; every node under it is printed unless it lies under Excluded.
    xmlNodePtr Apex;
    xmlNodePtr Excluded;  // the enveloped signature, when it sits inside the apex
};

// The node set of a same-document reference: the apex with its descendants, attributes and the
// namespace nodes in scope there (inclusive C14N prints the inherited xmlns on the apex).
int IsVisible(void* data, xmlNodePtr node, xmlNodePtr parent) {
    // Walks up from the node to the document. A namespace node, or a null node, is judged by its
    // parent element. Excluded is tested before Apex, so a Signature inside the apex drops out
    // with its whole subtree, as the enveloped-signature transform requires.
    const auto* scope = static_cast<const TC14nScope*>(data);
    xmlNodePtr current = (node == nullptr || node->type == XML_NAMESPACE_DECL) ? parent : node;
    for (; current != nullptr; current = current->parent) {
        if (current == scope->Excluded) {
            return 0;
        }
        if (current == scope->Apex) {
            return 1;
        }
    }
    return 0;
}

// Where canonical bytes go: a SHA-1 computed as they come (the referenced element is most of the
// document, and holding its canonical copy only to hash it costs as much as the hashing), or a text.
struct TCanonicalSink {
    EVP_MD_CTX* Digest = nullptr;
    std::string* Text = nullptr;
};

// Returning the length tells libxml2 that every byte was taken; -1 reports a failed digest update
// as a write error, which reaches Canonicalise through the close result.
int WriteCanonical(void* context, const char* buffer, int length) {
    auto* sink = static_cast<TCanonicalSink*>(context);
    if (sink->Digest != nullptr) {
        return EVP_DigestUpdate(sink->Digest, buffer, static_cast<size_t>(length)) == 1 ? length : -1;
    }
    sink->Text->append(buffer, static_cast<size_t>(length));
    return length;
}

// C14N 1.0 without comments of `apex` as it sits in `document`; false when libxml2 fails.
bool Canonicalise(xmlDocPtr document, xmlNodePtr apex, xmlNodePtr excluded, TCanonicalSink& sink) {
    TC14nScope scope{apex, excluded};
    // No encoder is given, so the bytes arrive exactly as C14N writes them.
    xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(WriteCanonical, nullptr, &sink, nullptr);
    if (buffer == nullptr) {
        return false;
    }
    // Inclusive C14N 1.0 with no inclusive-prefix list and with_comments 0, so comments are
    // dropped, which matches the algorithm named by kC14n.
    const int result = xmlC14NExecute(document, IsVisible, &scope, XML_C14N_1_0, nullptr, 0, buffer);
    // Closing flushes what is still buffered through WriteCanonical and frees the buffer, so it
    // runs even when C14N failed; a failure in either step makes the result false.
    const int flushed = xmlOutputBufferClose(buffer);
    return result >= 0 && flushed >= 0;
}

bool Canonical(xmlDocPtr document, xmlNodePtr apex, xmlNodePtr excluded, std::string& out) {
    out.clear();
    TCanonicalSink sink{nullptr, &out};
    return Canonicalise(document, apex, excluded, sink);
}

// The SHA-1 of the canonical form of `apex`; false when libxml2 fails.
bool CanonicalSha1(xmlDocPtr document, xmlNodePtr apex, xmlNodePtr excluded, std::string& digest) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (context == nullptr || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1) {
        return false;
    }
    TCanonicalSink sink{context.get(), nullptr};
    if (!Canonicalise(document, apex, excluded, sink)) {
        return false;
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context.get(), value, &length) != 1) {
        return false;
    }
    digest.assign(reinterpret_cast<char*>(value), length);
    return true;
}

// Written without a namespace declaration: it is placed inside a Signature whose default xmlns is
// XML-DSig, so every element here falls in that namespace. An Id of NFe123 gives URI="#NFe123".
std::string SignedInfoText(const std::string& id, const std::string& digest) {
    const std::string digest64 =
        Base64Encode(reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
    return std::string("<SignedInfo><CanonicalizationMethod Algorithm=\"") + kC14n +
           "\"/><SignatureMethod Algorithm=\"" + kRsaSha1 + "\"/><Reference URI=\"#" + EscapeAttribute(id) +
           "\"><Transforms><Transform Algorithm=\"" + kEnveloped + "\"/><Transform Algorithm=\"" + kC14n +
           "\"/></Transforms><DigestMethod Algorithm=\"" + kSha1 + "\"/><DigestValue>" + digest64 +
           "</DigestValue></Reference></SignedInfo>";
}

// The canonical form of the SignedInfo as it will sit in the signed document: in inclusive C14N
// the root's namespace declarations and xml:* attributes are in scope there, so the root's own start
// tag is reproduced around it (a small parse instead of a second one of the whole document).
std::string CanonicalSignedInfo(const TParsedXml& document, xmlNodePtr root, const std::string& signedInfo) {
    std::string context;
    // The encoding declaration is repeated so that the root tag copied below decodes as it does in
    // the original text.
    if (document.Document->encoding != nullptr) {
        context =
            std::string("<?xml version=\"1.0\" encoding=\"") + Chars(document.Document->encoding) + "\"?>";
    }
    // The root's start tag is copied byte for byte, from RootStart through RootStartEnd inclusive;
    // with 0 and 16 that is 17 bytes. Its namespace declarations and xml:* attributes are then in
    // scope for SignedInfo, as they will be in the signed document.
    context.append(document.Text.substr(document.RootStart, document.RootStartEnd + 1 - document.RootStart));
    context += std::string("<Signature xmlns=\"") + kDsigNamespace + "\">" + signedInfo + "</Signature></" +
               QualifiedName(root) + ">";
    TParsedXml parsed;
    Parse(context, parsed);
    std::string canonical;
    xmlNodePtr signature =
        parsed.Document != nullptr ? Child(xmlDocGetRootElement(parsed.Document), "Signature") : nullptr;
    // Nothing is excluded: SignedInfo is canonicalised whole.
    if (signature == nullptr ||
        !Canonical(parsed.Document, Child(signature, "SignedInfo"), nullptr, canonical)) {
        // parsed.Error is empty when the parse succeeded but C14N failed.
        throw ENfeException("Falha ao canonicalizar SignedInfo: " + parsed.Error);
    }
    return canonical;
}

std::string X509CertificateBase64(const xmlNode* signature) {
    // The Base64 text at KeyInfo/X509Data/X509Certificate under the Signature.
    return Content(Child(Child(Child(signature, "KeyInfo"), "X509Data"), "X509Certificate"));
}

X509* DecodeCertificate(const std::string& base64) {
    std::string der;
    if (base64.empty() || !Base64Decode(base64, der)) {
        return nullptr;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(der.data());
    X509* certificate = d2i_X509(nullptr, &data, static_cast<long>(der.size()));
    // A failed decode leaves nothing on OpenSSL's error queue for a later caller to report.
    ERR_clear_error();
    return certificate;
}

// Returns "" when every check passes, otherwise the message of the first one that fails, in this
// order: parse, root, a single Signature, the algorithms, the reference target, the digest, and
// finally SignatureValue against the certificate embedded in the signature.
std::string Verify(std::string_view xml) {
    TParsedXml parsed;
    Parse(xml, parsed);
    if (!parsed.Error.empty()) {
        return "XML inválido: " + parsed.Error;
    }
    std::string error;
    xmlNodePtr root = FiscalRoot(parsed, error);
    if (root == nullptr) {
        return "XML inválido: " + error;
    }
    xmlNodePtr signature = nullptr;
    for (xmlNodePtr child = root->children; child != nullptr; child = child->next) {
        if (Is(child, "Signature", kDsigNamespace)) {
            if (signature != nullptr) {
                return "Documento com mais de uma assinatura (Signature)";
            }
            signature = child;
        }
    }
    if (signature == nullptr) {
        return "Documento sem assinatura (Signature)";
    }
    xmlNodePtr signedInfo = Child(signature, "SignedInfo");
    if (signedInfo == nullptr) {
        return "Assinatura sem SignedInfo";
    }
    // A missing element or attribute gives "", which fails the comparison and shows up in the
    // message as "".
    const std::string c14n = Attribute(Child(signedInfo, "CanonicalizationMethod"), "Algorithm");
    if (c14n != kC14n) {
        return "Método de canonicalização não aceito: \"" + c14n + "\"";
    }
    const std::string method = Attribute(Child(signedInfo, "SignatureMethod"), "Algorithm");
    if (method != kRsaSha1) {
        return "Método de assinatura não aceito: \"" + method + "\"";
    }
    xmlNodePtr reference = Child(signedInfo, "Reference");
    if (reference == nullptr) {
        return "Assinatura sem referência (Reference)";
    }
    // Only the one reference is checked, so a second one (to anything) would go unverified.
    for (xmlNodePtr other = reference->next; other != nullptr; other = other->next) {
        if (Is(other, "Reference", kDsigNamespace)) {
            return "Assinatura com mais de uma referência";
        }
    }
    // The target is always the first child of the root that has an Id, and URI must be "#"
    // followed by that Id: with Id="NFe123" only "#NFe123" is accepted.
    xmlNodePtr referenced = IdElement(root);
    const std::string uri = Attribute(reference, "URI");
    if (referenced == nullptr || uri != "#" + Attribute(referenced, "Id")) {
        return "A referência \"" + uri + "\" da assinatura não aponta para o elemento com Id de " +
               QualifiedName(root);
    }
    for (xmlNodePtr transform = Child(Child(reference, "Transforms"), "Transform"); transform != nullptr;
         transform = transform->next) {
        // Whitespace text between the Transform siblings is skipped; every element sibling must
        // name one of the two accepted algorithms.
        if (transform->type != XML_ELEMENT_NODE) {
            continue;
        }
        const std::string algorithm = Attribute(transform, "Algorithm");
        if (algorithm != kEnveloped && algorithm != kC14n) {
            return "Transformação não aceita na assinatura: \"" + algorithm + "\"";
        }
    }
    const std::string digestMethod = Attribute(Child(reference, "DigestMethod"), "Algorithm");
    if (digestMethod != kSha1) {
        return "Método de resumo não aceito: \"" + digestMethod + "\"";
    }
    std::string expected;
    if (!Base64Decode(Content(Child(reference, "DigestValue")), expected)) {
        return "DigestValue da assinatura não está em Base64";
    }
    std::string digest;
    // The Signature is passed as the excluded node, as the enveloped-signature transform asks; the
    // digest is compared as raw bytes with the decoded DigestValue.
    if (!CanonicalSha1(parsed.Document, referenced, signature, digest)) {
        return "Falha ao canonicalizar " + QualifiedName(referenced);
    }
    if (digest != expected) {
        return "Valor de resumo (DigestValue) não confere: o conteúdo de " + QualifiedName(referenced) +
               " foi alterado depois da assinatura";
    }
    std::string signatureValue;
    if (!Base64Decode(Content(Child(signature, "SignatureValue")), signatureValue) ||
        signatureValue.empty()) {
        return "SignatureValue ausente ou fora de Base64";
    }
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        DecodeCertificate(X509CertificateBase64(signature)), X509_free);
    if (certificate == nullptr) {
        return "Certificado (X509Certificate) da assinatura ausente ou ilegível";
    }
    std::string canonicalSignedInfo;
    // SignedInfo is canonicalised where it sits, with the root's namespaces in scope, which is the
    // same form CanonicalSignedInfo reproduced when signing.
    if (!Canonical(parsed.Document, signedInfo, nullptr, canonicalSignedInfo)) {
        return "Falha ao canonicalizar SignedInfo";
    }
    // Borrowed from the certificate, not freed here; `verifying` belongs to `context` and is freed
    // with it.
    EVP_PKEY* publicKey = X509_get0_pubkey(certificate.get());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* verifying = nullptr;
    // SHA-1 with PKCS#1 v1.5 padding, matching rsa-sha1.
    const bool verified =
        publicKey != nullptr && EVP_PKEY_base_id(publicKey) == EVP_PKEY_RSA && context != nullptr &&
        EVP_DigestVerifyInit(context.get(), &verifying, EVP_sha1(), nullptr, publicKey) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(verifying, RSA_PKCS1_PADDING) == 1 &&
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signatureValue.data()),
                         signatureValue.size(),
                         reinterpret_cast<const unsigned char*>(canonicalSignedInfo.data()),
                         canonicalSignedInfo.size()) == 1;
    // Cleared whether or not verification succeeded, so a failure here is not reported later by
    // unrelated code.
    ERR_clear_error();
    if (!verified) {
        return "Valor da assinatura (SignatureValue) não confere com o certificado da assinatura";
    }
    return {};
}

}  // namespace

// Throws ENfeException on any failure. The result is the input text with each root-level Signature
// removed and the new one inserted just before the root's end tag.
std::string SignXml(std::string_view xml, const TSigningKey& key) {
    TParsedXml parsed;
    Parse(xml, parsed);
    if (!parsed.Error.empty()) {
        throw ENfeException("XML inválido para assinatura: " + parsed.Error);
    }
    std::string error;
    xmlNodePtr root = FiscalRoot(parsed, error);
    if (root == nullptr) {
        throw ENfeException("XML inválido para assinatura: " + error);
    }
    xmlNodePtr referenced = IdElement(root);
    if (referenced == nullptr) {
        throw ENfeException("Elemento com atributo Id não encontrado em " + QualifiedName(root));
    }
    // The positions come from the parser; a text they do not fit (an encoding libxml2 had to
    // convert in a way it cannot count back) is refused rather than cut in the wrong place.
    const std::string endTag = "</" + QualifiedName(root);
    bool placed = parsed.RootStart != kNone && parsed.RootStartEnd < xml.size() &&
                  xml[parsed.RootStartEnd] == '>' && parsed.RootEnd != kNone &&
                  xml.compare(parsed.RootEnd, endTag.size(), endTag) == 0;
    // Each recorded range must be closed, start on '<', end just past '>', and lie before the
    // root's end tag. Signatures at [500, 2600) with RootEnd 3000 pass.
    for (const auto& [begin, end] : parsed.Signatures) {
        placed = placed && begin != kNone && end != kNone && begin < end && end <= parsed.RootEnd &&
                 xml[begin] == '<' && xml[end - 1] == '>';
    }
    if (!placed) {
        throw ENfeException("XML inválido para assinatura: posição do elemento raiz não determinada");
    }

    const std::string id = Attribute(referenced, "Id");
    std::string digest;
    // The earlier root-level signatures are siblings of the referenced element, not inside it, so
    // nothing needs excluding here.
    if (!CanonicalSha1(parsed.Document, referenced, nullptr, digest)) {
        throw ENfeException("XML inválido para assinatura: falha ao canonicalizar " +
                            QualifiedName(referenced));
    }
    const std::string signedInfo = SignedInfoText(id, digest);
    // The key signs the canonical SignedInfo as it will read in the output, which is the form
    // Verify canonicalises again when checking.
    const std::string value = key.SignRsaSha1(CanonicalSignedInfo(parsed, root, signedInfo));

    std::string signature;
    signature.reserve(signedInfo.size() + 3000);
    signature += std::string("<Signature xmlns=\"") + kDsigNamespace + "\">";
    signature += signedInfo;
    signature += "<SignatureValue>";
    signature += Base64Encode(reinterpret_cast<const unsigned char*>(value.data()), value.size());
    signature += "</SignatureValue><KeyInfo><X509Data><X509Certificate>";
    signature += key.CertificateBase64();
    signature += "</X509Certificate></X509Data></KeyInfo></Signature>";

    std::string out;
    out.reserve(xml.size() + signature.size());
    size_t from = 0;
    // The ranges are in document order, so `from` only grows. With one Signature at [500, 2600)
    // and RootEnd 3000, the result is bytes [0, 500), then [2600, 3000), the new Signature, and
    // the rest from 3000.
    for (const auto& [begin, end] : parsed.Signatures) {
        out.append(xml.substr(from, begin - from));
        from = end;
    }
    out.append(xml.substr(from, parsed.RootEnd - from));
    out += signature;
    out.append(xml.substr(parsed.RootEnd));
    return out;
}

std::string CheckSignature(std::string_view xml) {
    try {
        // An ENfeException raised while checking is turned into the returned message, so callers
        // always get a string rather than an exception of that type.
        return Verify(xml);
    } catch (const ENfeException& error) {
        return error.what();
    }
}

// Returns nullptr when the text does not parse, the root is not a fiscal one, or the certificate
// is missing or unreadable. Only the first root-level Signature is read, and the caller owns the
// X509 returned and frees it with X509_free.
X509* SignatureCertificate(std::string_view xml) {
    TParsedXml parsed;
    Parse(xml, parsed);
    std::string error;
    xmlNodePtr root = parsed.Error.empty() ? FiscalRoot(parsed, error) : nullptr;
    return root != nullptr ? DecodeCertificate(X509CertificateBase64(Child(root, "Signature"))) : nullptr;
}

}  // namespace nfe
