// A SAT vendor library for tests: the fifteen standard exports, answering at once from fixed
// replies that echo the session number, as a device in good order does. FAKE_SAT_STATUS=refuse makes
// the operational status answer with a refusal instead.

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The text stays valid until the next call, as with every SAT library.
char gReply[2048];

// Formats the session number as six zero-padded digits, then a pipe and the rest of the reply. For
// example, session 42 with "08000|x" gives "000042|08000|x". Each call writes into the one shared
// buffer, so it overwrites the previous reply. snprintf cuts anything past 2047 characters and
// still ends the text with a terminator.
const char* Reply(int numeroSessao, const char* rest) {
    std::snprintf(gReply, sizeof gReply, "%06d|%s", numeroSessao, rest);
    return gReply;
}

// Every export here except the two queries answers with this one fixed code. The session is still
// echoed, so a caller that checks the reply's session number can parse it like any other reply.
const char* Unsupported(int numeroSessao) { return Reply(numeroSessao, "99999|Não suportado pelo simulador||"); }

}  // namespace

extern "C" {

// Answers the same code on every call, whatever has been called before.
__attribute__((visibility("default"))) const char* ConsultarSAT(int numeroSessao) {
    return Reply(numeroSessao, "08000|SAT em operação||");
}

// The variable is read on every call, not once at load, so a test can switch the refusal on or off
// between calls without reloading the library. Only the exact text "refuse" switches it on; any
// other value, or none, gives the success reply.
__attribute__((visibility("default"))) const char* ConsultarStatusOperacional(int numeroSessao, const char*) {
    const char* refuse = std::getenv("FAKE_SAT_STATUS");
    if (refuse != nullptr && std::strcmp(refuse, "refuse") == 0) {
        return Reply(numeroSessao, "10001|Código de ativação inválido||");
    }
    // The success reply is one fixed pipe-separated field list that stays the same on every call;
    // only the leading session number changes.
    return Reply(numeroSessao,
                 "10000|Resposta com Sucesso.|||900004019|DHCP|10.0.0.5|00:11:22:33:44:55|255.255.255.0|"
                 "10.0.0.1|8.8.8.8|8.8.4.4|CONECTADO|ALTO|4 GBytes|1 MBytes|20261213150102|01.00.00|0.07|"
                 "35261211222333000144599000040190000010000012|000001|000010|20261213140000|20261213150000|"
                 "20250101000000|20300101000000|0");
}

// visibility("default") keeps each export open to lookup by name even when the library is built
// with hidden default visibility. The unnamed parameters are accepted and ignored, so every export
// keeps the argument list a loader expects.
__attribute__((visibility("default"))) const char* AssociarAssinatura(int s, const char*, const char*, const char*) {
    return Unsupported(s);
}
__attribute__((visibility("default"))) const char* AtivarSAT(int s, int, const char*, const char*, int) {
    return Unsupported(s);
}
__attribute__((visibility("default"))) const char* AtualizarSoftwareSAT(int s, const char*) { return Unsupported(s); }
__attribute__((visibility("default"))) const char* BloquearSAT(int s, const char*) { return Unsupported(s); }
__attribute__((visibility("default"))) const char* CancelarUltimaVenda(int s, const char*, const char*, const char*) {
    return Unsupported(s);
}
__attribute__((visibility("default"))) const char* ComunicarCertificadoICPBRASIL(int s, const char*, const char*) {
    return Unsupported(s);
}
__attribute__((visibility("default"))) const char* ConfigurarInterfaceDeRede(int s, const char*, const char*) {
    return Unsupported(s);
}
__attribute__((visibility("default"))) const char* ConsultarNumeroSessao(int s, const char*, int) {
    return Unsupported(s);
}
__attribute__((visibility("default"))) const char* DesbloquearSAT(int s, const char*) { return Unsupported(s); }
__attribute__((visibility("default"))) const char* EnviarDadosVenda(int s, const char*, const char*) {
    return Unsupported(s);
}
__attribute__((visibility("default"))) const char* ExtrairLogs(int s, const char*) { return Unsupported(s); }
__attribute__((visibility("default"))) const char* TesteFimAFim(int s, const char*, const char*) {
    return Unsupported(s);
}
__attribute__((visibility("default"))) const char* TrocarCodigoDeAtivacao(int s, const char*, int, const char*,
                                                                          const char*) {
    return Unsupported(s);
}

}  // extern "C"
