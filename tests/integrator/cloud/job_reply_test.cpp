/*
 * Checks the reply readers declared in job_reply.h against literal server replies. The tests cover
 * StrToIntDef, ReadSatJob, ReadSatConfig, ReadNfeJob and ReadAccessToken, plus the JSON produced
 * by TJsonFileDTO::ToJson. Together they show three things: the readers store members one at a
 * time and keep what was stored before a failure, every reader refuses JSON nested past a fixed
 * depth before storing anything, and numeric members are accepted as either JSON numbers or text.
 */
#include <gtest/gtest.h>

#include <limits>

#include "integrator/cloud/job_reply.h"
#include "integrator/cloud/json_file_dto.h"

namespace {

using integrator::TFormFields;

// The default is -1 and no accepted input here yields -1, so any -1 means the text was refused.
// The int32 bounds themselves parse, but one past the maximum falls back. So do a leading space, a
// trailing letter, a decimal point, and a lone sign.
TEST(StrToIntDefTest, AcceptsOnlyWholeDecimalNumbersInRange) {
    const struct {
        const char* text;
        std::int32_t expected;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"-5", -5},
        {"+9", 9},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", -1},
        {"99999999999", -1},
        {"abc", -1},
        {"", -1},
        {"-", -1},
        {"12a", -1},
        {" 1", -1},
        {"1.0", -1},
    };
    for (const auto& c : cases) {
        // The text is printed in quotes so that an empty case or one with a leading space stays
        // visible in a failure.
        EXPECT_EQ(integrator::StrToIntDef(c.text, -1), c.expected) << '"' << c.text << '"';
    }
}

// "03" is not a cancellation, so status is compared as exact text or the number 3, not as a parsed
// value. A non-numeric sat_id gives 0 instead of an error.
TEST(ReadSatJobTest, StatusThreeAsTextOrNumberIsACancellation) {
    const struct {
        const char* reply;
        bool cancellation;
        std::int32_t id;
    } cases[] = {
        {R"({"xml_content":"<a/>","status":"3","sat_id":"12"})", true, 12},
        {R"({"xml_content":"<a/>","status":3,"sat_id":12})", true, 12},
        {R"({"xml_content":"<a/>","status":"1","sat_id":12})", false, 12},
        {R"({"xml_content":"<a/>","status":"03","sat_id":12})", false, 12},
        {R"({"xml_content":"<a/>","status":1,"sat_id":"abc"})", false, 0},
    };
    for (const auto& c : cases) {
        // Each case gets fresh fields, so no value carries over from an earlier row.
        TFormFields fields;
        integrator::ReadSatJob(c.reply, fields);
        EXPECT_EQ(fields.aXML, "<a/>") << c.reply;
        EXPECT_EQ(fields.aCancelamentoSAT, c.cancellation) << c.reply;
        EXPECT_EQ(fields.aSAT_id, c.id) << c.reply;
    }
}

// sat_id is missing here, but xml_content and status are already stored when the exception is
// thrown. The read is member by member, not all-or-nothing.
TEST(ReadSatJobTest, MalformedRepliesFailAndKeepWhatWasReadBefore) {
    TFormFields fields;
    EXPECT_THROW(integrator::ReadSatJob(R"({"xml_content":"<doc/>","status":"3"})", fields),
                 std::runtime_error);
    EXPECT_EQ(fields.aXML, "<doc/>");
    EXPECT_TRUE(fields.aCancelamentoSAT);
    EXPECT_EQ(fields.aSAT_id, 0);
    // These replies are not objects or are cut short; each must throw runtime_error. Only the
    // exception is checked, since fields is reused.
    for (const char* reply : {"not json", "[1,2]", "\"text\"", "{", "", "{\"xml_content\":"}) {
        EXPECT_THROW(integrator::ReadSatJob(reply, fields), std::runtime_error) << reply;
    }
}

// `levels` arrays nested in one another: about 120 kB for 60,000 levels.
std::string Nested(int levels) {
    // For example, Nested(2) is "[[]]".
    return std::string(levels, '[') + std::string(levels, ']');
}

// A value nested tens of thousands of levels deep in any member the readers turn into text used to
// overflow the stack; every reader now refuses it before parsing, and a shallow nesting still reads.
TEST(JsonDepthTest, DeeplyNestedMemberIsRefusedByEveryReader) {
    const std::string deep = Nested(60000);
    // The last case drops job's opening brace with substr(1), so the deep value sits in front of
    // the valid members as an extra member.
    const std::string job = R"({"xml_content":"<a/>","status":"1","sat_id":"5"})";
    const struct {
        const char* member;
        std::string reply;
    } cases[] = {
        {"access_token", R"({"access_token":)" + deep + "}"},
        {"activationCode", R"({"activationCode":)" + deep + R"(,"version":"0.07","signature":"s"})"},
        {"signature", R"({"activationCode":"1","version":"0.07","signature":)" + deep + "}"},
        {"xml_content", R"({"xml_content":)" + deep + R"(,"status":"1","sat_id":"5"})"},
        {"sat_id", R"({"xml_content":"<a/>","status":"1","sat_id":)" + deep + "}"},
        {"status", R"({"xml_content":"<a/>","status":)" + deep + R"(,"sat_id":"5"})"},
        {"xml_url",
         R"({"xml_url":)" + deep + R"(,"nfe_id":"4","action":"issue","nfe_serie":"1","nfe_modelo":"55"})"},
        {"unread member", R"({"extra":)" + deep + job.substr(1)},
    };
    // Each reply goes to all four readers, and each member name tests that no position in the
    // reply escapes the check. ReadNfeJob reports refusal by returning false; the other three
    // throw EJsonTooDeep.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        TFormFields fields;
        EXPECT_THROW(integrator::ReadAccessToken(c.reply), integrator::EJsonTooDeep);
        EXPECT_THROW(integrator::ReadSatConfig(c.reply, fields), integrator::EJsonTooDeep);
        EXPECT_THROW(integrator::ReadSatJob(c.reply, fields), integrator::EJsonTooDeep);
        EXPECT_FALSE(integrator::ReadNfeJob(c.reply, fields));
        // These hold only if the depth check runs before any member is stored.
        EXPECT_EQ(fields.aSAT_id, 0) << "nothing is read from a refused reply";
        EXPECT_EQ(fields.aXML, "");
    }
    TFormFields fields;
    // If nothing is thrown, "no failure" is returned, so the comparison below fails with a
    // readable message instead of an unexpected exception.
    const std::string message = [&] {
        try {
            integrator::ReadSatJob(cases[0].reply, fields);
        } catch (const integrator::EJsonTooDeep& error) {
            return std::string(error.what());
        }
        return std::string("no failure");
    }();
    // The Portuguese message must match byte for byte, accents included.
    EXPECT_EQ(message, "Resposta do servidor recusada: valores JSON aninhados em mais de 64 níveis");
}

TEST(JsonDepthTest, NestingUpToTheLimitIsReadAndBracketsInsideStringsDoNotCount) {
    TFormFields fields;
    // Counting the enclosing object, 63 inner arrays make 64 levels and are read. The 64 arrays in
    // the final check make 65 and are refused, which matches the "more than 64" message.
    integrator::ReadSatJob(R"({"xml_content":)" + Nested(63) + R"(,"status":"1","sat_id":"5"})", fields);
    EXPECT_EQ(fields.aXML, Nested(63));
    EXPECT_EQ(fields.aSAT_id, 5);
    // In JSON this is an escaped quote between 100 '[' and 100 '{'. It checks that brackets inside
    // a string are not counted and that the escaped quote does not end the string.
    const std::string brackets = std::string(100, '[') + "\\\"" + std::string(100, '{');
    integrator::ReadSatJob(R"({"xml_content":")" + brackets + R"(","status":"1","sat_id":"6"})", fields);
    EXPECT_EQ(fields.aXML, std::string(100, '[') + "\"" + std::string(100, '{'));
    EXPECT_THROW(
        integrator::ReadSatJob(R"({"xml_content":)" + Nested(64) + R"(,"status":"1","sat_id":"5"})", fields),
        integrator::EJsonTooDeep);
}

TEST(ReadSatConfigTest, ReadsTheThreeMembersInOrderUntilOneIsMissing) {
    TFormFields fields;
    // version is a JSON number here and is stored as the text "0.08".
    integrator::ReadSatConfig(R"({"activationCode":"12345678","version":0.08,"signature":"SIG"})", fields);
    EXPECT_EQ(fields.fCodigoAtivacao, "12345678");
    EXPECT_EQ(fields.fVersaoSAT, "0.08");
    EXPECT_EQ(fields.fAssinatura, "SIG");

    TFormFields partial;
    partial.fAssinatura = "OLD";
    // version is missing, so the read stops after activationCode: signature keeps "OLD" even
    // though the reply has one.
    EXPECT_THROW(integrator::ReadSatConfig(R"({"activationCode":"A","signature":"S"})", partial),
                 std::runtime_error);
    EXPECT_EQ(partial.fCodigoAtivacao, "A");
    EXPECT_EQ(partial.fAssinatura, "OLD");
}

// complete is ReadNfeJob's expected result. Empty strings are fields the reader never reached, and
// seq is "0" when it was reached but absent.
struct TNfeCase {
    const char* name;
    const char* reply;
    bool complete;
    std::int32_t id;
    const char* action;
    const char* serie;
    const char* modelo;
    const char* justification;
    const char* seq;
    bool printDanfe;
};

// Rows show that printDanfe counts only as JSON true and that justifications lose accents and
// punctuation, e.g. "digitação!" becomes "digitacao". Invalidate reads serie and modelo instead of
// the nfe_ members. A bad range stops the read after serie and modelo, and a missing action stops
// it right after nfe_id.
const TNfeCase kNfeCases[] = {
    {"transmission", R"({"xml_url":"https://x/1.xml","nfe_id":"15","action":"transmission","nfe_key":"351",
       "nfe_serie":"1","nfe_modelo":"55","printDanfe":true})",
     true, 15, "transmission", "1", "55", "", "0", true},
    {"print_danfe_as_text_is_ignored", R"({"nfe_id":3,"action":"cancel","nfe_serie":1,"nfe_modelo":65,
       "justification":"Cancelamento por erro de digitação!","printDanfe":"true"})",
     true, 3, "cancel", "1", "65", "Cancelamento por erro de digitacao", "0", false},
    {"correction_sequence", R"({"nfe_id":4,"action":"correction","nfe_serie":"2","nfe_modelo":"55",
       "nSeqEvento":2,"justification":"Endereço: Rua São João, nº 5"})",
     true, 4, "correction", "2", "55", "Endereco Rua Sao Joao n 5", "2", false},
    {"invalidate_without_id", R"({"action":"invalidate","uf":"SP","serie":"1","modelo":"55",
       "identification":"11222333000181","from":"10","to":20})",
     true, 0, "invalidate", "1", "55", "", "0", false},
    {"invalidate_range_not_a_number", R"({"action":"invalidate","uf":"SP","serie":"1","modelo":"55",
       "identification":"1","from":"dez","to":20})",
     false, 0, "invalidate", "1", "55", "", "", false},
    {"missing_action_stops_at_once", R"({"nfe_id":9,"nfe_serie":"1"})", false, 9, "", "", "", "", "", false},
    {"consult_needs_uf", R"({"nfe_id":9,"action":"consult","nfe_serie":"1","nfe_modelo":"55"})", false, 9,
     "consult", "", "", "", "", false},
    {"not_an_object", R"(["action"])", false, 0, "", "", "", "", "", false},
    {"not_json", "Internal error <html>", false, 0, "", "", "", "", "", false},
    {"id_not_a_number", R"({"nfe_id":"x1","action":"cancel","nfe_serie":"1","nfe_modelo":"55"})", true, 0,
     "cancel", "1", "55", "", "0", false},
};

// Makes gtest print the case name instead of the struct's raw bytes.
void PrintTo(const TNfeCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadNfeJobTest : public ::testing::TestWithParam<TNfeCase> {};

TEST_P(ReadNfeJobTest, ReadsTheMembersTheActionNeeds) {
    const TNfeCase& c = GetParam();
    TFormFields fields;
    EXPECT_EQ(integrator::ReadNfeJob(c.reply, fields), c.complete);
    EXPECT_EQ(fields.FNFE_id, c.id);
    EXPECT_EQ(fields.FAction, c.action);
    EXPECT_EQ(fields.FNFe_serie, c.serie);
    EXPECT_EQ(fields.FNFe_modelo, c.modelo);
    EXPECT_EQ(fields.FJustificativa, c.justification);
    EXPECT_EQ(fields.FnSeqEvento, c.seq);
    // FPrintDANFE is text; only whether it is set is checked.
    EXPECT_EQ(!fields.FPrintDANFE.empty(), c.printDanfe);
}

// The name field becomes each test's suffix, so names must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ReadNfeJobTest, ::testing::ValuesIn(kNfeCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ReadNfeJobTest, InvalidateReadsRangeStateAndIdentification) {
    TFormFields fields;
    // "to" is given as text here and as a number in the table; both parse. nfe_serie does not
    // override serie.
    ASSERT_TRUE(integrator::ReadNfeJob(R"({"action":"invalidate","uf":"MG","serie":"3","modelo":"65",
        "identification":"11222333000181","from":"100","to":"105","nfe_serie":"ignored"})",
                                       fields));
    EXPECT_EQ(fields.FUF, "MG");
    EXPECT_EQ(fields.FIdentification, "11222333000181");
    EXPECT_EQ(fields.FFaixaInicial, 100);
    EXPECT_EQ(fields.FFaixaFinal, 105);
    EXPECT_EQ(fields.FNFe_serie, "3");
}

TEST(JsonFileDTOTest, SuccessHasNoErrorMemberAndFailureHasEmptyFile) {
    integrator::TJsonFileDTO success{"<CFe>ação</CFe>", false, 7, ""};
    EXPECT_EQ(success.ToJson(), R"({"file":"<CFe>a\u00E7\u00E3o<\/CFe>","isCancellation":false,"satId":7})");
    integrator::TJsonFileDTO failure{"", true, 8, "FALHA:1|06001|Código \"inválido\""};
    EXPECT_EQ(
        failure.ToJson(),
        R"({"file":"","isCancellation":true,"satId":8,"error":"FALHA:1|06001|C\u00F3digo \"inv\u00E1lido\""})");
}

}  // namespace
