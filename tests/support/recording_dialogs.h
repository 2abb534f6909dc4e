#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace test_support {

struct TRecordedBox {
    std::string text;
    std::string caption;
    platform::TMessageKind kind;
};

struct TRecordedBalloon {
    std::string title;
    std::string text;
};

struct TRecordedPick {
    std::string filter;
    std::string initialFolder;
    std::string initialFile;
    // What the script answered: the chosen file, or nothing when the pick was cancelled.
    std::optional<std::string> answer;
};

// A TDialogs for tests: it records every box, balloon and file pick in the order they were shown,
// and answers picks from a script queued in advance. A pick with nothing left in the script is
// answered as a cancel, so an unexpected pick shows up as a recorded pick rather than a hang.
class TRecordingDialogs : public platform::TDialogs {
public:
    void MessageBox(const std::string& text, const std::string& caption,
                    platform::TMessageKind kind) override;
    void ShowBalloon(const std::string& title, const std::string& text) override;
    bool PickFile(const std::string& filter, const std::string& initialFolder, const std::string& initialFile,
                  std::string& chosen) override;

    // Script for the next picks, answered first in, first out.
    void QueuePick(std::string chosen) { FScript.emplace_back(std::move(chosen)); }
    void QueuePickCancel() { FScript.emplace_back(std::nullopt); }
    std::size_t PendingPicks() const { return FScript.size(); }

    // Runs while a box is "open", after it was recorded. A real modal box runs its own message loop,
    // so timers fire inside it; a test reproduces that by pumping its event loop here.
    std::function<void(const TRecordedBox&)> OnMessageBox;

    const std::vector<TRecordedBox>& Boxes() const { return FBoxes; }
    const std::vector<TRecordedBalloon>& Balloons() const { return FBalloons; }
    const std::vector<TRecordedPick>& Picks() const { return FPicks; }

    // Every box, balloon and pick in the order shown, one line each: "box|caption|text",
    // "balloon|title|text", "pick|filter|answer" (an empty answer for a cancel).
    const std::vector<std::string>& Sequence() const { return FSequence; }

    void Clear();

private:
    std::vector<TRecordedBox> FBoxes;
    std::vector<TRecordedBalloon> FBalloons;
    std::vector<TRecordedPick> FPicks;
    std::vector<std::string> FSequence;
    std::deque<std::optional<std::string>> FScript;
};

}  // namespace test_support
