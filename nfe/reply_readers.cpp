/*
 * Turns the text of each authoriser answer into the plain structs of the header. Parse builds a
 * DOM or throws, and Root checks the root's name and NF-e namespace or throws. The public readers
 * then copy named children into fields through NfeChildText, so an absent element leaves an empty
 * string and an absent or non-numeric status leaves 0. ReadProt and ReadRetEvento fill the nested
 * protocol and event records that several answers share, and each keeps its element's own text.
 * ProtocolMismatch compares a protocol already read with the key and digest of the document the
 * caller sent.
 */
#include "nfe/reply_readers.h"

#include <charconv>
#include <cstring>

#include "nfe/nfe_exception.h"
#include "nfe/xml_dom.h"

namespace nfe {

namespace {

// True only when the node exists and its namespace URI equals kNfeNamespace exactly; a node with
// no namespace fails, because the null checks short-circuit before strcmp.
bool InNfeNamespace(const xmlNode* node) {
    return node != nullptr && node->ns != nullptr && node->ns->href != nullptr &&
           std::strcmp(reinterpret_cast<const char*>(node->ns->href), kNfeNamespace) == 0;
}

// Every element of an answer is in the NF-e namespace: one of the same name in any other namespace is
// not the authoriser's word, so it reads as missing.
const xmlNode* NfeChild(const xmlNode* parent, const char* localName) {
    // A null parent, as from an earlier failed lookup, yields null, so lookups can be chained as
    // NfeChild(NfeChild(a, b), c) without checks in between.
    if (parent == nullptr) {
        return nullptr;
    }
    for (const xmlNode* child = parent->children; child != nullptr; child = child->next) {
        // The first matching element in the NF-e namespace wins; a same-named element in another
        // namespace that comes before it is skipped, not returned.
        if (IsElement(child, localName) && InNfeNamespace(child)) {
            return child;
        }
    }
    return nullptr;
}

// Every NF-e-namespace child with that name, in document order; Children supplies the name matches
// and this loop drops those in other namespaces.
std::vector<const xmlNode*> NfeChildren(const xmlNode* parent, const char* localName) {
    std::vector<const xmlNode*> found;
    for (const xmlNode* child : Children(parent, localName)) {
        if (InNfeNamespace(child)) {
            found.push_back(child);
        }
    }
    return found;
}

// Every field read in this file goes through here, so whether a field is absent is decided by
// NfeChild's namespace rule.
std::string NfeChildText(const xmlNode* parent, const char* localName) {
    return Text(NfeChild(parent, localName));
}

// The answer's root, which must be one of `names` in the NF-e namespace.
const xmlNode* Root(const TXmlDocPtr& doc, std::initializer_list<const char*> names, const char* service) {
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    for (const char* name : names) {
        // The name is matched before the namespace: a known name in the wrong namespace is
        // reported as refused and quotes the namespace found, while an unknown name is reported as
        // unexpected.
        if (IsElement(root, name)) {
            if (!InNfeNamespace(root)) {
                // "(nenhum)" appears in the message when the root carries no namespace at all.
                const char* found = root->ns != nullptr && root->ns->href != nullptr
                                        ? reinterpret_cast<const char*>(root->ns->href)
                                        : "(nenhum)";
                throw ENfeException(std::string("Resposta recusada do web service ") + service +
                                    ": elemento " + name + " fora do namespace da NF-e (namespace " + found +
                                    ")");
            }
            return root;
        }
    }
    // Reached when no name in the list matches, including when the document has no root element.
    throw ENfeException(std::string("Resposta inesperada do web service ") + service + ": elemento " +
                        (root != nullptr ? reinterpret_cast<const char*>(root->name) : "(nenhum)"));
}

TXmlDocPtr Parse(const std::string& answer, const char* service) {
    std::string error;
    TXmlDocPtr doc = ParseXml(answer, error);
    // A parse failure becomes an ENfeException that names the service and carries the parser's
    // message, so the readers never work on a null document.
    if (doc == nullptr) {
        throw ENfeException(std::string("Resposta ilegível do web service ") + service + ": " + error);
    }
    return doc;
}

// A status code; a missing or damaged one reads as 0, which no caller takes for success.
int Number(const std::string& text) {
    int value = 0;
    // from_chars accepts an optional minus and digits only, with no leading spaces and no plus
    // sign.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A parse error and trailing characters both give 0: "100" gives 100, while "100 ", "" and a
    // value beyond int range give 0.
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

TProtNFe ReadProt(const xmlNode* prot) {
    // info is null when infProt is absent or in another namespace; every field then reads empty
    // and cStat reads 0, but XML still holds the protNFe element's text.
    const xmlNode* info = NfeChild(prot, "infProt");
    TProtNFe result;
    result.tpAmb = NfeChildText(info, "tpAmb");
    result.chNFe = NfeChildText(info, "chNFe");
    result.dhRecbto = NfeChildText(info, "dhRecbto");
    result.nProt = NfeChildText(info, "nProt");
    result.digVal = NfeChildText(info, "digVal");
    result.cStat = Number(NfeChildText(info, "cStat"));
    result.xMotivo = NfeChildText(info, "xMotivo");
    result.XML = ElementText(prot);
    return result;
}

TRetInfEvento ReadRetEvento(const xmlNode* item) {
    const xmlNode* info = NfeChild(item, "infEvento");
    TRetInfEvento event;
    event.tpAmb = NfeChildText(info, "tpAmb");
    event.cOrgao = NfeChildText(info, "cOrgao");
    event.cStat = Number(NfeChildText(info, "cStat"));
    event.xMotivo = NfeChildText(info, "xMotivo");
    event.chNFe = NfeChildText(info, "chNFe");
    event.tpEvento = NfeChildText(info, "tpEvento");
    event.xEvento = NfeChildText(info, "xEvento");
    // nSeqEvento goes through the same conversion as cStat, so a missing or damaged sequence reads
    // as 0.
    event.nSeqEvento = Number(NfeChildText(info, "nSeqEvento"));
    event.dhRegEvento = NfeChildText(info, "dhRegEvento");
    event.nProt = NfeChildText(info, "nProt");
    event.XML = ElementText(item);
    return event;
}

}  // namespace

TRetAutorizacao ReadRetAutorizacao(const std::string& answer) {
    TXmlDocPtr doc = Parse(answer, "NFeAutorizacao4");
    // The answer to a lot and the answer to a receipt consultation share one struct, because Root
    // accepts either root name.
    const xmlNode* root = Root(doc, {"retEnviNFe", "retConsReciNFe"}, "NFeAutorizacao4");
    TRetAutorizacao result;
    result.tpAmb = NfeChildText(root, "tpAmb");
    result.verAplic = NfeChildText(root, "verAplic");
    result.cStat = Number(NfeChildText(root, "cStat"));
    result.xMotivo = NfeChildText(root, "xMotivo");
    result.cUF = NfeChildText(root, "cUF");
    result.dhRecbto = NfeChildText(root, "dhRecbto");
    result.nRec = NfeChildText(root, "nRec");
    // The direct nRec child is tried first; only when it is empty is the one nested in infRec
    // read.
    if (result.nRec.empty()) {
        result.nRec = NfeChildText(NfeChild(root, "infRec"), "nRec");
    }
    // Each protNFe child becomes one entry, in document order; an answer with none leaves the
    // vector empty.
    for (const xmlNode* prot : NfeChildren(root, "protNFe")) {
        result.protNFe.push_back(ReadProt(prot));
    }
    // XML keeps the whole answer exactly as received, not a text rebuilt from the DOM.
    result.XML = answer;
    return result;
}

TRetConsSitNFe ReadRetConsSitNFe(const std::string& answer) {
    TXmlDocPtr doc = Parse(answer, "NFeConsultaProtocolo4");
    const xmlNode* root = Root(doc, {"retConsSitNFe"}, "NFeConsultaProtocolo4");
    TRetConsSitNFe result;
    result.tpAmb = NfeChildText(root, "tpAmb");
    result.cStat = Number(NfeChildText(root, "cStat"));
    result.xMotivo = NfeChildText(root, "xMotivo");
    result.chNFe = NfeChildText(root, "chNFe");
    result.dhRecbto = NfeChildText(root, "dhRecbto");
    // TemProtocolo is set only here, so a caller can tell a protNFe that is present but has empty
    // fields from no protNFe at all.
    if (const xmlNode* prot = NfeChild(root, "protNFe")) {
        result.protNFe = ReadProt(prot);
        result.TemProtocolo = true;
    }
    for (const xmlNode* proc : NfeChildren(root, "procEventoNFe")) {
        // A procEventoNFe without a retEvento is skipped, so the vector can hold fewer entries
        // than the answer has procEventoNFe elements.
        if (const xmlNode* item = NfeChild(proc, "retEvento")) {
            TRetInfEvento event = ReadRetEvento(item);
            // xCorrecao comes from the sent event's detEvento, the sibling of retEvento inside
            // procEventoNFe; any missing link in the chain yields empty text, as does a
            // cancellation's detEvento, which has no xCorrecao.
            const xmlNode* detail = NfeChild(NfeChild(NfeChild(proc, "evento"), "infEvento"), "detEvento");
            event.xCorrecao = NfeChildText(detail, "xCorrecao");
            result.procEventoNFe.push_back(std::move(event));
        }
    }
    result.XML = answer;
    return result;
}

TRetEnvEvento ReadRetEnvEvento(const std::string& answer) {
    TXmlDocPtr doc = Parse(answer, "NFeRecepcaoEvento4");
    const xmlNode* root = Root(doc, {"retEnvEvento"}, "NFeRecepcaoEvento4");
    TRetEnvEvento result;
    result.idLote = NfeChildText(root, "idLote");
    result.tpAmb = NfeChildText(root, "tpAmb");
    result.cOrgao = NfeChildText(root, "cOrgao");
    result.cStat = Number(NfeChildText(root, "cStat"));
    result.xMotivo = NfeChildText(root, "xMotivo");
    // One entry for each retEvento, in order; the lot's own cStat above is separate from each
    // event's cStat.
    for (const xmlNode* item : NfeChildren(root, "retEvento")) {
        result.retEvento.push_back(ReadRetEvento(item));
    }
    result.XML = answer;
    return result;
}

TRetInutNFe ReadRetInutNFe(const std::string& answer) {
    TXmlDocPtr doc = Parse(answer, "NFeInutilizacao4");
    const xmlNode* root = Root(doc, {"retInutNFe"}, "NFeInutilizacao4");
    // Every field of this answer lies inside infInut, not on the root, so a missing infInut
    // empties them all and leaves cStat at 0.
    const xmlNode* info = NfeChild(root, "infInut");
    TRetInutNFe result;
    result.tpAmb = NfeChildText(info, "tpAmb");
    result.cStat = Number(NfeChildText(info, "cStat"));
    result.xMotivo = NfeChildText(info, "xMotivo");
    result.cUF = NfeChildText(info, "cUF");
    result.ano = NfeChildText(info, "ano");
    result.CNPJ = NfeChildText(info, "CNPJ");
    result.mod = NfeChildText(info, "mod");
    result.serie = NfeChildText(info, "serie");
    result.nNFIni = NfeChildText(info, "nNFIni");
    result.nNFFin = NfeChildText(info, "nNFFin");
    result.dhRecbto = NfeChildText(info, "dhRecbto");
    result.nProt = NfeChildText(info, "nProt");
    result.XML = answer;
    return result;
}

TRetConsStatServ ReadRetConsStatServ(const std::string& answer) {
    TXmlDocPtr doc = Parse(answer, "NFeStatusServico4");
    const xmlNode* root = Root(doc, {"retConsStatServ"}, "NFeStatusServico4");
    TRetConsStatServ result;
    result.tpAmb = NfeChildText(root, "tpAmb");
    result.cStat = Number(NfeChildText(root, "cStat"));
    result.xMotivo = NfeChildText(root, "xMotivo");
    result.cUF = NfeChildText(root, "cUF");
    result.dhRecbto = NfeChildText(root, "dhRecbto");
    result.tMed = NfeChildText(root, "tMed");
    result.xObs = NfeChildText(root, "xObs");
    result.XML = answer;
    return result;
}

// The key is checked before the digest, so a protocol for another key is reported as such even
// when its digVal also differs.
std::string ProtocolMismatch(const TProtNFe& prot, const std::string& chave, const std::string& digest) {
    if (prot.chNFe != chave) {
        return "protocolo de outra NF-e (chave " + (prot.chNFe.empty() ? std::string("vazia") : prot.chNFe) +
               ", esperada " + chave + ")";
    }
    // Only cStat 100 and 150 are held to the digest; with any other status, a matching key returns
    // empty. Example: cStat 100, digVal "a", digest "b" gives the second message, and the same
    // protocol with an empty digest gives empty.
    const bool authorised = prot.cStat == 100 || prot.cStat == 150;
    if (authorised && !digest.empty() && prot.digVal != digest) {
        return "a NF-e autorizada sob a chave " + chave + " não é o documento assinado enviado (digVal " +
               (prot.digVal.empty() ? std::string("vazio") : prot.digVal) + ", esperado " + digest + ")";
    }
    return {};
}

}  // namespace nfe
