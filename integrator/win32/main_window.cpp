/*
 * Builds the Win32 main window and keeps it in step with a model of its controls (`TControls`).
 * The constructor registers a window class and a page class, then creates the tab strip, one page
 * window per tab and the status line. `Add` creates each page control and records its 96-DPI place
 * in `FPlaces`, so `Layout` can rescale every control when the DPI changes. User input goes
 * through `OnCommand`, which writes into the model and calls `TWindowOperations` via `Call`;
 * `Call` then runs `Refresh`, which pushes the model back onto every control and changes only what
 * differs. Handlers ignore notifications while `FPasses` is running a pass. Window and tray
 * visibility follow the model only after `Start`.
 */
#include "integrator/win32/main_window.h"

#include <commctrl.h>

#include <stdexcept>

#include "integrator/main_window.h"
#include "integrator/win32/window_event_loop.h"
#include "integrator/window_operations.h"
#include "platform/win32/wide_text.h"

namespace integrator::win32 {

namespace {

// Both classes are registered in the constructor. Pages use `PageProc`, and the main window uses
// `WindowProc`.
constexpr wchar_t kWindowClass[] = L"PraveloSATPrincipal";
constexpr wchar_t kPageClass[] = L"PraveloSATPagina";
// The control's name, for the error reports: a pointer to a string literal kept as a property.
constexpr wchar_t kNameProperty[] = L"PraveloSAT.Nome";
// `FGrey` and `FYellow` are made from these colours and handed back from WM_CTLCOLORSTATIC for the
// status line and `Label2`.
constexpr COLORREF kStatusGrey = RGB(0xD4, 0xD0, 0xC8);
constexpr COLORREF kYellow = RGB(0xFF, 0xFF, 0x00);

// `TabSlot` uses the enumerator's value as the index into `FPages` and `pageNames`, so those
// arrays follow the enum's order.
constexpr TTab kAllTabs[] = {TTab::Login, TTab::DadosSAT, TTab::DadosNfe, TTab::LogComandos};

// The final return covers a value outside the four enumerators.
const wchar_t* TabCaption(TTab tab) {
    switch (tab) {
        case TTab::Login:
            return L"Login";
        case TTab::DadosSAT:
            return L"Dados do SAT CFe";
        case TTab::DadosNfe:
            return L"Certificado A3";
        case TTab::LogComandos:
            return L"Log de comandos";
    }
    return L"";
}

int TabSlot(TTab tab) {
    return static_cast<int>(tab);
}

// The DPI of a window, of its monitor before it exists, or of the screen on a system older than
// Windows 10, whose per-monitor functions are looked up rather than linked.
unsigned WindowDpi(HWND window) {
    using TGetDpiForWindow = UINT(WINAPI*)(HWND);
    // Being static, the lookup runs once per process. The pointer is null where user32 does not
    // export the function.
    static const auto getDpiForWindow = reinterpret_cast<TGetDpiForWindow>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (window != nullptr && getDpiForWindow != nullptr) {
        // A zero answer, like a missing function or a null window, falls back to the screen's DPI.
        if (const UINT dpi = getDpiForWindow(window); dpi != 0) {
            return dpi;
        }
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // Falls back to 96 when the device caps give nothing positive.
    return dpi > 0 ? static_cast<unsigned>(dpi) : 96;
}

// The buffer holds one extra character for the terminator. It is then cut to the count
// `GetWindowTextW` actually copied, which may be below the reported length.
std::wstring WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
    return text;
}

// Calls `ShowWindow` or `EnableWindow` only when the state differs, so an unchanged control
// receives no messages.
void SyncState(HWND window, const TControl& control) {
    // The window's own flag: a control on a page that is not shown is not visible on screen either.
    if (((GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0) != control.Visible) {
        // `SW_SHOWNA` shows the control without activating it, so the keyboard focus stays where
        // the user left it.
        ShowWindow(window, control.Visible ? SW_SHOWNA : SW_HIDE);
    }
    if ((IsWindowEnabled(window) != FALSE) != control.Enabled) {
        EnableWindow(window, control.Enabled ? TRUE : FALSE);
    }
}

// Writing only on a difference leaves untouched the caret and selection of an edit the user is
// typing in.
void SyncText(HWND window, const std::string& text) {
    const std::wstring wanted = platform::Utf8ToWide(text);
    if (WindowText(window) != wanted) {
        SetWindowTextW(window, wanted.c_str());
    }
}

void SyncEdit(HWND edit, const TControl& control) {
    SyncState(edit, control);
    SyncText(edit, control.Text);
}

void SyncCaption(HWND window, const TControl& control) {
    SyncState(window, control);
    SyncText(window, control.Caption);
}

// Also used for the radio buttons. They are plain `BS_RADIOBUTTON`, so their check mark comes only
// from the model.
void SyncCheck(HWND button, const TControl& control) {
    SyncCaption(button, control);
    const WPARAM wanted = control.Checked ? BST_CHECKED : BST_UNCHECKED;
    if (static_cast<WPARAM>(SendMessageW(button, BM_GETCHECK, 0, 0)) != wanted) {
        SendMessageW(button, BM_SETCHECK, wanted, 0);
    }
}

// The items are compared by count and then text by text. Any difference clears the whole list and
// refills it from `control.Items`. The selection is set afterwards, so a refilled list gets
// `ItemIndex` again; an `ItemIndex` of -1 leaves nothing selected.
void SyncCombo(HWND combo, const TControl& control) {
    SyncState(combo, control);
    const auto count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    bool same = count == static_cast<int>(control.Items.size());
    for (int i = 0; same && i < count; ++i) {
        const auto length = static_cast<int>(SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0));
        // A negative length (CB_ERR) is treated as an empty item.
        std::wstring item(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
        SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item.data()));
        item.resize(static_cast<std::size_t>(length > 0 ? length : 0));
        same = item == platform::Utf8ToWide(control.Items[static_cast<std::size_t>(i)]);
    }
    if (!same) {
        SendMessageW(combo, CB_RESETCONTENT, 0, 0);
        for (const std::string& item : control.Items) {
            const std::wstring wide = platform::Utf8ToWide(item);
            SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
        }
    }
    if (static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0)) != control.ItemIndex) {
        SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(control.ItemIndex), 0);
    }
}

// The lines of the log as the edit control shows them: one per line, CR LF between them.
std::wstring LogText(const std::vector<std::string>& lines, std::size_t from, bool leadingBreak) {
    std::wstring text;
    for (std::size_t i = from; i < lines.size(); ++i) {
        // `leadingBreak` is set when appending after text already in the box. For example, lines
        // {a, b, c} with `from` 1 give "\r\nb\r\nc".
        if (i > from || leadingBreak) {
            text += L"\r\n";
        }
        text += platform::Utf8ToWide(lines[i]);
    }
    return text;
}

// The height is scaled from `baseDpi` to `dpi`, then by `percent`, and `MulDiv` rounds to the
// nearest. For example, -12 at 96 going to 144 DPI gives -18, and at 120 percent gives -22.
HFONT CreateScaledFont(const LOGFONTW& base, unsigned dpi, unsigned baseDpi, int weight, int percent) {
    LOGFONTW font = base;
    font.lfHeight =
        MulDiv(MulDiv(base.lfHeight, static_cast<int>(dpi), static_cast<int>(baseDpi)), percent, 100);
    font.lfWeight = weight;
    return CreateFontIndirectW(&font);
}

}  // namespace

// Returns the name the controls carry as a property, or the class name for a window without one; a
// null window gives an empty string.
std::string WindowName(HWND window) {
    if (window == nullptr) {
        return {};
    }
    if (const auto* name = static_cast<const wchar_t*>(GetPropW(window, kNameProperty))) {
        return platform::WideToUtf8(name);
    }
    // A class name longer than 127 characters is cut short.
    wchar_t className[128] = {};
    GetClassNameW(window, className, 128);
    return platform::WideToUtf8(className);
}

TMainWindow::TMainWindow(TControls& controls, TWindowOperations& operations, TWindowEventLoop& loop,
                         TTrayPresence& tray)
    : FControls(controls), FOperations(operations), FLoop(loop), FTray(tray) {
    // The tab and standard control classes must be registered before `WC_TABCONTROLW` and the
    // other controls are created.
    INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&classes);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    // Uses the executable's icon resource 1, or the stock application icon when the resource is
    // absent.
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    if (windowClass.hIcon == nullptr) {
        windowClass.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    }
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClass);
    // The page class copies the cursor, background and instance of the main class, then swaps the
    // procedure, icon and name.
    WNDCLASSEXW pageClass = windowClass;
    pageClass.lpfnWndProc = &PageProc;
    pageClass.hIcon = nullptr;
    pageClass.lpszClassName = kPageClass;
    RegisterClassExW(&pageClass);

    // Both brushes live until the destructor, because WM_CTLCOLORSTATIC returns them without
    // giving up ownership.
    FYellow = CreateSolidBrush(kYellow);
    FGrey = CreateSolidBrush(kStatusGrey);
    const std::wstring caption = platform::Utf8ToWide(kWindowCaption);
    // A fixed-size dialog with only a close box; WS_EX_CONTROLPARENT lets Tab walk into the pages.
    FWindow = CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, caption.c_str(),
                              WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, CW_USEDEFAULT,
                              CW_USEDEFAULT, kClientWidth, kClientHeight, nullptr, nullptr, instance, this);
    // `this` goes in as the creation parameter, so `WindowProc` has already set `FWindow` at
    // WM_NCCREATE; null means creation failed. The size given is the 96-DPI client size, which
    // `ApplyDpi` corrects below.
    if (FWindow == nullptr) {
        throw std::runtime_error("cannot create the main window");
    }
    // The pointer must outlive the window, so only string literals are stored as names.
    SetPropW(FWindow, kNameProperty, const_cast<wchar_t*>(L"frmPrincipal"));
    CreateControls();
    // The items first: the pages' place under the tab strip depends on them.
    RefreshTabs();
    // Resizes the frame so the client area is `kClientWidth` by `kClientHeight` scaled to the
    // window's DPI, and lays out every control.
    ApplyDpi(WindowDpi(FWindow));

    // Centred on the work area of the screen it opens on.
    RECT frame;
    // Centring example: a work area from 0 to 1920 and a frame 400 wide give a left edge of 760.
    GetWindowRect(FWindow, &frame);
    MONITORINFO monitor{sizeof(MONITORINFO), {}, {}, 0};
    GetMonitorInfoW(MonitorFromWindow(FWindow, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& area = monitor.rcWork;
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    SetWindowPos(FWindow, nullptr, area.left + (area.right - area.left - width) / 2,
                 area.top + (area.bottom - area.top - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The first sync from the model. Until `Start`, `RefreshWindowState` does nothing, so the
    // window, created without WS_VISIBLE, stays hidden.
    Refresh();
}

// The user data is cleared first so messages sent during `DestroyWindow` reach `DefWindowProcW`
// instead of this half-destroyed object. Fonts and brushes are deleted only after the window using
// them is gone.
TMainWindow::~TMainWindow() {
    if (FWindow != nullptr) {
        SetWindowLongPtrW(FWindow, GWLP_USERDATA, 0);
        DestroyWindow(FWindow);
    }
    DeleteFonts();
    DeleteObject(FYellow);
    DeleteObject(FGrey);
}

// The control becomes a child of its tab's page, with `id` as its HMENU, so `GetDlgItem` on that
// page finds it. The place is stored in 96-DPI units for `Layout` to scale. Creation failure
// throws.
HWND TMainWindow::Add(TTab tab, TControlId id, const wchar_t* className, const wchar_t* name, DWORD style,
                      int x, int y, int width, int height, DWORD exStyle) {
    HWND parent = FPages[TabSlot(tab)];
    HWND control = CreateWindowExW(exStyle, className, L"", WS_CHILD | WS_VISIBLE | style, x, y, width,
                                   height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   GetModuleHandleW(nullptr), nullptr);
    if (control == nullptr) {
        throw std::runtime_error("cannot create a control of the main window");
    }
    // `name` must be a string literal, because only the pointer is kept.
    SetPropW(control, kNameProperty, const_cast<wchar_t*>(name));
    FPlaces.push_back({id, tab, x, y, width, height});
    return control;
}

void TMainWindow::CreateControls() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // Created with zero size; `Layout` gives it its place.
    HWND tabs = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP,
                                0, 0, 0, 0, FWindow, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdTabs)),
                                instance, nullptr);
    SetPropW(tabs, kNameProperty, const_cast<wchar_t*>(L"PageControl1"));
    static const wchar_t* const pageNames[] = {L"tsLogin", L"tsDadosSAT", L"tsDadosNfe", L"tsLog"};
    for (TTab tab : kAllTabs) {
        // Pages are created without WS_VISIBLE, and `ShowPageOf` shows one at a time.
        HWND page = CreateWindowExW(WS_EX_CONTROLPARENT, kPageClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0,
                                    0, FWindow, nullptr, instance, this);
        SetPropW(page, kNameProperty, const_cast<wchar_t*>(pageNames[TabSlot(tab)]));
        // Raised to the top of the sibling order so the page paints over the tab strip's display
        // area.
        SetWindowPos(page, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        FPages[TabSlot(tab)] = page;
    }
    HWND status = CreateWindowExW(
        0, WC_STATICW, L"", WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, 0, 0, 0, FWindow,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdLbinfo)), instance, nullptr);
    SetPropW(status, kNameProperty, const_cast<wchar_t*>(L"lbinfo"));

    // Positions inside a page of about 359 by 392 at 96 DPI.
    constexpr DWORD label = SS_LEFT | SS_NOPREFIX;
    constexpr DWORD edit = WS_TABSTOP | ES_AUTOHSCROLL;
    constexpr DWORD button = WS_TABSTOP | BS_PUSHBUTTON;
    constexpr DWORD list = WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
    Add(TTab::Login, kIdLbFacaLogin, WC_STATICW, L"lbFacaLogin", SS_CENTER | SS_NOPREFIX, 8, 20, 343, 26);
    Add(TTab::Login, kIdLbLogin, WC_STATICW, L"lbLogin", label, 16, 67, 60, 18);
    Add(TTab::Login, kIdEdtEmail, WC_EDITW, L"edtEmail", edit, 80, 64, 262, 23, WS_EX_CLIENTEDGE);
    Add(TTab::Login, kIdLbSenha, WC_STATICW, L"lbSenha", label, 16, 100, 60, 18);
    HWND password = Add(TTab::Login, kIdEdtSenha, WC_EDITW, L"edtSenha", edit | ES_PASSWORD, 80, 97, 262, 23,
                        WS_EX_CLIENTEDGE);
    // Sets '*' as the mask instead of the system's default character.
    SendMessageW(password, EM_SETPASSWORDCHAR, L'*', 0);
    // Only the first option of each pair has WS_TABSTOP, so Tab reaches the pair once. The options
    // are not auto buttons, so `OnCommand` and the model decide which is checked.
    Add(TTab::Login, kIdRbNfe, WC_BUTTONW, L"rbNfe", WS_TABSTOP | BS_RADIOBUTTON, 16, 134, 120, 20);
    Add(TTab::Login, kIdRbSat, WC_BUTTONW, L"rbSat", BS_RADIOBUTTON, 144, 134, 80, 20);
    Add(TTab::Login, kIdBtIniciar, WC_BUTTONW, L"btIniciar", button, 16, 170, 158, 30);
    Add(TTab::Login, kIdButton2, WC_BUTTONW, L"Button2", button, 184, 170, 158, 30);
    Add(TTab::Login, kIdLabel2, WC_STATICW, L"Label2", SS_CENTER | SS_NOPREFIX, 8, 330, 343, 40);

    Add(TTab::DadosSAT, kIdLbModelo, WC_STATICW, L"lbModelo", label, 12, 14, 200, 18);
    Add(TTab::DadosSAT, kIdCbModeloSAT, WC_COMBOBOXW, L"cbModeloSAT", list, 12, 33, 335, 320);
    Add(TTab::DadosSAT, kIdLbDll, WC_STATICW, L"lbDll", label, 12, 70, 200, 18);
    Add(TTab::DadosSAT, kIdEdNomeDLL, WC_EDITW, L"edNomeDLL", edit, 12, 89, 300, 23, WS_EX_CLIENTEDGE);
    Add(TTab::DadosSAT, kIdSbNomeDLL, WC_BUTTONW, L"sbNomeDLL", button, 316, 88, 31, 25);
    Add(TTab::DadosSAT, kIdCbxModelo, WC_COMBOBOXW, L"cbxModelo", list, 12, 126, 335, 200);
    Add(TTab::DadosSAT, kIdButton1, WC_BUTTONW, L"Button1", button, 12, 164, 140, 30);

    Add(TTab::DadosNfe, kIdLbCertificado, WC_STATICW, L"lbCertificado", label, 12, 12, 335, 34);
    Add(TTab::DadosNfe, kIdEdtNumCertificado, WC_EDITW, L"edtNumCertificado", edit, 12, 48, 300, 23,
        WS_EX_CLIENTEDGE);
    Add(TTab::DadosNfe, kIdBitBtn1, WC_BUTTONW, L"BitBtn1", button, 316, 47, 31, 25);
    // Its caption comes from `rgAmbiente` through `RefreshAmbiente`.
    Add(TTab::DadosNfe, kIdRgAmbiente, WC_BUTTONW, L"rgAmbiente", BS_GROUPBOX, 12, 84, 335, 74);
    Add(TTab::DadosNfe, kIdRgAmbiente0, WC_BUTTONW, L"rgAmbiente0", WS_TABSTOP | BS_RADIOBUTTON, 26, 104, 300,
        20);
    Add(TTab::DadosNfe, kIdRgAmbiente1, WC_BUTTONW, L"rgAmbiente1", BS_RADIOBUTTON, 26, 128, 300, 20);
    Add(TTab::DadosNfe, kIdGbNfce, WC_BUTTONW, L"gbNfce", BS_GROUPBOX, 12, 168, 335, 88);
    Add(TTab::DadosNfe, kIdLbIdCsc, WC_STATICW, L"lbIdCsc", label, 26, 193, 50, 18);
    Add(TTab::DadosNfe, kIdEdtIDCSC, WC_EDITW, L"edtIDCSC", edit, 80, 190, 255, 23, WS_EX_CLIENTEDGE);
    Add(TTab::DadosNfe, kIdLbCsc, WC_STATICW, L"lbCsc", label, 26, 225, 50, 18);
    HWND csc = Add(TTab::DadosNfe, kIdEdtCSC, WC_EDITW, L"edtCSC", edit | ES_PASSWORD, 80, 222, 255, 23,
                   WS_EX_CLIENTEDGE);
    // The CSC is a secret like the password: masked the same way.
    SendMessageW(csc, EM_SETPASSWORDCHAR, L'*', 0);

    // Auto check boxes toggle themselves; `OnCommand` copies the new state into the model.
    Add(TTab::LogComandos, kIdChkSaveLog, WC_BUTTONW, L"chkSaveLog", WS_TABSTOP | BS_AUTOCHECKBOX, 8, 8, 170,
        20);
    Add(TTab::LogComandos, kIdChkLogDetalhado, WC_BUTTONW, L"chkLogDetalhado", WS_TABSTOP | BS_AUTOCHECKBOX,
        186, 8, 150, 20);
    HWND log = Add(
        TTab::LogComandos, kIdMLog, WC_EDITW, L"mLog",
        WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | ES_AUTOVSCROLL,
        8, 34, 343, 350, WS_EX_CLIENTEDGE);
    // A multi-line box holds 32 KB of text unless told otherwise; the log grows all day.
    SendMessageW(log, EM_SETLIMITTEXT, 0, 0);

    // Fixed captions that no model control carries.
    SetWindowTextW(Control(kIdLbLogin), L"Login:");
    SetWindowTextW(Control(kIdLbModelo), L"Modelo SAT:");
    SetWindowTextW(Control(kIdLbDll), L"Local DLL:");
    SetWindowTextW(Control(kIdLbCertificado), L"Informe o número de série do certificado digital:");
    SetWindowTextW(Control(kIdGbNfce), L"NFC-e");
    SetWindowTextW(Control(kIdLbIdCsc), L"IdCSC");
    SetWindowTextW(Control(kIdLbCsc), L"CSC");
}

// The tab strip and status line are children of the main window. Page controls are found through
// `FPlaces`, which knows their page. An id that `Add` never saw gives null.
HWND TMainWindow::Control(TControlId id) const {
    if (id == kIdTabs || id == kIdLbinfo) {
        return GetDlgItem(FWindow, id);
    }
    for (const TPlace& place : FPlaces) {
        if (place.Id == id) {
            return GetDlgItem(FPages[TabSlot(place.Tab)], id);
        }
    }
    return nullptr;
}

HWND TMainWindow::Page(TTab tab) const {
    return FPages[TabSlot(tab)];
}

// For example, at 144 DPI a value of 20 becomes 30.
int TMainWindow::Scale(int value) const {
    return MulDiv(value, static_cast<int>(FDpi), 96);
}

// The system message font is sized for `systemDpi`, so each font is rescaled from that to `FDpi`.
// The log font is 8 points at `systemDpi` (-11 at 96 DPI, negative meaning character height)
// before the same rescale.
void TMainWindow::MakeFonts() {
    DeleteFonts();
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    // The system's metrics are those of the primary screen's DPI at log-on.
    const unsigned systemDpi = WindowDpi(nullptr);
    const LOGFONTW& base = metrics.lfMessageFont;
    FFont = CreateScaledFont(base, FDpi, systemDpi, base.lfWeight, 100);
    FBoldFont = CreateScaledFont(base, FDpi, systemDpi, FW_BOLD, 100);
    FTitleFont = CreateScaledFont(base, FDpi, systemDpi, FW_BOLD, 120);
    LOGFONTW mono{};
    mono.lfHeight = -MulDiv(8, static_cast<int>(systemDpi), 72);
    mono.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    mono.lfCharSet = DEFAULT_CHARSET;
    wcscpy(mono.lfFaceName, L"Consolas");
    FLogFont = CreateScaledFont(mono, FDpi, systemDpi, FW_NORMAL, 100);
}

// Each handle is set to null after deletion, so a later call, such as the destructor's after
// `MakeFonts`, deletes nothing twice.
void TMainWindow::DeleteFonts() {
    for (HFONT* font : {&FFont, &FBoldFont, &FTitleFont, &FLogFont}) {
        if (*font != nullptr) {
            DeleteObject(*font);
            *font = nullptr;
        }
    }
}

// The order matters. `FDpi` is set first because `Scale` and `MakeFonts` read it, and the fonts
// are made before `Layout` hands them to the controls. `AdjustWindowRectEx` turns the scaled
// client size into the frame size for the window's current styles.
void TMainWindow::ApplyDpi(unsigned dpi) {
    FDpi = dpi;
    MakeFonts();
    RECT frame{0, 0, Scale(kClientWidth), Scale(kClientHeight)};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(FWindow, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(FWindow, GWL_EXSTYLE)));
    SetWindowPos(FWindow, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Layout();
}

// The strip's rectangle is mapped into main-window coordinates. `TCM_ADJUSTRECT` with FALSE then
// shrinks it to the display area, which every page is given. `Layout` uses the returned area to
// stretch the log and anchor `Label2`.
RECT TMainWindow::PlacePages() {
    // The pages cover the tab control's display area, which depends on its items' font and rows.
    HWND tabs = GetDlgItem(FWindow, kIdTabs);
    RECT pageArea;
    GetWindowRect(tabs, &pageArea);
    MapWindowPoints(nullptr, FWindow, reinterpret_cast<POINT*>(&pageArea), 2);
    SendMessageW(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&pageArea));
    for (HWND page : FPages) {
        SetWindowPos(page, HWND_TOP, pageArea.left, pageArea.top, pageArea.right - pageArea.left,
                     pageArea.bottom - pageArea.top, SWP_NOACTIVATE);
    }
    return pageArea;
}

void TMainWindow::Layout() {
    RECT client;
    GetClientRect(FWindow, &client);
    // The status line is 20 pixels high at 96 DPI, and the strip leaves 4 pixels of margin around
    // itself.
    const int statusHeight = Scale(20);
    HWND tabs = GetDlgItem(FWindow, kIdTabs);
    // The font is set before the strip is moved, because its display area, and so `PlacePages`,
    // depends on the item font.
    SendMessageW(tabs, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
    RECT tabArea{Scale(4), Scale(4), client.right - Scale(4), client.bottom - statusHeight - Scale(4)};
    MoveWindow(tabs, tabArea.left, tabArea.top, tabArea.right - tabArea.left, tabArea.bottom - tabArea.top,
               TRUE);
    const RECT pageArea = PlacePages();
    HWND status = GetDlgItem(FWindow, kIdLbinfo);
    SendMessageW(status, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
    MoveWindow(status, 0, client.bottom - statusHeight, client.right, statusHeight, TRUE);

    const int pageWidth = pageArea.right - pageArea.left;
    const int pageHeight = pageArea.bottom - pageArea.top;
    for (const TPlace& place : FPlaces) {
        HWND control = GetDlgItem(FPages[TabSlot(place.Tab)], place.Id);
        HFONT font = FFont;
        if (place.Id == kIdLbFacaLogin) {
            font = FTitleFont;
        } else if (place.Id == kIdLabel2) {
            font = FBoldFont;
        } else if (place.Id == kIdMLog) {
            font = FLogFont;
        }
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        int width = Scale(place.Width);
        int height = Scale(place.Height);
        int y = Scale(place.Y);
        // The log and `Label2` follow the page's real size instead of their stored one. At 96 DPI
        // with a 359 by 392 page, the log at x 8, y 34 gets 343 by 350, which matches its stored
        // size.
        if (place.Id == kIdMLog) {
            // The log fills what the page leaves below the check boxes.
            width = pageWidth - 2 * Scale(place.X);
            height = pageHeight - y - Scale(8);
        } else if (place.Id == kIdLabel2) {
            y = pageHeight - height - Scale(8);
        }
        MoveWindow(control, Scale(place.X), y, width, height, TRUE);
    }
    // Repaints the whole window after the move and the font changes.
    InvalidateRect(FWindow, nullptr, TRUE);
}

// WM_NCCREATE carries the `this` passed to `CreateWindowExW`, and it is stored as the window's
// user data. Messages before it, and after the destructor clears the user data, go to
// `DefWindowProcW`.
LRESULT CALLBACK TMainWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        static_cast<TMainWindow*>(create->lpCreateParams)->FWindow = window;
    }
    auto* self = reinterpret_cast<TMainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    return self->Handle(message, wParam, lParam);
}

// A page hands what its controls report to the main window, which owns every rule.
LRESULT CALLBACK TMainWindow::PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Page controls are not children of the main window, so their notifications and colour
    // requests are passed on for `Handle` to treat as its own.
    switch (message) {
        case WM_COMMAND:
        case WM_NOTIFY:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
            return SendMessageW(GetParent(window), message, wParam, lParam);
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT TMainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
            return 0;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            // Only a change outside a refresh pass moves the model's `ActiveTab`. The strip's
            // index counts the tabs in `FShownTabs`, not the `TTab` values.
            if (header->idFrom == kIdTabs && header->code == TCN_SELCHANGE && !FPasses.Running()) {
                const auto shown = static_cast<int>(SendMessageW(header->hwndFrom, TCM_GETCURSEL, 0, 0));
                if (shown >= 0 && static_cast<std::size_t>(shown) < FShownTabs.size()) {
                    FControls.ActiveTab = FShownTabs[static_cast<std::size_t>(shown)];
                    ShowPageOf(shown);
                }
            }
            return 0;
        }
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            // `Label2` is drawn black on yellow and the status line black on grey; the read-only
            // log gets the window colour.
            const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
            if (id == kIdLabel2) {
                SetTextColor(dc, RGB(0, 0, 0));
                SetBkColor(dc, kYellow);
                return reinterpret_cast<LRESULT>(FYellow);
            }
            if (id == kIdLbinfo) {
                SetTextColor(dc, RGB(0, 0, 0));
                SetBkColor(dc, kStatusGrey);
                return reinterpret_cast<LRESULT>(FGrey);
            }
            if (id == kIdMLog) {
                // A read-only edit paints as a static; the log keeps the look of a text box.
                SetBkColor(dc, GetSysColor(COLOR_WINDOW));
                return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
            }
            return DefWindowProcW(FWindow, message, wParam, lParam);
        }
        case WM_CLOSE:
            // The program ends through the core, which quits the loop; the window goes with it.
            Call(&TWindowOperations::Encerrar);
            return 0;
        case WM_SIZE:
            // The user brought back, from the task bar, a window the model keeps hidden in the tray.
            if (wParam == SIZE_RESTORED && !FPasses.Running() && FStarted && !FControls.WindowVisible) {
                Call(&TWindowOperations::ShowMainWindow);
            }
            return 0;
        case WM_DPICHANGED: {
            // The new DPI arrives in HIWORD(wParam). `ApplyDpi` sets the size, and only the
            // suggested top-left corner is then used.
            ApplyDpi(HIWORD(wParam));
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(FWindow, nullptr, suggested->left, suggested->top, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        default:
            return DefWindowProcW(FWindow, message, wParam, lParam);
    }
}

void TMainWindow::OnCommand(int id, int code, HWND control) {
    // During a refresh pass, notifications raised by the sync itself, such as EN_CHANGE after
    // `SetWindowTextW`, would otherwise be read back as user input.
    if (FPasses.Running()) {
        return;
    }
    switch (id) {
        // `IsDialogMessageW` reports Enter as IDOK.
        case IDOK:
            // Enter, as the dialog keys report it: it starts the session only from the password box.
            if (GetFocus() == Control(kIdEdtSenha)) {
                Call(&TWindowOperations::btIniciarClick);
            }
            return;
        case kIdEdtEmail:
        case kIdEdtSenha:
        case kIdEdNomeDLL:
        case kIdEdtNumCertificado:
        case kIdEdtIDCSC:
        case kIdEdtCSC:
            if (code == EN_CHANGE) {
                // Maps the edit's id to its model field; the last branch is the CSC box.
                TControl* model = id == kIdEdtEmail            ? &FControls.edtEmail
                                  : id == kIdEdtSenha          ? &FControls.edtSenha
                                  : id == kIdEdNomeDLL         ? &FControls.edNomeDLL
                                  : id == kIdEdtNumCertificado ? &FControls.edtNumCertificado
                                  : id == kIdEdtIDCSC          ? &FControls.edtIDCSC
                                                               : &FControls.edtCSC;
                // Only the model changes here. No core call and no refresh follow, since the box
                // already shows the text.
                model->Text = platform::WideToUtf8(WindowText(control));
            }
            return;
        case kIdCbModeloSAT:
        case kIdCbxModelo:
            // The model gets the new index (-1 for none) before the core's change handler runs, so
            // the handler reads the new choice.
            if (code == CBN_SELCHANGE) {
                const auto index = static_cast<int>(SendMessageW(control, CB_GETCURSEL, 0, 0));
                if (id == kIdCbModeloSAT) {
                    FControls.cbModeloSAT.ItemIndex = index;
                    Call(&TWindowOperations::cbModeloSATChange);
                } else {
                    FControls.cbxModelo.ItemIndex = index;
                    Call(&TWindowOperations::cbxModeloChange);
                }
            }
            return;
        default:
            break;
    }
    // Every remaining id is a button, and only its click matters.
    if (code != BN_CLICKED) {
        return;
    }
    switch (id) {
        case kIdBtIniciar:
            Call(&TWindowOperations::btIniciarClick);
            break;
        case kIdButton2:
            Call(&TWindowOperations::Button2Click);
            break;
        case kIdRbNfe:
            Call(&TWindowOperations::rbNfeClick);
            break;
        case kIdRbSat:
            Call(&TWindowOperations::rbSatClick);
            break;
        case kIdSbNomeDLL:
            Call(&TWindowOperations::sbNomeDLLClick);
            break;
        case kIdButton1:
            Call(&TWindowOperations::Button1Click);
            break;
        case kIdBitBtn1:
            Call(&TWindowOperations::PickCertificate);
            break;
        case kIdRgAmbiente0:
        case kIdRgAmbiente1:
            // Gives 0 or 1 from the offset of consecutive ids, as `RefreshAmbiente` also assumes.
            // `Refresh` then checks the chosen option, because plain radio buttons do not check
            // themselves.
            FControls.rgAmbiente.ItemIndex = id - kIdRgAmbiente0;
            Refresh();
            break;
        case kIdChkSaveLog:
            // No refresh is needed here: the auto check box already shows its new state.
            FControls.chkSaveLog.Checked = SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
            break;
        case kIdChkLogDetalhado:
            FControls.chkLogDetalhado.Checked = SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
            break;
        default:
            break;
    }
}

// Each core operation runs inside the loop's `Guarded`. `Refresh` then puts whatever the operation
// changed in the model onto the screen.
void TMainWindow::Call(void (TWindowOperations::*operation)()) {
    FLoop.Guarded([this, operation] { (FOperations.*operation)(); });
    Refresh();
}

// Only messages for this window or its descendants, while it is visible, go through
// `IsDialogMessageW`. That gives Tab and arrow navigation and Enter as IDOK. True means the
// message was consumed.
bool TMainWindow::HandleDialogMessage(MSG& message) {
    if (FWindow == nullptr || !IsWindowVisible(FWindow)) {
        return false;
    }
    if (message.hwnd != FWindow && !IsChild(FWindow, message.hwnd)) {
        return false;
    }
    return IsDialogMessageW(FWindow, &message) != FALSE;
}

// The pass runs under `FPasses`, whose `Running()` the handlers check so they ignore what the pass
// itself raises.
void TMainWindow::Refresh() {
    FPasses.Run([this] { RefreshOnce(); });
}

// The page controls, log and status line are set before the tabs and the window state. This way a
// window being shown already has its contents.
void TMainWindow::RefreshOnce() {
    const TControls& c = FControls;
    SyncEdit(Control(kIdEdtEmail), c.edtEmail);
    SyncEdit(Control(kIdEdtSenha), c.edtSenha);
    SyncCaption(Control(kIdLbSenha), c.lbSenha);
    SyncCaption(Control(kIdLbFacaLogin), c.lbFacaLogin);
    SyncCaption(Control(kIdBtIniciar), c.btIniciar);
    SyncCaption(Control(kIdButton2), c.Button2);
    SyncCheck(Control(kIdRbNfe), c.rbNfe);
    SyncCheck(Control(kIdRbSat), c.rbSat);
    SyncCaption(Control(kIdLabel2), c.Label2);

    SyncCombo(Control(kIdCbModeloSAT), c.cbModeloSAT);
    SyncEdit(Control(kIdEdNomeDLL), c.edNomeDLL);
    SyncCaption(Control(kIdSbNomeDLL), c.sbNomeDLL);
    SyncCombo(Control(kIdCbxModelo), c.cbxModelo);
    SyncCaption(Control(kIdButton1), c.Button1);

    SyncEdit(Control(kIdEdtNumCertificado), c.edtNumCertificado);
    SyncState(Control(kIdBitBtn1), c.BitBtn1);
    // An empty caption shows "..." on the certificate button.
    SyncText(Control(kIdBitBtn1), c.BitBtn1.Caption.empty() ? "..." : c.BitBtn1.Caption);
    RefreshAmbiente();
    SyncEdit(Control(kIdEdtIDCSC), c.edtIDCSC);
    SyncEdit(Control(kIdEdtCSC), c.edtCSC);

    SyncCheck(Control(kIdChkSaveLog), c.chkSaveLog);
    SyncCheck(Control(kIdChkLogDetalhado), c.chkLogDetalhado);
    RefreshLog();
    SyncCaption(GetDlgItem(FWindow, kIdLbinfo), c.lbinfo);

    RefreshTabs();
    RefreshWindowState();
}

// Login and the log tab are always shown, and the SAT and NF-e sheets only when the model marks
// them visible. The items are rebuilt only when that list changes. The selected item is
// `ActiveTab`'s position, or 0 when it is not shown. For example, with DadosSAT hidden and
// `ActiveTab` LogComandos, the list is {Login, DadosNfe, LogComandos} and item 2 is selected.
void TMainWindow::RefreshTabs() {
    std::vector<TTab> shown;
    for (TTab tab : kAllTabs) {
        if ((tab != TTab::DadosSAT || FControls.tsDadosSAT.Visible) &&
            (tab != TTab::DadosNfe || FControls.tsDadosNfe.Visible)) {
            shown.push_back(tab);
        }
    }
    HWND tabs = GetDlgItem(FWindow, kIdTabs);
    if (shown != FShownTabs) {
        // A tab control cannot hide an item: the items are the visible sheets, rebuilt on a change.
        SendMessageW(tabs, TCM_DELETEALLITEMS, 0, 0);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            TCITEMW item{};
            item.mask = TCIF_TEXT;
            item.pszText = const_cast<wchar_t*>(TabCaption(shown[i]));
            SendMessageW(tabs, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
        }
        FShownTabs = shown;
        // A different set of items can change the strip's rows, so the pages are placed again.
        PlacePages();
    }
    int wanted = 0;
    for (std::size_t i = 0; i < FShownTabs.size(); ++i) {
        if (FShownTabs[i] == FControls.ActiveTab) {
            wanted = static_cast<int>(i);
        }
    }
    if (static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0)) != wanted) {
        SendMessageW(tabs, TCM_SETCURSEL, static_cast<WPARAM>(wanted), 0);
    }
    ShowPageOf(wanted);
}

// `shownIndex` must be inside `FShownTabs`. Every page but the one at that index is hidden.
void TMainWindow::ShowPageOf(int shownIndex) {
    const TTab active = FShownTabs[static_cast<std::size_t>(shownIndex)];
    for (TTab tab : kAllTabs) {
        HWND page = FPages[TabSlot(tab)];
        const bool show = tab == active;
        if (((GetWindowLongW(page, GWL_STYLE) & WS_VISIBLE) != 0) != show) {
            ShowWindow(page, show ? SW_SHOWNA : SW_HIDE);
        }
    }
}

// The two options show `rgAmbiente`'s Items. An option without an item is hidden with an empty
// caption. An option is checked when `ItemIndex` equals its position, so -1 leaves both unchecked.
void TMainWindow::RefreshAmbiente() {
    const TControl& model = FControls.rgAmbiente;
    SyncCaption(Control(kIdRgAmbiente), model);
    for (int i = 0; i < 2; ++i) {
        HWND option = Control(static_cast<TControlId>(kIdRgAmbiente0 + i));
        const bool present = static_cast<std::size_t>(i) < model.Items.size();
        TControl shown;
        shown.Caption = present ? model.Items[static_cast<std::size_t>(i)] : std::string();
        shown.Visible = present && model.Visible;
        shown.Enabled = model.Enabled;
        shown.Checked = model.ItemIndex == i;
        SyncCheck(option, shown);
    }
}

// No result from `Follow` means nothing to do. `Redraw` replaces the whole text; otherwise the
// lines from `From` onward are added after the existing text.
void TMainWindow::RefreshLog() {
    const std::vector<std::string>& lines = FControls.mLog;
    const auto change = FLogView.Follow(lines, FControls.mLogRevision);
    if (!change) {
        return;
    }
    HWND log = Control(kIdMLog);
    if (change->Redraw) {
        SetWindowTextW(log, LogText(lines, 0, false).c_str());
    } else {
        const std::wstring added = LogText(lines, change->From, true);
        // The caret goes to the end first so `EM_REPLACESEL` inserts there; FALSE keeps the insert
        // out of the undo buffer.
        const auto end = static_cast<WPARAM>(GetWindowTextLengthW(log));
        SendMessageW(log, EM_SETSEL, end, static_cast<LPARAM>(end));
        SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(added.c_str()));
    }
    // The view follows the newest line from its first column: a caret left at the end of a long
    // line would scroll every line's beginning out of sight.
    const auto lastLine = SendMessageW(log, EM_GETLINECOUNT, 0, 0) - 1;
    const auto lastLineStart = SendMessageW(log, EM_LINEINDEX, static_cast<WPARAM>(lastLine), 0);
    SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(lastLineStart), lastLineStart);
    SendMessageW(log, EM_SCROLLCARET, 0, 0);
}

// Until this runs, `RefreshWindowState` leaves the window and tray alone, and WM_SIZE does not
// call the core.
void TMainWindow::Start() {
    FStarted = true;
    Refresh();
}

// The model's `WindowVisible` and `WindowMinimized` drive the window. It is shown as asked, kept
// minimised when there is no notification area, or otherwise hidden into the tray.
void TMainWindow::RefreshWindowState() {
    if (!FStarted) {
        return;
    }
    const TControls& c = FControls;
    FTray.SetVisible(c.TrayIconVisible);
    const bool visible = IsWindowVisible(FWindow) != FALSE;
    const bool minimized = IsIconic(FWindow) != FALSE;
    if (c.WindowVisible) {
        if (!visible || minimized != c.WindowMinimized) {
            if (c.WindowMinimized) {
                ShowWindow(FWindow, SW_SHOWMINIMIZED);
            } else {
                // A window that is visible but minimised is restored; a hidden one is shown
                // normally. Either way it is brought to the front.
                ShowWindow(FWindow, visible ? SW_RESTORE : SW_SHOWNORMAL);
                SetForegroundWindow(FWindow);
            }
            if (!visible) {
                // The window appears: the core's FormShow runs, as when a form is shown.
                FLoop.Guarded([this] { FOperations.FormShow(); });
                // `FormShow` may have changed the model after this pass had already synced the
                // controls.
                FPasses.Again();
            }
        }
    } else if (!FTray.Available()) {
        // Without a notification area a hidden window could never be found again: it stays on the
        // task bar, minimised.
        if (!visible || !minimized) {
            ShowWindow(FWindow, SW_SHOWMINIMIZED);
        }
    } else if (visible) {
        // Hidden only because the tray icon offers a way back.
        ShowWindow(FWindow, SW_HIDE);
    }
}

}  // namespace integrator::win32
