#include "integrator/win32/tray_icon.h"

#include <shellapi.h>
#include <windowsx.h>

#include <cwchar>

#include "integrator/main_window.h"
#include "platform/win32/wide_text.h"

namespace integrator::win32 {

namespace {

constexpr UINT kIconId = 1;

// Fills one of the fixed text fields of NOTIFYICONDATAW, cutting a text too long for it without
// splitting a surrogate pair.
template <std::size_t N>
void CopyField(wchar_t (&field)[N], const std::wstring& text) {
    std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
    if (length < text.size() && length > 0 && IS_HIGH_SURROGATE(text[length - 1])) {
        --length;
    }
    std::wmemcpy(field, text.data(), length);
    field[length] = L'\0';
}

NOTIFYICONDATAW IconData(HWND window, UINT flags) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = kIconId;
    data.uFlags = flags;
    return data;
}

HINSTANCE ThisModule() {
    return GetModuleHandleW(nullptr);
}

}  // namespace

TTrayIcon::TTrayIcon() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &TTrayIcon::WindowProc;
    windowClass.hInstance = ThisModule();
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClass);  // A second icon finds the class registered: that is fine.
    // A hidden top-level window rather than a message-only one: only top-level windows hear the
    // "TaskbarCreated" broadcast of a restarted Explorer.
    FWindow = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              ThisModule(), this);
    FTaskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    FIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    FAvailable = FWindow != nullptr && Add();
}

TTrayIcon::~TTrayIcon() {
    if (FAvailable) {
        NOTIFYICONDATAW data = IconData(FWindow, 0);
        Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (FWindow != nullptr) {
        SetWindowLongPtrW(FWindow, GWLP_USERDATA, 0);
        DestroyWindow(FWindow);
    }
}

// Adds the icon hidden or shown as it should be: the icon is added once and then only shown or
// hidden, so whether the desktop has a notification area is known before the window first hides.
bool TTrayIcon::Add() {
    NOTIFYICONDATAW data = IconData(FWindow, NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_STATE | NIF_SHOWTIP);
    data.uCallbackMessage = kCallbackMessage;
    data.hIcon = FIcon;
    CopyField(data.szTip, platform::Utf8ToWide(kWindowCaption));
    data.dwState = FVisible ? 0 : NIS_HIDDEN;
    data.dwStateMask = NIS_HIDDEN;
    if (!Shell_NotifyIconW(NIM_ADD, &data)) {
        return false;
    }
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
    return true;
}

void TTrayIcon::SetVisible(bool visible) {
    FVisible = visible;
    if (!FAvailable) {
        return;
    }
    NOTIFYICONDATAW data = IconData(FWindow, NIF_STATE);
    data.dwState = visible ? 0 : NIS_HIDDEN;
    data.dwStateMask = NIS_HIDDEN;
    Shell_NotifyIconW(NIM_MODIFY, &data);
}

void TTrayIcon::ShowBalloon(const std::string& title, const std::string& text) {
    if (!FAvailable) {
        return;
    }
    NOTIFYICONDATAW data = IconData(FWindow, NIF_INFO);
    CopyField(data.szInfoTitle, platform::Utf8ToWide(title));
    CopyField(data.szInfo, platform::Utf8ToWide(text));
    data.dwInfoFlags = NIIF_INFO;
    Shell_NotifyIconW(NIM_MODIFY, &data);
}

void TTrayIcon::Command(UINT id) {
    // A copy: quitting may take this icon down while its handler runs.
    const std::function<void()> handler = id == kCommandOpen ? OnOpen : id == kCommandQuit ? OnQuit : nullptr;
    if (handler) {
        handler();
    }
}

void TTrayIcon::ShowMenu(POINT at) {
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) {
        return;
    }
    AppendMenuW(menu, MF_STRING, kCommandOpen, L"Abrir");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kCommandQuit, L"Encerrar");
    SetMenuDefaultItem(menu, kCommandOpen, FALSE);
    // Without the foreground the menu would not close when the user clicks elsewhere, and without
    // the WM_NULL after it a second right click would open it and close it at once.
    SetForegroundWindow(FWindow);
    TrackPopupMenuEx(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, FWindow, nullptr);
    PostMessageW(FWindow, WM_NULL, 0, 0);
    DestroyMenu(menu);
}

LRESULT TTrayIcon::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kCallbackMessage) {
        // Version 4 puts the event in the low word and the anchor point in wParam; the older
        // versions pass the mouse message alone, so the low word reads the same.
        switch (LOWORD(lParam)) {
            case NIN_SELECT:
            case NIN_KEYSELECT:
            case WM_LBUTTONDBLCLK:
                Command(kCommandOpen);
                break;
            case WM_CONTEXTMENU:
                ShowMenu(POINT{GET_X_LPARAM(wParam), GET_Y_LPARAM(wParam)});
                break;
            case WM_RBUTTONUP: {
                POINT at{};
                GetCursorPos(&at);
                ShowMenu(at);
                break;
            }
            default:
                break;
        }
        return 0;
    }
    if (message == WM_COMMAND && HIWORD(wParam) == 0) {
        Command(LOWORD(wParam));
        return 0;
    }
    if (FTaskbarCreated != 0 && message == FTaskbarCreated) {
        // Explorer restarted (or started late, or rebuilt its task bar): the icon is added again. One
        // the shell still knows would make the add fail, so it goes first.
        NOTIFYICONDATAW data = IconData(FWindow, 0);
        Shell_NotifyIconW(NIM_DELETE, &data);
        FAvailable = Add();
        return 0;
    }
    return DefWindowProcW(FWindow, message, wParam, lParam);
}

LRESULT CALLBACK TTrayIcon::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TTrayIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr || self->FWindow == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    return self->Handle(message, wParam, lParam);
}

}  // namespace integrator::win32
