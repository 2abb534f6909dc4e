#include "nfe/nfce_qrcode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nfe/nfe_exception.h"

namespace nfe {
namespace {

using ::testing::HasSubstr;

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

// Expected hashes computed apart with sha1sum over the texts the comments show.
TEST(NfceQRCode, OnlineFormHashesKeyVersionEnvironmentAndTokenIdWithTheCsc) {
    // sha1("35260112345678000195650010000012341000012345|2|2|1ABCDEF123456")
    EXPECT_EQ(BuildInfNFeSupl(Input()),
              "<infNFeSupl><qrCode><![CDATA[https://qr.example/"
              "qrcode?p=35260112345678000195650010000012341000012345"
              "|2|2|1|D959D851AA107B0C0932521EEECDF426AC95ABC6]]></qrCode>"
              "<urlChave>https://qr.example/consulta</urlChave></infNFeSupl>");
}

TEST(NfceQRCode, OfflineFormCarriesDayTotalAndDigestInHexadecimal) {
    TQRCodeInput input = Input();
    input.tpEmis = "9";
    // sha1("...|2|2|15|10.50|4162432B2F3D|1ABCDEF123456")
    EXPECT_THAT(BuildInfNFeSupl(input),
                HasSubstr("?p=35260112345678000195650010000012341000012345|2|2|15|10.50|4162432B2F3D|1|"
                          "D578663B563157122953647F501B0C4A2F9CC0C8]]>"));
}

TEST(NfceQRCode, MissingCscOrAddressIsAClearError) {
    for (auto blank : {&TQRCodeInput::IdCSC, &TQRCodeInput::CSC, &TQRCodeInput::UrlQRCode}) {
        TQRCodeInput input = Input();
        input.*blank = "";
        EXPECT_THROW(BuildInfNFeSupl(input), ENfeException);
    }
}

TEST(NfceQRCode, GroupGoesRightAfterInfNFe) {
    const std::string signedNFe = "<NFe><infNFe Id=\"x\"></infNFe><Signature/></NFe>";
    EXPECT_EQ(InsertInfNFeSupl(signedNFe, "<infNFeSupl/>"),
              "<NFe><infNFe Id=\"x\"></infNFe><infNFeSupl/><Signature/></NFe>");
    EXPECT_THROW(InsertInfNFeSupl("<NFe/>", "<infNFeSupl/>"), ENfeException);
}

}  // namespace
}  // namespace nfe
