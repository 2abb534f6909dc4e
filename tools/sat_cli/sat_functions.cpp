/*
 * Maps each SAT function name to its argument names, its success reply code and a call into
 * TSatClient, so the command line can find a function by name, convert its text arguments and
 * judge the reply. FindSatFunction and IsSuccess both read the one table that SatFunctions builds.
 * The lambdas index the argument vector directly, so the caller must pass exactly as many
 * arguments as the entry lists.
 */
#include "tools/sat_cli/sat_functions.h"

#include <strings.h>

#include <stdexcept>

namespace sat_cli {
namespace {

using sat_client::TSatClient;
using Args = std::vector<std::string>;

// Accepts the text only when stoi consumes all of it. "12a" stops after two of three characters
// and is refused, while " 12" passes because stoi skips leading blanks and counts them. An
// out-of-range number throws inside stoi and ends in the same invalid_argument, which names the
// argument.
int Inteiro(const std::string& texto, const char* nome) {
    try {
        size_t usado = 0;
        int valor = std::stoi(texto, &usado);
        if (usado == texto.size()) {
            return valor;
        }
    } catch (const std::exception&) {
    }
    throw std::invalid_argument(std::string("argumento ") + nome + " deve ser um número inteiro: " + texto);
}

}  // namespace

const std::vector<TSatFunction>& SatFunctions() {
    // Built once on first call and kept for the program's life, so FindSatFunction can hand out
    // pointers into it. Each success code other than 0 is a distinct multiple of 1000.
    // ConsultarNumeroSessao has 0 because it relays another session's reply, which IsSuccess
    // treats on its own terms.
    static const std::vector<TSatFunction> funcoes = {
        {"AssociarAssinatura",
         {"CNPJvalue", "assinaturaCNPJs"},
         13000,
         [](TSatClient& s, const Args& a) { return s.AssociarAssinatura(a[0], a[1]); }},
        {"AtivarSAT",
         {"subComando", "CNPJ", "cUF"},
         4000,
         [](TSatClient& s, const Args& a) {
             return s.AtivarSAT(Inteiro(a[0], "subComando"), a[1], Inteiro(a[2], "cUF"));
         }},
        {"AtualizarSoftwareSAT",
         {},
         14000,
         [](TSatClient& s, const Args&) { return s.AtualizarSoftwareSAT(); }},
        {"BloquearSAT", {}, 16000, [](TSatClient& s, const Args&) { return s.BloquearSAT(); }},
        {"CancelarUltimaVenda",
         {"chave", "dadosCancelamento"},
         7000,
         [](TSatClient& s, const Args& a) { return s.CancelarUltimaVenda(a[0], a[1]); }},
        {"ComunicarCertificadoICPBRASIL",
         {"certificado"},
         5000,
         [](TSatClient& s, const Args& a) { return s.ComunicarCertificadoICPBRASIL(a[0]); }},
        {"ConfigurarInterfaceDeRede",
         {"dadosConfiguracao"},
         12000,
         [](TSatClient& s, const Args& a) { return s.ConfigurarInterfaceDeRede(a[0]); }},
        {"ConsultarNumeroSessao",
         {"cNumeroDeSessao"},
         0,
         [](TSatClient& s, const Args& a) {
             return s.ConsultarNumeroSessao(Inteiro(a[0], "cNumeroDeSessao"));
         }},
        {"ConsultarSAT", {}, 8000, [](TSatClient& s, const Args&) { return s.ConsultarSAT(); }},
        {"ConsultarStatusOperacional",
         {},
         10000,
         [](TSatClient& s, const Args&) { return s.ConsultarStatusOperacional(); }},
        {"DesbloquearSAT", {}, 17000, [](TSatClient& s, const Args&) { return s.DesbloquearSAT(); }},
        {"EnviarDadosVenda",
         {"dadosVenda"},
         6000,
         [](TSatClient& s, const Args& a) { return s.EnviarDadosVenda(a[0]); }},
        {"ExtrairLogs", {}, 15000, [](TSatClient& s, const Args&) { return s.ExtrairLogs(); }},
        {"TesteFimAFim",
         {"dadosVenda"},
         9000,
         [](TSatClient& s, const Args& a) { return s.TesteFimAFim(a[0]); }},
        {"TrocarCodigoDeAtivacao",
         {"opcao", "novoCodigo"},
         18000,
         [](TSatClient& s, const Args& a) {
             // The current (or emergency) code is the activation code of --codigo.
             return s.TrocarCodigoDeAtivacao("", Inteiro(a[0], "opcao"), a[1]);
         }},
    };
    return funcoes;
}

const TSatFunction* FindSatFunction(const std::string& nome) {
    for (const TSatFunction& f : SatFunctions()) {
        // The comparison ignores case, so "consultarsat" finds ConsultarSAT; the first match is
        // returned.
        if (strcasecmp(f.nome, nome.c_str()) == 0) {
            return &f;
        }
    }
    return nullptr;
}

bool IsSuccess(const TSatFunction& funcao, int codigoDeRetorno) {
    if (funcao.codigoSucesso == 0) {
        // Worked example: 6000 counts as success, while 11003 gives 11003 / 100 = 110 and fails. A
        // reply of 0, meaning no code, also fails. Integer division keeps every code from 11000 to
        // 11099 in one bucket.
        return codigoDeRetorno != 0 && codigoDeRetorno / 100 != 110;
    }
    return codigoDeRetorno == funcao.codigoSucesso;
}

}  // namespace sat_cli
