/*
 * Builds the `--status` report. It probes the folder's instance lock, reads the status file the
 * integrator rewrites, and from the two picks a headline and an exit status. It then prints the
 * recorded run details and the counts from the S@T and NF-e journals. The headline cases are tried
 * in a fixed order: not running, running without a status file, stalled, waiting for the user,
 * running. An exception from the probe or the status read ends the command with one line on
 * standard error and exit status 1.
 */
#include "integrator/headless/status_command.h"

#include <chrono>
#include <filesystem>
#include <iostream>

#include "integrator/window_front_end.h"
#include "integrator/journal/nfe_journal.h"
#include "integrator/journal/run_status.h"
#include "integrator/journal/sat_journal.h"
#include "nfe/signing_key.h"
#include "platform/date_time.h"
#include "platform/single_instance.h"
#include "platform/utf8_path.h"

namespace integrator::headless {
namespace {

namespace fs = std::filesystem;

// Zero means the event never happened, so it prints "nunca" instead of formatting the epoch; any
// other value is read as milliseconds since the epoch.
std::string When(std::int64_t ms) {
    if (ms == 0) {
        return "nunca";
    }
    return platform::FormatDateTime(platform::TDateTime(std::chrono::milliseconds(ms)));
}

std::string Ago(std::int64_t ms, std::int64_t now) {
    if (ms == 0) {
        return "nunca";
    }
    // Elapsed time is in whole seconds, truncated: with ms = 120000 and now = 125900 it prints
    // "(há 5 s)". A time later than `now` gives a negative count.
    return When(ms) + " (há " + std::to_string((now - ms) / 1000) + " s)";
}

// Whether an integrator holds the folder. Taking the lock for a moment is the only portable probe;
// it is given back at once.
bool IntegratorRunning(const std::string& programFolder) {
    return platform::TSingleInstance::HeldByAnother(kInstanceName, programFolder);
}

void PrintCounts(const char* name, const TJournalCounts& counts) {
    std::cout << name << ": " << counts.Pending << " resultado(s) pendente(s), " << counts.SetAside
              << " posto(s) de lado, " << counts.DeviceCalls << " chamada(s) sem resposta\n";
}

void PrintJournals(const std::string& programFolder) {
    // Each `exists` call takes an error_code, so an unreadable path counts as absent instead of
    // throwing.
    const fs::path folder = platform::PathFromUtf8(programFolder);
    std::error_code error;
    // Opening or counting a journal can still throw, and the catch turns that into one line so the
    // report still ends. A failure in the S@T journal also skips the NF-e one.
    try {
        const fs::path sat = folder / TSatJournal::kFileName;
        if (fs::exists(sat, error)) {
            PrintCounts("Diário S@T", TSatJournal(platform::Utf8FromPath(sat)).Counts());
        } else {
            std::cout << "Diário S@T: ainda não criado\n";
        }
        const fs::path nfe = folder / "nfe_journal.db";
        if (fs::exists(nfe, error)) {
            // Constructing the journal runs its Open, which sets WAL mode and upgrades an older
            // schema, so this read-only report can still write to the file.
            PrintCounts("Diário NF-e", TNfeJournal(platform::Utf8FromPath(nfe)).Counts());
        } else {
            std::cout << "Diário NF-e: ainda não criado\n";
        }
    } catch (const std::exception& failure) {
        std::cout << "Diários: " << failure.what() << "\n";
    }
}

void PrintRun(const TRunStatus& run, std::int64_t now) {
    std::cout << "Em execução desde: " << When(run.StartedAt) << "\n"
              << "Modo: " << run.Mode << "\n"
              << "Sessão: " << (run.SessionRunning ? "iniciada" : "parada (botão Inicializar)") << "\n"
              << "Último ciclo: " << Ago(run.LastTickAt, now) << "\n"
              << "Última busca de jobs atendida: " << Ago(run.LastPollOkAt, now) << "\n"
              << "Último job: "
              << (run.LastJob.empty()
                      ? "nenhum"
                      : run.LastJob + " - " + run.LastJobOutcome + " em " + When(run.LastJobAt))
              << "\n"
              << "Último envio de resultado: "
              << (run.LastPostOutcome.empty() ? "nenhum" : run.LastPostOutcome) << "\n"
              << "Resultados pendentes: " << run.PendingPosts
              << "; chamadas sem resposta: " << run.UnresolvedCalls
              << "; resultados postos de lado: " << run.SetAside << "\n";
    if (run.LastFailure.empty()) {
        std::cout << "Última falha ao buscar a fila: nenhuma\n";
    } else {
        std::cout << "Última falha ao buscar a fila: " << run.LastFailure << " (" << run.LastFailureCount
                  << " vez(es) seguida(s) desde " << When(run.LastFailureAt) << ")\n";
    }
    if (run.UnanswerableJobs > 0) {
        std::cout
            << "ATENÇÃO: " << run.UnanswerableJobs
            << " job(s) NF-e sem nfe_id válido não podem ser respondidos e bloqueiam a fila; veja o log.\n";
    }
    if (!run.TokenPin.empty()) {
        std::cout << "PIN do token: " << run.TokenPin << "\n";
    }
    if (!run.Certificate.empty()) {
        // Expiry is judged against this command's own clock, not against the time the status file
        // was written.
        const std::optional<long> days =
            nfe::DaysUntilExpiry(run.CertificateValidUntil, std::chrono::system_clock::now());
        std::cout << "Certificado " << run.Certificate << ": ";
        if (!days) {
            std::cout << "validade desconhecida\n";
        } else if (*days < 0) {
            std::cout << "VENCIDO em " << run.CertificateValidUntil << " UTC\n";
        } else {
            std::cout << "válido até " << run.CertificateValidUntil << " UTC (" << *days
                      << " dia(s) restante(s))\n";
        }
    }
    if (run.SetAside > 0) {
        std::cout << "ATENÇÃO: há resultados postos de lado; veja \"PraveloSAT --journal list\".\n";
    }
}

}  // namespace

int ShowStatus(const std::string& programFolder) {
    try {
        const bool running = IntegratorRunning(programFolder);
        const std::optional<TRunStatus> run = TRunStatus::Read(programFolder);
        // A single `now` serves both the stall test and every "há N s" figure, so they agree with
        // each other.
        const std::int64_t now = NowMs();
        int exitStatus = 0;
        // Not running takes precedence over everything else: a status file left by an earlier run
        // is still printed, but it is labelled as the last recorded state and the exit status
        // stays 1.
        if (!running) {
            std::cout << "Integrador: NÃO está em execução em " << programFolder << "\n";
            exitStatus = 1;
            if (run) {
                std::cout << "Último estado gravado (" << When(run->WrittenAt) << "):\n";
            }
        } else if (!run) {
            std::cout << "Integrador: em execução, mas ainda sem arquivo de status (" << TRunStatus::kFileName
                      << ")\n";
            exitStatus = 2;
        } else if (run->Stalled(now)) {
            std::cout << "Integrador: TRAVADO: nenhum ciclo desde " << When(run->LastTickAt) << " (limite de "
                      << run->StallLimitMs() / 1000 << " s)\n";
            exitStatus = 2;
        } else if (run->WaitingForUserSince != 0) {
            std::cout << "Integrador: em execução, aguardando o usuário na janela (PIN ou mensagem) desde "
                      << When(run->WaitingForUserSince) << "\n";
        } else {
            std::cout << "Integrador: em execução\n";
        }
        if (run) {
            PrintRun(*run, now);
        }
        // The journals are printed in every case, even without a status file, because they are
        // read straight from the folder.
        PrintJournals(programFolder);
        return exitStatus;
    } catch (const std::exception& error) {
        std::cerr << "PraveloSAT: " << error.what() << "\n";
        return 1;
    }
}

}  // namespace integrator::headless
