/*
 * Holds the two refresh helpers: a pass runner that turns a refresh asked for during a pass into a
 * later pass, and a log follower that compares the line count and the first and last lines it last
 * saw to choose between appending and redrawing.
 */
#include "integrator/window_refresh.h"

namespace integrator {

void TRefreshPasses::Run(const std::function<void()>& pass) {
    if (FRunning) {
        FAgain = true;
        return;
    }
    FRunning = true;
    // The cap stops a pass that keeps asking for more from looping forever; a request left after
    // the fourth pass is dropped.
    for (int count = 0; count < 4; ++count) {
        FAgain = false;
        pass();
        if (!FAgain) {
            break;
        }
    }
    FRunning = false;
}

std::optional<TLogView::TChange> TLogView::Follow(const std::vector<std::string>& lines,
                                                  std::uint64_t revision) {
    if (FRevision == revision) {
        return std::nullopt;
    }
    FRevision = revision;
    // Example: the view held a, b, c and the log is now a, b, c, d, so the result is Redraw false,
    // From 3. A log cleared to x, y gives Redraw true, From 0.
    const bool grows =
        FLines > 0 && lines.size() >= FLines && lines.front() == FFirstLine && lines[FLines - 1] == FLastLine;
    TChange change{!grows, grows ? FLines : 0};
    FLines = lines.size();
    FFirstLine = lines.empty() ? std::string() : lines.front();
    FLastLine = lines.empty() ? std::string() : lines.back();
    return change;
}

}  // namespace integrator
