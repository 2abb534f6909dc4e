/*
 * Implements the program's dialogs on the plain Win32 API: message boxes, tray balloons, the
 * open-file picker, a dialog for choosing one row of a table, and a password-style prompt. The two
 * custom dialogs are built at run time as extended dialog templates in memory and run modally with
 * DialogBoxIndirectParamW. Each gets its state struct (TChoice or TSecret) as the init parameter,
 * which its procedure keeps in DWLP_USER and reads on every later message. Every public entry
 * first runs the before-show callback and takes its owner from the owner callback; a null owner
 * makes the dialog its own task-bar entry. ToWin32FileFilter turns a "description|patterns" filter
 * into the null-separated list the picker reads.
 */
#include "integrator/win32/win32_dialogs.h"

#include <cderr.h>
#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cwchar>

#include "integrator/column_widths.h"
#include "integrator/main_window.h"
#include "integrator/win32/tray_icon.h"
#include "platform/win32/wide_text.h"

namespace integrator::win32 {

namespace {

// Window classes of dialog items by their predefined atoms.
constexpr WORD kButtonAtom = 0x0080;
constexpr WORD kEditAtom = 0x0081;
constexpr WORD kStaticAtom = 0x0082;

// Dialog units of the house layout (those of the system's own dialogs).
constexpr int kMargin = 7;
constexpr int kGap = 4;
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;

// The list dialog's sizes in pixels at 96 dpi: room for about six rows (a shop has one or two
// certificates, rarely more), at least this wide, this far from the screen's edges, and no column
// cut narrower than this.
constexpr int kChoiceHeight = 220;
constexpr int kChoiceMinWidth = 420;
constexpr int kScreenMargin = 40;
constexpr int kMinColumnWidth = 60;
// What a header needs beside its text.
constexpr int kHeaderPadding = 16;

// Room for the longest path Windows knows (the \\?\ form), in characters.
constexpr DWORD kPathBuffer = 32768;

// The executable's own module, passed as the instance to the dialogs built from in-memory
// templates.
HINSTANCE ThisModule() {
    return GetModuleHandleW(nullptr);
}

// Loads the list-view and standard control classes from the common controls library. It runs
// before each custom dialog, because a template that names WC_LISTVIEWW cannot create that item
// until its class is registered.
void InitControls() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&controls);
}

// An in-memory extended dialog template (DLGTEMPLATEEX and its DLGITEMTEMPLATEEX items), in the
// shell's dialog font so the dialog takes the system's message font and scales with the screen.
class TDialogTemplate {
public:
    // Writes the DLGTEMPLATEEX header in order: version 1, the 0xFFFF signature, help id, extended
    // style, style, item count, x, y, width and height. Then come the menu, the class and the
    // title. DS_SHELLFONT adds the font block: point size, weight, a word holding the italic flag
    // in the low byte and the charset in the high byte, and the face name.
    TDialogTemplate(const std::wstring& title, DWORD style, DWORD exStyle, short width, short height) {
        Word(1);
        Word(0xFFFF);
        Dword(0);
        Dword(exStyle);
        Dword(style | DS_SHELLFONT);
        // Remembers where the item count sits so Finish can raise it once per item. The count
        // starts at 0.
        FCountAt = FWords.size();
        Word(0);
        Word(0);
        Word(0);
        Word(static_cast<WORD>(width));
        Word(static_cast<WORD>(height));
        Word(0);  // no menu
        Word(0);  // the standard dialog class
        Text(title);
        Word(8);
        Word(FW_NORMAL);
        Word(static_cast<WORD>(DEFAULT_CHARSET << 8));  // not italic; the charset
        Text(L"MS Shell Dlg 2");
    }

    // An item whose class is a predefined atom, written as 0xFFFF followed by the atom.
    void Item(int id, WORD atom, const std::wstring& text, DWORD style, short x, short y, short width,
              short height) {
        Start(id, style, x, y, width, height);
        Word(0xFFFF);
        Word(atom);
        Finish(text);
    }

    // An item whose class is given by name, as WC_LISTVIEWW is, because common controls have no
    // predefined atom.
    void Item(int id, const wchar_t* className, const std::wstring& text, DWORD style, short x, short y,
              short width, short height) {
        Start(id, style, x, y, width, height);
        Text(className);
        Finish(text);
    }

    // Points into FWords, so the pointer is only valid while the template lives and no further
    // item is added, since an addition may reallocate the vector.
    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(FWords.data()); }

private:
    void Word(WORD value) { FWords.push_back(value); }
    void Dword(DWORD value) {
        Word(LOWORD(value));
        Word(HIWORD(value));
    }
    void Text(const std::wstring& text) {
        FWords.insert(FWords.end(), text.begin(), text.end());
        Word(0);
    }
    // Writes the DLGITEMTEMPLATEEX fixed part: help id, extended style, style, x, y, width,
    // height, and the id as a DWORD. An odd word count means the next byte offset is 2 past a
    // DWORD boundary, so one pad word is inserted first. For example, a template of 37 words is
    // padded to 38.
    void Start(int id, DWORD style, short x, short y, short width, short height) {
        if (FWords.size() % 2 != 0) {
            Word(0);  // every item starts on a DWORD
        }
        Dword(0);
        Dword(0);
        // Every item is forced to be a visible child, so callers pass only the class-specific
        // styles.
        Dword(style | WS_CHILD | WS_VISIBLE);
        Word(static_cast<WORD>(x));
        Word(static_cast<WORD>(y));
        Word(static_cast<WORD>(width));
        Word(static_cast<WORD>(height));
        Dword(static_cast<DWORD>(id));
    }
    // The item ends with its title, then a zero count of creation data. Only then does the
    // header's item count go up.
    void Finish(const std::wstring& text) {
        Text(text);
        Word(0);  // no creation data
        ++FWords[FCountAt];
    }

    // The whole template as 16-bit words; text is stored as UTF-16 directly.
    std::vector<WORD> FWords;
    std::size_t FCountAt = 0;
};

// A dialog without an owner shows from a hidden window: it comes to the front and is on the task bar,
// so it is not left behind other programs' windows.
DWORD DialogExStyle(HWND owner) {
    return owner == nullptr ? WS_EX_APPWINDOW : 0;
}

// Reads the vertical logical DPI of the window's device context. It falls back to 96 when there is
// no context or the value is not positive, so at 150% scaling it gives 144.
int Dpi(HWND window) {
    HDC dc = GetDC(window);
    const int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSY) : USER_DEFAULT_SCREEN_DPI;
    if (dc != nullptr) {
        ReleaseDC(window, dc);
    }
    return dpi > 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// Converts dialog units to pixels in this dialog's font. Callers read right as the horizontal size
// and bottom as the vertical size of the same rectangle.
RECT DialogUnits(HWND dialog, int width, int height) {
    RECT rect{0, 0, width, height};
    MapDialogRect(dialog, &rect);
    return rect;
}

// The height `text` takes in `control`'s font when wrapped at `width` pixels.
int WrappedHeight(HWND control, const std::wstring& text, int width) {
    // With no device context the text counts as 0 pixels tall. DT_CALCRECT only measures: it sets
    // the rectangle's bottom to the wrapped height and draws nothing.
    HDC dc = GetDC(control);
    if (dc == nullptr) {
        return 0;
    }
    // Measures in the control's own font so the height matches what the control will draw. The
    // previous font is put back before the context is released.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT rect{0, 0, width, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return rect.bottom - rect.top;
}

// Clamps negative sizes to 0. When the user shrinks the dialog, LayoutChoice can compute a list
// height below zero.
void Move(HWND dialog, int id, int x, int y, int width, int height) {
    SetWindowPos(GetDlgItem(dialog, id), nullptr, x, y, std::max(0, width), std::max(0, height),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- The list to choose from ----

struct TChoice {
    // The prompt text shown above the table.
    std::wstring Text;
    std::vector<std::wstring> Columns;
    // One vector of cells per row, in the order the caller passed them.
    std::vector<std::vector<std::wstring>> Rows;
    // Row to select and scroll to when the dialog opens; -1 or out of range selects nothing.
    int InitialRow = -1;
    // The chosen row index, written only when the dialog ends with IDOK.
    int Result = -1;
    // Column widths in pixels, set by InitChoice and reused by LayoutChoice on every resize.
    std::vector<int> Widths;
    // The smallest size the user can drag the dialog to, given on WM_GETMINMAXINFO.
    SIZE MinSize{};
};

// A start of -1 searches from the first item, so this gives the first selected row or -1 when none
// is selected.
int SelectedRow(HWND list) {
    return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

// Builds one "Column: cell" line per column, joined by CRLF. Cells beyond the column count are
// ignored, and a row outside the table gives an empty tip.
std::wstring RowTip(const TChoice& choice, int row) {
    std::wstring tip;
    if (row < 0 || row >= static_cast<int>(choice.Rows.size())) {
        return tip;
    }
    const std::vector<std::wstring>& cells = choice.Rows[static_cast<std::size_t>(row)];
    for (std::size_t i = 0; i < cells.size() && i < choice.Columns.size(); ++i) {
        tip += (tip.empty() ? L"" : L"\r\n") + choice.Columns[i] + L": " + cells[i];
    }
    return tip;
}

// Columns start at the minimum width; WantedWidths and InitChoice size them afterwards. A row's
// first cell becomes the item label and the rest become subitems; an empty row gets an empty
// label, and cells past the last column are dropped.
void FillList(HWND list, const TChoice& choice) {
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_FULLROWSELECT | LVS_EX_LABELTIP | LVS_EX_INFOTIP | LVS_EX_DOUBLEBUFFER);
    for (std::size_t i = 0; i < choice.Columns.size(); ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_SUBITEM | LVCF_WIDTH;
        column.pszText = const_cast<wchar_t*>(choice.Columns[i].c_str());
        column.iSubItem = static_cast<int>(i);
        column.cx = kMinColumnWidth;
        SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
    for (std::size_t r = 0; r < choice.Rows.size(); ++r) {
        const std::vector<std::wstring>& row = choice.Rows[r];
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(r);
        item.pszText = const_cast<wchar_t*>(row.empty() ? L"" : row[0].c_str());
        // Subitem text goes to the index the insert reports, so each cell lands in its own row.
        const int index =
            static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        for (std::size_t c = 1; c < row.size() && c < choice.Columns.size(); ++c) {
            LVITEMW cell{};
            cell.iSubItem = static_cast<int>(c);
            cell.pszText = const_cast<wchar_t*>(row[c].c_str());
            SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&cell));
        }
    }
}

// Every column as wide as its contents and its header, so the dialog shows whole names (a
// certificate's holder ends in its CNPJ), serials and dates wherever the screen allows.
std::vector<int> WantedWidths(HWND list, const TChoice& choice, int dpi) {
    // LVSCW_AUTOSIZE sizes the column to its widest cell, and the result is read back. This
    // changes the live column widths, which InitChoice sets again afterwards.
    std::vector<int> wanted;
    for (std::size_t i = 0; i < choice.Columns.size(); ++i) {
        SendMessageW(list, LVM_SETCOLUMNWIDTH, i, LVSCW_AUTOSIZE);
        const int contents = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, i, 0));
        // The header's need is its text width plus padding scaled from 96 DPI, e.g. 16 becomes 24
        // at 144 DPI. The larger of the two needs is kept.
        const int header =
            static_cast<int>(SendMessageW(list, LVM_GETSTRINGWIDTHW, 0,
                                          reinterpret_cast<LPARAM>(choice.Columns[i].c_str()))) +
            MulDiv(kHeaderPadding, dpi, USER_DEFAULT_SCREEN_DPI);
        wanted.push_back(std::max(contents, header));
    }
    return wanted;
}

// Stacks the prompt under the top margin, with its height wrapped to the inner width. The list
// fills the space down to one gap above the buttons, Cancel sits at the bottom right, and OK sits
// one gap to its left.
void LayoutChoice(HWND dialog, const TChoice& choice) {
    RECT client{};
    GetClientRect(dialog, &client);
    const RECT margin = DialogUnits(dialog, kMargin, kMargin);
    const RECT gap = DialogUnits(dialog, kGap, kGap);
    const RECT button = DialogUnits(dialog, kButtonWidth, kButtonHeight);
    const int width = client.right - 2 * margin.right;
    const int textHeight = WrappedHeight(GetDlgItem(dialog, kChoiceTextId), choice.Text, width);
    Move(dialog, kChoiceTextId, margin.right, margin.bottom, width, textHeight);
    const int listTop = margin.bottom + textHeight + gap.bottom;
    const int buttonTop = client.bottom - margin.bottom - button.bottom;
    Move(dialog, kChoiceListId, margin.right, listTop, width, buttonTop - gap.bottom - listTop);
    Move(dialog, IDCANCEL, client.right - margin.right - button.right, buttonTop, button.right,
         button.bottom);
    Move(dialog, IDOK, client.right - margin.right - 2 * button.right - gap.right, buttonTop, button.right,
         button.bottom);

    // The last column takes what the others leave, as far as the table is wider than they need.
    if (choice.Widths.empty()) {
        return;
    }
    HWND list = GetDlgItem(dialog, kChoiceListId);
    RECT listClient{};
    GetClientRect(list, &listClient);
    int others = 0;
    for (std::size_t i = 0; i + 1 < choice.Widths.size(); ++i) {
        others += choice.Widths[i];
    }
    const std::size_t last = choice.Widths.size() - 1;
    // Example: list client width 600 and widths 150, 200, 100 leave 600 − 350 = 250, so the last
    // column widens to 250. A last column of 300 would keep 300.
    SendMessageW(list, LVM_SETCOLUMNWIDTH, last,
                 std::max(choice.Widths[last], static_cast<int>(listClient.right) - others));
}

// Runs once at WM_INITDIALOG, in order: fill the list, measure the frame and the monitor's work
// area, fit the columns to the space, size and center the window, lay out the children, then
// select the initial row.
void InitChoice(HWND dialog, TChoice& choice) {
    HWND list = GetDlgItem(dialog, kChoiceListId);
    FillList(list, choice);
    const int dpi = Dpi(dialog);
    const auto scaled = [dpi](int pixels) { return MulDiv(pixels, dpi, USER_DEFAULT_SCREEN_DPI); };

    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE));
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const int frameWidth = frame.right - frame.left;
    const int frameHeight = frame.bottom - frame.top;

    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    // Uses the owner's monitor when there is one, otherwise the dialog's own, so a multi-monitor
    // setup sizes against the right screen.
    GetMonitorInfoW(MonitorFromWindow(GetParent(dialog) != nullptr ? GetParent(dialog) : dialog,
                                      MONITOR_DEFAULTTONEAREST),
                    &monitor);
    const RECT work = monitor.rcWork;
    // Leaves a margin of 40 pixels (scaled) across the work area.
    const int available = (work.right - work.left) - scaled(kScreenMargin);

    const RECT margin = DialogUnits(dialog, kMargin, kMargin);
    // The table's non-column width: the list's two borders, room for a vertical scroll bar, and
    // the dialog margins on both sides.
    const int chrome = 2 * GetSystemMetrics(SM_CXEDGE) + GetSystemMetrics(SM_CXVSCROLL) + 2 * margin.right;
    // The wanted widths are fitted to what the screen leaves after the frame and that chrome, with
    // a scaled floor per column.
    choice.Widths = FitColumnWidths(WantedWidths(list, choice, dpi), available - frameWidth - chrome,
                                    scaled(kMinColumnWidth));
    int tableWidth = chrome;
    for (std::size_t i = 0; i < choice.Widths.size(); ++i) {
        SendMessageW(list, LVM_SETCOLUMNWIDTH, i, choice.Widths[i]);
        tableWidth += choice.Widths[i];
    }
    // Example at 96 DPI: a 700-pixel table with a 16-pixel frame on a 1880-pixel budget gives 716,
    // while a 300-pixel table is raised to 420.
    const int width = std::max(scaled(kChoiceMinWidth), std::min(tableWidth + frameWidth, available));
    const int height = scaled(kChoiceHeight) + frameHeight;
    // Because the width is never below the scaled minimum, the user can shrink to that minimum
    // width but not below the opening height.
    choice.MinSize = SIZE{std::min(width, scaled(kChoiceMinWidth)), height};
    RECT around = work;
    // Centers over a visible parent, otherwise over the work area, then clamps to the work area's
    // top-left corner so the title bar stays reachable.
    if (GetParent(dialog) != nullptr && IsWindowVisible(GetParent(dialog))) {
        GetWindowRect(GetParent(dialog), &around);
    }
    const int x = std::max<int>(work.left, around.left + ((around.right - around.left) - width) / 2);
    const int y = std::max<int>(work.top, around.top + ((around.bottom - around.top) - height) / 2);
    // This move sends WM_SIZE, whose LayoutChoice already finds the widths set above.
    SetWindowPos(dialog, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    LayoutChoice(dialog, choice);

    // OK stays off until a row is selected. Selecting the initial row below sends LVN_ITEMCHANGED,
    // which turns it back on.
    EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    if (choice.InitialRow >= 0 && choice.InitialRow < static_cast<int>(choice.Rows.size())) {
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(choice.InitialRow),
                     reinterpret_cast<LPARAM>(&state));
        SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(choice.InitialRow), FALSE);
    }
    SetFocus(list);
}

INT_PTR CALLBACK ChoiceProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // The state pointer is stored before InitChoice, so notifications and WM_SIZE raised
        // during initialisation already find it. Messages that arrive before WM_INITDIALOG find
        // null and fall to the default handling.
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        InitChoice(dialog, *reinterpret_cast<TChoice*>(lParam));
        // FALSE keeps the dialog manager from moving the focus InitChoice gave the list.
        return FALSE;  // the list has the focus
    }
    auto* choice = reinterpret_cast<TChoice*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (choice == nullptr) {
        return FALSE;
    }
    HWND list = GetDlgItem(dialog, kChoiceListId);
    switch (message) {
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            // Only the list's own notifications are handled; all others go to the default
            // processing.
            if (header->idFrom != static_cast<UINT_PTR>(kChoiceListId)) {
                return FALSE;
            }
            if (header->code == LVN_ITEMCHANGED) {
                EnableWindow(GetDlgItem(dialog, IDOK), SelectedRow(list) >= 0);
            } else if (header->code == LVN_GETINFOTIPW) {
                // A cut cell's whole text is in the row's tip, one line per column.
                auto* tip = reinterpret_cast<NMLVGETINFOTIPW*>(lParam);
                // Copies at most cchTextMax − 1 characters and always terminates, so a long tip is
                // cut rather than overflowing the list's buffer.
                if (tip->pszText != nullptr && tip->cchTextMax > 0) {
                    const std::wstring text = RowTip(*choice, tip->iItem);
                    const std::size_t length =
                        std::min<std::size_t>(text.size(), static_cast<std::size_t>(tip->cchTextMax) - 1);
                    std::wmemcpy(tip->pszText, text.data(), length);
                    tip->pszText[length] = L'\0';
                }
            } else if (header->code == NM_DBLCLK) {
                const int row = reinterpret_cast<const NMITEMACTIVATE*>(lParam)->iItem;
                // A double click on empty space reports item −1 and is ignored.
                if (row >= 0) {
                    choice->Result = row;
                    EndDialog(dialog, IDOK);
                }
            }
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                // Like the disabled OK, Enter on an empty selection does not confirm it: that would
                // clear the configured certificate by accident.
                const int row = SelectedRow(list);
                if (row >= 0) {
                    choice->Result = row;
                    EndDialog(dialog, IDOK);
                }
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        // Re-lays out the controls and stretches the last column on every resize of the thick
        // frame.
        case WM_SIZE:
            LayoutChoice(dialog, *choice);
            return TRUE;
        case WM_GETMINMAXINFO:
            reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize =
                POINT{choice->MinSize.cx, choice->MinSize.cy};
            return TRUE;
        default:
            return FALSE;
    }
}

// ---- The secret's prompt ----

struct TSecret {
    // The prompt shown above the edit box.
    std::wstring Prompt;
    // The typed text in UTF-8, filled only on OK.
    std::string Secret;
    // The state of the remember checkbox when OK was pressed.
    bool Remember = false;
};

// Wipes what the edit holds: its text is overwritten in place before it is emptied, so the typed
// secret does not stay behind in the control's buffer.
void WipeEdit(HWND edit) {
    const int length = GetWindowTextLengthW(edit);
    if (length > 0) {
        SetWindowTextW(edit, std::wstring(static_cast<std::size_t>(length), L'*').c_str());
    }
    SetWindowTextW(edit, L"");
}

// The prompt is measured at its template width. Any extra height moves the edit, the checkbox and
// both buttons down by the same amount, and the dialog grows by it and rises by half. Example: a
// 13-pixel label that needs 39 grows by 26, and the dialog moves up 13.
void InitSecret(HWND dialog, const TSecret& secret) {
    // A long prompt grows the dialog rather than being cut.
    HWND prompt = GetDlgItem(dialog, kSecretPromptId);
    RECT promptRect{};
    GetWindowRect(prompt, &promptRect);
    const int needed = WrappedHeight(prompt, secret.Prompt, promptRect.right - promptRect.left);
    const int grow = needed - (promptRect.bottom - promptRect.top);
    if (grow > 0) {
        // Converts the label's screen rectangle to dialog client coordinates, which SetWindowPos
        // expects for a child.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&promptRect), 2);
        SetWindowPos(prompt, nullptr, 0, 0, promptRect.right - promptRect.left, needed,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        for (int id : {kSecretEditId, kSecretRememberId, IDOK, IDCANCEL}) {
            HWND control = GetDlgItem(dialog, id);
            RECT rect{};
            GetWindowRect(control, &rect);
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
            SetWindowPos(control, nullptr, rect.left, rect.top + grow, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        RECT window{};
        GetWindowRect(dialog, &window);
        SetWindowPos(dialog, nullptr, window.left, window.top - grow / 2, window.right - window.left,
                     window.bottom - window.top + grow, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Caps the edit at 256 characters.
    SendDlgItemMessageW(dialog, kSecretEditId, EM_LIMITTEXT, 256, 0);
    SetFocus(GetDlgItem(dialog, kSecretEditId));
}

INT_PTR CALLBACK SecretProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        InitSecret(dialog, *reinterpret_cast<TSecret*>(lParam));
        return FALSE;  // the edit has the focus
    }
    auto* secret = reinterpret_cast<TSecret*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (secret == nullptr || message != WM_COMMAND) {
        return FALSE;
    }
    HWND edit = GetDlgItem(dialog, kSecretEditId);
    switch (LOWORD(wParam)) {
        case kSecretEditId:
            // Pairs with the template's disabled OK: the button is enabled only while the edit
            // holds text.
            if (HIWORD(wParam) == EN_CHANGE) {
                EnableWindow(GetDlgItem(dialog, IDOK), GetWindowTextLengthW(edit) > 0);
            }
            return TRUE;
        case IDOK: {
            const int length = GetWindowTextLengthW(edit);
            if (length <= 0) {
                return TRUE;  // nothing typed: OK is off, and Enter does not confirm either
            }
            // One extra character for the terminator GetWindowTextW writes. The string is then cut
            // to the count actually copied.
            std::wstring typed(static_cast<std::size_t>(length) + 1, L'\0');
            typed.resize(static_cast<std::size_t>(GetWindowTextW(edit, typed.data(), length + 1)));
            secret->Secret = platform::WideToUtf8(typed);
            // The wide copy is zeroed after conversion; only the UTF-8 string in TSecret is kept
            // and moved out to the caller.
            SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
            WipeEdit(edit);
            secret->Remember = IsDlgButtonChecked(dialog, kSecretRememberId) == BST_CHECKED;
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        case IDCANCEL:
            WipeEdit(edit);
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
    }
}

// Information, and any value the switch does not name, give the information icon.
UINT IconFor(platform::TMessageKind kind) {
    switch (kind) {
        case platform::TMessageKind::Warning:
            return MB_ICONWARNING;
        case platform::TMessageKind::Error:
            return MB_ICONERROR;
        case platform::TMessageKind::Information:
            break;
    }
    return MB_ICONINFORMATION;
}

// Trims spaces and tabs only; a text of nothing else becomes empty.
std::wstring Trimmed(const std::wstring& text) {
    const std::size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos) {
        return std::wstring();
    }
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

// Keeps empty parts: "a||b" gives "a", "", "b", an empty text gives one empty part, and a trailing
// separator gives a trailing empty part.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// The name part of a path in either separator.
std::wstring FileName(const std::wstring& path) {
    // The stored initial file may be a full path; only its name seeds the picker, and the folder
    // comes from initialFolder.
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::wstring ToWin32FileFilter(const std::string& filter) {
    const std::vector<std::wstring> parts = Split(platform::Utf8ToWide(filter), L'|');
    std::wstring result;
    for (std::size_t i = 0; i < parts.size(); i += 2) {
        std::wstring description = Trimmed(parts[i]);
        // A blank last description with no patterns after it, as from an empty filter or a
        // trailing '|', adds nothing. An empty filter therefore gives an empty result, and
        // PickFile then passes no filter.
        if (description.empty() && i + 1 >= parts.size()) {
            continue;
        }
        // A trailing description without patterns stands for every file, as the native pickers do.
        const std::wstring patternText = i + 1 < parts.size() ? parts[i + 1] : L"*.*";
        std::vector<std::wstring> patterns;
        for (const std::wstring& pattern : Split(patternText, L';')) {
            const std::wstring trimmed = Trimmed(pattern);
            if (!trimmed.empty() && std::find(patterns.begin(), patterns.end(), trimmed) == patterns.end()) {
                patterns.push_back(trimmed);
            }
        }
        if (patterns.empty()) {
            patterns.push_back(L"*.*");
        }
        std::wstring joined;
        for (const std::wstring& pattern : patterns) {
            joined += (joined.empty() ? L"" : L";") + pattern;
        }
        // An empty description would read as the list's end: the patterns stand in for it.
        if (description.empty()) {
            description = joined;
        }
        result += description;
        result += L'\0';
        result += joined;
        result += L'\0';
    }
    // The extra null ends the list; without it the picker would read past the last pair.
    if (!result.empty()) {
        result += L'\0';
    }
    return result;
}

// Both callbacks may be empty: then there is no owner and nothing runs before a dialog.
TWin32Dialogs::TWin32Dialogs(TTrayIcon& tray, std::function<HWND()> owner, std::function<void()> beforeShow)
    : FTray(tray), FOwner(std::move(owner)), FBeforeShow(std::move(beforeShow)) {}

// Null when no owner callback was given, which makes dialogs ownerless and top-level.
HWND TWin32Dialogs::Owner() const {
    return FOwner ? FOwner() : nullptr;
}

void TWin32Dialogs::BeforeShow() const {
    if (FBeforeShow) {
        FBeforeShow();
    }
}

void TWin32Dialogs::MessageBox(const std::string& text, const std::string& caption,
                               platform::TMessageKind kind) {
    BeforeShow();
    HWND owner = Owner();
    // A box without a caption of its own carries the window's.
    const std::wstring title = platform::Utf8ToWide(caption.empty() ? std::string(kWindowCaption) : caption);
    // A box from a hidden window must not open behind other programs' windows.
    UINT flags = MB_OK | IconFor(kind) | MB_SETFOREGROUND;
    if (owner == nullptr) {
        flags |= MB_TOPMOST;
    }
    MessageBoxW(owner, platform::Utf8ToWide(text).c_str(), title.c_str(), flags);
}

void TWin32Dialogs::ShowBalloon(const std::string& title, const std::string& text) {
    // The core shows the icon and asks for the balloon in one step; the icon must be up first.
    BeforeShow();
    FTray.ShowBalloon(title, text);
}

bool TWin32Dialogs::PickFile(const std::string& filter, const std::string& initialFolder,
                             const std::string& initialFile, std::string& chosen) {
    BeforeShow();
    const std::wstring filters = ToWin32FileFilter(filter);
    std::wstring folder = platform::Utf8ToWide(initialFolder);
    // Forward slashes become backslashes, both for the starting folder and, below, for the path
    // returned.
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    const std::wstring name = FileName(platform::Utf8ToWide(initialFile));

    // One buffer both seeds the picker with the initial name and receives the chosen path.
    std::vector<wchar_t> buffer(kPathBuffer, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = Owner();
    dialog.lpstrFilter = filters.empty() ? nullptr : filters.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = kPathBuffer;
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_EXPLORER;

    // Clears the buffer before each run so a failed run leaves no text behind. At most 32767
    // characters are copied, keeping room for the terminator.
    const auto run = [&](const std::wstring& start) {
        std::fill(buffer.begin(), buffer.end(), L'\0');
        std::wmemcpy(buffer.data(), start.data(), std::min<std::size_t>(start.size(), kPathBuffer - 1));
        return GetOpenFileNameW(&dialog) != FALSE;
    };
    bool picked = run(name);
    // A stored name the dialog refuses (it holds characters no file name may have) must not keep the
    // user from picking: the picker opens again without it.
    if (!picked && !name.empty() && CommDlgExtendedError() == FNERR_INVALIDFILENAME) {
        picked = run(std::wstring());
    }
    if (!picked) {
        // An extended error of 0 means the user cancelled, which shows nothing. Any other code is
        // reported as hexadecimal with at least four digits, and the pick fails.
        const DWORD error = CommDlgExtendedError();
        if (error != 0) {
            wchar_t code[16];
            std::swprintf(code, 16, L"0x%04lX", static_cast<unsigned long>(error));
            MessageBoxW(
                Owner(),
                (L"Não foi possível abrir a seleção de arquivo (erro " + std::wstring(code) + L").").c_str(),
                platform::Utf8ToWide(kWindowCaption).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
        }
        return false;
    }
    std::wstring path(buffer.data());
    std::replace(path.begin(), path.end(), L'/', L'\\');
    chosen = platform::WideToUtf8(path);
    return true;
}

// Converts everything to UTF-16 and runs the list dialog modally. It returns the chosen row's
// index in rows, or nullopt on cancel, close or any other end than IDOK. The list has no sort
// style, so an item's index is always its row's position in rows.
std::optional<int> TWin32Dialogs::ChooseItem(const std::string& title, const std::string& text,
                                             const std::vector<std::string>& columns,
                                             const std::vector<std::vector<std::string>>& rows,
                                             int initialRow) {
    BeforeShow();
    InitControls();
    TChoice choice;
    choice.Text = platform::Utf8ToWide(text);
    for (const std::string& column : columns) {
        choice.Columns.push_back(platform::Utf8ToWide(column));
    }
    for (const std::vector<std::string>& row : rows) {
        std::vector<std::wstring> cells;
        for (const std::string& cell : row) {
            cells.push_back(platform::Utf8ToWide(cell));
        }
        choice.Rows.push_back(std::move(cells));
    }
    choice.InitialRow = initialRow;

    HWND owner = Owner();
    // Sizes here are placeholders: the dialog sizes itself to its columns when it opens.
    TDialogTemplate dialog(
        platform::Utf8ToWide(title),
        WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | DS_SETFOREGROUND,
        DialogExStyle(owner), 280, 140);
    // The prompt's template height is a placeholder; LayoutChoice gives it its wrapped height.
    dialog.Item(kChoiceTextId, kStaticAtom, choice.Text, SS_LEFT | SS_NOPREFIX, 7, 7, 266, 10);
    dialog.Item(kChoiceListId, WC_LISTVIEWW, L"",
                LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER | WS_BORDER | WS_TABSTOP, 7,
                20, 266, 95);
    dialog.Item(IDOK, kButtonAtom, L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 169, 119, 50, 14);
    dialog.Item(IDCANCEL, kButtonAtom, L"Cancelar", BS_PUSHBUTTON | WS_TABSTOP, 223, 119, 50, 14);
    // choice lives on this stack frame for the whole modal call, which is what the pointer in
    // DWLP_USER relies on.
    const INT_PTR result = DialogBoxIndirectParamW(ThisModule(), dialog.Get(), owner, &ChoiceProc,
                                                   reinterpret_cast<LPARAM>(&choice));
    if (result != IDOK) {
        return std::nullopt;
    }
    return choice.Result;
}

// Runs the secret prompt modally. It gives the typed text only on OK, and OK is reachable only
// when something was typed.
std::optional<std::string> TWin32Dialogs::AskSecret(const std::string& title, const std::string& prompt,
                                                    bool& remember) {
    // Reset first, so a cancelled or failed prompt always reports false.
    remember = false;
    BeforeShow();
    InitControls();
    TSecret secret;
    secret.Prompt = platform::Utf8ToWide(prompt);
    HWND owner = Owner();
    TDialogTemplate dialog(platform::Utf8ToWide(title),
                           WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFOREGROUND,
                           DialogExStyle(owner), 220, 78);
    dialog.Item(kSecretPromptId, kStaticAtom, secret.Prompt, SS_LEFT | SS_NOPREFIX, 7, 7, 206, 10);
    dialog.Item(kSecretEditId, kEditAtom, L"", ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 7, 21,
                206, 14);
    dialog.Item(kSecretRememberId, kButtonAtom, platform::Utf8ToWide(kRememberSecretCaption),
                BS_AUTOCHECKBOX | WS_TABSTOP, 7, 40, 206, 10);
    // OK starts disabled; SecretProc enables it on the edit's first change.
    dialog.Item(IDOK, kButtonAtom, L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_DISABLED, 109, 57, 50, 14);
    dialog.Item(IDCANCEL, kButtonAtom, L"Cancelar", BS_PUSHBUTTON | WS_TABSTOP, 163, 57, 50, 14);
    const INT_PTR result = DialogBoxIndirectParamW(ThisModule(), dialog.Get(), owner, &SecretProc,
                                                   reinterpret_cast<LPARAM>(&secret));
    if (result != IDOK) {
        return std::nullopt;
    }
    remember = secret.Remember;
    return std::move(secret.Secret);
}

}  // namespace integrator::win32
