/*
 * Checks the lenient Base64 decoder: characters outside the alphabet, including padding,
 * whitespace and punctuation, are skipped, and a trailing partial group still yields its whole
 * bytes.
 */
#include <gtest/gtest.h>

#include "sat_client/base64.h"

using namespace sat_client;

TEST(SatClientLenientBase64, DecodesStandardAndSkipsWhatIsNotInTheAlphabet) {
    EXPECT_EQ(DecodificarBase64("PENGZT4="), "<CFe>");
    EXPECT_EQ(DecodificarBase64("PEN\r\nGZT 4="), "<CFe>");
    EXPECT_EQ(DecodificarBase64("P*E#N!G-Z.T4"), "<CFe>");
    EXPECT_EQ(DecodificarBase64(""), "");
    EXPECT_EQ(DecodificarBase64("===="), "");
}

// Two symbols give 12 bits, one full byte; three give 18 bits, two bytes.
TEST(SatClientLenientBase64, ShortLastGroupGivesOneOrTwoBytes) {
    EXPECT_EQ(DecodificarBase64("QQ"), "A");
    EXPECT_EQ(DecodificarBase64("QUI"), "AB");
    EXPECT_EQ(DecodificarBase64("QUJD"), "ABC");
    // A lone sixth of a byte carries nothing.
    EXPECT_EQ(DecodificarBase64("QUJDR"), "ABC");
}

// The result is a byte string, so zero bytes inside it are kept.
TEST(SatClientLenientBase64, KeepsBinaryBytes) {
    std::string bytes = DecodificarBase64("AP8A");
    ASSERT_EQ(bytes.size(), 3u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x00);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[2]), 0x00);
}
