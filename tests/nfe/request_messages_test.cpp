/*
 * Checks the request-message builders and their helpers. Queries from BuildConsSitNFe,
 * BuildConsStatServ and BuildConsReciNFe must pass TSchemaValidator against the XSD files in
 * NFE_SCHEMAS, and a malformed key must throw naming its field. A folder without schemas must
 * report once and validate nothing. Event and invalidation IDs, correction-letter text, offset
 * timestamps and state codes must come out exactly as spelled here. The validator takes a schema
 * folder and a logging callback; only the schema-less case expects anything logged.
 */
#include "nfe/request_messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "nfe/nfe_exception.h"
#include "nfe/schema_validator.h"

namespace nfe {
namespace {

using ::testing::HasSubstr;

const std::string kSchemas = NFE_SCHEMAS;

TEST(RequestMessages, QueriesValidateAgainstTheOfficialSchemas) {
    std::vector<std::string> log;
    // The callback collects every logged line, so the test can require the log to stay empty when
    // all three messages conform.
    TSchemaValidator validator(kSchemas, [&](const std::string& text) { log.push_back(text); });
    EXPECT_TRUE(validator.Validate(
        BuildConsSitNFe(TAmbiente::taHomologacao, "35260112345678000195550010000012341000012345"),
        {"consSitNFe_v4.00.xsd"}));
    EXPECT_TRUE(validator.Validate(BuildConsStatServ(TAmbiente::taProducao, 35), {"consStatServ_v4.00.xsd"}));
    EXPECT_TRUE(validator.Validate(BuildConsReciNFe(TAmbiente::taProducao, "351000000000001"),
                                   {"consReciNFe_v4.00.xsd"}));
    EXPECT_TRUE(log.empty());
}

TEST(RequestMessages, ANonConformingMessageNamesTheFault) {
    // With no logger a failed validation still throws; the key "123" does not fit the schema, and
    // the message must point at chNFe.
    TSchemaValidator validator(kSchemas, nullptr);
    EXPECT_THAT(
        [&] { validator.Validate(BuildConsSitNFe(TAmbiente::taProducao, "123"), {"consSitNFe_v4.00.xsd"}); },
        ::testing::ThrowsMessage<ENfeException>(HasSubstr("chNFe")));
}

TEST(RequestMessages, AFolderWithoutSchemasIsSaidOnceAndValidatesNothing) {
    // The process id keeps the folder name apart from other runs of the same test.
    const auto folder = std::filesystem::temp_directory_path() / ("noschemas-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::vector<std::string> log;
    TSchemaValidator validator(folder.string(), [&](const std::string& text) { log.push_back(text); });
    // Three calls over two schema names, one repeated, yet the log must hold a single line: the
    // missing-schema notice is said once per validator, not per call or per name.
    EXPECT_FALSE(validator.Validate("<x/>", {"consSitNFe_v4.00.xsd"}));
    EXPECT_FALSE(validator.Validate("<x/>", {"inutNFe_v4.00.xsd"}));
    EXPECT_FALSE(validator.Validate("<x/>", {"consSitNFe_v4.00.xsd"}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_THAT(log[0], HasSubstr("sem validação"));
    std::filesystem::remove_all(folder);
}

TEST(RequestMessages, EventAndInvalidationIds) {
    TEventoDados evento;
    evento.chNFe = "35260112345678000195550010000012341000012345";
    evento.nSeqEvento = 3;
    evento.tpEvento = TTipoEvento::teCCe;
    // The ID is "ID", then 110110 for teCCe (110111 for teCancelamento below), then the 44-digit
    // key, then nSeqEvento as two digits, so 3 becomes "03".
    EXPECT_EQ(EventId(evento), "ID1101103526011234567800019555001000001234100001234503");
    evento.tpEvento = TTipoEvento::teCancelamento;
    evento.nSeqEvento = 1;
    EXPECT_EQ(EventId(evento), "ID1101113526011234567800019555001000001234100001234501");

    TInutilizacaoDados inut;
    inut.cUF = 35;
    inut.ano = 2026;
    inut.CNPJ = "12345678000195";
    inut.mod = 65;
    inut.serie = 1;
    inut.nNFIni = 10;
    inut.nNFFin = 12;
    // Traced: ID, cUF 35, year 2026 as 26, CNPJ, mod 65, serie 001, nNFIni 000000010, nNFFin
    // 000000012.
    EXPECT_EQ(InutilizacaoId(inut),
              "ID352612345678000195650010000000100000000"
              "12");
    EXPECT_THAT(BuildInutNFe(inut), HasSubstr("<ano>26</ano>"));
}

TEST(RequestMessages, CorrectionLetterCarriesTheFixedConditionsAndEscapesTheText) {
    TEventoDados evento;
    evento.tpEvento = TTipoEvento::teCCe;
    evento.xCorrecao = "Peso <bruto> & líquido";
    const std::string text = BuildEvento(evento);
    EXPECT_THAT(text, HasSubstr("<descEvento>Carta de Correção</descEvento>"));
    EXPECT_THAT(text, HasSubstr("Peso &lt;bruto&gt; &amp; líquido"));
    EXPECT_THAT(text, HasSubstr(std::string("<xCondUso>") + kCondicaoUsoCCe + "</xCondUso>"));
}

TEST(RequestMessages, EventTimeInTheConfiguredZone) {
    const auto when = std::chrono::system_clock::from_time_t(1767268800);  // 2026-01-01 12:00:00 UTC
    // The same instant shifted by each manual offset: 12:00 UTC becomes 09:00 at -03:00 and 17:30
    // at +05:30, with the offset written after the time.
    EXPECT_EQ(FormatUtcOffsetTime(when, {TTimeZoneModo::tzManual, "-03:00"}), "2026-01-01T09:00:00-03:00");
    EXPECT_EQ(FormatUtcOffsetTime(when, {TTimeZoneModo::tzManual, "+05:30"}), "2026-01-01T17:30:00+05:30");
    EXPECT_EQ(FormatUtcOffsetTime(when, {TTimeZoneModo::tzManual, "+00:00"}), "2026-01-01T12:00:00+00:00");
}

TEST(RequestMessages, StateCodes) {
    EXPECT_EQ(UFCode("SP"), 35);
    EXPECT_EQ(UFCode("DF"), 53);
    // The lookup is case-sensitive, and a lowercase or unknown code gives 0 instead of throwing.
    EXPECT_EQ(UFCode("sp"), 0);
    EXPECT_EQ(UFCode("XX"), 0);
}

}  // namespace
}  // namespace nfe
