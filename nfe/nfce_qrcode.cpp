/*
 * Builds the NFC-e infNFeSupl element with its QR code and splices it into a signed NFe text.
 * BuildInfNFeSupl uses version 2 parameters, hashed with the CSC, or version 3 parameters, signed
 * by the caller's callback only when tpEmis is "9". The result goes into CDATA next to the escaped
 * consultation address. InsertInfNFeSupl places the element right after infNFe's end tag.
 */
#include "nfe/nfce_qrcode.h"

#include <openssl/sha.h>

#include <cctype>

#include "nfe/base64_text.h"
#include "nfe/nfe_exception.h"
#include "nfe/xml_dom.h"

namespace nfe {

namespace {

std::string Hex(const unsigned char* data, size_t size) {
    static const char* const kDigits = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // Writes the high nibble, then the low nibble: two upper-case digits per byte.
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

// The authorisers compare digVal with the manual's lower-case example; the hash stays upper case.
std::string LowerHex(const std::string& bytes) {
    std::string text = Hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string WithoutLeadingZeros(const std::string& text) {
    const size_t first = text.find_first_not_of('0');
    // "000001" gives "1"; an id made only of zeros, or an empty one, becomes "0".
    return first == std::string::npos ? "0" : text.substr(first);
}

// The day of month as dhEmi writes it, in the emitter's own offset: converting to UTC first would
// give the next day for a sale after 21:00 in Brasília and the authoriser would refuse the QR code.
std::string Day(const std::string& dhEmi) {
    // Indexes 8 and 9 of dhEmi are taken as the day. Text that is shorter than 10 characters or
    // has non-digits there is refused.
    if (dhEmi.size() < 10 || !std::isdigit(static_cast<unsigned char>(dhEmi[8])) ||
        !std::isdigit(static_cast<unsigned char>(dhEmi[9]))) {
        throw ENfeException("NFC-e com dhEmi inválido (\"" + dhEmi +
                            "\"): o QR Code da emissão em contingência não pode ser gerado");
    }
    return dhEmi.substr(8, 2);
}

std::string VersionTwoParameters(const TQRCodeInput& input) {
    if (input.IdCSC.empty() || input.CSC.empty()) {
        throw ENfeException("NFC-e sem Id Token (IdCSC) ou CSC configurado: QR Code não pode ser gerado");
    }
    std::string parameters = input.Chave + "|2|" + input.tpAmb + "|";
    // Only tpEmis "9" adds the day, vNF and digest. Otherwise the parameters are the key, the
    // version, tpAmb and IdCSC.
    if (input.tpEmis == "9") {
        parameters += Day(input.dhEmi) + "|" + input.vNF + "|" + LowerHex(input.DigestValue) + "|";
    }
    parameters += WithoutLeadingZeros(input.IdCSC);
    // The CSC is hashed after the parameters but never appears in the output. Only the 40
    // upper-case hex digits of the SHA-1 are appended.
    const std::string hashed = parameters + input.CSC;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(hashed.data()), hashed.size(), digest);
    return parameters + "|" + Hex(digest, sizeof digest);
}

std::string VersionThreeParameters(const TQRCodeInput& input, const TQRCodeSigner& sign) {
    std::string parameters = input.Chave + "|3|" + input.tpAmb;
    // When tpEmis is not "9", no signature is made, so sign may be empty.
    if (input.tpEmis != "9") {
        return parameters;
    }
    if (!sign) {
        throw ENfeException(
            "QR Code versão 3 da NFC-e em contingência sem a chave do certificado para assinar");
    }
    // A foreign recipient's id is never in the QR code: only its type is.
    const std::string idDest = input.DestIdTipo == "1" || input.DestIdTipo == "2" ? input.DestId : "";
    parameters += "|" + Day(input.dhEmi) + "|" + input.vNF + "|" + input.DestIdTipo + "|" + idDest;
    // The callback signs exactly the parameter string, and its raw bytes are Base64-encoded after
    // the last '|'.
    const std::string signature = sign(parameters);
    return parameters + "|" +
           Base64Encode(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
}

}  // namespace

std::string BuildInfNFeSupl(const TQRCodeInput& input, const TQRCodeSigner& sign) {
    if (input.UrlQRCode.empty() || input.UrlConsulta.empty()) {
        throw ENfeException("Endereço do QR Code ou da consulta da NFC-e não cadastrado");
    }
    const std::string parameters = input.Versao == TVersaoQRCode::veqr300
                                       ? VersionThreeParameters(input, sign)
                                       : VersionTwoParameters(input);
    // The URL and parameters go into CDATA unescaped, while the consultation address is escaped as
    // element text.
    return "<infNFeSupl><qrCode><![CDATA[" + input.UrlQRCode + "?p=" + parameters + "]]></qrCode><urlChave>" +
           XmlEscape(input.UrlConsulta) + "</urlChave></infNFeSupl>";
}

std::string InsertInfNFeSupl(const std::string& signedNFe, const std::string& infNFeSupl) {
    const size_t end = signedNFe.find("</infNFe>");
    if (end == std::string::npos) {
        throw ENfeException("NFC-e sem o elemento infNFe");
    }
    std::string text = signedNFe;
    // 9 is the length of "</infNFe>", so the element goes right after the first end tag. signedNFe
    // is copied, not changed.
    text.insert(end + 9, infNFeSupl);
    return text;
}

}  // namespace nfe
