/*
 * Builds sale and cancellation documents as single-line strings that start with a UTF-8 XML
 * declaration. Sale puts together a fixed ide and emit, the requested number of SaleItem items, an
 * empty total, the requested number of identical payment groups and a fixed infCpl. The tests vary
 * the items, payments, root attributes and cEAN to move a document across the limits of the
 * checks. Cancellation fills chCanc and the ide CNPJ into a fixed body whose other groups are
 * empty.
 */
#pragma once

// Sale and cancellation documents for tests and benchmarks, built the way the integrator's writer
// lays them out (no blanks between elements).

#include <string>

namespace tolmarlink_test {

// The exports tests cut this prefix off by its size when they build the expected rewritten text.
inline const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// A CNPJ whose check digits are right.
inline const std::string kValidCnpj = "11222333000181";
// 47 characters in all, CFe followed by 44 digits; kValidCnpj appears right after its first six
// digits.
inline const std::string kKey = "CFe35261211222333000181599000040190000011234560";

// An empty cean leaves out the cEAN element. The number fills both nItem and cProd, and every
// other value is fixed, with a vBC of 10.00 in PIS and COFINS.
inline std::string SaleItem(int number, const std::string& cean = "7891234567895") {
    return "<det nItem=\"" + std::to_string(number) + "\"><prod><cProd>" + std::to_string(number) +
           "</cProd>" + (cean.empty() ? "" : "<cEAN>" + cean + "</cEAN>") +
           "<xProd>Produto de teste</xProd><NCM>22021000</NCM><CFOP>5102</CFOP><uCom>UN</uCom>"
           "<qCom>1.0000</qCom><vUnCom>10.00</vUnCom><indRegra>A</indRegra></prod><imposto>"
           "<ICMS><ICMS00><Orig>0</Orig><CST>00</CST><pICMS>18.00</pICMS></ICMS00></ICMS>"
           "<PIS><PISAliq><CST>01</CST><vBC>10.00</vBC><pPIS>0.0165</pPIS></PISAliq></PIS>"
           "<COFINS><COFINSAliq><CST>01</CST><vBC>10.00</vBC><pCOFINS>0.0760</pCOFINS></COFINSAliq></COFINS>"
           "</imposto></det>";
}

// `items` sale items and `payments` payment groups; `rootAttributes` goes into <CFe ...>.
inline std::string Sale(int items = 1, int payments = 1, const std::string& rootAttributes = "",
                        const std::string& cean = "7891234567895") {
    std::string sale = kDeclaration + "<CFe" + rootAttributes +
                       "><infCFe versaoDadosEnt=\"0.07\"><ide><CNPJ>16716114000172</CNPJ>"
                       "<signAC>assinatura-da-software-house</signAC><numeroCaixa>001</numeroCaixa></ide>"
                       "<emit><CNPJ>" +
                       kValidCnpj +
                       "</CNPJ><IE>111111111111</IE><indRatISSQN>N</indRatISSQN></emit>"
                       "<dest></dest>";
    // Items are numbered from 1, so Sale(500) has nItem values 1 through 500.
    for (int i = 1; i <= items; ++i) {
        sale += SaleItem(i, cean);
    }
    sale += "<total></total><pgto>";
    // Every payment is the same MP group, so Sale(1, 11) differs from Sale() only by ten more MP
    // elements.
    for (int i = 0; i < payments; ++i) {
        sale += "<MP><cMP>01</cMP><vMP>10.00</vMP></MP>";
    }
    return sale + "</pgto><infAdic><infCpl>Obrigado</infCpl></infAdic></infCFe></CFe>";
}

// The default ide CNPJ has correct check digits; chCanc is put into the attribute without
// escaping.
inline std::string Cancellation(const std::string& chCanc = kKey,
                                const std::string& ideCnpj = "16716114000172") {
    return kDeclaration + "<CFeCanc><infCFe chCanc=\"" + chCanc + "\"><ide><CNPJ>" + ideCnpj +
           "</CNPJ><signAC>assinatura-da-software-house</signAC><numeroCaixa>001</numeroCaixa></ide>"
           "<emit></emit><dest></dest><total></total><infAdic></infAdic></infCFe></CFeCanc>";
}

}  // namespace tolmarlink_test
