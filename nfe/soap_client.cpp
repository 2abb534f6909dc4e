/*
 * Wraps a data message in a SOAP 1.2 envelope, posts it with an HTTP client whose TLS setup
 * presents the signing key, and unwraps the answer. The constructor builds the HTTP options once.
 * Among them is a ConfigureTls callback that captures `this` and reads FKey and FOptions whenever
 * a connection is set up. Call builds the envelope and the SOAP action from the service, and turns
 * each failed HTTP outcome into an ENfeException. It hands a successful body to ReadSoapAnswer,
 * which checks the envelope's shape and returns the first element inside nfeResultMsg.
 */
#include "nfe/soap_client.h"

#include <openssl/ssl.h>

#include "nfe/nfe_exception.h"
#include "nfe/openssl_error_text.h"
#include "nfe/signing_key.h"
#include "nfe/xml_dom.h"
#include "platform/poll_event_loop.h"

namespace nfe {

namespace {

constexpr const char* kSoapNamespace = "http://www.w3.org/2003/05/soap-envelope";
// Some servers answer a fault in SOAP 1.1 even to a 1.2 request.
constexpr const char* kSoap11Namespace = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kWsdlNamespace = "http://www.portalfiscal.inf.br/nfe/wsdl/";

// The namespace URI is compared, not the prefix, so any prefix the server chooses is accepted.
bool InNamespace(const xmlNode* node, const char* href) {
    return node != nullptr && node->ns != nullptr && node->ns->href != nullptr &&
           std::string_view(reinterpret_cast<const char*>(node->ns->href)) == href;
}

// Skips text, whitespace and comment nodes. A null parent gives null.
xmlNode* FirstElement(const xmlNode* parent) {
    for (xmlNode* child = parent != nullptr ? parent->children : nullptr; child != nullptr;
         child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            return child;
        }
    }
    return nullptr;
}

// The reason of a SOAP 1.2 fault (Reason/Text), or of a 1.1 one (faultstring) from a server that
// answers in the older form.
std::string FaultReason(const xmlNode* fault) {
    std::string reason = ChildText(Child(fault, "Reason"), "Text");
    if (reason.empty()) {
        reason = ChildText(fault, "faultstring");
    }
    // For example, a reason of "Server busy" with code "env:Receiver" becomes "Server busy
    // (env:Receiver)". A fault with neither part gets the fixed text.
    const std::string code = ChildText(Child(fault, "Code"), "Value");
    if (!code.empty()) {
        reason += " (" + code + ")";
    }
    return reason.empty() ? "sem motivo informado" : reason;
}

}  // namespace

std::string ReadSoapAnswer(const std::string& reply) {
    std::string error;
    TXmlDocPtr doc = ParseXml(reply, error);
    if (doc == nullptr) {
        throw ENfeException("Resposta do web service não é um XML válido: " + error);
    }
    const xmlNode* envelope = xmlDocGetRootElement(doc.get());
    if (!IsElement(envelope, "Envelope") ||
        !(InNamespace(envelope, kSoapNamespace) || InNamespace(envelope, kSoap11Namespace))) {
        throw ENfeException("Resposta do web service não é um envelope SOAP");
    }
    const xmlNode* body = Child(envelope, "Body");
    // A reply with no Body gives a null `body`, so FirstElement yields null and the "sem conteúdo"
    // error reports it.
    const xmlNode* content = FirstElement(body);
    if (content == nullptr) {
        throw ENfeException("Resposta do web service sem conteúdo no envelope SOAP");
    }
    // The Fault test checks only the element name, so a fault is recognised whichever envelope
    // version the server used.
    if (IsElement(content, "Fault")) {
        throw ENfeException("Falha SOAP do web service: " + FaultReason(content));
    }
    if (!IsElement(content, "nfeResultMsg")) {
        throw ENfeException("Resposta do web service sem o elemento nfeResultMsg");
    }
    const xmlNode* answer = FirstElement(content);
    if (answer == nullptr) {
        throw ENfeException("Resposta do web service com nfeResultMsg vazio");
    }
    return ElementText(answer);
}

TSoapClient::TSoapClient(TSoapOptions options, std::shared_ptr<const TSigningKey> key)
    : FOptions(std::move(options)), FKey(std::move(key)) {
    common::THttpOptions http;
    http.CAFile = FOptions.CAFile;
    http.ConnectTimeoutSeconds = FOptions.ConnectTimeoutSeconds;
    http.ReadTimeoutSeconds = FOptions.StallTimeoutSeconds;
    http.TotalTimeoutSeconds = FOptions.TotalTimeoutSeconds;
    // The largest answer of the standard (a consultation with its events) is far below this.
    http.MaxReplyBytes = 8u * 1024u * 1024u;
    // A transmission must reach the authoriser once at most; see THttpOptions::ReuseConnection.
    http.ReuseConnection = false;
    http.ShouldAbort = &platform::TPollEventLoop::TerminationSignalled;
    // The callback reports failure as returned text rather than an exception, and an empty string
    // means success. So UseInTls's exception is turned into its message here.
    http.ConfigureTls = [this](void* context) -> std::string {
        SSL_CTX* ctx = static_cast<SSL_CTX*>(context);
        if (FKey == nullptr) {
            return "Nenhum certificado digital configurado para a conexão com a SEFAZ";
        }
        try {
            FKey->UseInTls(ctx);
        } catch (const ENfeException& e) {
            return e.what();
        }
        if (FOptions.LimitarTLS12) {
            // The key signs RSA-PSS, as far as it can be asked, yet the handshake still fails with
            // some cards; the setting forces what UseInTls does for keys that cannot.
            if (SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) != 1 ||
                SSL_CTX_set1_client_sigalgs_list(ctx, "RSA+SHA256:RSA+SHA384:RSA+SHA512:RSA+SHA1") != 1) {
                return "Não foi possível limitar a conexão a TLS 1.2: " + TakeOpenSslError();
            }
        }
        return {};
    };
    FHttp = std::make_unique<common::THttpClient>(std::move(http));
}

TSoapClient::~TSoapClient() = default;

std::string TSoapClient::Call(TServico servico, const std::string& url, const std::string& message) {
    const std::string service = ServiceName(servico);
    // The size is checked before any connection is made. The message rounds up to whole KB: 513000
    // bytes gives (513000 + 1023) / 1024 = 501.
    if (message.size() > kMaxDataMessageBytes) {
        throw ENfeException("Tamanho do XML de Dados superior a 500 Kbytes. Tamanho atual: " +
                            std::to_string((message.size() + 1023) / 1024) + " Kbytes");
    }
    // The WSDL namespace plus the service name is both the namespace of nfeDadosMsg and the first
    // part of the SOAP 1.2 action, which travels as a parameter of Content-Type.
    const std::string wsdl = kWsdlNamespace + service;
    common::THttpRequest request;
    request.Method = common::THttpRequest::TMethod::Post;
    request.Url = url;
    request.Headers.emplace_back("Content-Type", "application/soap+xml; charset=utf-8; action=\"" + wsdl +
                                                     "/" + ServiceOperation(servico) + "\"");
    // The 400 extra bytes cover the declaration and envelope text around the message.
    request.Body.reserve(message.size() + 400);
    request.Body += "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope xmlns:soap12=\"";
    request.Body += kSoapNamespace;
    request.Body += "\"><soap12:Body><nfeDadosMsg xmlns=\"" + wsdl + "\">";
    // The message is inserted verbatim, so an XML declaration inside it would make the envelope
    // invalid XML.
    request.Body += message;
    request.Body += "</nfeDadosMsg></soap12:Body></soap12:Envelope>";

    const common::THttpResult result = FHttp->Perform(request);
    const std::string where = " (" + service + ", " + url + ")";
    switch (result.Outcome) {
        case common::THttpResult::TOutcome::Ok:
            break;
        case common::THttpResult::TOutcome::HttpError: {
            std::string text = "Erro HTTP " + std::to_string(result.Status) + " do web service" + where;
            // The error body is parsed only to find a SOAP fault's reason. Any other parse failure
            // is dropped, and just the status is reported.
            try {
                ReadSoapAnswer(result.Body);
            } catch (const ENfeException& e) {
                // A prefix test: only fault messages from ReadSoapAnswer are appended.
                if (std::string_view(e.what()).rfind("Falha SOAP", 0) == 0) {
                    text += ": " + std::string(e.what());
                }
            }
            throw ENfeException(text);
        }
        case common::THttpResult::TOutcome::Transport:
            throw ENfeException("Falha de comunicação com o web service" + where + ": " + result.ErrorText);
        case common::THttpResult::TOutcome::Other:
            throw ENfeException("Falha na conexão segura com o web service" + where + ": " +
                                result.ErrorText);
    }
    try {
        return ReadSoapAnswer(result.Body);
    } catch (const ENfeException& e) {
        // Rethrown with the service and URL added, so every failure of a call names where it
        // happened.
        throw ENfeException(e.what() + where);
    }
}

}  // namespace nfe
