// The Win32 main window over the controls model: the model shows in the controls, what the user
// types and clicks reaches the model and the core's operations, tabs follow the model both ways, and
// the window and tray icon follow the model's window state.

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "integrator/win32/main_window.h"
#include "integrator/win32/window_event_loop.h"
#include "platform/win32/wide_text.h"
#include "tests/integrator/window_test_support.h"

namespace integrator::win32 {
namespace {

using test_support::StartupControls;
using test_support::TRecordingOperations;

// Records the tray visibility the window asks for and lets a test decide whether a notification
// area exists; FAvailable starts true so most tests run with a tray, and FVisible starts false so
// a test can tell whether the window ever showed the icon.
class TFakeTray : public TTrayPresence {
public:
    bool Available() const override { return FAvailable; }
    void SetVisible(bool visible) override { FVisible = visible; }
    bool FAvailable = true;
    bool FVisible = false;
};

// Reads a control's text as UTF-8: the buffer holds length + 1 characters because GetWindowTextW
// also writes the terminating null, and the resize keeps only the characters actually copied, so
// no trailing null reaches the string; an empty control yields an empty string.
std::string Text(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
    return platform::WideToUtf8(text);
}

// Checks the WS_VISIBLE style of the window itself, whereas IsWindowVisible also requires every
// parent to be visible, so this tells whether one page or control is marked shown regardless of
// its parents.
bool Flagged(HWND window) {
    return (GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0;
}

// Lists the captions in the order the tab control shows them, so a tab the model hides is simply
// absent; each caption is read into a 64-character buffer, so a longer caption would come back cut
// short.
std::vector<std::string> TabCaptions(HWND tabs) {
    std::vector<std::string> captions;
    const auto count = static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        wchar_t buffer[64] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = buffer;
        item.cchTextMax = 64;
        SendMessageW(tabs, TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        captions.push_back(platform::WideToUtf8(buffer));
    }
    return captions;
}

class MainWindowWin32Test : public ::testing::Test {
protected:
    // A missing control records a non-fatal failure naming its id and still returns null, so the
    // test goes on and the calls made on that null handle fail in turn.
    HWND C(TControlId id) {
        HWND control = window.Control(id);
        EXPECT_NE(control, nullptr) << id;
        return control;
    }

    // Replaces a box's text as typing does: the edit reports the change to its parent.
    void Type(TControlId id, const std::string& text) {
        // The text goes from UTF-8 to UTF-16 first, so non-ASCII characters such as those in the
        // password case arrive unchanged.
        SetWindowTextW(C(id), platform::Utf8ToWide(text).c_str());
    }

    // BM_CLICK makes the button send BN_CLICKED to its parent, the same path a mouse click takes.
    void Click(TControlId id) { SendMessageW(C(id), BM_CLICK, 0, 0); }

    // Chooses an item of a drop-down list as the user does: the list reports the new selection.
    void Choose(TControlId id, int index) {
        HWND combo = C(id);
        // CB_SETCURSEL changes the selection without notifying anyone, so the CBN_SELCHANGE the
        // list would send for a user's choice is sent to the parent by hand.
        SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        SendMessageW(GetParent(combo), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(combo));
    }

    // TCM_SETCURSEL sends no TCN_SELCHANGE, so the notification is built and sent to the main
    // window here; the index counts only the tabs currently shown, not every tab the model has.
    void ChooseTab(int shownIndex) {
        HWND tabs = C(kIdTabs);
        SendMessageW(tabs, TCM_SETCURSEL, static_cast<WPARAM>(shownIndex), 0);
        NMHDR header{tabs, static_cast<UINT_PTR>(kIdTabs), static_cast<UINT>(TCN_SELCHANGE)};
        SendMessageW(window.Handle(), WM_NOTIFY, kIdTabs, reinterpret_cast<LPARAM>(&header));
    }

    // Members are built in declaration order, and the window takes the other four by reference, so
    // they must stay declared above it; the window is also destroyed first.
    TControls controls = StartupControls();
    TRecordingOperations operations{controls};
    TWindowEventLoop loop;
    TFakeTray tray;
    TMainWindow window{controls, operations, loop, tray};
};

TEST_F(MainWindowWin32Test, ShowsTheModelOnStart) {
    // The window stays hidden until Start, which runs the core's start-up and shows it.
    EXPECT_FALSE(IsWindowVisible(window.Handle())) << "the window showed before the core's start-up";
    window.Start();
    EXPECT_TRUE(IsWindowVisible(window.Handle()));
    EXPECT_EQ(Text(window.Handle()), "Lorimax Integrador");
    RECT client;
    GetClientRect(window.Handle(), &client);
    // The client area is 375 by 453 at 96 DPI and scales with the window's DPI; at 192 DPI it
    // would be 750 by 906.
    EXPECT_EQ(client.right, MulDiv(375, static_cast<int>(window.Dpi()), 96));
    EXPECT_EQ(client.bottom, MulDiv(453, static_cast<int>(window.Dpi()), 96));
    const LONG style = GetWindowLongW(window.Handle(), GWL_STYLE);
    EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX), 0)
        << "a fixed dialog with a close box only";
    EXPECT_FALSE(tray.FVisible);
    // Start runs FormShow exactly once; the ASSERT stops here if not, since later checks depend on
    // a started window.
    ASSERT_EQ(operations.Calls, std::vector<std::string>{"FormShow"});

    EXPECT_EQ(TabCaptions(C(kIdTabs)),
              (std::vector<std::string>{"Login", "Certificado A3", "Log de comandos"}));
    EXPECT_EQ(SendMessageW(C(kIdTabs), TCM_GETCURSEL, 0, 0), 0);
    EXPECT_TRUE(Flagged(window.Page(TTab::Login)));
    // Only the selected tab's page carries WS_VISIBLE.
    EXPECT_FALSE(Flagged(window.Page(TTab::DadosNfe)));

    EXPECT_EQ(Text(C(kIdBtIniciar)), "Inicializar");
    EXPECT_EQ(Text(C(kIdButton2)), "Minimizar");
    EXPECT_EQ(Text(C(kIdLbFacaLogin)), "Faça seu login");
    EXPECT_EQ(SendMessageW(C(kIdRbNfe), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageW(C(kIdRbSat), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(Text(C(kIdRbNfe)), " NFe/NFCe");
    EXPECT_FALSE(Flagged(C(kIdLabel2)));
    EXPECT_FALSE(Flagged(C(kIdChkLogDetalhado)));
    EXPECT_EQ(SendMessageW(C(kIdEdtSenha), EM_GETPASSWORDCHAR, 0, 0), L'*');
    EXPECT_EQ(SendMessageW(C(kIdEdtCSC), EM_GETPASSWORDCHAR, 0, 0), L'*') << "the CSC is a secret too";
    // The SAT model list holds 14 entries with the first selected, the other model list 3.
    EXPECT_EQ(SendMessageW(C(kIdCbModeloSAT), CB_GETCOUNT, 0, 0), 14);
    EXPECT_EQ(SendMessageW(C(kIdCbModeloSAT), CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(SendMessageW(C(kIdCbxModelo), CB_GETCOUNT, 0, 0), 3);
    EXPECT_EQ(Text(C(kIdRgAmbiente)), "Ambiente");
    EXPECT_EQ(Text(C(kIdRgAmbiente1)), "Homologação");
    // The environment group starts with neither option checked.
    EXPECT_EQ(SendMessageW(C(kIdRgAmbiente0), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendMessageW(C(kIdRgAmbiente1), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(Text(C(kIdLbinfo)), "...");
}

TEST_F(MainWindowWin32Test, EditsReachTheModelBeforeTheActionRuns) {
    window.Start();
    // The start-up's FormShow call is cleared so the test sees only what typing and the click
    // cause.
    operations.Calls.clear();
    operations.Seen.clear();
    Type(kIdEdtEmail, "loja@example.com");
    Type(kIdEdtSenha, "s3nh@ çã");
    Type(kIdEdtCSC, "CSC-123");
    EXPECT_EQ(controls.edtEmail.Text, "loja@example.com");
    EXPECT_EQ(controls.edtSenha.Text, "s3nh@ çã");
    EXPECT_EQ(controls.edtCSC.Text, "CSC-123");
    // Typing writes the model at once but runs no operation.
    EXPECT_TRUE(operations.Calls.empty());

    Click(kIdBtIniciar);
    ASSERT_EQ(operations.Calls, std::vector<std::string>{"btIniciarClick"});
    // The first entry of Seen still holds the typed password, so the edits were written to the
    // model before the click's operation ran.
    EXPECT_EQ(operations.Seen[0].edtSenha.Text, "s3nh@ çã");
}

TEST_F(MainWindowWin32Test, EnterStartsTheSessionOnlyFromThePasswordBox) {
    window.Start();
    // Posted keys reach the window only through the loop, so this filter lets the window see each
    // message before dispatch, as Enter handling needs.
    loop.SetMessageFilter([this](MSG& message) { return window.HandleDialogMessage(message); });
    operations.Calls.clear();
    const auto pressEnterIn = [&](TControlId id) {
        SetFocus(C(id));
        PostMessageW(C(id), WM_KEYDOWN, VK_RETURN, 1);
        // The key-up lParam sets the previous-state and transition bits along with a repeat count
        // of 1.
        PostMessageW(C(id), WM_KEYUP, VK_RETURN, 0xC0000001);
        loop.ProcessMessages();
    };
    pressEnterIn(kIdEdtEmail);
    // Enter in the e-mail box runs nothing; only the password box turns it into the start click.
    EXPECT_TRUE(operations.Calls.empty());
    pressEnterIn(kIdEdtSenha);
    EXPECT_EQ(operations.Calls, std::vector<std::string>{"btIniciarClick"});
}

// Every button, list and option reaches its operation with the model already updated.
TEST_F(MainWindowWin32Test, ClicksAndChoicesCallTheirOperations) {
    // The SAT tab is made visible before Start so its page is among the shown tabs during the
    // clicks below.
    controls.tsDadosSAT.Visible = true;
    window.Start();
    const struct {
        std::function<void()> Act;
        const char* Operation;
    } cases[] = {
        {[&] { Click(kIdButton2); }, "Button2Click"},
        {[&] { Click(kIdRbSat); }, "rbSatClick"},
        {[&] { Click(kIdRbNfe); }, "rbNfeClick"},
        {[&] { Click(kIdSbNomeDLL); }, "sbNomeDLLClick"},
        {[&] { Click(kIdButton1); }, "Button1Click"},
        {[&] { Click(kIdBitBtn1); }, "PickCertificate"},
        {[&] { Choose(kIdCbModeloSAT, 4); }, "cbModeloSATChange"},
        {[&] { Choose(kIdCbxModelo, 2); }, "cbxModeloChange"},
        {[&] { PostMessageW(window.Handle(), WM_CLOSE, 0, 0), loop.ProcessMessages(); }, "Encerrar"},
    };
    // The recording is cleared before each case, and each action must produce exactly its one
    // operation; the ASSERT stops at the first case that does not.
    for (const auto& item : cases) {
        operations.Calls.clear();
        operations.Seen.clear();
        item.Act();
        ASSERT_EQ(operations.Calls, std::vector<std::string>{item.Operation});
    }
    // The two choices left their new indices in the model, 4 and 2.
    EXPECT_EQ(controls.cbModeloSAT.ItemIndex, 4);
    EXPECT_EQ(controls.cbxModelo.ItemIndex, 2);
    // Posting WM_CLOSE and pumping the loop only called Encerrar; the window still exists.
    EXPECT_TRUE(IsWindow(window.Handle()))
        << "the close box ends the program through the core, not by itself";
}

TEST_F(MainWindowWin32Test, OptionsAndCheckBoxesWriteTheModel) {
    window.Start();
    Click(kIdRgAmbiente1);
    // Each option writes its position to the group's ItemIndex, and checking one unchecks the
    // other.
    EXPECT_EQ(controls.rgAmbiente.ItemIndex, 1);
    EXPECT_EQ(SendMessageW(C(kIdRgAmbiente1), BM_GETCHECK, 0, 0), BST_CHECKED);
    Click(kIdRgAmbiente0);
    EXPECT_EQ(controls.rgAmbiente.ItemIndex, 0);
    EXPECT_EQ(SendMessageW(C(kIdRgAmbiente1), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    Click(kIdChkSaveLog);
    EXPECT_TRUE(controls.chkSaveLog.Checked);
    // A second click unchecks the box and writes false back.
    Click(kIdChkSaveLog);
    EXPECT_FALSE(controls.chkSaveLog.Checked);
    // A radio of the mode is checked by the core, not by the click itself.
    Click(kIdRbSat);
    EXPECT_EQ(SendMessageW(C(kIdRbSat), BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

TEST_F(MainWindowWin32Test, ActionChangesShowAtOnce) {
    // This body changes several parts of the model while the click runs, and each change must show
    // as soon as the click returns, with no Refresh call from the test.
    operations.Bodies["btIniciarClick"] = [this] {
        controls.btIniciar.Caption = "Finalizar";
        controls.edtSenha.Visible = false;
        controls.lbSenha.Visible = false;
        controls.edtEmail.Enabled = false;
        controls.tsDadosNfe.Visible = false;
        controls.mLog.push_back("13/12/2026 15:00:00 - Gravou dados");
        // Each change to mLog comes with a higher mLogRevision, as in every test here that expects
        // the window to show a new log.
        ++controls.mLogRevision;
    };
    window.Start();
    Click(kIdBtIniciar);
    EXPECT_EQ(Text(C(kIdBtIniciar)), "Finalizar");
    EXPECT_FALSE(Flagged(C(kIdEdtSenha)));
    EXPECT_FALSE(Flagged(C(kIdLbSenha)));
    EXPECT_FALSE(IsWindowEnabled(C(kIdEdtEmail)));
    // Hiding tsDadosNfe drops "Certificado A3" from the three captions the start showed.
    EXPECT_EQ(TabCaptions(C(kIdTabs)), (std::vector<std::string>{"Login", "Log de comandos"}));
    EXPECT_EQ(Text(C(kIdMLog)), "13/12/2026 15:00:00 - Gravou dados");
}

TEST_F(MainWindowWin32Test, TabsFollowTheModelBothWays) {
    window.Start();
    // Shown index 2 is the third tab, "Log de comandos", and choosing it sets the model's
    // ActiveTab.
    ChooseTab(2);
    EXPECT_EQ(controls.ActiveTab, TTab::LogComandos);
    EXPECT_TRUE(Flagged(window.Page(TTab::LogComandos)));
    EXPECT_FALSE(Flagged(window.Page(TTab::Login)));

    // The core makes the SAT tab visible and active (a start without a library path).
    controls.tsDadosSAT.Visible = true;
    controls.tsDadosNfe.Visible = false;
    controls.ActiveTab = TTab::DadosSAT;
    window.Refresh();
    EXPECT_EQ(TabCaptions(C(kIdTabs)),
              (std::vector<std::string>{"Login", "Dados do SAT CFe", "Log de comandos"}));
    // With the NFe tab hidden and SAT shown, the SAT tab sits at shown index 1, between Login and
    // the log.
    EXPECT_EQ(SendMessageW(C(kIdTabs), TCM_GETCURSEL, 0, 0), 1);
    EXPECT_TRUE(Flagged(window.Page(TTab::DadosSAT)));
    EXPECT_FALSE(Flagged(window.Page(TTab::LogComandos)));
}

TEST_F(MainWindowWin32Test, LogGrowsByAppendingAndRedrawsAfterAClear) {
    window.Start();
    controls.mLog = {"linha 1", "linha 2"};
    ++controls.mLogRevision;
    window.Refresh();
    // The log lines appear joined by CRLF, with no line break after the last.
    EXPECT_EQ(Text(C(kIdMLog)), "linha 1\r\nlinha 2");
    controls.mLog.push_back("linha 3 — ação");
    ++controls.mLogRevision;
    window.Refresh();
    EXPECT_EQ(Text(C(kIdMLog)), "linha 1\r\nlinha 2\r\nlinha 3 — ação");
    controls.mLog = {"nova"};
    ++controls.mLogRevision;
    window.Refresh();
    // After mLog is replaced with a shorter list, the box shows only the new line and nothing left
    // from before.
    EXPECT_EQ(Text(C(kIdMLog)), "nova");
}

TEST_F(MainWindowWin32Test, WindowAndTrayFollowTheModel) {
    window.Start();
    // Clearing Calls lets the end check count only the FormShow that showing the window again
    // runs.
    operations.Calls.clear();
    controls.WindowVisible = false;
    controls.TrayIconVisible = true;
    window.Refresh();
    EXPECT_FALSE(IsWindowVisible(window.Handle()));
    // The tray icon follows TrayIconVisible through the tray object, independently of the window.
    EXPECT_TRUE(tray.FVisible);

    controls.WindowVisible = true;
    controls.TrayIconVisible = false;
    window.Refresh();
    EXPECT_TRUE(IsWindowVisible(window.Handle()));
    EXPECT_FALSE(tray.FVisible);
    EXPECT_EQ(operations.Calls, std::vector<std::string>{"FormShow"})
        << "showing the window again runs FormShow";
}

// Moved to a monitor of another scale, the window lays itself out again at that DPI: a 4K counter
// screen at 150 % gets the same window half as large again, with fonts to match.
TEST_F(MainWindowWin32Test, FollowsTheDpiOfItsMonitor) {
    window.Start();
    RECT before;
    GetWindowRect(C(kIdBtIniciar), &before);
    // Half as large again: at 96 DPI this gives 144.
    const UINT dpi = window.Dpi() * 3 / 2;
    // The suggested rectangle is 600 by 700, but the client area must still match the 375 by 453
    // layout scaled to the new DPI.
    RECT suggested{10, 20, 10 + 600, 20 + 700};
    SendMessageW(window.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(window.Dpi(), dpi);
    RECT client;
    GetClientRect(window.Handle(), &client);
    EXPECT_EQ(client.right, MulDiv(375, static_cast<int>(dpi), 96));
    EXPECT_EQ(client.bottom, MulDiv(453, static_cast<int>(dpi), 96));
    RECT after;
    GetWindowRect(C(kIdBtIniciar), &after);
    // The button grows by a factor of 3/2 within 2 pixels, allowing for rounding in each scaled
    // coordinate.
    EXPECT_NEAR(after.right - after.left, (before.right - before.left) * 3 / 2, 2);
    EXPECT_NEAR(after.bottom - after.top, (before.bottom - before.top) * 3 / 2, 2);
    const auto fontHeight = [](HWND control) {
        LOGFONTW font{};
        // lfHeight may be negative, meaning character height rather than cell height, so only its
        // size is compared.
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
        return std::abs(font.lfHeight);
    };
    EXPECT_GT(fontHeight(C(kIdEdtEmail)), 0);
    EXPECT_EQ(fontHeight(C(kIdEdtEmail)), fontHeight(C(kIdEdtSenha)));
    // Going back to 96 and then to 192 DPI lets the font heights be compared at a clean factor of
    // two, within 1 pixel.
    SendMessageW(window.Handle(), WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&suggested));
    const LONG smaller = fontHeight(C(kIdEdtEmail));
    SendMessageW(window.Handle(), WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_NEAR(fontHeight(C(kIdEdtEmail)), 2 * smaller, 1) << "the fonts did not follow the DPI";
}

// Without a notification area a hidden window could never be found again.
TEST_F(MainWindowWin32Test, WithoutATrayTheHiddenWindowStaysMinimisedOnTheTaskBar) {
    // With no notification area, a request to hide the window and show the tray icon must leave
    // the window visible but minimised.
    tray.FAvailable = false;
    window.Start();
    controls.WindowVisible = false;
    controls.TrayIconVisible = true;
    window.Refresh();
    EXPECT_TRUE(IsWindowVisible(window.Handle()));
    EXPECT_TRUE(IsIconic(window.Handle()));
}

}  // namespace
}  // namespace integrator::win32
