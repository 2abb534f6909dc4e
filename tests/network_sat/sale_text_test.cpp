/*
 * Table test for PrepareSaleText: each case feeds an XML sale text in and compares the whole
 * output. Every case also checks that the output is never longer than the input. The lambda at the
 * end names each case, so a failure names the rule it broke.
 */
#include <gtest/gtest.h>

#include <string>

#include "network_sat/sale_text.h"

namespace {

struct TCase {
    const char* name;
    std::string input;
    std::string expected;
};

void PrintTo(const TCase& value, std::ostream* out) {
    *out << value.name;
}

class TolmarlinkPrepareSaleText : public ::testing::TestWithParam<TCase> {};

TEST_P(TolmarlinkPrepareSaleText, Prepares) {
    const std::string prepared = tolmarlink::PrepareSaleText(GetParam().input);
    EXPECT_EQ(prepared, GetParam().expected);
    EXPECT_LE(prepared.size(), GetParam().input.size());
}

// cEAN elements are dropped when their content ends in 0 and kept otherwise, or when they are
// empty or unclosed. The carriage return references &#13; and &#xD; become five blanks, which
// keeps the length. &#xd;, &#x0D;, line feeds, a reference at position 0 and one cut off by the
// end stay as written.
INSTANTIATE_TEST_SUITE_P(
    Cases, TolmarlinkPrepareSaleText,
    ::testing::Values(
        TCase{"SingleZeroCeanRemoved", "<a><cEAN>0</cEAN><x/></a>", "<a><x/></a>"},
        TCase{"ThirteenDigitsEndingInZeroRemoved", "<p><cEAN>7891234567890</cEAN></p>", "<p></p>"},
        TCase{"CodeEndingInOneKept", "<p><cEAN>7891234567891</cEAN></p>",
              "<p><cEAN>7891234567891</cEAN></p>"},
        TCase{"EmptyCeanKept", "<p><cEAN></cEAN></p>", "<p><cEAN></cEAN></p>"},
        TCase{"EveryItemLookedAt", "<cEAN>10</cEAN><cEAN>11</cEAN><cEAN>0</cEAN>z", "<cEAN>11</cEAN>z"},
        TCase{"UnclosedCeanCopiedAsIs", "<p><cEAN>0</p>", "<p><cEAN>0</p>"},
        TCase{"DecimalCarriageReturnBlanked", "<x>a&#13;b</x>", "<x>a     b</x>"},
        TCase{"HexCarriageReturnBlanked", "<x>a&#xD;b</x>", "<x>a     b</x>"},
        TCase{"SmallHexDKept", "<x>a&#xd;b</x>", "<x>a&#xd;b</x>"},
        TCase{"LineFeedKept", "<x>a&#10;b</x>", "<x>a&#10;b</x>"},
        TCase{"FourDigitHexKept", "<x>a&#x0D;b</x>", "<x>a&#x0D;b</x>"},
        TCase{"ReferenceAtFirstCharacterNotLookedAt", "&#13;<x/>", "&#13;<x/>"},
        TCase{"ReferenceCutByTheEndKept", "<x>&#13", "<x>&#13"}, TCase{"Empty", "", ""}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
