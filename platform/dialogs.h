#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class TMessageKind { Information, Warning, Error };

// What the user is shown besides the main window: modal message boxes, the tray balloon, the file
// picker, a list to choose from and a secret's prompt. A graphical implementation runs its own event loop
// inside `MessageBox`, so timers keep firing while the box is open; callers must expect re-entry there, as
// with any modal box.
class TDialogs {
public:
    virtual ~TDialogs() = default;

    // A modal box with an OK button; returns when the user closes it.
    virtual void MessageBox(const std::string& text, const std::string& caption, TMessageKind kind) = 0;

    // Shows the tray balloon (or the platform's notification) with a title and a text.
    virtual void ShowBalloon(const std::string& title, const std::string& text) = 0;

    // Lets the user choose an existing file. `filter` uses the "Description|*.ext" form; the picker
    // starts in `initialFolder` with `initialFile` selected. Returns false when the user cancels.
    virtual bool PickFile(const std::string& filter, const std::string& initialFolder,
                          const std::string& initialFile, std::string& chosen) = 0;

    // Lets the user choose one row of a table (one text per column in each row), `initialRow` selected
    // when it opens (-1: none). Returns the row's index, -1 when the user confirmed with no row
    // selected, nullopt when the user cancelled.
    virtual std::optional<int> ChooseItem(const std::string& title, const std::string& text,
                                          const std::vector<std::string>& columns,
                                          const std::vector<std::vector<std::string>>& rows,
                                          int initialRow) = 0;

    // Asks for a secret (a PIN) without showing it. `remember` comes back true when the user asked
    // for it to be kept on this computer. nullopt when the user cancelled.
    virtual std::optional<std::string> AskSecret(const std::string& title, const std::string& prompt,
                                                 bool& remember) = 0;
};

}  // namespace platform
