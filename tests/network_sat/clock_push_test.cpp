/*
 * Runs a caller program in its own process against the device simulator and checks the UTC clock
 * stamps it pushes to the device. Each case starts the simulator with a different clock answer.
 * The test then forks and execs the caller with a call count of two and collects its standard
 * output through a pipe. Last, it keeps the simulator's CLOCK records. A proper acknowledgement
 * leaves one push for the whole process, while an answer without its NUL or an error answer gives
 * a push on each exchange. Every stamp must be fourteen digits that begin with today's UTC date.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/network_sat/sim_process.h"

namespace {

using namespace tolmarlink_test;
namespace fs = std::filesystem;

// name labels the instance, clockAnswer is handed to the simulator's --clock-answer option, and
// expectedPushes is the number of CLOCK records after both exchanges.
struct TClockCase {
    const char* name;
    const char* clockAnswer;
    int expectedPushes;  // for two exchanges in one process
};

// Lets gtest print a case by its name rather than as the raw bytes of the struct.
void PrintTo(const TClockCase& value, std::ostream* out) {
    *out << value.name;
}

class TolmarlinkClockPush : public ::testing::TestWithParam<TClockCase> {
protected:
    void SetUp() override {
        FAddress = UniqueLoopbackAddress(3);
        // The directory name depends only on the pid, so it is the same for every case in the run;
        // TearDown removes it so one case's requests.txt never reaches the next.
        FDirectory = fs::temp_directory_path() / ("tolmarlink-clock-" + std::to_string(getpid()));
        fs::create_directories(FDirectory);
    }
    void TearDown() override { fs::remove_all(FDirectory); }

    // Runs the caller in a fresh process against the simulator; returns its standard output.
    std::string RunCaller(int calls) {
        // out[0] is the read end the parent keeps; out[1] becomes the child's standard output.
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        const pid_t child = fork();
        // In the child, both original pipe ends are closed after dup2, so once the caller exits no
        // copy of the write end is left and the parent's read sees end-of-file.
        if (child == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            // Exit code 126 marks a failed chdir and 127 a failed exec; either fails the parent's
            // check for a zero exit.
            if (chdir(FDirectory.c_str()) != 0) {
                _exit(126);
            }
            // The caller finds the simulator through TOLMARLINK_ADDRESS, and its one argument is
            // how many exchanges to make in this single process.
            setenv("TOLMARLINK_ADDRESS", FAddress.c_str(), 1);
            const std::string count = std::to_string(calls);
            execl(TOLMARLINK_CALL_PATH, TOLMARLINK_CALL_PATH, count.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // If the parent kept its own write end open, the read loop below would never reach
        // end-of-file.
        close(out[1]);
        std::string output;
        char chunk[512];
        ssize_t n;
        // The loop reads until end-of-file; a read error, which returns -1, also ends it.
        while ((n = read(out[0], chunk, sizeof chunk)) > 0) {
            output.append(chunk, static_cast<std::size_t>(n));
        }
        close(out[0]);
        int status = 0;
        // Reaps the child; only a normal exit with status 0 passes.
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return output;
    }

    std::string FAddress;
    fs::path FDirectory;
};

TEST_P(TolmarlinkClockPush, PushedUntilTheDeviceAcknowledgesIt) {
    TSimProcess sim(FAddress, FDirectory / "requests.txt", {"--clock-answer", GetParam().clockAnswer});
    ASSERT_TRUE(sim.Ready());
    // Two exchanges in one process let the cases tell a push made once per process from a push
    // repeated on every exchange.
    const std::string output = RunCaller(2);
    // The exchanges themselves go on whatever the clock push's outcome.
    EXPECT_EQ(output, "000001|08000|SAT em operação||\n000002|08000|SAT em operação||\n");

    // Keeps the text of the CLOCK records only, in the order the simulator logged them.
    std::vector<std::string> stamps;
    for (const TRecord& record : sim.Records()) {
        if (record.kind == "CLOCK") {
            stamps.push_back(record.text);
        }
    }
    ASSERT_EQ(static_cast<int>(stamps.size()), GetParam().expectedPushes);
    // Fourteen digits of UTC, no terminator, taken at the call.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char today[16];
    // Only the date, eight digits in the form %Y%m%d, is compared, because the time of day differs
    // by the length of the run.
    std::strftime(today, sizeof today, "%Y%m%d", &utc);
    for (const std::string& stamp : stamps) {
        ASSERT_EQ(stamp.size(), 14u) << stamp;
        EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
        EXPECT_EQ(stamp.substr(0, 8), today);
    }
}

// The name generator makes each instance end in its case name, such as ErrorAnswer.
INSTANTIATE_TEST_SUITE_P(Answers, TolmarlinkClockPush,
                         ::testing::Values(TClockCase{"OkAndNulOncePerProcess", "ok", 1},
                                           TClockCase{"OkWithoutNulIsAFailure", "ok-without-nul", 2},
                                           TClockCase{"ErrorAnswer", "error", 2}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
