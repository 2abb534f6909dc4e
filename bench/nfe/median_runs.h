#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

// The NF-e benchmarks compare two runs on a shared machine: each is repeated, the repetitions are
// interleaved so a burst of load from elsewhere falls on both sides, and the median of each side is
// what the comparison uses.
namespace bench_nfe {

// Collects each benchmark's time per iteration (CPU, or wall time for `realTime`) over its repetitions.
class TMedianReporter : public benchmark::ConsoleReporter {
public:
    explicit TMedianReporter(bool realTime = false) : FRealTime(realTime) {}

    double Median(const std::string& name) {
        std::vector<double>& times = FTimes[name];
        if (times.empty()) {
            return 0;
        }
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred) {
                FTimes[run.run_name.function_name].push_back(FRealTime ? run.GetAdjustedRealTime()
                                                                       : run.GetAdjustedCPUTime());
            }
        }
    }

private:
    bool FRealTime;
    std::map<std::string, std::vector<double>> FTimes;
};

// Initialises Google Benchmark with `repetitions` interleaved repetitions unless the command line
// sets its own. Returns false when the command line holds an argument it does not know.
inline bool InitializeRepeated(int argc, char** argv, int repetitions) {
    std::vector<char*> arguments(argv, argv + argc);
    std::string count = "--benchmark_repetitions=" + std::to_string(repetitions);
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    bool given = false;
    for (int i = 1; i < argc; ++i) {
        given = given || std::string(argv[i]).starts_with("--benchmark_repetitions");
    }
    if (!given) {
        arguments.push_back(count.data());
        arguments.push_back(interleaving.data());
    }
    int size = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&size, arguments.data());
    return !benchmark::ReportUnrecognizedArguments(size, arguments.data());
}

}  // namespace bench_nfe
