/*
 * Binds the exported functions of a SAT library and calls them. TSatBinding is the base: each of
 * its commands throws through NaoImplementado, naming the procedure and the model, so an
 * unsupported call fails with a readable message. TSatBindingDinamico, built for both calling
 * conventions, fills a TSatFunctionTable by looking up every name in kFuncoes through
 * BindFunction. Each of its commands then casts its table slot to a pointer of the right
 * convention and argument list, adds the owner's activation code and session number, and copies
 * the reply. ReleaseDLL empties the table, so binding has to run again before further calls.
 */
#include "sat_client/sat_binding.h"

#include <cstdio>
#include <filesystem>

#include "platform/dynamic_library.h"
#include "platform/utf8_path.h"
#include "sat_client/sat_client.h"
#include "sat_client/sat_error.h"

namespace sat_client {
namespace {

// 32-bit x86 is the one processor where the two conventions differ; elsewhere both are the
// platform's only C convention and the attributes would only draw warnings.
#if defined(__i386__)
#define SAT_STDCALL __attribute__((stdcall))
#define SAT_CDECL __attribute__((cdecl))
#else
#define SAT_STDCALL
#define SAT_CDECL
#endif

// Maps the convention flag to a function-pointer type. For example, Fn<int, const char*> is a
// pointer to a function taking a session number and a text, returning the library's reply text in
// that convention.
template <bool Stdcall>
struct TConvencao;

template <>
struct TConvencao<true> {
    template <typename... Args>
    using Fn = const char*(SAT_STDCALL*)(Args...);
};

template <>
struct TConvencao<false> {
    template <typename... Args>
    using Fn = const char*(SAT_CDECL*)(Args...);
};

// Pairs an export name with the table slot it fills, so one loop can bind every slot by name.
struct TEntrada {
    const char* nome;
    // A pointer to a void* member of TSatFunctionTable, applied to a table object with .* in
    // LoadDLLFunctions.
    void* TSatFunctionTable::*campo;
};

// Bound in this order, so a library lacking several exports is reported by the first of them.
constexpr TEntrada kFuncoes[] = {
    {"AssociarAssinatura", &TSatFunctionTable::xSAT_AssociarAssinatura},
    {"AtivarSAT", &TSatFunctionTable::xSAT_AtivarSAT},
    {"AtualizarSoftwareSAT", &TSatFunctionTable::xSAT_AtualizarSoftwareSAT},
    {"BloquearSAT", &TSatFunctionTable::xSAT_BloquearSAT},
    {"CancelarUltimaVenda", &TSatFunctionTable::xSAT_CancelarUltimaVenda},
    {"ComunicarCertificadoICPBRASIL", &TSatFunctionTable::xSAT_ComunicarCertificadoICPBRASIL},
    {"ConfigurarInterfaceDeRede", &TSatFunctionTable::xSAT_ConfigurarInterfaceDeRede},
    {"ConsultarNumeroSessao", &TSatFunctionTable::xSAT_ConsultarNumeroSessao},
    {"ConsultarSAT", &TSatFunctionTable::xSAT_ConsultarSAT},
    {"ConsultarStatusOperacional", &TSatFunctionTable::xSAT_ConsultarStatusOperacional},
    {"DesbloquearSAT", &TSatFunctionTable::xSAT_DesbloquearSAT},
    {"EnviarDadosVenda", &TSatFunctionTable::xSAT_EnviarDadosVenda},
    {"ExtrairLogs", &TSatFunctionTable::xSAT_ExtrairLogs},
    {"TesteFimAFim", &TSatFunctionTable::xSAT_TesteFimAFim},
    {"TrocarCodigoDeAtivacao", &TSatFunctionTable::xSAT_TrocarCodigoDeAtivacao},
};

bool TemPasta(const std::string& caminho) {
    // Any '/' or '\\' counts as a folder. So "lib/libsat.so" is checked on disk first, while a
    // bare "libsat.so" is left to the loader's own search.
    return caminho.find_first_of("/\\") != std::string::npos;
}

bool ArquivoExiste(const std::string& caminho) {
    // The error_code overload makes a path that cannot be examined count as missing instead of
    // throwing filesystem_error.
    std::error_code erro;
    return std::filesystem::exists(platform::PathFromUtf8(caminho), erro);
}

// The reply is copied at once: the library's buffer is only valid until its next call.
std::string Copia(const char* resposta) {
    // A null reply becomes an empty string, which later parsing sees as a reply with no fields.
    return resposta != nullptr ? std::string(resposta) : std::string();
}

}  // namespace

std::string ModeloToName(TSatModelo value) {
    switch (value) {
        case TSatModelo::satNenhum:
            return "satNenhum";
        case TSatModelo::satDinamico_cdecl:
            return "satDinamico_cdecl";
        case TSatModelo::satDinamico_stdcall:
            return "satDinamico_stdcall";
        case TSatModelo::mfe_Integrador_XML:
            return "mfe_Integrador_XML";
    }
    // Reached only for a value outside the four enumerators, which then has no name.
    return "";
}

// fpModeloStr starts as "Não Definido" and keeps that name until a derived constructor sets its
// own. That name appears in every NaoImplementado message.
TSatBinding::TSatBinding(TSatClient* owner) : fpOwner(owner), fpModeloStr("Não Definido") {
    // Rejected here because BindFunction and every command dereference fpOwner.
    if (owner == nullptr) {
        throw ESatErro("Essa Classe deve ser instanciada por TSatClient");
    }
}

TSatBinding::~TSatBinding() = default;

std::string TSatBinding::GetModeloStr() const {
    return fpModeloStr;
}

void TSatBinding::NaoImplementado(const char* procedure) const {
    // For example: "Procedure: BloquearSAT não implementada para o modelo: Não Definido".
    throw ESatErro(std::string("Procedure: ") + procedure +
                   " não implementada para o modelo: " + GetModeloStr());
}

void TSatBinding::LoadDLLFunctions() {
    // The base has no library to load, so Inicializar on it always throws.
    NaoImplementado("LoadDLLFunctions");
}
void TSatBinding::ReleaseDLL() {}
void TSatBinding::Inicializar() {
    LoadDLLFunctions();
}
void TSatBinding::DesInicializar() {
    ReleaseDLL();
}

void TSatBinding::BindFunction(const char* name, void*& entry) {
    // An already bound slot is kept. Running the binding loop again therefore only looks up slots
    // that are still empty.
    if (entry != nullptr) {
        return;
    }
    // Read from the owner on every bind, so a name changed on the owner applies to slots bound
    // after the change.
    const std::string& biblioteca = fpOwner->NomeDLL();
    // Only a name with a folder is checked, so the error names the missing file instead of a less
    // specific loader failure.
    if (TemPasta(biblioteca) && !ArquivoExiste(biblioteca)) {
        throw ESatErro("Arquivo não encontrado: " + biblioteca);
    }
    // Loading a library that is already loaded gives the same module; nothing is ever unloaded.
    platform::TLibraryHandle modulo = platform::LoadLibraryByPath(biblioteca);
    void* funcao = platform::FindExport(modulo, name);
    if (funcao == nullptr) {
        // The slot stays null, so a later call of that command reaches NaoImplementado. The throw
        // also ends the binding loop, leaving the later entries of kFuncoes unbound.
        entry = nullptr;
        // snprintf truncates an overlong library path to fit the 1024-byte buffer instead of
        // writing past it.
        char mensagem[1024];
        std::snprintf(mensagem, sizeof mensagem, "Erro ao carregar a função: %s na Biblioteca: %s", name,
                      biblioteca.c_str());
        throw ESatErro(mensagem);
    }
    entry = funcao;
}

// Each base command only throws, naming itself. A model that lacks a command gets this message
// instead of a call.
std::string TSatBinding::AssociarAssinatura(const std::string&, const std::string&) {
    NaoImplementado("AssociarAssinatura");
}
std::string TSatBinding::AtivarSAT(int, const std::string&, int) {
    NaoImplementado("AtivarSAT");
}
std::string TSatBinding::AtualizarSoftwareSAT() {
    NaoImplementado("AtualizarSoftwareSAT");
}
std::string TSatBinding::BloquearSAT() {
    NaoImplementado("BloquearSAT");
}
std::string TSatBinding::CancelarUltimaVenda(const std::string&, const std::string&) {
    NaoImplementado("CancelarUltimaVenda");
}
std::string TSatBinding::ComunicarCertificadoICPBRASIL(const std::string&) {
    NaoImplementado("ComunicarCertificadoICPBRASIL");
}
std::string TSatBinding::ConfigurarInterfaceDeRede(const std::string&) {
    NaoImplementado("ConfigurarInterfaceDeRede");
}
std::string TSatBinding::ConsultarNumeroSessao(int) {
    NaoImplementado("ConsultarNumeroSessao");
}
std::string TSatBinding::ConsultarSAT() {
    NaoImplementado("ConsultarSAT");
}
std::string TSatBinding::ConsultarStatusOperacional() {
    NaoImplementado("ConsultarStatusOperacional");
}
std::string TSatBinding::DesbloquearSAT() {
    NaoImplementado("DesbloquearSAT");
}
std::string TSatBinding::EnviarDadosVenda(const std::string&) {
    NaoImplementado("EnviarDadosVenda");
}
std::string TSatBinding::ExtrairLogs() {
    NaoImplementado("ExtrairLogs");
}
std::string TSatBinding::TesteFimAFim(const std::string&) {
    NaoImplementado("TesteFimAFim");
}
std::string TSatBinding::TrocarCodigoDeAtivacao(const std::string&, int, const std::string&) {
    NaoImplementado("TrocarCodigoDeAtivacao");
}

template <bool Stdcall>
TSatBindingDinamico<Stdcall>::TSatBindingDinamico(TSatClient* owner) : TSatBinding(owner) {
    // The model name chosen here is the one NaoImplementado reports for this binding.
    fpModeloStr = Stdcall ? "Emulador_SAT_Dinamico" : "Emulador_SAT_Dinamico_cdecl";
}

template <bool Stdcall>
void TSatBindingDinamico<Stdcall>::LoadDLLFunctions() {
    // Stops at the first missing export, with the slots bound before it kept. A later retry then
    // only looks up the rest.
    for (const TEntrada& entrada : kFuncoes) {
        BindFunction(entrada.nome, FTabela.*entrada.campo);
    }
}

template <bool Stdcall>
void TSatBindingDinamico<Stdcall>::ReleaseDLL() {
    // Value-initialising resets every slot to null. Each command then falls into NaoImplementado
    // until the table is bound again, and BindFunction will look every name up anew.
    FTabela = TSatFunctionTable();
}

// Each call: the text arguments go as NUL-terminated bytes (never null), the activation code is
// asked of the owner, the session number is read last, just before the call.
#define SAT_CALL(campo, ...)                                           \
    using Fn = typename TConvencao<Stdcall>::template Fn<__VA_ARGS__>; \
    auto funcao = reinterpret_cast<Fn>(FTabela.campo);                 \
    if (funcao == nullptr) {                                           \
        NaoImplementado(&#campo[5]);                                   \
    }

template <bool Stdcall>
std::string TSatBindingDinamico<Stdcall>::AssociarAssinatura(const std::string& CNPJvalue,
                                                             const std::string& assinaturaCNPJs) {
    // SAT_CALL declares Fn from the listed types, casts the slot and throws when it is null. The
    // name thrown is the field's text without its first five characters, so
    // "xSAT_AssociarAssinatura" becomes "AssociarAssinatura". reinterpret_cast checks nothing, so
    // the list must match the export's parameters exactly.
    SAT_CALL(xSAT_AssociarAssinatura, int, const char*, const char*, const char*)
    std::string codigo = fpOwner->GetcodigoDeAtivacao();
    // The code is kept in a local string so its c_str pointer lives until the library returns and
    // Copia has taken the reply.
    return Copia(funcao(fpOwner->numeroSessao(), codigo.c_str(), CNPJvalue.c_str(), assinaturaCNPJs.c_str()));
}

template <bool Stdcall>
std::string TSatBindingDinamico<Stdcall>::AtivarSAT(int subComando, const std::string& CNPJ, int cUF) {
    // The two ints sit around the texts in the order the Fn list gives: session, subComando, code,
    // CNPJ, cUF.
    SAT_CALL(xSAT_AtivarSAT, int, int, const char*, const char*, int)
    std::string codigo = fpOwner->GetcodigoDeAtivacao();
    return Copia(funcao(fpOwner->numeroSessao(), subComando, codigo.c_str(), CNPJ.c_str(), cUF));
}

template <bool Stdcall>
std::string TSatBindingDinamico<Stdcall>::AtualizarSoftwareSAT() {
    SAT_CALL(xSAT_AtualizarSoftwareSAT, int, const char*)
    std::string codigo = fpOwner->GetcodigoDeAtivacao();
    return Copia(funcao(fpOwner->numeroSessao(), codigo.c_str()));
}

template <bool Stdcall>
std::string TSatBindingDinamico<Stdcall>::BloquearSAT() {
    SAT_CALL(xSAT_BloquearSAT, int, const char*)
    std::string codigo = fpOwner->GetcodigoDeAtivacao();
    return Copia(funcao(fpOwner->numeroSessao(), codigo.c_str()));
}

template <bool Stdcall>
std::string TSatBindingDinamico<Stdcall>::CancelarUltimaVenda(const std::string& chave,
                                                              const std::string& dadosCancelamento) {
    SAT_CALL(xSAT_CancelarUltimaVenda, int, const char*, const char*, const char*)
    std::string codigo = fpOwner->GetcodigoDeAtivacao();
    return Copia(funcao(fpOwner->numeroSessao(), codigo.c_str(), chave.c_str(), dadosCancelamento.c_str()));
}

template <bool Stdcall>
std::string TSatBindingDinamico<Stdcall>::ComunicarCertificadoICPBRASIL(const std::string& certificado) {
    SAT_CALL(xSAT_ComunicarCertificadoICPBRASIL, int, const char*, const char*)
    std::string codigo = fpOwner->GetcodigoDeAtivacao();
    return Copia(funcao(fpOwner->numeroSessao(), codigo.c_str(), certificado.c_str()));
}

template <bool Stdcall>
std::string TSatBindingDinamico<Stdcall>::ConfigurarInterfaceDeRede(const std::string& dadosConfiguracao) {
    SAT_CALL(xSAT_ConfigurarInterfaceDeRede, int, const char*, const char*)
    std::string codigo = fpOwner->GetcodigoDeAtivacao();
    return Copia(funcao(fpOwner->numeroSessao(), codigo.c_str(), dadosConfiguracao.c_str()));
}

template <bool Stdcall>
std::string TSatBindingDinamico<Stdcall>::ConsultarNumeroSessao(int cNumeroDeSessao) {
    SAT_CALL(xSAT_ConsultarNumeroSessao, int, const char*, int)
    std::string codigo = fpOwner->GetcodigoDeAtivacao();
    return Copia(funcao(fpOwner->numeroSessao(), codigo.c_str(), cNumeroDeSessao));
}

template <bool Stdcall>
std::string TSatBindingDinamico<Stdcall>::ConsultarSAT() {
    // The only command sent without the activation code: just the session number.
    SAT_CALL(xSAT_ConsultarSAT, int)
    return Copia(funcao(fpOwner->numeroSessao()));
}

template <bool Stdcall>
std::string TSatBindingDinamico<Stdcall>::ConsultarStatusOperacional() {
    SAT_CALL(xSAT_ConsultarStatusOperacional, int, const char*)
    std::string codigo = fpOwner->GetcodigoDeAtivacao();
    return Copia(funcao(fpOwner->numeroSessao(), codigo.c_str()));
}

template <bool Stdcall>
std::string TSatBindingDinamico<Stdcall>::DesbloquearSAT() {
    SAT_CALL(xSAT_DesbloquearSAT, int, const char*)
    std::string codigo = fpOwner->GetcodigoDeAtivacao();
    return Copia(funcao(fpOwner->numeroSessao(), codigo.c_str()));
}

template <bool Stdcall>
std::string TSatBindingDinamico<Stdcall>::EnviarDadosVenda(const std::string& dadosVenda) {
    SAT_CALL(xSAT_EnviarDadosVenda, int, const char*, const char*)
    std::string codigo = fpOwner->GetcodigoDeAtivacao();
    return Copia(funcao(fpOwner->numeroSessao(), codigo.c_str(), dadosVenda.c_str()));
}

template <bool Stdcall>
std::string TSatBindingDinamico<Stdcall>::ExtrairLogs() {
    SAT_CALL(xSAT_ExtrairLogs, int, const char*)
    std::string codigo = fpOwner->GetcodigoDeAtivacao();
    return Copia(funcao(fpOwner->numeroSessao(), codigo.c_str()));
}

template <bool Stdcall>
std::string TSatBindingDinamico<Stdcall>::TesteFimAFim(const std::string& dadosVenda) {
    SAT_CALL(xSAT_TesteFimAFim, int, const char*, const char*)
    std::string codigo = fpOwner->GetcodigoDeAtivacao();
    return Copia(funcao(fpOwner->numeroSessao(), codigo.c_str(), dadosVenda.c_str()));
}

template <bool Stdcall>
std::string TSatBindingDinamico<Stdcall>::TrocarCodigoDeAtivacao(
    const std::string& codigoDeAtivacaoOuEmergencia, int opcao, const std::string& novoCodigo) {
    // An empty first argument falls back to the stored activation code; a non-empty one is sent as
    // given. opcao passes through unchanged.
    SAT_CALL(xSAT_TrocarCodigoDeAtivacao, int, const char*, int, const char*, const char*)
    std::string codigo =
        codigoDeAtivacaoOuEmergencia.empty() ? fpOwner->GetcodigoDeAtivacao() : codigoDeAtivacaoOuEmergencia;
    // The new code goes twice: the second is the library's confirmation of the first.
    return Copia(
        funcao(fpOwner->numeroSessao(), codigo.c_str(), opcao, novoCodigo.c_str(), novoCodigo.c_str()));
}

#undef SAT_CALL

// The member definitions exist only in this file, so both conventions are instantiated here for
// the rest of the program to link against them.
template class TSatBindingDinamico<true>;
template class TSatBindingDinamico<false>;

}  // namespace sat_client
