#pragma once
// vsat-sim on a pseudo-terminal of its own, for the serial library's tests and benchmarks: started
// with --quiet, it prints the path of the line the library opens and serves until SIGTERM.

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

class TVsatSimProcess {
public:
    // simulator: the vsat-sim executable; arguments: its options (faults, delays).
    TVsatSimProcess(const std::string& simulator, std::vector<std::string> arguments);
    ~TVsatSimProcess();
    TVsatSimProcess(const TVsatSimProcess&) = delete;
    TVsatSimProcess& operator=(const TVsatSimProcess&) = delete;

    const std::string& LinePath() const { return FLinePath; }
    // Ends the simulator; true when it ended cleanly (exit code 0). Later calls return the same.
    bool Stop();

private:
    pid_t FPid = -1;
    bool FClean = false;
    std::string FLinePath;
};

}  // namespace test_support
