/*
 * Validates an incoming SOAP request for one of the six web services and copies out its service
 * message. FindService maps a path segment to its TServiceInfo row. ParseSoapRequest then checks
 * the Content-Type through CheckContentType, parses the body with ParseXml and walks Envelope,
 * optional Header, Body, nfeDadosMsg and the message with the xml_tree helpers. The first failing
 * check sets FaultStatus and FaultReason and ends the parse. Service and Message are filled only
 * when every check passes.
 */
#include "tools/sefaz_sim/soap_request.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace sefaz_sim {

namespace {

// Rows follow TServiceInfo's field order: Name, Operation, Message, Version, Answer. FindService
// hands out pointers into this static array, so those pointers never dangle.
constexpr std::array<TServiceInfo, 6> kServices{{
    {"NFeAutorizacao4", "nfeAutorizacaoLote", "enviNFe", "4.00", "retEnviNFe"},
    {"NFeRetAutorizacao4", "nfeRetAutorizacaoLote", "consReciNFe", "4.00", "retConsReciNFe"},
    {"NFeConsultaProtocolo4", "nfeConsultaNF", "consSitNFe", "4.00", "retConsSitNFe"},
    {"NFeRecepcaoEvento4", "nfeRecepcaoEvento", "envEvento", "1.00", "retEnvEvento"},
    {"NFeInutilizacao4", "nfeInutilizacaoNF", "inutNFe", "4.00", "retInutNFe"},
    {"NFeStatusServico4", "nfeStatusServicoNF", "consStatServ", "4.00", "retConsStatServ"},
}};

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Empty when the media type is acceptable, else the reason.
std::string CheckContentType(const TServiceInfo& service, std::string_view contentType) {
    // Splits on every ';', so parts always has at least one entry. "application/soap+xml;
    // charset=utf-8" gives {"application/soap+xml", "charset=utf-8"} and an empty Content-Type
    // gives {""}. A trailing ';' adds an empty last part, because the loop runs once more when
    // start equals the size.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= contentType.size()) {
        const std::size_t end = std::min(contentType.find(';', start), contentType.size());
        parts.push_back(Trim(contentType.substr(start, end - start)));
        start = end + 1;
    }
    if (Lower(parts.front()) != "application/soap+xml") {
        return "Content-Type must be application/soap+xml, got \"" + std::string(contentType) + "\"";
    }
    bool charset = false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::size_t equals = parts[i].find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string name = Lower(Trim(parts[i].substr(0, equals)));
        std::string_view value = Trim(parts[i].substr(equals + 1));
        // One pair of surrounding double quotes is removed, so action="x" and action=x match
        // alike. The charset value is then compared case-insensitively, but the action value
        // exactly.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (name == "charset") {
            if (Lower(value) != "utf-8") {
                return "charset must be utf-8, got \"" + std::string(value) + "\"";
            }
            charset = true;
        } else if (name == "action") {
            // A missing action parameter is accepted; when one is present it must be the WSDL
            // namespace, a '/', and the operation name.
            const std::string expected = WsdlNamespace(service) + "/" + service.Operation;
            if (value != expected) {
                return "action \"" + std::string(value) + "\" is not " + expected;
            }
        }
    }
    // charset is required even when the media type is right.
    if (!charset) {
        return "Content-Type has no charset=utf-8";
    }
    return {};
}

}  // namespace

const TServiceInfo* FindService(std::string_view name) {
    for (const TServiceInfo& service : kServices) {
        if (name == service.Name) {
            return &service;
        }
    }
    return nullptr;
}

std::string WsdlNamespace(const TServiceInfo& service) {
    return std::string("http://www.portalfiscal.inf.br/nfe/wsdl/") + service.Name;
}

TSoapParseResult ParseSoapRequest(const TServiceInfo& service, std::string_view contentType,
                                  std::string_view body) {
    TSoapParseResult result;
    // Records the fault and moves the partly filled result out. Each call is returned at once, so
    // result is not touched afterwards.
    const auto fault = [&result](int status, std::string reason) {
        result.FaultStatus = status;
        result.FaultReason = std::move(reason);
        return std::move(result);
    };
    // A media-type fault is answered with HTTP 415; every later structural fault uses 500.
    if (std::string reason = CheckContentType(service, contentType); !reason.empty()) {
        return fault(415, reason);
    }
    std::string error;
    const TXmlDoc envelopeDoc = ParseXml(body, error);
    if (!envelopeDoc) {
        return fault(500, "the request is not well-formed XML: " + error);
    }
    const xmlNode* envelope = xmlDocGetRootElement(envelopeDoc.get());
    if (!IsElement(envelope, "Envelope", kSoapNamespace)) {
        return fault(500,
                     "the root element is not a SOAP 1.2 Envelope (" + std::string(kSoapNamespace) + ")");
    }
    // Text and comment nodes between the SOAP parts are skipped by the element helpers. A Header
    // is allowed only as the first element, and its content is not examined.
    const xmlNode* child = FirstChildElement(envelope);
    if (IsElement(child, "Header", kSoapNamespace)) {
        child = NextSiblingElement(child);
    }
    // The Body must be the Envelope's last element. NextSiblingElement runs only after IsElement
    // has proved child non-null.
    if (!IsElement(child, "Body", kSoapNamespace) || NextSiblingElement(child) != nullptr) {
        return fault(500, "the Envelope holds no SOAP 1.2 Body, or more after it");
    }
    const std::string wsdl = WsdlNamespace(service);
    const xmlNode* dadosMsg = FirstChildElement(child);
    if (!IsElement(dadosMsg, "nfeDadosMsg", wsdl.c_str()) || NextSiblingElement(dadosMsg) != nullptr) {
        return fault(500, "the Body must hold one nfeDadosMsg in the namespace " + wsdl);
    }
    const xmlNode* message = FirstChildElement(dadosMsg);
    if (message == nullptr || NextSiblingElement(message) != nullptr) {
        return fault(500, "nfeDadosMsg must hold exactly one element, the " + std::string(service.Message));
    }
    if (!IsElement(message, service.Message, kNfeNamespace)) {
        return fault(500, "nfeDadosMsg holds " + std::string(reinterpret_cast<const char*>(message->name)) +
                              " where " + service.Message + " in the namespace " + kNfeNamespace +
                              " is expected");
    }
    result.Request.Service = &service;
    // The deep copy lives in its own document, so it outlives envelopeDoc, which is freed when
    // this function returns.
    result.Request.Message = CopyAsDocument(message);
    return result;
}

}  // namespace sefaz_sim
