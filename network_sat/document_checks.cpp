/*
 * Runs the local checks on sale and cancellation documents before they go to the device. Each
 * check keeps a TXmlDiagnostics alive for its whole run, parses with the XML document classes and
 * validates against the shared Schemas instance. It then returns the flag together with either the
 * reserialized document or the caller's unchanged text.
 */
#include "network_sat/document_checks.h"

#include <algorithm>
#include <cstring>

#include "network_sat/sale_text.h"
#include "network_sat/schemas.h"
#include "network_sat/xml_diagnostics.h"
#include "network_sat/xml_documents.h"

namespace tolmarlink {

namespace {

// An empty text also counts as all zeros, since all_of holds on an empty range.
bool OnlyZeros(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '0'; });
}

// `weights` must have at least as many entries as `digits`. The weighted sum is taken modulo 11,
// and a remainder of 10 becomes 0; for example, a sum of 54 gives 54 % 11 = 10, so the digit is 0.
int CheckDigit(std::string_view digits, const int* weights) {
    int sum = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        sum += (digits[i] - '0') * weights[i];
    }
    const int remainder = sum % 11;
    return remainder == 10 ? 0 : remainder;
}

// Each stage stops at the first failure, and Extract runs only after the schema check passes.
bool CancellationPasses(ns_Xml::XmlDeCFeCancelar& document, std::string_view text, const char* chave) {
    if (!document.Load(text.data(), text.size())) {
        return false;
    }
    if (!Schemas::Instance().ValidateAgainst(TSchemaKind::Cancellation, document.Document())) {
        return false;
    }
    document.Extract();
    if (document.chCanc.empty() || OnlyZeros(document.chCanc)) {
        return false;
    }
    if (document.ideCNPJ.empty() || OnlyZeros(document.ideCNPJ) || !IsValidCnpj(document.ideCNPJ)) {
        return false;
    }
    // `chave` must have at least 44 characters and not be all zeros; the equality below then
    // requires chCanc to match it exactly.
    if (chave == nullptr || std::strlen(chave) < 44 || OnlyZeros(chave)) {
        return false;
    }
    return document.chCanc == chave;
}

}  // namespace

bool IsValidCnpj(std::string_view cnpj) {
    if (cnpj.size() != 14 ||
        !std::all_of(cnpj.begin(), cnpj.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    static const int kFirstWeights[] = {6, 7, 8, 9, 2, 3, 4, 5, 6, 7, 8, 9};
    static const int kSecondWeights[] = {5, 6, 7, 8, 9, 2, 3, 4, 5, 6, 7, 8, 9};
    return CheckDigit(cnpj.substr(0, 12), kFirstWeights) == cnpj[12] - '0' &&
           CheckDigit(cnpj.substr(0, 13), kSecondWeights) == cnpj[13] - '0';
}

TDocumentCheck CheckSale(std::string_view dadosVenda) {
    TXmlDiagnostics diagnostics;
    TDocumentCheck check;
    // A sale that parses is carried as serialized even when validation fails, which gives flag 0
    // with rewritten true.
    const std::string prepared = PrepareSaleText(dadosVenda);
    ns_Xml::XmlDeCFe document;
    if (!document.Load(prepared.data(), prepared.size())) {
        check.text.assign(dadosVenda);
    } else {
        check.flag = Schemas::Instance().ValidateAgainst(TSchemaKind::Sale, document.Document()) ? 1 : 0;
        check.rewritten = true;
        check.text = document.Serialize();
    }
    // Taken last, after every libxml2 call of the check has run.
    check.diagnostics = diagnostics.Messages();
    return check;
}

TDocumentCheck CheckCancellation(std::string_view dadosCancelamento, const char* chave) {
    TXmlDiagnostics diagnostics;
    TDocumentCheck check;
    ns_Xml::XmlDeCFeCancelar document;
    // Unlike a sale, a cancellation that parses but fails any later check still carries the
    // caller's own text.
    if (CancellationPasses(document, dadosCancelamento, chave)) {
        check.flag = 1;
        check.rewritten = true;
        check.text = document.Serialize();
    } else {
        check.text.assign(dadosCancelamento);
    }
    check.diagnostics = diagnostics.Messages();
    return check;
}

}  // namespace tolmarlink
