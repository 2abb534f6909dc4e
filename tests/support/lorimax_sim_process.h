#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace test_support {

// Runs `lorimax-sim` for one test: a fresh state folder under the temp folder, an ephemeral port on
// 127.0.0.1, and the admin endpoints reached over HTTPS with the simulator's own test CA.
//
//   TLorimaxSim sim({"--account", "shop@example.com:secret"});
//   settings.ProductionHost = sim.Host();
//   settings.CAFile = sim.CAFile();
//   sim.AdminPost("sat-jobs", R"({"xml_content":"<NFe/>"})");
//
// The destructor ends the simulator with SIGTERM and removes the folder.
class TLorimaxSim {
public:
    explicit TLorimaxSim(std::vector<std::string> arguments = {});
    ~TLorimaxSim();
    TLorimaxSim(const TLorimaxSim&) = delete;
    TLorimaxSim& operator=(const TLorimaxSim&) = delete;

    int Port() const { return FPort; }
    // "127.0.0.1:<port>", the form the cloud host settings take.
    std::string Host() const;
    std::string CAFile() const;
    const std::string& StateFolder() const { return FFolder; }

    // Admin calls ("sat-jobs", "results", ...); return the reply body, throw on any failure.
    std::string AdminPost(const std::string& action, const std::string& body);
    std::string AdminGet(const std::string& action);

    // Signals the simulator to stop and waits for it; returns its exit status (as waitpid reports).
    int Stop();

private:
    void Start(std::vector<std::string> arguments);

    std::string FFolder;
    pid_t FPid = -1;
    int FPort = 0;
};

}  // namespace test_support
