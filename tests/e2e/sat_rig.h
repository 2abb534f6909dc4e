#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/support/lorimax_sim_process.h"

namespace e2e {

// One result the integrator posted for a S@T job, as the service received it.
struct TSatResult {
    int SatId = 0;
    std::string File;
    bool IsCancellation = false;
    std::string Error;
};

// A temp folder per test, removed afterwards; every process below works inside it.
class TTestFolder {
public:
    TTestFolder();
    ~TTestFolder();
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

// vsat-sim on a pseudo-terminal of its own; `LinePath` is the serial line to open.
class TVsatSim {
public:
    TVsatSim(const std::filesystem::path& folder, const std::vector<std::string>& extraArguments = {});
    const std::string& LinePath() const { return FLinePath; }
    // What the simulator logged (commands and replies).
    std::string Log() const { return ReadFile(FLogFile); }

private:
    std::filesystem::path FLogFile;
    std::unique_ptr<TChildProcess> FProcess;
    std::string FLinePath;
};

// tolmar-sim on a loopback address of this test process alone (its ports are fixed).
class TTolmarSim {
public:
    explicit TTolmarSim(const std::filesystem::path& folder);
    const std::string& Address() const { return FAddress; }
    // The requests the device answered, in order: the message number that names the function and
    // the decoded fields.
    struct TRequest {
        int Message = 0;
        std::vector<std::string> Fields;
    };
    std::vector<TRequest> Requests() const;

private:
    std::string FAddress;
    std::filesystem::path FRecordFile;
    std::unique_ptr<TChildProcess> FProcess;
};

// The service with one shop account and its SAT settings.
class TShopCloud {
public:
    TShopCloud();
    test_support::TLorimaxSim& Sim() { return FSim; }
    // Queues a job and returns its id.
    int AddSatJob(const std::string& xml, const std::string& status = "1");
    std::vector<TSatResult> Results();
    // How many times the integrator has asked for the first S@T job.
    int QueueRequests();
    bool WaitForResults(std::size_t count, std::chrono::milliseconds limit);

    static constexpr const char* kLogin = "caixa@loja.example";
    static constexpr const char* kPassword = "senha-da-loja";

private:
    test_support::TLorimaxSim FSim;
};

// PraveloSAT --headless in its own program folder (the temp folder's "home"), in S@T mode with the
// shop's login stored and the given SAT library; the working folder is the home too, where the
// serial library finds "vexorlink.cnf".
class TIntegrator {
public:
    TIntegrator(const std::filesystem::path& folder, TShopCloud& cloud, const std::string& library,
                std::vector<std::pair<std::string, std::string>> environment = {});
    ~TIntegrator();
    const std::filesystem::path& Home() const { return FHome; }
    void Start();
    int Stop();
    // kill -9, as a crash or a power cut ends the program: nothing of its own runs after it.
    void Kill();
    bool Running() { return FProcess && FProcess->Running(); }
    // The running program's process id; -1 before Start.
    pid_t Pid() const { return FProcess ? FProcess->Pid() : -1; }
    // The command log as the program printed it, and its messages.
    std::vector<std::string> LogLines() const { return ReadLines(FHome / "stdout.log"); }
    std::string Messages() const { return ReadFile(FHome / "stderr.log"); }

private:
    std::filesystem::path FHome;
    std::vector<std::pair<std::string, std::string>> FEnvironment;
    std::unique_ptr<TChildProcess> FProcess;
};

// Reads a sale fixture of the demo data.
std::string DemoDocument(const std::string& name);

}  // namespace e2e
