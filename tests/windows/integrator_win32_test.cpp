// The native window's dialogs and tray icon under a real window system: each dialog is opened on the
// test's thread and driven from a second thread as a user would (its controls found by their ids,
// texts typed with WM_SETTEXT, rows selected, buttons pressed), while a window timer shows whether the
// core's timers keep firing during the modal step.

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "integrator/main_window.h"
#include "integrator/win32/tray_icon.h"
#include "integrator/win32/win32_dialogs.h"
#include "platform/win32/wide_text.h"

namespace {

using namespace std::chrono_literals;
using integrator::win32::kChoiceListId;
using integrator::win32::kChoiceTextId;
using integrator::win32::TTrayIcon;
using integrator::win32::TWin32Dialogs;
using platform::Utf8ToWide;
using platform::WideToUtf8;

// The system's message box keeps its text in a static of this id.
constexpr int kMessageBoxTextId = 0xFFFF;
// The file name box of the explorer-style file dialog (a combo box; an edit in older layouts).
constexpr int kFileNameComboId = 0x47C;
constexpr int kFileNameEditId = 0x480;

// How long every wait in this file polls before giving up, so a dialog that never appears ends the
// driver instead of hanging it.
constexpr auto kPatience = 20s;

std::wstring ClassOf(HWND window) {
    // 64 characters covers the class names compared here, such as "#32770" for dialogs and
    // "#32768" for menus; longer names are cut.
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

std::string TextOf(HWND window) {
    // Room for the length plus the terminator; then trimmed to the characters actually copied.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return WideToUtf8(text);
}

// The visible top-level windows of `thread` of class `className` that `match` accepts.
HWND FindThreadWindow(DWORD thread, const wchar_t* className, const std::function<bool(HWND)>& match) {
    // Carried through the LPARAM, since the callback is a captureless lambda and can hold no state
    // of its own.
    struct TSearch {
        const wchar_t* ClassName;
        const std::function<bool(HWND)>* Match;
        HWND Found;
    } search{className, &match, nullptr};
    EnumThreadWindows(
        thread,
        [](HWND window, LPARAM context) -> BOOL {
            auto* s = reinterpret_cast<TSearch*>(context);
            if (IsWindowVisible(window) && ClassOf(window) == s->ClassName && (*s->Match)(window)) {
                s->Found = window;
                // FALSE stops the enumeration at the first visible window of the class that match
                // accepts; when none does, Found stays null.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

HWND WaitForWindow(DWORD thread, const wchar_t* className, const std::function<bool(HWND)>& match) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    // Polls every 20 ms, because the dialog appears only once the test's thread has opened it.
    while (std::chrono::steady_clock::now() < until) {
        if (HWND found = FindThreadWindow(thread, className, match)) {
            return found;
        }
        std::this_thread::sleep_for(20ms);
    }
    return nullptr;
}

bool HasControl(HWND dialog, int id) {
    return GetDlgItem(dialog, id) != nullptr;
}

// A window timer on a message-only window, as the front-end's event loop has them.
class TTicker {
public:
    TTicker() {
        WNDCLASSW windowClass{};
        // The procedure has no object, so ticks go to the static counter. WM_TIMER arrives only
        // while the owning thread dispatches messages, so the count shows whether a modal loop
        // keeps pumping.
        windowClass.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == WM_TIMER) {
                ++Ticks;
                return 0;
            }
            return DefWindowProcW(window, message, wParam, lParam);
        };
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"PraveloTestTicker";
        RegisterClassW(&windowClass);
        // HWND_MESSAGE makes a message-only window, which receives the timer but is never shown.
        FWindow = CreateWindowExW(0, L"PraveloTestTicker", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
        // Timer id 1 fires every 10 ms on the constructing thread, which must be the thread that
        // runs the dialogs.
        SetTimer(FWindow, 1, 10, nullptr);
    }
    ~TTicker() {
        KillTimer(FWindow, 1);
        DestroyWindow(FWindow);
    }

    // True when the timer fires a few times from now on (the calling thread only waits).
    static bool KeepsFiring() {
        const int before = Ticks;
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < until) {
            // Needs three ticks past the count on entry; the caller only sleeps, so the ticks come
            // from the UI thread's message loop.
            if (Ticks >= before + 3) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Atomic because the UI thread increments it while the driver thread reads it.
    static inline std::atomic<int> Ticks{0};

private:
    HWND FWindow = nullptr;
};

// Drives a dialog of the test's thread from a second thread. GoogleTest's checks are not thread-safe
// in this build, so the driver only records what it saw; the test checks it after the dialog returns.
// When the driver could not do its part it cancels whatever dialog is open, so no test hangs.
class TDriver {
public:
    // The UI thread's id is taken here, so the driver must be built on the thread that will open
    // the dialog, before opening it.
    explicit TDriver(std::function<void(DWORD)> drive) : FUiThread(GetCurrentThreadId()) {
        FThread = std::thread([this, drive = std::move(drive)] {
            drive(FUiThread);
            // After the driver's part, any dialog of the UI thread still shown is cancelled, so
            // the modal call returns even when drive gave up.
            if (HWND left = FindThreadWindow(FUiThread, L"#32770", [](HWND) { return true; })) {
                PostMessageW(left, WM_COMMAND, IDCANCEL, 0);
            }
        });
    }
    ~TDriver() { Join(); }
    // Must run before the test reads what the driver recorded; calling it again, as the destructor
    // does, does nothing.
    void Join() {
        if (FThread.joinable()) {
            FThread.join();
        }
    }

private:
    DWORD FUiThread;
    std::thread FThread;
};

void Press(HWND dialog, int id) {
    // Posted as the button's own click notification, so the driver thread never waits for the UI
    // thread to handle it.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void SelectRow(HWND list, int row) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
}

int SelectedRow(HWND list) {
    // Searching from -1 starts before the first row; the result is -1 when no row is selected.
    return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

std::string CellText(HWND list, int row, int column) {
    // Reads one cell; text over 255 characters comes back cut.
    wchar_t buffer[256] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = 256;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return WideToUtf8(buffer);
}

class Win32Dialogs : public ::testing::Test {
protected:
    TTicker FTicker;
    TTrayIcon FTray;
    int FShown = 0;
    // Gives no owner window, and the last callback counts into FShown each time it is called.
    // FTray is declared first, so it exists before FDialogs takes it.
    TWin32Dialogs FDialogs{FTray, [] { return HWND(nullptr); }, [this] { ++FShown; }};
};

const std::vector<std::string> kColumns = {"Número de série", "Nome", "Válido até"};
// Three rows; row 1's accented name is the cell every choice case reads back.
const std::vector<std::vector<std::string>> kRows = {
    {"3A1F0C22B7D94E01", "LOJA EXEMPLO COMERCIO LTDA:11222333000181", "10/01/2027"},
    {"0B44E2", "JOSÉ DA SILVA:12345678909", "01/06/2026"},
    {"77", "AÇOUGUE & CIA:99888777000166", "31/12/2026"}};
const std::string kChoiceTitle = "Certificado(s) Digital(is) disponível(is)";

HWND WaitForChoice(DWORD thread) {
    return WaitForWindow(thread, L"#32770", [](HWND window) { return HasControl(window, kChoiceListId); });
}

// What the user does in the list dialog, and what it should return.
struct TChoiceCase {
    const char* Name;
    // The preselection passed to ChooseItem; out-of-range values, past the end or negative, must
    // select nothing.
    int InitialRow;
    std::function<void(HWND dialog, HWND list)> Act;
    std::optional<int> Expected;
    // The row the driver finds selected before acting, or -1 for none.
    int ExpectedInitialSelection;
};

TEST_F(Win32Dialogs, ChooseItemReturnsWhatTheUserDid) {
    const std::vector<TChoiceCase> cases = {
        {"row selected, OK", -1,
         [](HWND d, HWND l) {
             SelectRow(l, 2);
             Press(d, IDOK);
         },
         2, -1},
        {"initial row kept, OK", 1, [](HWND d, HWND) { Press(d, IDOK); }, 1, 1},
        {"initial row changed", 0,
         [](HWND d, HWND l) {
             SelectRow(l, 1);
             Press(d, IDOK);
         },
         1, 0},
        {"Enter confirms", 2, [](HWND, HWND l) { PostMessageW(l, WM_KEYDOWN, VK_RETURN, 0); }, 2, 2},
        {"double click confirms", -1,
         [](HWND d, HWND l) {
             // A double-click notification on row 1 built by hand and sent to the dialog as the
             // list would send it; the pointer stays valid because both threads share the process.
             NMITEMACTIVATE click{};
             click.hdr.hwndFrom = l;
             click.hdr.idFrom = kChoiceListId;
             click.hdr.code = NM_DBLCLK;
             click.iItem = 1;
             SendMessageW(d, WM_NOTIFY, kChoiceListId, reinterpret_cast<LPARAM>(&click));
         },
         1, -1},
        {"Cancelar", 0, [](HWND d, HWND) { Press(d, IDCANCEL); }, std::nullopt, 0},
        {"closed", 1, [](HWND d, HWND) { PostMessageW(d, WM_CLOSE, 0, 0); }, std::nullopt, 1},
        {"initial row past the end", 3, [](HWND d, HWND) { Press(d, IDCANCEL); }, std::nullopt, -1},
        {"initial row negative", -5, [](HWND d, HWND) { Press(d, IDCANCEL); }, std::nullopt, -1},
    };
    for (const TChoiceCase& c : cases) {
        SCOPED_TRACE(c.Name);
        bool found = false;
        bool ticking = false;
        // -2 lies outside every expected value, so a driver that never reached the list fails the
        // check.
        int initialSelection = -2;
        std::string caption;
        std::string text;
        std::string cell;
        TDriver driver([&](DWORD thread) {
            HWND dialog = WaitForChoice(thread);
            if (dialog == nullptr) {
                return;
            }
            found = true;
            HWND list = GetDlgItem(dialog, kChoiceListId);
            initialSelection = SelectedRow(list);
            caption = TextOf(dialog);
            text = TextOf(GetDlgItem(dialog, kChoiceTextId));
            cell = CellText(list, 1, 1);
            // Checked while the dialog is still open, before the action that closes it.
            ticking = TTicker::KeepsFiring();
            c.Act(dialog, list);
        });
        // Runs the modal loop on this thread while the driver acts, and returns the confirmed row,
        // or nothing.
        const std::optional<int> chosen = FDialogs.ChooseItem(kChoiceTitle, "Selecione o Certificado Digital",
                                                              kColumns, kRows, c.InitialRow);
        driver.Join();
        ASSERT_TRUE(found);
        EXPECT_EQ(chosen, c.Expected);
        EXPECT_EQ(initialSelection, c.ExpectedInitialSelection);
        EXPECT_TRUE(ticking) << "the window timer stopped while the list was open";
        EXPECT_EQ(caption, kChoiceTitle);
        EXPECT_EQ(text, "Selecione o Certificado Digital");
        EXPECT_EQ(cell, "JOSÉ DA SILVA:12345678909");
    }
    // Each case showed the list exactly once.
    EXPECT_EQ(FShown, static_cast<int>(cases.size()));
}

// OK stays off until a row is selected, and Enter with nothing selected does not confirm: an empty
// choice clears the configured certificate, which no stray key may do.
TEST_F(Win32Dialogs, ChooseItemWithNothingSelectedCannotBeConfirmed) {
    bool okEnabledBefore = true;
    bool stillOpenAfterOk = false;
    bool okEnabledAfterSelect = false;
    TDriver driver([&](DWORD thread) {
        HWND dialog = WaitForChoice(thread);
        if (dialog == nullptr) {
            return;
        }
        // OK must start disabled, since the initial row is -1 and nothing is selected.
        okEnabledBefore = IsWindowEnabled(GetDlgItem(dialog, IDOK)) != FALSE;
        // Sent straight to the dialog, which bypasses the disabled button, then Enter is posted to
        // the list; neither may confirm.
        SendMessageW(dialog, WM_COMMAND, IDOK, 0);
        PostMessageW(GetDlgItem(dialog, kChoiceListId), WM_KEYDOWN, VK_RETURN, 0);
        // Gives the posted Enter time to be handled before checking that the dialog is still up.
        std::this_thread::sleep_for(300ms);
        stillOpenAfterOk = IsWindow(dialog) && IsWindowVisible(dialog);
        SelectRow(GetDlgItem(dialog, kChoiceListId), 0);
        okEnabledAfterSelect = IsWindowEnabled(GetDlgItem(dialog, IDOK)) != FALSE;
        Press(dialog, IDCANCEL);
    });
    EXPECT_EQ(FDialogs.ChooseItem(kChoiceTitle, "Selecione", kColumns, kRows, -1), std::nullopt);
    driver.Join();
    EXPECT_FALSE(okEnabledBefore);
    EXPECT_TRUE(stillOpenAfterOk);
    EXPECT_TRUE(okEnabledAfterSelect);
}

// Columns as wide as their contents; a table wider than the screen loses width from its last columns
// first, so the serial and the holder's name stay whole.
TEST_F(Win32Dialogs, ChooseItemSizesColumnsToTheirContents) {
    // A 300-character name, far wider than the other columns' contents.
    const std::string longName(300, 'N');
    const std::vector<std::vector<std::string>> rows = {{"AB", longName, "31/12/2026"}};
    std::vector<int> widths;
    // Room for the tip's text; cut at its first null after the driver returns.
    std::wstring tip(1024, L'\0');
    RECT window{};
    RECT work{};
    // The screen's work area, which the dialog's width may not exceed.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    TDriver driver([&](DWORD thread) {
        HWND dialog = WaitForChoice(thread);
        if (dialog == nullptr) {
            return;
        }
        HWND list = GetDlgItem(dialog, kChoiceListId);
        for (int i = 0; i < 3; ++i) {
            widths.push_back(static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, i, 0)));
        }
        GetWindowRect(dialog, &window);
        // What the list asks for when the pointer rests on the row.
        NMLVGETINFOTIPW request{};
        request.hdr.hwndFrom = list;
        request.hdr.idFrom = kChoiceListId;
        request.hdr.code = LVN_GETINFOTIPW;
        request.pszText = tip.data();
        request.cchTextMax = static_cast<int>(tip.size());
        request.iItem = 0;
        // The dialog answers by filling request.pszText with every header and its value, one per
        // line.
        SendMessageW(dialog, WM_NOTIFY, kChoiceListId, reinterpret_cast<LPARAM>(&request));
        Press(dialog, IDCANCEL);
    });
    FDialogs.ChooseItem("Largura", "Colunas", {"S", "Nome", "Válido até"}, rows, 0);
    driver.Join();
    // The dialog filled tip; only the text up to its terminator is kept.
    tip.resize(tip.find(L'\0'));
    EXPECT_EQ(WideToUtf8(tip), "S: AB\r\nNome: " + longName + "\r\nVálido até: 31/12/2026")
        << "the row's tip does not show the cut name whole";
    ASSERT_EQ(widths.size(), 3u);
    EXPECT_LE(window.right - window.left, work.right - work.left) << "the dialog is wider than the screen";
    // The name column gets the room left by the short serial and date columns, over 1000 pixels
    // here.
    EXPECT_GT(widths[1], 1000) << "the long name did not get the room the other columns leave";
    // The last column still keeps at least 60 pixels after the table is cut to the screen.
    EXPECT_GE(widths[2], 60);
}

TEST(Win32FileFilter, BecomesPairsEndedByNulls) {
    using namespace std::string_literals;
    struct TCase {
        std::string Filter;
        std::wstring Expected;
    };
    const std::vector<TCase> cases = {
        {"Biblioteca SAT|*.dll", L"Biblioteca SAT\0*.dll\0\0"s},
        {"Certificado|*.pfx; *.p12;*.pfx|Todos os arquivos|*.*",
         L"Certificado\0*.pfx;*.p12\0Todos os arquivos\0*.*\0\0"s},
        {"Configuração|", L"Configuração\0*.*\0\0"s},  // no patterns: every file
        {"Todos", L"Todos\0*.*\0\0"s},                 // a trailing description alone
        {"|*.xml", L"*.xml\0*.xml\0\0"s},              // an empty description would end the list
        {"", L""s},
    };
    for (const TCase& c : cases) {
        // In the second case the patterns are trimmed and the repeated "*.pfx" is dropped, so
        // "*.pfx; *.p12;*.pfx" becomes "*.pfx;*.p12". Each list ends with an extra null, and an
        // empty filter gives an empty string.
        EXPECT_EQ(integrator::win32::ToWin32FileFilter(c.Filter), c.Expected) << c.Filter;
    }
}

using integrator::win32::kSecretEditId;
using integrator::win32::kSecretPromptId;
using integrator::win32::kSecretRememberId;

HWND WaitForSecret(DWORD thread) {
    // The secret prompt is the dialog that holds the secret edit field.
    return WaitForWindow(thread, L"#32770", [](HWND window) { return HasControl(window, kSecretEditId); });
}

TEST_F(Win32Dialogs, AskSecretReturnsTheTypedTextAndRemember) {
    for (const bool tick : {true, false}) {
        SCOPED_TRACE(tick);
        bool found = false;
        bool ticking = false;
        bool masked = false;
        bool okEnabledEmpty = true;
        bool okEnabledTyped = false;
        std::string prompt;
        std::string rememberCaption;
        TDriver driver([&](DWORD thread) {
            HWND dialog = WaitForSecret(thread);
            if (dialog == nullptr) {
                return;
            }
            found = true;
            HWND edit = GetDlgItem(dialog, kSecretEditId);
            // The field must mask what is typed.
            masked = (GetWindowLongPtrW(edit, GWL_STYLE) & ES_PASSWORD) != 0;
            prompt = TextOf(GetDlgItem(dialog, kSecretPromptId));
            rememberCaption = TextOf(GetDlgItem(dialog, kSecretRememberId));
            okEnabledEmpty = IsWindowEnabled(GetDlgItem(dialog, IDOK)) != FALSE;
            ticking = TTicker::KeepsFiring();
            // Typed as the wide string "Ação 1234", so the result also checks the conversion back
            // to UTF-8.
            SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"A\u00e7\u00e3o 1234"));
            // OK must turn on once the field holds text.
            okEnabledTyped = IsWindowEnabled(GetDlgItem(dialog, IDOK)) != FALSE;
            SendMessageW(GetDlgItem(dialog, kSecretRememberId), BM_SETCHECK,
                         tick ? BST_CHECKED : BST_UNCHECKED, 0);
            Press(dialog, IDOK);
        });
        // Starts opposite to the box's state, so the expected value proves that AskSecret wrote
        // it.
        bool remember = !tick;
        const std::optional<std::string> secret =
            FDialogs.AskSecret("PIN do certificado digital", "PIN do token pravelo-a3", remember);
        driver.Join();
        ASSERT_TRUE(found);
        EXPECT_EQ(secret, std::optional<std::string>("Ação 1234"));
        EXPECT_EQ(remember, tick);
        EXPECT_TRUE(masked);
        EXPECT_TRUE(ticking) << "the window timer stopped while the prompt was open";
        EXPECT_EQ(prompt, "PIN do token pravelo-a3");
        EXPECT_EQ(rememberCaption, integrator::win32::kRememberSecretCaption);
        EXPECT_FALSE(okEnabledEmpty);
        EXPECT_TRUE(okEnabledTyped);
    }
}

TEST_F(Win32Dialogs, AskSecretCancelledOrEmptyGivesNothing) {
    // Typed and ticked, then cancelled; and OK (or Enter) on an empty field, then closed.
    for (const bool typed : {true, false}) {
        SCOPED_TRACE(typed);
        bool stillOpen = false;
        TDriver driver([&](DWORD thread) {
            HWND dialog = WaitForSecret(thread);
            if (dialog == nullptr) {
                return;
            }
            // Typed text and a ticked box, then cancel: nothing may come back, and remember must
            // be cleared.
            if (typed) {
                SendMessageW(GetDlgItem(dialog, kSecretEditId), WM_SETTEXT, 0,
                             reinterpret_cast<LPARAM>(L"1234"));
                SendMessageW(GetDlgItem(dialog, kSecretRememberId), BM_SETCHECK, BST_CHECKED, 0);
                Press(dialog, IDCANCEL);
                return;
            }
            // Sent directly to bypass the disabled OK; the prompt must stay open on an empty
            // field.
            SendMessageW(dialog, WM_COMMAND, IDOK, 0);
            std::this_thread::sleep_for(200ms);
            stillOpen = IsWindow(dialog) && IsWindowVisible(dialog);
            // Closing the still-open prompt ends it as a cancel.
            PostMessageW(dialog, WM_CLOSE, 0, 0);
        });
        // Starts true; both ways out must set it to false.
        bool remember = true;
        EXPECT_EQ(FDialogs.AskSecret("PIN", "PIN do token", remember), std::nullopt);
        driver.Join();
        EXPECT_FALSE(remember);
        if (!typed) {
            EXPECT_TRUE(stillOpen) << "OK on an empty PIN closed the prompt";
        }
    }
}

// A prompt longer than a line makes the dialog taller instead of being cut or covered by the field.
TEST_F(Win32Dialogs, AskSecretFitsALongPrompt) {
    std::string prompt;
    // Twelve copies of a 29-character phrase make 348 characters, several lines at the dialog's
    // width.
    for (int i = 0; i < 12; ++i) {
        prompt += "Novo PIN do token pravelo-a3 ";
    }
    RECT promptRect{};
    RECT editRect{};
    RECT dialogRect{};
    int lineHeight = 0;
    TDriver driver([&](DWORD thread) {
        HWND dialog = WaitForSecret(thread);
        if (dialog == nullptr) {
            return;
        }
        GetWindowRect(GetDlgItem(dialog, kSecretPromptId), &promptRect);
        GetWindowRect(GetDlgItem(dialog, kSecretEditId), &editRect);
        GetClientRect(dialog, &dialogRect);
        // Converts the client rectangle to screen coordinates, matching the controls' window
        // rectangles.
        MapWindowPoints(dialog, nullptr, reinterpret_cast<POINT*>(&dialogRect), 2);
        RECT line{0, 0, 4, 8};
        // 8 vertical dialog units are the height of the dialog font, so line.bottom is one line's
        // height in pixels.
        MapDialogRect(dialog, &line);
        lineHeight = line.bottom;
        Press(dialog, IDCANCEL);
    });
    bool remember = false;
    FDialogs.AskSecret("PIN do certificado digital", prompt, remember);
    driver.Join();
    // More than two lines tall shows that the prompt grew to fit.
    EXPECT_GT(promptRect.bottom - promptRect.top, 2 * lineHeight) << "the prompt kept one line's height";
    EXPECT_LE(promptRect.bottom, editRect.top) << "the field covers the prompt";
    EXPECT_LE(editRect.bottom, dialogRect.bottom);
}

TEST_F(Win32Dialogs, MessageBoxShowsTextAndCaption) {
    struct TCase {
        std::string Text;
        std::string Caption;
        platform::TMessageKind Kind;
        std::string ExpectedCaption;
    };
    // An empty caption falls back to the window's caption; a carriage return, an ampersand and
    // markup-like text must appear exactly as given.
    const std::vector<TCase> cases = {
        {"Sessão iniciada.", "", platform::TMessageKind::Information, integrator::kWindowCaption},
        {"Falha na comunicação\rTente de novo", "Atenção", platform::TMessageKind::Warning, "Atenção"},
        {"Erro & <b>não</b> é marcação", "Erro", platform::TMessageKind::Error, "Erro"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        bool ticking = false;
        std::string caption;
        std::string text;
        TDriver driver([&](DWORD thread) {
            // The message box is the dialog holding the static of that id.
            HWND box = WaitForWindow(thread, L"#32770",
                                     [](HWND window) { return HasControl(window, kMessageBoxTextId); });
            if (box == nullptr) {
                return;
            }
            caption = TextOf(box);
            text = TextOf(GetDlgItem(box, kMessageBoxTextId));
            ticking = TTicker::KeepsFiring();
            Press(box, IDOK);
        });
        FDialogs.MessageBox(c.Text, c.Caption, c.Kind);
        driver.Join();
        EXPECT_EQ(caption, c.ExpectedCaption);
        EXPECT_EQ(text, c.Text);
        EXPECT_TRUE(ticking) << "the window timer stopped while the box was open";
    }
}

// A box of the visible window belongs to it.
TEST_F(Win32Dialogs, MessageBoxBelongsToTheOwner) {
    // A visible top-level window, handed to the dialogs as their owner.
    HWND owner = CreateWindowExW(0, L"STATIC", L"Dono", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(owner, nullptr);
    // nullptr for the shown callback, since this test does not count shows.
    TWin32Dialogs dialogs(
        FTray, [owner] { return owner; }, nullptr);
    HWND boxOwner = nullptr;
    TDriver driver([&](DWORD thread) {
        HWND box = WaitForWindow(thread, L"#32770",
                                 [](HWND window) { return HasControl(window, kMessageBoxTextId); });
        if (box == nullptr) {
            return;
        }
        // The box's owner as the system records it.
        boxOwner = GetWindow(box, GW_OWNER);
        Press(box, IDOK);
    });
    dialogs.MessageBox("Pronto.", "", platform::TMessageKind::Information);
    driver.Join();
    // Destroyed before the check, so a failing check leaves no window behind.
    DestroyWindow(owner);
    EXPECT_EQ(boxOwner, owner);
}

// A folder and a file with accented names in the temp folder, removed afterwards.
class TAccentedFile {
public:
    TAccentedFile() {
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, temp);
        // An accented folder name with the process id, so simultaneous runs get separate folders.
        FFolder =
            std::filesystem::path(temp) / (L"Pravelo Seleção " + std::to_wstring(GetCurrentProcessId()));
        std::filesystem::create_directories(FFolder);
        // Two files, so the folder offers a choice; each holds the two bytes "MZ".
        std::ofstream(FFolder / Name()) << "MZ";
        std::ofstream(FFolder / L"outra.dll") << "MZ";
    }
    ~TAccentedFile() {
        std::error_code ignored;
        // Errors are ignored so the destructor cannot throw.
        std::filesystem::remove_all(FFolder, ignored);
    }
    static std::wstring Name() { return L"Biblioteca Ação.dll"; }
    std::string Folder() const { return WideToUtf8(FFolder.wstring()); }
    std::string Path() const { return WideToUtf8((FFolder / Name()).wstring()); }

private:
    std::filesystem::path FFolder;
};

HWND WaitForFilePicker(DWORD thread) {
    // The file picker is known by its file name box, which is a combo or an edit depending on the
    // layout.
    return WaitForWindow(thread, L"#32770", [](HWND window) {
        return HasControl(window, kFileNameComboId) || HasControl(window, kFileNameEditId);
    });
}

TEST_F(Win32Dialogs, PickFileReturnsTheChosenPathInUtf8) {
    const TAccentedFile file;
    struct TCase {
        const char* Name;
        std::string InitialFile;
        bool Type;  // types the file's name rather than keeping the initial one
    };
    // The third case gives the initial file with another folder; the result must still be the file
    // inside file.Folder().
    const std::vector<TCase> cases = {
        {"typed name", "", true},
        {"initial file confirmed", WideToUtf8(TAccentedFile::Name()), false},
        {"initial file given with its old folder", "C:/antiga/" + WideToUtf8(TAccentedFile::Name()), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        bool ticking = false;
        TDriver driver([&](DWORD thread) {
            HWND dialog = WaitForFilePicker(thread);
            if (dialog == nullptr) {
                return;
            }
            ticking = TTicker::KeepsFiring();
            if (c.Type) {
                // Types into whichever file name box this layout has.
                const int id = HasControl(dialog, kFileNameComboId) ? kFileNameComboId : kFileNameEditId;
                SetDlgItemTextW(dialog, id, TAccentedFile::Name().c_str());
            }
            Press(dialog, IDOK);
        });
        // Any value other than the expected path; the call must replace it.
        std::string chosen = "untouched";
        const bool picked = FDialogs.PickFile("Biblioteca SAT|*.dll", file.Folder(), c.InitialFile, chosen);
        driver.Join();
        EXPECT_TRUE(picked);
        EXPECT_EQ(chosen, file.Path());
        // Separators come back as backslashes, even when the initial file used slashes.
        EXPECT_EQ(chosen.find('/'), std::string::npos);
        EXPECT_TRUE(ticking) << "the window timer stopped while the file picker was open";
    }
}

TEST_F(Win32Dialogs, PickFileCancelledLeavesTheChoiceAlone) {
    const TAccentedFile file;
    TDriver driver([&](DWORD thread) {
        if (HWND dialog = WaitForFilePicker(thread)) {
            Press(dialog, IDCANCEL);
        }
    });
    // An earlier choice that cancelling must keep.
    std::string chosen = "anterior.dll";
    EXPECT_FALSE(FDialogs.PickFile("Biblioteca SAT|*.dll", file.Folder(), "", chosen));
    driver.Join();
    EXPECT_EQ(chosen, "anterior.dll");
}

TEST(Win32TrayIcon, CommandsReachTheirHandlers) {
    TTrayIcon tray;
    // Reports whether the desktop has a notification area; the command checks below run either
    // way.
    std::printf("notification area icon available: %s\n", tray.Available() ? "yes" : "no");
    int opened = 0;
    int quit = 0;
    tray.OnOpen = [&] { ++opened; };
    tray.OnQuit = [&] { ++quit; };
    tray.SetVisible(true);
    EXPECT_TRUE(tray.Visible());
    // Menu commands arrive as WM_COMMAND on the tray's window and call the matching handler before
    // SendMessageW returns.
    SendMessageW(tray.Window(), WM_COMMAND, TTrayIcon::kCommandOpen, 0);
    EXPECT_EQ(opened, 1);
    SendMessageW(tray.Window(), WM_COMMAND, TTrayIcon::kCommandQuit, 0);
    EXPECT_EQ(quit, 1);
    // Clicks on the icon as the shell reports them, in version 4's form and in the older one.
    SendMessageW(tray.Window(), TTrayIcon::kCallbackMessage, 0, MAKELPARAM(NIN_SELECT, 1));
    // WM_LBUTTONDBLCLK opens too, while WM_MOUSEMOVE does nothing: one open from the command plus
    // these two makes 3.
    SendMessageW(tray.Window(), TTrayIcon::kCallbackMessage, 0, MAKELPARAM(WM_LBUTTONDBLCLK, 1));
    SendMessageW(tray.Window(), TTrayIcon::kCallbackMessage, 0, MAKELPARAM(WM_MOUSEMOVE, 1));
    EXPECT_EQ(opened, 3);
    EXPECT_EQ(quit, 1);
    tray.SetVisible(false);
    EXPECT_FALSE(tray.Visible());
}

// Explorer's restart announcement puts the icon back; the icon keeps working after it.
TEST(Win32TrayIcon, ComesBackWhenTheTaskBarIsCreated) {
    TTrayIcon tray;
    // The restart message is only meaningful where a notification area exists.
    if (!tray.Available()) {
        GTEST_SKIP() << "this desktop has no notification area";
    }
    int opened = 0;
    tray.OnOpen = [&] { ++opened; };
    tray.SetVisible(true);
    // The system-wide TaskbarCreated message, which the shell broadcasts when it starts again.
    SendMessageW(tray.Window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(tray.Available());
    EXPECT_TRUE(tray.Visible());
    SendMessageW(tray.Window(), TTrayIcon::kCallbackMessage, 0, MAKELPARAM(NIN_SELECT, 1));
    EXPECT_EQ(opened, 1);
}

// The icon's menu as the user sees it on a right click, driven with the keyboard.
TEST(Win32TrayIcon, MenuOffersOpenAndQuit) {
    // The window timer whose ticks show that the menu's modal loop keeps dispatching.
    TTicker ticker;
    TTrayIcon tray;
    int opened = 0;
    int quit = 0;
    tray.OnOpen = [&] { ++opened; };
    tray.OnQuit = [&] { ++quit; };
    std::vector<std::string> items;
    bool ticking = false;
    const DWORD ui = GetCurrentThreadId();
    std::thread driver([&] {
        // #32768 is the class of a popup menu's window.
        HWND menuWindow = WaitForWindow(ui, L"#32768", [](HWND) { return true; });
        if (menuWindow == nullptr) {
            return;
        }
        // MN_GETHMENU gives the menu handle behind the menu window, so its items can be read.
        HMENU menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            wchar_t text[64] = {};
            GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
            // A separator reads as an empty string.
            items.push_back(WideToUtf8(text));
        }
        ticking = TTicker::KeepsFiring();
        // Up from nothing selected wraps to the last item.
        PostMessageW(menuWindow, WM_KEYDOWN, VK_UP, 0);
        PostMessageW(menuWindow, WM_KEYDOWN, VK_RETURN, 0);
    });
    // A right-click in version 4's form, with the pointer position in wParam; the menu's modal
    // loop runs inside this call until an item is chosen.
    SendMessageW(tray.Window(), TTrayIcon::kCallbackMessage, MAKEWPARAM(100, 100),
                 MAKELPARAM(WM_CONTEXTMENU, 1));
    // The chosen command arrives as a posted WM_COMMAND.
    MSG message;
    // Dispatches everything queued on this thread, including the posted command.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&message);
    }
    driver.join();
    EXPECT_EQ(items, (std::vector<std::string>{"Abrir", "", "Encerrar"}));
    EXPECT_TRUE(ticking) << "the window timer stopped while the menu was open";
    EXPECT_EQ(quit, 1);
    // VK_UP from no selection lands on the last item, so only quit fired.
    EXPECT_EQ(opened, 0);
}

// The documentation's pictures of the certificate picker and the PIN box, taken by wine_gui.py
// (which sets PRAVELO_GUI_PICTURES to a folder of its own): each window, once laid out, is announced
// by NAME.rect and stays open until the script has dumped the screen and written NAME.taken.
class GuiPictures : public ::testing::Test {
protected:
    void SetUp() override {
        const char* folder = std::getenv("PRAVELO_GUI_PICTURES");
        // Without the folder no pictures are wanted, and the test is skipped.
        if (folder == nullptr || *folder == '\0') {
            GTEST_SKIP() << "PRAVELO_GUI_PICTURES names no folder";
        }
        FFolder = std::filesystem::path(Utf8ToWide(folder));
    }

    // Announces `window` as NAME and waits for its picture; false when none was taken.
    bool Picture(const std::wstring& name, HWND window) const {
        RECT rect{};
        GetWindowRect(window, &rect);
        // Writes left, top, width and height, separated by spaces.
        std::ofstream(FFolder / (name + L".rect"))
            << rect.left << ' ' << rect.top << ' ' << rect.right - rect.left << ' ' << rect.bottom - rect.top;
        // Waits up to a minute for the marker file that says the picture was taken.
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until) {
            if (std::filesystem::exists(FFolder / (name + L".taken"))) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::filesystem::path FFolder;
    TTrayIcon FTray;
    // No owner window and no shown callback.
    TWin32Dialogs FDialogs{FTray, [] { return HWND(nullptr); }, nullptr};
};

TEST_F(GuiPictures, CertificatePickerAndPinBox) {
    // The rows the window makes of a shop's two certificates (an e-CNPJ on its token and an e-CPF in a
    // PKCS#12 file), on a day the second one is close to its end.
    const std::vector<std::vector<std::string>> rows = {
        {"3A1F0C22B7D94E01", "LOJA EXEMPLO COMERCIO LTDA:11222333000181", "AC EXEMPLO RFB v5", "10/01/2026",
         "10/01/2027", "Token pravelo-a3", ""},
        {"0B44E2", "JOSE DA SILVA:12345678909", "AC EXEMPLO RFB v5", "01/06/2025", "01/06/2026",
         "Arquivo C:\\Loja\\certificados\\jose.p12", "vence em 12 dias"}};
    bool pickerTaken = false;
    TDriver pickerDriver([&](DWORD thread) {
        // Each window is pictured once laid out, then cancelled.
        if (HWND dialog = WaitForChoice(thread)) {
            pickerTaken = Picture(L"certificate_picker", dialog);
            Press(dialog, IDCANCEL);
        }
    });
    FDialogs.ChooseItem(
        "Certificado(s) Digital(is) disponível(is)", "Selecione o Certificado Digital para uso no aplicativo",
        {"Número de série", "Nome", "Emissor", "Válido de", "Válido até", "Origem", "Situação"}, rows, 0);
    pickerDriver.Join();
    EXPECT_TRUE(pickerTaken);

    bool pinTaken = false;
    TDriver pinDriver([&](DWORD thread) {
        if (HWND dialog = WaitForSecret(thread)) {
            // Typed so the PIN box is pictured with its masked field filled.
            SendMessageW(GetDlgItem(dialog, kSecretEditId), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"1234"));
            pinTaken = Picture(L"pin_box", dialog);
            Press(dialog, IDCANCEL);
        }
    });
    bool remember = false;
    FDialogs.AskSecret("PIN do certificado digital", "PIN do token pravelo-a3", remember);
    pinDriver.Join();
    EXPECT_TRUE(pinTaken);
}

}  // namespace
