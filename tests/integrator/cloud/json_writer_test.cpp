/*
 * Checks the JSON string escaper under its three rules and the streaming writer built on it. Rows
 * of TEscapeCase feed a parameterized test that runs each input through Standard, Ascii and Event
 * and compares each result with the row's expected text. A separate sweep over all 256 byte values
 * bounds what Ascii may emit. The writer tests chain Begin, Key, value and End calls, then compare
 * the finished Text with a literal.
 */
#include <gtest/gtest.h>

#include "common/json_writer.h"

namespace {

using common::JsonEscape;
using common::TJsonEscape;

// One input and the exact text each rule must turn it into. name becomes the test's suffix, so it
// must be unique and hold only letters, digits and underscores.
struct TEscapeCase {
    const char* name;
    std::string input;
    std::string standard;
    std::string ascii;
    std::string event;
};

// One row per character class, the three rules side by side.
const TEscapeCase kEscapeCases[] = {
    {"plain", "abc 123", "abc 123", "abc 123", "abc 123"},
    {"quote", "a\"b", "a\\\"b", "a\\\"b", "a\\\"b"},
    {"backslash", "a\\b", "a\\\\b", "a\\\\b", "a\\\\b"},
    {"slash", "a/b", "a\\/b", "a\\/b", "a/b"},
    {"backspace_formfeed", "\b\f", "\\b\\f", "\\b\\f", "\\u0008\\u000C"},
    {"tab", "a\tb", "a\\tb", "a\\tb", "a\\u0009b"},
    {"line_breaks", "a\r\nb", "a\\r\\nb", "a\\r\\nb", "a  b"},
    {"other_control", std::string("a\x01") + '\0' + "b", "a\\u0001\\u0000b", "a\\u0001\\u0000b",
     "a\\u0001\\u0000b"},
    {"delete_stays", "a\x7f", "a\x7f", "a\x7f", "a\x7f"},
    {"accented", "ç\xc3\x89", "ç\xc3\x89", "\\u00E7\\u00C9", "ç\xc3\x89"},
    {"three_byte", "\xe2\x82\xac", "\xe2\x82\xac", "\\u20AC", "\xe2\x82\xac"},
    {"outside_bmp", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "\\uD83D\\uDE00", "\xf0\x9f\x98\x80"},
    {"malformed_byte_as_latin1", "a\xe9z", "a\xe9z", "a\\u00E9z", "a\xe9z"},
    {"truncated_sequence", "\xc3", "\xc3", "\\u00C3", "\xc3"},
};

// Lets gtest print a failing parameter as its row name instead of dumping its bytes.
void PrintTo(const TEscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonEscapeTest : public ::testing::TestWithParam<TEscapeCase> {};

TEST_P(JsonEscapeTest, EachRuleEscapesAsTheServiceExpects) {
    const TEscapeCase& c = GetParam();
    EXPECT_EQ(JsonEscape(c.input, TJsonEscape::Standard), c.standard);
    EXPECT_EQ(JsonEscape(c.input, TJsonEscape::Ascii), c.ascii);
    EXPECT_EQ(JsonEscape(c.input, TJsonEscape::Event), c.event);
}

// The lambda names each generated case after its row, for example
// Table/JsonEscapeTest.EachRuleEscapesAsTheServiceExpects/tab.
INSTANTIATE_TEST_SUITE_P(Table, JsonEscapeTest, ::testing::ValuesIn(kEscapeCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Under Ascii every byte must come out as printable ASCII or 127, including control bytes and lone
// high bytes that are not valid UTF-8; the delete_stays row shows that 127 passes through
// unescaped.
TEST(JsonEscapeTest, AsciiOutputHasNoByteOutsidePrintableAscii) {
    std::string everyByte;
    for (int b = 0; b < 256; ++b) {
        everyByte += static_cast<char>(b);
    }
    for (const char c : JsonEscape(everyByte, TJsonEscape::Ascii)) {
        const auto u = static_cast<unsigned char>(c);
        EXPECT_TRUE(u >= 32 && u <= 127) << "byte " << static_cast<int>(u);
    }
}

TEST(JsonWriterTest, WritesCompactMembersInOrderWithNesting) {
    common::TJsonWriter writer;
    writer.BeginObject()
        .Key("b")
        .Integer(-7)
        .Key("a")
        .BeginObject()
        .Key("x")
        .Boolean(true)
        .Key("y")
        .String("q\"")
        .EndObject()
        .Key("list")
        .BeginArray()
        .BeginObject()
        .Key("k")
        .Boolean(false)
        .EndObject()
        .String("s")
        .EndArray()
        .EndObject();
    // Members keep call order (b before a, not sorted), no whitespace is added, commas appear only
    // between siblings, and the quote inside the string value is escaped.
    EXPECT_EQ(writer.Text(), R"({"b":-7,"a":{"x":true,"y":"q\""},"list":[{"k":false},"s"]})");
}

TEST(JsonWriterTest, KeysAreEscapedWithTheWritersRule) {
    common::TJsonWriter writer(TJsonEscape::Event);
    writer.BeginObject().Key("windows_version,").String("Win10").EndObject();
    // Under Event the comma in the key passes through unchanged, just as it would in a value.
    EXPECT_EQ(writer.Text(), R"({"windows_version,":"Win10"})");
}

}  // namespace
