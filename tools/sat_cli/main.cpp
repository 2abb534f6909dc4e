// sat-cli: runs any of the fifteen SAT functions of a SAT vendor library from a shell, through the
// same SAT component the integrator uses, so a technician can check a device without the integrator.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/utf8_path.h"
#include "sat_client/return_codes.h"
#include "sat_client/sat_client.h"
#include "tools/sat_cli/sat_functions.h"

namespace {

using namespace sat_client;

// Exit codes: 0 when the function's success code came back, 1 for any other SAT answer, 2 for
// usage or local errors with no answer.
constexpr int kSaidaFalhaDoSat = 1;
constexpr int kSaidaErro = 2;

// An argument "@path" stands for the contents of that file (sale or cancellation XML).
std::string ValorDoArgumento(const std::string& argumento) {
    // A lone "@" or any text not starting with '@' passes through unchanged; "@venda.xml" becomes
    // that file's bytes.
    if (argumento.size() < 2 || argumento[0] != '@') {
        return argumento;
    }
    // The path is converted from UTF-8 by the platform helper and read in binary, so XML bytes and
    // line ends arrive unchanged.
    std::ifstream arquivo(platform::PathFromUtf8(argumento.substr(1)), std::ios::binary);
    if (!arquivo) {
        throw std::runtime_error("não foi possível ler o arquivo " + argumento.substr(1));
    }
    std::stringstream conteudo;
    conteudo << arquivo.rdbuf();
    return conteudo.str();
}

// ESTADO_OPERACAO is printed twice: as the heading and again as a field.
void ImprimirStatus(const TSatStatus& s) {
    std::cout << "\nSTATUS : " << TSatStatus::EstadoOperacaoToStr(s.ESTADO_OPERACAO) << "\n"
              << "NSERIE.........: " << s.NSERIE << "\n"
              << "LAN_MAC........: " << s.LAN_MAC << "\n"
              << "STATUS_LAN.....: " << TSatStatus::StatusLanToStr(s.STATUS_LAN) << "\n"
              << "NIVEL_BATERIA..: " << TSatStatus::NivelBateriaToStr(s.NIVEL_BATERIA) << "\n"
              << "MT_TOTAL.......: " << s.MT_TOTAL << "\n"
              << "MT_USADA.......: " << s.MT_USADA << "\n"
              << "DH_ATUAL.......: " << FormatDateTime(s.DH_ATUAL) << "\n"
              << "VER_SB.........: " << s.VER_SB << "\n"
              << "VER_LAYOUT.....: " << s.VER_LAYOUT << "\n"
              << "ULTIMO_CFe.....: " << s.ULTIMO_CFe << "\n"
              << "LISTA_INICIAL..: " << s.LISTA_INICIAL << "\n"
              << "LISTA_FINAL....: " << s.LISTA_FINAL << "\n"
              << "DH_CFe.........: " << FormatDateTime(s.DH_CFe) << "\n"
              << "DH_ULTIMA......: " << FormatDateTime(s.DH_ULTIMA) << "\n"
              << "CERT_EMISSAO...: " << FormatDate(s.CERT_EMISSAO) << "\n"
              << "CERT_VENCIMENTO: " << FormatDate(s.CERT_VENCIMENTO) << "\n"
              << "ESTADO_OPERACAO: " << TSatStatus::EstadoOperacaoToStr(s.ESTADO_OPERACAO) << "\n";
}

// Built from the same table FindSatFunction searches, so the help always lists what can run; a
// function with two arguments shows as "  Nome <a> <b>".
std::string ListaDeFuncoes() {
    std::string texto = "Funções SAT e seus argumentos (um argumento \"@arquivo\" lê o valor do arquivo):\n";
    for (const sat_cli::TSatFunction& f : sat_cli::SatFunctions()) {
        texto += "  " + std::string(f.nome);
        for (const char* a : f.argumentos) {
            texto += std::string(" <") + a + ">";
        }
        texto += "\n";
    }
    return texto;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Executa uma função SAT de uma biblioteca de fabricante e mostra a resposta.\n"
        "Sai com 0 somente quando a resposta traz o código de sucesso da função.",
        "sat-cli"};
    // The footer appears under --help and after the unknown-function and wrong-count errors below.
    app.footer(ListaDeFuncoes());
    std::string biblioteca;
    std::string modelo = "stdcall";
    std::string codigo;
    double versao = 0.07;
    bool ansi = false;
    std::string nomeFuncao;
    std::vector<std::string> argumentos;
    app.add_option("-l,--biblioteca", biblioteca, "caminho da biblioteca SAT do fabricante")->required();
    app.add_option("-m,--modelo", modelo, "convenção de chamada da biblioteca")
        ->check(CLI::IsMember({"stdcall", "cdecl"}))
        ->capture_default_str();
    // CLI11 takes the value from SAT_CODIGO_ATIVACAO when -c is not given.
    app.add_option(
           "-c,--codigo", codigo,
           "código de ativação (prefira a variável SAT_CODIGO_ATIVACAO: a linha de comando é visível a "
           "outros usuários)")
        ->envname("SAT_CODIGO_ATIVACAO");
    app.add_option("--versao", versao, "versão do layout dos dados de venda")->capture_default_str();
    app.add_flag("--ansi", ansi, "decodifica a resposta na página de código do sistema em vez de UTF-8");
    // The first positional is the function name; all later ones go into argumentos.
    app.add_option("funcao", nomeFuncao, "função SAT a executar")->required();
    app.add_option("argumentos", argumentos, "argumentos da função, na ordem da lista abaixo");
    const std::vector<std::string> linha = platform::Utf8Arguments(argc, argv);
    try {
        // CLI11 takes the arguments last first, without the program name.
        app.parse(std::vector<std::string>(linha.rbegin(), linha.rend() - 1));
    } catch (const CLI::ParseError& erro) {
        // Prints help or the parse error and returns CLI11's code, 0 for --help.
        return app.exit(erro);
    }

    const sat_cli::TSatFunction* funcao = sat_cli::FindSatFunction(nomeFuncao);
    if (funcao == nullptr) {
        std::cerr << "sat-cli: função desconhecida: " << nomeFuncao << "\n" << ListaDeFuncoes();
        return kSaidaErro;
    }
    // The count is checked against the table before the vendor library is loaded.
    if (argumentos.size() != funcao->argumentos.size()) {
        std::cerr << "sat-cli: " << funcao->nome << " espera " << funcao->argumentos.size()
                  << " argumento(s), recebeu " << argumentos.size() << "\n"
                  << ListaDeFuncoes();
        return kSaidaErro;
    }

    TSatClient sat;
    try {
        // Files are read inside the try, so an unreadable "@file" ends here with no answer and
        // exit code 2.
        for (std::string& a : argumentos) {
            a = ValorDoArgumento(a);
        }
        sat.SetNomeDLL(biblioteca);
        sat.SetModelo(modelo == "cdecl" ? TSatModelo::satDinamico_cdecl : TSatModelo::satDinamico_stdcall);
        sat.Config.SetEhUTF8(!ansi);
        sat.Config.infCFe_versaoDadosEnt = versao;
        // Called when the component asks for the activation code; codigo lives until main returns,
        // so the reference stays valid.
        sat.OnGetcodigoDeAtivacao = [&codigo](std::string& chave) { chave = codigo; };
        sat.Inicializar();
        funcao->executar(sat, argumentos);
    } catch (const std::exception& e) {
        std::cerr << "sat-cli: " << e.what() << "\n";
        // If the library had already answered before the exception, that answer is still printed
        // below.
        if (sat.Resposta().RetornoStr.empty()) {
            return kSaidaErro;
        }
    }

    const TSatResposta& r = sat.Resposta();
    std::cout << "Função: " << funcao->nome << "\n"
              << "Sessão: " << sat.numeroSessao() << "\n"
              << "Resposta: " << r.RetornoStr << "\n"
              << "Campos:\n";
    // Fields are numbered from 0 in the order the component split the answer.
    for (size_t i = 0; i < r.RetornoLst.size(); ++i) {
        std::cout << "  [" << i << "] " << r.RetornoLst[i] << "\n";
    }
    std::cout << "codigoDeRetorno: " << r.codigoDeRetorno << "\n"
              << "mensagemRetorno: " << r.mensagemRetorno << "\n";
    // Codes without guidance give an empty hint, and the line is left out.
    const std::string dica = ReturnCodeHint(r.codigoDeRetorno);
    if (!dica.empty()) {
        std::cout << "Orientação: " << dica << "\n";
    }
    if (r.codigoSEFAZ != 0 || !r.mensagemSEFAZ.empty()) {
        std::cout << "SEFAZ: " << r.codigoSEFAZ << " - " << r.mensagemSEFAZ << "\n";
    }
    // The status block is shown only for ConsultarStatusOperacional with code 10000; other
    // functions never print it.
    if (r.codigoDeRetorno == 10000 && std::string(funcao->nome) == "ConsultarStatusOperacional") {
        ImprimirStatus(sat.Status());
    }
    // The sale XML is shown only for code 6000 with a non-empty XML, and the cancellation XML
    // below only for 7000.
    if (r.codigoDeRetorno == 6000 && !sat.CFe.XMLOriginal.empty()) {
        std::cout << "\nCF-e autorizado:\n" << sat.CFe.XMLOriginal << "\n";
    }
    if (r.codigoDeRetorno == 7000 && !sat.CFeCanc.XMLOriginal.empty()) {
        std::cout << "\nCF-e de cancelamento autorizado:\n" << sat.CFeCanc.XMLOriginal << "\n";
    }
    // Whether the code counts as success depends on the function, through IsSuccess and the
    // function's table entry.
    return sat_cli::IsSuccess(*funcao, r.codigoDeRetorno) ? 0 : kSaidaFalhaDoSat;
}
