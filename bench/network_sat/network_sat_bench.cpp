// tolmarlink's two costs that matter at the counter:
// - a ConsultarSAT round trip against tolmar-sim on loopback, from a device that keeps the
//   connection open, so every answer ends by the 30 ms silence rule: reported as the time above
//   that floor (target: at most 5 ms);
// - the local checks of a 500-item sale (prepare, parse, validate, rewrite) against libxml2's bare
//   parse of the same text, as a ratio;
// - a large sale sent to a device that reads slowly: the whole exchange against the function's time
//   budget, as a ratio (target: at most 1.05; the budget covers the exchange, not each partial send).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "network_sat/document_checks.h"
#include "network_sat/tolmarlink.h"
#include "tests/network_sat/documents.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBenchAddress = "127.0.2.1";
constexpr double kSilenceFloorMs = 30.0;

// tolmar-sim for the length of one benchmark; the ready line says it listens.
class TSim {
public:
    explicit TSim(const char* address = kBenchAddress, std::vector<std::string> extra = {"--keep-open"}) {
        std::vector<std::string> arguments{TOLMAR_SIM_PATH, "--address", address};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        FPid = fork();
        if (FPid == 0) {
            // A test that dies must not leave its device behind holding the address.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            std::vector<char*> argv;
            for (std::string& argument : arguments) {
                argv.push_back(argument.data());
            }
            argv.push_back(nullptr);
            execv(TOLMAR_SIM_PATH, argv.data());
            _exit(127);
        }
        close(out[1]);
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') {
        }
        close(out[0]);
    }
    ~TSim() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
    }

private:
    pid_t FPid = -1;
};

void BM_ConsultarSATRoundTrip(benchmark::State& state) {
    setenv("TOLMARLINK_ADDRESS", kBenchAddress, 1);
    TSim sim;
    ConsultarSAT(0);  // the clock push happens on the first exchange; keep it out of the figure
    double totalMs = 0;
    int session = 1;
    for (auto _ : state) {
        const auto start = Clock::now();
        const char* reply = ConsultarSAT(session++);
        totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        benchmark::DoNotOptimize(reply);
        if (reply == nullptr || std::string(reply).find("|08000|") == std::string::npos) {
            state.SkipWithError("tolmar-sim did not answer");
            break;
        }
    }
    const double meanMs = totalMs / static_cast<double>(state.iterations());
    state.counters["mean_ms"] = meanMs;
    state.counters["above_silence_floor_ms"] = meanMs - kSilenceFloorMs;
}
BENCHMARK(BM_ConsultarSATRoundTrip)->Iterations(40)->Unit(benchmark::kMillisecond);

constexpr const char* kSlowReaderAddress = "127.0.2.3";
// EnviarDadosVenda's budget for one attempt.
constexpr double kSaleBudgetSeconds = 20.0;

void BM_SaleToASlowReaderAgainstItsBudget(benchmark::State& state) {
    setenv("TOLMARLINK_ADDRESS", kSlowReaderAddress, 1);
    // 100 kB/s for a 4 MB sale: the device would need about 40 s to take it all.
    TSim sim(kSlowReaderAddress, {"--read-rate", "100000"});
    const std::string sale = "<CFe>" + std::string(4 * 1024 * 1024, 'x') + "</CFe>";
    double seconds = 0;
    int session = 1;
    for (auto _ : state) {
        const auto start = Clock::now();
        const char* reply = EnviarDadosVenda(session++, "codigo", sale.c_str());
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(reply);
    }
    state.counters["exchange_over_budget"] =
        seconds / static_cast<double>(state.iterations()) / kSaleBudgetSeconds;
}
BENCHMARK(BM_SaleToASlowReaderAgainstItsBudget)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SaleChecksAgainstBareParse(benchmark::State& state) {
    const std::string sale = tolmarlink_test::Sale(500);
    double checkSeconds = 0;
    double parseSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const tolmarlink::TDocumentCheck check = tolmarlink::CheckSale(sale);
        checkSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(check.flag);

        start = Clock::now();
        xmlDocPtr bare = xmlReadMemory(sale.data(), static_cast<int>(sale.size()), nullptr, "utf-8", 0);
        parseSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        xmlFreeDoc(bare);
        if (check.flag != 1) {
            state.SkipWithError("the 500-item sale should be valid");
            break;
        }
    }
    state.counters["sale_bytes"] = static_cast<double>(sale.size());
    state.counters["checks_over_bare_parse"] = parseSeconds > 0 ? checkSeconds / parseSeconds : 0;
}
BENCHMARK(BM_SaleChecksAgainstBareParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
