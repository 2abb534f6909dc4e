#pragma once

#include <functional>
#include <memory>
#include <random>
#include <string>

#include "sat_client/cfe.h"
#include "sat_client/cfe_canc.h"
#include "sat_client/sat_binding.h"
#include "sat_client/sat_error.h"
#include "sat_client/sat_types.h"

namespace sat_client {

// The component through which the integrator drives a SAT device. Every SAT function runs as one
// command: a fresh session number is drawn, the component is marked busy, the vendor function is
// called through the binding, and the reply is decoded, split into `Resposta` and checked against
// the session number. A sale or cancellation reply that authorises the document loads it into `CFe`
// or `CFeCanc`. A device's refusal is not an error: callers read `Resposta().codigoDeRetorno`
// (6000 sale, 7000 cancellation, 10000 status). Failures of the component itself throw ESatErro.
//
// Single-threaded: all calls come from one thread. The busy flag refuses a command started while
// another waits for the library (re-entry from a message pump), so the library is never called twice.
class TSatClient {
public:
    // Events. An unassigned event is skipped.
    // Supplies the activation code for each device call: the bytes handed to the library as they are.
    std::function<void(std::string& Chave)> OnGetcodigoDeAtivacao;
    // Supplies the software house's signature for a new CF-e, in the system's 8-bit code page.
    std::function<void(std::string& Chave)> OnGetsignAC;
    // May replace the drawn session number.
    std::function<void(int& NumeroSessao)> OnGetNumeroSessao;
    // A tax-authority message carried in a reply.
    std::function<void(int ACod, const std::string& AMensagem)> OnMensagemSEFAZ;
    // The busy flag changed.
    std::function<void(TSatClient& Sender)> OnAguardandoRespostaChange;
    // A log line; setting `Tratado` keeps it out of `ArqLOG`.
    std::function<void(const std::string& ALogLine, bool& Tratado)> OnGravarLog;

    TSatConfig Config;
    TSatConfigArquivos ConfigArquivos;
    TCFe CFe;
    TCFeCanc CFeCanc;
    std::string ArqLOG;  // log file; empty means no file log
    std::string PrefixoCFe = "CFe";
    bool ValidarNumeroSessaoResposta = false;
    int NumeroTentativasValidarSessao = 1;

    TSatClient();
    ~TSatClient();
    TSatClient(const TSatClient&) = delete;
    TSatClient& operator=(const TSatClient&) = delete;

    // Binding. Changing the model while initialised throws ESatErro "Não é possível mudar o Modelo
    // com o SAT Inicializado". The library name takes effect at the next binding; a name without a
    // file part gets the platform's default library file name.
    TSatModelo Modelo() const { return FModelo; }
    void SetModelo(TSatModelo value);
    const std::string& NomeDLL() const { return FNomeDLL; }
    void SetNomeDLL(const std::string& value);
    TSatBinding& Binding() { return *FBinding; }

    bool Inicializado() const { return FInicializado; }
    void SetInicializado(bool value);
    // Binds the library (its errors pass through and the component stays uninitialised) and, when
    // `Config.infCFe_versaoDadosEnt` is not above zero, asks the device for its layout version.
    void Inicializar();
    void DesInicializar();
    // The device's layout version; throws ESatErro when it cannot be read or is below `VersaoLayout`.
    double VerificarVersaoSAT(double VersaoLayout = 0);

    // State of the current or last command.
    int numeroSessao() const { return FNumeroSessao; }
    bool AguardandoResposta() const { return FAguardandoResposta; }
    const std::string& RespostaComando() const { return FRespostaComando; }
    const TSatResposta& Resposta() const { return FResposta; }
    const TSatStatus& Status() const { return FStatus; }
    const TRede& Rede() const { return FRede; }
    int ErrosSessaoCount() const { return FErrosSessaoCount; }
    int SessaoAVerificar() const { return FSessaoAVerificar; }

    // Begins the CF-e of a new sale from `Config` and the software house's signature.
    void InicializaCFe();

    // The SAT functions. Each returns the decoded reply text.
    std::string AssociarAssinatura(const std::string& CNPJvalue, const std::string& assinaturaCNPJs);
    std::string AtivarSAT(int subComando, const std::string& CNPJ, int cUF);
    std::string AtualizarSoftwareSAT();
    std::string BloquearSAT();
    // Cancels the sale held in `CFe` (the last one authorised or sent).
    std::string CancelarUltimaVenda();
    std::string CancelarUltimaVenda(const std::string& chave, const std::string& dadosCancelamento);
    std::string ComunicarCertificadoICPBRASIL(const std::string& certificado);
    std::string ConfigurarInterfaceDeRede(const std::string& dadosConfiguracao);
    std::string ConsultarNumeroSessao(int cNumeroDeSessao);
    std::string ConsultarSAT();
    std::string ConsultarStatusOperacional();
    std::string DesbloquearSAT();
    // Sends the sale data written from `CFe`.
    std::string EnviarDadosVenda();
    std::string EnviarDadosVenda(const std::string& dadosVenda);
    std::string ExtrairLogs();
    std::string TesteFimAFim(const std::string& dadosVenda);
    // An empty `codigoDeAtivacaoOuEmergencia` uses the code from OnGetcodigoDeAtivacao.
    std::string TrocarCodigoDeAtivacao(const std::string& codigoDeAtivacaoOuEmergencia, int opcao,
                                       const std::string& novoCodigo);

    // Builds `CFeCanc` from the sale held in `CFe`.
    void CFe2CFeCanc();

    // Offers a line to OnGravarLog and, unless handled, appends it to `ArqLOG`.
    void GravaLog(const std::string& linha);

    // The activation code the event supplies (empty when unassigned). Used by the binding.
    std::string GetcodigoDeAtivacao();

private:
    void IniciaComando(const std::string& descricao);
    std::string FinalizaComando(const std::string& resposta);
    template <typename Call>
    std::string RunCommand(const std::string& descricao, Call&& call);
    void SetAguardandoResposta(bool value);
    void VerificarSessao(bool& recuperando);
    void DecodificaRetorno6000();
    void DecodificaRetorno7000();
    std::string DecodificarResposta(const std::string& bytes) const;

    TSatModelo FModelo = TSatModelo::satNenhum;
    std::string FNomeDLL;
    std::unique_ptr<TSatBinding> FBinding;
    bool FInicializado = false;
    int FNumeroSessao = 0;
    bool FAguardandoResposta = false;
    std::string FRespostaComando;
    TSatResposta FResposta;
    TSatStatus FStatus;
    TRede FRede;
    int FErrosSessaoCount = 0;
    int FSessaoAVerificar = 0;
    std::mt19937 FGerador;
};

}  // namespace sat_client
