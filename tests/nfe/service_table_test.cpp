/*
 * Exercises TServiceTable, which reads an INI-style text whose sections, named
 * state-model-environment, map service keys to URLs. Find answers with a TServiceAddress that
 * holds the URL, the authoriser and the section it came from. A section may delegate with Usar to
 * another section, and its own keys win over the delegated ones. The small kTable covers parsing,
 * delegation, letter case and failures. The BuiltIn table is checked against the reference CSV at
 * NFE_REFERENCE_CSV in both directions: every state resolves as the reference gives it, and every
 * reference row is found in the shipped table.
 */
#include "nfe/service_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "nfe/nfe_exception.h"

namespace nfe {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

// Holds a comment line, spaces around =, and a section in lowercase that Usar still reaches. It
// also has a state that both delegates and overrides one key, and a section that delegates to
// itself.
const char* const kTable = R"(; comment
[SP-NFe-Producao]
NFeAutorizacao4 = https://sp/aut
NFeStatusServico4=https://sp/sta

[AC-NFe-Producao]
Usar=SVRS-NFe-Producao

[svrs-nfe-producao]
NFeAutorizacao4=https://svrs/aut
NFeStatusServico4=https://svrs/sta

[RJ-NFe-Producao]
NFeStatusServico4=https://rj/own
Usar=SVRS-NFe-Producao

[LOOP-NFe-Producao]
Usar=LOOP-NFe-Producao
)";

TEST(ServiceTable, FindsTheStateEntryFollowsUsarAndPrefersTheStatesOwnKeys) {
    const TServiceTable table = TServiceTable::Parse(kTable, "t.ini");
    struct Case {
        const char* uf;
        TServico servico;
        const char* url;
    } cases[] = {
        {"SP", TServico::Autorizacao, "https://sp/aut"},
        {"AC", TServico::Autorizacao, "https://svrs/aut"},
        {"RJ", TServico::StatusServico, "https://rj/own"},
        {"RJ", TServico::Autorizacao, "https://svrs/aut"},
    };
    for (const Case& c : cases) {
        // AC has no keys and reaches SVRS through Usar; RJ's own StatusServico wins, while its
        // Autorizacao falls through to SVRS.
        EXPECT_EQ(table.Find(c.uf, TModeloDF::moNFe, TAmbiente::taProducao, c.servico).Url, c.url) << c.uf;
    }
}

TEST(ServiceTable, UnknownStateModelEnvironmentOrLoopNamesTheStateAndTheFile) {
    const TServiceTable table = TServiceTable::Parse(kTable, "t.ini");
    // PI has no section and LOOP's Usar names itself; both must end in an exception that names the
    // state and the file.
    for (const char* uf : {"PI", "LOOP"}) {
        try {
            table.Find(uf, TModeloDF::moNFe, TAmbiente::taProducao, TServico::Autorizacao);
            FAIL() << uf;
        } catch (const ENfeException& e) {
            EXPECT_THAT(e.what(), AllOf(HasSubstr(std::string("UF ") + uf), HasSubstr("t.ini")));
        }
    }
    // SP exists only for NF-e in production with two keys, so another model, another environment
    // or an absent service key each throws.
    EXPECT_THROW(table.Find("SP", TModeloDF::moNFCe, TAmbiente::taProducao, TServico::Autorizacao),
                 ENfeException);
    EXPECT_THROW(table.Find("SP", TModeloDF::moNFe, TAmbiente::taHomologacao, TServico::Autorizacao),
                 ENfeException);
    EXPECT_THROW(table.Find("SP", TModeloDF::moNFe, TAmbiente::taProducao, TServico::Inutilizacao),
                 ENfeException);
}

TEST(ServiceTable, ALineThatIsNoKeyIsRefusedWithItsNumber) {
    // A line with no = inside a section is refused, and the message gives the file and the line
    // number counted from 1, here 2.
    EXPECT_THAT([] { TServiceTable::Parse("[SP-NFe-Producao]\nhttps://x\n", "bad.ini"); },
                ::testing::ThrowsMessage<ENfeException>(AllOf(HasSubstr("bad.ini"), HasSubstr("linha 2"))));
    // A key before any section header is refused as well.
    EXPECT_THROW(TServiceTable::Parse("key=before any section\n", "bad.ini"), ENfeException);
}

TEST(ServiceTable, BuiltInTableReadsAndEveryServiceUrlIsHttps) {
    const TServiceTable table = TServiceTable::BuiltIn();
    // SP's NFC-e homologation entry is spelled out in full, and every service of PR's NFC-e
    // production must use https.
    EXPECT_EQ(table.Find("SP", TModeloDF::moNFCe, TAmbiente::taHomologacao, TServico::Autorizacao).Url,
              "https://homologacao.nfce.fazenda.sp.gov.br/ws/NFeAutorizacao4.asmx");
    for (TServico servico : {TServico::Autorizacao, TServico::RetAutorizacao, TServico::ConsultaProtocolo,
                             TServico::RecepcaoEvento, TServico::Inutilizacao, TServico::StatusServico}) {
        EXPECT_THAT(table.Find("PR", TModeloDF::moNFCe, TAmbiente::taProducao, servico).Url,
                    ::testing::StartsWith("https://"));
    }
}

// The reference table: authoriser,model,environment,service,url,sources,confidence.
struct TReferenceRow {
    std::string Authoriser, Model, Environment, Service, Url;
};

// Skips the header line, splits each line on commas and keeps the first five of the seven columns.
// A row with another count fails the test and is dropped, so the remaining rows still load.
std::vector<TReferenceRow> ReadReference() {
    std::ifstream file(NFE_REFERENCE_CSV);
    // A missing file reports its path but the loop still runs, leaving rows empty for the callers'
    // ASSERT_FALSE to catch.
    EXPECT_TRUE(file) << NFE_REFERENCE_CSV;
    std::vector<TReferenceRow> rows;
    std::string line;
    std::getline(file, line);
    while (std::getline(file, line)) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, ',');) {
            fields.push_back(field);
        }
        EXPECT_EQ(fields.size(), 7u) << line;
        if (fields.size() == 7) {
            rows.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
        }
    }
    return rows;
}

// The 27 state codes the resolution test walks, each against both models and both environments.
const char* const kStates[] = {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO",
                               "MA", "MG", "MS", "MT", "PA", "PB", "PE", "PI", "PR",
                               "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"};
const TServico kServices[] = {TServico::Autorizacao,    TServico::RetAutorizacao, TServico::ConsultaProtocolo,
                              TServico::RecepcaoEvento, TServico::Inutilizacao,   TServico::StatusServico};

// Which authoriser serves each state, as the tax authorities publish it: states with their own for a
// model, MA's NF-e on SVAN, every other on SVRS.
std::string ExpectedAuthoriser(const std::string& uf, TModeloDF modelo) {
    static const std::set<std::string> ownNFe = {"AM", "BA", "GO", "MG", "MS", "MT", "PE", "PR", "RS", "SP"};
    static const std::set<std::string> ownNFCe = {"AM", "GO", "MG", "MS", "MT", "PR", "RS", "SP"};
    if (modelo == TModeloDF::moNFe) {
        // For example, MA with NF-e gives SVAN and MA with NFC-e gives SVRS. SP gives SP for both
        // models, and BA gives BA for NF-e but SVRS for NFC-e.
        return ownNFe.count(uf) ? uf : uf == "MA" ? "SVAN" : "SVRS";
    }
    return ownNFCe.count(uf) ? uf : "SVRS";
}

TEST(ServiceTable, EveryStateResolvesEveryServiceAtItsAuthoriserAsTheReferenceTableGivesIt) {
    std::map<std::tuple<std::string, std::string, std::string, std::string>, std::string> reference;
    for (const TReferenceRow& row : ReadReference()) {
        reference[{row.Authoriser, row.Model, row.Environment, row.Service}] = row.Url;
    }
    ASSERT_FALSE(reference.empty());
    const auto at = [&reference](const std::string& authoriser, const std::string& model,
                                 const std::string& environment, const std::string& key) {
        // operator[] inserts an empty URL for a combination the reference lacks, so such a gap
        // shows up as a mismatch against the table's URL rather than an error.
        return reference[std::make_tuple(authoriser, model, environment, key)];
    };
    const TServiceTable table = TServiceTable::BuiltIn();
    for (const char* uf : kStates) {
        for (TModeloDF modelo : {TModeloDF::moNFe, TModeloDF::moNFCe}) {
            // The reference names models by number and environments by lowercase word, so the
            // enums are turned into those spellings before lookup.
            const std::string model = modelo == TModeloDF::moNFe ? "55" : "65";
            for (TAmbiente ambiente : {TAmbiente::taProducao, TAmbiente::taHomologacao}) {
                const std::string environment =
                    ambiente == TAmbiente::taProducao ? "producao" : "homologacao";
                const std::string where = std::string(uf) + " " + model + " " + environment;
                const std::string authoriser = ExpectedAuthoriser(uf, modelo);
                for (TServico servico : kServices) {
                    const TServiceAddress address = table.Find(uf, modelo, ambiente, servico);
                    // Each service of each state, model and environment must come from the
                    // expected authoriser, at exactly the reference URL.
                    EXPECT_EQ(address.Authoriser, authoriser) << where << " " << ServiceName(servico);
                    EXPECT_EQ(address.Url, at(authoriser, model, environment, ServiceName(servico)))
                        << where << " " << ServiceName(servico);
                    EXPECT_THAT(address.Url, ::testing::StartsWith("https://")) << where;
                }
                if (modelo == TModeloDF::moNFCe) {
                    // FindKey takes a raw key name where Find takes a TServico, which is how the
                    // two page keys outside the service list are reached.
                    for (const char* key : {"URL-QRCode", "URL-ConsultaNFCe"}) {
                        // The QR code and consultation pages are the state's own, whoever authorises.
                        const TServiceAddress address = table.FindKey(uf, modelo, ambiente, key);
                        EXPECT_EQ(address.Authoriser, uf) << where << " " << key;
                        EXPECT_EQ(address.Url, at(uf, model, environment, key)) << where << " " << key;
                    }
                }
            }
        }
    }
}

// Every row of the reference table is in the shipped table, in the section of its authoriser (a
// shared or contingency authoriser is looked up by its own name, like a state).
TEST(ServiceTable, ShippedTableHoldsEveryRowOfTheReferenceTable) {
    const std::vector<TReferenceRow> rows = ReadReference();
    ASSERT_FALSE(rows.empty());
    const TServiceTable table = TServiceTable::BuiltIn();
    for (const TReferenceRow& row : rows) {
        // Any model other than 65 is read as NF-e, and any environment other than producao as
        // homologation.
        const TModeloDF modelo = row.Model == "65" ? TModeloDF::moNFCe : TModeloDF::moNFe;
        const TAmbiente ambiente =
            row.Environment == "producao" ? TAmbiente::taProducao : TAmbiente::taHomologacao;
        const std::string where =
            row.Authoriser + " " + row.Model + " " + row.Environment + " " + row.Service;
        try {
            // A lookup that throws becomes a failure naming the row, so one missing row does not
            // stop the other rows from being checked.
            const TServiceAddress address = table.FindKey(row.Authoriser, modelo, ambiente, row.Service);
            EXPECT_EQ(address.Url, row.Url) << where;
            EXPECT_EQ(address.Authoriser, row.Authoriser) << where;
        } catch (const ENfeException& error) {
            ADD_FAILURE() << where << ": " << error.what();
        }
    }
}

TEST(ServiceTable, TheAuthoriserIsTheSectionNameLessModelAndEnvironment) {
    const TServiceTable table = TServiceTable::Parse(
        "[BA-NFe-Producao]\nUsar=SVC-AN-NFe-Producao\n[SVC-AN-NFe-Producao]\nNFeAutorizacao4=https://svc/"
        "aut\n",
        "t.ini");
    const TServiceAddress address =
        table.Find("BA", TModeloDF::moNFe, TAmbiente::taProducao, TServico::Autorizacao);
    // The authoriser comes from the section that held the key, [SVC-AN-NFe-Producao] with
    // -NFe-Producao removed, not from the state asked for; Origin names that section.
    EXPECT_EQ(address.Authoriser, "SVC-AN");
    EXPECT_THAT(address.Origin, HasSubstr("[SVC-AN-NFe-Producao]"));
}

}  // namespace
}  // namespace nfe
