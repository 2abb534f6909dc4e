#include "integrator/journal/nfe_journal.h"

#include "integrator/journal/sqlite_database.h"

namespace integrator {
namespace {

constexpr int kSchemaVersion = 1;

constexpr const char* kSchema = R"(
BEGIN IMMEDIATE;
CREATE TABLE IF NOT EXISTS nfe_jobs (
    job_key         TEXT    PRIMARY KEY,
    nfe_id          INTEGER NOT NULL,
    action          TEXT    NOT NULL,
    justification   TEXT    NOT NULL,
    print_danfe     INTEGER NOT NULL,
    state           TEXT    NOT NULL CHECK (state IN ('sending', 'answered', 'posted')),
    document_key    TEXT    NOT NULL DEFAULT '',
    signed_document TEXT    NOT NULL DEFAULT '',
    success         INTEGER NOT NULL DEFAULT 0,
    result_text     TEXT    NOT NULL DEFAULT '',
    answer_seq      INTEGER,
    post_attempts   INTEGER NOT NULL DEFAULT 0,
    next_post_at    INTEGER NOT NULL DEFAULT 0,
    created_at      INTEGER NOT NULL,
    posted_at       INTEGER
);
CREATE INDEX IF NOT EXISTS nfe_jobs_state ON nfe_jobs (state, next_post_at);
PRAGMA user_version = 1;
COMMIT;
)";

constexpr const char* kColumns =
    "job_key, nfe_id, action, justification, print_danfe, state, document_key, signed_document, success, "
    "result_text, post_attempts FROM nfe_jobs ";

TNfeJournalEntry ReadEntry(const TSqliteStatement& row) {
    TNfeJournalEntry entry;
    entry.JobKey = row.Text(0);
    entry.NfeId = static_cast<std::int32_t>(row.Int(1));
    entry.Action = row.Text(2);
    entry.Justification = row.Text(3);
    entry.PrintDanfe = row.Int(4) != 0;
    const std::string state = row.Text(5);
    entry.State = state == "sending" ? TJobState::Sending
                                     : (state == "answered" ? TJobState::Answered : TJobState::Posted);
    entry.DocumentKey = row.Text(6);
    entry.SignedDocument = row.Text(7);
    entry.Success = row.Int(8) != 0;
    entry.ResultText = row.Text(9);
    entry.PostAttempts = static_cast<int>(row.Int(10));
    return entry;
}

}  // namespace

TNfeJournal::TNfeJournal(std::string path, TClock clock) : FPath(std::move(path)), FClock(std::move(clock)) {
    try {
        Open();
    } catch (const ESqliteError& error) {
        FDatabase.reset();
        throw EJournalError("Não foi possível abrir o diário de jobs NF-e \"" + FPath +
                            "\": " + error.what());
    }
}

TNfeJournal::~TNfeJournal() = default;

void TNfeJournal::Open() {
    FDatabase = std::make_unique<TSqliteDatabase>(FPath);
    const int version = std::stoi(FDatabase->Pragma("PRAGMA user_version"));
    if (version > kSchemaVersion) {
        throw ESqliteError("criado por uma versão mais nova do integrador (esquema " +
                           std::to_string(version) + ")");
    }
    // As for the S@T journal: a state committed before a web-service call survives a crash or a power cut.
    FDatabase->Pragma("PRAGMA journal_mode = WAL");
    FDatabase->Execute("PRAGMA synchronous = FULL");
    if (version < kSchemaVersion) {
        FDatabase->Execute(kSchema);
    }
}

std::int64_t TNfeJournal::NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(FClock().time_since_epoch()).count();
}

void TNfeJournal::Fail(const std::exception& error) const {
    throw EJournalError("Falha no diário de jobs NF-e \"" + FPath + "\": " + error.what());
}

std::optional<TNfeJournalEntry> TNfeJournal::Find(const std::string& jobKey) const {
    try {
        TSqliteStatement statement(FDatabase->Handle(),
                                   (std::string("SELECT ") + kColumns + "WHERE job_key = ?1").c_str());
        statement.Bind(1, jobKey);
        if (!statement.Step()) {
            return std::nullopt;
        }
        TNfeJournalEntry entry = ReadEntry(statement);
        statement.Run();
        return entry;
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

void TNfeJournal::BeginCall(const TNfeJournalEntry& entry) {
    try {
        TSqliteStatement statement(FDatabase->Handle(), R"(
            INSERT INTO nfe_jobs (job_key, nfe_id, action, justification, print_danfe, state, document_key,
                                  signed_document, created_at)
            VALUES (?1, ?2, ?3, ?4, ?5, 'sending', ?6, ?7, ?8)
            ON CONFLICT (job_key) DO UPDATE SET state = 'sending', justification = excluded.justification,
                print_danfe = excluded.print_danfe,
                document_key = CASE WHEN excluded.document_key = '' THEN nfe_jobs.document_key
                                    ELSE excluded.document_key END,
                signed_document = CASE WHEN excluded.signed_document = '' THEN nfe_jobs.signed_document
                                       ELSE excluded.signed_document END,
                success = 0, result_text = '', answer_seq = NULL, post_attempts = 0, next_post_at = 0,
                posted_at = NULL)");
        statement.Bind(1, entry.JobKey)
            .Bind(2, entry.NfeId)
            .Bind(3, entry.Action)
            .Bind(4, entry.Justification);
        statement.Bind(5, entry.PrintDanfe ? 1 : 0).Bind(6, entry.DocumentKey).Bind(7, entry.SignedDocument);
        statement.Bind(8, NowMs());
        statement.Run();
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

void TNfeJournal::RecordAnswer(const std::string& jobKey, bool success, const std::string& resultText) {
    try {
        TSqliteStatement statement(FDatabase->Handle(), R"(
            UPDATE nfe_jobs SET state = 'answered', success = ?2, result_text = ?3,
                answer_seq = (SELECT coalesce(max(answer_seq), 0) + 1 FROM nfe_jobs), post_attempts = 0,
                next_post_at = 0
            WHERE job_key = ?1)");
        statement.Bind(1, jobKey).Bind(2, success ? 1 : 0).Bind(3, resultText);
        statement.Run();
        if (FDatabase->Changes() != 1) {
            throw ESqliteError("job " + jobKey + " sem registro de envio");
        }
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

void TNfeJournal::MarkPosted(const std::string& jobKey) {
    try {
        TSqliteStatement statement(FDatabase->Handle(),
                                   "UPDATE nfe_jobs SET state = 'posted', posted_at = ?2 WHERE job_key = ?1 "
                                   "AND state = 'answered'");
        statement.Bind(1, jobKey).Bind(2, NowMs());
        statement.Run();
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

void TNfeJournal::MarkPostFailed(const std::string& jobKey) {
    try {
        // The delay doubles with each failure: 1 << min(attempts, 20) never overflows, and the cap
        // applies long before it matters.
        TSqliteStatement statement(FDatabase->Handle(), R"(
            UPDATE nfe_jobs SET post_attempts = post_attempts + 1,
                next_post_at = ?2 + min(?4, ?3 * (1 << min(post_attempts, 20)))
            WHERE job_key = ?1 AND state = 'answered')");
        statement.Bind(1, jobKey)
            .Bind(2, NowMs())
            .Bind(3, static_cast<std::int64_t>(TSatJournal::kFirstRetryDelay.count()));
        statement.Bind(4, static_cast<std::int64_t>(TSatJournal::kMaxRetryDelay.count()));
        statement.Run();
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

std::vector<TNfeJournalEntry> TNfeJournal::DuePosts() const {
    try {
        TSqliteStatement statement(FDatabase->Handle(),
                                   (std::string("SELECT ") + kColumns +
                                    "WHERE state = 'answered' AND next_post_at <= ?1 ORDER BY answer_seq")
                                       .c_str());
        statement.Bind(1, NowMs());
        std::vector<TNfeJournalEntry> entries;
        while (statement.Step()) {
            entries.push_back(ReadEntry(statement));
        }
        return entries;
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

int TNfeJournal::Prune(int retentionDays) {
    if (retentionDays < 1) {
        return 0;
    }
    try {
        TSqliteStatement statement(FDatabase->Handle(),
                                   "DELETE FROM nfe_jobs WHERE state = 'posted' AND posted_at < ?1");
        statement.Bind(1, NowMs() - static_cast<std::int64_t>(retentionDays) * 24 * 3600 * 1000);
        statement.Run();
        return FDatabase->Changes();
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

}  // namespace integrator
