#pragma once

#include <string>

namespace platform {

enum class TMessageKind { Information, Warning, Error };

// What the user is shown besides the main window: modal message boxes, the tray balloon and the
// file picker. A graphical implementation runs its own event loop inside `MessageBox`, so timers
// keep firing while the box is open; callers must expect re-entry there, as with any modal box.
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
};

}  // namespace platform
