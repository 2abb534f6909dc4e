/*
 * Entry point of the integrator. It declares the command-line options with CLI11, parses the UTF-8
 * arguments and works out the program folder. It then runs at most one action, picked by the order
 * of the if chain: check, journal command, status, login storing, certificate listing or choice,
 * PIN, PKCS#12 password. With none of these, it starts the integrator with a window or headless.
 * Any std::exception that escapes is printed to the error output and the exit code is 1.
 */
#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <optional>

#include "integrator/headless/certificate_commands.h"
#include "integrator/headless/headless_front_end.h"
#include "integrator/headless/journal_commands.h"
#include "integrator/headless/preflight_check.h"
#include "integrator/headless/status_command.h"
#include "platform/command_line.h"
#include "platform/program_folder.h"
#include "platform/utf8_path.h"

#ifdef PRAVELO_GUI
#include "integrator/real_collaborators.h"
#include "integrator/window_front_end.h"
#endif

int main(int argc, char** argv) {
    CLI::App app{"PraveloSAT: integrador entre o serviço Lorimax e o SAT / NF-e da loja.", "PraveloSAT"};
    bool headless = false;
    std::string home;
    std::optional<std::string> email;
    bool setPassword = false;
    app.add_flag("--headless", headless,
                 "Roda sem janela: o log de comandos vai para a saída padrão, as mensagens para a saída de "
                 "erros; SIGINT ou SIGTERM encerram.");
    app.add_option("--home", home,
                   "Pasta do programa (integrador.ini, XML_transmitir, IntegradorLog, dll, dlls); "
                   "padrão: a pasta do executável.")
        ->check(CLI::Validator(
            [](std::string& folder) {
                // CLI11's own check reads the name in the ANSI code page on Windows.
                std::error_code error;
                // CLI11 treats an empty string as success and any other text as the error shown.
                // The error_code overload makes a missing or unreadable path count as "not a
                // folder" instead of throwing.
                return std::filesystem::is_directory(platform::PathFromUtf8(folder), error)
                           ? std::string()
                           : "Pasta não encontrada: " + folder;
            },
            "PASTA"));
    app.add_option("--set-email", email, "Grava o e-mail de login em integrador.ini e termina.");
    app.add_flag("--set-password", setPassword,
                 "Lê a senha da entrada padrão (sem eco num terminal), grava-a no cofre de senhas da pasta "
                 "do programa e termina.");
    bool listCertificates = false;
    std::optional<std::string> certificate;
    bool setPin = false;
    app.add_flag("--list-certificates", listCertificates,
                 "Lista os certificados dos tokens e do arquivo PKCS#12 configurados (número de série, nome, "
                 "emissor, validade, origem) e termina.");
    app.add_option("--set-certificate", certificate,
                   "Grava em integrador.ini o certificado com este número de série e termina.");
    app.add_flag("--set-pin", setPin,
                 "Lê o PIN do token da entrada padrão (sem eco num terminal), grava-o no cofre da pasta do "
                 "programa e termina.");
    bool setPkcs12Password = false;
    app.add_flag("--set-pfx-password", setPkcs12Password,
                 "Lê a senha do arquivo PKCS#12 (certificado A1) da entrada padrão (sem eco num terminal), "
                 "confere-a com o arquivo configurado, grava-a no cofre da pasta do programa e termina.");
    bool check = false;
    bool checkDevice = false;
    std::string checkUf;
    app.add_flag(
        "--check", check,
        "Verificação antes de operar: mostra a configuração em uso (segredos mascarados), testa a "
        "conexão HTTPS com a nuvem e seu certificado, o relógio, a biblioteca SAT e, no modo NF-e, o "
        "certificado, os esquemas e os endereços da SEFAZ. Sai com 0 quando tudo está OK.");
    // needs() makes --device without --check a parse error; the same holds for --uf below.
    app.add_flag("--device", checkDevice, "Com --check: consulta também o status operacional do SAT.")
        ->needs("--check");
    app.add_option("--uf", checkUf,
                   "Com --check no modo NF-e: UF cujo autorizador e endereços da SEFAZ são mostrados "
                   "(padrão: a UF do certificado configurado).")
        ->needs("--check");
    integrator::headless::TJournalCommand journal;
    bool status = false;
    // expected(1, 2) allows one value ("list") or two ("show sat:venda:5").
    app.add_option("--journal", journal.Arguments,
                   "Lê e corrige os diários de jobs (S@T e NF-e): list | show ID | repost ID | drop ID | "
                   "export ARQUIVO; ID como mostra \"list\" (sat:venda:N, sat:cancelamento:N, nfe:<ação>:N).")
        ->expected(1, 2);
    app.add_flag("--yes", journal.Yes, "Com --journal drop: descarta sem perguntar (para scripts).");
    app.add_flag("--status", status,
                 "Mostra o estado do integrador em execução na pasta do programa e o resumo dos diários; "
                 "termina com 1 quando ele não está em execução e 2 quando está travado.");
    // Set before parsing so that CLI11's help and error texts also reach the console as UTF-8.
    platform::UseUtf8ConsoleOutput();
    const std::vector<std::string> arguments = platform::Utf8Arguments(argc, argv);
    try {
        // CLI11 takes the arguments last first, without the program name.
        app.parse(std::vector<std::string>(arguments.rbegin(), arguments.rend() - 1));
    } catch (const CLI::ParseError& error) {
        // app.exit prints the help or the parse error and returns its exit code, which is 0 for
        // --help.
        return app.exit(error);
    }

    try {
        const std::string programFile = platform::ExecutableFile();
        // A relative --home is resolved against the current directory and normalised, so "../loja"
        // run from /opt/x becomes /opt/loja.
        const std::string folder =
            home.empty() ? platform::ExecutableFolder()
                         : platform::Utf8FromPath(
                               std::filesystem::absolute(platform::PathFromUtf8(home)).lexically_normal());
        // The order of these tests sets precedence: given --check and --status together, only the
        // check runs.
        if (check) {
            return integrator::headless::RunCheck({folder, ".", checkDevice, checkUf}, std::cout);
        }
        if (!journal.Arguments.empty()) {
            return integrator::headless::RunJournalCommand(folder, journal);
        }
        if (status) {
            return integrator::headless::ShowStatus(folder);
        }
        if (email || setPassword) {
            // With only --set-password, the email pointer is null, so StoreLogin stores the
            // password alone.
            return integrator::headless::StoreLogin(folder, email ? &*email : nullptr, setPassword);
        }
        if (listCertificates) {
            return integrator::headless::ListCertificates(folder);
        }
        if (certificate) {
            return integrator::headless::SetCertificate(folder, *certificate);
        }
        if (setPin) {
            return integrator::headless::StorePin(folder);
        }
        if (setPkcs12Password) {
            return integrator::headless::StorePkcs12Password(folder);
        }
        std::vector<std::string> autorun{programFile};
        if (!home.empty()) {
            // The folder is the absolute one worked out above, so this command line does not
            // depend on the current directory.
            autorun.insert(autorun.end(), {"--home", folder});
        }
        if (!headless) {
#ifdef PRAVELO_GUI
            // The front end gets a factory instead of the collaborators; each call builds a
            // TRealCollaborators from the executable path and the focus probe it is handed.
            return integrator::RunWindowFrontEnd(argc, argv,
                                                 {folder, autorun, [&](error_reporting::TFocusProbe focus) {
                                                      return std::make_unique<integrator::TRealCollaborators>(
                                                          programFile, std::move(focus));
                                                  }});
#else
            // A build without the window exits with 2 unless --headless is given.
            std::cerr << "PraveloSAT: esta versão foi construída sem a janela; use --headless.\n";
            return 2;
#endif
        }
        // Only the headless run adds --headless to its autorun command line; the window run's line
        // goes without it.
        autorun.push_back("--headless");
        return integrator::headless::RunHeadless({folder, programFile, autorun});
    } catch (const std::exception& error) {
        std::cerr << "PraveloSAT: " << error.what() << "\n";
        return 1;
    }
}
