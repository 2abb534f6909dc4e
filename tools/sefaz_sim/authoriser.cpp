/*
 * Simulates the NF-e authoriser web services. Handle takes one SOAP request, applies any scripted
 * transport misbehaviour, parses the envelope and passes a TContext to Dispatch, which checks
 * version and schema and routes to the per-service handler. Authorise, Events and Invalidate
 * change the shared records of authorised NF-e, their events and the number ranges put out of use,
 * then persist them through SaveState; the constructor loads them back with LoadState. Every
 * handler builds its reply as XML text with Element and Wrap, and MessageLevel gives the
 * whole-message refusals.
 */
#include "tools/sefaz_sim/authoriser.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/sefaz_sim/qrcode_check.h"
#include "tools/sefaz_sim/signature_check.h"

namespace sefaz_sim {

namespace {

// Sent as verAplic in every answer and in every protNFe and retEvento.
constexpr const char* kVerAplic = "SEFAZ-SIM-4.00";
constexpr const char* kDeclaration = R"(<?xml version="1.0" encoding="utf-8"?>)";
// The limit is in characters, not bytes; Motivo counts UTF-8 characters against it.
constexpr int kMotivoMax = 255;

// True only for exactly length ASCII digits. Callers pass text.size() as length to test for all
// digits at any length, and check for emptiness separately.
bool AllDigits(const std::string& text, std::size_t length) {
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Escapes the value, so free text such as a reason containing < or & stays well-formed.
std::string Element(const char* name, const std::string& value) {
    return std::string("<") + name + ">" + Escape(value) + "</" + name + ">";
}

// xMotivo holds at most 255 characters; a long libxml2 reason is cut on a character boundary.
std::string Motivo(std::string text) {
    // Counts characters by UTF-8 lead bytes, meaning bytes not of the form 10xxxxxx. At the 256th
    // lead byte the text is cut just before it, so no multi-byte character is split. A
    // 300-character text keeps its first 255 characters, whatever their byte lengths.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++characters > kMotivoMax) {
            text.resize(i);
            break;
        }
    }
    return text;
}

// Puts a service answer inside nfeResultMsg in the service's WSDL namespace, inside a SOAP body,
// with the XML declaration first.
std::string Wrap(const TServiceInfo& service, const std::string& answer) {
    return std::string(kDeclaration) + "<soap:Envelope xmlns:soap=\"" + kSoapNamespace +
           "\"><soap:Body><nfeResultMsg xmlns=\"" + WsdlNamespace(service) + "\">" + answer +
           "</nfeResultMsg></soap:Body></soap:Envelope>";
}

// Left-pads with zeros to width and never shortens: Pad("7", 3) is "007", and Pad("1234", 3) stays
// "1234".
std::string Pad(const std::string& digits, std::size_t width) {
    return digits.size() >= width ? digits : std::string(width - digits.size(), '0') + digits;
}

// Allows at most nine digits, so stol cannot overflow even where long is 32 bits. Empty text or
// text with any non-digit fails.
bool ParseNumber(const std::string& text, long& value) {
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    value = std::stol(text);
    return true;
}

// Human-readable names for the two event types ProcessEvent can register; any other code gets a
// generic name.
std::string EventName(const std::string& tpEvento) {
    if (tpEvento == "110111") {
        return "Cancelamento";
    }
    if (tpEvento == "110110") {
        return "Carta de Correção";
    }
    return "Evento " + tpEvento;
}

std::string Base64(const std::string& bytes) {
    // EVP_EncodeBlock writes 4 characters for every 3 input bytes, rounding up, plus a terminating
    // NUL. So 5 bytes need 9 characters, and the result is resized to the 8 actually written.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string Unbase64(const std::string& text) {
    // EVP_DecodeBlock writes 3 bytes per 4 characters, and its count includes the zero bytes that
    // = padding stands for, so those are trimmed afterwards. A 4-character group ending in "=="
    // gives 3 bytes, of which 1 is kept.
    std::string out(text.size() / 4 * 3, '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // Text whose length is not a multiple of 4 is refused even if OpenSSL decoded it.
    if (length < 0 || text.size() % 4 != 0) {
        throw std::runtime_error("a stored event is not base64");
    }
    std::size_t padding = 0;
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) {
        ++padding;
    }
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

// A namespace other than the NF-e default, declared anywhere in the NFe outside its signature, or
// an element under a prefix.
bool UsesForeignNamespace(const xmlNode* element) {
    // The signature subtree is skipped, since it declares the XML-DSig namespace.
    if (IsElement(element, "Signature", kDsigNamespace)) {
        return false;
    }
    // Any namespace declaration on this element counts as foreign if it has a prefix or names
    // anything but the NF-e namespace.
    for (const xmlNs* ns = element->nsDef; ns != nullptr; ns = ns->next) {
        if (ns->prefix != nullptr || ns->href == nullptr ||
            std::strcmp(reinterpret_cast<const char*>(ns->href), kNfeNamespace) != 0) {
            return true;
        }
    }
    if (element->ns != nullptr && element->ns->prefix != nullptr) {
        return true;
    }
    // Recurses depth-first over the child elements; the first hit ends the search.
    for (const xmlNode* child = FirstChildElement(element); child != nullptr;
         child = NextSiblingElement(child)) {
        if (UsesForeignNamespace(child)) {
            return true;
        }
    }
    return false;
}

// The access key as the infNFe fields compose it: cUF, year and month of dhEmi, the issuer's CNPJ
// (or CPF on 14 digits), model, series, number, emission type, cNF and cDV.
std::string KeyFromFields(const xmlNode* inf) {
    const xmlNode* ide = Child(inf, "ide");
    // dhEmi starts with a four-digit year, so characters 2-3 are the year's last two digits and
    // 5-6 are the month. For dhEmi of the form YYYY-MM-..., the key gets the last two Ys followed
    // by MM.
    const std::string dhEmi = ChildText(ide, "dhEmi");
    const xmlNode* emit = Child(inf, "emit");
    std::string issuer = ChildText(emit, "CNPJ");
    if (issuer.empty()) {
        // A CPF has 11 digits and is padded to the 14 positions of a CNPJ.
        issuer = Pad(ChildText(emit, "CPF"), 14);
    }
    return ChildText(ide, "cUF") + (dhEmi.size() >= 7 ? dhEmi.substr(2, 2) + dhEmi.substr(5, 2) : "") +
           issuer + ChildText(ide, "mod") + Pad(ChildText(ide, "serie"), 3) + Pad(ChildText(ide, "nNF"), 9) +
           ChildText(ide, "tpEmis") + Pad(ChildText(ide, "cNF"), 8) + ChildText(ide, "cDV");
}

// Modulo 11 with weights 2 to 9 from the right; a remainder of 0 or 1 gives 0.
char KeyCheckDigit(const std::string& digits) {
    // Worked example: for the digits "12", 2×2 + 1×3 = 7 and 7 % 11 = 7, so the digit is 11 − 7 =
    // 4.
    int sum = 0;
    int weight = 2;
    for (auto at = digits.rbegin(); at != digits.rend(); ++at) {
        sum += (*at - '0') * weight;
        weight = weight == 9 ? 2 : weight + 1;
    }
    const int rest = sum % 11;
    return static_cast<char>('0' + (rest < 2 ? 0 : 11 - rest));
}

// Where a scripted status goes: authorisations and denials belong in protNFe, event statuses in
// retEvento; "Consumo Indevido" and everything else refuse the whole message.
bool ScriptedAtDocumentLevel(const std::string& service, int cStat) {
    if (service == "NFeAutorizacao4") {
        // Denials (110, 301-303) are document-level too; ProcessNfe answers them in a protNFe
        // without a protocol number and stores nothing.
        return cStat == 100 || cStat == 150 || cStat == 110 || (cStat >= 301 && cStat <= 303);
    }
    // Any scripted event status except 656 goes into each retEvento. Every other service takes a
    // scripted status for the whole message.
    return service == "NFeRecepcaoEvento4" && cStat != 656;
}

}  // namespace

// Looks the status up in the fixed table. Other 2xx codes except 204 fall to the signature
// checker's texts, and anything else reads "Status N".
std::string StatusText(int cStat) {
    static const std::map<int, std::string> kTexts = {
        {100, "Autorizado o uso da NF-e"},
        {101, "Cancelamento de NF-e homologado"},
        {102, "Inutilização de número homologado"},
        {103, "Lote recebido com sucesso"},
        {104, "Lote processado"},
        {105, "Lote em processamento"},
        {106, "Lote não localizado"},
        {107, "Serviço em Operação"},
        {108, "Serviço Paralisado Momentaneamente (curto prazo)"},
        {109, "Serviço Paralisado sem Previsão"},
        {110, "Uso Denegado"},
        {128, "Lote de Evento Processado"},
        {135, "Evento registrado e vinculado a NF-e"},
        {136, "Evento registrado, mas não vinculado a NF-e"},
        {150, "Autorizado o uso da NF-e, autorização concedida fora de prazo"},
        {155, "Cancelamento homologado fora de prazo"},
        {206, "Rejeição: NF-e já está inutilizada na Base de dados da SEFAZ"},
        {217, "Rejeição: NF-e não consta na base de dados da SEFAZ"},
        {218, "Rejeição: NF-e já está cancelada na base de dados da SEFAZ"},
        {222, "Rejeição: Protocolo de Autorização de Uso difere do cadastrado"},
        {225, "Rejeição: Falha no Schema XML"},
        {239, "Rejeição: Cabeçalho - Versão do arquivo XML não suportada"},
        {253, "Rejeição: Digito Verificador da chave de acesso composta inválida"},
        {241, "Rejeição: Um número da faixa já foi utilizado"},
        {256, "Rejeição: Uma NF-e da faixa já está inutilizada na Base de dados da SEFAZ"},
        {301, "Uso Denegado: Irregularidade fiscal do emitente"},
        {302, "Uso Denegado: Irregularidade fiscal do destinatário"},
        {303, "Uso Denegado: Destinatário não habilitado a operar na UF"},
        {452, "Rejeição: Solicitada resposta assíncrona para Lote com somente 1 (uma) NF-e"},
        {490, "Rejeição: Tipo de evento não atendido por este Web Service"},
        {502,
         "Rejeição: Erro na Chave de Acesso - Campo Id não corresponde à concatenação dos campos "
         "correspondentes"},
        {573, "Rejeição: Duplicidade de evento"},
        {587, "Rejeição: Usado namespace diferente do padrão do Sistema na NF-e"},
        {656, "Rejeição: Consumo Indevido"},
    };
    const auto found = kTexts.find(cStat);
    if (found != kTexts.end()) {
        return found->second;
    }
    if (cStat >= 200 && cStat < 300 && cStat != 204) {
        return SignatureStatusText(cStat);
    }
    return "Status " + std::to_string(cStat);
}

// sender selects soap:Sender for faults in the request, and false selects soap:Receiver for
// scripted server faults.
std::string SoapFault(bool sender, const std::string& reason) {
    return std::string(kDeclaration) + "<soap:Envelope xmlns:soap=\"" + kSoapNamespace +
           "\"><soap:Body><soap:Fault><soap:Code><soap:Value>" + (sender ? "soap:Sender" : "soap:Receiver") +
           "</soap:Value></soap:Code><soap:Reason><soap:Text xml:lang=\"en\">" + Escape(reason) +
           "</soap:Text></soap:Reason></soap:Fault></soap:Body></soap:Envelope>";
}

// Per-request state that Handle builds and the handlers read. DocumentStatuses collects one cStat
// per NFe or event for the outcome log.
struct TAuthoriser::TContext {
    const TServiceInfo* Service = nullptr;
    TSoapRequest Request;
    X509* Transmitter = nullptr;
    std::optional<TScriptLine> Script;
    // Fallbacks used when the request carries no valid tpAmb or cUF; Dispatch overwrites them from
    // the request where it can.
    std::string TpAmb = "2";
    std::string CUF = "35";
    std::vector<std::string> DocumentStatuses;

    const xmlNode* Root() const { return Request.Root(); }
    // A status this request's script line asks for, or 0.
    int Scripted(TScriptKind kind) const { return Script && Script->Kind == kind ? Script->Number : 0; }
    std::string ScriptedText() const { return Script ? Script->Text : std::string(); }
};

TAuthoriser::TAuthoriser(X509_STORE* trusted, TSchemaSet* schemas, TAnswerScript script,
                         std::string stateFile)
    : FTrusted(trusted),
      FSchemas(schemas),
      FScript(std::move(script)),
      FStateFile(std::move(stateFile)),
      FClock([] { return std::time(nullptr); }) {
    // Loading in the constructor lets the counters and records continue from the previous run
    // before the first request arrives.
    LoadState();
}

std::string TAuthoriser::Now() const {
    // The authorisers answer in Brasília time, which keeps -03:00 all year.
    const std::time_t local = FClock() - 3 * 3600;
    std::tm parts{};
    // Shifting the clock back three hours and formatting the result as UTC gives Brasília wall
    // time; 15:00 UTC prints as 12:00:00-03:00.
    gmtime_r(&local, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S-03:00", &parts);
    return text;
}

// 15 digits: one for the authoriser, the state's code, the year's last two digits, ten of sequence.
std::string TAuthoriser::NextProtocol(const std::string& cUF) {
    const std::string now = Now();
    // now.substr(2, 2) is the last two digits of the year, and a cUF longer than two digits is cut
    // to two. Counter 7 under cUF 35 gives "135", then the two year digits, then "0000000007".
    // Protocols for NF-e, events and ranges put out of use all share this counter.
    return "1" + Pad(cUF, 2).substr(0, 2) + now.substr(2, 2) + Pad(std::to_string(++FProtocolCounter), 10);
}

std::string TAuthoriser::NextReceipt(const std::string& cUF) {
    // Fifteen digits: the padded cUF, a 0 and a twelve-digit counter, so cUF 35 with counter 1
    // gives "350000000000001". Every state draws from the same counter.
    return Pad(cUF, 2).substr(0, 2) + "0" + Pad(std::to_string(++FReceiptCounter), 12);
}

TAnswer TAuthoriser::Handle(std::string_view serviceName, std::string_view contentType, std::string_view body,
                            X509* transmitter) {
    // Held until the answer is built, so script lines are taken in arrival order and no record
    // changes while another request is being handled.
    std::lock_guard lock(FMutex);
    const TServiceInfo* service = FindService(serviceName);
    // An unknown path answers 404 without taking a script line.
    if (service == nullptr) {
        TAnswer answer;
        answer.HttpStatus = 404;
        answer.Body = SoapFault(true, "no service at this address");
        answer.Outcome = "http404";
        return answer;
    }
    TContext context;
    context.Service = service;
    context.Transmitter = transmitter;
    // The script line is taken before parsing, so a request that later fails to parse still uses
    // up its line.
    context.Script = FScript.Next(service->Name);
    TAnswer answer;
    if (context.Script) {
        // These four kinds replace the answer outright, without reading the body.
        switch (context.Script->Kind) {
            case TScriptKind::Http500:
                answer.HttpStatus = 500;
                answer.ContentType = "text/plain";
                answer.Body = "Internal Server Error\n";
                answer.Outcome = "http500";
                return answer;
            case TScriptKind::Fault:
                answer.HttpStatus = 500;
                answer.Body = SoapFault(false, context.Script->Text);
                answer.Outcome = "fault";
                return answer;
            case TScriptKind::Close:
                answer.Delivery = TDelivery::Close;
                answer.Outcome = "close";
                return answer;
            case TScriptKind::Garbage:
                answer.ContentType = "text/html";
                answer.Body = "<html><body>Service Unavailable<br>&nbsp;<b>\x01\x02 not xml";
                answer.Outcome = "garbage";
                return answer;
            default:
                break;
        }
    }
    TSoapParseResult parsed = ParseSoapRequest(*service, contentType, body);
    if (parsed.FaultStatus != 0) {
        answer.HttpStatus = parsed.FaultStatus;
        answer.Body = SoapFault(true, parsed.FaultReason);
        // The outcome names the HTTP status, so a status of 400 logs "http400", except that 500 is
        // logged as "fault".
        answer.Outcome = parsed.FaultStatus == 500 ? "fault" : "http" + std::to_string(parsed.FaultStatus);
    } else {
        context.Request = std::move(parsed.Request);
        answer = Dispatch(context);
        std::string documents;
        for (const std::string& status : context.DocumentStatuses) {
            // Appends the document statuses as " s1,s2,...". A 103 answer for two NFe scoring 100
            // and 539 logs "103 100,539".
            documents += (documents.empty() ? " " : ",") + status;
        }
        answer.Outcome += documents;
    }
    // Delay and trickle still produce the normal answer and only change how it is delivered.
    if (context.Script && context.Script->Kind == TScriptKind::Delay) {
        answer.DelayMs = context.Script->Number;
    }
    if (context.Script && context.Script->Kind == TScriptKind::Trickle) {
        // A trickle of 0 ms becomes 1 ms.
        answer.TrickleMs = std::max(1, context.Script->Number);
    }
    return answer;
}

TAnswer TAuthoriser::Dispatch(TContext& context) {
    const xmlNode* root = context.Root();
    // tpAmb and cUF come from the first matching descendant anywhere in the request, and only 1 or
    // 2 replaces the default tpAmb.
    const std::string tpAmb = Text(FindDescendant(root, "tpAmb"));
    if (tpAmb == "1" || tpAmb == "2") {
        context.TpAmb = tpAmb;
    }
    std::string uf = Text(FindDescendant(root, "cUF"));
    if (!AllDigits(uf, 2)) {
        // Falls back to the first two digits of chNFe, then to the infNFe Id after its "NFe"
        // prefix, so an Id of "NFe35..." yields 35.
        uf = Text(FindDescendant(root, "chNFe")).substr(0, 2);
    }
    if (!AllDigits(uf, 2)) {
        const std::string id = Attribute(FindDescendant(root, "infNFe"), "Id");
        uf = id.size() > 5 ? id.substr(3, 2) : std::string();
    }
    if (AllDigits(uf, 2)) {
        context.CUF = uf;
    }

    // Version and schema are checked before any scripted status, so a malformed request is refused
    // even when a status is scripted.
    if (Attribute(root, "versao") != context.Service->Version) {
        return MessageLevel(context, 239, StatusText(239));
    }
    if (FSchemas != nullptr) {
        const std::string error = FSchemas->Validate(context.Request.Message.get());
        if (!error.empty()) {
            return MessageLevel(context, 225, Motivo(StatusText(225) + ": " + error));
        }
    }
    const int scripted = context.Scripted(TScriptKind::CStat);
    const std::string name = context.Service->Name;
    // Message-level scripted statuses end here. Document-level ones pass on to the handler, which
    // applies them to each NFe or event.
    if (scripted != 0 && !ScriptedAtDocumentLevel(name, scripted)) {
        return MessageLevel(context, scripted,
                            context.ScriptedText().empty() ? StatusText(scripted) : context.ScriptedText());
    }
    if (name == "NFeAutorizacao4") {
        return Authorise(context);
    }
    if (name == "NFeRetAutorizacao4") {
        return ReceiptQuery(context);
    }
    if (name == "NFeConsultaProtocolo4") {
        return Consult(context);
    }
    if (name == "NFeRecepcaoEvento4") {
        return Events(context);
    }
    if (name == "NFeInutilizacao4") {
        return Invalidate(context);
    }
    // Any other service name is answered as a status query.
    return Status(context);
}

// The service's answer carrying only a message-level status: rejections of the whole message and
// scripted statuses.
TAnswer TAuthoriser::MessageLevel(TContext& context, int cStat, const std::string& xMotivo) {
    const xmlNode* root = context.Root();
    const std::string name = context.Service->Name;
    // Each service's refusal carries the fields its return element needs, with placeholders where
    // the request had none: 15 zeros for a bad nRec and 44 zeros for a bad chNFe.
    const std::string common = Element("tpAmb", context.TpAmb) + Element("verAplic", kVerAplic);
    const std::string status = Element("cStat", std::to_string(cStat)) + Element("xMotivo", Motivo(xMotivo));
    const std::string version = std::string(" versao=\"") + context.Service->Version + "\"";
    std::string body;
    if (name == "NFeAutorizacao4") {
        body = "<retEnviNFe xmlns=\"" + std::string(kNfeNamespace) + "\"" + version + ">" + common + status +
               Element("cUF", context.CUF) + Element("dhRecbto", Now()) + "</retEnviNFe>";
    } else if (name == "NFeRetAutorizacao4") {
        std::string nRec = Text(FindDescendant(root, "nRec"));
        body = "<retConsReciNFe xmlns=\"" + std::string(kNfeNamespace) + "\"" + version + ">" + common +
               Element("nRec", AllDigits(nRec, 15) ? nRec : std::string(15, '0')) + status +
               Element("cUF", context.CUF) + Element("dhRecbto", Now()) + "</retConsReciNFe>";
    } else if (name == "NFeConsultaProtocolo4") {
        const std::string key = Text(FindDescendant(root, "chNFe"));
        std::string protocol;
        const auto known = FNfes.find(key);
        // A known key gets its stored protocol only when the message status means authorised or
        // cancelled. The protNFe still carries the record's own status.
        if (known != FNfes.end() && (cStat == 100 || cStat == 101 || cStat == 150)) {
            const TNfeRecord& record = known->second;
            protocol = ProtNfe(record.TpAmb, record.Key, record.DhRecbto, record.NProt, record.Digest,
                               std::stoi(record.CStat), StatusText(std::stoi(record.CStat)));
        }
        body = "<retConsSitNFe xmlns=\"" + std::string(kNfeNamespace) + "\"" + version + ">" + common +
               status + Element("cUF", context.CUF) + Element("dhRecbto", Now()) +
               Element("chNFe", AllDigits(key, 44) ? key : std::string(44, '0')) + protocol +
               "</retConsSitNFe>";
    } else if (name == "NFeRecepcaoEvento4") {
        // idLote is echoed when it is one (1 to 15 digits), so even a refusal validates.
        const std::string idLote = ChildText(root, "idLote");
        // Worked example: an idLote of "42" is echoed, while an empty or 16-digit idLote becomes
        // "0".
        const bool lotNumber = !idLote.empty() && idLote.size() <= 15 && AllDigits(idLote, idLote.size());
        const std::string cOrgao = Text(FindDescendant(root, "cOrgao"));
        body = "<retEnvEvento xmlns=\"" + std::string(kNfeNamespace) + "\"" + version + ">" +
               Element("idLote", lotNumber ? idLote : "0") + common +
               Element("cOrgao", AllDigits(cOrgao, 2) ? cOrgao : context.CUF) + status + "</retEnvEvento>";
    } else if (name == "NFeInutilizacao4") {
        body = "<retInutNFe xmlns=\"" + std::string(kNfeNamespace) + "\"" + version + "><infInut>" + common +
               status + Element("cUF", context.CUF) + Element("dhRecbto", Now()) + "</infInut></retInutNFe>";
    } else {
        body = "<retConsStatServ xmlns=\"" + std::string(kNfeNamespace) + "\"" + version + ">" + common +
               status + Element("cUF", context.CUF) + Element("dhRecbto", Now()) + "</retConsStatServ>";
    }
    TAnswer answer;
    answer.Body = Wrap(*context.Service, body);
    answer.Outcome = std::to_string(cStat);
    return answer;
}

std::string TAuthoriser::ProtNfe(const std::string& tpAmb, const std::string& key,
                                 const std::string& dhRecbto, const std::string& nProt,
                                 const std::string& digest, int cStat, const std::string& xMotivo) const {
    // A refusal has no nProt, so infProt gets neither an Id nor an nProt element.
    std::string inf = nProt.empty() ? "<infProt>" : "<infProt Id=\"ID" + nProt + "\">";
    inf += Element("tpAmb", tpAmb) + Element("verAplic", kVerAplic) +
           Element("chNFe", AllDigits(key, 44) ? key : std::string(44, '0')) + Element("dhRecbto", dhRecbto);
    if (!nProt.empty()) {
        inf += Element("nProt", nProt);
    }
    if (!digest.empty()) {
        inf += Element("digVal", digest);
    }
    inf += Element("cStat", std::to_string(cStat)) + Element("xMotivo", Motivo(xMotivo)) + "</infProt>";
    return "<protNFe versao=\"4.00\">" + inf + "</protNFe>";
}

std::string TAuthoriser::ProcessNfe(TContext& context, const xmlNode* nfe, const std::string& nRec,
                                    int scripted, const std::string& scriptedText, std::string& cStat) {
    const xmlNode* inf = Child(nfe, "infNFe");
    const std::string id = Attribute(inf, "Id");
    // The key is taken as the 44 characters after "NFe" only when the Id has exactly that shape.
    // Otherwise it stays empty and fails the key check below.
    const std::string key = id.size() == 47 && id.compare(0, 3, "NFe") == 0 ? id.substr(3) : std::string();
    // A document without a valid tpAmb of its own uses the message's value.
    std::string tpAmb = ChildText(Child(inf, "ide"), "tpAmb");
    if (tpAmb != "1" && tpAmb != "2") {
        tpAmb = context.TpAmb;
    }
    const std::string now = Now();
    // Every refusal sets the caller's cStat and returns a protNFe without a protocol number.
    // Refusals decided after the signature check also carry the digest.
    const auto reject = [&](int status, const std::string& text, const std::string& digest = std::string()) {
        cStat = std::to_string(status);
        return ProtNfe(tpAmb, key, now, std::string(), digest, status, text);
    };
    // Checks run from structure to content, and the first failure wins: namespace, key
    // composition, check digit, signature, QR code, duplicates, ranges put out of use, then any
    // scripted status.
    if (UsesForeignNamespace(nfe)) {
        return reject(587, StatusText(587));
    }
    if (!AllDigits(key, 44) || key != KeyFromFields(inf)) {
        return reject(502, StatusText(502));
    }
    // The 44th digit must equal the modulo-11 digit of the first 43.
    if (KeyCheckDigit(key.substr(0, 43)) != key[43]) {
        return reject(253, StatusText(253));
    }
    const TSignatureVerdict verdict = CheckSignature(nfe, "infNFe", FTrusted, context.Transmitter);
    if (verdict.CStat != 0) {
        return reject(verdict.CStat, SignatureStatusText(verdict.CStat));
    }
    // The QR code is checked against the digest that the signature check found.
    if (const TQRCodeVerdict qrCode = CheckQRCode(nfe, verdict.DigestValue); qrCode.CStat != 0) {
        return reject(qrCode.CStat, qrCode.XMotivo);
    }
    const auto known = FNfes.find(key);
    if (known != FNfes.end()) {
        const TNfeRecord& first = known->second;
        // The same key with the same digest is the same document sent again, answered 204 with the
        // first protocol. The same key with another digest is answered 539.
        if (first.Digest == verdict.DigestValue) {
            return reject(
                204,
                "Rejeição: Duplicidade de NF-e [nProt:" + first.NProt + "][dhAut:" + first.DhRecbto + "]",
                verdict.DigestValue);
        }
        return reject(539,
                      "Rejeição: Duplicidade de NF-e com diferença na Chave de Acesso [chNFe:" + first.Key +
                          "][nRec:" + first.NRec + "]",
                      verdict.DigestValue);
    }
    // The same number of the same issuer, model and series under another key (another cNF or
    // emission type) is the same document twice.
    const std::string number = key.substr(6, 28);
    // number is digits 6 to 33 of the key, 28 characters: issuer, model, series and nNF.
    const auto sameNumber = FNumbers.find(number);
    if (sameNumber != FNumbers.end()) {
        const TNfeRecord& first = FNfes.at(sameNumber->second);
        return reject(539,
                      "Rejeição: Duplicidade de NF-e com diferença na Chave de Acesso [chNFe:" + first.Key +
                          "][nRec:" + first.NRec + "]",
                      verdict.DigestValue);
    }
    // Digits 25 to 33 are nNF. A range applies when issuer, model and zero-padded series match and
    // nNF lies inside it, both ends included.
    const long nNF = std::stol(key.substr(25, 9));
    for (const TInutRecord& range : FInutilised) {
        if (range.Cnpj == key.substr(6, 14) && range.Mod == key.substr(20, 2) &&
            Pad(range.Serie, 3) == key.substr(22, 3) && nNF >= range.First && nNF <= range.Last) {
            return reject(206, StatusText(206), verdict.DigestValue);
        }
    }
    // A document-level scripted status replaces 100. Statuses 110 and 301-303 are returned as
    // refusals, and nothing is stored for them.
    const int status = scripted != 0 ? scripted : 100;
    const std::string text = !scriptedText.empty() ? scriptedText : StatusText(status);
    if (status != 100 && status != 150) {
        return reject(status, text, verdict.DigestValue);
    }
    TNfeRecord record;
    record.Key = key;
    record.Digest = verdict.DigestValue;
    record.NProt = NextProtocol(key.substr(0, 2));
    record.DhRecbto = now;
    record.NRec = nRec;
    record.CStat = std::to_string(status);
    record.TpAmb = tpAmb;
    // Only authorised documents are stored, under both their key and their number, so later
    // requests detect duplicates.
    FNfes[key] = record;
    FNumbers[number] = key;
    cStat = record.CStat;
    return ProtNfe(tpAmb, key, now, record.NProt, record.Digest, status, text);
}

TAnswer TAuthoriser::Authorise(TContext& context) {
    const xmlNode* root = context.Root();
    std::vector<const xmlNode*> documents;
    for (const xmlNode* child = FirstChildElement(root); child != nullptr;
         child = NextSiblingElement(child)) {
        if (IsElement(child, "NFe", kNfeNamespace)) {
            documents.push_back(child);
        }
    }
    if (documents.empty()) {
        return MessageLevel(context, 225, StatusText(225) + ": the lot holds no NFe");
    }
    // indSinc set to 1 asks for an answer in the same call.
    const bool synchronous = ChildText(root, "indSinc") == "1";
    // A forged answer looks only at the first NFe and changes no records. Only the protocol
    // counter advances.
    if (context.Script && context.Script->Kind == TScriptKind::Forge) {
        const xmlNode* inf = Child(documents.front(), "infNFe");
        const std::string id = Attribute(inf, "Id");
        // rfind(…, 0) tests for the "NFe" prefix; an Id without the prefix is passed whole.
        return Forged(context, id.rfind("NFe", 0) == 0 ? id.substr(3) : id,
                      Text(FindDescendant(documents.front(), "DigestValue")));
    }
    const bool receipt = context.Script && context.Script->Kind == TScriptKind::Receipt;
    // An asynchronous lot of a single NFe is refused with 452 before anything is processed or
    // counted.
    if (!synchronous && documents.size() == 1) {
        return MessageLevel(context, 452, StatusText(452));
    }
    // The receipt number is drawn even for a synchronous answer, so every processed lot advances
    // the counter, and each stored NFe records its nRec.
    const std::string nRec = NextReceipt(context.CUF);
    const int scripted = context.Scripted(TScriptKind::CStat);
    std::vector<std::string> protocols;
    for (const xmlNode* nfe : documents) {
        std::string cStat;
        // The same scripted status and text apply to every NFe in the lot.
        protocols.push_back(ProcessNfe(context, nfe, nRec, scripted, context.ScriptedText(), cStat));
        context.DocumentStatuses.push_back(cStat);
    }
    // Saved before answering, so the records persist even if the answer is never delivered.
    SaveState();
    const std::string head = "<retEnviNFe xmlns=\"" + std::string(kNfeNamespace) + "\" versao=\"4.00\">" +
                             Element("tpAmb", context.TpAmb) + Element("verAplic", kVerAplic);
    TAnswer answer;
    // Only a lot of one document is answered in the same call; a synchronous request for several
    // gets a receipt, as the authorisers do.
    if (synchronous && !receipt && documents.size() == 1) {
        answer.Body =
            Wrap(*context.Service, head + Element("cStat", "104") + Element("xMotivo", StatusText(104)) +
                                       Element("cUF", context.CUF) + Element("dhRecbto", Now()) +
                                       protocols.front() + "</retEnviNFe>");
        answer.Outcome = "104";
        return answer;
    }
    // Asynchronous, or an authoriser that answers a synchronous lot with a receipt anyway: the
    // protocols wait for NFeRetAutorizacao4.
    TLot lot;
    lot.CUF = context.CUF;
    lot.TpAmb = context.TpAmb;
    lot.DhRecbto = Now();
    lot.Protocols = std::move(protocols);
    // Lots live only in memory and SaveState writes none, so a receipt issued before a restart
    // answers 106.
    FLots[nRec] = std::move(lot);
    answer.Body =
        Wrap(*context.Service, head + Element("cStat", "103") + Element("xMotivo", StatusText(103)) +
                                   Element("cUF", context.CUF) + Element("dhRecbto", Now()) + "<infRec>" +
                                   Element("nRec", nRec) + Element("tMed", "1") + "</infRec></retEnviNFe>");
    answer.Outcome = "103";
    return answer;
}

TAnswer TAuthoriser::ReceiptQuery(TContext& context) {
    const std::string nRec = ChildText(context.Root(), "nRec");
    const auto found = FLots.find(nRec);
    if (found == FLots.end()) {
        return MessageLevel(context, 106, StatusText(106));
    }
    TLot& lot = found->second;
    // A pending line resets the lot's count of 105 answers, and each query that finds some left
    // spends one. With pending 2, this query and the next answer 105 and the third answers 104;
    // pending 0 gives 104 at once.
    if (context.Script && context.Script->Kind == TScriptKind::Pending) {
        lot.PendingLeft = context.Script->Number;
    }
    std::string head = "<retConsReciNFe xmlns=\"" + std::string(kNfeNamespace) + "\" versao=\"4.00\">" +
                       Element("tpAmb", lot.TpAmb) + Element("verAplic", kVerAplic) + Element("nRec", nRec);
    TAnswer answer;
    if (lot.PendingLeft > 0) {
        --lot.PendingLeft;
        answer.Body = Wrap(*context.Service,
                           head + Element("cStat", "105") + Element("xMotivo", StatusText(105)) +
                               Element("cUF", lot.CUF) + Element("dhRecbto", Now()) + "</retConsReciNFe>");
        answer.Outcome = "105";
        return answer;
    }
    // A finished lot can be queried any number of times and keeps its protocols and its original
    // reception time.
    std::string protocols;
    for (const std::string& protocol : lot.Protocols) {
        protocols += protocol;
    }
    answer.Body =
        Wrap(*context.Service, head + Element("cStat", "104") + Element("xMotivo", StatusText(104)) +
                                   Element("cUF", lot.CUF) + Element("dhRecbto", lot.DhRecbto) + protocols +
                                   "</retConsReciNFe>");
    answer.Outcome = "104";
    return answer;
}

TAnswer TAuthoriser::Forged(TContext& context, const std::string& key, const std::string& digest) {
    const std::string forgery = context.Script->Text;
    const std::string ns = forgery == "foreign-namespace" ? "http://impostor.example/nfe" : kNfeNamespace;
    // A key that is not 44 digits becomes 44 zeros.
    std::string protocolKey = AllDigits(key, 44) ? key : std::string(44, '0');
    if (forgery == "other-key") {
        // Another number of the same issuer: a real-looking key that is not the one asked about.
        protocolKey[33] = protocolKey[33] == '9' ? '0' : static_cast<char>(protocolKey[33] + 1);
    }
    std::string digVal = digest;
    const auto known = FNfes.find(key);
    // Without a digest from the request, the stored digest for the key is used; a consultation
    // passes none.
    if (digVal.empty() && known != FNfes.end()) {
        digVal = known->second.Digest;
    }
    // For other-digest, or when no digest is known at all, a fixed base64 value is used.
    if (forgery == "other-digest" || digVal.empty()) {
        digVal = "Zm9yZ2VkIGRvY3VtZW50IGRpZ2VzdA==";
    }
    const std::string protocol =
        ProtNfe(context.TpAmb, protocolKey, Now(), NextProtocol(protocolKey.substr(0, 2)), digVal, 100,
                StatusText(100));
    // An authorisation is forged as a retEnviNFe with 104. A consultation is forged as a
    // retConsSitNFe with 100 that also carries chNFe.
    const bool authorisation = context.Service->Name == std::string("NFeAutorizacao4");
    const std::string element = authorisation ? "retEnviNFe" : "retConsSitNFe";
    std::string body = "<" + element + " xmlns=\"" + ns + "\" versao=\"4.00\">" +
                       Element("tpAmb", context.TpAmb) + Element("verAplic", kVerAplic) +
                       Element("cStat", authorisation ? "104" : "100") +
                       Element("xMotivo", StatusText(authorisation ? 104 : 100)) +
                       Element("cUF", context.CUF) + Element("dhRecbto", Now());
    if (!authorisation) {
        body += Element("chNFe", AllDigits(key, 44) ? key : std::string(44, '0'));
    }
    body += protocol + "</" + element + ">";
    TAnswer answer;
    answer.Body = Wrap(*context.Service, body);
    answer.Outcome = "forge " + forgery;
    return answer;
}

TAnswer TAuthoriser::Consult(TContext& context) {
    const std::string key = ChildText(context.Root(), "chNFe");
    if (context.Script && context.Script->Kind == TScriptKind::Forge) {
        // The forgery is produced before the lookup, so it works even for a key that was never
        // authorised.
        return Forged(context, key, {});
    }
    const auto found = FNfes.find(key);
    if (found == FNfes.end()) {
        return MessageLevel(context, 217, StatusText(217));
    }
    const TNfeRecord& record = found->second;
    // A cancelled NF-e answers 101 at message level, while its protNFe keeps the original 100 or
    // 150.
    const int cStat = record.Cancelled ? 101 : std::stoi(record.CStat);
    std::string events;
    for (const TEventRecord& event : record.Events) {
        // Each stored event is rebuilt as a procEventoNFe from its saved evento XML, plus a
        // retEvento made from the record.
        events += "<procEventoNFe versao=\"1.00\">" + event.EventoXml +
                  "<retEvento versao=\"1.00\"><infEvento>" + Element("tpAmb", record.TpAmb) +
                  Element("verAplic", kVerAplic) + Element("cOrgao", event.COrgao) +
                  Element("cStat", event.CStat) + Element("xMotivo", StatusText(std::stoi(event.CStat))) +
                  Element("chNFe", record.Key) + Element("tpEvento", event.TpEvento) +
                  Element("xEvento", EventName(event.TpEvento)) + Element("nSeqEvento", event.NSeqEvento) +
                  Element("dhRegEvento", event.DhRegEvento) + Element("nProt", event.NProt) +
                  "</infEvento></retEvento></procEventoNFe>";
    }
    TAnswer answer;
    answer.Body =
        Wrap(*context.Service, "<retConsSitNFe xmlns=\"" + std::string(kNfeNamespace) +
                                   "\" versao=\"4.00\">" + Element("tpAmb", context.TpAmb) +
                                   Element("verAplic", kVerAplic) + Element("cStat", std::to_string(cStat)) +
                                   Element("xMotivo", StatusText(cStat)) + Element("cUF", key.substr(0, 2)) +
                                   Element("dhRecbto", Now()) + Element("chNFe", key) +
                                   ProtNfe(record.TpAmb, key, record.DhRecbto, record.NProt, record.Digest,
                                           std::stoi(record.CStat), StatusText(std::stoi(record.CStat))) +
                                   events + "</retConsSitNFe>");
    answer.Outcome = std::to_string(cStat);
    return answer;
}

std::string TAuthoriser::ProcessEvent(TContext& context, const xmlNode* event, int scripted,
                                      const std::string& scriptedText, std::string& cStat) {
    const xmlNode* inf = Child(event, "infEvento");
    const std::string key = ChildText(inf, "chNFe");
    const std::string tpEvento = ChildText(inf, "tpEvento");
    const std::string nSeq = ChildText(inf, "nSeqEvento");
    std::string cOrgao = ChildText(inf, "cOrgao");
    // An invalid cOrgao falls back to the message cUF.
    if (!AllDigits(cOrgao, 2)) {
        cOrgao = context.CUF;
    }
    std::string tpAmb = ChildText(inf, "tpAmb");
    if (tpAmb != "1" && tpAmb != "2") {
        tpAmb = context.TpAmb;
    }
    const std::string now = Now();
    // Starts as registered (135) and is overridden in priority order: signature failure, then
    // scripted status, then unknown key, then the rules for each event type.
    int status = 135;
    const TSignatureVerdict verdict = CheckSignature(event, "infEvento", FTrusted, context.Transmitter);
    const auto found = FNfes.find(key);
    if (verdict.CStat != 0) {
        status = verdict.CStat;
    } else if (scripted != 0) {
        status = scripted;
    } else if (found == FNfes.end()) {
        status = 217;
    } else if (tpEvento == "110111") {
        if (found->second.Cancelled) {
            status = 573;
        } else if (Text(FindDescendant(Child(inf, "detEvento"), "nProt")) != found->second.NProt) {
            status = 222;
        }
    } else if (tpEvento == "110110") {
        // For a correction, a repeated sequence number gives 573. That overrides 218, because the
        // loop runs after the cancellation check.
        if (found->second.Cancelled) {
            status = 218;
        }
        for (const TEventRecord& earlier : found->second.Events) {
            if (earlier.TpEvento == tpEvento && earlier.NSeqEvento == nSeq) {
                status = 573;
            }
        }
    } else {
        // Event types other than cancellation and correction are refused.
        status = 490;
    }
    std::string nProt;
    // Statuses 135, 136 and 155 get a protocol number, even a scripted one for an unknown key, but
    // only events on a known NF-e are stored.
    const bool registered = status == 135 || status == 136 || status == 155;
    if (registered) {
        nProt = NextProtocol(cOrgao);
        if (found != FNfes.end()) {
            TEventRecord record;
            record.TpEvento = tpEvento;
            record.NSeqEvento = nSeq;
            record.NProt = nProt;
            record.DhRegEvento = now;
            record.COrgao = cOrgao;
            record.CStat = std::to_string(status);
            // The evento element is copied into its own document before serialising, so the stored
            // XML stands alone and Consult can replay it.
            const TXmlDoc copy = CopyAsDocument(event);
            record.EventoXml = Serialize(xmlDocGetRootElement(copy.get()));
            found->second.Events.push_back(record);
            // A registered cancellation marks the NF-e. Later consultations answer 101, and later
            // events get 573 or 218.
            if (tpEvento == "110111") {
                found->second.Cancelled = true;
            }
        }
    }
    cStat = std::to_string(status);
    // The text is chosen in order: scripted text, then the signature checker's text for signature
    // failures, then the fixed table.
    const std::string text = (scripted != 0 && !scriptedText.empty()) ? scriptedText
                             : verdict.CStat != 0                     ? SignatureStatusText(status)
                                                                      : StatusText(status);
    std::string inner = Element("tpAmb", tpAmb) + Element("verAplic", kVerAplic) + Element("cOrgao", cOrgao) +
                        Element("cStat", cStat) + Element("xMotivo", Motivo(text));
    // Optional elements are echoed only when well-formed, so the answer to a garbled event still
    // has valid fields.
    if (AllDigits(key, 44)) {
        inner += Element("chNFe", key);
    }
    if (AllDigits(tpEvento, 6)) {
        inner += Element("tpEvento", tpEvento) + Element("xEvento", EventName(tpEvento));
    }
    if (!nSeq.empty() && nSeq.size() <= 2 && AllDigits(nSeq, nSeq.size())) {
        inner += Element("nSeqEvento", nSeq);
    }
    inner += Element("dhRegEvento", now);
    if (!nProt.empty()) {
        inner += Element("nProt", nProt);
    }
    return "<retEvento versao=\"1.00\"><infEvento>" + inner + "</infEvento></retEvento>";
}

TAnswer TAuthoriser::Events(TContext& context) {
    const xmlNode* root = context.Root();
    // noevents refuses the whole lot at message level before any event is looked at.
    const int noEvents = context.Scripted(TScriptKind::NoEvents);
    if (noEvents != 0) {
        return MessageLevel(context, noEvents,
                            context.ScriptedText().empty() ? StatusText(noEvents) : context.ScriptedText());
    }
    std::vector<const xmlNode*> events;
    for (const xmlNode* child = FirstChildElement(root); child != nullptr;
         child = NextSiblingElement(child)) {
        if (IsElement(child, "evento", kNfeNamespace)) {
            events.push_back(child);
        }
    }
    if (events.empty()) {
        return MessageLevel(context, 225, StatusText(225) + ": the lot holds no evento");
    }
    std::string answers;
    for (const xmlNode* event : events) {
        std::string cStat;
        answers +=
            ProcessEvent(context, event, context.Scripted(TScriptKind::CStat), context.ScriptedText(), cStat);
        // Every event in the lot gets its own retEvento, and the lot as a whole is always answered
        // 128.
        context.DocumentStatuses.push_back(cStat);
    }
    SaveState();
    // The lot answer's cOrgao comes from the first event and falls back to the message cUF.
    std::string cOrgao = ChildText(Child(events.front(), "infEvento"), "cOrgao");
    const std::string idLote = ChildText(root, "idLote");
    TAnswer answer;
    answer.Body = Wrap(
        *context.Service,
        "<retEnvEvento xmlns=\"" + std::string(kNfeNamespace) + "\" versao=\"1.00\">" +
            Element("idLote", idLote) + Element("tpAmb", context.TpAmb) + Element("verAplic", kVerAplic) +
            Element("cOrgao", AllDigits(cOrgao, 2) ? cOrgao : context.CUF) + Element("cStat", "128") +
            Element("xMotivo", StatusText(128)) + answers + "</retEnvEvento>");
    answer.Outcome = "128";
    return answer;
}

TAnswer TAuthoriser::Invalidate(TContext& context) {
    const xmlNode* inf = Child(context.Root(), "infInut");
    const std::string cnpj = ChildText(inf, "CNPJ");
    const std::string mod = ChildText(inf, "mod");
    const std::string serie = ChildText(inf, "serie");
    const std::string ano = ChildText(inf, "ano");
    long first = 0;
    long last = 0;
    // The nine-digit limit of ParseNumber keeps both bounds within the nine digits of nNF.
    if (!ParseNumber(ChildText(inf, "nNFIni"), first) || !ParseNumber(ChildText(inf, "nNFFin"), last)) {
        return MessageLevel(context, 225, StatusText(225) + ": nNFIni and nNFFin must be numbers");
    }
    // Starts as accepted (102). A signature failure wins, then an overlap with a range already put
    // out of use, then a number already authorised.
    int status = 102;
    const TSignatureVerdict verdict =
        CheckSignature(context.Root(), "infInut", FTrusted, context.Transmitter);
    if (verdict.CStat != 0) {
        status = verdict.CStat;
    } else {
        for (const TInutRecord& range : FInutilised) {
            // Overlap test: two ranges share a number when each starts no later than the other
            // ends, so 10-20 against 15-25 gives 256.
            if (range.Cnpj == cnpj && range.Mod == mod && Pad(range.Serie, 3) == Pad(serie, 3) &&
                first <= range.Last && last >= range.First) {
                status = 256;
            }
        }
        for (const auto& [number, key] : FNumbers) {
            // FNumbers keys hold the issuer in 0-13, model in 14-15, series in 16-18 and nNF in
            // 19-27. A number already authorised inside the range gives 241, which is checked only
            // when no overlap was found.
            const long nNF = std::stol(number.substr(19, 9));
            if (status == 102 && number.substr(0, 14) == cnpj && number.substr(14, 2) == mod &&
                number.substr(16, 3) == Pad(serie, 3) && nNF >= first && nNF <= last) {
                status = 241;
            }
        }
    }
    const std::string now = Now();
    std::string nProt;
    if (status == 102) {
        TInutRecord record;
        record.Cnpj = cnpj;
        record.Mod = mod;
        record.Serie = serie;
        record.First = first;
        record.Last = last;
        // Only an accepted request draws a protocol number and is saved.
        record.NProt = nProt = NextProtocol(context.CUF);
        record.DhRecbto = now;
        FInutilised.push_back(record);
        SaveState();
    }
    const std::string text = verdict.CStat != 0 ? SignatureStatusText(status) : StatusText(status);
    std::string body = "<retInutNFe xmlns=\"" + std::string(kNfeNamespace) + "\" versao=\"4.00\"><infInut>" +
                       Element("tpAmb", context.TpAmb) + Element("verAplic", kVerAplic) +
                       Element("cStat", std::to_string(status)) + Element("xMotivo", text) +
                       Element("cUF", context.CUF) + Element("ano", ano) + Element("CNPJ", cnpj) +
                       Element("mod", mod) + Element("serie", serie) +
                       Element("nNFIni", ChildText(inf, "nNFIni")) +
                       Element("nNFFin", ChildText(inf, "nNFFin")) + Element("dhRecbto", now);
    if (!nProt.empty()) {
        body += Element("nProt", nProt);
    }
    body += "</infInut></retInutNFe>";
    TAnswer answer;
    answer.Body = Wrap(*context.Service, body);
    answer.Outcome = std::to_string(status);
    return answer;
}

TAnswer TAuthoriser::Status(TContext& context) {
    TAnswer answer;
    const std::string now = Now();
    // Always answers 107. A scripted status for this service has already been answered at message
    // level by Dispatch.
    answer.Body =
        Wrap(*context.Service, "<retConsStatServ xmlns=\"" + std::string(kNfeNamespace) +
                                   "\" versao=\"4.00\">" + Element("tpAmb", context.TpAmb) +
                                   Element("verAplic", kVerAplic) + Element("cStat", "107") +
                                   Element("xMotivo", StatusText(107)) + Element("cUF", context.CUF) +
                                   Element("dhRecbto", now) + Element("tMed", "1") + "</retConsStatServ>");
    answer.Outcome = "107";
    return answer;
}

// The state file, one record a line:
//   counters PROTOCOL RECEIPT
//   nfe KEY DIGEST NPROT DHRECBTO NREC CSTAT TPAMB CANCELLED(0|1)
//   event KEY TPEVENTO NSEQ NPROT DHREG CORGAO CSTAT BASE64(evento)
//   inut CNPJ MOD SERIE FIRST LAST NPROT DHRECBTO
void TAuthoriser::LoadState() {
    // With no file name, or a file not yet written, the simulator starts with empty state.
    if (FStateFile.empty() || !std::filesystem::exists(FStateFile)) {
        return;
    }
    std::ifstream in(FStateFile);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        bool ok = true;
        if (kind == "counters") {
            ok = static_cast<bool>(words >> FProtocolCounter >> FReceiptCounter);
        } else if (kind == "nfe") {
            TNfeRecord record;
            int cancelled = 0;
            ok = static_cast<bool>(words >> record.Key >> record.Digest >> record.NProt >> record.DhRecbto >>
                                   record.NRec >> record.CStat >> record.TpAmb >> cancelled) &&
                 AllDigits(record.Key, 44);
            record.Cancelled = cancelled != 0;
            if (ok) {
                // The number index is not stored in the file; it is rebuilt from each key.
                FNumbers[record.Key.substr(6, 28)] = record.Key;
                FNfes[record.Key] = record;
            }
        } else if (kind == "event") {
            std::string key;
            std::string encoded;
            TEventRecord record;
            ok = static_cast<bool>(words >> key >> record.TpEvento >> record.NSeqEvento >> record.NProt >>
                                   record.DhRegEvento >> record.COrgao >> record.CStat >> encoded) &&
                 FNfes.count(key) != 0;
            if (ok) {
                record.EventoXml = Unbase64(encoded);
                FNfes[key].Events.push_back(record);
            }
        } else if (kind == "inut") {
            TInutRecord record;
            ok = static_cast<bool>(words >> record.Cnpj >> record.Mod >> record.Serie >> record.First >>
                                   record.Last >> record.NProt >> record.DhRecbto);
            if (ok) {
                FInutilised.push_back(record);
            }
        } else {
            // Blank lines are allowed. An unknown record kind, or a record with missing or
            // mistyped fields, stops the load with the file name and line.
            ok = kind.empty();
        }
        if (!ok) {
            throw std::runtime_error(FStateFile + " line " + std::to_string(number) +
                                     " is not a state record");
        }
    }
}

// Rewrites the whole state after each change. The event XML is written in base64 so its spaces and
// newlines fit the space-separated format.
void TAuthoriser::SaveState() const {
    if (FStateFile.empty()) {
        return;
    }
    // Written aside and renamed, so a simulator killed mid-write leaves the previous state whole.
    const std::string temporary = FStateFile + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "counters " << FProtocolCounter << ' ' << FReceiptCounter << '\n';
        for (const auto& [key, record] : FNfes) {
            out << "nfe " << key << ' ' << record.Digest << ' ' << record.NProt << ' ' << record.DhRecbto
                << ' ' << record.NRec << ' ' << record.CStat << ' ' << record.TpAmb << ' '
                << (record.Cancelled ? 1 : 0) << '\n';
        }
        // All nfe lines come before all event lines, so LoadState finds each event's NF-e already
        // loaded.
        for (const auto& [key, record] : FNfes) {
            for (const TEventRecord& event : record.Events) {
                out << "event " << key << ' ' << event.TpEvento << ' ' << event.NSeqEvento << ' '
                    << event.NProt << ' ' << event.DhRegEvento << ' ' << event.COrgao << ' ' << event.CStat
                    << ' ' << Base64(event.EventoXml) << '\n';
            }
        }
        for (const TInutRecord& range : FInutilised) {
            out << "inut " << range.Cnpj << ' ' << range.Mod << ' ' << range.Serie << ' ' << range.First
                << ' ' << range.Last << ' ' << range.NProt << ' ' << range.DhRecbto << '\n';
        }
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + temporary);
        }
    }
    // Once the temporary file is flushed and closed, rename replaces the old file in one step.
    std::filesystem::rename(temporary, FStateFile);
}

}  // namespace sefaz_sim
