#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "integrator/journal/journal_record.h"

namespace integrator {

// What the running integrator tells `PraveloSAT --status` about itself, rewritten whole in the
// program folder's "integrador.status" when anything in it but its times changes, and at least once a
// heartbeat while the times alone move. Times are milliseconds since the epoch (0: never).
struct TRunStatus {
    static constexpr const char* kFileName = "integrador.status";
    static constexpr std::int64_t kHeartbeatMs = 30'000;

    std::int64_t ProcessId = 0;
    std::int64_t StartedAt = 0;
    // When the file was written.
    std::int64_t WrittenAt = 0;
    std::string Mode;  // "S@T" or "NF-e"
    bool SessionRunning = false;
    // The last poller tick, whatever came of it, and the last fetch the service answered.
    std::int64_t LastTickAt = 0;
    std::int64_t LastPollOkAt = 0;
    // What the stall rule needs: the poller's interval and the cloud calls' total limit.
    std::int64_t PollIntervalMs = 0;
    std::int64_t HttpTotalTimeoutSeconds = 0;
    // The last job handled: its journal id, what became of it, and what the service said of its result.
    std::string LastJob;
    std::string LastJobOutcome;
    std::int64_t LastJobAt = 0;
    std::string LastPostOutcome;
    // The journal of the mode in use, after the tick.
    int PendingPosts = 0;
    int UnresolvedCalls = 0;
    int SetAside = 0;
    // NF-e jobs the service sent without an id their result could name: they cannot be answered.
    int UnanswerableJobs = 0;
    // The last failure to fetch the queue, how many fetches in a row met it, and when it first did.
    std::string LastFailure;
    int LastFailureCount = 0;
    std::int64_t LastFailureAt = 0;
    // The token PIN's state when it needs a word: a retry-counter flag, or signing stopped for a new PIN.
    std::string TokenPin;
    // The configured certificate's serial and end of validity ("YYYY-MM-DD HH:MM:SS" UTC), once read.
    std::string Certificate;
    std::string CertificateValidUntil;
    // Since when a box or prompt (a token's PIN) waits for the user; 0 when none does. The job
    // behind it is not stalled, only waiting.
    std::int64_t WaitingForUserSince = 0;

    // A fetch failed with `text`: counted when it repeats the last one, else it starts a new count.
    // Inline, as the cloud client counts failures without the journal's library.
    void CountFailure(const std::string& text, std::int64_t now) {
        if (text == LastFailure && LastFailureCount > 0) {
            ++LastFailureCount;
            return;
        }
        LastFailure = text;
        LastFailureCount = 1;
        LastFailureAt = now;
    }

    // The journal's counts after a tick.
    void TakeCounts(const TJournalCounts& counts) {
        PendingPosts = counts.Pending;
        UnresolvedCalls = counts.DeviceCalls;
        SetAside = counts.SetAside;
    }

    // The file's text: one "key=value" line each, line breaks in values turned to spaces.
    std::string Serialise() const;
    // The same text with the times every tick moves (written, last tick, last poll) left at 0: what
    // tells whether the file needs rewriting before the heartbeat.
    std::string SerialiseWithoutClock() const;
    // Reads a text Serialise wrote; unknown keys are skipped, missing ones keep their defaults.
    static TRunStatus Parse(const std::string& text);

    // Writes the file atomically (a temp file, then rename), so a reader never sees half of it.
    // Throws platform::EFileError.
    void Write(const std::string& programFolder) const;
    // Nullopt when there is no file. Throws platform::EFileError when it cannot be read.
    static std::optional<TRunStatus> Read(const std::string& programFolder);

    // The integrator counts as stalled when its session runs and no tick came for three poll intervals
    // plus the cloud calls' total limit (a tick may wait that long on one call) plus the heartbeat
    // (the last tick may be that late on file), unless the user is being asked something.
    std::int64_t StallLimitMs() const;
    bool Stalled(std::int64_t now) const;
};

// The system clock in milliseconds since the epoch, as the status file keeps times.
inline std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace integrator
