/*
 * Keeps the S@T jobs' journal in a SQLite file, one row per job keyed by the service's id and its
 * kind, moving from 'sending' (device call open) to 'answered' (result stored, post pending) to
 * 'posted'. The constructor opens the file, refuses symbolic links and upgrades older schemas
 * inside transactions, and every SQLite error is turned into an EJournalError through Fail.
 * BeginDeviceCall opens a call, RecordAnswer stores its result under the next answer number, and
 * MarkPosted or MarkPostFailed settle each post, the latter pushing the next try back. Unresolved,
 * DuePosts and LastAuthorisedSale feed restarts and retries, while Records, Record, Repost, Drop
 * and Counts serve the operator.
 */
#include "integrator/journal/sat_journal.h"

#include <openssl/evp.h>

#include <array>
#include <filesystem>

#include "integrator/journal/operator_columns.h"
#include "integrator/journal/sqlite_database.h"

namespace integrator {
namespace {

// A file whose user_version is above this is refused on open; one below it is upgraded.
constexpr int kSchemaVersion = 3;

// A job is the service's id together with its kind: a sale and the cancellation of a sale may come
// under the same id, and neither may ever be answered with the other's result.
constexpr const char* kCreateTable = R"(
CREATE TABLE sat_jobs (
    sat_id          INTEGER NOT NULL,
    document_hash   TEXT    NOT NULL,
    is_cancellation INTEGER NOT NULL,
    state           TEXT    NOT NULL CHECK (state IN ('sending', 'answered', 'posted')),
    session_number  INTEGER,
    device_reply    TEXT,
    authorised      INTEGER,
    result_text     TEXT,
    answer_seq      INTEGER,
    post_attempts   INTEGER NOT NULL DEFAULT 0,
    next_post_at    INTEGER NOT NULL DEFAULT 0,
    created_at      INTEGER NOT NULL,
    answered_at     INTEGER,
    posted_at       INTEGER,
    PRIMARY KEY (sat_id, is_cancellation)
);
)";

// Sets user_version to 2 only; the version-3 step in Open then adds the operator columns and
// raises it to 3.
constexpr const char* kCreateIndexes = R"(
CREATE INDEX sat_jobs_session ON sat_jobs (session_number);
CREATE INDEX sat_jobs_state ON sat_jobs (state, next_post_at);
PRAGMA user_version = 2;
)";

// Version 1 keyed the table by the id alone; its rows keep their kind and move to the new key.
constexpr const char* kMigrateFromVersion1 = R"(
ALTER TABLE sat_jobs RENAME TO sat_jobs_v1;
DROP INDEX IF EXISTS sat_jobs_session;
DROP INDEX IF EXISTS sat_jobs_state;
)";
// Runs after kCreateTable has made the new table with the same fourteen columns, so the positional
// INSERT lines up column for column.
constexpr const char* kCopyVersion1 = R"(
INSERT INTO sat_jobs SELECT sat_id, document_hash, is_cancellation, state, session_number, device_reply,
    authorised, result_text, answer_seq, post_attempts, next_post_at, created_at, answered_at, posted_at
    FROM sat_jobs_v1;
DROP TABLE sat_jobs_v1;
)";

// Ends with "FROM sat_jobs " so callers append their WHERE clause; ReadEntry reads these nine
// columns by position.
constexpr const char* kColumns =
    "sat_id, document_hash, is_cancellation, state, session_number, device_reply, authorised, result_text, "
    "post_attempts FROM sat_jobs ";

// The CHECK constraint allows only three states, so any text that is neither 'sending' nor
// 'answered' is 'posted'.
TJobState StateOf(const std::string& text) {
    if (text == "sending") {
        return TJobState::Sending;
    }
    return text == "answered" ? TJobState::Answered : TJobState::Posted;
}

// Column indices follow kColumns: 0 sat_id through 8 post_attempts. The session stays empty when
// the row holds none, as for a row RecordAnswer inserted without a device call.
TJournalEntry ReadEntry(const TSqliteStatement& row) {
    TJournalEntry entry;
    entry.SatId = static_cast<std::int32_t>(row.Int(0));
    entry.DocumentHash = row.Text(1);
    entry.IsCancellation = row.Int(2) != 0;
    entry.State = StateOf(row.Text(3));
    if (!row.IsNull(4)) {
        entry.SessionNumber = static_cast<int>(row.Int(4));
    }
    entry.Answer.DeviceReply = row.Text(5);
    entry.Answer.Authorised = row.Int(6) != 0;
    entry.Answer.ResultText = row.Text(7);
    entry.PostAttempts = static_cast<int>(row.Int(8));
    return entry;
}

// The operator's view of a row selected with kRecordColumns.
constexpr const char* kRecordColumns =
    "sat_id, is_cancellation, document_hash, session_number, device_reply, authorised, answered_at, "
    "next_post_at, ";
// The operator columns start right after the eight in kRecordColumns (indices 0 to 7), which is
// why that list ends with a comma.
constexpr int kRecordOperatorColumn = 8;

std::string TimeText(const TSqliteStatement& row, int column) {
    return row.IsNull(column) ? "" : std::to_string(row.Int(column));
}

// Rows with no answer yet show an empty "autorizado" rather than "não", so an open call is not
// read as a refusal.
TJournalRecord ReadRecord(const TSqliteStatement& row) {
    TJournalRecord record;
    record.Id = TSatJournal::RecordId(static_cast<std::int32_t>(row.Int(0)), row.Int(1) != 0);
    operator_columns::Read(row, kRecordOperatorColumn, record);
    record.Details = {{"sat_id", std::to_string(row.Int(0))},
                      {"tipo", row.Int(1) != 0 ? "cancelamento" : "venda"},
                      {"resumo_documento", row.Text(2)},
                      {"sessao", row.IsNull(3) ? "" : std::to_string(row.Int(3))},
                      {"resposta_sat", row.Text(4)},
                      {"autorizado", row.IsNull(5) ? "" : (row.Int(5) != 0 ? "sim" : "não")},
                      {"respondido_em", TimeText(row, 6)},
                      {"proximo_envio_em", TimeText(row, 7)}};
    return record;
}

std::vector<TJournalEntry> ReadEntries(TSqliteStatement& statement) {
    std::vector<TJournalEntry> entries;
    while (statement.Step()) {
        entries.push_back(ReadEntry(statement));
    }
    return entries;
}

}  // namespace

// Any failure of Open, including its own symbolic-link refusal, which it raises as ESqliteError,
// leaves the journal without a database and is reported as an EJournalError naming the file.
TSatJournal::TSatJournal(std::string path, TClock clock) : FPath(std::move(path)), FClock(std::move(clock)) {
    try {
        Open();
    } catch (const ESqliteError& error) {
        FDatabase.reset();
        throw EJournalError("Não foi possível abrir o diário de jobs S@T \"" + FPath + "\": " + error.what());
    }
}

TSatJournal::~TSatJournal() = default;

void TSatJournal::Open() {
    // A link planted in the program folder would have SQLite write wherever it points; the journal
    // and its companion files must be the files themselves.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::string name = FPath + suffix;
        std::error_code error;
        // The error_code overload keeps a missing companion file from throwing; a name that does
        // not exist is not a link and passes.
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(name, error))) {
            throw ESqliteError("\"" + name + "\" é um link simbólico; recusado");
        }
    }
    FDatabase = std::make_unique<TSqliteDatabase>(FPath);
    // The first read of the file finds out whether it is a database at all.
    const int version = std::stoi(FDatabase->Pragma("PRAGMA user_version"));
    if (version > kSchemaVersion) {
        throw ESqliteError("criado por uma versão mais nova do integrador (esquema " +
                           std::to_string(version) + ")");
    }
    // WAL keeps readers and the writer apart; FULL makes every commit reach the disk before it is
    // reported, so a state written before a device call is there after a crash or a power cut. A
    // file system without WAL support keeps the rollback journal, which FULL makes just as safe.
    FDatabase->Pragma("PRAGMA journal_mode = WAL");
    FDatabase->Execute("PRAGMA synchronous = FULL");
    // For a new file (version 0) this creates the table and its indexes; for a version-1 file it
    // renames the old table, creates the new one, copies the rows over and drops the old table.
    if (version < kSchemaVersion) {
        // One transaction: a crash half-way leaves the file as it was.
        FDatabase->Execute("BEGIN IMMEDIATE");
        try {
            if (version == 1) {
                FDatabase->Execute(kMigrateFromVersion1);
            }
            FDatabase->Execute(kCreateTable);
            if (version == 1) {
                FDatabase->Execute(kCopyVersion1);
            }
            FDatabase->Execute(kCreateIndexes);
            FDatabase->Execute("COMMIT");
        } catch (...) {
            FDatabase->Execute("ROLLBACK");
            throw;
        }
    }
    // Reuses the version read at open, so a file just created or migrated above also gets the
    // operator columns in this second transaction.
    if (version < 3) {
        // Version 3 adds what the set-aside rule and the operator commands need.
        FDatabase->Execute("BEGIN IMMEDIATE");
        try {
            operator_columns::Add(*FDatabase, "sat_jobs");
            FDatabase->Execute("PRAGMA user_version = 3; COMMIT;");
        } catch (...) {
            FDatabase->Execute("ROLLBACK");
            throw;
        }
    }
    // Every answer takes the next number in answer order and each start looks up the last sale:
    // without an index both read every row the journal keeps, documents included. Files of any
    // version get it; older programs read a file that has it the same.
    FDatabase->Execute("CREATE INDEX IF NOT EXISTS sat_jobs_answer_seq ON sat_jobs (answer_seq)");
}

// Milliseconds since the epoch from the injected clock; every stored time and the retry schedule
// use this scale.
std::int64_t TSatJournal::NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(FClock().time_since_epoch()).count();
}

// Always throws, which is why the methods that call it from a catch block have no return after it.
void TSatJournal::Fail(const std::exception& error) const {
    throw EJournalError("Falha no diário de jobs S@T \"" + FPath + "\": " + error.what());
}

// SHA-256 gives 32 bytes, so the text is 64 lowercase hexadecimal characters, high nibble first: a
// byte 0x3A becomes "3a".
std::string TSatJournal::DocumentHash(const std::string& document) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(document.data(), document.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        throw EJournalError("Falha ao calcular o resumo SHA-256 do documento do job S@T");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

// Returns nothing when the job is unknown under this kind; a sale and a cancellation with the same
// id are separate rows.
std::optional<TJournalEntry> TSatJournal::Find(std::int32_t satId, bool isCancellation) const {
    try {
        TSqliteStatement statement(
            *FDatabase, std::string("SELECT ") + kColumns + "WHERE sat_id = ?1 AND is_cancellation = ?2");
        statement.Bind(1, satId).Bind(2, isCancellation ? 1 : 0);
        if (!statement.Step()) {
            return std::nullopt;
        }
        TJournalEntry entry = ReadEntry(statement);
        statement.Run();
        return entry;
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

bool TSatJournal::BeginDeviceCall(std::int32_t satId, const std::string& documentHash, bool isCancellation,
                                  int sessionNumber) {
    // A new job is inserted in 'sending'. An existing row is reset to 'sending' only when it is
    // not open and was answered without authorisation; a row that is open, or whose authorised
    // value is 1 or NULL, is left untouched.
    try {
        // A job already answered without an emission (a refusal, a document that gave no CF-e) may
        // go to the device again; one still open or authorised never does.
        const std::string sql = R"(
            INSERT INTO sat_jobs (sat_id, document_hash, is_cancellation, state, session_number, created_at)
            VALUES (?1, ?2, ?3, 'sending', ?4, ?5)
            ON CONFLICT (sat_id, is_cancellation) DO UPDATE SET
                document_hash = excluded.document_hash, state = 'sending', session_number = excluded.session_number, device_reply = NULL,
                authorised = NULL, result_text = NULL, answer_seq = NULL, post_attempts = 0, next_post_at = 0,
                answered_at = NULL, posted_at = NULL, )" +
                                std::string(operator_columns::kFreshAssignments) + R"(
            WHERE sat_jobs.state <> 'sending' AND sat_jobs.authorised = 0)";
        TSqliteStatement statement(*FDatabase, sql);
        statement.Bind(1, satId).Bind(2, documentHash).Bind(3, isCancellation ? 1 : 0).Bind(4, sessionNumber);
        statement.Bind(5, NowMs());
        statement.Run();
        // One changed row means the call may go ahead; zero means the row was open or authorised,
        // and the device must not be called.
        return FDatabase->Changes() == 1;
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

void TSatJournal::RecordAnswer(std::int32_t satId, const std::string& documentHash, bool isCancellation,
                               const TJobAnswer& answer) {
    try {
        // The answer number is one above the highest in the table: with the largest at 41 this
        // answer gets 42, and in an empty table coalesce turns the missing maximum into 0, giving
        // 1.
        const std::int64_t now = NowMs();
        // The upsert lets an answer be stored whether or not a 'sending' row exists, and it
        // restarts the post schedule: attempts back to 0 and next try due at once.
        const std::string sql = R"(
            INSERT INTO sat_jobs (sat_id, document_hash, is_cancellation, state, device_reply, authorised,
                                  result_text, answer_seq, created_at, answered_at)
            VALUES (?1, ?2, ?3, 'answered', ?4, ?5, ?6, (SELECT coalesce(max(answer_seq), 0) + 1 FROM sat_jobs),
                    ?7, ?7)
            ON CONFLICT (sat_id, is_cancellation) DO UPDATE SET
                document_hash = excluded.document_hash, state = 'answered', device_reply = excluded.device_reply, authorised = excluded.authorised,
                result_text = excluded.result_text, answer_seq = excluded.answer_seq, post_attempts = 0,
                next_post_at = 0, answered_at = excluded.answered_at, posted_at = NULL, )" +
                                std::string(operator_columns::kFreshAssignments);
        TSqliteStatement statement(*FDatabase, sql);
        statement.Bind(1, satId)
            .Bind(2, documentHash)
            .Bind(3, isCancellation ? 1 : 0)
            .Bind(4, answer.DeviceReply);
        statement.Bind(5, answer.Authorised ? 1 : 0).Bind(6, answer.ResultText).Bind(7, now);
        statement.Run();
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

// A row still in 'sending' is never marked posted, so a post cannot close a call whose answer was
// never recorded.
void TSatJournal::MarkPosted(std::int32_t satId, bool isCancellation) {
    try {
        TSqliteStatement statement(
            *FDatabase,
            "UPDATE sat_jobs SET state = 'posted', posted_at = ?2, dropped_at = NULL, "
            "set_aside_at = NULL, first_post_at = coalesce(first_post_at, ?2), "
            "last_post_at = ?2 WHERE sat_id = ?1 AND is_cancellation = ?3 AND state <> 'sending'");
        statement.Bind(1, satId).Bind(2, NowMs()).Bind(3, isCancellation ? 1 : 0);
        statement.Run();
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

// Returns true only when this failure has just set the result aside; a row that is unknown, open
// or dropped is not updated, and the method then returns false.
bool TSatJournal::MarkPostFailed(std::int32_t satId, bool isCancellation,
                                 const std::optional<std::string>& refusal) {
    try {
        // The delay doubles with each failure: 1 << min(attempts, 20) never overflows, and the cap
        // applies long before it matters. A dropped result stays dropped whatever a post in flight
        // at the time of the drop met.
        const std::int64_t now = NowMs();
        // SQLite evaluates the SET expressions with the row's old values, so the shift uses the
        // attempts before this failure: after three earlier failures the delay is eight times
        // kFirstRetryDelay, capped at kMaxRetryDelay.
        const std::string sql = std::string(R"(
            UPDATE sat_jobs SET state = 'answered', post_attempts = post_attempts + 1,
                next_post_at = ?2 + min(?4, ?3 * (1 << min(post_attempts, 20))), )") +
                                operator_columns::kFailedPostAssignments + R"(
            WHERE sat_id = ?1 AND is_cancellation = ?5 AND state <> 'sending' AND dropped_at IS NULL
            RETURNING set_aside_at IS NOT NULL AND set_aside_at = ?20)";
        TSqliteStatement statement(*FDatabase, sql);
        statement.Bind(1, satId).Bind(2, now).Bind(3, static_cast<std::int64_t>(kFirstRetryDelay.count()));
        statement.Bind(4, static_cast<std::int64_t>(kMaxRetryDelay.count())).Bind(5, isCancellation ? 1 : 0);
        operator_columns::BindFailure(statement, now, refusal, FSetAside);
        // No RETURNING row means no row matched; the flag compares set_aside_at with parameter 20,
        // the same slot Change fills with the current time.
        const bool setAside = statement.Step() && statement.Int(0) != 0;
        statement.Run();
        return setAside;
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

// Removes the job under this kind only; UsesSession then no longer finds its session number.
void TSatJournal::Forget(std::int32_t satId, bool isCancellation) {
    try {
        TSqliteStatement statement(*FDatabase,
                                   "DELETE FROM sat_jobs WHERE sat_id = ?1 AND is_cancellation = ?2");
        statement.Bind(1, satId).Bind(2, isCancellation ? 1 : 0);
        statement.Run();
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

// Open device calls in the order they were opened, so a restart settles them oldest first.
std::vector<TJournalEntry> TSatJournal::Unresolved() const {
    try {
        TSqliteStatement statement(
            *FDatabase, std::string("SELECT ") + kColumns +
                            "WHERE state = 'sending' ORDER BY created_at, sat_id, is_cancellation");
        return ReadEntries(statement);
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

// Results set aside or not yet due are skipped, and the rest come in answer order, so results are
// posted in the order they were answered.
std::vector<TJournalEntry> TSatJournal::DuePosts() const {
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

// The most recently answered authorised sale by answer number, whatever its post state; nothing
// when no sale was ever authorised.
std::optional<std::string> TSatJournal::LastAuthorisedSale() const {
    try {
        TSqliteStatement statement(
            *FDatabase,
            "SELECT result_text FROM sat_jobs WHERE is_cancellation = 0 AND authorised = 1 "
            "ORDER BY answer_seq DESC LIMIT 1");
        if (!statement.Step()) {
            return std::nullopt;
        }
        return statement.Text(0);
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

// Matches a row in any state, posted rows included, until Prune or Forget removes it.
bool TSatJournal::UsesSession(int sessionNumber) const {
    try {
        TSqliteStatement statement(*FDatabase, "SELECT 1 FROM sat_jobs WHERE session_number = ?1 LIMIT 1");
        statement.Bind(1, sessionNumber);
        return statement.Step();
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

// Gives "sat:venda:" or "sat:cancelamento:" followed by the id, so the two kinds of a job never
// share an identifier.
std::string TSatJournal::RecordId(std::int32_t satId, bool isCancellation) {
    return std::string(isCancellation ? "sat:cancelamento:" : "sat:venda:") + std::to_string(satId);
}

std::vector<TJournalRecord> TSatJournal::Records() const {
    try {
        // Open calls come first, then results set aside, then results still pending, then posted
        // ones, each group oldest first.
        const std::string sql =
            std::string("SELECT ") + kRecordColumns + operator_columns::kSelect +
            " FROM sat_jobs ORDER BY CASE WHEN state = 'sending' THEN 0 "
            "WHEN state = 'answered' AND set_aside_at IS NOT NULL THEN 1 "
            "WHEN state = 'answered' THEN 2 ELSE 3 END, created_at, sat_id, is_cancellation";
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

std::optional<TJournalRecord> TSatJournal::Record(std::int32_t satId, bool isCancellation) const {
    try {
        const std::string sql = std::string("SELECT ") + kRecordColumns + operator_columns::kSelect +
                                " FROM sat_jobs WHERE sat_id = ?1 AND is_cancellation = ?2";
        TSqliteStatement statement(*FDatabase, sql);
        statement.Bind(1, satId).Bind(2, isCancellation ? 1 : 0);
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

TJournalCounts TSatJournal::Counts() const {
    try {
        return FCounts.Fresh(*FDatabase, "sat_jobs");
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

TJournalCounts TSatJournal::CountsUnlessChanged() const {
    try {
        return FCounts.UnlessChanged(*FDatabase, "sat_jobs");
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

// `assignments` may use ?20, bound here to the current time. Only a pending, not-dropped answer is
// changed.
TChangeOutcome TSatJournal::Change(std::int32_t satId, bool isCancellation, const char* assignments) {
    try {
        const std::string sql = std::string("UPDATE sat_jobs SET ") + assignments +
                                " WHERE sat_id = ?1 AND is_cancellation = ?2 AND state = 'answered' "
                                "AND dropped_at IS NULL";
        TSqliteStatement statement(*FDatabase, sql);
        statement.Bind(1, satId).Bind(2, isCancellation ? 1 : 0).Bind(20, NowMs());
        statement.Run();
        if (FDatabase->Changes() == 1) {
            return TChangeOutcome::Done;
        }
    } catch (const ESqliteError& error) {
        Fail(error);
    }
    // On no change, a second lookup tells a row in another state (NotPending, such as one already
    // posted, open or dropped) from a job the journal does not hold (NotFound).
    return Find(satId, isCancellation) ? TChangeOutcome::NotPending : TChangeOutcome::NotFound;
}

TChangeOutcome TSatJournal::Repost(std::int32_t satId, bool isCancellation) {
    return Change(satId, isCancellation, operator_columns::kRepostAssignments);
}

TChangeOutcome TSatJournal::Drop(std::int32_t satId, bool isCancellation) {
    return Change(satId, isCancellation, operator_columns::kDropAssignments);
}

int TSatJournal::Prune(int retentionDays) {
    // A retention below one day deletes nothing and returns 0.
    if (retentionDays < 1) {
        return 0;
    }
    try {
        // With 30 days the cutoff is 2,592,000,000 ms before now; only posted rows older than it
        // go, and open or pending jobs are kept whatever their age.
        const std::int64_t cutoff =
            NowMs() -
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::days(retentionDays)).count();
        TSqliteStatement statement(*FDatabase,
                                   "DELETE FROM sat_jobs WHERE state = 'posted' AND posted_at < ?1");
        statement.Bind(1, cutoff);
        statement.Run();
        return FDatabase->Changes();
    } catch (const ESqliteError& error) {
        Fail(error);
    }
}

}  // namespace integrator
