// The SAT component and sat-cli against a real vendor library (tolmarlink) talking over loopback TCP
// to the device simulator (tolmar-sim): the sale data the writer produces must pass the library's
// schema check, and the authorised documents must come back into the models.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sat_client/sat_client.h"

using namespace sat_client;

namespace {

// tolmar-sim on its own loopback address (the device's ports are fixed), stopped with SIGTERM.
class TTolmarSim {
public:
    explicit TTolmarSim(const std::string& endereco) {
        int canal[2];
        if (pipe(canal) != 0) {
            return;
        }
        FPid = fork();
        if (FPid == 0) {
            // Only the ready line goes back; the simulator must not hold the test's own output open.
            int nulo = open("/dev/null", O_RDWR);
            dup2(nulo, STDIN_FILENO);
            dup2(nulo, STDERR_FILENO);
            dup2(canal[1], STDOUT_FILENO);
            close(canal[0]);
            close(canal[1]);
            execl(TOLMAR_SIM, TOLMAR_SIM, "--address", endereco.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(canal[1]);
        std::string saida;
        char c;
        while (saida.find('\n') == std::string::npos && read(canal[0], &c, 1) == 1) {
            saida += c;
        }
        close(canal[0]);
        FPronto = saida.find("listening") != std::string::npos;
    }
    ~TTolmarSim() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
    }
    bool Pronto() const { return FPronto; }

private:
    pid_t FPid = -1;
    bool FPronto = false;
};

// An address of 127.0.0.0/8 for this process alone, away from the blocks other suites use.
std::string EnderecoProprio() {
    int n = static_cast<int>(getpid());
    return "127.93." + std::to_string((n / 250) % 250) + "." + std::to_string(n % 250 + 1);
}

class SatClientTolmarE2E : public testing::Test {
protected:
    void SetUp() override {
        FPasta = std::filesystem::temp_directory_path() / ("sat_client_e2e_" + std::to_string(getpid()));
        std::filesystem::create_directories(FPasta);
        // tolmarlink writes its daily log in the current directory.
        std::filesystem::current_path(FPasta);
        setenv("TOLMARLINK_ADDRESS", FEndereco.c_str(), 1);
        ASSERT_TRUE(FSim.Pronto());
    }
    void TearDown() override {
        std::filesystem::current_path(std::filesystem::temp_directory_path());
        std::filesystem::remove_all(FPasta);
    }

    std::string FEndereco = EnderecoProprio();
    TTolmarSim FSim{FEndereco};
    std::filesystem::path FPasta;
};

void PrepararVenda(TSatClient& sat) {
    sat.Config.ide_CNPJ = "16716114000172";
    sat.Config.ide_numeroCaixa = 1;
    sat.Config.emit_CNPJ = "11111111111111";
    sat.Config.emit_IE = "111.111.111.111";
    sat.Config.emit_indRatISSQN = TindRatISSQN::irNao;
    sat.OnGetsignAC = [](std::string& chave) { chave = std::string(344, 'A'); };
    sat.InicializaCFe();
    sat.CFe.IdentarXML = true;
    TCFeDet& det = sat.CFe.Det.Add();
    det.nItem = 1;
    det.Prod.cProd = "P1";
    det.Prod.xProd = "Pão & café";
    det.Prod.NCM = "09012100";
    det.Prod.CFOP = "5102";
    det.Prod.uCom = "UN";
    det.Prod.qCom = 2;
    det.Prod.vUnCom = 3.5;
    det.Imposto.ICMS.CSOSN = TCSOSNIcms::csosn102;
    det.Imposto.PIS.CST = TCstPis::pis49;
    det.Imposto.COFINS.CST = TCstCofins::cof49;
    TMP& mp = sat.CFe.Pagto.Add();
    mp.cMP = TCodigoMP::mpDinheiro;
    mp.vMP = 10;
}

TEST_F(SatClientTolmarE2E, SaleAndItsCancellationGoThroughTheDevice) {
    TSatClient sat;
    sat.SetNomeDLL(TOLMARLINK);
    sat.SetModelo(TSatModelo::satDinamico_stdcall);
    sat.Config.SetEhUTF8(true);
    sat.Config.infCFe_versaoDadosEnt = 0.07;
    sat.OnGetcodigoDeAtivacao = [](std::string& chave) { chave = "12345678"; };
    sat.Inicializar();

    PrepararVenda(sat);
    sat.EnviarDadosVenda();
    ASSERT_EQ(sat.Resposta().codigoDeRetorno, 6000) << sat.Resposta().RetornoStr << sat.CFe.XMLOriginal;
    EXPECT_EQ(sat.Resposta().numeroSessao, sat.numeroSessao());
    EXPECT_NE(sat.CFe.AsXMLString().find("<nserieSAT>"), std::string::npos);
    EXPECT_EQ(sat.CFe.infCFe.ID.size(), 44u);

    sat.CancelarUltimaVenda();
    ASSERT_EQ(sat.Resposta().codigoDeRetorno, 7000) << sat.Resposta().RetornoStr;
    EXPECT_NE(sat.CFeCanc.AsXMLString().find("CFeCanc"), std::string::npos);
    EXPECT_EQ(sat.CFeCanc.infCFe.chCanc, "CFe" + sat.CFe.infCFe.ID);
}

// sat-cli with tolmarlink against the simulator; returns the output and sets the exit status.
std::string ExecutarSatCli(const std::filesystem::path& pasta, const std::string& endereco,
                           const std::string& argumentos, int& saidaDoProcesso) {
    std::string linha = "cd '" + pasta.string() + "' && TOLMARLINK_ADDRESS=" + endereco +
                        " SAT_CODIGO_ATIVACAO=12345678 '" + SAT_CLI + "' -l '" + TOLMARLINK + "' " +
                        argumentos + " 2>&1";
    saidaDoProcesso = -1;
    FILE* processo = popen(linha.c_str(), "r");
    if (processo == nullptr) {
        return "";
    }
    std::string saida;
    std::array<char, 4096> buffer{};
    size_t lidos;
    while ((lidos = fread(buffer.data(), 1, buffer.size(), processo)) > 0) {
        saida.append(buffer.data(), lidos);
    }
    int status = pclose(processo);
    saidaDoProcesso = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return saida;
}

TEST_F(SatClientTolmarE2E, SatCliReadsTheDevicesStatus) {
    int saidaDoProcesso = -1;
    const std::string saida =
        ExecutarSatCli(FPasta, FEndereco, "ConsultarStatusOperacional", saidaDoProcesso);
    EXPECT_EQ(saidaDoProcesso, 0) << saida;
    EXPECT_NE(saida.find("codigoDeRetorno: 10000\n"), std::string::npos) << saida;
    EXPECT_NE(saida.find("\nSTATUS : "), std::string::npos) << saida;
    EXPECT_NE(saida.find("\nNSERIE.........: 900004019\n"), std::string::npos) << saida;
    EXPECT_NE(saida.find("\nVER_LAYOUT.....: 0.07\n"), std::string::npos) << saida;
    EXPECT_NE(saida.find("\nCERT_VENCIMENTO: "), std::string::npos) << saida;
}

TEST_F(SatClientTolmarE2E, SatCliExplainsTheDevicesRefusal) {
    // The device never ran a session of this number: it says so with 11003, and the technician reads
    // that the command may safely go again.
    int saidaDoProcesso = -1;
    const std::string saida =
        ExecutarSatCli(FPasta, FEndereco, "ConsultarNumeroSessao 424242", saidaDoProcesso);
    EXPECT_EQ(saidaDoProcesso, 1) << saida;
    EXPECT_NE(saida.find("codigoDeRetorno: 11003\n"), std::string::npos) << saida;
    EXPECT_NE(saida.find("Orientação: 11003 - Sessão não existe. O que fazer: o SAT não recebeu o comando"),
              std::string::npos)
        << saida;
}

}  // namespace
