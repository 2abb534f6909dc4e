/*
 * Keeps the NF-e job journal in an SQLite table, so a document sent to the authoriser and its
 * answer survive a crash until the answer is posted to the service. BeginCall inserts a job or
 * resets it to 'sending', RecordAnswer moves it to 'answered' with the next answer number, and
 * MarkPosted moves it to 'posted'. DuePosts lists answered rows in answer order, and
 * MarkPostFailed pushes their next post back and may set them aside. Repost and Drop let an
 * operator change answered rows, Records feeds the operator commands, and Prune deletes old posted
 * rows. Every SQLite error is rethrown as EJournalError naming the file.
 */
#include "integrator/journal/nfe_journal.h"

#include "integrator/journal/operator_columns.h"
#include "integrator/journal/sqlite_database.h"

namespace integrator {
namespace {

constexpr int kSchemaVersion = 2;

// This script runs only on a fresh file (user_version 0). It runs in one immediate transaction, so
// a crash leaves either no table or a table already marked version 1.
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

// These are the eight columns that come before the operator columns. kRecordOperatorColumn must
// equal their count, because operator_columns::Read starts at that index in the same row. The
// trailing comma lets kSelect be appended directly.
constexpr const char* kRecordColumns =
    "job_key, nfe_id, action, justification, print_danfe, document_key, success, next_post_at, ";
constexpr int kRecordOperatorColumn = 8;

// The job key becomes the operator id through RecordId. The other columns go into Details under
// Portuguese names, with flags shown as "sim" or "não".
TJournalRecord ReadRecord(const TSqliteStatement& row) {
    TJournalRecord record;
    record.Id = TNfeJournal::RecordId(row.Text(0));
    operator_columns::Read(row, kRecordOperatorColumn, record);
    record.Details = {{"nfe_id", std::to_string(row.Int(1))},
                      {"acao", row.Text(2)},
                      {"justificativa", row.Text(3)},
                      {"imprimir_danfe", row.Int(4) != 0 ? "sim" : "não"},
                      {"chave", row.Text(5)},
                      {"sucesso", row.Int(6) != 0 ? "sim" : "não"},
                      {"proximo_envio_em", std::to_string(row.Int(7))}};
    return record;
}

// The string ends with "FROM nfe_jobs ", so callers append only a WHERE clause. ReadEntry reads
// these eleven columns by position, in this order.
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
    // Any state text other than 'sending' or 'answered' reads as Posted; the table's CHECK
    // constraint limits the column to those three values.
    entry.State = state == "sending" ? TJobState::Sending
                                     : (state == "answered" ? TJobState::Answered : TJobState::Posted);
    entry.DocumentKey = row.Text(6);
    entry.SignedDocument = row.Text(7);
    entry.Success = row.Int(8) != 0;
    entry.ResultText = row.Text(9);
    entry.PostAttempts = static_cast<int>(row.Int(10));
    return entry;
}

std::vector<TNfeJournalEntry> ReadEntries(TSqliteStatement& statement) {
    std::vector<TNfeJournalEntry> entries;
    while (statement.Step()) {
        entries.push_back(ReadEntry(statement));
    }
    return entries;
}

}  // namespace

// If opening fails, the handle is released before rethrowing, so no half-opened database stays
// held, and the message names the file.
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
    // A new file reports user_version 0, so every step below runs on its first open.
    const int version = std::stoi(FDatabase->Pragma("PRAGMA user_version"));
    if (version > kSchemaVersion) {
        throw ESqliteError("criado por uma versão mais nova do integrador (esquema " +
                           std::to_string(version) + ")");
    }
    // As for the S@T journal: a state committed before a web-service call survives a crash or a power cut.
    FDatabase->Pragma("PRAGMA journal_mode = WAL");
    // With synchronous FULL, each commit is synced to disk before it returns, which the durability
    // promised above relies on.
    FDatabase->Execute("PRAGMA synchronous = FULL");
    if (version < 1) {
        FDatabase->Execute(kSchema);
    }
    if (version < 2) {
        // Version 2 adds what the set-aside rule and the operator commands need.
        FDatabase->Execute("BEGIN IMMEDIATE");
        try {
            operator_columns::Add(*FDatabase, "nfe_jobs");
            FDatabase->Execute("PRAGMA user_version = 2; COMMIT;");
        } catch (...) {
            FDatabase->Execute("ROLLBACK");
            throw;
        }
    }
    // Every answer takes the next number in answer order: without an index that reads every row the
    // journal keeps, documents included. Older programs read a file that has it the same.
    FDatabase->Execute("CREATE INDEX IF NOT EXISTS nfe_jobs_answer_seq ON nfe_jobs (answer_seq)");
}

std::int64_t TNfeJournal::NowMs() const {
    // The clock is injected, so every time this journal stores (created_at, next_post_at,
    // posted_at and the operator times) comes from FClock.
    return std::chrono::duration_cast<std::chrono::milliseconds>(FClock().time_since_epoch()).count();
}

// Fail always throws. Each method's catch block ends with it, so none of them falls off its end
// without returning a value.
void TNfeJournal::Fail(const std::exception& error) const {
    throw EJournalError("Falha no diário de jobs NF-e \"" + FPath + "\": " + error.what());
}

std::optional<TNfeJournalEntry> TNfeJournal::Find(const std::string& jobKey) const {
    try {
        TSqliteStatement statement(*FDatabase, std::string("SELECT ") + kColumns + "WHERE job_key = ?1");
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

// A key already in the journal is reset to 'sending' instead of duplicated. Its answer, answer
// number, attempts and posted time are cleared, along with the operator columns through
// kFreshAssignments. An empty document key or signed document keeps the stored one, so a retry
// that did not rebuild the document does not erase it. nfe_id, action and created_at keep their
// first values.
void TNfeJournal::BeginCall(const TNfeJournalEntry& entry) {
    try {
        const std::string sql = R"(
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
                posted_at = NULL, )" +
                                std::string(operator_columns::kFreshAssignments);
        TSqliteStatement statement(*FDatabase, sql);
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

// answer_seq is set, inside the UPDATE itself, to one more than the highest in the table, so the
// first answer gets 1. Exactly one row must change: an unknown key means no BeginCall was
// recorded, and that is reported as an error.
void TNfeJournal::RecordAnswer(const std::string& jobKey, bool success, const std::string& resultText) {
    try {
        const std::string sql = R"(
            UPDATE nfe_jobs SET state = 'answered', success = ?2, result_text = ?3,
                answer_seq = (SELECT coalesce(max(answer_seq), 0) + 1 FROM nfe_jobs), post_attempts = 0,
                next_post_at = 0, )" +
                                std::string(operator_columns::kFreshAssignments) + " WHERE job_key = ?1";
        TSqliteStatement statement(*FDatabase, sql);
        statement.Bind(1, jobKey).Bind(2, success ? 1 : 0).Bind(3, resultText);
        statement.Run();
        if (FDatabase->Changes() != 1) {
            throw ESqliteError("job " + jobKey + " sem registro de envio");
        }
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

// Only an answered row moves to posted, so a row reset to 'sending' in the meantime stays open. An
// unknown or already posted key changes nothing and raises no error. first_post_at keeps any
// earlier value, and the set-aside mark is cleared.
void TNfeJournal::MarkPosted(const std::string& jobKey) {
    try {
        TSqliteStatement statement(
            *FDatabase,
            "UPDATE nfe_jobs SET state = 'posted', posted_at = ?2, set_aside_at = NULL, "
            "first_post_at = coalesce(first_post_at, ?2), last_post_at = ?2 "
            "WHERE job_key = ?1 AND state = 'answered'");
        statement.Bind(1, jobKey).Bind(2, NowMs());
        statement.Run();
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

bool TNfeJournal::MarkPostFailed(const std::string& jobKey, const std::optional<std::string>& refusal) {
    try {
        // The delay doubles with each failure: 1 << min(attempts, 20) never overflows, and the cap
        // applies long before it matters.
        const std::int64_t now = NowMs();
        // The delay is computed from the attempts count before it is incremented. For example,
        // with post_attempts at 3 the next post falls at now + min(?4, ?3 × 8). The S@T journal's
        // retry delays are used here too.
        const std::string sql = std::string(R"(
            UPDATE nfe_jobs SET post_attempts = post_attempts + 1,
                next_post_at = ?2 + min(?4, ?3 * (1 << min(post_attempts, 20))), )") +
                                operator_columns::kFailedPostAssignments + R"(
            WHERE job_key = ?1 AND state = 'answered'
            RETURNING set_aside_at IS NOT NULL AND set_aside_at = ?20)";
        TSqliteStatement statement(*FDatabase, sql);
        statement.Bind(1, jobKey).Bind(2, now).Bind(
            3, static_cast<std::int64_t>(TSatJournal::kFirstRetryDelay.count()));
        statement.Bind(4, static_cast<std::int64_t>(TSatJournal::kMaxRetryDelay.count()));
        operator_columns::BindFailure(statement, now, refusal, FSetAside);
        // The result is true when the row's set_aside_at equals the ?20 value that BindFailure
        // binds. When no answered row matches the key, Step yields no row and the result is false.
        const bool setAside = statement.Step() && statement.Int(0) != 0;
        statement.Run();
        return setAside;
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

std::vector<TNfeJournalEntry> TNfeJournal::Unresolved() const {
    try {
        TSqliteStatement statement(*FDatabase, std::string("SELECT ") + kColumns +
                                                   "WHERE state = 'sending' ORDER BY created_at, job_key");
        return ReadEntries(statement);
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

std::vector<TNfeJournalEntry> TNfeJournal::DuePosts() const {
    try {
        TSqliteStatement statement(
            *FDatabase, std::string("SELECT ") + kColumns +
                            "WHERE state = 'answered' AND set_aside_at IS NULL AND next_post_at <= ?1 "
                            "ORDER BY answer_seq");
        statement.Bind(1, NowMs());
        return ReadEntries(statement);
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

std::vector<TJournalRecord> TNfeJournal::Records() const {
    try {
        // Rows are sorted for the operator: open calls first, then set-aside answers, then other
        // answered rows, then everything else, with each group oldest first.
        const std::string sql = std::string("SELECT ") + kRecordColumns + operator_columns::kSelect +
                                " FROM nfe_jobs ORDER BY CASE WHEN state = 'sending' THEN 0 "
                                "WHEN state = 'answered' AND set_aside_at IS NOT NULL THEN 1 "
                                "WHEN state = 'answered' THEN 2 ELSE 3 END, created_at, job_key";
        TSqliteStatement statement(*FDatabase, sql);
        std::vector<TJournalRecord> records;
        while (statement.Step()) {
            records.push_back(ReadRecord(statement));
        }
        return records;
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

std::optional<TJournalRecord> TNfeJournal::Record(const std::string& jobKey) const {
    try {
        const std::string sql = std::string("SELECT ") + kRecordColumns + operator_columns::kSelect +
                                " FROM nfe_jobs WHERE job_key = ?1";
        TSqliteStatement statement(*FDatabase, sql);
        statement.Bind(1, jobKey);
        if (!statement.Step()) {
            return std::nullopt;
        }
        TJournalRecord record = ReadRecord(statement);
        statement.Run();
        return record;
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

TJournalCounts TNfeJournal::Counts() const {
    try {
        return FCounts.Fresh(*FDatabase, "nfe_jobs");
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

TJournalCounts TNfeJournal::CountsUnlessChanged() const {
    try {
        return FCounts.UnlessChanged(*FDatabase, "nfe_jobs");
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

TChangeOutcome TNfeJournal::Change(const std::string& jobKey, const char* assignments) {
    try {
        // Only an answered row that has not been dropped can change. ?20 is bound to now for the
        // assignment strings to use.
        const std::string sql = std::string("UPDATE nfe_jobs SET ") + assignments +
                                " WHERE job_key = ?1 AND state = 'answered' AND dropped_at IS NULL";
        TSqliteStatement statement(*FDatabase, sql);
        statement.Bind(1, jobKey).Bind(20, NowMs());
        statement.Run();
        if (FDatabase->Changes() == 1) {
            return TChangeOutcome::Done;
        }
    } catch (const ESqliteError& error) {
        Fail(error);
    }
    // When no row changed, a second lookup tells an unknown key (NotFound) from a row in any other
    // state (NotPending), such as a sending, posted or dropped one.
    return Find(jobKey) ? TChangeOutcome::NotPending : TChangeOutcome::NotFound;
}

TChangeOutcome TNfeJournal::Repost(const std::string& jobKey) {
    return Change(jobKey, operator_columns::kRepostAssignments);
}

TChangeOutcome TNfeJournal::Drop(const std::string& jobKey) {
    return Change(jobKey, operator_columns::kDropAssignments);
}

int TNfeJournal::Prune(int retentionDays) {
    // A retention below one day deletes nothing.
    if (retentionDays < 1) {
        return 0;
    }
    try {
        TSqliteStatement statement(*FDatabase,
                                   "DELETE FROM nfe_jobs WHERE state = 'posted' AND posted_at < ?1");
        // For example, 30 days gives a cutoff of now − 2592000000 ms. The day count is widened to
        // 64 bits before multiplying, so the product cannot overflow an int. Only posted rows are
        // deleted.
        statement.Bind(1, NowMs() - static_cast<std::int64_t>(retentionDays) * 24 * 3600 * 1000);
        statement.Run();
        return FDatabase->Changes();
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

}  // namespace integrator
