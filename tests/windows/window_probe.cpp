// Reaches the integrator's main window from another process on the same desktop, as a user would:
// waits for it, brings a tab to the front with the keyboard or presses the close box, and writes
// where the window is on the screen (for a picture of it) into a file.
//   window_probe.exe OUTPUT TAB       TAB: 0 for the first tab shown, 1 for the next, ...
//   window_probe.exe OUTPUT close     the close box
//   window_probe.exe OUTPUT minimize  "Minimizar", then waits for the window to go to the tray
//   window_probe.exe OUTPUT open      the tray icon's "Abrir", then waits for the window to come back
// OUTPUT gets "left top right bottom" of the window; it is not written when the window never showed
// or did not do what was asked.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

struct TFound {
    HWND Window = nullptr;
    bool Hidden = false;
};

BOOL CALLBACK FindMain(HWND window, LPARAM found) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (std::wcscmp(name, L"PraveloSATPrincipal") == 0 &&
        (IsWindowVisible(window) || reinterpret_cast<TFound*>(found)->Hidden)) {
        reinterpret_cast<TFound*>(found)->Window = window;
        return FALSE;
    }
    return TRUE;
}

void Press(HWND control, WPARAM key) {
    PostMessageW(control, WM_KEYDOWN, key, 1);
    PostMessageW(control, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
    Sleep(150);
}

// The tab control moves its selection with the arrow keys and tells the window, as a click does.
bool ShowTab(HWND window, long index) {
    HWND tabs = FindWindowExW(window, nullptr, L"SysTabControl32", nullptr);
    if (tabs == nullptr) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        Press(tabs, VK_LEFT);
    }
    for (long i = index; i > 0; --i) {
        Press(tabs, VK_RIGHT);
    }
    Sleep(500);
    return true;
}

struct TButtonSearch {
    const wchar_t* Caption;
    HWND Button = nullptr;
};

BOOL CALLBACK FindCaption(HWND child, LPARAM search) {
    auto* wanted = reinterpret_cast<TButtonSearch*>(search);
    wchar_t caption[64] = {};
    GetWindowTextW(child, caption, 64);
    if (std::wcscmp(caption, wanted->Caption) == 0) {
        wanted->Button = child;
        return FALSE;
    }
    return TRUE;
}

HWND FindButton(HWND window, const wchar_t* caption) {
    TButtonSearch search{caption};
    EnumChildWindows(window, &FindCaption, reinterpret_cast<LPARAM>(&search));
    return search.Button;
}

bool WaitVisible(HWND window, bool visible) {
    for (int waited = 0; waited < 200; ++waited) {
        if ((IsWindowVisible(window) != FALSE) == visible) {
            return true;
        }
        Sleep(50);
    }
    return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fputs("usage: window_probe.exe OUTPUT TAB|close|minimize|open\n", stderr);
        return 2;
    }
    const bool open = std::wcscmp(argv[2], L"open") == 0;
    TFound found;
    // The window to bring back from the tray is hidden.
    found.Hidden = open;
    for (int waited = 0; waited < 600 && found.Window == nullptr; ++waited) {
        EnumWindows(&FindMain, reinterpret_cast<LPARAM>(&found));
        if (found.Window == nullptr) {
            Sleep(100);
        }
    }
    if (found.Window == nullptr) {
        return 1;
    }
    RECT frame;
    GetWindowRect(found.Window, &frame);
    if (std::wcscmp(argv[2], L"close") == 0) {
        PostMessageW(found.Window, WM_CLOSE, 0, 0);
    } else if (std::wcscmp(argv[2], L"minimize") == 0) {
        HWND button = FindButton(found.Window, L"Minimizar");
        if (button == nullptr) {
            return 1;
        }
        PostMessageW(button, BM_CLICK, 0, 0);
        if (!WaitVisible(found.Window, false)) {
            return 1;
        }
    } else if (open) {
        HWND tray = FindWindowW(L"PraveloTrayIconWindow", nullptr);
        if (tray == nullptr) {
            return 1;
        }
        // What choosing "Abrir" in the icon's menu sends.
        PostMessageW(tray, WM_COMMAND, 1, 0);
        if (!WaitVisible(found.Window, true)) {
            return 1;
        }
        GetWindowRect(found.Window, &frame);
    } else if (!ShowTab(found.Window, std::wcstol(argv[2], nullptr, 10))) {
        return 1;
    }
    FILE* output = _wfopen(argv[1], L"w");
    if (output == nullptr) {
        return 1;
    }
    std::fprintf(output, "%ld %ld %ld %ld\n", frame.left, frame.top, frame.right, frame.bottom);
    std::fclose(output);
    return 0;
}
