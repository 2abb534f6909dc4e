// Runs the sat-cli program against the test vendor library, as a technician would from a shell.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// saida is the program's exit status, or -1 when it did not exit normally.
struct TExecucao {
    int saida;
    std::string texto;  // standard output and standard error together
};

// `ambiente` is a list of NAME=value assignments placed before the program on the shell line.
TExecucao Executar(const std::string& ambiente, const std::string& argumentos) {
    // env -u drops any inherited SAT_CODIGO_ATIVACAO, so only the -c option or an assignment in
    // `ambiente` supplies the activation code. The paths are quoted, while `argumentos` is left
    // for the shell to split. Standard error is merged into standard output.
    std::string linha = "env -u SAT_CODIGO_ATIVACAO " + ambiente + " '" + SAT_CLI + "' -l '" +
                        FAKE_SAT_LIBRARY + "' " + argumentos + " 2>&1";
    FILE* processo = popen(linha.c_str(), "r");
    EXPECT_NE(processo, nullptr);
    TExecucao r{-1, ""};
    std::array<char, 4096> buffer{};
    size_t lidos;
    // Reading to end of file drains the pipe before pclose waits for the program.
    while ((lidos = fread(buffer.data(), 1, buffer.size(), processo)) > 0) {
        r.texto.append(buffer.data(), lidos);
    }
    int status = pclose(processo);
    r.saida = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool Contem(const std::string& texto, const std::string& trecho) {
    return texto.find(trecho) != std::string::npos;
}

// Kept in single quotes so the shell passes the pipes through. Field 5 is the serial, and each
// 14-digit timestamp is expected in the output as day/month/year hours:minutes:seconds.
const std::string kStatus =
    "FAKE_SAT_RESPOSTA='{sessao}|10000|Resposta com Sucesso|||900004019|DHCP|10.0.0.2|00:11:22:33:44:55|"
    "255.255.255.0|10.0.0.1|8.8.8.8|8.8.4.4|CONECTADO|BAIXO|4 GB|1 "
    "GB|20261213153045|01.00.00|0.08|000123|000001|"
    "20261213150000|20261213152000|20250110|20300115|BLOQUEIO_SEFAZ'";

TEST(SatClientCli, StatusIsPrintedAsTheIntegratorListsIt) {
    TExecucao r = Executar(kStatus, "ConsultarStatusOperacional");
    EXPECT_EQ(r.saida, 0) << r.texto;
    EXPECT_TRUE(Contem(r.texto, "codigoDeRetorno: 10000\n"));
    EXPECT_TRUE(Contem(r.texto, "  [5] 900004019\n"));
    EXPECT_TRUE(Contem(r.texto, "STATUS : BLOQUEIO_SEFAZ\nNSERIE.........: 900004019\n"));
    EXPECT_TRUE(Contem(r.texto, "NIVEL_BATERIA..: BAIXO\n"));
    EXPECT_TRUE(Contem(r.texto, "DH_ATUAL.......: 13/12/2026 15:30:45\n"));
    EXPECT_TRUE(Contem(r.texto, "LISTA_FINAL....: \nDH_CFe.........: 13/12/2026 15:00:00\n"));
    EXPECT_TRUE(Contem(r.texto, "CERT_VENCIMENTO: 15/01/2030\nESTADO_OPERACAO: BLOQUEIO_SEFAZ\n"));
}

// Exit status 0 needs the success code of the function actually called. 08000 passes for
// ConsultarSAT but fails BloquearSAT. On a failed status query, the status block is not printed.
TEST(SatClientCli, ExitStatusFollowsTheFunctionsSuccessCode) {
    EXPECT_EQ(Executar("FAKE_SAT_RESPOSTA='{sessao}|08000|SAT em operação||'", "ConsultarSAT").saida, 0);
    EXPECT_EQ(Executar("FAKE_SAT_RESPOSTA='{sessao}|08000|SAT em operação||'", "BloquearSAT").saida, 1);
    TExecucao falha = Executar("FAKE_SAT_RESPOSTA='{sessao}|10001|Código de ativação inválido||'",
                               "ConsultarStatusOperacional");
    EXPECT_EQ(falha.saida, 1);
    EXPECT_TRUE(Contem(falha.texto, "mensagemRetorno: Código de ativação inválido\n"));
    EXPECT_TRUE(Contem(falha.texto,
                       "Orientação: 10001 - Código de ativação inválido. O que fazer: confira o "
                       "código de ativação"))
        << falha.texto;
    EXPECT_FALSE(Contem(falha.texto, "STATUS :"));
    EXPECT_EQ(Executar("FAKE_SAT_RESPOSTA='{sessao}|13000|ok||'", "AssociarAssinatura 111 assinatura").saida,
              0);
}

// The catalogue shows here through the program: 08000 gets an orientation line and the
// uncatalogued 08123 gets none. The return code is printed as an integer, so "08123" appears as
// 8123.
TEST(SatClientCli, OnlyKnownCodesGetAnOrientation) {
    TExecucao sucesso = Executar("FAKE_SAT_RESPOSTA='{sessao}|08000|SAT em operação||'", "ConsultarSAT");
    EXPECT_TRUE(Contem(sucesso.texto, "Orientação: 08000 - SAT em operação.\n")) << sucesso.texto;
    TExecucao desconhecido = Executar("FAKE_SAT_RESPOSTA='{sessao}|08123|código novo||'", "ConsultarSAT");
    EXPECT_TRUE(Contem(desconhecido.texto, "codigoDeRetorno: 8123\n")) << desconhecido.texto;
    EXPECT_FALSE(Contem(desconhecido.texto, "Orientação")) << desconhecido.texto;
}

// The reply echoes "{arg1}", the activation code the library received, so each run shows which
// source reached the device.
TEST(SatClientCli, ActivationCodeComesFromTheOptionOrTheEnvironment) {
    std::string resposta = "FAKE_SAT_RESPOSTA='{sessao}|18000|codigo [{arg1}]||'";
    EXPECT_TRUE(
        Contem(Executar(resposta, "-c segredo TrocarCodigoDeAtivacao 1 novo").texto, "codigo [segredo]"));
    EXPECT_TRUE(
        Contem(Executar(resposta + " SAT_CODIGO_ATIVACAO=doambiente", "TrocarCodigoDeAtivacao 1 novo").texto,
               "codigo [doambiente]"));
}

// An argument of the form "@path" is replaced by that file's contents. The process id in the name
// keeps concurrent runs from sharing a file. [2] is the third reply field.
TEST(SatClientCli, SaleDataIsReadFromAFile) {
    std::string arquivo = testing::TempDir() + "/sat_cli_venda_" + std::to_string(::getpid()) + ".xml";
    std::ofstream(arquivo) << "<CFe><infCFe versaoDadosEnt=\"0.07\"/></CFe>";
    TExecucao r =
        Executar("FAKE_SAT_RESPOSTA='{sessao}|06010|1999|Rejeitado|||'", "EnviarDadosVenda @" + arquivo);
    EXPECT_EQ(r.saida, 1);
    EXPECT_TRUE(Contem(r.texto, "  [2] 1999\n"));
    std::remove(arquivo.c_str());
    // An unreadable file exits with 2, the same status as the usage errors below, unlike the 1 of
    // a device failure.
    TExecucao semArquivo = Executar("", "EnviarDadosVenda @/nao/existe.xml");
    EXPECT_EQ(semArquivo.saida, 2);
    EXPECT_TRUE(Contem(semArquivo.texto, "não foi possível ler o arquivo /nao/existe.xml"));
}

// Each usage error exits with 2 and names its cause: an unknown function, too few arguments for
// AtivarSAT, or a non-integer where subComando is expected.
TEST(SatClientCli, UsageErrorsAreExplained) {
    TExecucao desconhecida = Executar("", "Vender");
    EXPECT_EQ(desconhecida.saida, 2);
    EXPECT_TRUE(Contem(desconhecida.texto, "função desconhecida: Vender"));
    TExecucao faltando = Executar("", "AtivarSAT 1");
    EXPECT_EQ(faltando.saida, 2);
    EXPECT_TRUE(Contem(faltando.texto, "AtivarSAT espera 3 argumento(s), recebeu 1"));
    TExecucao numero = Executar("", "AtivarSAT um 111 35");
    EXPECT_EQ(numero.saida, 2);
    EXPECT_TRUE(Contem(numero.texto, "argumento subComando deve ser um número inteiro: um"));
}

}  // namespace
