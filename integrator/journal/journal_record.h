#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace integrator {

// When a result the service keeps refusing stops being re-posted on its own. A refusal is the
// service's answer (an HTTP error); a service out of reach refuses nothing and never counts. A bound
// below 1 is off.
struct TSetAsideRule {
    // Days since the first refusal.
    int Days = 7;
    // Refusals in a row.
    int Refusals = 200;
};

// Where an entry stands, as the operator sees it.
enum class TRecordState {
    DeviceCall,  // the call to the device (or authoriser) has no known outcome yet
    Pending,     // the result waits for its next post
    SetAside,    // refused too long: posted again only on the operator's `repost`
    Posted,      // the service accepted the result
    Dropped,     // the operator dropped the result; it is never posted on its own again
};

// One journal entry for the operator commands: every column, with times in milliseconds since the epoch.
struct TJournalRecord {
    // "sat:venda:12", "sat:cancelamento:12", "nfe:transmission:12", "nfe:invalidate:55:1:10:12".
    std::string Id;
    TRecordState State = TRecordState::Pending;
    int PostAttempts = 0;
    int Refusals = 0;
    std::optional<std::int64_t> CreatedAt;
    std::optional<std::int64_t> FirstPostAt;
    std::optional<std::int64_t> LastPostAt;
    std::optional<std::int64_t> SetAsideAt;
    std::optional<std::int64_t> PostedAt;
    std::optional<std::int64_t> DroppedAt;
    std::string LastRefusal;
    // The result exactly as it is posted.
    std::string Result;
    // The journal's other columns, by name, for `show` and `export`.
    std::vector<std::pair<std::string, std::string>> Details;
};

struct TJournalCounts {
    int DeviceCalls = 0;
    int Pending = 0;
    int SetAside = 0;
};

// What an operator's change did to an entry.
enum class TChangeOutcome {
    Done,
    NotFound,
    // Only a pending or set-aside result can be re-posted or dropped: an open device call must first
    // be settled, and an accepted or dropped result has nothing left to post.
    NotPending,
};

}  // namespace integrator
