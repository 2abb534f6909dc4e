#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QWidget>

#include "integrator/form_state.h"
#include "integrator/window_refresh.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QToolButton;

namespace integrator {
class TWindowOperations;
}

namespace integrator::qt {

class TQtEventLoop;
class TTrayIcon;

// The main window, built from the controls model. Model to screen: `Refresh` copies every control
// that differs into its widget (the front-end runs it whenever the event loop is about to wait and
// before a long step lets messages run). Screen to model: each user edit is written into the model
// at once and each click calls the core's operation; the slots hold no logic of their own.
class TMainWindow : public QWidget {
public:
    static constexpr int kClientWidth = 375;
    static constexpr int kClientHeight = 453;

    TMainWindow(TControls& controls, TWindowOperations& operations, TQtEventLoop& loop, TTrayIcon& tray);

    void Refresh();

    // From now on the model's window and tray state apply: the front-end calls it once the core has
    // run its start-up, so the window first shows after it.
    void Start();

    QTabWidget* Tabs() const { return FTabs; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* BuildLoginTab();
    QWidget* BuildSatTab();
    QWidget* BuildNfeTab();
    QWidget* BuildLogTab();

    void RefreshOnce();
    void RefreshWindowState();
    void RefreshLog();
    void RefreshAmbiente();
    void Call(void (TWindowOperations::*operation)());

    TControls& FControls;
    TWindowOperations& FOperations;
    TQtEventLoop& FLoop;
    TTrayIcon& FTray;
    bool FStarted = false;
    TRefreshPasses FPasses;
    TLogView FLogView;

    QTabWidget* FTabs = nullptr;
    QWidget* FTabLogin = nullptr;
    QWidget* FTabSat = nullptr;
    QWidget* FTabNfe = nullptr;
    QWidget* FTabLog = nullptr;

    QLineEdit* edtEmail = nullptr;
    QLineEdit* edtSenha = nullptr;
    QLabel* lbSenha = nullptr;
    QLabel* lbFacaLogin = nullptr;
    QPushButton* btIniciar = nullptr;
    QPushButton* Button2 = nullptr;
    QRadioButton* rbNfe = nullptr;
    QRadioButton* rbSat = nullptr;
    QLabel* Label2 = nullptr;

    QComboBox* cbModeloSAT = nullptr;
    QLineEdit* edNomeDLL = nullptr;
    QToolButton* sbNomeDLL = nullptr;
    QComboBox* cbxModelo = nullptr;
    QPushButton* Button1 = nullptr;

    QLineEdit* edtNumCertificado = nullptr;
    QToolButton* BitBtn1 = nullptr;
    QGroupBox* rgAmbiente = nullptr;
    QButtonGroup* FAmbienteButtons = nullptr;
    QLineEdit* edtIDCSC = nullptr;
    QLineEdit* edtCSC = nullptr;

    QCheckBox* chkSaveLog = nullptr;
    QCheckBox* chkLogDetalhado = nullptr;
    QPlainTextEdit* mLog = nullptr;

    QLabel* lbinfo = nullptr;
};

// Index of a tab sheet in the window's tab widget, and back.
int TabIndex(TTab tab);
TTab TabAt(int index);

}  // namespace integrator::qt
