/*
 * Tests TMainWindow on its own, against a TControls model and a recording operations object. The
 * window shows the model, writes each user edit straight back into it, and calls one named
 * operation per user action. The operations object records every call by name in Calls and keeps
 * in Seen the model as the call saw it. It also runs any body a test puts in Bodies, which stands
 * in for the core changing the model. Model changes reach the widgets right after an action, or
 * when a test calls Refresh after editing the model itself.
 */
#include "integrator/qt/main_window.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "integrator/qt/qt_event_loop.h"
#include "integrator/qt/tray_icon.h"
#include "tests/integrator/qt/qt_test_application.h"
#include "tests/integrator/window_test_support.h"

namespace integrator::qt {
namespace {

using test_support::StartupControls;
using test_support::TRecordingOperations;

class MainWindowTest : public testing::TQtTest {
protected:
    // Looks a child up by object name. A missing child fails the test with the name and returns
    // null.
    template <typename T>
    T* Find(const char* name) {
        T* widget = window.findChild<T*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Declaration order matters: each member is built from the ones declared above it.
    TControls controls = StartupControls();
    TRecordingOperations operations{controls};
    TQtEventLoop loop;
    // true means a notification area is present.
    TTrayIcon tray{true};
    TMainWindow window{controls, operations, loop, tray};
};

TEST_F(MainWindowTest, ShowsTheModelOnStart) {
    window.Start();
    EXPECT_EQ(window.windowTitle(), "Lorimax Integrador");
    // With the minimum equal to the maximum, the size is fixed at 375 by 453.
    EXPECT_EQ(window.size(), QSize(375, 453));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(tray.Visible());
    // Start calls FormShow and no other operation.
    ASSERT_EQ(operations.Calls, std::vector<std::string>{"FormShow"});

    QTabWidget* tabs = window.Tabs();
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(tabs->tabText(0), "Login");
    EXPECT_EQ(tabs->tabText(1), "Dados do SAT CFe");
    EXPECT_EQ(tabs->tabText(2), "Certificado A3");
    EXPECT_EQ(tabs->tabText(3), "Log de comandos");
    // Tab 1 (SAT) is hidden and tab 2 (certificate) is shown, matching the NFe mode of the
    // start-up model.
    EXPECT_FALSE(tabs->isTabVisible(1));
    EXPECT_TRUE(tabs->isTabVisible(2));

    EXPECT_EQ(Find<QPushButton>("btIniciar")->text(), "Inicializar");
    EXPECT_EQ(Find<QPushButton>("Button2")->text(), "Minimizar");
    EXPECT_EQ(Find<QLabel>("lbFacaLogin")->text(), "Faça seu login");
    EXPECT_TRUE(Find<QLabel>("lbFacaLogin")->font().bold());
    EXPECT_TRUE(Find<QRadioButton>("rbNfe")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>("rbSat")->isChecked());
    EXPECT_EQ(Find<QRadioButton>("rbNfe")->text(), " NFe/NFCe");
    EXPECT_TRUE(Find<QLabel>("Label2")->isHidden());
    EXPECT_TRUE(Find<QCheckBox>("chkLogDetalhado")->isHidden());
    EXPECT_EQ(Find<QLineEdit>("edtSenha")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Find<QLineEdit>("edtCSC")->echoMode(), QLineEdit::Password) << "the CSC is a secret too";
    // There are fourteen entries: Selecione at index 0 and thirteen makers, so End reaches index
    // 13.
    EXPECT_EQ(Find<QComboBox>("cbModeloSAT")->count(), 14);
    EXPECT_EQ(Find<QComboBox>("cbModeloSAT")->currentText(), "Selecione");
    EXPECT_EQ(Find<QComboBox>("cbxModelo")->currentText(), "satNenhum");
    EXPECT_EQ(Find<QGroupBox>("rgAmbiente")->title(), "Ambiente");
    EXPECT_FALSE(Find<QRadioButton>("rgAmbiente0")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>("rgAmbiente1")->isChecked());
    EXPECT_EQ(Find<QRadioButton>("rgAmbiente1")->text(), "Homologação");
    EXPECT_EQ(Find<QLabel>("lbinfo")->text(), "...");
}

TEST_F(MainWindowTest, HomologationServerModeShowsLabelAndDetailedLogCheckBox) {
    // The model is set by hand to what homologation mode shows.
    controls.Label2.Visible = true;
    controls.chkLogDetalhado.Visible = true;
    window.Start();
    EXPECT_FALSE(Find<QLabel>("Label2")->isHidden());
    EXPECT_FALSE(Find<QCheckBox>("chkLogDetalhado")->isHidden());
}

TEST_F(MainWindowTest, EditsReachTheModelBeforeTheActionRuns) {
    window.Start();
    // Clears the FormShow from Start so that only calls made by the edits would show.
    operations.Calls.clear();
    operations.Seen.clear();
    QTest::keyClicks(Find<QLineEdit>("edtEmail"), "loja@example.com");
    QTest::keyClicks(Find<QLineEdit>("edtSenha"), "s3nh@");
    // Each keystroke reaches the model at once without calling any operation.
    EXPECT_EQ(controls.edtEmail.Text, "loja@example.com");
    EXPECT_EQ(controls.edtSenha.Text, "s3nh@");
    EXPECT_TRUE(operations.Calls.empty());

    QTest::mouseClick(Find<QPushButton>("btIniciar"), Qt::LeftButton);
    ASSERT_EQ(operations.Calls, std::vector<std::string>{"btIniciarClick"});
    // The operation already sees the typed password, so edits are in the model before the action
    // runs.
    EXPECT_EQ(operations.Seen[0].edtSenha.Text, "s3nh@");
}

TEST_F(MainWindowTest, EnterStartsTheSessionOnlyFromThePasswordBox) {
    window.Start();
    operations.Calls.clear();
    // Return in the email box does nothing, while both Return and the keypad Enter in the password
    // box run the action.
    QTest::keyClick(Find<QLineEdit>("edtEmail"), Qt::Key_Return);
    EXPECT_TRUE(operations.Calls.empty());
    QTest::keyClick(Find<QLineEdit>("edtSenha"), Qt::Key_Return);
    EXPECT_EQ(operations.Calls, std::vector<std::string>{"btIniciarClick"});
    QTest::keyClick(Find<QLineEdit>("edtSenha"), Qt::Key_Enter);
    EXPECT_EQ(operations.Calls.size(), 2u);
}

TEST_F(MainWindowTest, ActionChangesShowAtOnce) {
    // The body plays the core, and the window must show every model change after the click with no
    // Refresh call.
    operations.Bodies["btIniciarClick"] = [this] {
        controls.btIniciar.Caption = "Finalizar";
        controls.edtSenha.Visible = false;
        controls.lbSenha.Visible = false;
        controls.lbFacaLogin.Visible = false;
        controls.edtEmail.Enabled = false;
        controls.tsDadosNfe.Visible = false;
        controls.mLog.push_back("13/12/2026 15:00:00 - Gravou dados");
        // The log lines are changed together with the revision counter, as in every test that
        // edits mLog.
        ++controls.mLogRevision;
    };
    window.Start();
    QTest::mouseClick(Find<QPushButton>("btIniciar"), Qt::LeftButton);
    EXPECT_EQ(Find<QPushButton>("btIniciar")->text(), "Finalizar");
    EXPECT_TRUE(Find<QLineEdit>("edtSenha")->isHidden());
    EXPECT_TRUE(Find<QLabel>("lbSenha")->isHidden());
    EXPECT_TRUE(Find<QLabel>("lbFacaLogin")->isHidden());
    EXPECT_FALSE(Find<QLineEdit>("edtEmail")->isEnabled());
    EXPECT_FALSE(window.Tabs()->isTabVisible(1));
    // Hiding tsDadosNfe hides tab 2; tab 1 was hidden from the start.
    EXPECT_FALSE(window.Tabs()->isTabVisible(2));
    EXPECT_EQ(Find<QPlainTextEdit>("mLog")->toPlainText(), "13/12/2026 15:00:00 - Gravou dados");
}

TEST_F(MainWindowTest, ModeRadioButtonsCallTheirOperations) {
    operations.Bodies["rbSatClick"] = [this] {
        controls.rbSat.Checked = true;
        controls.rbNfe.Checked = false;
        controls.tsDadosSAT.Visible = true;
        controls.tsDadosNfe.Visible = false;
    };
    window.Start();
    QTest::mouseClick(Find<QRadioButton>("rbSat"), Qt::LeftButton);
    EXPECT_EQ(operations.Calls.back(), "rbSatClick");
    EXPECT_TRUE(Find<QRadioButton>("rbSat")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>("rbNfe")->isChecked());
    EXPECT_TRUE(window.Tabs()->isTabVisible(1));
    EXPECT_FALSE(window.Tabs()->isTabVisible(2));
    QTest::mouseClick(Find<QRadioButton>("rbNfe"), Qt::LeftButton);
    EXPECT_EQ(operations.Calls.back(), "rbNfeClick");
}

TEST_F(MainWindowTest, SatTabControlsCallTheirOperations) {
    // The SAT tab is made visible and current so its controls can be focused and clicked.
    controls.tsDadosSAT.Visible = true;
    controls.ActiveTab = TTab::DadosSAT;
    operations.Bodies["cbModeloSATChange"] = [this] {
        // The body plays the core filling in the library path for the chosen maker.
        controls.edNomeDLL.Text = "/opt/pravelo/dlls/tolmar/vexorlink.so";
    };
    window.Start();
    ASSERT_EQ(window.Tabs()->currentIndex(), 1);
    auto* maker = Find<QComboBox>("cbModeloSAT");
    maker->setFocus();
    // Choosing by keyboard is what the user does; a program change of the index would not count.
    QTest::keyClick(maker, Qt::Key_End);
    // End jumps to the last maker, index 13.
    EXPECT_EQ(controls.cbModeloSAT.ItemIndex, 13);
    EXPECT_EQ(operations.Calls.back(), "cbModeloSATChange");
    EXPECT_EQ(Find<QLineEdit>("edNomeDLL")->text(), "/opt/pravelo/dlls/tolmar/vexorlink.so");

    auto* binding = Find<QComboBox>("cbxModelo");
    binding->setFocus();
    QTest::keyClick(binding, Qt::Key_Down);
    // One Down press moves from satNenhum to index 1.
    EXPECT_EQ(controls.cbxModelo.ItemIndex, 1);
    EXPECT_EQ(operations.Calls.back(), "cbxModeloChange");

    QTest::mouseClick(Find<QToolButton>("sbNomeDLL"), Qt::LeftButton);
    EXPECT_EQ(operations.Calls.back(), "sbNomeDLLClick");
    QTest::mouseClick(Find<QPushButton>("Button1"), Qt::LeftButton);
    EXPECT_EQ(operations.Calls.back(), "Button1Click");
}

TEST_F(MainWindowTest, CertificateTabWritesEnvironmentAndTexts) {
    controls.ActiveTab = TTab::DadosNfe;
    window.Start();
    // Typed text goes straight into the matching model fields.
    QTest::keyClicks(Find<QLineEdit>("edtNumCertificado"), "1A2B3C");
    QTest::keyClicks(Find<QLineEdit>("edtIDCSC"), "000001");
    QTest::keyClicks(Find<QLineEdit>("edtCSC"), "ABCDEF");
    auto* homologacao = Find<QRadioButton>("rgAmbiente1");
    // A radio button takes clicks on its mark and caption only, not on the empty rest of its row.
    QTest::mouseClick(homologacao, Qt::LeftButton, {}, QPoint(8, homologacao->height() / 2));
    EXPECT_EQ(controls.edtNumCertificado.Text, "1A2B3C");
    EXPECT_EQ(controls.edtIDCSC.Text, "000001");
    EXPECT_EQ(controls.edtCSC.Text, "ABCDEF");
    EXPECT_EQ(controls.rgAmbiente.ItemIndex, 1);
    QTest::mouseClick(Find<QToolButton>("BitBtn1"), Qt::LeftButton);
    EXPECT_EQ(operations.Calls.back(), "PickCertificate");

    // The core may clear the choice again; the group then shows nothing chosen.
    controls.rgAmbiente.ItemIndex = -1;
    // Refresh pushes -1 into the group, which must leave both buttons unchecked.
    window.Refresh();
    EXPECT_FALSE(Find<QRadioButton>("rgAmbiente0")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>("rgAmbiente1")->isChecked());
}

TEST_F(MainWindowTest, UserTabChoiceAndLogCheckBoxesReachTheModel) {
    window.Start();
    // A tab chosen through the widget writes ActiveTab, and a later ActiveTab change in the model
    // moves the widget on Refresh.
    window.Tabs()->setCurrentIndex(3);
    EXPECT_EQ(controls.ActiveTab, TTab::LogComandos);
    QTest::mouseClick(Find<QCheckBox>("chkSaveLog"), Qt::LeftButton);
    EXPECT_TRUE(controls.chkSaveLog.Checked);
    controls.ActiveTab = TTab::Login;
    window.Refresh();
    EXPECT_EQ(window.Tabs()->currentIndex(), 0);
}

// One log state: the model's lines, and the text the view must show with the lines joined by
// newlines.
struct TLogStep {
    std::vector<std::string> lines;
    const char* shown;
};

// The view follows the model whether the core appended to it or cleared it and wrote it again, even
// when both happen between two refreshes.
TEST_F(MainWindowTest, LogViewFollowsAppendsAndClears) {
    window.Start();
    // Step two appends to step one. Step three replaces everything with one new line, and step
    // four grows a new block from it. Step five empties the log and step six refills it. A line
    // holding its own newline shows as two lines.
    const std::vector<TLogStep> steps = {
        {{"a1", "a2"}, "a1\na2"},
        {{"a1", "a2", "a3", "--------\nbloco"}, "a1\na2\na3\n--------\nbloco"},
        {{"b1"}, "b1"},
        {{"c1", "c2", "c3", "c4", "c5"}, "c1\nc2\nc3\nc4\nc5"},
        {{}, ""},
        {{"d1"}, "d1"},
    };
    for (const TLogStep& step : steps) {
        controls.mLog = step.lines;
        ++controls.mLogRevision;
        window.Refresh();
        EXPECT_EQ(Find<QPlainTextEdit>("mLog")->toPlainText().toStdString(), step.shown);
    }
}

TEST_F(MainWindowTest, LogUsesASmallMonospacedFont) {
    // There is no Start call: the font and the read-only flag are already set when the window is
    // built.
    const QFont font = Find<QPlainTextEdit>("mLog")->font();
    EXPECT_TRUE(QFontInfo(font).fixedPitch());
    EXPECT_LE(font.pointSize(), 9);
    EXPECT_TRUE(Find<QPlainTextEdit>("mLog")->isReadOnly());
}

TEST_F(MainWindowTest, MinimizeToTrayHidesTheWindowAndShowsTheIcon) {
    window.Start();
    // This is the model state that minimizing to the tray leaves.
    controls.WindowVisible = false;
    controls.WindowMinimized = true;
    controls.TrayIconVisible = true;
    window.Refresh();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(tray.Visible());

    operations.Calls.clear();
    // ShowMainWindow plays the core restoring the window, and OnOpen wires the tray's Abrir action
    // to it followed by a Refresh.
    operations.Bodies["ShowMainWindow"] = [this] {
        controls.WindowVisible = true;
        controls.WindowMinimized = false;
        controls.TrayIconVisible = false;
    };
    tray.OnOpen = [this] {
        operations.ShowMainWindow();
        window.Refresh();
    };
    const QList<QAction*> actions = tray.Menu().actions();
    // The menu holds Abrir, a separator and Encerrar.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Abrir");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "Encerrar");
    actions[0]->trigger();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    EXPECT_FALSE(tray.Visible());
    // Showing the window again runs FormShow after ShowMainWindow.
    EXPECT_EQ(operations.Calls, (std::vector<std::string>{"ShowMainWindow", "FormShow"}));
}

TEST_F(MainWindowTest, ClosingTheWindowEndsTheProgram) {
    window.Start();
    // Closing the window reports Encerrar as its last call.
    window.close();
    EXPECT_EQ(operations.Calls.back(), "Encerrar");
}

// The window has a fixed size: every tab, with every control the model can show, must fit in it
// without squeezing a caption below what it needs to be read whole.
TEST_F(MainWindowTest, EveryTabFitsTheFixedWindowWithNothingClipped) {
    // Every optional control is shown and the longest texts are set, so the layout is measured at
    // its largest.
    controls.tsDadosSAT.Visible = true;
    controls.Label2.Visible = true;
    controls.chkLogDetalhado.Visible = true;
    controls.edNomeDLL.Text = "/opt/pravelo/dlls/elgin II/vexorlink.so";
    controls.lbinfo.Caption = "Transmitindo NF-e / NFc-e...";
    window.Start();
    // The layout's minimum size must fit inside the fixed client area.
    ASSERT_LE(window.layout()->minimumSize().width(), TMainWindow::kClientWidth);
    ASSERT_LE(window.layout()->minimumSize().height(), TMainWindow::kClientHeight);
    for (TTab tab : {TTab::Login, TTab::DadosSAT, TTab::DadosNfe, TTab::LogComandos}) {
        controls.ActiveTab = tab;
        window.Refresh();
        QWidget* page = window.Tabs()->currentWidget();
        ASSERT_EQ(window.Tabs()->currentIndex(), TabIndex(tab));
        // activate sets the geometry now, so the sizes read below are real without an event loop
        // pass.
        page->layout()->activate();
        for (QWidget* child : page->findChildren<QWidget*>()) {
            // Only labels and buttons are checked, because those carry captions that could be cut.
            const bool captioned =
                qobject_cast<QLabel*>(child) != nullptr || qobject_cast<QAbstractButton*>(child) != nullptr;
            if (!captioned || !child->isVisibleTo(page)) {
                continue;
            }
            EXPECT_GE(child->width(), child->minimumSizeHint().width()) << child->objectName().toStdString();
            EXPECT_GE(child->height(), child->minimumSizeHint().height())
                << child->objectName().toStdString();
            // The child's rectangle in page coordinates must lie wholly inside the page.
            const QRect inPage(child->mapTo(page, QPoint(0, 0)), child->size());
            EXPECT_TRUE(page->rect().contains(inPage)) << child->objectName().toStdString();
        }
    }
    // lbinfo must be as wide as its full size hint for the longest status text, not only its
    // minimum.
    EXPECT_GE(Find<QLabel>("lbinfo")->width(), Find<QLabel>("lbinfo")->sizeHint().width());

    // Every tab caption shows whole: no scroll arrows, nothing past the bar's right edge.
    const QTabBar* bar = window.Tabs()->tabBar();
    EXPECT_FALSE(bar->usesScrollButtons());
    for (int i = 0; i < bar->count(); ++i) {
        const QRect tab = bar->tabRect(i);
        EXPECT_LE(tab.right(), bar->width()) << bar->tabText(i).toStdString();
        // Each tab must be wider than the text advance of its caption, so no caption is elided.
        EXPECT_GT(tab.width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i)))
            << bar->tabText(i).toStdString();
    }
}

// Same members as MainWindowTest except TTrayIcon{false}, which means no notification area.
class MainWindowWithoutTrayTest : public testing::TQtTest {
protected:
    TControls controls = StartupControls();
    TRecordingOperations operations{controls};
    TQtEventLoop loop;
    TTrayIcon tray{false};
    TMainWindow window{controls, operations, loop, tray};
};

TEST_F(MainWindowWithoutTrayTest, MinimisingLeavesTheWindowOnTheTaskBar) {
    window.Start();
    controls.WindowVisible = false;
    controls.WindowMinimized = true;
    controls.TrayIconVisible = true;
    // This is the same minimize-to-tray model state, but with no tray the window stays visible and
    // minimized.
    window.Refresh();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());
    EXPECT_FALSE(tray.Visible());

    // Restoring it from the task bar is the same as "Abrir".
    operations.Bodies["ShowMainWindow"] = [this] {
        controls.WindowVisible = true;
        controls.WindowMinimized = false;
        controls.TrayIconVisible = false;
    };
    // Restoring from the task bar reports ShowMainWindow, and its body brings the model back in
    // line.
    window.setWindowState(Qt::WindowNoState);
    EXPECT_EQ(operations.Calls.back(), "ShowMainWindow");
    EXPECT_TRUE(controls.WindowVisible);
    EXPECT_FALSE(window.isMinimized());
}

}  // namespace
}  // namespace integrator::qt
