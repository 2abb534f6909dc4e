// A SAT vendor library for the tests: exports the fifteen SAT functions, records every call with its
// arguments, and answers with replies the test scripts. Built in variants that leave one export out
// (FAKE_SAT_SEM_<Function>) to exercise the binding's errors.
//
// Replies: a queue per function set through FakeSat_Responder; "{sessao}" in a reply becomes the
// session number received and "{arg1}" the first text argument after it (the activation code of
// most functions); the reply "<null>" makes the function return a null pointer. With no
// scripted reply the environment variable FAKE_SAT_RESPOSTA (same rules) answers, else
// "{sessao}|00000|sem resposta programada|||".

#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <vector>

// Every exported SAT function funnels into Responder, which logs the call, runs any pending hook,
// takes a reply and fills in its placeholders. All state lives in one function-local static
// TEstado that the test controls and the SAT functions share. The hook runs after the call is
// logged and before the reply queue is read. So a hook can read the new call from the log and
// queue replies that this same call will return. A returned reply points into TEstado::resposta,
// so it stays valid only until the next SAT call overwrites that buffer.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct TEstado {
    // Replies are keyed by function name and consumed front first. Responder's operator[] creates
    // an empty queue for a function the first time it is called.
    std::map<std::string, std::deque<std::string>> respostas;
    std::vector<std::string> chamadas;  // "Function|arg|arg..."
    std::string resposta;               // the buffer the last reply points into
    void (*gancho)(void*) = nullptr;    // called once from inside the next call
    void* contextoGancho = nullptr;
};

// The state is built on first use, so the test controls work even before any SAT function has been
// called.
TEstado& Estado() {
    static TEstado estado;
    return estado;
}

// Null text arguments are logged as "<nullptr>" so a test can tell a null pointer from an empty
// string.
std::string Texto(const char* s) {
    return s != nullptr ? s : "<nullptr>";
}

// Each argument arrives already rendered as text, so the log line and the "{arg1}" substitution
// treat numbers and strings alike.
const char* Responder(const std::string& funcao, int numeroSessao, std::vector<std::string> argumentos) {
    TEstado& e = Estado();
    std::string registro = funcao + "|" + std::to_string(numeroSessao);
    for (const std::string& a : argumentos) {
        registro += "|" + a;
    }
    e.chamadas.push_back(registro);
    // The hook is cleared before it is run, so it fires once. A hook that arms a new hook from
    // inside itself leaves that one in place for the following call.
    if (e.gancho != nullptr) {
        auto gancho = e.gancho;
        e.gancho = nullptr;
        gancho(e.contextoGancho);
    }
    std::string resposta;
    // Queued replies win over FAKE_SAT_RESPOSTA. The environment and default replies are never
    // consumed, so they answer every later call.
    auto& fila = e.respostas[funcao];
    if (!fila.empty()) {
        resposta = fila.front();
        fila.pop_front();
    } else if (const char* ambiente = std::getenv("FAKE_SAT_RESPOSTA")) {
        resposta = ambiente;
    } else {
        resposta = "{sessao}|00000|sem resposta programada|||";
    }
    // The "<null>" reply is checked before any substitution and must match the whole text.
    if (resposta == "<null>") {
        return nullptr;
    }
    // The search restarts from the beginning each pass; this ends because a decimal number never
    // contains "{sessao}". With session 42, "{sessao}|08000" becomes "42|08000".
    for (size_t pos = resposta.find("{sessao}"); pos != std::string::npos; pos = resposta.find("{sessao}")) {
        resposta.replace(pos, 8, std::to_string(numeroSessao));
    }
    std::string primeiro = argumentos.empty() ? std::string() : argumentos[0];
    // The search resumes after the inserted text, so an argument that itself contains "{arg1}" is
    // not expanded again. For "a{arg1}b" with first argument "X" the result is "aXb"; with no
    // arguments the placeholder becomes empty.
    for (size_t pos = resposta.find("{arg1}"); pos != std::string::npos;
         pos = resposta.find("{arg1}", pos + primeiro.size())) {
        resposta.replace(pos, 6, primeiro);
    }
    // The reply is copied into the shared state so the returned pointer outlives this function.
    e.resposta = resposta;
    return e.resposta.c_str();
}

}  // namespace

// Test controls.
FAKE_EXPORT void FakeSat_Responder(const char* funcao, const char* resposta) {
    // Several replies queued for one function answer its successive calls in order.
    Estado().respostas[funcao].push_back(resposta);
}
// contextoGancho is left as it is, which is harmless because no hook is armed after this.
FAKE_EXPORT void FakeSat_Reiniciar() {
    TEstado& e = Estado();
    e.respostas.clear();
    e.chamadas.clear();
    e.gancho = nullptr;
}
FAKE_EXPORT int FakeSat_NumeroChamadas() {
    return static_cast<int>(Estado().chamadas.size());
}
// An index outside the log gives a null pointer. The text returned may move once a later call is
// logged.
FAKE_EXPORT const char* FakeSat_Chamada(int indice) {
    const auto& chamadas = Estado().chamadas;
    return indice >= 0 && static_cast<size_t>(indice) < chamadas.size() ? chamadas[indice].c_str() : nullptr;
}
// A hook armed again before the next call replaces the earlier one, which then never runs.
FAKE_EXPORT void FakeSat_GanchoNaProximaChamada(void (*gancho)(void*), void* contexto) {
    Estado().gancho = gancho;
    Estado().contextoGancho = contexto;
}

// The SAT API.
#ifndef FAKE_SAT_SEM_AssociarAssinatura
FAKE_EXPORT const char* AssociarAssinatura(int numeroSessao, const char* codigoDeAtivacao,
                                           const char* CNPJvalue, const char* assinaturaCNPJs) {
    return Responder("AssociarAssinatura", numeroSessao,
                     {Texto(codigoDeAtivacao), Texto(CNPJvalue), Texto(assinaturaCNPJs)});
}
#endif
#ifndef FAKE_SAT_SEM_AtivarSAT
// Integer parameters are logged in decimal. The subcommand comes before the activation code, so
// "{arg1}" here is the subcommand.
FAKE_EXPORT const char* AtivarSAT(int numeroSessao, int subComando, const char* codigoDeAtivacao,
                                  const char* CNPJ, int cUF) {
    return Responder("AtivarSAT", numeroSessao,
                     {std::to_string(subComando), Texto(codigoDeAtivacao), Texto(CNPJ), std::to_string(cUF)});
}
#endif
FAKE_EXPORT const char* AtualizarSoftwareSAT(int numeroSessao, const char* codigoDeAtivacao) {
    return Responder("AtualizarSoftwareSAT", numeroSessao, {Texto(codigoDeAtivacao)});
}
FAKE_EXPORT const char* BloquearSAT(int numeroSessao, const char* codigoDeAtivacao) {
    return Responder("BloquearSAT", numeroSessao, {Texto(codigoDeAtivacao)});
}
FAKE_EXPORT const char* CancelarUltimaVenda(int numeroSessao, const char* codigoDeAtivacao, const char* chave,
                                            const char* dadosCancelamento) {
    return Responder("CancelarUltimaVenda", numeroSessao,
                     {Texto(codigoDeAtivacao), Texto(chave), Texto(dadosCancelamento)});
}
FAKE_EXPORT const char* ComunicarCertificadoICPBRASIL(int numeroSessao, const char* codigoDeAtivacao,
                                                      const char* certificado) {
    return Responder("ComunicarCertificadoICPBRASIL", numeroSessao,
                     {Texto(codigoDeAtivacao), Texto(certificado)});
}
FAKE_EXPORT const char* ConfigurarInterfaceDeRede(int numeroSessao, const char* codigoDeAtivacao,
                                                  const char* dadosConfiguracao) {
    return Responder("ConfigurarInterfaceDeRede", numeroSessao,
                     {Texto(codigoDeAtivacao), Texto(dadosConfiguracao)});
}
FAKE_EXPORT const char* ConsultarNumeroSessao(int numeroSessao, const char* codigoDeAtivacao,
                                              int cNumeroDeSessao) {
    return Responder("ConsultarNumeroSessao", numeroSessao,
                     {Texto(codigoDeAtivacao), std::to_string(cNumeroDeSessao)});
}
// With no text arguments, "{arg1}" in a ConsultarSAT reply becomes empty.
FAKE_EXPORT const char* ConsultarSAT(int numeroSessao) {
    return Responder("ConsultarSAT", numeroSessao, {});
}
FAKE_EXPORT const char* ConsultarStatusOperacional(int numeroSessao, const char* codigoDeAtivacao) {
    return Responder("ConsultarStatusOperacional", numeroSessao, {Texto(codigoDeAtivacao)});
}
FAKE_EXPORT const char* DesbloquearSAT(int numeroSessao, const char* codigoDeAtivacao) {
    return Responder("DesbloquearSAT", numeroSessao, {Texto(codigoDeAtivacao)});
}
#ifndef FAKE_SAT_SEM_EnviarDadosVenda
FAKE_EXPORT const char* EnviarDadosVenda(int numeroSessao, const char* codigoDeAtivacao,
                                         const char* dadosVenda) {
    return Responder("EnviarDadosVenda", numeroSessao, {Texto(codigoDeAtivacao), Texto(dadosVenda)});
}
#endif
FAKE_EXPORT const char* ExtrairLogs(int numeroSessao, const char* codigoDeAtivacao) {
    return Responder("ExtrairLogs", numeroSessao, {Texto(codigoDeAtivacao)});
}
FAKE_EXPORT const char* TesteFimAFim(int numeroSessao, const char* codigoDeAtivacao, const char* dadosVenda) {
    return Responder("TesteFimAFim", numeroSessao, {Texto(codigoDeAtivacao), Texto(dadosVenda)});
}
#ifndef FAKE_SAT_SEM_TrocarCodigoDeAtivacao
// The first argument may be either the activation code or the emergency code, and it is what
// "{arg1}" shows.
FAKE_EXPORT const char* TrocarCodigoDeAtivacao(int numeroSessao, const char* codigoDeAtivacaoOuEmergencia,
                                               int opcao, const char* novoCodigo,
                                               const char* confNovoCodigo) {
    return Responder("TrocarCodigoDeAtivacao", numeroSessao,
                     {Texto(codigoDeAtivacaoOuEmergencia), std::to_string(opcao), Texto(novoCodigo),
                      Texto(confNovoCodigo)});
}
#endif
