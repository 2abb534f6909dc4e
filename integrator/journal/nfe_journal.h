#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    // The post failed: it is tried again later, each wait twice the last (1 s up to 5 min).
    void MarkPostFailed(const std::string& jobKey);
    // Outcomes not yet accepted by the service whose next try is due, oldest first.
    std::vector<TNfeJournalEntry> DuePosts() const;
    // Removes the posted jobs older than `retentionDays` (0 keeps all); returns how many.
    int Prune(int retentionDays);

private:
    std::int64_t NowMs() const;
    [[noreturn]] void Fail(const std::exception& error) const;
    void Open();

    std::string FPath;
    TClock FClock;
    std::unique_ptr<TSqliteDatabase> FDatabase;
};

}  // namespace integrator
