#include "nfe/reply_readers.h"

#include <charconv>

#include "nfe/nfe_exception.h"
#include "nfe/xml_dom.h"

namespace nfe {

namespace {

// The answer's root, which must be one of `names`.
xmlNode* Root(const TXmlDocPtr& doc, std::initializer_list<const char*> names, const char* service) {
    xmlNode* root = xmlDocGetRootElement(doc.get());
    for (const char* name : names) {
        if (IsElement(root, name)) {
            return root;
        }
    }
    throw ENfeException(std::string("Resposta inesperada do web service ") + service + ": elemento " +
                        (root != nullptr ? reinterpret_cast<const char*>(root->name) : "(nenhum)"));
}

TXmlDocPtr Parse(const std::string& answer, const char* service) {
    std::string error;
    TXmlDocPtr doc = ParseXml(answer, error);
    if (doc == nullptr) {
        throw ENfeException(std::string("Resposta ilegível do web service ") + service + ": " + error);
    }
    return doc;
}

// A status code; a missing or damaged one reads as 0, which no caller takes for success.
int Number(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

TProtNFe ReadProt(const xmlNode* prot) {
    const xmlNode* info = Child(prot, "infProt");
    TProtNFe result;
    result.tpAmb = ChildText(info, "tpAmb");
    result.chNFe = ChildText(info, "chNFe");
    result.dhRecbto = ChildText(info, "dhRecbto");
    result.nProt = ChildText(info, "nProt");
    result.digVal = ChildText(info, "digVal");
    result.cStat = Number(ChildText(info, "cStat"));
    result.xMotivo = ChildText(info, "xMotivo");
    result.XML = ElementText(prot);
    return result;
}

TRetInfEvento ReadRetEvento(const xmlNode* item) {
    const xmlNode* info = Child(item, "infEvento");
    TRetInfEvento event;
    event.tpAmb = ChildText(info, "tpAmb");
    event.cOrgao = ChildText(info, "cOrgao");
    event.cStat = Number(ChildText(info, "cStat"));
    event.xMotivo = ChildText(info, "xMotivo");
    event.chNFe = ChildText(info, "chNFe");
    event.tpEvento = ChildText(info, "tpEvento");
    event.xEvento = ChildText(info, "xEvento");
    event.nSeqEvento = Number(ChildText(info, "nSeqEvento"));
    event.dhRegEvento = ChildText(info, "dhRegEvento");
    event.nProt = ChildText(info, "nProt");
    event.XML = ElementText(item);
    return event;
}

}  // namespace

TRetAutorizacao ReadRetAutorizacao(const std::string& answer) {
    TXmlDocPtr doc = Parse(answer, "NFeAutorizacao4");
    const xmlNode* root = Root(doc, {"retEnviNFe", "retConsReciNFe"}, "NFeAutorizacao4");
    TRetAutorizacao result;
    result.tpAmb = ChildText(root, "tpAmb");
    result.verAplic = ChildText(root, "verAplic");
    result.cStat = Number(ChildText(root, "cStat"));
    result.xMotivo = ChildText(root, "xMotivo");
    result.cUF = ChildText(root, "cUF");
    result.dhRecbto = ChildText(root, "dhRecbto");
    result.nRec = ChildText(root, "nRec");
    if (result.nRec.empty()) {
        result.nRec = ChildText(Child(root, "infRec"), "nRec");
    }
    for (const xmlNode* prot : Children(root, "protNFe")) {
        result.protNFe.push_back(ReadProt(prot));
    }
    result.XML = answer;
    return result;
}

TRetConsSitNFe ReadRetConsSitNFe(const std::string& answer) {
    TXmlDocPtr doc = Parse(answer, "NFeConsultaProtocolo4");
    const xmlNode* root = Root(doc, {"retConsSitNFe"}, "NFeConsultaProtocolo4");
    TRetConsSitNFe result;
    result.tpAmb = ChildText(root, "tpAmb");
    result.cStat = Number(ChildText(root, "cStat"));
    result.xMotivo = ChildText(root, "xMotivo");
    result.chNFe = ChildText(root, "chNFe");
    result.dhRecbto = ChildText(root, "dhRecbto");
    if (const xmlNode* prot = Child(root, "protNFe")) {
        result.protNFe = ReadProt(prot);
        result.TemProtocolo = true;
    }
    for (const xmlNode* proc : Children(root, "procEventoNFe")) {
        if (const xmlNode* item = Child(proc, "retEvento")) {
            result.procEventoNFe.push_back(ReadRetEvento(item));
        }
    }
    result.XML = answer;
    return result;
}

TRetEnvEvento ReadRetEnvEvento(const std::string& answer) {
    TXmlDocPtr doc = Parse(answer, "NFeRecepcaoEvento4");
    const xmlNode* root = Root(doc, {"retEnvEvento"}, "NFeRecepcaoEvento4");
    TRetEnvEvento result;
    result.idLote = ChildText(root, "idLote");
    result.tpAmb = ChildText(root, "tpAmb");
    result.cOrgao = ChildText(root, "cOrgao");
    result.cStat = Number(ChildText(root, "cStat"));
    result.xMotivo = ChildText(root, "xMotivo");
    for (const xmlNode* item : Children(root, "retEvento")) {
        result.retEvento.push_back(ReadRetEvento(item));
    }
    result.XML = answer;
    return result;
}

TRetInutNFe ReadRetInutNFe(const std::string& answer) {
    TXmlDocPtr doc = Parse(answer, "NFeInutilizacao4");
    const xmlNode* root = Root(doc, {"retInutNFe"}, "NFeInutilizacao4");
    const xmlNode* info = Child(root, "infInut");
    TRetInutNFe result;
    result.tpAmb = ChildText(info, "tpAmb");
    result.cStat = Number(ChildText(info, "cStat"));
    result.xMotivo = ChildText(info, "xMotivo");
    result.cUF = ChildText(info, "cUF");
    result.ano = ChildText(info, "ano");
    result.CNPJ = ChildText(info, "CNPJ");
    result.mod = ChildText(info, "mod");
    result.serie = ChildText(info, "serie");
    result.nNFIni = ChildText(info, "nNFIni");
    result.nNFFin = ChildText(info, "nNFFin");
    result.dhRecbto = ChildText(info, "dhRecbto");
    result.nProt = ChildText(info, "nProt");
    result.XML = answer;
    return result;
}

TRetConsStatServ ReadRetConsStatServ(const std::string& answer) {
    TXmlDocPtr doc = Parse(answer, "NFeStatusServico4");
    const xmlNode* root = Root(doc, {"retConsStatServ"}, "NFeStatusServico4");
    TRetConsStatServ result;
    result.tpAmb = ChildText(root, "tpAmb");
    result.cStat = Number(ChildText(root, "cStat"));
    result.xMotivo = ChildText(root, "xMotivo");
    result.cUF = ChildText(root, "cUF");
    result.dhRecbto = ChildText(root, "dhRecbto");
    result.tMed = ChildText(root, "tMed");
    result.xObs = ChildText(root, "xObs");
    result.XML = answer;
    return result;
}

}  // namespace nfe
