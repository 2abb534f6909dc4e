/*
 * Parses CF-e XML with libxml2 and offers the case-insensitive lookups its readers use. Callers
 * first pass raw text through TextoDoDocumento so that the parser always receives UTF-8.
 * TXmlLeitor owns the parsed document and frees it with itself, and its static helpers walk nodes
 * of that document. The numeric helpers are lenient and read bad text as 0, while the date and
 * time helpers throw ESatErro on impossible values.
 */
#include "sat_client/xml_reader.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/code_page.h"
#include "sat_client/sat_error.h"
#include "sat_client/xml_writer.h"

namespace sat_client {
namespace {

// Lengths are compared first, so a name that is only a prefix never matches. A null name, which a
// node can lack, never matches either.
bool MesmoNome(const xmlChar* nome, std::string_view esperado) {
    if (nome == nullptr) {
        return false;
    }
    size_t tamanho = std::strlen(reinterpret_cast<const char*>(nome));
    if (tamanho != esperado.size()) {
        return false;
    }
    return strncasecmp(reinterpret_cast<const char*>(nome), esperado.data(), tamanho) == 0;
}

std::string Minusculas(std::string_view texto) {
    std::string saida(texto);
    std::transform(saida.begin(), saida.end(), saida.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return saida;
}

// The digits of a date or time element: the separators some writers use are skipped.
bool PartesNumericas(std::string_view texto, std::string& digitos) {
    for (char c : texto) {
        if (c >= '0' && c <= '9') {
            digitos += c;
        } else if (c != '-' && c != ':' && c != '/') {
            return false;
        }
    }
    return true;
}

// Reads the leading digits, giving 0 when there are none. The callers pass only substrings already
// checked to be digits.
int Numero(std::string_view digitos) {
    int valor = 0;
    std::from_chars(digitos.data(), digitos.data() + digitos.size(), valor);
    return valor;
}

}  // namespace

// Only the first 50 bytes are looked at, so a declaration placed later, or a document with no
// declaration, counts as not UTF-8.
bool DeclaraUtf8(std::string_view xml) {
    std::string inicio = Minusculas(xml.substr(0, 50));
    size_t encoding = inicio.find("encoding");
    return encoding != std::string::npos && inicio.find("utf-8", encoding) != std::string::npos;
}

std::string TextoDoDocumento(std::string_view xml) {
    if (DeclaraUtf8(xml)) {
        return std::string(xml);
    }
    return platform::AnsiToUtf8(xml);
}

TXmlLeitor::TXmlLeitor(std::string_view utf8) {
    xmlParserCtxtPtr contexto = xmlNewParserCtxt();
    if (contexto == nullptr) {
        throw ESatErro("Erro ao ler o XML: memória insuficiente");
    }
    // The text is always handed over as UTF-8 (the caller converted it), whatever its declaration
    // says. No DTD loading, no network, no entities beyond the predefined ones, and no messages on
    // the host process's standard error: the first error becomes the exception's text.
    int tamanho = static_cast<int>(std::min<size_t>(utf8.size(), 1u << 30));
    // The length is capped at 2^30 bytes to fit libxml2's int parameter, and text past that point
    // is not parsed.
    xmlDoc* doc = xmlCtxtReadMemory(contexto, utf8.data(), tamanho, nullptr, "UTF-8",
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // Used when the read fails without libxml2 recording an error message.
    std::string mensagem = "documento vazio";
    if (const xmlError* erro = xmlCtxtGetLastError(contexto); erro != nullptr && erro->message != nullptr) {
        mensagem = std::string(Aparar(erro->message));
    }
    // The error belongs to the context, so its message is copied before the context is freed.
    xmlFreeParserCtxt(contexto);
    // A document that parses but has no root element is rejected as well.
    if (doc == nullptr || xmlDocGetRootElement(doc) == nullptr) {
        xmlFreeDoc(doc);
        throw ESatErro("Erro ao ler o XML: " + mensagem);
    }
    FDoc.reset(doc);
}

xmlNode* TXmlLeitor::Raiz() const {
    return xmlDocGetRootElement(FDoc.get());
}

// Starts at `no` itself, then walks its following siblings, searching each element's children
// before moving on. The first match in document order wins. A null start returns null, and
// recursion depth follows nesting depth.
xmlNode* TXmlLeitor::Busca(xmlNode* no, std::string_view nome) {
    for (xmlNode* atual = no; atual != nullptr; atual = atual->next) {
        if (atual->type != XML_ELEMENT_NODE) {
            continue;
        }
        if (MesmoNome(atual->name, nome)) {
            return atual;
        }
        if (xmlNode* achado = Busca(atual->children, nome)) {
            return achado;
        }
    }
    return nullptr;
}

// Looks only one level down and returns the first match, so later siblings with the same name are
// never reached.
xmlNode* TXmlLeitor::Filho(xmlNode* no, std::string_view nome) {
    if (no == nullptr) {
        return nullptr;
    }
    for (xmlNode* filho = no->children; filho != nullptr; filho = filho->next) {
        if (filho->type == XML_ELEMENT_NODE && MesmoNome(filho->name, nome)) {
            return filho;
        }
    }
    return nullptr;
}

// The result joins the text of every descendant, not just the element's own text node.
std::string TXmlLeitor::Texto(xmlNode* no) {
    if (no == nullptr) {
        return {};
    }
    xmlChar* conteudo = xmlNodeGetContent(no);
    std::string texto = conteudo != nullptr ? reinterpret_cast<const char*>(conteudo) : "";
    xmlFree(conteudo);
    return texto;
}

std::string TXmlLeitor::Atributo(xmlNode* no, std::string_view nome) {
    if (no == nullptr) {
        return {};
    }
    for (xmlAttr* atributo = no->properties; atributo != nullptr; atributo = atributo->next) {
        if (MesmoNome(atributo->name, nome)) {
            // The final 1 asks libxml2 to substitute entity references in the value.
            xmlChar* valor = xmlNodeListGetString(no->doc, atributo->children, 1);
            std::string texto = valor != nullptr ? reinterpret_cast<const char*>(valor) : "";
            xmlFree(valor);
            return texto;
        }
    }
    return {};
}

// Trailing text is ignored, so "12abc" reads 12. Empty, missing or non-numeric text reads 0
// without an error.
int TXmlLeitor::InteiroDe(xmlNode* no, std::string_view nome) {
    std::string texto(Aparar(TextoDe(no, nome)));
    int valor = 0;
    std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    return valor;
}

// Only "." separates decimals, so "1,5" reads 1.
double TXmlLeitor::DecimalDe(xmlNode* no, std::string_view nome) {
    std::string texto(Aparar(TextoDe(no, nome)));
    double valor = 0;
    std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    return valor;
}

TDateTime TXmlLeitor::DataDe(xmlNode* no, std::string_view nome) {
    std::string texto(Aparar(TextoDe(no, nome)));
    if (texto.empty()) {
        return {};
    }
    std::string d;
    // After separators are removed exactly 8 digits must remain, which both "YYYYMMDD" and
    // "YYYY-MM-DD" give.
    if (!PartesNumericas(texto, d) || d.size() != 8) {
        throw ESatErro("Data inválida em <" + std::string(nome) + ">: " + texto);
    }
    TDateTime data{Numero(d.substr(0, 4)), Numero(d.substr(4, 2)), Numero(d.substr(6, 2)), 0, 0, 0};
    if (!IsValidDate(data.Year, data.Month, data.Day)) {
        throw ESatErro("Data inválida em <" + std::string(nome) + ">: " + texto);
    }
    return data;
}

TDateTime TXmlLeitor::HoraDe(xmlNode* no, std::string_view nome) {
    std::string texto(Aparar(TextoDe(no, nome)));
    if (texto.empty()) {
        return {};
    }
    std::string d;
    // Both "hhmmss" and "hh:mm:ss" leave 6 digits. The date part of the result stays zero.
    if (!PartesNumericas(texto, d) || d.size() != 6) {
        throw ESatErro("Hora inválida em <" + std::string(nome) + ">: " + texto);
    }
    TDateTime hora{0, 0, 0, Numero(d.substr(0, 2)), Numero(d.substr(2, 2)), Numero(d.substr(4, 2))};
    if (!IsValidTime(hora.Hour, hora.Minute, hora.Second)) {
        throw ESatErro("Hora inválida em <" + std::string(nome) + ">: " + texto);
    }
    return hora;
}

}  // namespace sat_client
