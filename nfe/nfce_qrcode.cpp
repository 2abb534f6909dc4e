#include "nfe/nfce_qrcode.h"

#include <openssl/sha.h>

#include "nfe/nfe_exception.h"
#include "nfe/xml_dom.h"

namespace nfe {

namespace {

std::string Hex(const unsigned char* data, size_t size) {
    static const char* const kDigits = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

std::string WithoutLeadingZeros(const std::string& text) {
    const size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? "0" : text.substr(first);
}

}  // namespace

std::string BuildInfNFeSupl(const TQRCodeInput& input) {
    if (input.IdCSC.empty() || input.CSC.empty()) {
        throw ENfeException("NFC-e sem Id Token (IdCSC) ou CSC configurado: QR Code não pode ser gerado");
    }
    if (input.UrlQRCode.empty() || input.UrlConsulta.empty()) {
        throw ENfeException("Endereço do QR Code ou da consulta da NFC-e não cadastrado");
    }
    std::string parameters = input.Chave + "|2|" + input.tpAmb + "|";
    if (input.tpEmis == "9") {
        const std::string day = input.dhEmi.size() >= 10 ? input.dhEmi.substr(8, 2) : std::string();
        parameters +=
            day + "|" + input.vNF + "|" +
            Hex(reinterpret_cast<const unsigned char*>(input.DigestValue.data()), input.DigestValue.size()) +
            "|";
    }
    parameters += WithoutLeadingZeros(input.IdCSC);
    const std::string hashed = parameters + input.CSC;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(hashed.data()), hashed.size(), digest);
    parameters += '|';
    parameters += Hex(digest, sizeof digest);
    return "<infNFeSupl><qrCode><![CDATA[" + input.UrlQRCode + "?p=" + parameters + "]]></qrCode><urlChave>" +
           XmlEscape(input.UrlConsulta) + "</urlChave></infNFeSupl>";
}

std::string InsertInfNFeSupl(const std::string& signedNFe, const std::string& infNFeSupl) {
    const size_t end = signedNFe.find("</infNFe>");
    if (end == std::string::npos) {
        throw ENfeException("NFC-e sem o elemento infNFe");
    }
    std::string text = signedNFe;
    text.insert(end + 9, infNFeSupl);
    return text;
}

}  // namespace nfe
