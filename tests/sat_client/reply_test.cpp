/*
 * Checks how TSatResposta splits a reply on '|' into RetornoLst and reads the common fields from
 * it. Also covers the bounds error of positional access and the lenient number reader. The table
 * cases pin the layout rules. A third field of exactly four digits, spaces trimmed, is read as the
 * error code and shifts the message and the SEFAZ fields one place. Otherwise the third field is
 * the message.
 */
#include <gtest/gtest.h>

#include "sat_client/sat_error.h"
#include "sat_client/sat_types.h"

using namespace sat_client;

namespace {

// One reply text with the field count and every common field expected after SetRetornoStr.
struct TCasoResposta {
    const char* nome;
    const char* resposta;
    size_t campos;
    int numeroSessao;
    int codigoDeRetorno;
    int codigoDeErro;
    const char* mensagemRetorno;
    int codigoSEFAZ;
    const char* mensagemSEFAZ;
};

class SatClientReplySplitting : public testing::TestWithParam<TCasoResposta> {};

TEST_P(SatClientReplySplitting, ReadsTheCommonFields) {
    const TCasoResposta& c = GetParam();
    TSatResposta r;
    r.SetRetornoStr(c.resposta);
    EXPECT_EQ(r.RetornoLst.size(), c.campos);
    EXPECT_EQ(r.RetornoStr, c.resposta);
    EXPECT_EQ(r.numeroSessao, c.numeroSessao);
    EXPECT_EQ(r.codigoDeRetorno, c.codigoDeRetorno);
    EXPECT_EQ(r.codigoDeErro, c.codigoDeErro);
    EXPECT_EQ(r.mensagemRetorno, c.mensagemRetorno);
    EXPECT_EQ(r.codigoSEFAZ, c.codigoSEFAZ);
    EXPECT_EQ(r.mensagemSEFAZ, c.mensagemSEFAZ);
}

// With "7|06001| 1085 |msg|12|sefaz", 1085 is the error code, so the message is field 3 and SEFAZ
// is 12/"sefaz". In "1|2|1234|m|c" the error code is read, but five fields are expected to be too
// few for the shifted layout, so the whole text becomes the message.
INSTANTIATE_TEST_SUITE_P(
    SatClient, SatClientReplySplitting,
    testing::Values(
        TCasoResposta{"sale_with_error_code", "123456|06000|0000| Emitido com sucesso |||QUJD", 7, 123456,
                      6000, 0, "Emitido com sucesso", 0, ""},
        TCasoResposta{"five_digit_third_field_is_message", "1|08000|12345|x|y", 5, 1, 8000, 0, "12345", 0,
                      "y"},
        TCasoResposta{"four_chars_with_letter_is_message", "1|08000|12a4|x|y", 5, 1, 8000, 0, "12a4", 0, "y"},
        TCasoResposta{"error_code_read_when_trimmed", "7|06001| 1085 |msg|12|sefaz", 6, 7, 6001, 1085, "msg",
                      12, "sefaz"},
        TCasoResposta{"five_fields_two_empty", "55|08000|SAT em operação||", 5, 55, 8000, 0,
                      "SAT em operação", 0, ""},
        TCasoResposta{"two_fields_whole_text_as_message", "55|08000", 2, 55, 8000, 0, "55|08000", 0, ""},
        TCasoResposta{"one_field", "oops", 1, 0, 0, 0, "oops", 0, ""},
        TCasoResposta{"empty_reply_has_no_fields", "", 0, 0, 0, 0, "", 0, ""},
        TCasoResposta{"non_numeric_numbers_read_as_zero", "abc|6x00|msg|zz|m", 5, 0, 0, 0, "msg", 0, "m"},
        TCasoResposta{"trailing_separator_keeps_last_empty_field", "1|2|a|3|b|", 6, 1, 2, 0, "a", 3, "b"},
        TCasoResposta{"error_code_but_too_short_for_message", "1|2|1234|m|c", 5, 1, 2, 1234, "1|2|1234|m|c",
                      0, ""}),
    [](const testing::TestParamInfo<TCasoResposta>& p) { return std::string(p.param.nome); });

// A reply with fewer fields must zero the fields the earlier reply set, not keep them.
TEST(SatClientReplyFields, ANewReplyClearsTheLastOne) {
    TSatResposta r;
    r.SetRetornoStr("1|06000|0000|ok|5|sefaz|doc");
    r.SetRetornoStr("x");
    EXPECT_EQ(r.codigoDeRetorno, 0);
    EXPECT_EQ(r.codigoSEFAZ, 0);
    EXPECT_EQ(r.mensagemSEFAZ, "");
    EXPECT_EQ(r.RetornoLst.size(), 1u);
}

// "1|06000|0000|ok||" splits into six fields, indices 0 to 5. The empty last field is readable,
// and index 6 raises ESatErro naming the index.
TEST(SatClientReplyFields, MissingPositionalFieldRaisesTheIndexError) {
    TSatResposta r;
    r.SetRetornoStr("1|06000|0000|ok||");
    EXPECT_EQ(r.Campo(5), "");
    try {
        r.Campo(6);
        FAIL() << "no error";
    } catch (const ESatErro& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (6)");
    }
}

// The last of '.' or ',' is taken as the decimal mark and earlier ones are dropped, so "1.000,5"
// gives 1000.5 and "1,2.3" gives 12.3. Empty or partly non-numeric text gives the fallback.
TEST(SatClientLenientNumber, ReadsPointCommaAndRepeatedSeparators) {
    EXPECT_DOUBLE_EQ(LerNumeroFlexivel("0.07", -1), 0.07);
    EXPECT_DOUBLE_EQ(LerNumeroFlexivel(" 0,08 ", -1), 0.08);
    EXPECT_DOUBLE_EQ(LerNumeroFlexivel("1.000,5", -1), 1000.5);
    EXPECT_DOUBLE_EQ(LerNumeroFlexivel("1,2.3", -1), 12.3);
    EXPECT_DOUBLE_EQ(LerNumeroFlexivel("7", -1), 7);
    EXPECT_DOUBLE_EQ(LerNumeroFlexivel("", 0.07), 0.07);
    EXPECT_DOUBLE_EQ(LerNumeroFlexivel("versao", -1), -1);
    EXPECT_DOUBLE_EQ(LerNumeroFlexivel("0.07a", -1), -1);
}

}  // namespace
