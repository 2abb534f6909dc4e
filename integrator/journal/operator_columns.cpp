/*
 * Shared helpers that both journals call for the operator columns. Add extends a table with them,
 * Counts and TCountsMemo report how many rows are open, pending or set aside, and Read turns a row
 * selected with kSelect into a TJournalRecord. BindFailure supplies parameters ?20 to ?24 of
 * kFailedPostAssignments.
 */
#include "integrator/journal/operator_columns.h"

#include <chrono>

#include "integrator/journal/sqlite_database.h"

namespace integrator::operator_columns {
namespace {

// A NULL column gives nullopt, so a time never set stays absent rather than reading as 0.
std::optional<std::int64_t> Time(const TSqliteStatement& row, int column) {
    if (row.IsNull(column)) {
        return std::nullopt;
    }
    return row.Int(column);
}

}  // namespace

// SQLite adds one column per ALTER TABLE and rejects a column the table already has, so this must
// run only on a table still without them.
void Add(TSqliteDatabase& database, const std::string& table) {
    for (const char* column :
         {"refusals INTEGER NOT NULL DEFAULT 0", "first_refusal_at INTEGER", "first_post_at INTEGER",
          "last_post_at INTEGER", "last_refusal TEXT", "set_aside_at INTEGER", "dropped_at INTEGER"}) {
        // Fixed names only: the table is one of the journal's own.
        database.Execute(("ALTER TABLE " + table + " ADD COLUMN " + column).c_str());
    }
}

TJournalCounts Counts(const TSqliteDatabase& database, const std::string& table) {
    // Every tick asks this. The state index finds the few open entries; without the WHERE clause
    // SQLite reads every row the journal keeps, documents included (months of sales, hundreds of
    // megabytes), to count the handful that are not posted.
    const std::string sql = R"(
        SELECT count(*) FILTER (WHERE state = 'sending'),
               count(*) FILTER (WHERE state = 'answered' AND set_aside_at IS NULL),
               count(*) FILTER (WHERE state = 'answered' AND set_aside_at IS NOT NULL)
        FROM )" + table + R"(
        WHERE state IN ('sending', 'answered'))";
    TSqliteStatement statement(database, sql);
    // An aggregate query yields exactly one row even when no row matches, with zeros in each
    // count.
    statement.Step();
    TJournalCounts counts{static_cast<int>(statement.Int(0)), static_cast<int>(statement.Int(1)),
                          static_cast<int>(statement.Int(2))};
    statement.Run();
    return counts;
}

// Storing TotalChanges alongside the counts lets UnlessChanged tell whether this connection has
// written since.
TJournalCounts TCountsMemo::Fresh(const TSqliteDatabase& database, const std::string& table) {
    FCounts = Counts(database, table);
    FChanges = database.TotalChanges();
    return *FCounts;
}

TJournalCounts TCountsMemo::UnlessChanged(const TSqliteDatabase& database, const std::string& table) {
    // With counts read at 40 total changes and one MarkPosted since (41), the counts are read
    // again. With no counts read yet, they are always read.
    if (FCounts && FChanges == database.TotalChanges()) {
        return *FCounts;
    }
    return Fresh(database, table);
}

void Read(const TSqliteStatement& row, int first, TJournalRecord& record) {
    record.PostAttempts = static_cast<int>(row.Int(first));
    record.Refusals = static_cast<int>(row.Int(first + 1));
    record.CreatedAt = Time(row, first + 2);
    record.FirstPostAt = Time(row, first + 3);
    record.LastPostAt = Time(row, first + 4);
    record.SetAsideAt = Time(row, first + 5);
    record.PostedAt = Time(row, first + 6);
    record.DroppedAt = Time(row, first + 7);
    record.LastRefusal = row.Text(first + 8);
    const std::string state = row.Text(first + 9);
    record.Result = row.Text(first + 10);
    // 'posted' covers both accepted and dropped rows, told apart by dropped_at. Any other state
    // ('answered') is pending, or set aside once set_aside_at is filled.
    if (state == "sending") {
        record.State = TRecordState::DeviceCall;
    } else if (state == "posted") {
        record.State = record.DroppedAt ? TRecordState::Dropped : TRecordState::Posted;
    } else {
        record.State = record.SetAsideAt ? TRecordState::SetAside : TRecordState::Pending;
    }
}

void BindFailure(TSqliteStatement& statement, std::int64_t now, const std::optional<std::string>& refusal,
                 const TSetAsideRule& rule) {
    // Days 3 gives 259,200,000 ms. Zero or negative days give 0, which the assignments read as
    // off.
    const std::int64_t maxAge =
        rule.Days > 0
            ? std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::days(rule.Days)).count()
            : 0;
    // With no refusal, ?21 is 0 and the empty ?22 is never used, because last_refusal is only
    // replaced when ?21 is 1.
    statement.Bind(20, now).Bind(21, refusal ? 1 : 0).Bind(22, refusal.value_or(""));
    // A negative refusal count is clamped to 0, which also turns that limit off.
    statement.Bind(23, rule.Refusals > 0 ? rule.Refusals : 0).Bind(24, maxAge);
}

}  // namespace integrator::operator_columns
