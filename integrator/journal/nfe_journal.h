#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "integrator/journal/journal_record.h"
#include "integrator/journal/operator_columns.h"
#include "integrator/journal/sat_journal.h"

namespace integrator {

class TSqliteDatabase;

// One NF-e job as the journal keeps it: what is needed to post its result again on a later tick or
// after a restart, and, for a transmission, the document that went to the authoriser.
struct TNfeJournalEntry {
    // The job's identity: its action with its id ("transmission:12"), or for an invalidation the
    // range it names ("invalidate:55:1:10:12").
    std::string JobKey;
    std::int32_t NfeId = 0;
    std::string Action;
    std::string Justification;
    bool PrintDanfe = false;
    TJobState State = TJobState::Sending;
    // A transmission's access key and the signed document sent under it.
    std::string DocumentKey;
    std::string SignedDocument;
    bool Success = false;
    // `AXML_Retorno` as it was before its post (the post itself rewrites it).
    std::string ResultText;
    int PostAttempts = 0;
};

// The SQLite record of the NF-e jobs, in a file of its own beside the S@T journal: a web-service call
// is recorded before it is made, its outcome before it is posted, and the service's acceptance after.
// Every failure is raised as EJournalError.
class TNfeJournal {
public:
    using TClock = std::function<std::chrono::system_clock::time_point()>;

    explicit TNfeJournal(std::string path, TClock clock = &std::chrono::system_clock::now);
    ~TNfeJournal();
    TNfeJournal(const TNfeJournal&) = delete;
    TNfeJournal& operator=(const TNfeJournal&) = delete;

    const std::string& Path() const { return FPath; }

    std::optional<TNfeJournalEntry> Find(const std::string& jobKey) const;
    // The call is about to be made: the job becomes `Sending`, keeping any document already recorded
    // when `entry` brings none.
    void BeginCall(const TNfeJournalEntry& entry);
    // The job's outcome, to be posted.
    void RecordAnswer(const std::string& jobKey, bool success, const std::string& resultText);
    void MarkPosted(const std::string& jobKey);
    // The post failed: it is tried again later, each wait twice the last (1 s up to 5 min). A refusal
    // (`refusal` holds the service's answer) that breaks the set-aside rule sets the outcome aside;
    // returns true when this call did.
    bool MarkPostFailed(const std::string& jobKey, const std::optional<std::string>& refusal = std::nullopt);
    void SetSetAsideRule(const TSetAsideRule& rule) { FSetAside = rule; }
    // Calls whose outcome never came (`Sending`), oldest first.
    std::vector<TNfeJournalEntry> Unresolved() const;
    // Outcomes not yet accepted by the service, not set aside, whose next try is due, oldest first.
    std::vector<TNfeJournalEntry> DuePosts() const;
    // Removes the posted jobs older than `retentionDays` (0 keeps all); returns how many.
    int Prune(int retentionDays);

    // The operator's view, as TSatJournal's: open calls, set-aside and pending outcomes first.
    std::vector<TJournalRecord> Records() const;
    std::optional<TJournalRecord> Record(const std::string& jobKey) const;
    TJournalCounts Counts() const;
    // The last counts while this connection has changed nothing since (a tick that only looked),
    // else fresh ones.
    TJournalCounts CountsUnlessChanged() const;
    TChangeOutcome Repost(const std::string& jobKey);
    TChangeOutcome Drop(const std::string& jobKey);
    // "nfe:" and the job key.
    static std::string RecordId(const std::string& jobKey) { return "nfe:" + jobKey; }

private:
    std::int64_t NowMs() const;
    TChangeOutcome Change(const std::string& jobKey, const char* assignments);
    [[noreturn]] void Fail(const std::exception& error) const;
    void Open();

    std::string FPath;
    TClock FClock;
    std::unique_ptr<TSqliteDatabase> FDatabase;
    TSetAsideRule FSetAside;
    mutable operator_columns::TCountsMemo FCounts;
};

}  // namespace integrator
