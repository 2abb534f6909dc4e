#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the windowed front-ends (Qt, Win32) share in mirroring the controls model on screen.

namespace integrator {

// Runs a window's model-to-screen pass until the model settles: showing the window runs FormShow,
// which may change the model again, so a refresh asked for while a pass runs is one more pass after
// it (four passes at the most).
class TRefreshPasses {
public:
    void Run(const std::function<void()>& pass);
    // True while a pass runs: what the window changes in its own controls then is not the user's doing.
    bool Running() const { return FRunning; }
    // Asks for one more pass once the one running ends.
    void Again() { FAgain = true; }

private:
    bool FRunning = false;
    bool FAgain = false;
};

// What a log view shows of the model's log (`TControls::mLog`), so it takes only the new lines. The
// log only grows between two clears: a view whose first and last lines are still in place takes the
// lines after them, anything else is drawn afresh.
class TLogView {
public:
    struct TChange {
        // Clear the view first.
        bool Redraw = false;
        // The first line to add.
        std::size_t From = 0;
    };

    // What the view must do to show `lines` at `revision`; nullopt when it already shows them.
    std::optional<TChange> Follow(const std::vector<std::string>& lines, std::uint64_t revision);

private:
    std::uint64_t FRevision = ~std::uint64_t{0};
    std::size_t FLines = 0;
    std::string FFirstLine;
    std::string FLastLine;
};

}  // namespace integrator
