/*
 * Simulates a SAT fiscal device that answers numbered function calls with pipe-separated reply
 * lines. Answer reads the session number from the first field, dispatches on the message number,
 * and stores each reply under its session so ConsultarNumeroSessao can replay it. Sale and
 * Cancellation share state: a sale stamps the CF-e with a fresh 44-digit key from NewKey and keeps
 * that key, its payment total and its customer. The next cancellation must match that key and then
 * clears it, and Status reports it. All XML is handled as plain text with string searches, never
 * parsed.
 */
#include "tools/tolmar_sim/device.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

namespace tolmar_sim {

namespace {

constexpr const char* kSerial = "900004019";

std::string Format(const char* pattern, const std::tm& t) {
    char text[32];
    std::strftime(text, sizeof text, pattern, &t);
    return text;
}

// The text of the first <tag>...</tag> inside `xml`, or empty.
std::string TagText(const std::string& xml, const std::string& tag, std::size_t from = 0) {
    const std::string open = "<" + tag + ">";
    const std::size_t start = xml.find(open, from);
    if (start == std::string::npos) {
        return "";
    }
    // The closing tag is searched from the opening one. An empty result therefore covers a missing
    // tag, a missing close and an empty element alike.
    const std::size_t end = xml.find("</" + tag + ">", start);
    return end == std::string::npos ? "" : xml.substr(start + open.size(), end - start - open.size());
}

std::string WithoutDeclaration(const std::string& xml) {
    // Only a declaration at the very start is removed, together with any CR or LF right after it.
    if (xml.compare(0, 5, "<?xml") == 0) {
        const std::size_t end = xml.find("?>");
        if (end != std::string::npos) {
            std::size_t next = end + 2;
            while (next < xml.size() && (xml[next] == '\n' || xml[next] == '\r')) {
                ++next;
            }
            return xml.substr(next);
        }
    }
    return xml;
}

// Adds attributes to the first <tag ...> and, optionally, children right after it.
std::string Stamp(std::string xml, const std::string& tag, const std::string& attributes,
                  const std::string& firstChildren, const std::string& childOf) {
    const std::size_t open = xml.find("<" + tag);
    if (open != std::string::npos) {
        // Inserting at open + 1 + tag.size() puts the attributes right after the tag name:
        // "<infCFe>" with " a=\"1\"" becomes "<infCFe a=\"1\">". With no such tag, nothing is
        // added.
        xml.insert(open + 1 + tag.size(), attributes);
    }
    if (!firstChildren.empty()) {
        // The parent is searched after the attributes went in, so its offset already accounts for
        // them. It must appear exactly as "<childOf>" with no attributes, and the children become
        // its first content.
        const std::size_t parent = xml.find("<" + childOf + ">");
        if (parent != std::string::npos) {
            xml.insert(parent + childOf.size() + 2, firstChildren);
        }
    }
    return xml;
}

// An amount as a CF-e carries it (up to 13 integer digits and 2 decimals) in cents; nullopt for
// anything else, which the device refuses instead of guessing at.
std::optional<long long> AmountInCents(const std::string& text) {
    // "12.5" gives whole "12" and decimals "5", so 1200 + 5 * 10 = 1250 cents, and "12" gives
    // 1200. "12.", ".5", "1,50", "12.345" and "-1" are refused.
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string decimals = point == std::string::npos ? "" : text.substr(point + 1);
    const auto digitsOnly = [](const std::string& part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() || whole.size() > 13 || decimals.size() > 2 || !digitsOnly(whole) ||
        !digitsOnly(decimals) || (point != std::string::npos && decimals.empty())) {
        return std::nullopt;
    }
    long long cents = std::stoll(whole) * 100;
    if (!decimals.empty()) {
        cents += std::stoll(decimals) * (decimals.size() == 1 ? 10 : 1);
    }
    return cents;
}

// The sale's total of payments as the device prints it, or nullopt when a payment is no amount or the
// total leaves what the device can hold.
std::optional<std::string> SumOfPayments(const std::string& sale) {
    long long cents = 0;
    // Every <vMP> counts wherever it sits, and searching from at + 1 moves past the tag just read.
    // A sale with no payment totals "0.00".
    for (std::size_t at = sale.find("<vMP>"); at != std::string::npos; at = sale.find("<vMP>", at + 1)) {
        const std::optional<long long> amount = AmountInCents(TagText(sale, "vMP", at));
        // Comparing against max - cents before adding keeps the running sum from overflowing.
        if (!amount || *amount > std::numeric_limits<long long>::max() - cents) {
            return std::nullopt;
        }
        cents += *amount;
    }
    char text[32];
    // 1550 cents print as "15.50"; %02lld keeps the leading zero, so 1505 prints "15.05".
    std::snprintf(text, sizeof text, "%lld.%02lld", cents / 100, cents % 100);
    return std::string(text);
}

// A CNPJ wins over a CPF. Each counts only when its opening tag lies before </dest>, so
// identifiers after the dest block are ignored.
std::string Customer(const std::string& xml) {
    const std::size_t dest = xml.find("<dest>");
    if (dest == std::string::npos) {
        return "";
    }
    const std::string cnpj = TagText(xml, "CNPJ", dest);
    const std::string cpf = TagText(xml, "CPF", dest);
    const std::size_t destEnd = xml.find("</dest>", dest);
    if (!cnpj.empty() && xml.find("<CNPJ>", dest) < destEnd) {
        return cnpj;
    }
    if (!cpf.empty() && xml.find("<CPF>", dest) < destEnd) {
        return cpf;
    }
    return "";
}

}  // namespace

std::string Base64Encode(const std::string& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left over. "ab" packs to 0x616200, giving indices 24, 22 and 8 and so
    // "YWI="; a lone "a" gives "YQ==".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) {
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

const char* TTolmarDevice::FunctionName(std::int32_t message) {
    static const char* const kNames[] = {"AtivarSAT",
                                         "ComunicarCertificadoICPBRASIL",
                                         "EnviarDadosVenda",
                                         "CancelarUltimaVenda",
                                         "ConsultarSAT",
                                         "TesteFimAFim",
                                         "ConsultarStatusOperacional",
                                         "ConsultarNumeroSessao",
                                         "ConfigurarInterfaceDeRede",
                                         "AssociarAssinatura",
                                         "AtualizarSoftwareSAT",
                                         "ExtrairLogs",
                                         "BloquearSAT",
                                         "DesbloquearSAT",
                                         "TrocarCodigoDeAtivacao"};
    // Numbers 0 to 14 index the table in the same order as Answer's switch; anything else gives
    // "?".
    return message >= 0 && message < 15 ? kNames[message] : "?";
}

// 44 digits: UF, year and month, emitter CNPJ, model 59, device serial, CF-e number, random code,
// and the modulus-11 check digit over the 43 before it.
std::string TTolmarDevice::NewKey(const std::string& cnpj, const std::tm& now) {
    // %14.14s over the CNPJ plus 14 zeros always yields exactly 14 characters: a short CNPJ is
    // right-padded with zeros and a long one is cut. Each call takes one number from FNextNumber,
    // so cancellations advance it too.
    char body[64];
    std::snprintf(body, sizeof body, "35%s%14.14s59%s%06d%06d", Format("%y%m", now).c_str(),
                  (cnpj + "00000000000000").c_str(), kSerial, FNextNumber++, std::rand() % 1000000);
    std::string key = body;
    int sum = 0;
    int weight = 2;
    // Weights run 2 through 9 and back to 2, starting from the rightmost of the 43 characters; a
    // non-digit adds nothing.
    for (auto digit = key.rbegin(); digit != key.rend(); ++digit) {
        sum += (*digit >= '0' && *digit <= '9' ? *digit - '0' : 0) * weight;
        weight = weight == 9 ? 2 : weight + 1;
    }
    // A remainder of 0 or 1 gives check digit 0, otherwise 11 minus the remainder: a sum of 105
    // leaves 6, so the digit is 5.
    const int rest = sum % 11;
    key += static_cast<char>('0' + (rest < 2 ? 0 : 11 - rest));
    return key;
}

std::string TTolmarDevice::Sale(const std::string& session, const TRequest& request, const std::tm& now) {
    // The fourth field must be exactly the single byte 1. Otherwise, or when a payment amount is
    // refused, the reply is the validation error and no state changes.
    const bool valid = request.fields.size() >= 4 && request.fields[3] == std::string(1, '\1');
    const std::string sale = valid ? WithoutDeclaration(FieldAsText(request.fields[2])) : "";
    const std::optional<std::string> total = valid ? SumOfPayments(sale) : std::nullopt;
    if (!total) {
        return session + "|06010|1999|Erro de validação do conteúdo.|||";
    }
    const std::size_t emit = sale.find("<emit>");
    const std::string key = NewKey(emit == std::string::npos ? "" : TagText(sale, "CNPJ", emit), now);
    const std::string ide = "<cUF>35</cUF><cNF>" + key.substr(35, 6) + "</cNF><mod>59</mod><nserieSAT>" +
                            kSerial + "</nserieSAT><nCFe>" + key.substr(29, 6) + "</nCFe><dEmi>" +
                            Format("%Y%m%d", now) + "</dEmi><hEmi>" + Format("%H%M%S", now) + "</hEmi><cDV>" +
                            key.substr(43) + "</cDV><tpAmb>2</tpAmb>";
    // infCFe gets Id, versao and versaoSB, and the generated fields become the first children of
    // ide. The reply carries this stamped text in Base64.
    FLastCfe =
        Stamp(sale, "infCFe", " Id=\"CFe" + key + "\" versao=\"0.07\" versaoSB=\"010000\"", ide, "ide");
    FLastSaleKey = key;
    FLastSaleTotal = *total;
    // The total comes from the payments, not the items, and the customer is empty when dest names
    // neither CNPJ nor CPF. The cancellation reply reuses both.
    FLastSaleCustomer = Customer(sale);
    return session + "|06000|0000|Emitido com sucesso + conteúdo notas.|||" + Base64Encode(FLastCfe) + "|" +
           Format("%Y%m%d%H%M%S", now) + "|CFe" + key + "|" + FLastSaleTotal + "|" + FLastSaleCustomer + "|" +
           Base64Encode("assinatura-qrcode-" + key);
}

std::string TTolmarDevice::Cancellation(const std::string& session, const TRequest& request,
                                        const std::tm& now) {
    // A cancellation needs five fields, the fifth being the single byte 1; the third must be "CFe"
    // followed by the last sale's key.
    const bool valid = request.fields.size() >= 5 && request.fields[4] == std::string(1, '\1');
    if (!valid) {
        return session + "|07007|1999|Erro de validação do conteúdo.|||";
    }
    const std::string chave = FieldAsText(request.fields[2]);
    // An empty FLastSaleKey means no sale awaits cancellation, either because none was made or
    // because it was already cancelled.
    if (FLastSaleKey.empty() || chave != "CFe" + FLastSaleKey) {
        return session + "|07007|1412|Chave de acesso não corresponde ao último CF-e-SAT emitido.|||";
    }
    const std::string document = WithoutDeclaration(FieldAsText(request.fields[3]));
    // Characters 6 to 19 of the sale's key are the CNPJ that NewKey placed there, so the new key
    // carries the same emitter.
    const std::string key = NewKey(FLastSaleKey.substr(6, 14), now);
    const std::string stamps =
        "<dEmi>" + Format("%Y%m%d", now) + "</dEmi><hEmi>" + Format("%H%M%S", now) + "</hEmi>";
    const std::string cancelled = Stamp(document, "infCFe", " Id=\"CFe" + key + "\" versao=\"0.07\"", "", "");
    std::string withTimes = cancelled;
    // dEmi and hEmi go right after the '>' closing the infCFe start tag, making them its first
    // children. Without an infCFe, both searches give npos and nothing is inserted.
    const std::size_t afterOpen = withTimes.find('>', withTimes.find("<infCFe"));
    if (afterOpen != std::string::npos) {
        withTimes.insert(afterOpen + 1, stamps);
    }
    const std::string answer =
        session + "|07000|0000|Cupom cancelado com sucesso + conteúdo CF-eSAT cancelado.|||" +
        Base64Encode(withTimes) + "|" + Format("%Y%m%d%H%M%S", now) + "|CFe" + key + "|" + FLastSaleTotal +
        "|" + FLastSaleCustomer + "|" + Base64Encode("assinatura-qrcode-" + key);
    // The key is cleared only after the answer is built, so the total and customer still come from
    // the sale. A second cancellation of the same key then gets 1412.
    FLastSaleKey.clear();
    return answer;
}

// Apart from the session, the timestamps and the last sale's key, every field is fixed text.
std::string TTolmarDevice::Status(const std::string& session, const std::tm& now) const {
    const std::string stamp = Format("%Y%m%d%H%M%S", now);
    // The status reply has no error-code field: the serial number is the sixth field.
    return session + "|10000|Resposta com Sucesso.|||" + kSerial +
           "|DHCP|192.168.210.1|00:1A:2B:3C:4D:5E|255.255.255.0|192.168.210.254|8.8.8.8|8.8.4.4|CONECTADO|"
           "ALTO|4 GB|"
           "12 MB|" +
           stamp + "|01.00.00|0.07|" + (FLastSaleKey.empty() ? "" : "CFe" + FLastSaleKey) +
           "|35150111111111111111590000000000000000000000|35150111111111111111599999999999999999999999|" +
           stamp + "|" + stamp + "|20240101|20290101|0";
}

std::string TTolmarDevice::Answer(const TRequest& request, const std::tm& now) {
    std::int32_t number = 0;
    const bool hasSession = !request.fields.empty() && FieldAsInt(request.fields[0], number);
    char session[16];
    // Without a readable first field, the reply starts with session 000000; session 42 prints as
    // 000042.
    std::snprintf(session, sizeof session, "%06d", hasSession ? number : 0);
    std::string answer;
    switch (request.message) {
        case 0:
            answer = std::string(session) + "|04000|0000|Ativado corretamente|||";
            break;
        case 1:
            answer = std::string(session) + "|05000|0000|Certificado transmitido com sucesso|||";
            break;
        case 2:
            answer = Sale(session, request, now);
            break;
        case 3:
            answer = Cancellation(session, request, now);
            break;
        case 4:
            answer = std::string(session) + "|08000|SAT em operação||";
            break;
        case 5:
            answer = std::string(session) + "|09000|0000|Emitido com sucesso|||" +
                     Base64Encode(request.fields.size() >= 3 ? FieldAsText(request.fields[2]) : "") + "|" +
                     Format("%Y%m%d%H%M%S", now) + "|000000|";
            break;
        case 6:
            answer = Status(session, now);
            break;
        case 7: {
            std::int32_t wanted = 0;
            const bool ok = request.fields.size() >= 3 && FieldAsInt(request.fields[2], wanted);
            // The stored reply is returned unchanged, with its own session number. This lookup is
            // not stored itself, so it never replaces what it replays. A missing or unreadable
            // third field, or an unknown session, gives 11003.
            const auto found = ok ? FAnswersBySession.find(wanted) : FAnswersBySession.end();
            return found != FAnswersBySession.end()
                       ? found->second
                       : std::string(session) + "|11003|0000|Sessão não existe|||";
        }
        case 8:
            answer = std::string(session) + "|12000|0000|Rede Configurada com Sucesso|||";
            break;
        case 9:
            answer = std::string(session) + "|13000|0000|Assinatura do AC Registrada|||";
            break;
        case 10:
            answer = std::string(session) + "|14000|0000|Software Atualizado com Sucesso|||";
            break;
        case 11:
            answer = std::string(session) + "|15000|0000|Transferência completa|||" +
                     Base64Encode(Format("%Y%m%d%H%M%S", now) + " simulated device log\n");
            break;
        case 12:
            answer = std::string(session) + "|16000|0000|Equipamento SAT bloqueado com sucesso.|||";
            break;
        case 13:
            answer = std::string(session) + "|17000|0000|Equipamento SAT desbloqueado com sucesso.|||";
            break;
        case 14:
            answer = std::string(session) + "|18000|0000|Código de ativação alterado com sucesso.|||";
            break;
        default:
            return std::string(session) + "|99999|0000|Função desconhecida|||";
    }
    // A later request with the same session number replaces the earlier stored reply; unknown
    // functions returned above are never stored.
    if (hasSession) {
        FAnswersBySession[number] = answer;
    }
    return answer;
}

}  // namespace tolmar_sim
