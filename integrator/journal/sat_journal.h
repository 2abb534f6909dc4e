#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "integrator/journal/journal_record.h"
#include "integrator/journal/operator_columns.h"

namespace integrator {

class TSqliteDatabase;

// The journal could not be opened, read or written. The text, in Portuguese, names the file and the
// reason; the S@T session cannot go on without the journal.
class EJournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a job stands. Each state is committed before the step that depends on it: `Sending` before
// the device call, `Answered` before the result is posted, `Posted` once the service accepted it.
enum class TJobState { Sending, Answered, Posted };

// How a job was answered, exactly as its result is posted to the service.
struct TJobAnswer {
    std::string DeviceReply;  // the device's reply text; empty when the device was never called
    // The device authorised the document (a CF-e or its cancellation exists); the result then goes
    // in "file", otherwise in "error".
    bool Authorised = false;
    std::string ResultText;  // the authorised document, or "FALHA:" and the reason
};

struct TJournalEntry {
    std::int32_t SatId = 0;
    std::string DocumentHash;
    bool IsCancellation = false;
    TJobState State = TJobState::Sending;
    std::optional<int> SessionNumber;  // drawn for the device call; none when the device was not called
    TJobAnswer Answer;                 // meaningful from `Answered` on
    int PostAttempts = 0;              // failed posts of the result so far
};

// The record of every S@T job the integrator has handled, in a SQLite file of the program folder:
// the job's id and a hash of its document, the session number drawn before the device call, the
// device's reply, the result text and whether the service accepted it. It is what keeps a sale from
// being emitted twice and an authorised result from being lost across failed posts, crashes and
// restarts.
//
// Every change is one statement committed on its own with synchronous=FULL, so a state the journal
// reported as written survives kill -9 and power loss. Used from the main thread only.
class TSatJournal {
public:
    using TClock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr const char* kFileName = "sat_journal.db";
    // A result that failed to post waits this long before its next try, doubling after each failure.
    static constexpr std::chrono::milliseconds kFirstRetryDelay{1000};
    static constexpr std::chrono::milliseconds kMaxRetryDelay{300000};

    // Opens the journal file, creating it when missing. Throws EJournalError.
    explicit TSatJournal(std::string path, TClock clock = &std::chrono::system_clock::now);
    ~TSatJournal();
    TSatJournal(const TSatJournal&) = delete;
    TSatJournal& operator=(const TSatJournal&) = delete;

    const std::string& Path() const { return FPath; }

    // SHA-256 of the job document's bytes, in lower-case hexadecimal.
    static std::string DocumentHash(const std::string& document);

    // A job is its id together with its kind: a sale and a cancellation under the same id are two jobs.
    std::optional<TJournalEntry> Find(std::int32_t satId, bool isCancellation) const;

    // Records that the job goes to the device under `sessionNumber`. Refuses (returns false, writes
    // nothing) when the journal holds a call for this job that is still open or that the device
    // authorised: such a job must never reach the device again.
    bool BeginDeviceCall(std::int32_t satId, const std::string& documentHash, bool isCancellation,
                         int sessionNumber);
    // Records the job's answer; its result is then pending until MarkPosted.
    void RecordAnswer(std::int32_t satId, const std::string& documentHash, bool isCancellation,
                      const TJobAnswer& answer);
    void MarkPosted(std::int32_t satId, bool isCancellation);
    // The post was refused (`refusal` holds the service's answer) or did not reach the service: the
    // result stays pending and is due again after kFirstRetryDelay, twice as long after each further
    // failure, at most kMaxRetryDelay. A refusal that breaks the set-aside rule sets the result aside;
    // returns true when this call did.
    bool MarkPostFailed(std::int32_t satId, bool isCancellation,
                        const std::optional<std::string>& refusal = std::nullopt);
    void SetSetAsideRule(const TSetAsideRule& rule) { FSetAside = rule; }
    // The device knows nothing of the job's session: the job counts as never sent.
    void Forget(std::int32_t satId, bool isCancellation);

    // Jobs whose device call never gave a usable answer, oldest first.
    std::vector<TJournalEntry> Unresolved() const;
    // Answered jobs whose result has not been accepted, is not set aside and whose next try is due,
    // oldest answer first.
    std::vector<TJournalEntry> DuePosts() const;
    // The authorised CF-e of the last sale the device emitted.
    std::optional<std::string> LastAuthorisedSale() const;
    // Whether a job in the journal was sent under this session number.
    bool UsesSession(int sessionNumber) const;
    // Deletes the jobs whose result the service accepted more than `retentionDays` days ago; jobs
    // still open or pending are always kept. A value below 1 keeps everything. Returns the count.
    int Prune(int retentionDays);

    // The operator's view: every job, open device calls, set-aside and pending results first.
    std::vector<TJournalRecord> Records() const;
    std::optional<TJournalRecord> Record(std::int32_t satId, bool isCancellation) const;
    TJournalCounts Counts() const;
    // The last counts while this connection has changed nothing since (a tick that only looked),
    // else fresh ones.
    TJournalCounts CountsUnlessChanged() const;
    // A pending or set-aside result becomes due now with a fresh count of refusals; the running
    // integrator posts it at its next tick.
    TChangeOutcome Repost(std::int32_t satId, bool isCancellation);
    // A pending or set-aside result is never posted on its own again. The job stays in the journal,
    // so a job the service offers again is still never sent to the device twice.
    TChangeOutcome Drop(std::int32_t satId, bool isCancellation);
    // "sat:venda:ID" or "sat:cancelamento:ID".
    static std::string RecordId(std::int32_t satId, bool isCancellation);

private:
    std::int64_t NowMs() const;
    TChangeOutcome Change(std::int32_t satId, bool isCancellation, const char* sql);
    [[noreturn]] void Fail(const std::exception& error) const;
    void Open();

    std::string FPath;
    TClock FClock;
    std::unique_ptr<TSqliteDatabase> FDatabase;
    TSetAsideRule FSetAside;
    mutable operator_columns::TCountsMemo FCounts;
};

}  // namespace integrator
