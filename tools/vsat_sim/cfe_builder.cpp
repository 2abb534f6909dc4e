/*
 * Builds simulated CF-e XML documents. BuildAuthorisedCfe turns the application's sale data into
 * an authorised sale with a 44-digit access key, computed item values, totals and change.
 * BuildCancellation builds a cancellation from a sale already issued. Both locate elements with a
 * small tag scanner (FindElement and the Inner, Outer and Value helpers) instead of an XML parser,
 * take their key from MakeKey, and end with a placeholder Signature block; bad numbers or missing
 * elements throw EBadSaleData.
 */
#include "tools/vsat_sim/cfe_builder.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace vsatsim {

namespace {

// The sale data comes from the application's own writer: plain elements, no CDATA and no comments,
// so finding an element by its tag is enough here.
struct TElement {
    std::size_t begin = std::string::npos;  // at '<'
    std::size_t end = std::string::npos;    // after the closing '>'
    // The content between the opening and closing tags; for a self-closing element both equal
    // `end`.
    std::size_t innerBegin = 0;
    std::size_t innerEnd = 0;
    bool Found() const { return begin != std::string::npos; }
};

// Finds the first `<tag` at or after `from` whose name ends there, followed by '>', ' ' or '/', so
// a search for "det" skips "<detalhe>". `limit` bounds only where the opening tag may start. The
// element is paired with the first `</tag>` after its opening tag; a missing '>' or closing tag
// gives a not-found element.
TElement FindElement(const std::string& xml, const std::string& tag, std::size_t from = 0,
                     std::size_t limit = std::string::npos)
{
    TElement element;
    std::size_t at = from;
    for (;;) {
        at = xml.find("<" + tag, at);
        if (at == std::string::npos || at >= limit) {
            return element;
        }
        // At the end of the text, the next character reads as '\0', which matches none of the
        // allowed endings.
        char next = at + 1 + tag.size() < xml.size() ? xml[at + 1 + tag.size()] : '\0';
        if (next == '>' || next == ' ' || next == '/') {
            break;
        }
        at += 1;
    }
    std::size_t close = xml.find('>', at);
    if (close == std::string::npos) {
        return element;
    }
    element.begin = at;
    // A '/' right before '>' marks a self-closing element such as <dest/>, whose content is empty.
    if (xml[close - 1] == '/') {
        element.innerBegin = element.innerEnd = close + 1;
        element.end = close + 1;
        return element;
    }
    std::size_t closing = xml.find("</" + tag + ">", close);
    if (closing == std::string::npos) {
        element.begin = std::string::npos;
        return element;
    }
    element.innerBegin = close + 1;
    element.innerEnd = closing;
    // tag.size() + 3 covers "</", the name and ">".
    element.end = closing + tag.size() + 3;
    return element;
}

std::string Inner(const std::string& xml, const TElement& element)
{
    return element.Found() ? xml.substr(element.innerBegin, element.innerEnd - element.innerBegin) : std::string();
}

std::string Outer(const std::string& xml, const TElement& element)
{
    return element.Found() ? xml.substr(element.begin, element.end - element.begin) : std::string();
}

std::string Value(const std::string& xml, const std::string& tag, std::size_t from = 0,
                  std::size_t limit = std::string::npos)
{
    return Inner(xml, FindElement(xml, tag, from, limit));
}

std::string Tag(const std::string& tag, const std::string& value)
{
    return "<" + tag + ">" + value + "</" + tag + ">";
}

// Rounds to cents and prints two decimals. Adding 0.0 turns a negative zero into positive zero, so
// -0.001 prints "0.00" rather than "-0.00".
std::string Money(double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.2f", std::round(value * 100.0) / 100.0 + 0.0);
    return text;
}

// Empty text counts as 0, so a missing element reads as zero. stod reads a leading number and
// ignores what follows, so "1.5x" gives 1.5; text with no leading number throws EBadSaleData.
double Number(const std::string& text)
{
    try {
        return text.empty() ? 0.0 : std::stod(text);
    } catch (const std::exception&) {
        throw EBadSaleData("valor numerico invalido: " + text);
    }
}

std::string Digits(const std::string& text)
{
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits += c;
        }
    }
    return digits;
}

// Keeps the rightmost `width` digits and pads on the left with zeros; for example, ("123", 2)
// gives "23" and ("7", 3) gives "007".
std::string Padded(const std::string& digits, std::size_t width)
{
    std::string kept = digits.size() > width ? digits.substr(digits.size() - width) : digits;
    return std::string(width - kept.size(), '0') + kept;
}

std::string Format(const char* format, int value)
{
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

struct TKeyParts {
    std::string key;
    std::string cnf;
    std::string nCFe;
};

// The 43 digits are UF (2), year and month (4), emitter CNPJ (14), "59" (2), device serial (9),
// nCFe (6) and cNF (6), and the check digit makes 44. Example: number 1 gives nCFe "000001" and
// cNF (7919 + 104729) % 1000000 = "112648".
TKeyParts MakeKey(const TDeviceIdentity& device, const std::string& emitterCnpj, int number, const std::tm& when)
{
    TKeyParts parts;
    // Numbers above 999999 wrap; for example, 1000001 becomes "000001".
    parts.nCFe = Format("%06d", number % 1000000);
    parts.cnf = Format("%06d", (number * 7919 + 104729) % 1000000);
    std::string yymm = Format("%02d", when.tm_year % 100) + Format("%02d", when.tm_mon + 1);
    std::string digits = Padded(device.uf, 2) + yymm + Padded(Digits(emitterCnpj), 14) + "59" +
                         Padded(device.serial, 9) + parts.nCFe + parts.cnf;
    parts.key = digits + KeyCheckDigit(digits);
    return parts;
}

std::string Date(const std::tm& when)
{
    char text[48];
    std::snprintf(text, sizeof text, "%04d%02d%02d", when.tm_year + 1900, when.tm_mon + 1, when.tm_mday);
    return text;
}

std::string Time(const std::tm& when)
{
    char text[48];
    std::snprintf(text, sizeof text, "%02d%02d%02d", when.tm_hour, when.tm_min, when.tm_sec);
    return text;
}

// Not a real signature: the digest is the Base64 of the key's first 32 digits, and the value is
// the Base64 of a fixed text followed by the key.
std::string Signature(const std::string& key)
{
    return "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><Reference URI=\"#CFe" + key +
           "\"><DigestValue>" + Base64(key.substr(0, 32)) + "</DigestValue></Reference></SignedInfo>"
           "<SignatureValue>" + Base64("V-SAT simulador " + key) + "</SignatureValue></Signature>";
}

// The customer is the CNPJ, else the CPF, else empty when neither is present.
std::string Customer(const std::string& dest)
{
    std::string cnpj = Value(dest, "CNPJ");
    return cnpj.empty() ? Value(dest, "CPF") : cnpj;
}

} // namespace

// Modulo 11 over the digits from right to left, with weights 2 to 9 repeating. A remainder of 0 or
// 1 gives 0, otherwise 11 minus the remainder. Example: "12" gives 2×2 + 1×3 = 7, so the digit is
// 11 − 7 = 4.
char KeyCheckDigit(const std::string& digits43)
{
    int sum = 0;
    int weight = 2;
    for (auto it = digits43.rbegin(); it != digits43.rend(); ++it) {
        sum += (*it - '0') * weight;
        weight = weight == 9 ? 2 : weight + 1;
    }
    int rest = sum % 11;
    int digit = rest < 2 ? 0 : 11 - rest;
    return static_cast<char>('0' + digit);
}

TIssued BuildAuthorisedCfe(const std::string& saleData, const TDeviceIdentity& device, int number,
                           const std::tm& when)
{
    TElement infCFe = FindElement(saleData, "infCFe");
    TElement ide = FindElement(saleData, "ide");
    TElement emit = FindElement(saleData, "emit");
    // ide and emit are searched across the whole sale data, not only inside infCFe.
    if (!infCFe.Found() || !ide.Found() || !emit.Found()) {
        throw EBadSaleData("dados de venda sem infCFe, ide ou emit");
    }
    std::string ideXml = Inner(saleData, ide);
    std::string emitXml = Inner(saleData, emit);
    std::string emitterCnpj = Value(emitXml, "CNPJ");
    // The version is used only when the attribute lies inside the infCFe opening tag; otherwise
    // "0.07" stays. The 16 skips the text `versaoDadosEnt="`.
    std::size_t versionAt = saleData.find("versaoDadosEnt=\"", infCFe.begin);
    std::string layout = "0.07";
    if (versionAt != std::string::npos && versionAt < infCFe.innerBegin) {
        std::size_t start = versionAt + 16;
        layout = saleData.substr(start, saleData.find('"', start) - start);
    }
    TKeyParts parts = MakeKey(device, emitterCnpj, number, when);

    std::string items;
    double total = 0.0;
    double totalProducts = 0.0;
    int itemCount = 0;
    // Each search starts after the previous det and stops at the end of infCFe, so items outside
    // it are ignored.
    for (TElement det = FindElement(saleData, "det", infCFe.innerBegin, infCFe.innerEnd); det.Found();
         det = FindElement(saleData, "det", det.end, infCFe.innerEnd)) {
        std::string detXml = Outer(saleData, det);
        TElement prod = FindElement(detXml, "prod");
        if (!prod.Found()) {
            throw EBadSaleData("item sem prod");
        }
        std::string prodXml = Inner(detXml, prod);
        // Example: qCom 2 and vUnCom 1.255 give vProd 2.51; with vDesc 0.10 and no vOutro, vItem
        // is 2.41.
        double vProd = Number(Value(prodXml, "qCom")) * Number(Value(prodXml, "vUnCom"));
        vProd = std::round(vProd * 100.0) / 100.0;
        double vItem = vProd - Number(Value(prodXml, "vDesc")) + Number(Value(prodXml, "vOutro"));
        totalProducts += vProd;
        total += vItem;
        ++itemCount;
        // vProd goes before indRegra when the product has it, otherwise at the end of prod; vItem
        // always goes last.
        std::size_t rule = prodXml.find("<indRegra>");
        std::string withValues = rule == std::string::npos
                                     ? prodXml + Tag("vProd", Money(vProd))
                                     : prodXml.substr(0, rule) + Tag("vProd", Money(vProd)) + prodXml.substr(rule);
        withValues += Tag("vItem", Money(vItem));
        // prod's positions are relative to detXml, because prod was found inside it.
        items += detXml.substr(0, prod.innerBegin) + withValues + detXml.substr(prod.innerEnd);
    }
    // A sale needs at least one det item inside infCFe.
    if (itemCount == 0) {
        throw EBadSaleData("venda sem itens");
    }

    double paid = 0.0;
    TElement pgto = FindElement(saleData, "pgto", infCFe.innerBegin, infCFe.innerEnd);
    std::string pgtoXml = Inner(saleData, pgto);
    // With no pgto, the payment total is 0 and the copied pgto content is empty.
    for (TElement vMP = FindElement(pgtoXml, "vMP"); vMP.Found(); vMP = FindElement(pgtoXml, "vMP", vMP.end)) {
        paid += Number(Inner(pgtoXml, vMP));
    }

    TIssued issued;
    issued.key = parts.key;
    issued.total = Money(total);
    // dest is copied as given; a sale without it gets an empty <dest/>.
    std::string dest = Outer(saleData, FindElement(saleData, "dest", infCFe.innerBegin, infCFe.innerEnd));
    issued.customer = Customer(dest);
    std::string qr = Base64(parts.key + "|" + Date(when) + Time(when) + "|" + issued.total);

    std::string& xml = issued.xml;
    xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CFe><infCFe Id=\"CFe" + parts.key + "\" versao=\"" + layout +
          "\" versaoDadosEnt=\"" + layout + "\" versaoSB=\"010000\">";
    xml += "<ide>" + Tag("cUF", Padded(device.uf, 2)) + Tag("cNF", parts.cnf) + Tag("mod", "59") +
           Tag("nserieSAT", Padded(device.serial, 9)) + Tag("nCFe", parts.nCFe) + Tag("dEmi", Date(when)) +
           Tag("hEmi", Time(when)) + Tag("cDV", parts.key.substr(43)) + Tag("tpAmb", "2") +
           Tag("CNPJ", Value(ideXml, "CNPJ")) + Tag("signAC", Value(ideXml, "signAC")) +
           Tag("assinaturaQRCODE", qr) + Tag("numeroCaixa", Value(ideXml, "numeroCaixa")) + "</ide>";
    xml += "<emit>" + Tag("CNPJ", emitterCnpj) + Tag("xNome", "EMPRESA DE DEMONSTRACAO LTDA") +
           "<enderEmit>" + Tag("xLgr", "RUA DO SIMULADOR") + Tag("nro", "100") + Tag("xBairro", "CENTRO") +
           Tag("xMun", "SAO PAULO") + Tag("CEP", "01001000") + "</enderEmit>" + Tag("IE", Value(emitXml, "IE"));
    std::string im = Value(emitXml, "IM");
    if (!im.empty()) {
        xml += Tag("IM", im);
    }
    xml += Tag("cRegTrib", "1");
    std::string regime = Value(emitXml, "cRegTribISSQN");
    if (!regime.empty()) {
        xml += Tag("cRegTribISSQN", regime);
    }
    xml += Tag("indRatISSQN", Value(emitXml, "indRatISSQN").empty() ? "N" : Value(emitXml, "indRatISSQN")) +
           "</emit>";
    xml += dest.empty() ? "<dest/>" : dest;
    xml += items;
    // Only the net difference between item values and product values appears: a net reduction goes
    // in vDesc, a net increase in vOutro, and the other is 0.00. Example: products 10.00 and total
    // 9.50 give vDesc 0.50 and vOutro 0.00.
    xml += "<total><ICMSTot>" + Tag("vICMS", "0.00") + Tag("vProd", Money(totalProducts)) +
           Tag("vDesc", Money(totalProducts > total ? totalProducts - total : 0.0)) + Tag("vPIS", "0.00") +
           Tag("vCOFINS", "0.00") + Tag("vPISST", "0.00") + Tag("vCOFINSST", "0.00") +
           Tag("vOutro", Money(total > totalProducts ? total - totalProducts : 0.0)) + "</ICMSTot>" +
           Tag("vCFe", issued.total) + "</total>";
    // Change is whatever was paid above the total; for example, 20.00 paid for 12.30 gives vTroco
    // 7.70. Underpayment gives 0.00.
    xml += "<pgto>" + pgtoXml + Tag("vTroco", Money(paid > total ? paid - total : 0.0)) + "</pgto>";
    std::string infAdic = Outer(saleData, FindElement(saleData, "infAdic", infCFe.innerBegin, infCFe.innerEnd));
    xml += infAdic;
    xml += "</infCFe>" + Signature(parts.key) + "</CFe>";
    return issued;
}

// The cancellation gets its own key and number. Its emitter CNPJ, CNPJ, numeroCaixa and emission
// date and time come from the sale's XML, and signAC comes from the cancellation data when
// present. Total and customer are copied from the sale.
TIssued BuildCancellation(const TIssued& sale, const std::string& cancellationData, const TDeviceIdentity& device,
                          int number, const std::tm& when)
{
    std::string emitXml = Value(sale.xml, "emit");
    TKeyParts parts = MakeKey(device, Value(emitXml, "CNPJ"), number, when);
    std::string saleIde = Value(sale.xml, "ide");
    std::string cancelIde = Value(cancellationData, "ide");
    std::string signAC = Value(cancelIde, "signAC");

    TIssued issued;
    issued.key = parts.key;
    issued.total = sale.total;
    issued.customer = sale.customer;
    std::string& xml = issued.xml;
    // chCanc names the cancelled sale's key. The sale's dEmi and hEmi come right after the infCFe
    // opening tag, before ide.
    xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CFeCanc><infCFe Id=\"CFe" + parts.key + "\" chCanc=\"CFe" +
          sale.key + "\" versao=\"0.07\">" + Tag("dEmi", Value(saleIde, "dEmi")) + Tag("hEmi", Value(saleIde, "hEmi"));
    xml += "<ide>" + Tag("cUF", Padded(device.uf, 2)) + Tag("cNF", parts.cnf) + Tag("mod", "59") +
           Tag("nserieSAT", Padded(device.serial, 9)) + Tag("nCFe", parts.nCFe) + Tag("dEmi", Date(when)) +
           Tag("hEmi", Time(when)) + Tag("cDV", parts.key.substr(43)) + Tag("tpAmb", "2") +
           Tag("CNPJ", Value(saleIde, "CNPJ")) + Tag("signAC", signAC.empty() ? Value(saleIde, "signAC") : signAC) +
           Tag("assinaturaQRCODE", Base64(parts.key)) + Tag("numeroCaixa", Value(saleIde, "numeroCaixa")) +
           "</ide>";
    // emit is copied from the sale unchanged.
    xml += "<emit>" + emitXml + "</emit>";
    std::string dest = Outer(sale.xml, FindElement(sale.xml, "dest"));
    xml += dest.empty() ? "<dest/>" : dest;
    xml += "<total>" + Tag("vCFe", sale.total) + "</total><infAdic/></infCFe>" + Signature(parts.key) + "</CFeCanc>";
    return issued;
}

// Standard Base64 with '=' padding: every 3 bytes become 4 characters, and a final 1 or 2 bytes
// become "xx==" or "xxx="; for example, "a" gives "YQ==" and "ab" gives "YWI=".
std::string Base64(const std::string& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        text += alphabet[(v >> 18) & 63];
        text += alphabet[(v >> 12) & 63];
        text += alphabet[(v >> 6) & 63];
        text += alphabet[v & 63];
    }
    // Missing bytes count as zero before the last group is split into 6-bit pieces.
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) {
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        text += alphabet[(v >> 18) & 63];
        text += alphabet[(v >> 12) & 63];
        text += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

} // namespace vsatsim
