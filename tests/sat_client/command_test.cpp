/*
 * Drives TSatClient commands against a fake device library loaded by name from FAKE_SAT_LIBRARY.
 * TFakeSat scripts the replies per function and records each call as "Name|session||arguments".
 * The fixture initialises the client, collects log lines through OnGravarLog and supplies session
 * numbers from proximasSessoes through OnGetNumeroSessao. In scripted replies "{sessao}" comes
 * back as the session that was sent. The tests cover session numbering and validation, the busy
 * flag, logging, parameter checks, preparation of outgoing XML, loading of authorised documents
 * into CFe and CFeCanc, and the layout version check.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_sat.h"
#include "sat_client/sat_client.h"
#include "test_util.h"

using namespace sat_client;

namespace {

// Catches only ESatErro and returns its text, or "<no error>" on a normal return. Any other
// exception type escapes to the test.
std::string Mensagem(const std::function<void()>& acao) {
    try {
        acao();
    } catch (const ESatErro& e) {
        return e.what();
    }
    return "<no error>";
}

class SatClientCommand : public testing::Test {
protected:
    // Model and library name must be set before Inicializar. A nonzero versaoDadosEnt keeps
    // Inicializar from querying the device, so the fake has recorded no calls when a test starts.
    void SetUp() override {
        sat.SetModelo(TSatModelo::satDinamico_stdcall);
        sat.SetNomeDLL(FAKE_SAT_LIBRARY);
        sat.Config.infCFe_versaoDadosEnt = 0.07;
        sat.Config.SetEhUTF8(true);
        // The handler leaves the bool untouched, so a line also goes to ArqLOG whenever that is
        // set.
        sat.OnGravarLog = [this](const std::string& linha, bool&) { log.push_back(linha); };
        sat.OnGetNumeroSessao = [this](int& numero) {
            // An empty queue leaves the number as it was, so the client draws its own session.
            if (proximasSessoes.empty()) {
                return;
            }
            numero = proximasSessoes.front();
            proximasSessoes.erase(proximasSessoes.begin());
        };
        sat.Inicializar();
    }

    bool Registrou(const std::string& trecho) const {
        for (const std::string& linha : log) {
            if (linha.find(trecho) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Declared before sat, so it is destroyed after the client is.
    TFakeSat fake;
    TSatClient sat;
    std::vector<std::string> log;
    std::vector<int> proximasSessoes;
};

// A plain TEST, without the fixture, so the client was never initialised.
TEST(SatClientCommandState, RefusedWhileNotInitialised) {
    TSatClient sat;
    EXPECT_EQ(Mensagem([&] { sat.ConsultarSAT(); }), "SAT não foi inicializado corretamente");
}

TEST_F(SatClientCommand, EchoedSessionIsAcceptedAndLogged) {
    proximasSessoes = {123456};
    fake.Responder("ConsultarSAT", "{sessao}|08000|SAT em operação||");
    std::string resposta = sat.ConsultarSAT();
    // The reply's "{sessao}" came back as 123456, matching the sent session, so it is accepted as
    // is and also parsed into Resposta.
    EXPECT_EQ(resposta, "123456|08000|SAT em operação||");
    EXPECT_EQ(sat.RespostaComando(), resposta);
    EXPECT_EQ(sat.numeroSessao(), 123456);
    EXPECT_EQ(sat.Resposta().codigoDeRetorno, 8000);
    EXPECT_TRUE(Registrou("NumeroSessao: 123456 - Comando: ConsultarSAT"));
    EXPECT_TRUE(Registrou("NumeroSessao: 123456 - Resposta:123456|08000|SAT em operação||"));
    EXPECT_FALSE(Registrou("ERRO: Sessao"));
}

TEST_F(SatClientCommand, SessionNumbersAreDrawnBelow999999) {
    // With no handler the client draws the number itself. Fifty draws must all fall in 0..999998.
    sat.OnGetNumeroSessao = nullptr;
    for (int i = 0; i < 50; ++i) {
        sat.ConsultarSAT();
        EXPECT_GE(sat.numeroSessao(), 0);
        EXPECT_LE(sat.numeroSessao(), 999998);
    }
}

// The fake's hook receives only a void*, so the client and the captured error text travel in this
// struct.
struct TContextoAninhado {
    TSatClient* sat;
    std::string erro;
};

TEST_F(SatClientCommand, SecondCommandFromInsideACallFailsBusyAndLeavesTheFirstUndisturbed) {
    proximasSessoes = {111};
    TContextoAninhado contexto{&sat, ""};
    // The hook runs inside the first device call and tries a second command while the first is
    // still waiting.
    fake.GanchoNaProximaChamada(
        [](void* p) {
            auto* c = static_cast<TContextoAninhado*>(p);
            try {
                c->sat->ConsultarSAT();
            } catch (const ESatErro& e) {
                c->erro = e.what();
            }
        },
        &contexto);
    fake.Responder("ConsultarStatusOperacional", "{sessao}|10001|Falha||");
    sat.ConsultarStatusOperacional();
    EXPECT_EQ(contexto.erro, "SAT ocupado!\r\nAguardando resposta da sessão 111");
    // The refused inner command never reached the fake, and the outer one completed with its own
    // session and code.
    EXPECT_EQ(fake.Chamadas().size(), 1u);
    EXPECT_EQ(sat.Resposta().numeroSessao, 111);
    EXPECT_EQ(sat.Resposta().codigoDeRetorno, 10001);
    EXPECT_FALSE(sat.AguardandoResposta());
}

TEST_F(SatClientCommand, BusyFlagChangesAreReported) {
    std::vector<bool> estados;
    sat.OnAguardandoRespostaChange = [&](TSatClient& s) { estados.push_back(s.AguardandoResposta()); };
    sat.ConsultarSAT();
    // The callback fires on each change: once when the command starts waiting and once when it
    // ends.
    EXPECT_EQ(estados, (std::vector<bool>{true, false}));
}

TEST_F(SatClientCommand, ALibraryThatThrowsLeavesTheComponentIdleAndTheReplyCleared) {
    fake.Responder("ConsultarSAT", "{sessao}|08000|ok||");
    sat.ConsultarSAT();
    fake.GanchoNaProximaChamada([](void*) { throw std::runtime_error("falha no dispositivo"); }, nullptr);
    // The library's exception comes through as its own type, not wrapped in ESatErro, and it still
    // leaves the client idle with the parsed reply emptied.
    EXPECT_THROW(sat.ConsultarSAT(), std::runtime_error);
    EXPECT_FALSE(sat.AguardandoResposta());
    EXPECT_TRUE(sat.Resposta().RetornoLst.empty());
    fake.Responder("ConsultarSAT", "{sessao}|08000|ok||");
    EXPECT_NO_THROW(sat.ConsultarSAT());
}

TEST_F(SatClientCommand, ForeignSessionIsOnlyLoggedWhenValidationIsOff) {
    proximasSessoes = {100};
    fake.Responder("ConsultarSAT", "999|08000|ok||");
    // Validation is off by default, so a mismatched session is only logged and no recovery query
    // is made.
    EXPECT_NO_THROW(sat.ConsultarSAT());
    EXPECT_TRUE(Registrou("   ERRO: Sessao retornada pelo SAT [999], diferente da enviada [100]."));
    EXPECT_EQ(fake.Chamadas().size(), 1u);
}

TEST_F(SatClientCommand, ForeignSessionIsRecoveredByQueryingTheSentSession) {
    sat.ValidarNumeroSessaoResposta = true;
    proximasSessoes = {100, 200};
    std::string cfe = Fixture("cfe_autorizado.xml");
    fake.Responder("EnviarDadosVenda", "999|06000|0000|ok|||" + Base64(cfe));
    fake.Responder("ConsultarNumeroSessao", "100|06000|0000|Emitido com sucesso|||" + Base64(cfe));
    // With validation on, the mismatch makes the client draw a new session (200) and call
    // ConsultarNumeroSessao for the sent one (100). The recovered reply replaces the answer and
    // loads the CFe.
    sat.EnviarDadosVenda("<CFe/>");
    EXPECT_TRUE(Registrou("   Consultando Sessao [100], tentativa: 1"));
    EXPECT_TRUE(Registrou("   Sessao [100] recuperada com sucesso"));
    EXPECT_EQ(fake.Chamadas().back(), "ConsultarNumeroSessao|200||100");
    EXPECT_EQ(sat.Resposta().numeroSessao, 100);
    EXPECT_EQ(sat.Resposta().mensagemRetorno, "Emitido com sucesso");
    EXPECT_EQ(sat.CFe.infCFe.ID, "35261211111111111111590000123450000011234567");
    EXPECT_EQ(sat.ErrosSessaoCount(), 0);
}

TEST_F(SatClientCommand, RecoveryGivesUpAfterTheAllowedAttempts) {
    sat.ValidarNumeroSessaoResposta = true;
    proximasSessoes = {100, 200};
    fake.Responder("ConsultarSAT", "999|08000|ok||");
    fake.Responder("ConsultarNumeroSessao", "555|08000|ok||");
    // The recovery reply is checked against the recovery call's own session, 200. One failed query
    // ends the attempts: two calls in all.
    EXPECT_EQ(Mensagem([&] { sat.ConsultarSAT(); }),
              "ERRO: Sessao retornada pelo SAT [555], diferente da enviada [200].");
    EXPECT_EQ(fake.Chamadas().size(), 2u);
    EXPECT_FALSE(sat.AguardandoResposta());
}

TEST_F(SatClientCommand, SessionTheDeviceDoesNotKnowRaises) {
    sat.ValidarNumeroSessaoResposta = true;
    proximasSessoes = {100, 200};
    fake.Responder("ConsultarSAT", "999|08000|ok||");
    fake.Responder("ConsultarNumeroSessao", "{sessao}|11003|sessao nao encontrada||");
    // Code 11003 from the recovery query means the device does not know session 100.
    EXPECT_EQ(Mensagem([&] { sat.ConsultarSAT(); }), "ERRO: SAT nao respondeu a sessao [100]");
}

TEST_F(SatClientCommand, MensagemSEFAZFiresOnlyWhenTheReplyCarriesOne) {
    std::vector<std::string> mensagens;
    sat.OnMensagemSEFAZ = [&](int codigo, const std::string& texto) {
        mensagens.push_back(std::to_string(codigo) + "-" + texto);
    };
    fake.Responder("ConsultarSAT", "{sessao}|08000|SAT em operação||");
    fake.Responder("ConsultarSAT", "{sessao}|08000|ok|12|Aviso da SEFAZ");
    // The event fires when the code field is filled, even with code 0, and the text reaches it
    // trimmed. The first reply has no code, so it fires nothing.
    fake.Responder("ConsultarSAT", "{sessao}|08000|ok|0| texto ");
    sat.ConsultarSAT();
    sat.ConsultarSAT();
    sat.ConsultarSAT();
    EXPECT_EQ(mensagens, (std::vector<std::string>{"12-Aviso da SEFAZ", "0-texto"}));
}

TEST_F(SatClientCommand, RepliesAreDecodedThroughTheSystemCodePage) {
    // With UTF-8 on, the reply's two-byte character has no counterpart in the system code page, so
    // it is replaced by '?'.
    fake.Responder("ConsultarSAT", "{sessao}|08000|Operação \xC5\x82|||");
    sat.ConsultarSAT();
    EXPECT_EQ(sat.Resposta().mensagemRetorno, "Operação ?");

    sat.Config.SetEhUTF8(false);
    // With UTF-8 off, a single-byte reply is converted into the UTF-8 text that mensagemRetorno
    // holds.
    fake.Responder("ConsultarSAT", "{sessao}|08000|Opera\xE7\xE3o|||");
    sat.ConsultarSAT();
    EXPECT_EQ(sat.Resposta().mensagemRetorno, "Operação");
}

TEST(SatClientCodePageSetting, EhUTF8IsAViewOfPaginaDeCodigo) {
    TSatConfig c;
    // SetEhUTF8(false) keeps a non-UTF-8 page such as 1252, but after 65001 it resets the page to
    // 0.
    c.PaginaDeCodigo = 1252;
    c.SetEhUTF8(false);
    EXPECT_EQ(c.PaginaDeCodigo, 1252);
    c.SetEhUTF8(true);
    EXPECT_EQ(c.PaginaDeCodigo, 65001);
    EXPECT_TRUE(c.EhUTF8());
    c.SetEhUTF8(false);
    EXPECT_EQ(c.PaginaDeCodigo, 0);
}

TEST_F(SatClientCommand, LogGoesToArqLOGUnlessTheHandlerTakesIt) {
    // A per-process folder name keeps test runs that happen at the same time apart.
    std::filesystem::path pasta =
        std::filesystem::temp_directory_path() / ("sat_client_log_" + std::to_string(::getpid()));
    std::filesystem::create_directories(pasta);
    sat.ArqLOG = (pasta / "sat.log").string();
    sat.ConsultarSAT();
    std::ifstream arquivo(sat.ArqLOG, std::ios::binary);
    std::stringstream conteudo;
    conteudo << arquivo.rdbuf();
    std::string texto = conteudo.str();
    EXPECT_NE(texto.find(" - NumeroSessao: "), std::string::npos);
    EXPECT_NE(texto.find("Comando: ConsultarSAT\r\n"), std::string::npos);
    // "dd/mm/yy hh:nn:ss:zzz - "
    ASSERT_GT(texto.size(), 24u);
    EXPECT_EQ(texto[2], '/');
    EXPECT_EQ(texto[8], ' ');
    EXPECT_EQ(texto[17], ':');
    EXPECT_EQ(texto.substr(21, 3), " - ");

    std::filesystem::remove(sat.ArqLOG);
    // Setting the handled flag stops the line from reaching the file.
    sat.OnGravarLog = [](const std::string&, bool& tratado) { tratado = true; };
    sat.ConsultarSAT();
    EXPECT_FALSE(std::filesystem::exists(sat.ArqLOG));
    std::filesystem::remove_all(pasta);
}

TEST_F(SatClientCommand, TrocarCodigoDeAtivacaoNeverLogsTheCodes) {
    sat.TrocarCodigoDeAtivacao("segredo-antigo", 1, "segredo-novo");
    EXPECT_FALSE(Registrou("segredo"));
    // Both activation codes are logged as ***, never in clear text.
    EXPECT_TRUE(Registrou("TrocarCodigoDeAtivacao( ***, 1, *** )"));
}

TEST_F(SatClientCommand, EmptyParametersAreRefusedBeforeASessionIsDrawn) {
    proximasSessoes = {5};
    sat.ConsultarSAT();
    // Whitespace-only text counts as empty, and the check runs before a session is drawn: the
    // number stays 5 and only the first command reached the fake.
    EXPECT_EQ(Mensagem([&] { sat.EnviarDadosVenda(" \r\n "); }), "Parâmetro: \"dadosVenda\" não informado");
    EXPECT_EQ(Mensagem([&] { sat.CancelarUltimaVenda(" ", ""); }), "Parâmetro: \"chave\" não informado");
    EXPECT_EQ(Mensagem([&] { sat.CancelarUltimaVenda("CFe1", " "); }),
              "Parâmetro: \"dadosCancelamento\" não informado");
    EXPECT_EQ(sat.numeroSessao(), 5);
    EXPECT_EQ(fake.Chamadas().size(), 1u);
}

TEST_F(SatClientCommand, SaleDataIsPreparedAsUtf8WithADeclaration) {
    struct TCaso {
        std::string entrada;
        std::string enviado;
    };
    const std::string declaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // A declaration with an encoding, in any letter case, is kept. Other input is trimmed,
    // converted to UTF-8 and given the declaration. A declaration without an encoding is not
    // recognised, so a second one is put in front of it.
    const TCaso casos[] = {
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?><CFe>ç</CFe>",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><CFe>ç</CFe>"},
        {"  <CFe>ç</CFe>\r\n", declaracao + "<CFe>ç</CFe>"},
        {"<CFe>\xE7</CFe>", declaracao + "<CFe>ç</CFe>"},
        {"<?xml version=\"1.0\"?><CFe/>", declaracao + "<?xml version=\"1.0\"?><CFe/>"},
    };
    for (const TCaso& c : casos) {
        // A new fake per case, so at(0) is the call this case made.
        fake = TFakeSat();
        sat.EnviarDadosVenda(c.entrada);
        EXPECT_EQ(fake.Chamadas().at(0),
                  "EnviarDadosVenda|" + std::to_string(sat.numeroSessao()) + "||" + c.enviado);
    }
    EXPECT_TRUE(Registrou("  Inicio do Envio"));
    EXPECT_TRUE(Registrou(" segundos"));
}

TEST_F(SatClientCommand, AuthorisedSaleIsLoadedWithItsBytesAndADeclarationWhenItHasNone) {
    std::string cfe = Fixture("cfe_autorizado.xml");
    // The Base64 document is field 6 of the reply, counting from 0. Fields after it do not affect
    // loading.
    fake.Responder("EnviarDadosVenda", "{sessao}|06000|0000|Emitido com sucesso + conteúdo notas.|||" +
                                           Base64(cfe) + "|20261213000501|CFe35|15.00|11111111111111|QRSIG");
    sat.EnviarDadosVenda("<CFe/>");
    EXPECT_EQ(sat.Resposta().codigoDeRetorno, 6000);
    EXPECT_EQ(sat.CFe.AsXMLString(), cfe);
    EXPECT_EQ(sat.CFe.infCFe.ID, "35261211111111111111590000123450000011234567");

    std::string semDeclaracao = cfe.substr(cfe.find("<CFe>"));
    fake.Responder("EnviarDadosVenda", "{sessao}|06000|0000|ok|||" + Base64(semDeclaracao));
    sat.EnviarDadosVenda("<CFe/>");
    // A document without a declaration is stored with the UTF-8 declaration put in front.
    EXPECT_EQ(sat.CFe.AsXMLString(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + semDeclaracao);
}

TEST_F(SatClientCommand, RejectedSaleKeepsTheSentModel) {
    sat.InicializaCFe();
    sat.CFe.Det.Add().Prod.xProd = "Cafe";
    // Code 6010 is a rejection, so CFe is not replaced and still holds the model that
    // EnviarDadosVenda() sent.
    fake.Responder("EnviarDadosVenda", "{sessao}|06010|1999|Erro de validação|||");
    sat.EnviarDadosVenda();
    EXPECT_EQ(sat.Resposta().codigoDeRetorno, 6010);
    EXPECT_NE(sat.CFe.AsXMLString().find("<xProd>Cafe</xProd>"), std::string::npos);
}

TEST_F(SatClientCommand, AuthorisedReplyMissingItsDocumentRaisesAfterSplitting) {
    fake.Responder("EnviarDadosVenda", "{sessao}|06000|0000|ok||");
    // The reply ends at field 5, so reading field 6 raises, after the code has already been parsed
    // into Resposta.
    EXPECT_EQ(Mensagem([&] { sat.EnviarDadosVenda("<CFe/>"); }), "List index out of bounds (6)");
    EXPECT_EQ(sat.Resposta().codigoDeRetorno, 6000);
    EXPECT_FALSE(sat.AguardandoResposta());
}

TEST_F(SatClientCommand, AuthorisedDocumentWithAnImpossibleDateRaisesButKeepsItsBytes) {
    std::string cfe = Fixture("cfe_autorizado.xml");
    cfe.replace(cfe.find("<dEmi>20261213"), 14, "<dEmi>20261313");
    fake.Responder("EnviarDadosVenda", "{sessao}|06000|0000|ok|||" + Base64(cfe));
    // Resposta is filled before the document is read, and XMLOriginal keeps the decoded bytes even
    // though the date fails.
    EXPECT_EQ(Mensagem([&] { sat.EnviarDadosVenda("<CFe/>"); }), "Data inválida em <dEmi>: 20261313");
    EXPECT_EQ(sat.Resposta().codigoDeRetorno, 6000);
    EXPECT_EQ(sat.CFe.XMLOriginal, cfe);
}

TEST_F(SatClientCommand, MalformedBase64DocumentRaisesTheLayersError) {
    fake.Responder("EnviarDadosVenda", "{sessao}|06000|0000|ok|||@@@!!!***");
    EXPECT_THROW(sat.EnviarDadosVenda("<CFe/>"), ESatErro);
    fake.Responder("EnviarDadosVenda", "{sessao}|06000|0000|ok|||AAAA/w==");
    EXPECT_THROW(sat.EnviarDadosVenda("<CFe/>"), ESatErro);
    // Both bad documents raise ESatErro, and neither leaves the busy flag on.
    EXPECT_FALSE(sat.AguardandoResposta());
}

// An authorised answer must bring a CF-e that can be read; anything else is an error, and the model
// never keeps the previous sale's key, where it would pass for this answer's document.
TEST_F(SatClientCommand, AuthorisedAnswerWithoutAReadableCfeRaisesAndKeepsNoEarlierKey) {
    const std::string unreadable[] = {"", "<CFe/>", "<CFe><infCFe versao=\"0.08\"/></CFe>",
                                      "<html><body/></html>"};
    for (const std::string& document : unreadable) {
        SCOPED_TRACE(document);
        // A readable sale is loaded first, so an empty ID afterwards proves it was cleared.
        fake.Responder("EnviarDadosVenda",
                       "{sessao}|06000|0000|ok|||" + Base64(Fixture("cfe_autorizado.xml")));
        sat.EnviarDadosVenda("<CFe/>");
        ASSERT_FALSE(sat.CFe.infCFe.ID.empty());

        fake.Responder("ConsultarNumeroSessao", "{sessao}|06000|0000|ok|||" + Base64(document));
        EXPECT_THROW(sat.ConsultarNumeroSessao(77), ESatErro);
        EXPECT_EQ(sat.Resposta().codigoDeRetorno, 6000);
        EXPECT_TRUE(sat.CFe.infCFe.ID.empty());
        EXPECT_FALSE(sat.AguardandoResposta());

        // Code 07000 routes the document to CFeCanc, which must also end up without an ID.
        fake.Responder("ConsultarNumeroSessao", "{sessao}|07000|0000|ok|||" + Base64(document));
        EXPECT_THROW(sat.ConsultarNumeroSessao(78), ESatErro);
        EXPECT_TRUE(sat.CFeCanc.infCFe.ID.empty());
    }
}

TEST_F(SatClientCommand, CancellationIsBuiltFromTheLastAuthorisedSale) {
    std::string cfe = Fixture("cfe_autorizado.xml");
    fake.Responder("EnviarDadosVenda", "{sessao}|06000|0000|ok|||" + Base64(cfe));
    sat.EnviarDadosVenda("<CFe/>");

    std::string canc = Fixture("cfe_canc_autorizado.xml");
    std::string cancSemDeclaracao = canc.substr(canc.find("<CFeCanc>"));
    fake.Responder("CancelarUltimaVenda",
                   "{sessao}|07000|0000|Cupom cancelado com sucesso|||" + Base64(cancSemDeclaracao));
    // Without arguments, the key and the cancellation data are built from the sale loaded into
    // CFe.
    sat.CancelarUltimaVenda();

    std::string chave = "CFe35261211111111111111590000123450000011234567";
    // The key is "CFe" plus the sale's ID, and only the ide fields are copied; emit, dest and
    // total are written empty.
    std::string dados =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CFeCanc><infCFe chCanc=\"" + chave +
        "\"><ide><CNPJ>16716114000172</CNPJ><signAC>SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO "
        "SAT</signAC><numeroCaixa>001</numeroCaixa></ide><emit></emit><dest></dest><total></total>"
        "</infCFe></CFeCanc>";
    EXPECT_EQ(fake.Chamadas().back(),
              "CancelarUltimaVenda|" + std::to_string(sat.numeroSessao()) + "||" + chave + "|" + dados);
    EXPECT_EQ(sat.Resposta().codigoDeRetorno, 7000);
    // A cancellation is kept exactly as received: no declaration is added.
    EXPECT_EQ(sat.CFeCanc.AsXMLString(), cancSemDeclaracao);
    EXPECT_EQ(sat.CFeCanc.infCFe.chCanc, chave);
}

TEST_F(SatClientCommand, InicializaCFeCopiesTheSettingsAndTheSignature) {
    sat.Config.ide_CNPJ = "16716114000172";
    sat.Config.ide_numeroCaixa = 1;
    sat.Config.ide_tpAmb = TTipoAmbiente::taProducao;
    sat.Config.emit_CNPJ = "11111111111111";
    sat.Config.emit_IE = "111.111.111.111";
    sat.Config.emit_cRegTrib = TRegTrib::RTRegimeNormal;
    sat.Config.emit_indRatISSQN = TindRatISSQN::irNao;
    // 0.080000001 is more than four ULPs from 0.08, so passing EXPECT_DOUBLE_EQ below proves the
    // value is rounded when copied.
    sat.Config.infCFe_versaoDadosEnt = 0.080000001;
    // The signature is given as single-byte text and must reach the model converted to UTF-8.
    sat.OnGetsignAC = [](std::string& chave) { chave = "assinatura\xE7"; };
    sat.CFe.Det.Add();
    sat.InicializaCFe();
    EXPECT_EQ(sat.CFe.Det.Count(), 0u);
    EXPECT_EQ(sat.CFe.ide.CNPJ, "16716114000172");
    EXPECT_EQ(sat.CFe.ide.numeroCaixa, 1);
    EXPECT_EQ(sat.CFe.ide.tpAmb, TTipoAmbiente::taProducao);
    EXPECT_EQ(sat.CFe.ide.modelo, 59);
    EXPECT_EQ(sat.CFe.ide.signAC, "assinaturaç");
    // The IE keeps its punctuation in the model. Only the writer strips it.
    EXPECT_EQ(sat.CFe.Emit.IE, "111.111.111.111");
    EXPECT_EQ(sat.CFe.Emit.cRegTrib, TRegTrib::RTRegimeNormal);
    EXPECT_EQ(sat.CFe.Emit.indRatISSQN, TindRatISSQN::irNao);
    EXPECT_DOUBLE_EQ(sat.CFe.infCFe.versaoDadosEnt, 0.08);
}

TEST_F(SatClientCommand, DesInicializarClearsTheResults) {
    fake.Responder("ConsultarSAT", "{sessao}|08000|ok||");
    sat.ConsultarSAT();
    sat.DesInicializar();
    EXPECT_FALSE(sat.Inicializado());
    EXPECT_TRUE(sat.Resposta().RetornoStr.empty());
    EXPECT_TRUE(Registrou("SAT.DesInicializado"));
}

// Builds a ConsultarStatusOperacional reply whose layout-version field holds versao. The other
// fields are filler.
std::string StatusComVersao(const std::string& versao) {
    return "{sessao}|10000|Resposta com "
           "Sucesso|||900004019|DHCP|10.0.0.2|mac|mask|gw|d1|d2|CONECTADO|ALTO|4|1|"
           "20261213153045|01.00.00|" +
           versao + "|ult|ini|fim|20261213150000|20261213152000|20250110|20300115|0";
}

TEST(SatClientVersionCheck, UnsetLayoutVersionIsAskedOfTheDeviceWithPointOrComma) {
    for (const char* versao : {"0.08", "0,08"}) {
        TFakeSat fake;
        TSatClient sat;
        sat.SetModelo(TSatModelo::satDinamico_stdcall);
        sat.SetNomeDLL(FAKE_SAT_LIBRARY);
        // A versaoDadosEnt of 0 makes Inicializar ask the device for its layout version. Both '.'
        // and ',' parse to 0.08, while VER_LAYOUT keeps the raw text.
        sat.Config.infCFe_versaoDadosEnt = 0;
        fake.Responder("ConsultarStatusOperacional", StatusComVersao(versao));
        sat.Inicializar();
        EXPECT_DOUBLE_EQ(sat.Config.infCFe_versaoDadosEnt, 0.08) << versao;
        EXPECT_EQ(sat.Status().VER_LAYOUT, versao);
    }
}

TEST(SatClientVersionCheck, FailuresRaiseButLeaveTheComponentInitialised) {
    TFakeSat fake;
    TSatClient sat;
    sat.SetModelo(TSatModelo::satDinamico_stdcall);
    sat.SetNomeDLL(FAKE_SAT_LIBRARY);
    sat.Config.infCFe_versaoDadosEnt = 0;
    fake.Responder("ConsultarStatusOperacional", "{sessao}|10001|falha||");
    // A failed version check raises, yet the component stays initialised.
    EXPECT_EQ(Mensagem([&] { sat.Inicializar(); }), "VerificarVersaoSAT: Erro ao ConsultarStatusOperacional");
    EXPECT_TRUE(sat.Inicializado());

    fake.Responder("ConsultarStatusOperacional", StatusComVersao("x"));
    // A version text that is not a number cannot be read.
    EXPECT_EQ(Mensagem([&] { sat.VerificarVersaoSAT(); }), "VerificarVersaoSAT: Falha ao ler versão do SAT");
    fake.Responder("ConsultarStatusOperacional", StatusComVersao("0.07"));
    // Asking for 0.08 from a device at 0.07 raises.
    EXPECT_EQ(Mensagem([&] { sat.VerificarVersaoSAT(0.08); }),
              "VerificarVersaoSAT: SAT não suporta a versão [0.08]");
    fake.Responder("ConsultarStatusOperacional", StatusComVersao("0.08"));
    // Asking for 0.07 on a device at 0.08 passes and returns the device's version.
    EXPECT_DOUBLE_EQ(sat.VerificarVersaoSAT(0.07), 0.08);
}

}  // namespace
