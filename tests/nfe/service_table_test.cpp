#include "nfe/service_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nfe/nfe_exception.h"

namespace nfe {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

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
        EXPECT_EQ(table.Find(c.uf, TModeloDF::moNFe, TAmbiente::taProducao, c.servico).Url, c.url) << c.uf;
    }
}

TEST(ServiceTable, UnknownStateModelEnvironmentOrLoopNamesTheStateAndTheFile) {
    const TServiceTable table = TServiceTable::Parse(kTable, "t.ini");
    for (const char* uf : {"PI", "LOOP"}) {
        try {
            table.Find(uf, TModeloDF::moNFe, TAmbiente::taProducao, TServico::Autorizacao);
            FAIL() << uf;
        } catch (const ENfeException& e) {
            EXPECT_THAT(e.what(), AllOf(HasSubstr(std::string("UF ") + uf), HasSubstr("t.ini")));
        }
    }
    EXPECT_THROW(table.Find("SP", TModeloDF::moNFCe, TAmbiente::taProducao, TServico::Autorizacao),
                 ENfeException);
    EXPECT_THROW(table.Find("SP", TModeloDF::moNFe, TAmbiente::taHomologacao, TServico::Autorizacao),
                 ENfeException);
    EXPECT_THROW(table.Find("SP", TModeloDF::moNFe, TAmbiente::taProducao, TServico::Inutilizacao),
                 ENfeException);
}

TEST(ServiceTable, ALineThatIsNoKeyIsRefusedWithItsNumber) {
    EXPECT_THAT([] { TServiceTable::Parse("[SP-NFe-Producao]\nhttps://x\n", "bad.ini"); },
                ::testing::ThrowsMessage<ENfeException>(AllOf(HasSubstr("bad.ini"), HasSubstr("linha 2"))));
    EXPECT_THROW(TServiceTable::Parse("key=before any section\n", "bad.ini"), ENfeException);
}

TEST(ServiceTable, BuiltInTableReadsAndEveryServiceUrlIsHttps) {
    const TServiceTable table = TServiceTable::BuiltIn();
    EXPECT_EQ(table.Find("SP", TModeloDF::moNFCe, TAmbiente::taHomologacao, TServico::Autorizacao).Url,
              "https://homologacao.nfce.fazenda.sp.gov.br/ws/NFeAutorizacao4.asmx");
    for (TServico servico : {TServico::Autorizacao, TServico::RetAutorizacao, TServico::ConsultaProtocolo,
                             TServico::RecepcaoEvento, TServico::Inutilizacao, TServico::StatusServico}) {
        EXPECT_THAT(table.Find("PR", TModeloDF::moNFCe, TAmbiente::taProducao, servico).Url,
                    ::testing::StartsWith("https://"));
    }
}

}  // namespace
}  // namespace nfe
