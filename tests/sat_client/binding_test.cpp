/*
 * Tests TSatClient's library binding: how the library name is normalised, how the model picks a
 * binding object, how loading reports the first export it cannot find, and how each client call
 * reaches the library, as read back from TFakeSat's call list. Bound tests run once per
 * calling-convention model through a parameterised fixture whose events supply a fixed activation
 * code and session number.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_sat.h"
#include "sat_client/sat_client.h"

using namespace sat_client;

namespace {

// Runs the action and returns the ESatErro text, or "<no error>" when nothing is thrown; any other
// exception passes through.
std::string Mensagem(const std::function<void()>& acao) {
    try {
        acao();
    } catch (const ESatErro& e) {
        return e.what();
    }
    return "<no error>";
}

TEST(SatClientNomeDLL, TrimsAndAddsTheDefaultFileName) {
    struct TCaso {
        const char* valor;
        const char* esperado;
    };
    // Surrounding blanks are trimmed, a trailing slash gets the default file name appended, and an
    // empty or blank value falls back to the bare default.
    const TCaso casos[] = {
        {"  /opt/sat/libvendor.so  ", "/opt/sat/libvendor.so"},
        {"/opt/sat/", "/opt/sat/libsat.so"},
        {"", "libsat.so"},
        {"   ", "libsat.so"},
        {"libvendor.so", "libvendor.so"},
    };
    for (const TCaso& c : casos) {
        TSatClient sat;
        // A previous value is set first, so each case proves that the new value replaces it, the
        // empty one included.
        sat.SetNomeDLL("/anterior/lib.so");
        sat.SetNomeDLL(c.valor);
        EXPECT_EQ(sat.NomeDLL(), c.esperado) << "value [" << c.valor << "]";
    }
}

TEST(SatClientModelo, CreatesTheBindingOfTheModel) {
    TSatClient sat;
    EXPECT_EQ(sat.Modelo(), TSatModelo::satNenhum);
    EXPECT_EQ(sat.Binding().GetModeloStr(), "Não Definido");
    sat.SetModelo(TSatModelo::satDinamico_stdcall);
    EXPECT_EQ(sat.Binding().GetModeloStr(), "Emulador_SAT_Dinamico");
    sat.SetModelo(TSatModelo::satDinamico_cdecl);
    EXPECT_EQ(sat.Binding().GetModeloStr(), "Emulador_SAT_Dinamico_cdecl");
    EXPECT_EQ(ModeloToName(TSatModelo::satDinamico_stdcall), "satDinamico_stdcall");
}

TEST(SatClientModelo, CannotChangeWhileInitialised) {
    TFakeSat fake;
    TSatClient sat;
    sat.SetNomeDLL(FAKE_SAT_LIBRARY);
    sat.SetModelo(TSatModelo::satDinamico_stdcall);
    // Every test that initialises sets this version before Inicializar.
    sat.Config.infCFe_versaoDadosEnt = 0.07;
    sat.Inicializar();
    TSatBinding* antes = &sat.Binding();
    // Repeating the current model is accepted while initialised; only a different one throws,
    // leaving the model and the binding object as they were.
    sat.SetModelo(TSatModelo::satDinamico_stdcall);  // same value: nothing happens
    EXPECT_EQ(Mensagem([&] { sat.SetModelo(TSatModelo::satDinamico_cdecl); }),
              "Não é possível mudar o Modelo com o SAT Inicializado");
    EXPECT_EQ(sat.Modelo(), TSatModelo::satDinamico_stdcall);
    EXPECT_EQ(&sat.Binding(), antes);
    sat.DesInicializar();
    // Once deinitialised, the change goes through.
    sat.SetModelo(TSatModelo::satDinamico_cdecl);
    EXPECT_EQ(sat.Modelo(), TSatModelo::satDinamico_cdecl);
}

TEST(SatClientBinding, BaseBindingOnlyReportsNotImplemented) {
    TSatClient sat;
    // With no model the base binding is in place; it rejects initialising and a procedure such as
    // ConsultarSAT, and refuses to be built without an owning client.
    EXPECT_EQ(Mensagem([&] { sat.Inicializar(); }), "Modelo de SAT não definido");
    EXPECT_EQ(Mensagem([&] { sat.Binding().ConsultarSAT(); }),
              "Procedure: ConsultarSAT não implementada para o modelo: Não Definido");
    EXPECT_EQ(Mensagem([&] { TSatBinding semDono(nullptr); }),
              "Essa Classe deve ser instanciada por TSatClient");
}

TEST(SatClientBinding, MissingFileWithFolderIsReportedByPath) {
    TSatClient sat;
    sat.SetModelo(TSatModelo::satDinamico_stdcall);
    // A name with a folder is checked as a file first, so the message names the path rather than a
    // function.
    sat.SetNomeDLL("/nao/existe/libvendor.so");
    EXPECT_EQ(Mensagem([&] { sat.Inicializar(); }), "Arquivo não encontrado: /nao/existe/libvendor.so");
    EXPECT_FALSE(sat.Inicializado());
}

TEST(SatClientBinding, BareNameTheLoaderCannotFindNamesTheFirstFunction) {
    TSatClient sat;
    sat.SetModelo(TSatModelo::satDinamico_stdcall);
    // A bare name goes to the system loader, and its failure is reported as the first function of
    // the table, AssociarAssinatura.
    sat.SetNomeDLL("libsat_que_nao_existe.so");
    EXPECT_EQ(Mensagem([&] { sat.Inicializar(); }),
              "Erro ao carregar a função: AssociarAssinatura na Biblioteca: libsat_que_nao_existe.so");
    EXPECT_FALSE(sat.Inicializado());
}

TEST(SatClientBinding, AFileThatIsNoLibraryNamesTheFirstFunction) {
    // A file of its own: the source's path may be relative to the build folder (a compiler cache
    // rewrites it), and the test runs elsewhere.
    const std::string path = ::testing::TempDir() + "binding_test_no_library.so";
    std::ofstream(path) << "not a library\n";
    TSatClient sat;
    sat.SetModelo(TSatModelo::satDinamico_cdecl);
    sat.SetNomeDLL(path);
    // A file that exists but is no library fails the same way as a bare name the loader cannot
    // find.
    EXPECT_EQ(Mensagem([&] { sat.Inicializar(); }),
              std::string("Erro ao carregar a função: AssociarAssinatura na Biblioteca: ") + path);
    std::filesystem::remove(path);
}

TEST(SatClientBinding, MissingExportIsNamedAndALaterLibraryBindsTheRest) {
    TSatClient sat;
    sat.SetModelo(TSatModelo::satDinamico_stdcall);
    sat.SetNomeDLL(FAKE_SAT_SEM_TROCA);
    EXPECT_EQ(Mensagem([&] { sat.Inicializar(); }),
              std::string("Erro ao carregar a função: TrocarCodigoDeAtivacao na Biblioteca: ") +
                  FAKE_SAT_SEM_TROCA);
    EXPECT_FALSE(sat.Inicializado());
    // The reference stays valid across the second Inicializar, showing that the same table object
    // is filled in place; dynamic_cast throws std::bad_cast if the binding is not the stdcall one.
    auto& tabela = dynamic_cast<TSatBindingDinamico_stdcall&>(sat.Binding()).Tabela();
    // An export the library does have stays bound after the failure, while the missing one is
    // null.
    EXPECT_NE(tabela.xSAT_TesteFimAFim, nullptr);
    EXPECT_EQ(tabela.xSAT_TrocarCodigoDeAtivacao, nullptr);

    TFakeSat fake;
    sat.Config.infCFe_versaoDadosEnt = 0.07;
    sat.SetNomeDLL(FAKE_SAT_LIBRARY);
    sat.Inicializar();
    EXPECT_TRUE(sat.Inicializado());
    EXPECT_NE(tabela.xSAT_TrocarCodigoDeAtivacao, nullptr);
}

TEST(SatClientBinding, SeveralMissingExportsReportTheFirstInTableOrder) {
    TSatClient sat;
    sat.SetModelo(TSatModelo::satDinamico_cdecl);
    // The message names AtivarSAT as the first missing export in table order.
    sat.SetNomeDLL(FAKE_SAT_SEM_ATIVAR_E_VENDA);
    EXPECT_EQ(
        Mensagem([&] { sat.Inicializar(); }),
        std::string("Erro ao carregar a função: AtivarSAT na Biblioteca: ") + FAKE_SAT_SEM_ATIVAR_E_VENDA);
}

TEST(SatClientBinding, DesInicializarEmptiesTheTable) {
    TFakeSat fake;
    TSatClient sat;
    sat.SetModelo(TSatModelo::satDinamico_stdcall);
    sat.SetNomeDLL(FAKE_SAT_LIBRARY);
    sat.Config.infCFe_versaoDadosEnt = 0.07;
    sat.Inicializar();
    auto& tabela = dynamic_cast<TSatBindingDinamico_stdcall&>(sat.Binding()).Tabela();
    EXPECT_NE(tabela.xSAT_AssociarAssinatura, nullptr);
    // DesInicializar clears the table's entries, and SetInicializado(true) binds them again from
    // the stored library name.
    sat.DesInicializar();
    EXPECT_EQ(tabela.xSAT_AssociarAssinatura, nullptr);
    EXPECT_EQ(tabela.xSAT_TrocarCodigoDeAtivacao, nullptr);
    sat.SetInicializado(true);
    EXPECT_NE(tabela.xSAT_TrocarCodigoDeAtivacao, nullptr);
}

// Runs once per model; the events always give the code codigo123 and session 4321, and
// pedidosDeCodigo counts how often the code is asked for.
class SatClientBoundClient : public testing::TestWithParam<TSatModelo> {
protected:
    void SetUp() override {
        sat.SetModelo(GetParam());
        sat.SetNomeDLL(FAKE_SAT_LIBRARY);
        sat.Config.infCFe_versaoDadosEnt = 0.07;
        sat.OnGetcodigoDeAtivacao = [this](std::string& chave) {
            ++pedidosDeCodigo;
            chave = "codigo123";
        };
        sat.OnGetNumeroSessao = [](int& numero) { numero = 4321; };
        sat.Inicializar();
    }

    TFakeSat fake;
    TSatClient sat;
    int pedidosDeCodigo = 0;
};

TEST_P(SatClientBoundClient, PassesEveryFunctionsArgumentsInOrder) {
    struct TCaso {
        std::function<void(TSatClient&)> chamada;
        const char* registro;
    };
    // Each record is the function name, the session number, then the arguments in call order,
    // joined by bars; an empty argument leaves an empty last field.
    const std::vector<TCaso> casos = {
        {[](TSatClient& s) { s.AssociarAssinatura("11222333000181", "assinatura"); },
         "AssociarAssinatura|4321|codigo123|11222333000181|assinatura"},
        {[](TSatClient& s) { s.AtivarSAT(1, "11222333000181", 35); },
         "AtivarSAT|4321|1|codigo123|11222333000181|35"},
        {[](TSatClient& s) { s.AtualizarSoftwareSAT(); }, "AtualizarSoftwareSAT|4321|codigo123"},
        {[](TSatClient& s) { s.BloquearSAT(); }, "BloquearSAT|4321|codigo123"},
        {[](TSatClient& s) {
             // The XML is passed through unchanged, quotes included.
             s.CancelarUltimaVenda("CFe123", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><x/>");
         },
         "CancelarUltimaVenda|4321|codigo123|CFe123|<?xml version=\"1.0\" encoding=\"UTF-8\"?><x/>"},
        {[](TSatClient& s) { s.ComunicarCertificadoICPBRASIL("CERT"); },
         "ComunicarCertificadoICPBRASIL|4321|codigo123|CERT"},
        {[](TSatClient& s) { s.ConfigurarInterfaceDeRede(""); }, "ConfigurarInterfaceDeRede|4321|codigo123|"},
        {[](TSatClient& s) { s.ConsultarNumeroSessao(77); }, "ConsultarNumeroSessao|4321|codigo123|77"},
        {[](TSatClient& s) { s.ConsultarSAT(); }, "ConsultarSAT|4321"},
        {[](TSatClient& s) { s.ConsultarStatusOperacional(); }, "ConsultarStatusOperacional|4321|codigo123"},
        {[](TSatClient& s) { s.DesbloquearSAT(); }, "DesbloquearSAT|4321|codigo123"},
        {[](TSatClient& s) { s.EnviarDadosVenda("<?xml version=\"1.0\" encoding=\"utf-8\"?><CFe/>"); },
         "EnviarDadosVenda|4321|codigo123|<?xml version=\"1.0\" encoding=\"utf-8\"?><CFe/>"},
        {[](TSatClient& s) { s.ExtrairLogs(); }, "ExtrairLogs|4321|codigo123"},
        {[](TSatClient& s) { s.TesteFimAFim("<CFe/>"); }, "TesteFimAFim|4321|codigo123|<CFe/>"},
        {[](TSatClient& s) { s.TrocarCodigoDeAtivacao("", 1, "novo"); },
         "TrocarCodigoDeAtivacao|4321|codigo123|1|novo|novo"},
    };
    for (const TCaso& c : casos) {
        // A fresh TFakeSat per case empties the call list, so index 0 is this case's only call.
        fake = TFakeSat();
        c.chamada(sat);
        ASSERT_EQ(fake.Chamadas().size(), 1u) << c.registro;
        EXPECT_EQ(fake.Chamadas()[0], c.registro);
    }
}

// ConsultarSAT sends no code, and a non-empty code given to TrocarCodigoDeAtivacao is used instead
// of asking the event; with an empty one the event is asked.
TEST_P(SatClientBoundClient, ActivationCodeIsAskedExceptForConsultarSATAndAnExplicitCode) {
    sat.ConsultarSAT();
    EXPECT_EQ(pedidosDeCodigo, 0);
    sat.TrocarCodigoDeAtivacao("emergencia", 2, "novo");
    EXPECT_EQ(pedidosDeCodigo, 0);
    // The new code is passed twice, as the table's case also shows.
    EXPECT_EQ(fake.Chamadas().back(), "TrocarCodigoDeAtivacao|4321|emergencia|2|novo|novo");
    sat.TrocarCodigoDeAtivacao("", 1, "novo");
    EXPECT_EQ(pedidosDeCodigo, 1);
    sat.BloquearSAT();
    EXPECT_EQ(pedidosDeCodigo, 2);
}

TEST_P(SatClientBoundClient, UnassignedActivationEventGivesAnEmptyCode) {
    // With no event assigned, the code field is sent empty rather than the call failing.
    sat.OnGetcodigoDeAtivacao = nullptr;
    sat.BloquearSAT();
    EXPECT_EQ(fake.Chamadas().back(), "BloquearSAT|4321|");
}

TEST_P(SatClientBoundClient, NullReplyIsAnEmptyReplyWithNoFields) {
    // The reply for ConsultarSAT is set to null; the client turns it into an empty string, no
    // fields, return code 0 and no pending wait.
    fake.Responder("ConsultarSAT", "<null>");
    EXPECT_EQ(sat.ConsultarSAT(), "");
    EXPECT_TRUE(sat.Resposta().RetornoLst.empty());
    EXPECT_EQ(sat.Resposta().codigoDeRetorno, 0);
    EXPECT_FALSE(sat.AguardandoResposta());
}

// Test names come from ModeloToName, such as satDinamico_stdcall.
INSTANTIATE_TEST_SUITE_P(SatClientModels, SatClientBoundClient,
                         testing::Values(TSatModelo::satDinamico_stdcall, TSatModelo::satDinamico_cdecl),
                         [](const testing::TestParamInfo<TSatModelo>& p) { return ModeloToName(p.param); });

}  // namespace
