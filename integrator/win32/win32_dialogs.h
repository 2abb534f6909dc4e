#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace integrator::win32 {

class TTrayIcon;

// The controls of the list dialog (ChooseItem) and of the secret's prompt (AskSecret). Both are
// standard dialogs (class "#32770"); the ids tell them apart and let tests and tools reach their parts.
inline constexpr int kChoiceTextId = 2001;
inline constexpr int kChoiceListId = 2002;
inline constexpr int kSecretPromptId = 2101;
inline constexpr int kSecretEditId = 2102;
inline constexpr int kSecretRememberId = 2103;
// OK and Cancelar of both are IDOK and IDCANCEL.

// The caption of the remember box of the secret's prompt.
inline constexpr const char* kRememberSecretCaption = "Guardar o PIN neste computador";

// Real modal boxes, pickers and prompts. Each runs the system's modal loop, which dispatches every
// message of the thread, so the core's timers keep firing while one is open.
class TWin32Dialogs : public platform::TDialogs {
public:
    // `owner` returns the window the boxes belong to (null when it is hidden), `beforeShow` runs
    // just before a box, picker or balloon shows, so the window and the tray icon show what led to it.
    TWin32Dialogs(TTrayIcon& tray, std::function<HWND()> owner, std::function<void()> beforeShow);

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
    HWND Owner() const;
    void BeforeShow() const;

    TTrayIcon& FTray;
    std::function<HWND()> FOwner;
    std::function<void()> FBeforeShow;
};

// The "Description|*.ext;*.other|..." filter as the common file dialog takes it: pairs of texts, each
// ended by a null, the list ended by a second null. Empty when there is no filter at all.
std::wstring ToWin32FileFilter(const std::string& filter);

}  // namespace integrator::win32
