/*
 * Tests conversion between Windows-1252 bytes and UTF-8, and UTF-8 validation. A parameterized
 * table of exact pairs is checked in both directions. Other tests cover every nonzero byte,
 * characters with no Windows-1252 byte, malformed UTF-8 and input longer than a single internal
 * buffer.
 */
#include "platform/code_page.h"

#include <gtest/gtest.h>

namespace {

// The ansi and utf8 fields of each case must convert into each other exactly. The name labels the
// case.
struct TCodePageCase {
    const char* name;
    std::string ansi;
    std::string utf8;
};

// gtest calls this to print a failing parameter, so only the case name appears instead of raw
// bytes.
void PrintTo(const TCodePageCase& c, std::ostream* os) { *os << c.name; }

// Pairs that convert exactly both ways.
const TCodePageCase kRoundTrip[] = {
    {"empty", "", ""},
    {"ascii", "Pao de queijo 1,50|x", "Pao de queijo 1,50|x"},
    {"latin1_accents", "A\xE7\xFA\x63\x61r \xC3\x9D", "A\xC3\xA7\xC3\xBA" "car \xC3\x83\xC2\x9D"},
    {"cp1252_specials", "\x80\x8A\x93\x94\x99\x9F", "\xE2\x82\xAC\xC5\xA0\xE2\x80\x9C\xE2\x80\x9D\xE2\x84\xA2\xC5\xB8"},
    {"undefined_bytes_as_c1", "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
    {"nul_inside", std::string("a\0\xE9", 3), std::string("a\0\xC3\xA9", 4)},
};

class CodePageRoundTrip : public testing::TestWithParam<TCodePageCase> {};

TEST_P(CodePageRoundTrip, ConvertsBothWays) {
    const auto& c = GetParam();
    EXPECT_EQ(platform::AnsiToUtf8(c.ansi), c.utf8);
    EXPECT_EQ(platform::Utf8ToAnsi(c.utf8), c.ansi);
    EXPECT_TRUE(platform::IsValidUtf8(c.utf8));
}

// Each generated test name is the case's name field, so every name must be unique and a valid
// identifier.
INSTANTIATE_TEST_SUITE_P(Table, CodePageRoundTrip, testing::ValuesIn(kRoundTrip),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Covers bytes 1 through 255. NUL is left out here; the nul_inside table case covers it.
TEST(CodePage, EveryByteConvertsToValidUtf8AndBack) {
    std::string all;
    for (int c = 1; c < 256; ++c) {
        all += static_cast<char>(c);
    }
    std::string utf8 = platform::AnsiToUtf8(all);
    EXPECT_TRUE(platform::IsValidUtf8(utf8));
    EXPECT_EQ(platform::Utf8ToAnsi(utf8), all);
}

TEST(CodePage, UnrepresentableCharactersBecomeQuestionMarks) {
    // U+4E2D (CJK), U+1F600 (emoji) have no Windows-1252 byte.
    EXPECT_EQ(platform::Utf8ToAnsi("a\xE4\xB8\xAD" "b\xF0\x9F\x98\x80" "c"), "a?b?c");
}

TEST(CodePage, MalformedUtf8BecomesOneQuestionMarkPerByte) {
    EXPECT_EQ(platform::Utf8ToAnsi("x\xC3"), "x?");            // truncated at the end
    EXPECT_EQ(platform::Utf8ToAnsi("\xFF\xFEz"), "??z");        // bytes that never start a character
    EXPECT_EQ(platform::Utf8ToAnsi("\xC0\xAFz"), "??z");        // overlong "/"
    EXPECT_EQ(platform::Utf8ToAnsi("\xED\xA0\x80\xC3\xA9"), "???\xE9");  // surrogate, then é
}

TEST(CodePage, ValidatesUtf8) {
    EXPECT_TRUE(platform::IsValidUtf8("S\xC3\xA3o Paulo"));
    EXPECT_FALSE(platform::IsValidUtf8("S\xE3o Paulo"));
    EXPECT_FALSE(platform::IsValidUtf8("\xF4\x90\x80\x80"));  // past U+10FFFF
}

// Each input byte becomes exactly two UTF-8 bytes, so 20000 in gives 40000 out.
TEST(CodePage, ConvertsLongTextAcrossInternalBuffers) {
    std::string ansi(20000, '\xE7');
    std::string utf8 = platform::AnsiToUtf8(ansi);
    ASSERT_EQ(utf8.size(), 40000u);
    EXPECT_EQ(platform::Utf8ToAnsi(utf8), ansi);
}

}  // namespace
