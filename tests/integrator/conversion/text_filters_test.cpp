/*
 * Tests the text filters and the payment-code mapping that the sale converter uses. CleanName and
 * CleanProductCode run through parameterized tables. PaymentCodeToCfe is checked against both the
 * codes it knows and codes without a counterpart. RemoveAccents, KeepAlphanumeric and OnlyDigits
 * run on small fixed inputs, and each row pairs an input with its exact expected output.
 */
#include <gtest/gtest.h>

#include <string>

#include "integrator/conversion/sale_filters.h"
#include "integrator/conversion/text_helpers.h"

namespace integrator {
namespace {

using sat_client::TCodigoMP;

struct TFilterCase {
    std::string Input;
    std::string Expected;
};

// Prints the input in quotes, so gtest names a failing row by its text.
void PrintTo(const TFilterCase& c, std::ostream* os) {
    *os << '"' << c.Input << '"';
}

class CleanNameCases : public ::testing::TestWithParam<TFilterCase> {};

TEST_P(CleanNameCases, DropsThePunctuationTheDeviceRefusesAndKeepsTheRest) {
    EXPECT_EQ(CleanName(GetParam().Input), GetParam().Expected);
}

// Rows cover the signs that are dropped, an embedded NUL that is dropped, the signs and non-ASCII
// letters that are kept, and the empty string.
INSTANTIATE_TEST_SUITE_P(
    Table, CleanNameCases,
    ::testing::Values(
        // The spaces around the hyphen both stay; accented letters and the ordinal sign stay.
        TFilterCase{"Café (torrado) - 500g nº 1", "Café torrado  500g nº 1"},
        TFilterCase{"José D´Ávila & Filhos Ltda.", "José DÁvila  Filhos Ltda"},
        TFilterCase{"A!#$%&'()*,-./:=@\\^_`~§ª°B", "AB"}, TFilterCase{std::string("A\0B", 3), "AB"},
        TFilterCase{"Ñandú ö è \"x\" + ; < > ? [ ] { } | º ¨", "Ñandú ö è \"x\" + ; < > ? [ ] { } | º ¨"},
        // A byte that is no UTF-8 is kept as it is, never merged with its neighbours.
        TFilterCase{"P\xE3o-X", "P\xE3oX"}, TFilterCase{"", ""}));

class CleanProductCodeCases : public ::testing::TestWithParam<TFilterCase> {};

TEST_P(CleanProductCodeCases, DropsTheSignsTheDeviceRefusesAndKeepsTheRest) {
    EXPECT_EQ(CleanProductCode(GetParam().Input), GetParam().Expected);
}

// The last rows show the order of passes. Removing ´ closes up ¹²³ early enough for a later pass
// to remove it, but removing ° closes it up only after that pass, so it stays.
INSTANTIATE_TEST_SUITE_P(
    Table, CleanProductCodeCases,
    ::testing::Values(
        TFilterCase{"AB-12.3/4", "AB1234"}, TFilterCase{"X´§¬¢£ºª¹²³°Y", "XY"},
        TFilterCase{"A\"#'()*,-./:\\B", "AB"}, TFilterCase{std::string("A\0B", 3), "AB"},
        // Signs above code 95 that are not listed, and those below it that are not, all stay.
        TFilterCase{"A!$%&=@^_`~;+ <>?[]{}|Ñé B", "A!$%&=@^_`~;+ <>?[]{}|Ñé B"},
        // Only the whole sequence ¹²³ goes; a removal that closes one up lets a later pass take it.
        TFilterCase{"¹²X³ ¹ ² ³", "¹²X³ ¹ ² ³"}, TFilterCase{"¹²´³Z", "Z"}, TFilterCase{"¹²°³Z", "¹²³Z"},
        TFilterCase{"", ""}));

TEST(PaymentCodeToCfe, CodesWithACounterpartKeepTheirCode) {
    const struct {
        const char* tPag;
        TCodigoMP Means;
    } table[] = {
        {"01", TCodigoMP::mpDinheiro},        {"02", TCodigoMP::mpCheque},
        {"03", TCodigoMP::mpCartaodeCredito}, {"04", TCodigoMP::mpCartaodeDebito},
        {"05", TCodigoMP::mpCreditoLoja},     {"10", TCodigoMP::mpValeAlimentacao},
        {"11", TCodigoMP::mpValeRefeicao},    {"12", TCodigoMP::mpValePresente},
        {"13", TCodigoMP::mpValeCombustivel}, {"99", TCodigoMP::mpOutros},
    };
    for (const auto& row : table) {
        EXPECT_EQ(PaymentCodeToCfe(row.tPag), row.Means) << row.tPag;
        // The round trip through CodigoMPToStr shows each mapped code is written back as the same
        // two digits.
        EXPECT_EQ(sat_client::CodigoMPToStr(PaymentCodeToCfe(row.tPag)), row.tPag);
    }
}

TEST(PaymentCodeToCfe, CodesWithoutACounterpartBecomeOutros) {
    // Unpadded "1" and "3" do not match "01" and "03", so the match is on the exact text; empty
    // and non-numeric codes also become mpOutros.
    for (const char* tPag : {"15", "16", "17", "18", "19", "20", "90", "1", "3", "", "0", "AB"}) {
        EXPECT_EQ(PaymentCodeToCfe(tPag), TCodigoMP::mpOutros) << tPag;
    }
}

TEST(RemoveAccents, ReplacesTheListedLettersAndSigns) {
    const struct {
        const char* Input;
        const char* Expected;
    } table[] = {
        {"àâãá ÀÂÃÁ", "aaaa AAAA"},
        {"êé ÊÉ í Í", "ee EE i I"},
        {"ôõó ÔÕÓ ûúü ÛÚÜ çÇ", "ooo OOO uuu UUU cC"},
        {"a`b^c~d´e¨f", "a b c d e f"},
        {"è ñ ö î ì ò å Ñ º", "è ñ ö î ì ò å Ñ º"},
        {"Ação \xE3 fim", "Acao \xE3 fim"},
    };
    // Only the listed letters are replaced: è, ñ, ö and the others keep their marks, the loose
    // signs ` ^ ~ ´ ¨ become spaces, and the lone byte \xE3, which is not UTF-8, passes through.
    for (const auto& row : table) {
        EXPECT_EQ(RemoveAccents(row.Input), row.Expected) << row.Input;
    }
}

TEST(KeepAlphanumeric, KeepsAsciiLettersDigitsAndOptionallySpaces) {
    // Only ASCII letters and digits survive, plus spaces when the flag is true; tab, underscore,
    // hyphen and é are dropped either way.
    EXPECT_EQ(KeepAlphanumeric("Ab-1 2_é\tZ", true), "Ab1 2Z");
    EXPECT_EQ(KeepAlphanumeric("Ab-1 2_é\tZ", false), "Ab12Z");
}

TEST(OnlyDigits, KeepsOnlyAsciiDigits) {
    // The superscript ² is not an ASCII digit, so it is dropped.
    EXPECT_EQ(OnlyDigits("NFe3526-03.1²"), "3526031");
    EXPECT_EQ(OnlyDigits("sem números"), "");
}

}  // namespace
}  // namespace integrator
