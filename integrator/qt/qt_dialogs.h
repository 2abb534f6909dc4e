#pragma once

#include <functional>

#include <QWidget>

#include "platform/dialogs.h"

namespace integrator::qt {

class TTrayIcon;

// Real modal boxes, pickers and prompts. Each box and the file dialog run a nested Qt event loop, so the
// core's timers keep firing while they are open, exactly as it expects of a modal step.
class TQtDialogs : public platform::TDialogs {
public:
    // `parent` returns the window the boxes belong to (null when it is hidden), `beforeShow` runs
    // just before a box, picker or balloon shows, so the window and the tray icon show what led to it.
    TQtDialogs(TTrayIcon& tray, std::function<QWidget*()> parent, std::function<void()> beforeShow);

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

private:
    TTrayIcon& FTray;
    std::function<QWidget*()> FParent;
    std::function<void()> FBeforeShow;
};

// The text of a box as Qt shows it: a lone carriage return breaks the line, as it does in the
// system's own boxes.
QString MessageBoxText(const std::string& text);

}  // namespace integrator::qt
