#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tolmarlink_test {

// One line of tolmar-sim's record file.
struct TRecord {
    std::string kind;  // REQUEST, CLOCK, INVALID, INCOMPLETE
    int message = -1;
    std::vector<std::string> fields;  // decoded bytes of a REQUEST
    std::string text;                 // the rest of the line for the other kinds
};

// A tolmar-sim process on its own loopback address, recording to a file, stopped with SIGTERM.
class TSimProcess {
public:
    TSimProcess(const std::string& address, const std::filesystem::path& recordFile,
                const std::vector<std::string>& extraArguments);
    ~TSimProcess();
    TSimProcess(const TSimProcess&) = delete;
    TSimProcess& operator=(const TSimProcess&) = delete;

    bool Ready() const { return FReady; }
    // SIGTERM, then the exit status (0 for a clean stop).
    int Stop();

    std::vector<TRecord> Records() const;
    std::vector<TRecord> Requests() const;
    int CountOf(const std::string& kind) const;

private:
    pid_t FPid = -1;
    bool FReady = false;
    std::filesystem::path FRecordFile;
};

// A loopback address no other test case of this program uses: 127.0.<block>.<n>, n from the case's
// position among all cases, so cases that ctest runs at once never share the fixed ports.
std::string UniqueLoopbackAddress(int block);

// The daily log's lines from the current directory (empty when there is none).
std::vector<std::string> DailyLogLines();

}  // namespace tolmarlink_test
