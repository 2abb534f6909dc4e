/*
 * Runs the tolmar-sim executable at TOLMAR_SIM_PATH as a child process for a test and reads back
 * what it recorded. The constructor forks and execs the simulator, then blocks on its stdout until
 * the first line to decide Ready. Stop, or the destructor, ends it with SIGTERM and reaps it.
 * Records, Requests and CountOf reread the record file on each call, so they see what the
 * simulator has written so far. The free functions give each test case its own loopback address
 * and read the current day's log file.
 */
#include "tests/network_sat/sim_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace tolmarlink_test {

namespace {

// Turns one recorded field back into bytes. "-" stands for an empty field, each pair of hex digits
// is one byte, a trailing odd digit is ignored, and std::stoi throws on a pair that is not hex.
std::string FromHex(const std::string& hex) {
    if (hex == "-") {
        return "";
    }
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

}  // namespace

TSimProcess::TSimProcess(const std::string& address, const std::filesystem::path& recordFile,
                         const std::vector<std::string>& extraArguments)
    : FRecordFile(recordFile) {
    std::vector<std::string> arguments = {TOLMAR_SIM_PATH, "--address", address, "--record",
                                          recordFile.string()};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    int out[2];
    // When the pipe cannot be made, FPid stays -1 and FReady false, so Ready reports failure and
    // Stop does nothing.
    if (pipe(out) != 0) {
        return;
    }
    FPid = fork();
    if (FPid == 0) {
        // A test that dies must not leave its device behind holding the address.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The child's stdout becomes the pipe's write end; both original descriptors are then
        // closed so the child holds only the duplicate.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            // argv points into the strings of arguments, which live until execv replaces the
            // process.
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit skips the atexit handlers and stdio flushes of the forked copy of the test
        // program; 127 marks a failed exec.
        _exit(127);
    }
    // The parent must drop its write end, or read would never see end of file when the simulator
    // exits without printing.
    close(out[1]);
    // The simulator announces itself once both ports listen.
    std::string line;
    char c;
    // Reads one byte at a time so nothing past the first line is taken from the pipe; end of file
    // or an error also ends the loop. If fork failed, the loop ends at once because no writer is
    // left.
    while (read(out[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    close(out[0]);
    // rfind at position 0 is a prefix test: the line must start with the announcement for this
    // very address.
    FReady = line.rfind("tolmar-sim: listening on " + address, 0) == 0;
}

TSimProcess::~TSimProcess() {
    Stop();
}

int TSimProcess::Stop() {
    // Returns -1 when nothing was started or it was already stopped, which keeps the destructor
    // harmless after an explicit Stop.
    if (FPid <= 0) {
        return -1;
    }
    kill(FPid, SIGTERM);
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
    // A normal exit gives its code, and a death by signal gives 128 plus the signal, for example
    // 143 for an unhandled SIGTERM.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<TRecord> TSimProcess::Records() const {
    std::vector<TRecord> records;
    std::ifstream file(FRecordFile);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        TRecord record;
        words >> record.kind;
        if (record.kind == "REQUEST") {
            std::size_t count = 0;
            // A REQUEST line holds the message number and a field count, then one hex word per
            // field; the count is read only to skip it.
            words >> record.message >> count;
            std::string hex;
            while (words >> hex) {
                record.fields.push_back(FromHex(hex));
            }
        } else {
            // Other kinds keep the rest of the line, without its leading blanks, as text. A
            // missing record file gives no records.
            std::getline(words >> std::ws, record.text);
        }
        records.push_back(record);
    }
    return records;
}

std::vector<TRecord> TSimProcess::Requests() const {
    std::vector<TRecord> requests;
    for (const TRecord& record : Records()) {
        if (record.kind == "REQUEST") {
            requests.push_back(record);
        }
    }
    return requests;
}

int TSimProcess::CountOf(const std::string& kind) const {
    int count = 0;
    for (const TRecord& record : Records()) {
        count += record.kind == kind ? 1 : 0;
    }
    return count;
}

std::string UniqueLoopbackAddress(int block) {
    const auto* unit = ::testing::UnitTest::GetInstance();
    const auto* current = unit->current_test_info();
    int index = 0;
    for (int s = 0; s < unit->total_test_suite_count(); ++s) {
        const auto* suite = unit->GetTestSuite(s);
        for (int t = 0; t < suite->total_test_count(); ++t, ++index) {
            const auto* info = suite->GetTestInfo(t);
            if (std::string(info->test_suite_name()) == current->test_suite_name() &&
                std::string(info->name()) == current->name()) {
                // index counts every case in registration order. The fourth octet runs from 2 to
                // 251, and every 250 cases move on to the next third octet: index 0 gives
                // 127.0.block.2 and index 251 gives 127.0.(block+1).3.
                return "127.0." + std::to_string(block + index / 250) + "." + std::to_string(index % 250 + 2);
            }
        }
    }
    // The fallback .1 never collides with a found case, since found cases start at .2.
    return "127.0." + std::to_string(block) + ".1";
}

std::vector<std::string> DailyLogLines() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the corrections. The name is relative, so
    // the file is looked for in the current directory, and a missing file gives no lines.
    std::snprintf(name, sizeof name, "logtolmarlinkTolmar_%04d-%02d-%02d.txt", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday);
    std::vector<std::string> lines;
    std::ifstream file(name);
    std::string line;
    while (std::getline(file, line)) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace tolmarlink_test
