// The catalogue of SAT return codes: what a technician reads beside the device's own text.

#include "sat_client/return_codes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace sat_client;

namespace {

// One catalogue entry checked by substrings rather than full text, so rewording elsewhere does not
// break the test.
struct TLookupCase {
    int code;
    const char* meaningHas;  // a word the meaning must hold
    const char* actionHas;   // a word the advice must hold; null for a success code
};

class ReturnCodeLookup : public testing::TestWithParam<TLookupCase> {};

// The hint must start with the zero-padded five-digit code, " - ", the meaning and a period.
// Advice follows as " O que fazer: " only when the entry has any. For 4002 the hint begins "04002
// - " and then the meaning.
TEST_P(ReturnCodeLookup, MeaningAndAdviceMatchTheCode) {
    const TLookupCase& c = GetParam();
    const TReturnCodeInfo* info = FindReturnCode(c.code);
    ASSERT_NE(info, nullptr) << c.code;
    EXPECT_EQ(info->Code, c.code);
    EXPECT_NE(std::string(info->Meaning).find(c.meaningHas), std::string::npos) << info->Meaning;
    const std::string hint = ReturnCodeHint(c.code);
    char digits[8];
    // Eight bytes hold five digits and the terminator; the catalogue codes here stay below 100000.
    std::snprintf(digits, sizeof digits, "%05d", c.code);
    // rfind with position 0 only matches at the start, so this checks a prefix.
    EXPECT_EQ(hint.rfind(std::string(digits) + " - " + info->Meaning + ".", 0), 0u) << hint;
    if (c.actionHas == nullptr) {
        EXPECT_STREQ(info->Action, "");
        EXPECT_EQ(hint.find("O que fazer"), std::string::npos) << hint;
    } else {
        EXPECT_NE(std::string(info->Action).find(c.actionHas), std::string::npos) << info->Action;
        EXPECT_NE(hint.find(std::string(" O que fazer: ") + info->Action), std::string::npos) << hint;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Families, ReturnCodeLookup,
    testing::Values(TLookupCase{4002, "CNPJ", "portal do SAT"}, TLookupCase{4004, "cessado", "substitua"},
                    TLookupCase{6000, "emitido", nullptr},
                    TLookupCase{6001, "ativação", "código de ativação"},
                    TLookupCase{6004, "Vinculação", "assinatura"}, TLookupCase{6007, "SEFAZ", "SEFAZ"},
                    TLookupCase{6009, "código de ativação incorreto", "emergência"},
                    TLookupCase{6010, "validação", "4 dígitos"}, TLookupCase{6098, "processamento", "sessão"},
                    TLookupCase{7002, "Cupom inválido", "30 minutos"},
                    TLookupCase{7098, "processamento", "cancelamento pode ter sido feito"},
                    TLookupCase{8098, "processamento", "aguarde"}, TLookupCase{10000, "Status", nullptr},
                    TLookupCase{10098, "processamento", "aguarde"},
                    TLookupCase{11003, "Sessão não existe", "enviado de novo"},
                    TLookupCase{13002, "Assinatura", "344"}, TLookupCase{16004, "parametrização", "internet"},
                    TLookupCase{18002, "emergência", "emergência"}));

// Families 4 to 18 are checked, so this covers codes such as 4098 and 4099 up through 18098 and
// 18099.
TEST(ReturnCodes, EveryFamilyExplainsItsBusyAndUnknownCodes) {
    // Busy (xx098) and unnamed errors (xx099) are the answers a technician meets on every function.
    for (int family = 4; family <= 18; ++family) {
        for (int tail : {98, 99}) {
            const int code = family * 1000 + tail;
            const TReturnCodeInfo* info = FindReturnCode(code);
            ASSERT_NE(info, nullptr) << code;
            EXPECT_STRNE(info->Action, "") << code;
        }
    }
}

// These codes fall between catalogue entries (6011, 6097, 10002) or outside all families (1999,
// 19000, 99999). An unknown code must give an empty hint, not a generic one.
TEST(ReturnCodes, UnknownCodesAddNothing) {
    for (int code : {0, -1, 6011, 6097, 10002, 19000, 99999, 1999}) {
        EXPECT_EQ(FindReturnCode(code), nullptr) << code;
        EXPECT_EQ(ReturnCodeHint(code), "") << code;
    }
}

// The code is taken from the second field with surrounding spaces trimmed, as " 07002 " shows.
TEST(ReturnCodes, ReplyHintReadsTheCodeOfTheSecondField) {
    EXPECT_EQ(ReplyHint("123456|06010|1999|Erro de validação do conteúdo.|||").rfind("06010 - ", 0), 0u);
    EXPECT_EQ(ReplyHint("000007|08098|SAT em processamento. Tente Novamente.||").rfind("08098 - ", 0), 0u);
    EXPECT_EQ(ReplyHint("000007| 07002 |0000|x|||").rfind("07002 - ", 0), 0u);
    // A reply without a readable code, or a text that is no reply, gets no hint.
    EXPECT_EQ(ReplyHint(""), "");
    // Text with no separator has no second field and gets no hint.
    EXPECT_EQ(ReplyHint("06010"), "");
    EXPECT_EQ(ReplyHint("123|ERRO|falha|||"), "");
    EXPECT_EQ(ReplyHint("Arquivo não encontrado: /x/libsat.so"), "");
}

}  // namespace
