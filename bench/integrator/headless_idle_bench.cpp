// What an idle session costs the shop's machine: PraveloSAT --headless with a running S@T or NF-e
// session and an empty queue, polling lorimax-sim over HTTPS every 3 seconds. Reports the share of
// one core the process used and its peak resident memory, each also as a ratio to its budget
// (0.1 % of a core, 40 MB): a ratio at or below 1 meets the budget. The polls keep their connection;
// each row also runs the session with a fresh connection per poll (the earlier behaviour, brought back
// for the benchmark only by PRAVELO_BENCH_FRESH_POLL_CONNECTIONS) and reports its CPU against the same
// budget, and the ratio of the two.
//
// Each mode runs twice: on a fresh installation, and on a journal as a shop's machine holds it after
// months at the counter (kHistoryEntries posted jobs with documents of real size, the 90 days the
// journal keeps at about 220 sales a day), since whatever an idle tick asks of the journal must not
// grow with the shop's history.
//
// PRAVELO_BENCH_SECONDS sets the measured window (60 by default).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integrator/journal/nfe_journal.h"
#include "integrator/journal/sat_journal.h"
#include "integrator/journal/sqlite_database.h"
#include "tests/support/lorimax_sim_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double kCpuBudgetPercent = 0.1;
constexpr double kRssBudgetMb = 40.0;
constexpr int kHistoryEntries = 20000;

int MeasuredSeconds() {
    const char* text = std::getenv("PRAVELO_BENCH_SECONDS");
    int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 60;
}

// User plus system CPU time of a process in seconds, whole clock ticks (10 ms) as the kernel counts
// them per process, threads that ended included.
double CpuSecondsByTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) {
            utime = std::stol(field);
        } else if (index == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The process's threads and the nanoseconds each has run (/proc/PID/task/TID/schedstat), exact where
// clock ticks put an error of up to two ticks on each reading: 0.01 % of a core in a 180 s window,
// a tenth of the budget.
std::map<std::string, long long> ThreadRunNanoseconds(pid_t pid) {
    std::map<std::string, long long> threads;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        long long nanoseconds = 0;
        if (in >> nanoseconds) {
            threads[task.path().filename().string()] = nanoseconds;
        }
    }
    return threads;
}

// CPU seconds between two readings: exact when the same threads ran through the window, else (a
// thread came or went, and the one that went took its count with it) the kernel's tick count.
double CpuSecondsBetween(const std::map<std::string, long long>& before, double ticksBefore,
                         const std::map<std::string, long long>& after, double ticksAfter) {
    if (before.empty() || before.size() != after.size()) {
        return ticksAfter - ticksBefore;
    }
    long long nanoseconds = 0;
    for (const auto& [thread, start] : before) {
        const auto end = after.find(thread);
        if (end == after.end()) {
            return ticksAfter - ticksBefore;
        }
        nanoseconds += end->second - start;
    }
    return static_cast<double>(nanoseconds) / 1e9;
}

double PeakRssMb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

// `entries` posted jobs in the journal of the mode, as the integrator would have left them: one made
// through the journal, the others copies of it under their own ids (one transaction, so the set-up
// takes seconds instead of an fsync per job).
void WriteHistory(const fs::path& home, bool satMode, int entries) {
    // A CF-e or an authorised NF-e with a few items, and the device's answer carrying it in Base64.
    const std::string document = "<CFe>" + std::string(4000, 'x') + "</CFe>";
    const std::string reply = "1|06000|0000|Emitido com sucesso|||" + std::string(5400, 'Q') + "|";
    std::string file;
    std::string table;
    std::string copy;
    if (satMode) {
        integrator::TSatJournal journal((home / integrator::TSatJournal::kFileName).string());
        journal.RecordAnswer(1, integrator::TSatJournal::DocumentHash(document), false,
                             {reply, true, document});
        journal.MarkPosted(1, false);
        file = journal.Path();
        table = "sat_jobs";
        copy = "UPDATE history SET sat_id = ?1, session_number = ?1";
    } else {
        integrator::TNfeJournal journal((home / "nfe_journal.db").string());
        integrator::TNfeJournalEntry entry;
        entry.JobKey = "transmission:1";
        entry.NfeId = 1;
        entry.Action = "transmission";
        entry.SignedDocument = document;
        journal.BeginCall(entry);
        journal.RecordAnswer(entry.JobKey, true, "<nfeProc>" + document + "</nfeProc>");
        journal.MarkPosted(entry.JobKey);
        file = journal.Path();
        table = "nfe_jobs";
        copy = "UPDATE history SET nfe_id = ?1, job_key = 'transmission:' || ?1";
    }
    integrator::TSqliteDatabase database(file);
    database.Execute(("BEGIN; CREATE TEMP TABLE history AS SELECT * FROM " + table + ";").c_str());
    for (int id = 2; id <= entries; ++id) {
        integrator::TSqliteStatement(database, copy).Bind(1, id).Run();
        integrator::TSqliteStatement(database, "INSERT INTO " + table + " SELECT * FROM history").Run();
    }
    database.Execute("COMMIT");
}

// What one idle session of PraveloSAT cost over the measured window.
struct TIdleFigures {
    double CpuPercent = 0;
    double PeakRssMb = 0;
    // Queue polls the service saw, and the TCP connections they came on.
    std::size_t Polls = 0;
    std::size_t PollConnections = 0;
    std::string Error;
};

// Runs PraveloSAT --headless on `home` against `sim` and measures it once it is past its start-up.
// `freshConnections` brings back the earlier behaviour, a new connection per poll.
TIdleFigures MeasureSession(test_support::TLorimaxSim& sim, const fs::path& home, bool satMode,
                            bool freshConnections) {
    TIdleFigures figures;
    const std::string before = sim.AdminGet("requests");
    const std::size_t known = nlohmann::json::parse(before).size();

    std::vector<std::string> arguments{PRAVELOSAT_PATH, "--headless", "--home", home.string()};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    if (freshConnections) {
        setenv("PRAVELO_BENCH_FRESH_POLL_CONNECTIONS", "1", 1);
    } else {
        unsetenv("PRAVELO_BENCH_FRESH_POLL_CONNECTIONS");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, PRAVELOSAT_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    unsetenv("PRAVELO_BENCH_FRESH_POLL_CONNECTIONS");
    if (spawned != 0) {
        figures.Error = "cannot start PraveloSAT";
        return figures;
    }

    // Start-up (login, library binding, first poll) is not the idle cost: measure from later.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const auto threadsBefore = ThreadRunNanoseconds(pid);
    const double ticksBefore = CpuSecondsByTicks(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(MeasuredSeconds()));
    const auto threadsAfter = ThreadRunNanoseconds(pid);
    const double ticksAfter = CpuSecondsByTicks(pid);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.CpuPercent =
        100.0 * CpuSecondsBetween(threadsBefore, ticksBefore, threadsAfter, ticksAfter) / elapsed;
    figures.PeakRssMb = PeakRssMb(pid);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);

    const std::string queue =
        satMode ? "/rpc/v1/fiscal.sat-first-item-on-queue" : "/rpc/v1/fiscal.a3-first-item-on-queue";
    const nlohmann::json requests = nlohmann::json::parse(sim.AdminGet("requests"));
    std::set<int> ports;
    // The simulator keeps the last 1000 requests, far more than a session polls in a window.
    for (std::size_t i = std::min(known, requests.size()); i < requests.size(); ++i) {
        if (requests[i]["path"] == queue) {
            ++figures.Polls;
            ports.insert(requests[i]["client_port"].get<int>());
        }
    }
    figures.PollConnections = ports.size();
    if (figures.Polls == 0) {
        figures.Error = "the session never polled its queue: the measurement is not of a running session";
    } else if (!freshConnections && figures.Polls > 2 && figures.PollConnections * 2 > figures.Polls) {
        figures.Error = "the polls did not keep their connection";
    } else if (freshConnections && figures.PollConnections != figures.Polls) {
        figures.Error = "the polls with fresh connections shared one";
    }
    return figures;
}

// One row per mode and journal: the session as it runs now (its polls keep their connection) and, in
// the same run, the same session with a fresh connection per poll, as before.
void IdleSession(benchmark::State& state, bool satMode) {
    test_support::TLorimaxSim sim({"--account", "loja@exemplo.com:senha"});
    if (satMode) {
        sim.AdminPost("sat-config", R"({"activationCode":"12345678","version":"0.07","signature":"SGR"})");
    }
    const fs::path home = fs::temp_directory_path() / ("pravelo_bench_" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    {
        std::ofstream ini(home / "integrador.ini", std::ios::binary);
        ini << "[Cloud]\r\nProductionHost=" << sim.Host() << "\r\n[HTTP]\r\nCAFile=" << sim.CAFile()
            << "\r\n[SAT]\r\nUser=loja@exemplo.com\r\nNomeDLL=" << TOLMARLINK_PATH
            << "\r\n[NFE]\r\nNUMSERIECERTIFICADO=3A9F\r\nAMBIENTE=1\r\n[TIPO]\r\nSAT=" << (satMode ? 1 : 0)
            << "\r\n";
    }
    {
        std::ofstream credentials(home / "integrador.credentials");
        credentials << "senha";
    }
    fs::permissions(home / "integrador.credentials", fs::perms::owner_read | fs::perms::owner_write);
    const int history = static_cast<int>(state.range(0));
    if (history > 0) {
        WriteHistory(home, satMode, history);
    }
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);

    for (auto _ : state) {
        const TIdleFigures kept = MeasureSession(sim, home, satMode, false);
        const TIdleFigures fresh = MeasureSession(sim, home, satMode, true);
        state.SetIterationTime(2.0 * MeasuredSeconds());
        for (const TIdleFigures* figures : {&kept, &fresh}) {
            if (!figures->Error.empty()) {
                state.SkipWithError(figures->Error.c_str());
            }
        }
        state.counters["cpu_percent_of_core"] = kept.CpuPercent;
        state.counters["cpu_ratio_to_budget"] = kept.CpuPercent / kCpuBudgetPercent;
        state.counters["fresh_cpu_ratio_to_budget"] = fresh.CpuPercent / kCpuBudgetPercent;
        state.counters["kept_to_fresh_cpu"] = fresh.CpuPercent > 0 ? kept.CpuPercent / fresh.CpuPercent : 0;
        state.counters["peak_rss_mb"] = kept.PeakRssMb;
        state.counters["rss_ratio_to_budget"] = kept.PeakRssMb / kRssBudgetMb;
        state.counters["polls"] = static_cast<double>(kept.Polls);
        state.counters["poll_connections"] = static_cast<double>(kept.PollConnections);
        state.counters["journal_entries"] = history;
    }
    fs::remove_all(home);
}

void BM_IdleSatSession(benchmark::State& state) {
    IdleSession(state, true);
}
void BM_IdleNfeSession(benchmark::State& state) {
    IdleSession(state, false);
}

BENCHMARK(BM_IdleSatSession)
    ->Arg(0)
    ->Arg(kHistoryEntries)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleNfeSession)
    ->Arg(0)
    ->Arg(kHistoryEntries)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
