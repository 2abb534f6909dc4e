#pragma once

#include <cstdint>
#include <string>

// The caller side of the SAT API: a SAT vendor library loaded by path at run time, its fifteen
// standard functions bound by their exported names and called with the convention the model names.

namespace sat_client {

class TSatClient;

enum class TSatModelo : std::uint8_t {
    satNenhum,
    satDinamico_cdecl,
    satDinamico_stdcall,
    mfe_Integrador_XML
};

// "satNenhum", "satDinamico_cdecl", ...: the names the integrator's model list shows.
std::string ModeloToName(TSatModelo value);

// The base binding binds nothing: every operation reports that it is not implemented for the model.
// A binding belongs to the TSatClient that created it and reads the library name, the session number
// and the activation code from it.
class TSatBinding {
public:
    // Throws ESatErro "Essa Classe deve ser instanciada por TSatClient" without an owner.
    explicit TSatBinding(TSatClient* owner);
    virtual ~TSatBinding();
    TSatBinding(const TSatBinding&) = delete;
    TSatBinding& operator=(const TSatBinding&) = delete;

    virtual std::string GetModeloStr() const;
    virtual void LoadDLLFunctions();
    virtual void ReleaseDLL();
    virtual void Inicializar();
    virtual void DesInicializar();

    // The SAT functions. Text arguments are the bytes handed to the library as they are; the result
    // is a copy of the reply's bytes (a null reply gives empty text).
    virtual std::string AssociarAssinatura(const std::string& CNPJvalue, const std::string& assinaturaCNPJs);
    virtual std::string AtivarSAT(int subComando, const std::string& CNPJ, int cUF);
    virtual std::string AtualizarSoftwareSAT();
    virtual std::string BloquearSAT();
    virtual std::string CancelarUltimaVenda(const std::string& chave, const std::string& dadosCancelamento);
    virtual std::string ComunicarCertificadoICPBRASIL(const std::string& certificado);
    virtual std::string ConfigurarInterfaceDeRede(const std::string& dadosConfiguracao);
    virtual std::string ConsultarNumeroSessao(int cNumeroDeSessao);
    virtual std::string ConsultarSAT();
    virtual std::string ConsultarStatusOperacional();
    virtual std::string DesbloquearSAT();
    virtual std::string EnviarDadosVenda(const std::string& dadosVenda);
    virtual std::string ExtrairLogs();
    virtual std::string TesteFimAFim(const std::string& dadosVenda);
    // An empty `codigoDeAtivacaoOuEmergencia` is replaced by the owner's activation code.
    virtual std::string TrocarCodigoDeAtivacao(const std::string& codigoDeAtivacaoOuEmergencia, int opcao,
                                               const std::string& novoCodigo);

protected:
    // Binds one export of the owner's library into `entry`; an entry already bound stays as it is.
    virtual void BindFunction(const char* name, void*& entry);
    [[noreturn]] void NaoImplementado(const char* procedure) const;

    TSatClient* fpOwner;
    std::string fpModeloStr;
};

// The fifteen code pointers, in the order of the SAT operations; null means not bound yet.
struct TSatFunctionTable {
    void* xSAT_AssociarAssinatura = nullptr;
    void* xSAT_AtivarSAT = nullptr;
    void* xSAT_AtualizarSoftwareSAT = nullptr;
    void* xSAT_BloquearSAT = nullptr;
    void* xSAT_CancelarUltimaVenda = nullptr;
    void* xSAT_ComunicarCertificadoICPBRASIL = nullptr;
    void* xSAT_ConfigurarInterfaceDeRede = nullptr;
    void* xSAT_ConsultarNumeroSessao = nullptr;
    void* xSAT_ConsultarSAT = nullptr;
    void* xSAT_ConsultarStatusOperacional = nullptr;
    void* xSAT_DesbloquearSAT = nullptr;
    void* xSAT_EnviarDadosVenda = nullptr;
    void* xSAT_ExtrairLogs = nullptr;
    void* xSAT_TesteFimAFim = nullptr;
    void* xSAT_TrocarCodigoDeAtivacao = nullptr;
};

// Shared body of the two dynamic bindings; `Stdcall` picks the calling convention. On processors
// where the two conventions coincide (x86-64, ARM) both compile to the same calls.
template <bool Stdcall>
class TSatBindingDinamico : public TSatBinding {
public:
    explicit TSatBindingDinamico(TSatClient* owner);

    void LoadDLLFunctions() override;
    void ReleaseDLL() override;
    const TSatFunctionTable& Tabela() const { return FTabela; }

    std::string AssociarAssinatura(const std::string& CNPJvalue, const std::string& assinaturaCNPJs) override;
    std::string AtivarSAT(int subComando, const std::string& CNPJ, int cUF) override;
    std::string AtualizarSoftwareSAT() override;
    std::string BloquearSAT() override;
    std::string CancelarUltimaVenda(const std::string& chave, const std::string& dadosCancelamento) override;
    std::string ComunicarCertificadoICPBRASIL(const std::string& certificado) override;
    std::string ConfigurarInterfaceDeRede(const std::string& dadosConfiguracao) override;
    std::string ConsultarNumeroSessao(int cNumeroDeSessao) override;
    std::string ConsultarSAT() override;
    std::string ConsultarStatusOperacional() override;
    std::string DesbloquearSAT() override;
    std::string EnviarDadosVenda(const std::string& dadosVenda) override;
    std::string ExtrairLogs() override;
    std::string TesteFimAFim(const std::string& dadosVenda) override;
    std::string TrocarCodigoDeAtivacao(const std::string& codigoDeAtivacaoOuEmergencia, int opcao,
                                       const std::string& novoCodigo) override;

private:
    TSatFunctionTable FTabela;
};

using TSatBindingDinamico_stdcall = TSatBindingDinamico<true>;
using TSatBindingDinamico_cdecl = TSatBindingDinamico<false>;

extern template class TSatBindingDinamico<true>;
extern template class TSatBindingDinamico<false>;

}  // namespace sat_client
