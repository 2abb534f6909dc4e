/*
 * Stands in for the platform dialogs in tests. Each call appends a typed record to its own vector
 * and one text line to the shared sequence. Picks, choices and secret prompts take their answers
 * from FIFO scripts, one per kind, and an empty script is read as a cancel. Boxes and secret
 * prompts are recorded before their optional handler runs, so anything the handler shows is
 * recorded after them.
 */
#include "tests/support/recording_dialogs.h"

namespace test_support {

void TRecordingDialogs::MessageBox(const std::string& text, const std::string& caption,
                                   platform::TMessageKind kind) {
    FBoxes.push_back({text, caption, kind});
    // Pushed before the handler runs, so a box that the handler shows appears after this one in
    // the sequence.
    FSequence.push_back("box|" + caption + "|" + text);
    if (OnMessageBox) {
        // A copy: the handler may show another box, which would move the vector's storage.
        const TRecordedBox shown = FBoxes.back();
        OnMessageBox(shown);
    }
}

void TRecordingDialogs::ShowBalloon(const std::string& title, const std::string& text) {
    FBalloons.push_back({title, text});
    FSequence.push_back("balloon|" + title + "|" + text);
}

bool TRecordingDialogs::PickFile(const std::string& filter, const std::string& initialFolder,
                                 const std::string& initialFile, std::string& chosen) {
    std::optional<std::string> answer;
    if (!FScript.empty()) {
        answer = std::move(FScript.front());
        FScript.pop_front();
    }
    FPicks.push_back({filter, initialFolder, initialFile, answer});
    FSequence.push_back("pick|" + filter + "|" + answer.value_or(""));
    // A cancel leaves `chosen` as the caller passed it.
    if (!answer) {
        return false;
    }
    chosen = *answer;
    return true;
}

std::optional<int> TRecordingDialogs::ChooseItem(const std::string& title, const std::string& text,
                                                 const std::vector<std::string>& columns,
                                                 const std::vector<std::vector<std::string>>& rows,
                                                 int initialRow) {
    std::optional<int> answer;
    if (!FChoiceScript.empty()) {
        answer = FChoiceScript.front();
        FChoiceScript.pop_front();
    }
    FChoices.push_back({title, text, columns, rows, initialRow, answer});
    // A -1 confirmation is written as "-1"; only a cancel leaves the answer empty.
    FSequence.push_back("choice|" + title + "|" + (answer ? std::to_string(*answer) : std::string()));
    return answer;
}

std::optional<std::string> TRecordingDialogs::AskSecret(const std::string& title, const std::string& prompt,
                                                        bool& remember) {
    TSecretAnswer answer;
    if (!FSecretScript.empty()) {
        answer = std::move(FSecretScript.front());
        FSecretScript.pop_front();
    }
    FSecretPrompts.push_back({title, prompt});
    FSequence.push_back("secret|" + title + "|" + prompt);
    if (OnSecretPrompt) {
        const TRecordedSecretPrompt shown = FSecretPrompts.back();
        OnSecretPrompt(shown);
    }
    // A cancel never reports remember: a queued {nullopt, true} returns nullopt with remember set
    // to false.
    remember = answer.secret && answer.remember;
    return answer.secret;
}

// Also drops any answers still queued, so a test must queue again after clearing; OnMessageBox and
// OnSecretPrompt stay set.
void TRecordingDialogs::Clear() {
    FBoxes.clear();
    FBalloons.clear();
    FPicks.clear();
    FSequence.clear();
    FChoices.clear();
    FSecretPrompts.clear();
    FScript.clear();
    FChoiceScript.clear();
    FSecretScript.clear();
}

}  // namespace test_support
