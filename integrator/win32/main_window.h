#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "integrator/form_state.h"
#include "integrator/window_refresh.h"

namespace integrator {
class TWindowOperations;
}

namespace integrator::win32 {

class TWindowEventLoop;

// What the window needs of the notification-area icon.
class TTrayPresence {
public:
    virtual ~TTrayPresence() = default;
    virtual bool Available() const = 0;
    virtual void SetVisible(bool visible) = 0;
};

// Control ids of the main window, stable so tests and the error reports can name each control.
enum TControlId : int {
    kIdTabs = 100,
    kIdLbinfo,
    kIdLbFacaLogin,
    kIdLbLogin,
    kIdEdtEmail,
    kIdLbSenha,
    kIdEdtSenha,
    kIdRbNfe,
    kIdRbSat,
    kIdBtIniciar,
    kIdButton2,
    kIdLabel2,
    kIdLbModelo,
    kIdCbModeloSAT,
    kIdLbDll,
    kIdEdNomeDLL,
    kIdSbNomeDLL,
    kIdCbxModelo,
    kIdButton1,
    kIdLbCertificado,
    kIdEdtNumCertificado,
    kIdBitBtn1,
    kIdRgAmbiente,
    kIdRgAmbiente0,
    kIdRgAmbiente1,
    kIdGbNfce,
    kIdLbIdCsc,
    kIdEdtIDCSC,
    kIdLbCsc,
    kIdEdtCSC,
    kIdChkSaveLog,
    kIdChkLogDetalhado,
    kIdMLog,
};

// The main window on the Win32 API, built from the controls model. Model to screen: `Refresh`
// copies every control that differs into its window (the front-end runs it whenever the loop is
// about to wait and before a long step lets messages run). Screen to model: each user edit is
// written into the model at once and each click calls the core's operation; the handlers hold no
// logic of their own. Sizes are those of a 96-DPI screen, scaled to the monitor the window is on.
class TMainWindow {
public:
    static constexpr int kClientWidth = 375;
    static constexpr int kClientHeight = 453;

    TMainWindow(TControls& controls, TWindowOperations& operations, TWindowEventLoop& loop,
                TTrayPresence& tray);
    ~TMainWindow();
    TMainWindow(const TMainWindow&) = delete;
    TMainWindow& operator=(const TMainWindow&) = delete;

    void Refresh();

    // From now on the model's window and tray state apply: the front-end calls it once the core has
    // run its start-up, so the window first shows after it.
    void Start();

    HWND Handle() const { return FWindow; }
    HWND Control(TControlId id) const;
    // The page window of a tab sheet.
    HWND Page(TTab tab) const;
    // The keyboard handling of a dialog (Tab between controls, Enter in the password box).
    bool HandleDialogMessage(MSG& message);
    // The window's DPI as it lays itself out.
    unsigned Dpi() const { return FDpi; }

private:
    struct TPlace {
        TControlId Id;
        TTab Tab;
        int X, Y, Width, Height;
    };

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

    void CreateControls();
    HWND Add(TTab tab, TControlId id, const wchar_t* className, const wchar_t* name, DWORD style, int x,
             int y, int width, int height, DWORD exStyle = 0);
    void ApplyDpi(unsigned dpi);
    void Layout();
    RECT PlacePages();
    void MakeFonts();
    void DeleteFonts();
    int Scale(int value) const;

    void OnCommand(int id, int code, HWND control);
    void Call(void (TWindowOperations::*operation)());

    void RefreshOnce();
    void RefreshTabs();
    void RefreshAmbiente();
    void RefreshLog();
    void RefreshWindowState();
    void ShowPageOf(int shownIndex);

    TControls& FControls;
    TWindowOperations& FOperations;
    TWindowEventLoop& FLoop;
    TTrayPresence& FTray;
    HWND FWindow = nullptr;
    HWND FPages[4] = {};
    std::vector<TPlace> FPlaces;
    std::vector<TTab> FShownTabs;
    unsigned FDpi = 96;
    HFONT FFont = nullptr;
    HFONT FBoldFont = nullptr;
    HFONT FTitleFont = nullptr;
    HFONT FLogFont = nullptr;
    HBRUSH FYellow = nullptr;
    HBRUSH FGrey = nullptr;
    bool FStarted = false;
    TRefreshPasses FPasses;
    TLogView FLogView;
};

// The window's and the focused control's names, as the error events carry them.
std::string WindowName(HWND window);

}  // namespace integrator::win32
