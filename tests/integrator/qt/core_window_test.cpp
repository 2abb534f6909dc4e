/*
 * Drives the Qt front end together with the core form through the shared fixture. Each test first
 * writes any configuration or marker files and then calls Start, so those files are in place when
 * start-up runs. The tests then act through real mouse clicks and keys. They check the widgets,
 * the tray icon, the factory's recorded calls and the form's state. A modal box blocks inside the
 * click that raises it, so AnswerModal is armed before the action. It takes a predicate that says
 * when to answer and a handler that inspects and closes the box. The last tests use the NFe stub's
 * job hook to watch what the timers do while a box is open.
 */
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "integrator/qt/secret_dialog.h"
#include "tests/integrator/qt/core_window_fixture.h"

namespace integrator::qt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Adds nothing to the fixture; it only gives TEST_F a suite name for these tests.
class CoreWindowTest : public testing::TCoreWindowFixture {};

// With no ini file and no marker, start-up picks NFe mode, shows the certificate tab, hides the
// SAT tab, leaves both environments unchosen and shows the window instead of the tray icon.
TEST_F(CoreWindowTest, FirstStartShowsTheIdleNfeWindowOnTheLoginTab) {
    Start();
    EXPECT_TRUE(FWindow->isVisible());
    EXPECT_FALSE(FWindow->isMinimized());
    EXPECT_FALSE(FTray->Visible());
    EXPECT_EQ(FWindow->windowTitle(), "Lorimax Integrador");
    EXPECT_EQ(FWindow->Tabs()->currentIndex(), TabIndex(TTab::Login));
    EXPECT_TRUE(Find<QRadioButton>("rbNfe")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>("rbSat")->isChecked());
    EXPECT_EQ(Find<QRadioButton>("rbNfe")->text(), " NFe/NFCe");
    EXPECT_EQ(Find<QPushButton>("btIniciar")->text(), "Inicializar");
    EXPECT_EQ(Find<QPushButton>("Button2")->text(), "Minimizar");
    EXPECT_EQ(Find<QPushButton>("Button1")->text(), "Consultar status");
    EXPECT_EQ(Find<QLabel>("lbFacaLogin")->text(), "Faça seu login");
    EXPECT_EQ(Find<QLabel>("lbSenha")->text(), "Senha:");
    EXPECT_EQ(Find<QCheckBox>("chkSaveLog")->text(), "Salvar log de eventos");
    EXPECT_EQ(Find<QLabel>("lbinfo")->text(), "...");
    EXPECT_TRUE(Find<QLabel>("Label2")->isHidden()) << "no homologation marker";
    EXPECT_TRUE(Find<QCheckBox>("chkLogDetalhado")->isHidden());
    EXPECT_FALSE(FWindow->Tabs()->isTabVisible(TabIndex(TTab::DadosSAT)));
    EXPECT_TRUE(FWindow->Tabs()->isTabVisible(TabIndex(TTab::DadosNfe)));
    EXPECT_FALSE(Find<QRadioButton>("rgAmbiente0")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>("rgAmbiente1")->isChecked());
}

TEST_F(CoreWindowTest, HomologationMarkerShowsTheWarningAndTheDetailedLogCheckBox) {
    // The marker is written empty, so only its presence in the working folder is under test.
    std::ofstream(FCwd / "dx.ini") << "";
    Start();
    EXPECT_FALSE(Find<QLabel>("Label2")->isHidden());
    EXPECT_EQ(Find<QLabel>("Label2")->text(), "UTILIZANDO O SERVIDOR DE HOMOLOG DO LORIMAX");
    EXPECT_FALSE(Find<QCheckBox>("chkLogDetalhado")->isHidden());
}

TEST_F(CoreWindowTest, ClickingInicializarStartsAndStopsAnNfeSession) {
    // SAT=0 selects NFe mode. The certificate serial and AMBIENTE=1 supply what the action checks
    // before it logs in.
    WriteIni("[TIPO]\r\nSAT=0\r\n[NFE]\r\nNUMSERIECERTIFICADO=12AB\r\nAMBIENTE=1\r\n");
    Start();
    Type("edtEmail", "loja@exemplo.com");
    Type("edtSenha", "senha");
    QTest::mouseClick(Find<QPushButton>("btIniciar"), Qt::LeftButton);
    // One click gives exactly one login on the stub factory.
    EXPECT_EQ(FFactory.Calls.Count("Login"), 1);
    EXPECT_EQ(Find<QPushButton>("btIniciar")->text(), "Finalizar");
    EXPECT_TRUE(Find<QLineEdit>("edtSenha")->isHidden());
    EXPECT_TRUE(Find<QLabel>("lbFacaLogin")->isHidden());
    EXPECT_FALSE(Find<QLineEdit>("edtEmail")->isEnabled());
    EXPECT_FALSE(FWindow->Tabs()->isTabVisible(TabIndex(TTab::DadosNfe)))
        << "a running poller hides the tabs";
    // The NFe polling timer runs only while the session is open and is switched off again by the
    // second click.
    EXPECT_TRUE(FForm->tmBuscaNFe().Enabled());
    EXPECT_FALSE(Find<QRadioButton>("rbSat")->isEnabled()) << "the mode can be changed under the session";
    EXPECT_FALSE(Find<QRadioButton>("rbNfe")->isEnabled());

    // A second click on the same button, now captioned Finalizar, ends the session and undoes
    // every change checked above.
    QTest::mouseClick(Find<QPushButton>("btIniciar"), Qt::LeftButton);
    EXPECT_EQ(Find<QPushButton>("btIniciar")->text(), "Inicializar");
    EXPECT_FALSE(Find<QLineEdit>("edtSenha")->isHidden());
    EXPECT_TRUE(Find<QLineEdit>("edtEmail")->isEnabled());
    EXPECT_TRUE(FWindow->Tabs()->isTabVisible(TabIndex(TTab::DadosNfe)));
    EXPECT_FALSE(FForm->tmBuscaNFe().Enabled());
    EXPECT_TRUE(Find<QRadioButton>("rbSat")->isEnabled());
}

TEST_F(CoreWindowTest, EnterInThePasswordBoxRunsTheAction) {
    Start();
    // A certificate serial is typed but no environment is chosen, so the action stops at the
    // environment check before any login.
    Type("edtNumCertificado", "12AB");
    Type("edtSenha", "senha");
    // Return in the password box acts as a click on btIniciar.
    QTest::keyClick(Find<QLineEdit>("edtSenha"), Qt::Key_Return);
    // No environment chosen: the action logs why and opens the certificate tab.
    EXPECT_NE(Find<QPlainTextEdit>("mLog")->toPlainText().indexOf(
                  "É obrigatório informar o ambiente (produção/homologação)"),
              -1);
    EXPECT_EQ(FWindow->Tabs()->currentIndex(), TabIndex(TTab::DadosNfe));
    // The caption stays Inicializar, which shows that no session was opened.
    EXPECT_EQ(Find<QPushButton>("btIniciar")->text(), "Inicializar");
}

TEST_F(CoreWindowTest, TabsFollowTheModeRadioButtons) {
    Start();
    // Each radio click shows its own data tab and hides the other mode's tab.
    QTest::mouseClick(Find<QRadioButton>("rbSat"), Qt::LeftButton);
    EXPECT_TRUE(FWindow->Tabs()->isTabVisible(TabIndex(TTab::DadosSAT)));
    EXPECT_FALSE(FWindow->Tabs()->isTabVisible(TabIndex(TTab::DadosNfe)));
    EXPECT_FALSE(Find<QRadioButton>("rbNfe")->isChecked());
    QTest::mouseClick(Find<QRadioButton>("rbNfe"), Qt::LeftButton);
    EXPECT_FALSE(FWindow->Tabs()->isTabVisible(TabIndex(TTab::DadosSAT)));
    EXPECT_TRUE(FWindow->Tabs()->isTabVisible(TabIndex(TTab::DadosNfe)));
}

TEST_F(CoreWindowTest, MinimizarDoesNothingWithAnEmptyPassword) {
    Start();
    Type("edtEmail", "loja@exemplo.com");
    // With an email but an empty password, Minimizar leaves the window shown and the tray icon
    // hidden.
    QTest::mouseClick(Find<QPushButton>("Button2"), Qt::LeftButton);
    EXPECT_TRUE(FWindow->isVisible());
    EXPECT_FALSE(FTray->Visible());

    Type("edtSenha", "senha");
    // Once a password is typed, the same click hides the window into the tray.
    QTest::mouseClick(Find<QPushButton>("Button2"), Qt::LeftButton);
    EXPECT_FALSE(FWindow->isVisible());
    EXPECT_TRUE(FTray->Visible());

    // The first tray menu action reopens the window and hides the icon again.
    FTray->Menu().actions().at(0)->trigger();  // "Abrir"
    EXPECT_TRUE(FWindow->isVisible());
    EXPECT_FALSE(FTray->Visible());
}

TEST_F(CoreWindowTest, WithoutANotificationAreaMinimizarKeepsTheWindowOnTheTaskBar) {
    // Start(false) runs without a notification area, so minimizing has no tray to hide into.
    Start(false);
    Type("edtEmail", "loja@exemplo.com");
    Type("edtSenha", "senha");
    QTest::mouseClick(Find<QPushButton>("Button2"), Qt::LeftButton);
    EXPECT_TRUE(FWindow->isVisible());
    EXPECT_TRUE(FWindow->isMinimized());
    // Restoring the window by hand must be reported back, so the model's visibility flags follow
    // the real window.
    FWindow->setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(Controls().WindowVisible);
    EXPECT_FALSE(Controls().TrayIconVisible);
}

TEST_F(CoreWindowTest, MakerChoiceFillsTheLibraryPath) {
    // SAT=1 starts in SAT mode, so the SAT tab exists and can be made current.
    WriteIni("[TIPO]\r\nSAT=1\r\n");
    Start();
    FWindow->Tabs()->setCurrentIndex(TabIndex(TTab::DadosSAT));
    auto* maker = Find<QComboBox>("cbModeloSAT");
    maker->setFocus();
    // Starting from Selecione at index 0, eleven Down presses land on index 11, and each press
    // goes through the keyboard path that fires the change handler.
    for (int i = 0; i < 11; ++i) {
        QTest::keyClick(maker, Qt::Key_Down);
    }
    EXPECT_EQ(maker->currentText(), "Tolmar");
    // The path is built under the fixture's home folder as dlls, then the maker's folder, then the
    // library file.
    EXPECT_EQ(Find<QLineEdit>("edNomeDLL")->text().toStdString(),
              (FHome / "dlls" / "tolmar" / "vexorlink.so").string());
    // Back to "Selecione": the path stays.
    QTest::keyClick(maker, Qt::Key_Home);
    EXPECT_EQ(Find<QLineEdit>("edNomeDLL")->text().toStdString(),
              (FHome / "dlls" / "tolmar" / "vexorlink.so").string());
}

TEST_F(CoreWindowTest, LibraryPickerStartsAtTheCurrentPathAndFillsTheChosenFile) {
    // There are two libraries in one folder. The ini points at the first and the dialog picks the
    // second, so a change in the box's text proves the chosen file was written back.
    const fs::path folder = FRoot / "libs";
    fs::create_directories(folder);
    std::ofstream(folder / "vexorlink.so") << "";
    std::ofstream(folder / "outro.so") << "";
    WriteIni("[TIPO]\r\nSAT=1\r\n[SAT]\r\nNomeDLL=" + (folder / "vexorlink.so").string() + "\r\n");
    Start();
    QStringList filters;
    QString startFolder;
    // The first lambda says the dialog may be answered at once. The second records the filters and
    // the start folder, then selects outro.so and accepts.
    AnswerModal<QFileDialog>([] { return true; },
                             [&](QFileDialog& dialog) {
                                 filters = dialog.nameFilters();
                                 startFolder = dialog.directory().absolutePath();
                                 dialog.selectFile(QString::fromStdString((folder / "outro.so").string()));
                                 static_cast<QDialog&>(dialog).accept();
                             });
    QTest::mouseClick(Find<QToolButton>("sbNomeDLL"), Qt::LeftButton);
    // One filter offers both library suffixes.
    EXPECT_EQ(filters, QStringList{"Arquivo DLL (*.so *.dll)"});
    // The dialog opens in the folder of the path already in the box.
    EXPECT_EQ(startFolder.toStdString(), folder.string());
    EXPECT_EQ(Find<QLineEdit>("edNomeDLL")->text().toStdString(), (folder / "outro.so").string());
}

// A modal box runs its own loop: the core's one-second counter keeps counting while it is open.
TEST_F(CoreWindowTest, BoxRaisedByTheCoreLetsItsTimersRun) {
    WriteIni("[TIPO]\r\nSAT=1\r\n");
    Start();
    // An empty library path makes the action refuse with a box instead of starting.
    Type("edNomeDLL", "");
    ASSERT_EQ(Controls().edNomeDLL.Text, "");
    // With the counter reset, the predicate waits for at least one tick after the click, so the
    // box is answered only once a timer has run under it.
    FForm->State().aContador = 0;
    QString shown;
    QString caption;
    int counterWhileOpen = -1;
    AnswerModal<QMessageBox>([this] { return FForm->State().aContador >= 1; },
                             [&](QMessageBox& box) {
                                 shown = box.text();
                                 caption = box.windowTitle();
                                 counterWhileOpen = FForm->State().aContador;
                                 box.accept();
                             });
    QTest::mouseClick(Find<QPushButton>("btIniciar"), Qt::LeftButton);
    EXPECT_EQ(shown, "DLL do SAT não informada!");
    EXPECT_EQ(caption, FWindow->windowTitle()) << "a box without a caption goes by the window's name";
    EXPECT_EQ(caption, "Lorimax Integrador");
    EXPECT_GE(counterWhileOpen, 1);
    // After the box, the SAT tab is made current so the user can fill in the path.
    EXPECT_EQ(FWindow->Tabs()->currentIndex(), TabIndex(TTab::DadosSAT));
}

// The PIN box of a job left open past the watchdog's limit, on Qt's own loop: Qt fires a timer that
// was switched off and on again inside its own handler, so the watchdog's restart let a second tick
// fetch the same job inside the box (with the real token module, a deadlock on its lock).
TEST_F(CoreWindowTest, APinBoxLeftOpenPastTheWatchdogKeepsTheSessionToItsOneJob) {
    // This is the same NFe configuration as the session test, so the click opens a session with
    // its poller running.
    WriteIni("[TIPO]\r\nSAT=0\r\n[NFE]\r\nNUMSERIECERTIFICADO=12AB\r\nAMBIENTE=1\r\n");
    Start();
    Type("edtEmail", "loja@exemplo.com");
    Type("edtSenha", "senha");
    QTest::mouseClick(Find<QPushButton>("btIniciar"), Qt::LeftButton);
    // This is an ASSERT because without a running session no job would ever be fetched and the
    // later waits would only time out.
    ASSERT_EQ(Controls().btIniciar.Caption, "Finalizar");
    int jobs = 0;
    int jobsWhileOpen = -1;
    int loginsWhileOpen = -1;
    bool closed = false;
    // The first job opens the PIN box; later jobs only count. That makes a second job inside the
    // box visible, and a job after it proves that the session went on.
    FFactory.Nfe->OnRunJob = [&] {
        if (++jobs > 1) {
            return;
        }
        const auto opened = std::chrono::steady_clock::now();
        // The box is answered only after five seconds, long enough for timer ticks to land while
        // it is open.
        AnswerModal<TSecretDialog>([opened] { return std::chrono::steady_clock::now() - opened > 5s; },
                                   [&](TSecretDialog& dialog) {
                                       // Both values are sampled while the box is still open; a
                                       // second job or login at this point means a tick ran under
                                       // the box.
                                       jobsWhileOpen = jobs;
                                       loginsWhileOpen = FFactory.Calls.Count("Login");
                                       dialog.reject();
                                   });
        // As if the user had left the box for over a minute: the watchdog's counter is past its limit.
        FForm->State().aContador = 100;
        // AskSecret takes remember by reference, so it needs a named variable.
        bool remember = false;
        // This call blocks in the box's own loop until the handler above rejects it.
        FFactory.Nfe->Context.Dialogs.AskSecret("PIN do certificado digital", "PIN do token pravelo-a3",
                                                remember);
        closed = true;
    };
    // Twenty seconds leaves room beyond the five-second wait for the poller to fetch the first
    // job.
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 20000)) << "the job never asked for the PIN";
    EXPECT_EQ(jobsWhileOpen, 1) << "a second tick ran inside the PIN box";
    EXPECT_EQ(loginsWhileOpen, 1) << "the watchdog logged in again while the job waited for the PIN";
    // After the box closes, the poller must fetch again, which proves the session was kept open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return jobs >= 2; }, 10000)) << "the session did not go on";
    // No second login happened, during the box or after it.
    EXPECT_EQ(FFactory.Calls.Count("Login"), 1);
}

}  // namespace
}  // namespace integrator::qt
