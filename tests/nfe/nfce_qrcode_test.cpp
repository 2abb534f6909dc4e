/*
 * Tests BuildInfNFeSupl, which builds an NFC-e's infNFeSupl group with its QR code URL and
 * urlChave, and InsertInfNFeSupl, which puts that group into a signed NFe. Version 2 codes are
 * hashed with the CSC. Version 3 online codes carry only key, version and environment. Version 3
 * offline codes are signed through a TQRCodeSigner, which the fixture backs with a fresh RSA key
 * and checks with OpenSSL directly.
 */
#include "nfe/nfce_qrcode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <regex>

#include "nfe/base64_text.h"
#include "nfe/nfe_exception.h"
#include "nfe/signing_key.h"

namespace nfe {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Baseline version 2 online input; each test overrides only the fields it studies.
TQRCodeInput Input() {
    TQRCodeInput input;
    input.Chave = "35260112345678000195650010000012341000012345";
    input.tpAmb = "2";
    input.tpEmis = "1";
    input.dhEmi = "2026-01-15T10:00:00-03:00";
    input.vNF = "10.50";
    input.DigestValue = "AbC+/=";
    input.IdCSC = "000001";
    input.CSC = "ABCDEF123456";
    input.UrlQRCode = "https://qr.example/qrcode";
    input.UrlConsulta = "https://qr.example/consulta";
    return input;
}

// Returns the CDATA content of qrCode, or an empty string when either marker is missing, so a
// missing QR code fails the comparison as an empty one.
std::string QRCodeText(const std::string& infNFeSupl) {
    const std::string open = "<qrCode><![CDATA[";
    const size_t begin = infNFeSupl.find(open);
    const size_t end = infNFeSupl.find("]]></qrCode>");
    if (begin == std::string::npos || end == std::string::npos) {
        return "";
    }
    return infNFeSupl.substr(begin + open.size(), end - begin - open.size());
}

// Expected hashes computed apart with sha1sum over the texts the comments show.
TEST(NfceQRCode, OnlineFormHashesKeyVersionEnvironmentAndTokenIdWithTheCsc) {
    // sha1("35260112345678000195650010000012341000012345|2|2|1ABCDEF123456")
    EXPECT_EQ(BuildInfNFeSupl(Input()),
              "<infNFeSupl><qrCode><![CDATA[https://qr.example/"
              "qrcode?p=35260112345678000195650010000012341000012345"
              "|2|2|1|D959D851AA107B0C0932521EEECDF426AC95ABC6]]></qrCode>"
              "<urlChave>https://qr.example/consulta</urlChave></infNFeSupl>");
}

// The DANFE NFC-e manual's own examples: its online and offline QR codes with its CSC.
TEST(NfceQRCode, VersionTwoMatchesTheManualsTestVectors) {
    TQRCodeInput input = Input();
    input.CSC = "SEU-CODIGO-CSC-CONTRIBUINTE-36-CARACTERES";
    input.IdCSC = "000001";
    input.tpAmb = "1";
    input.Chave = "28170800156225000131650110000151341562040824";
    // Online form: the key, version 2, tpAmb 1 and IdCSC 000001 written as 1, then the hash.
    EXPECT_EQ(QRCodeText(BuildInfNFeSupl(input)),
              "https://qr.example/qrcode?p=28170800156225000131650110000151341562040824|2|1|1|"
              "DC6AE2C2B9A992BE59679AC365E29922DE6B7511");

    input.Chave = "28170800156225000131650110000151349562040824";
    // tpEmis 9 selects the offline form, which adds the day of dhEmi (02 from 2017-08-02), vNF and
    // one more field before the IdCSC and the hash.
    input.tpEmis = "9";
    input.dhEmi = "2017-08-02T10:20:30-03:00";
    input.vNF = "60.90";
    input.DigestValue = "yzGYhUx1/XYYzksWB+fPR3Qc50c=";
    EXPECT_EQ(QRCodeText(BuildInfNFeSupl(input)),
              "https://qr.example/qrcode?p=28170800156225000131650110000151349562040824|2|1|02|60.90|"
              "797a4759685578312f5859597a6b7357422b6650523351633530633d|1|"
              "4615A93BB0D7C4E780F8D30EE77EDD5BA55C7D66");
}

TEST(NfceQRCode, MissingCscOrAddressIsAClearError) {
    // Each pass blanks one field of a fresh input, so each field alone must make the build throw.
    for (auto blank : {&TQRCodeInput::IdCSC, &TQRCodeInput::CSC, &TQRCodeInput::UrlQRCode}) {
        TQRCodeInput input = Input();
        input.*blank = "";
        EXPECT_THROW(BuildInfNFeSupl(input), ENfeException);
    }
}

TEST(NfceQRCode, VersionThreeOnlineCarriesOnlyKeyVersionAndEnvironmentAndNeedsNoCsc) {
    TQRCodeInput input = Input();
    input.Versao = TVersaoQRCode::veqr300;
    input.IdCSC.clear();
    input.CSC.clear();
    // Fails the test if called, because the online form is not signed.
    const TQRCodeSigner mustNotSign = [](const std::string&) -> std::string {
        ADD_FAILURE() << "an online QR code carries no signature";
        return "x";
    };
    EXPECT_EQ(QRCodeText(BuildInfNFeSupl(input, mustNotSign)),
              "https://qr.example/qrcode?p=35260112345678000195650010000012341000012345|3|2");
}

class VersionThreeOffline : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own freshly generated 2048-bit RSA key, which also fixes the
        // signature length checked below.
        EVP_PKEY* key = EVP_RSA_gen(2048);
        ASSERT_NE(key, nullptr);
        FKey = std::make_unique<TSigningKey>(key, nullptr, std::vector<X509*>{}, "Teste");
    }

    // Checks with OpenSSL's verifier, not the product's, that `base64` is an RSA-SHA1 PKCS#1 v1.5
    // signature of `text` by the test key.
    bool Verifies(const std::string& text, const std::string& base64) const {
        std::string signature;
        if (!Base64Decode(base64, signature)) {
            return false;
        }
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_PKEY_CTX* verifying = nullptr;
        // Any OpenSSL step that does not return 1 ends the && chain with false. The padding is set
        // explicitly to PKCS#1 v1.5.
        return EVP_DigestVerifyInit(context.get(), &verifying, EVP_sha1(), nullptr, FKey->Key()) == 1 &&
               EVP_PKEY_CTX_set_rsa_padding(verifying, RSA_PKCS1_PADDING) == 1 &&
               EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                signature.size(), reinterpret_cast<const unsigned char*>(text.data()),
                                text.size()) == 1;
    }

    TQRCodeInput Offline() const {
        TQRCodeInput input = Input();
        input.Versao = TVersaoQRCode::veqr300;
        // Version 3 with tpEmis 9 is the offline form. The key has 9 as its 35th digit, as the
        // schema facet below requires.
        input.tpEmis = "9";
        input.Chave = "35260112345678000195650010000012349000012345";
        // Late in the evening in Brasília: already the next day in UTC, and the QR code wants the
        // emitter's day.
        input.dhEmi = "2026-01-05T22:30:00-03:00";
        input.vNF = "123.45";
        input.IdCSC.clear();
        input.CSC.clear();
        return input;
    }

    std::unique_ptr<TSigningKey> FKey;
};

TEST_F(VersionThreeOffline, SignsTheFirstSevenFieldsWithTheDocumentsKey) {
    struct TCase {
        const char* Name;
        const char* Tipo;
        const char* Id;
        const char* Fields;  // the recipient's two fields as the QR code carries them
    };
    // No recipient gives two empty fields, which shows as a lone separator. A foreign recipient
    // keeps type 3 with an empty id.
    const TCase cases[] = {
        {"no recipient", "", "", "|"},
        {"CPF", "2", "12345678909", "2|12345678909"},
        {"CNPJ", "1", "11222333000181", "1|11222333000181"},
        {"foreign id", "3", "", "3|"},
        // A foreign recipient's id is never in the QR code, whatever the caller passes.
        {"foreign id given", "3", "AB1234567", "3|"},
    };
    // The version 3 offline facet of the current official schema, verbatim.
    const std::regex schemaFacet(
        "((HTTPS?|https?)://.*\\?p=([0-9]{34}(9)[0-9]{9})\\|[3]\\|[1-2]\\|([0]{1}[1-9]{1}|[1-2]{1}[0-9]{1}|"
        "[3]{1}[0-1]{1})\\|(0|0\\.[0-9]{2}|[1-9]{1}[0-9]{0,12}(\\.[0-9]{2})?)\\|((1|2|3)?)\\|(([0-9]{3,14})?)"
        "\\|([a-zA-Z0-9+/]+[=]{0,2}))");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TQRCodeInput input = Offline();
        input.DestIdTipo = c.Tipo;
        input.DestId = c.Id;
        std::string signedText;
        // Records the text it is given, so the test can check exactly what was signed.
        const TQRCodeSigner sign = [&](const std::string& text) {
            signedText = text;
            return FKey->SignRsaSha1(text);
        };
        const std::string qr = QRCodeText(BuildInfNFeSupl(input, sign));
        // The key, version 3, tpAmb, the emitter's day 05 taken from 2026-01-05T22:30-03:00
        // (already the 6th in UTC), vNF, then the recipient fields.
        const std::string expected =
            std::string("35260112345678000195650010000012349000012345|3|2|05|123.45|") + c.Fields;
        EXPECT_EQ(signedText, expected);
        const std::string prefix = "https://qr.example/qrcode?p=" + expected + "|";
        ASSERT_EQ(qr.substr(0, prefix.size()), prefix);
        const std::string signature = qr.substr(prefix.size());
        // 256 signature bytes encode to 4 * ceil(256 / 3) = 344 Base64 characters.
        EXPECT_EQ(signature.size(), 344u) << "a 2048-bit signature in one line of Base64";
        EXPECT_TRUE(Verifies(expected, signature));
        // A one-character change must fail, so the check above cannot pass by accident.
        EXPECT_FALSE(Verifies(expected + "0", signature));
        EXPECT_TRUE(std::regex_match(qr, schemaFacet)) << qr;
    }
}

TEST_F(VersionThreeOffline, WithoutASignerOrADayThereIsNoQRCode) {
    // The offline version 3 form without a signer throws, mentioning assinar.
    EXPECT_THAT([&] { BuildInfNFeSupl(Offline()); }, ThrowsMessage<ENfeException>(HasSubstr("assinar")));
    TQRCodeInput input = Offline();
    // A dhEmi with a month but no day leaves no day for the QR code, so the build throws naming
    // dhEmi even though a signer is given.
    input.dhEmi = "2026-01";
    const TQRCodeSigner sign = [&](const std::string& text) { return FKey->SignRsaSha1(text); };
    EXPECT_THAT([&] { BuildInfNFeSupl(input, sign); }, ThrowsMessage<ENfeException>(HasSubstr("dhEmi")));
}

TEST(NfceQRCode, GroupGoesRightAfterInfNFe) {
    const std::string signedNFe = "<NFe><infNFe Id=\"x\"></infNFe><Signature/></NFe>";
    // The group goes between </infNFe> and Signature; without an infNFe the insertion throws.
    EXPECT_EQ(InsertInfNFeSupl(signedNFe, "<infNFeSupl/>"),
              "<NFe><infNFe Id=\"x\"></infNFe><infNFeSupl/><Signature/></NFe>");
    EXPECT_THROW(InsertInfNFeSupl("<NFe/>", "<infNFeSupl/>"), ENfeException);
}

}  // namespace
}  // namespace nfe
