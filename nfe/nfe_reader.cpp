/*
 * Reads every NF-e or NFC-e found in an XML text into a TNfeReadResult. ReadNfeDocuments first
 * prepares the text, converting it to UTF-8 when nothing says how it is encoded. It then feeds the
 * text to a libxml2 SAX2 push parser whose callbacks drive one TSaxReader. The reader's frame
 * stack, skip depth and text buffer are the state shared by the start, end and character
 * callbacks; names map to tags through the sorted kTags table, GroupUnder decides which group may
 * nest where, and StoreLeaf writes each finished leaf into the document, item or payment being
 * read. A number that does not parse, a DOCTYPE or a parse error ends the read with one message
 * and no documents.
 */
#include "nfe/nfe_reader.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

#include "platform/code_page.h"

// The reader is a SAX handler rather than a walk over a parsed tree: a sale has to be read, converted
// and written in about the time libxml2 takes just to build a tree of it, and most of an NF-e is
// never read.
//
// It follows the layout's nesting with a stack. Each element is either a group the model knows
// (entered), a leaf (its text is collected and stored on its end tag, when its parent is a known
// group and its name a known field) or anything else (skipped with everything inside it). Outside
// an NFe every element is entered, which finds the NFe inside nfeProc, enviNFe or any wrapper.

namespace nfe {
namespace {

// Each element maps to one of these tags, and Other covers every name the model does not read.
// IcmsGroup, PisGroup and CofinsGroup have no row in kTags: GroupUnder gives them to whatever
// group sits inside ICMS, PIS or COFINS. One tag therefore stands for ICMS00, ICMSSN102, PISAliq
// and the rest.
enum class TTag {
    Other,
    // Groups.
    NFe,
    infNFe,
    ide,
    emit,
    dest,
    entrega,
    det,
    prod,
    comb,
    imposto,
    ICMS,
    IcmsGroup,
    PIS,
    PisGroup,
    COFINS,
    CofinsGroup,
    total,
    ICMSTot,
    pag,
    detPag,
    infAdic,
    // Leaves.
    cUF,
    cNF,
    natOp,
    mod,
    serie,
    nNF,
    dhEmi,
    tpAmb,
    CNPJ,
    CPF,
    idEstrangeiro,
    xNome,
    xFant,
    IE,
    IM,
    CRT,
    email,
    xLgr,
    nro,
    xCpl,
    xBairro,
    cMun,
    xMun,
    UF,
    infAdProd,
    cProd,
    cEAN,
    xProd,
    NCM,
    CEST,
    CFOP,
    uCom,
    qCom,
    vUnCom,
    vProd,
    vFrete,
    vSeg,
    vDesc,
    vOutro,
    cProdANP,
    descANP,
    vTotTrib,
    orig,
    CST,
    CSOSN,
    vBC,
    pICMS,
    vICMS,
    pPIS,
    qBCProd,
    vAliqProd,
    vPIS,
    pCOFINS,
    vCOFINS,
    indPag,
    tPag,
    xPag,
    vPag,
    vTroco,
    vNF,
    infAdFisco,
    infCpl,
};

// One row of the name table, pairing an element's local name with its tag.
struct TTagName {
    std::string_view Name;
    TTag Tag;
};

// Sorted by name for the binary search in `Lookup`.
constexpr TTagName kTags[] = {
    {"CEST", TTag::CEST},
    {"CFOP", TTag::CFOP},
    {"CNPJ", TTag::CNPJ},
    {"COFINS", TTag::COFINS},
    {"CPF", TTag::CPF},
    {"CRT", TTag::CRT},
    {"CSOSN", TTag::CSOSN},
    {"CST", TTag::CST},
    {"ICMS", TTag::ICMS},
    {"ICMSTot", TTag::ICMSTot},
    {"IE", TTag::IE},
    {"IM", TTag::IM},
    {"NCM", TTag::NCM},
    {"NFe", TTag::NFe},
    {"PIS", TTag::PIS},
    {"UF", TTag::UF},
    {"cEAN", TTag::cEAN},
    {"cMun", TTag::cMun},
    {"cNF", TTag::cNF},
    {"cProd", TTag::cProd},
    {"cProdANP", TTag::cProdANP},
    {"cUF", TTag::cUF},
    {"comb", TTag::comb},
    {"descANP", TTag::descANP},
    {"dest", TTag::dest},
    {"det", TTag::det},
    {"detPag", TTag::detPag},
    {"dhEmi", TTag::dhEmi},
    {"email", TTag::email},
    {"emit", TTag::emit},
    {"entrega", TTag::entrega},
    {"idEstrangeiro", TTag::idEstrangeiro},
    {"ide", TTag::ide},
    {"imposto", TTag::imposto},
    {"indPag", TTag::indPag},
    {"infAdFisco", TTag::infAdFisco},
    {"infAdProd", TTag::infAdProd},
    {"infAdic", TTag::infAdic},
    {"infCpl", TTag::infCpl},
    {"infNFe", TTag::infNFe},
    {"mod", TTag::mod},
    {"nNF", TTag::nNF},
    {"natOp", TTag::natOp},
    {"nro", TTag::nro},
    {"orig", TTag::orig},
    {"pCOFINS", TTag::pCOFINS},
    {"pICMS", TTag::pICMS},
    {"pPIS", TTag::pPIS},
    {"pag", TTag::pag},
    {"prod", TTag::prod},
    {"qBCProd", TTag::qBCProd},
    {"qCom", TTag::qCom},
    {"serie", TTag::serie},
    {"tPag", TTag::tPag},
    {"total", TTag::total},
    {"tpAmb", TTag::tpAmb},
    {"uCom", TTag::uCom},
    {"vAliqProd", TTag::vAliqProd},
    {"vBC", TTag::vBC},
    {"vCOFINS", TTag::vCOFINS},
    {"vDesc", TTag::vDesc},
    {"vFrete", TTag::vFrete},
    {"vICMS", TTag::vICMS},
    {"vNF", TTag::vNF},
    {"vOutro", TTag::vOutro},
    {"vPIS", TTag::vPIS},
    {"vPag", TTag::vPag},
    {"vProd", TTag::vProd},
    {"vSeg", TTag::vSeg},
    {"vTotTrib", TTag::vTotTrib},
    {"vTroco", TTag::vTroco},
    {"vUnCom", TTag::vUnCom},
    {"xBairro", TTag::xBairro},
    {"xCpl", TTag::xCpl},
    {"xFant", TTag::xFant},
    {"xLgr", TTag::xLgr},
    {"xMun", TTag::xMun},
    {"xNome", TTag::xNome},
    {"xPag", TTag::xPag},
    {"xProd", TTag::xProd},
};

// The order is byte order, so upper-case names come before lower-case ones ("UF" before "cEAN"). A
// row added out of place stops the build here instead of making Lookup miss it.
static_assert(std::is_sorted(std::begin(kTags), std::end(kTags),
                             [](const TTagName& a, const TTagName& b) { return a.Name < b.Name; }));

// Binary search for an exact name; a longer name sharing a prefix does not match. "ICMS00" lands
// on "ICMSTot", differs from it, and so returns Other; it is recognised only by prefix in
// GroupUnder.
TTag Lookup(std::string_view name) {
    auto it = std::lower_bound(std::begin(kTags), std::end(kTags), name,
                               [](const TTagName& entry, std::string_view key) { return entry.Name < key; });
    return it != std::end(kTags) && it->Name == name ? it->Tag : TTag::Other;
}

// The group a known child enters under a known parent, or Other when the child is not a group there.
TTag GroupUnder(TTag parent, TTag child, std::string_view childName) {
    // Only the layout's nesting is accepted. A known group under the wrong parent (a prod directly
    // under infNFe, say) comes back Other and StartElement skips it whole, so its leaves cannot
    // land in the wrong part of the model.
    switch (parent) {
        case TTag::NFe:
            return child == TTag::infNFe ? child : TTag::Other;
        case TTag::infNFe:
            switch (child) {
                case TTag::ide:
                case TTag::emit:
                case TTag::dest:
                case TTag::entrega:
                case TTag::det:
                case TTag::total:
                case TTag::pag:
                case TTag::infAdic:
                    return child;
                default:
                    return TTag::Other;
            }
        case TTag::det:
            return child == TTag::prod || child == TTag::imposto ? child : TTag::Other;
        case TTag::prod:
            return child == TTag::comb ? child : TTag::Other;
        case TTag::imposto:
            return child == TTag::ICMS || child == TTag::PIS || child == TTag::COFINS ? child : TTag::Other;
        // Each tax holds exactly one group, whose name tells its kind (ICMS00, ICMSSN102, PISAliq...).
        case TTag::ICMS:
            // Any name with the prefix is taken: ICMS00 and ICMSSN102 both become IcmsGroup, and
            // EnterGroup records the actual name in Grupo.
            return childName.starts_with("ICMS") ? TTag::IcmsGroup : TTag::Other;
        case TTag::PIS:
            return childName.starts_with("PIS") ? TTag::PisGroup : TTag::Other;
        case TTag::COFINS:
            return childName.starts_with("COFINS") ? TTag::CofinsGroup : TTag::Other;
        case TTag::total:
            return child == TTag::ICMSTot ? child : TTag::Other;
        case TTag::pag:
            return child == TTag::detPag ? child : TTag::Other;
        default:
            return TTag::Other;
    }
}

// A group's frame may hold child elements; any other frame is a leaf, and a child inside a leaf
// makes it Broken. ICMS, PIS and COFINS count as groups even though each only wraps one inner
// group.
bool IsGroup(TTag tag) {
    switch (tag) {
        case TTag::NFe:
        case TTag::infNFe:
        case TTag::ide:
        case TTag::emit:
        case TTag::dest:
        case TTag::entrega:
        case TTag::det:
        case TTag::prod:
        case TTag::comb:
        case TTag::imposto:
        case TTag::ICMS:
        case TTag::IcmsGroup:
        case TTag::PIS:
        case TTag::PisGroup:
        case TTag::COFINS:
        case TTag::CofinsGroup:
        case TTag::total:
        case TTag::ICMSTot:
        case TTag::pag:
        case TTag::detPag:
        case TTag::infAdic:
            return true;
        default:
            return false;
    }
}

// One open element on the reader's stack, from the outermost wrapper down to the element being
// read.
struct TFrame {
    TTag Tag;
    // The element's name, valid while the parser lives (libxml2 keeps names in its dictionary).
    std::string_view Name;
    // A leaf that turned out to hold elements is no field.
    bool Broken = false;
};

// Text that is only whitespace gives an empty view, which the number readers take as 0 and the
// text fields store as empty. For example, "  12\n" gives "12".
std::string_view Trim(std::string_view s) {
    constexpr std::string_view kSpace = " \t\r\n";
    const auto first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Keeps the parse state between callbacks. FDocument, FItem and FPayment point at the document,
// item and payment being filled, so a leaf is stored without searching.
class TSaxReader {
public:
    TNfeReadResult Result;

    // Inside a skipped element only the depth is counted, so nothing below it is looked up or
    // pushed.
    void StartElement(const xmlChar* localName, int attributeCount, const xmlChar** attributes) {
        if (FSkipDepth > 0) {
            ++FSkipDepth;
            return;
        }
        const std::string_view name(reinterpret_cast<const char*>(localName));
        const TTag tag = Lookup(name);
        // Outside an NFe, every element is pushed as Other so the stack stays matched with the end
        // tags. An NFe starts a new document at the end of Result.Documents. An NFe met inside an
        // NFe is skipped, because GroupUnder admits only infNFe under NFe, so documents never
        // nest.
        if (FDocument == nullptr) {
            if (tag == TTag::NFe) {
                FDocument = &Result.Documents.emplace_back();
                FStack.push_back({TTag::NFe, name});
            } else {
                FStack.push_back({TTag::Other, name});
            }
            return;
        }
        TFrame& parent = FStack.back();
        // A child inside a leaf: the leaf is marked so its text is not stored, and the child is
        // skipped with everything in it. Text after the child still collects, but the Broken flag
        // discards it at the end tag.
        if (!IsGroup(parent.Tag)) {
            parent.Broken = true;
            FSkipDepth = 1;
            return;
        }
        // There are three outcomes. A group allowed under this parent is entered. A known leaf
        // name starts collecting text whatever its parent is, and StoreLeaf later decides whether
        // that parent wants it. A known group out of place, or an unknown name, is skipped.
        const TTag group = GroupUnder(parent.Tag, tag, name);
        if (group != TTag::Other) {
            EnterGroup(group, name, attributeCount, attributes);
            FStack.push_back({group, name});
        } else if (tag != TTag::Other && !IsGroup(tag)) {
            FStack.push_back({tag, name});
            FText.clear();
            FCollecting = true;
        } else {
            FSkipDepth = 1;
        }
    }

    // Mirrors StartElement: a skipped end tag only lowers the depth, and any other end tag pops
    // the frame its start tag pushed.
    void EndElement() {
        if (FSkipDepth > 0) {
            --FSkipDepth;
            return;
        }
        const TFrame frame = FStack.back();
        FStack.pop_back();
        // The end of a wrapper element outside a document needs nothing beyond the pop.
        if (FDocument == nullptr) {
            return;
        }
        // Closing the NFe returns the reader to searching, so a later NFe in the same text starts
        // another document.
        if (frame.Tag == TTag::NFe) {
            FDocument = nullptr;
        } else if (!IsGroup(frame.Tag)) {
            FCollecting = false;
            if (!frame.Broken) {
                // StoreLeaf reads the parent from the top of the stack, which after the pop above
                // is the group holding this leaf.
                StoreLeaf(frame.Tag, frame.Name, Trim(FText));
            }
        }
    }

    // libxml2 may deliver one text node in several calls, so the pieces are appended until the
    // leaf's end tag.
    void Characters(const xmlChar* text, int length) {
        if (FCollecting && FSkipDepth == 0) {
            FText.append(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
        }
    }

    // The first error wins; the parser is stopped by the caller.
    void Fail(std::string message) {
        if (Result.Error.empty()) {
            Result.Error = std::move(message);
        }
    }

private:
    // Runs on a group's start tag, before its frame is pushed. For det and detPag it appends a new
    // entry, which becomes the one that following leaves are stored in.
    void EnterGroup(TTag group, std::string_view name, int attributeCount, const xmlChar** attributes) {
        switch (group) {
            case TTag::infNFe:
                // A missing attribute leaves the field empty.
                FDocument->infNFe.Id = Attribute("Id", attributeCount, attributes);
                FDocument->infNFe.versao = Attribute("versao", attributeCount, attributes);
                break;
            case TTag::det: {
                FItem = &FDocument->Det.emplace_back();
                const std::string nItem = Attribute("nItem", attributeCount, attributes);
                // nItem is checked as a number like any leaf, and "det/@nItem" is its name in the
                // error path.
                FItem->nItem = static_cast<std::int32_t>(Integer("det/@nItem", nItem));
                break;
            }
            case TTag::detPag:
                FPayment = &FDocument->pag.detPag.emplace_back();
                break;
            case TTag::IcmsGroup:
                // The group's own element name, such as "ICMS00" or "PISAliq", records which group
                // the item carries.
                FItem->imposto.ICMS.Grupo = name;
                break;
            case TTag::PisGroup:
                FItem->imposto.PIS.Grupo = name;
                break;
            case TTag::CofinsGroup:
                FItem->imposto.COFINS.Grupo = name;
                break;
            default:
                break;
        }
    }

    // Only attributes without a namespace prefix match. The value is cut between its start and end
    // pointers because it is not terminated where it ends.
    static std::string Attribute(std::string_view wanted, int count, const xmlChar** attributes) {
        // SAX2 passes five pointers per attribute: local name, prefix, URI, value start, value end.
        for (int i = 0; i < count; ++i) {
            const xmlChar** a = attributes + 5 * i;
            if (a[1] == nullptr && wanted == reinterpret_cast<const char*>(a[0])) {
                return std::string(reinterpret_cast<const char*>(a[3]), static_cast<size_t>(a[4] - a[3]));
            }
        }
        return {};
    }

    // Where the value stands, for the error message: the path from infNFe, with the item number.
    std::string Where(std::string_view leaf) const {
        // The stack is walked from the outside in, leaving out every frame up to and including
        // infNFe. For a vProd in the third item the stack holds NFe, infNFe, det and prod, giving
        // "det[3]/prod/vProd". For the det attribute the stack still ends at infNFe, giving
        // "det/@nItem".
        std::string path;
        bool inside = false;
        for (const TFrame& frame : FStack) {
            if (frame.Tag == TTag::infNFe) {
                inside = true;
                continue;
            }
            if (!inside) {
                continue;
            }
            path.append(frame.Name);
            // Only one det is open at a time and FItem is its item, so that item's nItem labels
            // the det step.
            if (frame.Tag == TTag::det && FItem != nullptr) {
                path += "[" + std::to_string(FItem->nItem) + "]";
            }
            path += '/';
        }
        path.append(leaf);
        return path;
    }

    // Empty text reads as 0 without an error. Any other text must be all digits within 0 .. max.
    // "12a" stops at the 'a', "-5" is below 0, and a value above the limit fails; the limit is
    // INT32_MAX unless the caller passes INT64_MAX. Each failure records one error, for example
    // 'NF-e com número inválido em ide/nNF: "12a"', and returns 0.
    std::int64_t Integer(std::string_view leaf, std::string_view text, std::int64_t max = INT32_MAX) {
        if (text.empty()) {
            return 0;
        }
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > max) {
            Fail("NF-e com número inválido em " + Where(leaf) + ": \"" + std::string(text) + "\"");
            return 0;
        }
        return value;
    }

    // The layout writes decimals with a point, no sign and no exponent ("1234.5600").
    double Decimal(std::string_view leaf, std::string_view text) {
        // As with Integer, empty text reads as 0. The character check comes first because
        // from_chars would accept a sign. "1,50" and "-1" fail that check. "1.2.3" passes it but
        // fails when the parse stops at the second point. "." alone fails inside from_chars.
        if (text.empty()) {
            return 0;
        }
        const bool plain =
            std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
        double value = 0;
        const auto [end, ec] =
            std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
        if (!plain || ec != std::errc() || end != text.data() + text.size()) {
            Fail("NF-e com valor inválido em " + Where(leaf) + ": \"" + std::string(text) + "\"");
            return 0;
        }
        return value;
    }

    // Called on a leaf's end tag with its trimmed text. The parent group chooses the switch, so a
    // name shared by several groups (CNPJ under emit, dest or entrega; vProd under prod or
    // ICMSTot) goes to the right field. A known leaf under a group that does not hold it is
    // dropped.
    void StoreLeaf(TTag tag, std::string_view name, std::string_view text) {
        TNFe& doc = *FDocument;
        switch (FStack.back().Tag) {
            case TTag::ide:
                switch (tag) {
                    case TTag::cUF:
                        doc.Ide.cUF = static_cast<std::int32_t>(Integer(name, text));
                        break;
                    case TTag::cNF:
                        doc.Ide.cNF = text;
                        break;
                    case TTag::natOp:
                        doc.Ide.natOp = text;
                        break;
                    case TTag::mod:
                        doc.Ide.mod = static_cast<std::int32_t>(Integer(name, text));
                        break;
                    case TTag::serie:
                        doc.Ide.serie = static_cast<std::int32_t>(Integer(name, text));
                        break;
                    case TTag::nNF:
                        doc.Ide.nNF = Integer(name, text, INT64_MAX);
                        break;
                    case TTag::dhEmi:
                        doc.Ide.dhEmi = text;
                        break;
                    case TTag::tpAmb:
                        doc.Ide.tpAmb = static_cast<std::int32_t>(Integer(name, text));
                        break;
                    default:
                        break;
                }
                break;
            case TTag::emit:
                switch (tag) {
                    case TTag::CNPJ:
                        doc.Emit.CNPJ = text;
                        break;
                    case TTag::CPF:
                        doc.Emit.CPF = text;
                        break;
                    case TTag::xNome:
                        doc.Emit.xNome = text;
                        break;
                    case TTag::xFant:
                        doc.Emit.xFant = text;
                        break;
                    case TTag::IE:
                        doc.Emit.IE = text;
                        break;
                    case TTag::IM:
                        doc.Emit.IM = text;
                        break;
                    case TTag::CRT:
                        doc.Emit.CRT = static_cast<std::int32_t>(Integer(name, text));
                        break;
                    default:
                        break;
                }
                break;
            case TTag::dest:
                switch (tag) {
                    case TTag::CNPJ:
                        doc.Dest.CNPJ = text;
                        break;
                    case TTag::CPF:
                        doc.Dest.CPF = text;
                        break;
                    case TTag::idEstrangeiro:
                        doc.Dest.idEstrangeiro = text;
                        break;
                    case TTag::xNome:
                        doc.Dest.xNome = text;
                        break;
                    case TTag::IE:
                        doc.Dest.IE = text;
                        break;
                    case TTag::email:
                        doc.Dest.email = text;
                        break;
                    default:
                        break;
                }
                break;
            case TTag::entrega:
                switch (tag) {
                    case TTag::CNPJ:
                        doc.Entrega.CNPJ = text;
                        break;
                    case TTag::CPF:
                        doc.Entrega.CPF = text;
                        break;
                    case TTag::xNome:
                        doc.Entrega.xNome = text;
                        break;
                    case TTag::xLgr:
                        doc.Entrega.xLgr = text;
                        break;
                    case TTag::nro:
                        doc.Entrega.nro = text;
                        break;
                    case TTag::xCpl:
                        doc.Entrega.xCpl = text;
                        break;
                    case TTag::xBairro:
                        doc.Entrega.xBairro = text;
                        break;
                    case TTag::cMun:
                        doc.Entrega.cMun = text;
                        break;
                    case TTag::xMun:
                        doc.Entrega.xMun = text;
                        break;
                    case TTag::UF:
                        doc.Entrega.UF = text;
                        break;
                    default:
                        break;
                }
                break;
            // FItem is the item whose det is open, set when that det was entered.
            case TTag::det:
                if (tag == TTag::infAdProd) {
                    FItem->infAdProd = text;
                }
                break;
            case TTag::prod: {
                TProd& prod = FItem->prod;
                switch (tag) {
                    case TTag::cProd:
                        prod.cProd = text;
                        break;
                    case TTag::cEAN:
                        prod.cEAN = text;
                        break;
                    case TTag::xProd:
                        prod.xProd = text;
                        break;
                    case TTag::NCM:
                        prod.NCM = text;
                        break;
                    case TTag::CEST:
                        prod.CEST = text;
                        break;
                    case TTag::CFOP:
                        prod.CFOP = text;
                        break;
                    case TTag::uCom:
                        prod.uCom = text;
                        break;
                    case TTag::qCom:
                        prod.qCom = Decimal(name, text);
                        break;
                    case TTag::vUnCom:
                        prod.vUnCom = Decimal(name, text);
                        break;
                    case TTag::vProd:
                        prod.vProd = Decimal(name, text);
                        break;
                    case TTag::vFrete:
                        prod.vFrete = Decimal(name, text);
                        break;
                    case TTag::vSeg:
                        prod.vSeg = Decimal(name, text);
                        break;
                    case TTag::vDesc:
                        prod.vDesc = Decimal(name, text);
                        break;
                    case TTag::vOutro:
                        prod.vOutro = Decimal(name, text);
                        break;
                    default:
                        break;
                }
                break;
            }
            case TTag::comb:
                if (tag == TTag::cProdANP) {
                    // cProdANP takes the 64-bit limit, as nNF does, instead of the 32-bit default.
                    FItem->prod.comb.cProdANP = Integer(name, text, INT64_MAX);
                } else if (tag == TTag::descANP) {
                    FItem->prod.comb.descANP = text;
                }
                break;
            case TTag::imposto:
                if (tag == TTag::vTotTrib) {
                    FItem->imposto.vTotTrib = Decimal(name, text);
                }
                break;
            // These fields are shared by every ICMS group kind; a field the carried group lacks
            // keeps its default.
            case TTag::IcmsGroup: {
                TICMS& icms = FItem->imposto.ICMS;
                switch (tag) {
                    case TTag::orig:
                        icms.orig = text;
                        break;
                    case TTag::CST:
                        icms.CST = text;
                        break;
                    case TTag::CSOSN:
                        icms.CSOSN = text;
                        break;
                    case TTag::vBC:
                        icms.vBC = Decimal(name, text);
                        break;
                    case TTag::pICMS:
                        icms.pICMS = Decimal(name, text);
                        break;
                    case TTag::vICMS:
                        icms.vICMS = Decimal(name, text);
                        break;
                    default:
                        break;
                }
                break;
            }
            // PIS and COFINS use the same names vBC, qBCProd and vAliqProd; the open group decides
            // which tax receives them.
            case TTag::PisGroup: {
                TPIS& pis = FItem->imposto.PIS;
                switch (tag) {
                    case TTag::CST:
                        pis.CST = text;
                        break;
                    case TTag::vBC:
                        pis.vBC = Decimal(name, text);
                        break;
                    case TTag::pPIS:
                        pis.pPIS = Decimal(name, text);
                        break;
                    case TTag::qBCProd:
                        pis.qBCProd = Decimal(name, text);
                        break;
                    case TTag::vAliqProd:
                        pis.vAliqProd = Decimal(name, text);
                        break;
                    case TTag::vPIS:
                        pis.vPIS = Decimal(name, text);
                        break;
                    default:
                        break;
                }
                break;
            }
            case TTag::CofinsGroup: {
                TCOFINS& cofins = FItem->imposto.COFINS;
                switch (tag) {
                    case TTag::CST:
                        cofins.CST = text;
                        break;
                    case TTag::vBC:
                        cofins.vBC = Decimal(name, text);
                        break;
                    case TTag::pCOFINS:
                        cofins.pCOFINS = Decimal(name, text);
                        break;
                    case TTag::qBCProd:
                        cofins.qBCProd = Decimal(name, text);
                        break;
                    case TTag::vAliqProd:
                        cofins.vAliqProd = Decimal(name, text);
                        break;
                    case TTag::vCOFINS:
                        cofins.vCOFINS = Decimal(name, text);
                        break;
                    default:
                        break;
                }
                break;
            }
            // Only the three totals the model holds are read from ICMSTot; its other amounts are
            // dropped.
            case TTag::ICMSTot:
                switch (tag) {
                    case TTag::vProd:
                        doc.Total.vProd = Decimal(name, text);
                        break;
                    case TTag::vDesc:
                        doc.Total.vDesc = Decimal(name, text);
                        break;
                    case TTag::vNF:
                        doc.Total.vNF = Decimal(name, text);
                        break;
                    default:
                        break;
                }
                break;
            case TTag::pag:
                if (tag == TTag::vTroco) {
                    doc.pag.vTroco = Decimal(name, text);
                }
                break;
            case TTag::detPag:
                switch (tag) {
                    case TTag::indPag:
                        FPayment->indPag = text;
                        break;
                    case TTag::tPag:
                        FPayment->tPag = text;
                        break;
                    case TTag::xPag:
                        FPayment->xPag = text;
                        break;
                    case TTag::vPag:
                        FPayment->vPag = Decimal(name, text);
                        break;
                    default:
                        break;
                }
                break;
            case TTag::infAdic:
                if (tag == TTag::infCpl) {
                    doc.InfAdic.infCpl = text;
                } else if (tag == TTag::infAdFisco) {
                    doc.InfAdic.infAdFisco = text;
                }
                break;
            default:
                break;
        }
    }

    // The open elements; while a leaf's text is collected, the leaf's frame is on top.
    std::vector<TFrame> FStack;
    // The number of open elements being skipped, counting the one that started the skip; 0 means
    // reading.
    int FSkipDepth = 0;
    // True from a leaf's start tag to its end tag.
    bool FCollecting = false;
    // The current leaf's text, cleared at each leaf's start tag.
    std::string FText;
    // The document being filled, pointing into Result.Documents, or null between NFe elements.
    TNFe* FDocument = nullptr;
    // The item whose det is open; each later det replaces it.
    TDet* FItem = nullptr;
    // The payment whose detPag is open; each later detPag replaces it.
    TDetPag* FPayment = nullptr;
};

// The handlers receive the parser context as their user data, and the reader rides in that
// context's _private field.
TSaxReader& ReaderOf(void* ctx) {
    auto* parser = static_cast<xmlParserCtxtPtr>(ctx);
    return *static_cast<TSaxReader*>(parser->_private);
}

// The SAX2 start callback; the prefix, URI, namespace and defaulted-attribute arguments are not
// used.
void OnStartElement(void* ctx, const xmlChar* localName, const xmlChar*, const xmlChar*, int, const xmlChar**,
                    int attributeCount, int, const xmlChar** attributes) {
    TSaxReader& reader = ReaderOf(ctx);
    reader.StartElement(localName, attributeCount, attributes);
    // Stops the parse as soon as the reader has failed, so no later element is read on top of a
    // rejected value.
    if (!reader.Result.Error.empty()) {
        xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
    }
}

// A value checked at an end tag may have failed, and the parse stops there too.
void OnEndElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    TSaxReader& reader = ReaderOf(ctx);
    reader.EndElement();
    if (!reader.Result.Error.empty()) {
        xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
    }
}

// Both text and CDATA arrive here; the reader keeps only text that belongs to a leaf being
// collected.
void OnCharacters(void* ctx, const xmlChar* text, int length) {
    ReaderOf(ctx).Characters(text, length);
}

// Any DOCTYPE, with or without declarations, ends the read with this message, so a text carrying a
// DTD or declared entities never yields a document.
void OnInternalSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    ReaderOf(ctx).Fail("XML com DOCTYPE não é aceito como NF-e");
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

// Parse errors are collected from the context after the parse; nothing goes to standard error.
void OnStructuredError(void*, xmlErrorPtr) {}

// Looks for the word "encoding" in the XML declaration, after an optional UTF-8 byte-order mark; a
// text without a declaration has none.
bool HasEncodingDeclaration(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    if (!text.starts_with("<?xml")) {
        return false;
    }
    const auto end = text.find("?>");
    return text.substr(0, end).find("encoding") != std::string_view::npos;
}

// Detects a UTF-16 byte-order mark in either byte order.
bool HasUtf16Mark(std::string_view text) {
    return text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF");
}

// Turns libxml2's last error into "XML inválido (linha N): detail", trimming trailing newlines and
// spaces from the detail. Without an error record, the message stays "XML inválido".
std::string ParserError(xmlParserCtxtPtr parser) {
    const xmlError* error = xmlCtxtGetLastError(parser);
    std::string message = "XML inválido";
    if (error != nullptr && error->message != nullptr) {
        std::string detail = error->message;
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) {
            detail.pop_back();
        }
        message += " (linha " + std::to_string(error->line) + "): " + detail;
    }
    return message;
}

}  // namespace

// Returns every NF-e found, or an empty list with the reason in Error. A well-formed text without
// an NFe returns no documents and no error, leaving the caller to treat that as a failure.
TNfeReadResult ReadNfeDocuments(std::string_view text) {
    static std::once_flag initialised;
    // libxml2's global state is set up once per process, however many calls or threads read.
    std::call_once(initialised, [] { xmlInitParser(); });

    std::string converted;
    // Text that declares its encoding, or starts with a UTF-16 mark, is left to libxml2 to decode.
    // Any other text that is not valid UTF-8 is converted with platform::AnsiToUtf8. `converted`
    // owns the bytes that `text` then views until the function returns.
    if (!HasEncodingDeclaration(text) && !HasUtf16Mark(text) && !platform::IsValidUtf8(text)) {
        converted = platform::AnsiToUtf8(text);
        text = converted;
    }

    // The handler is zeroed so every callback not set here is absent. The SAX2 magic number makes
    // libxml2 call the namespace-aware element callbacks set below.
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = OnStartElement;
    handler.endElementNs = OnEndElement;
    handler.characters = OnCharacters;
    handler.cdataBlock = OnCharacters;
    handler.internalSubset = OnInternalSubset;
    handler.serror = OnStructuredError;

    TSaxReader reader;
    // Creates a push parser, fed below in chunks, with no file name and no initial bytes.
    xmlParserCtxtPtr parser = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr);
    if (parser == nullptr) {
        reader.Result.Error = "Memória insuficiente para ler o XML";
        return std::move(reader.Result);
    }
    // The handlers get the parser context, so they can stop it; the reader rides along in _private.
    parser->_private = &reader;
    // The context itself is passed to each callback, which ReaderOf relies on.
    parser->userData = parser;
    // NONET keeps the parser from fetching anything over the network, and NOCDATA delivers CDATA
    // sections as ordinary text.
    xmlCtxtUseOptions(parser, XML_PARSE_NONET | XML_PARSE_NOCDATA);

    // xmlParseChunk takes an int length; feed larger texts in pieces.
    constexpr size_t kChunk = 1 << 30;
    bool ok = true;
    do {
        // Each call takes at most 1 GiB, and the call holding the last byte ends the parse. A 2.5
        // GiB text goes as 1, 1 and 0.5 GiB, with only the third marked last. An empty text still
        // makes one ending call with no bytes.
        const size_t size = std::min(text.size(), kChunk);
        const bool last = size == text.size();
        // The loop stops at the first chunk the parser rejects, or once the reader has recorded an
        // error.
        ok = xmlParseChunk(parser, text.data(), static_cast<int>(size), last ? 1 : 0) == 0;
        text.remove_prefix(size);
    } while (ok && !text.empty() && reader.Result.Error.empty());

    // A reader error comes first. Otherwise, a rejected chunk or a text libxml2 found not
    // well-formed is described from the parser's last error.
    if (reader.Result.Error.empty() && (!ok || !parser->wellFormed)) {
        reader.Result.Error = ParserError(parser);
    }
    xmlFreeParserCtxt(parser);
    // Documents are returned only when the whole text read without an error, so one bad value in
    // the second NFe also discards the first.
    if (!reader.Result.Error.empty()) {
        reader.Result.Documents.clear();
    }
    return std::move(reader.Result);
}

}  // namespace nfe
