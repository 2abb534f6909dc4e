#pragma once

#include <string>
#include <vector>

// `PraveloSAT --journal VERB [ARG]`: the job journals (sat_journal.db, nfe_journal.db) read and mended
// from a shell, safely beside a running integrator: each change is one short SQLite transaction, and
// nothing here ever posts a result (a re-posted one is posted by the integrator at its next tick).
namespace integrator::headless {

struct TJournalCommand {
    // "list", "show", "repost", "drop" or "export", then its argument (an entry id or a file).
    std::vector<std::string> Arguments;
    // `drop` without asking (for scripts).
    bool Yes = false;
};

// Returns the process exit status: 0 done, 1 refused or failed (with its message on standard error),
// 2 bad usage.
int RunJournalCommand(const std::string& programFolder, const TJournalCommand& command);

}  // namespace integrator::headless
