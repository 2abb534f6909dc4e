#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "integrator/journal/journal_record.h"

namespace integrator {

class TSqliteDatabase;
class TSqliteStatement;

// The columns both journals keep for the set-aside rule and the operator commands, and the SQL that
// reads and writes them. Kept in one place so the S@T and NF-e journals apply the same rule.
namespace operator_columns {

// Adds the columns to `table` (inside the caller's transaction).
void Add(TSqliteDatabase& database, const std::string& table);

// What `table` holds: open device calls, results still to post, results set aside.
TJournalCounts Counts(const TSqliteDatabase& database, const std::string& table);

// The last counts read, kept while the connection changes nothing: a tick reads them first to learn
// whether anything waits, and reports them after itself without asking again when it only looked.
// Other processes' changes (the operator's commands) show at the next tick's first count.
class TCountsMemo {
public:
    TJournalCounts Fresh(const TSqliteDatabase& database, const std::string& table);
    TJournalCounts UnlessChanged(const TSqliteDatabase& database, const std::string& table);

private:
    std::optional<TJournalCounts> FCounts;
    std::int64_t FChanges = 0;
};

// The column list to select, in the order Read expects.
inline constexpr const char* kSelect =
    "post_attempts, refusals, created_at, first_post_at, last_post_at, set_aside_at, posted_at, dropped_at, "
    "last_refusal, state, result_text";

// Fills the operator fields of `record` from the columns of kSelect starting at `first`.
void Read(const TSqliteStatement& row, int first, TJournalRecord& record);

// The assignments of a failed post, for `UPDATE <table> SET <these>, ...`. They read parameters ?20
// (now, ms), ?21 (1 for a refusal, else 0), ?22 (the refusal's text), ?23 (refusals that set aside,
// 0: off) and ?24 (age of the first refusal that sets aside, ms, 0: off); BindFailure binds them.
inline constexpr const char* kFailedPostAssignments = R"(
    first_post_at = coalesce(first_post_at, ?20), last_post_at = ?20,
    refusals = refusals + ?21,
    first_refusal_at = CASE WHEN ?21 = 1 THEN coalesce(first_refusal_at, ?20) ELSE first_refusal_at END,
    last_refusal = CASE WHEN ?21 = 1 THEN ?22 ELSE last_refusal END,
    set_aside_at = CASE WHEN set_aside_at IS NULL AND ?21 = 1 AND
                             ((?23 > 0 AND refusals + 1 >= ?23) OR
                              (?24 > 0 AND ?20 - coalesce(first_refusal_at, ?20) >= ?24))
                        THEN ?20 ELSE set_aside_at END)";
void BindFailure(TSqliteStatement& statement, std::int64_t now, const std::optional<std::string>& refusal,
                 const TSetAsideRule& rule);

// What a new answer (or a new call) starts from: no refusal, nothing set aside or dropped.
inline constexpr const char* kFreshAssignments =
    "refusals = 0, first_refusal_at = NULL, first_post_at = NULL, last_post_at = NULL, last_refusal = NULL, "
    "set_aside_at = NULL, dropped_at = NULL";

// The operator's changes, for `UPDATE <table> SET <these> WHERE <key> AND state = 'answered' AND
// dropped_at IS NULL`; ?20 is now.
inline constexpr const char* kRepostAssignments =
    "set_aside_at = NULL, refusals = 0, first_refusal_at = NULL, post_attempts = 0, next_post_at = ?20";
inline constexpr const char* kDropAssignments =
    "state = 'posted', posted_at = ?20, dropped_at = ?20, set_aside_at = NULL";

}  // namespace operator_columns
}  // namespace integrator
