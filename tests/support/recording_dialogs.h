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

struct TRecordedChoice {
    std::string title;
    std::string text;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    // The row selected when the list opened, -1 for none.
    int initialRow = -1;
    std::optional<int> answer;
};

struct TRecordedSecretPrompt {
    std::string title;
    std::string prompt;
};

// A scripted answer to a secret's prompt: nullopt for a cancel.
struct TSecretAnswer {
    std::optional<std::string> secret;
    bool remember = false;
};

// A TDialogs for tests: it records every box, balloon, file pick, choice and secret prompt in the
// order they were shown, and answers picks, choices and prompts from scripts queued in advance. One
// with nothing left in its script is answered as a cancel, so an unexpected one shows up as a
// recorded call rather than a hang.
class TRecordingDialogs : public platform::TDialogs {
public:
    void MessageBox(const std::string& text, const std::string& caption,
                    platform::TMessageKind kind) override;
    void ShowBalloon(const std::string& title, const std::string& text) override;
    bool PickFile(const std::string& filter, const std::string& initialFolder, const std::string& initialFile,
                  std::string& chosen) override;
    std::optional<int> ChooseItem(const std::string& title, const std::string& text,
                                  const std::vector<std::string>& columns,
                                  const std::vector<std::vector<std::string>>& rows, int initialRow) override;
    std::optional<std::string> AskSecret(const std::string& title, const std::string& prompt,
                                         bool& remember) override;

    // Script for the next picks, answered first in, first out.
    void QueuePick(std::string chosen) { FScript.emplace_back(std::move(chosen)); }
    void QueuePickCancel() { FScript.emplace_back(std::nullopt); }
    std::size_t PendingPicks() const { return FScript.size(); }
    // Script for the next choices: a row index, -1 for a confirmation with no row, nullopt to cancel.
    void QueueChoice(std::optional<int> answer) { FChoiceScript.push_back(answer); }
    // Script for the next secret prompts.
    void QueueSecret(TSecretAnswer answer) { FSecretScript.push_back(std::move(answer)); }

    // Runs while a box is "open", after it was recorded. A real modal box runs its own message loop,
    // so timers fire inside it; a test reproduces that by pumping its event loop here.
    std::function<void(const TRecordedBox&)> OnMessageBox;
    // Runs while a secret's prompt is "open", after it was recorded, as OnMessageBox does for a box.
    std::function<void(const TRecordedSecretPrompt&)> OnSecretPrompt;

    const std::vector<TRecordedBox>& Boxes() const { return FBoxes; }
    const std::vector<TRecordedBalloon>& Balloons() const { return FBalloons; }
    const std::vector<TRecordedPick>& Picks() const { return FPicks; }
    const std::vector<TRecordedChoice>& Choices() const { return FChoices; }
    const std::vector<TRecordedSecretPrompt>& SecretPrompts() const { return FSecretPrompts; }

    // Every box, balloon and pick in the order shown, one line each: "box|caption|text",
    // "balloon|title|text", "pick|filter|answer" (an empty answer for a cancel), "choice|title|answer"
    // (the row index, empty for a cancel), "secret|title|prompt" (never the answer).
    const std::vector<std::string>& Sequence() const { return FSequence; }

    void Clear();

private:
    std::vector<TRecordedBox> FBoxes;
    std::vector<TRecordedBalloon> FBalloons;
    std::vector<TRecordedPick> FPicks;
    std::vector<std::string> FSequence;
    std::vector<TRecordedChoice> FChoices;
    std::vector<TRecordedSecretPrompt> FSecretPrompts;
    std::deque<std::optional<std::string>> FScript;
    std::deque<std::optional<int>> FChoiceScript;
    std::deque<TSecretAnswer> FSecretScript;
};

}  // namespace test_support
