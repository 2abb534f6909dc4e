#pragma once

#include <string>
#include <string_view>

#include "tools/sefaz_sim/xml_tree.h"

namespace sefaz_sim {

// One web service: the last segment of its path, the SOAP operation, the message it takes, the
// layout version that message carries and the answer's root element.
struct TServiceInfo {
    const char* Name;
    const char* Operation;
    const char* Message;
    const char* Version;
    const char* Answer;
};

// The six services, or nullptr for a name that is none of them.
const TServiceInfo* FindService(std::string_view name);
std::string WsdlNamespace(const TServiceInfo& service);

struct TSoapRequest {
    const TServiceInfo* Service = nullptr;
    // The service's message (enviNFe, consSitNFe, ...) copied out of the envelope as a document of
    // its own, the form in which it is validated and its signatures checked.
    TXmlDoc Message;
    const xmlNode* Root() const { return xmlDocGetRootElement(Message.get()); }
};

struct TSoapParseResult {
    // 0 when the request stands; otherwise the HTTP status of the SOAP fault that answers it.
    int FaultStatus = 0;
    std::string FaultReason;
    TSoapRequest Request;
};

// Checks a request the way the authoriser's SOAP layer does: the media type (application/soap+xml,
// charset utf-8, an action parameter naming this service's operation when present), a SOAP 1.2
// envelope whose Body holds nfeDadosMsg of the service's WSDL namespace, and inside it exactly one
// element: the service's message in the NF-e namespace. Its version attribute is left to the caller,
// which answers a wrong version with a status, not a fault.
TSoapParseResult ParseSoapRequest(const TServiceInfo& service, std::string_view contentType,
                                  std::string_view body);

}  // namespace sefaz_sim
