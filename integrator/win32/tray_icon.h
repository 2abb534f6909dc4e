#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "integrator/win32/main_window.h"

namespace integrator::win32 {

// The notification-area icon with its menu "Abrir", a separator, "Encerrar". A click, a double click
// or "Abrir" runs `OnOpen`, "Encerrar" runs `OnQuit`. The icon lives on a hidden window of its own,
// which also hears Explorer's restart and puts the icon back. On a desktop without a notification area
// the icon is never added (`Available()` is false); the window then stays reachable on the task bar.
class TTrayIcon : public TTrayPresence {
public:
    // The menu's commands, also sent as WM_COMMAND to `Window()` (what the menu itself does).
    static constexpr UINT kCommandOpen = 1;
    static constexpr UINT kCommandQuit = 2;
    // The message the shell sends to `Window()` for clicks on the icon.
    static constexpr UINT kCallbackMessage = WM_APP + 1;
    // The class of `Window()`, for finding it from outside.
    static constexpr const wchar_t* kWindowClass = L"PraveloTrayIconWindow";

    TTrayIcon();
    ~TTrayIcon() override;
    TTrayIcon(const TTrayIcon&) = delete;
    TTrayIcon& operator=(const TTrayIcon&) = delete;

    bool Available() const override { return FAvailable; }
    void SetVisible(bool visible) override;
    bool Visible() const { return FVisible; }
    void ShowBalloon(const std::string& title, const std::string& text);

    // Runs a menu command as if it had been chosen (kCommandOpen, kCommandQuit).
    void Command(UINT id);
    HWND Window() const { return FWindow; }

    std::function<void()> OnOpen;
    std::function<void()> OnQuit;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    bool Add();
    void ShowMenu(POINT at);

    HWND FWindow = nullptr;
    HICON FIcon = nullptr;
    UINT FTaskbarCreated = 0;
    bool FAvailable = false;
    bool FVisible = false;
};

}  // namespace integrator::win32
