#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <QDialogButtonBox>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include "integrator/qt/choice_dialog.h"
#include "integrator/qt/secret_dialog.h"
#include "tests/integrator/qt/core_window_fixture.h"
#include "tests/integrator/qt/sample_certificates.h"

// Draws each tab of the window as the user sees it in an NF-e set-up, the certificate picker and the
// token's PIN box over the window, and saves them as PNGs, so the window can be looked at without a
// display. The
// pictures go to the folder named by PRAVELO_GUI_SCREENSHOTS (docs/gui is where the committed ones live),
// else to the test's own folder.

namespace integrator::qt {
namespace {

namespace fs = std::filesystem;

class ScreenshotTest : public testing::TCoreWindowFixture {
protected:
    fs::path Folder() const {
        const char* target = std::getenv("PRAVELO_GUI_SCREENSHOTS");
        const fs::path folder =
            target != nullptr && *target != '\0' ? fs::path(target) : FRoot / "screenshots";
        fs::create_directories(folder);
        return folder;
    }
};

// The offscreen platform draws no window frames; a plain one with the title keeps the picture
// readable as a desktop shows it.
constexpr int kTitleBarHeight = 22;

void DrawFramed(QPainter& painter, QWidget& widget, const QPoint& at) {
    const QRect frame(at - QPoint(1, kTitleBarHeight + 1), widget.size() + QSize(2, kTitleBarHeight + 2));
    painter.fillRect(frame, QColor(0x3c, 0x4a, 0x5a));
    painter.setPen(Qt::white);
    painter.drawText(QRect(frame.left() + 8, frame.top(), frame.width() - 16, kTitleBarHeight),
                     Qt::AlignVCenter | Qt::AlignLeft, widget.windowTitle());
    painter.drawPixmap(at, widget.grab());
}

// The dialog over the window, where the window manager puts them, on a plain desktop.
QImage Compose(QWidget& window, QWidget& dialog) {
    const int margin = 16;
    const QRect windowRect(window.mapToGlobal(QPoint(0, 0)), window.size());
    const QRect dialogRect(dialog.mapToGlobal(QPoint(0, 0)), dialog.size());
    const QRect all =
        windowRect.united(dialogRect).adjusted(-margin, -margin - kTitleBarHeight, margin, margin);
    QImage image(all.size(), QImage::Format_RGB32);
    image.fill(QColor(0x8a, 0x9b, 0xab));
    QPainter painter(&image);
    DrawFramed(painter, window, windowRect.topLeft() - all.topLeft());
    DrawFramed(painter, dialog, dialogRect.topLeft() - all.topLeft());
    return image;
}

// How many different colours the picture holds: a window without text or controls drawn would
// show only a handful of flat colours.
int ColourCount(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            colours.insert(image.pixel(x, y));
        }
    }
    return static_cast<int>(colours.size());
}

TEST_F(ScreenshotTest, SavesEachTab) {
    WriteIni(
        "[TIPO]\r\nSAT=0\r\n[SAT]\r\nModelo=2\r\nUser=loja@exemplo.com.br\r\n"
        "[NFE]\r\nNUMSERIECERTIFICADO=3A1F0C22B7D94E01\r\nAMBIENTE=1\r\n[NFCE]\r\nIDCSC=000001\r\n");
    Start();
    // The path a maker choice gives in a typical installation folder, not the test's temp folder.
    Controls().cbModeloSAT.ItemIndex = 4;
    Controls().edNomeDLL.Text = "/opt/pravelo/dlls/vexor/vexorlink.so";
    Controls().edtSenha.Text = "senha123";
    Controls().edtCSC.Text = "0A1B2C3D4E5F6A7B8C9D0E1F2A3B4C5D";
    FForm->Log().AddLogLine("Gravou dados");
    FForm->Log().AddPlainLine(std::string(48, '-'));
    FForm->Log().AddPlainLine("Inicio transmissão NF-e: 13/12/2026 15:00:01");
    FForm->Log().AddPlainLine("NF ID = 4711");
    FForm->Log().AddPlainLine("Finalizado em: 13/12/2026 15:00:04");
    FForm->Log().AddPlainLine(std::string(48, '-'));
    Controls().lbinfo.Caption = "Buscando NF-e ou NFC-e...";
    FWindow->Refresh();
    // The CSC is as secret as the password: the picture shows it masked.
    const auto* csc = Find<QLineEdit>("edtCSC");
    ASSERT_EQ(csc->echoMode(), QLineEdit::Password);
    EXPECT_EQ(csc->displayText(),
              QString(static_cast<qsizetype>(Controls().edtCSC.Text.size()), QLatin1Char('*')));

    const fs::path folder = Folder();
    const std::pair<TTab, const char*> tabs[] = {{TTab::Login, "tab_login.png"},
                                                 {TTab::DadosSAT, "tab_dados_sat.png"},
                                                 {TTab::DadosNfe, "tab_certificado_a3.png"},
                                                 {TTab::LogComandos, "tab_log_comandos.png"}};
    for (const auto& [tab, file] : tabs) {
        // Both mode tabs show for the pictures, whatever the mode.
        Controls().tsDadosSAT.Visible = true;
        Controls().tsDadosNfe.Visible = true;
        Controls().ActiveTab = tab;
        FWindow->Refresh();
        ASSERT_EQ(FWindow->Tabs()->currentIndex(), TabIndex(tab));
        const QImage image = FWindow->grab().toImage();
        EXPECT_EQ(image.size(),
                  QSize(TMainWindow::kClientWidth, TMainWindow::kClientHeight) * image.devicePixelRatio());
        EXPECT_GT(ColourCount(image), 16) << file << " holds no drawn text";
        const fs::path path = folder / file;
        ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG")) << path;
        EXPECT_GT(fs::file_size(path), 1000u) << path;
    }
}

TEST_F(ScreenshotTest, SavesTheCertificatePickerOverTheWindow) {
    WriteIni("[TIPO]\r\nSAT=0\r\n[NFE]\r\nNUMSERIECERTIFICADO=3A1F0C22B7D94E01\r\nAMBIENTE=1\r\n");
    Start();
    FFactory.Nfe->Certificates = testing::SampleCertificates();
    Controls().ActiveTab = TTab::DadosNfe;
    FWindow->Refresh();

    const fs::path path = Folder() / "certificate_picker.png";
    QImage image;
    QRect windowArea;
    QRect dialogArea;
    AnswerModal<TChoiceDialog>(
        [] { return true; },
        [&](TChoiceDialog& dialog) {
            QTreeWidget& table = *dialog.Table();
            table.setCurrentItem(table.topLevelItem(0));
            windowArea = QRect(FWindow->mapToGlobal(QPoint(0, 0)), FWindow->size());
            dialogArea = QRect(dialog.mapToGlobal(QPoint(0, 0)), dialog.size());
            image = Compose(*FWindow, dialog);
            dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
    QTest::mouseClick(Find<QToolButton>("BitBtn1"), Qt::LeftButton);
    ASSERT_FALSE(image.isNull()) << "the picker never showed";
    EXPECT_TRUE(windowArea.intersects(dialogArea)) << "the picker opens over its window";
    EXPECT_GT(ColourCount(image), 16) << "the picture holds no drawn text";
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG")) << path;
    EXPECT_GT(fs::file_size(path), 1000u) << path;
    EXPECT_EQ(Controls().edtNumCertificado.Text, "3A1F0C22B7D94E01");
}

TEST_F(ScreenshotTest, SavesThePinBoxOverTheWindow) {
    WriteIni("[TIPO]\r\nSAT=0\r\n[NFE]\r\nNUMSERIECERTIFICADO=3A1F0C22B7D94E01\r\nAMBIENTE=1\r\n");
    Start();
    // As a running session shows when a job asks for the PIN.
    Controls().edtEmail.Text = "loja@exemplo.com.br";
    Controls().btIniciar.Caption = "Finalizar";
    FForm->HideLoginFields();
    Controls().rbNfe.Enabled = false;
    Controls().rbSat.Enabled = false;
    Controls().ActiveTab = TTab::Login;
    Controls().lbinfo.Caption = "Transmitindo NF-e / NFc-e...";
    FWindow->Refresh();

    const fs::path path = Folder() / "pin_box.png";
    QImage image;
    AnswerModal<TSecretDialog>([] { return true; },
                               [&](TSecretDialog& dialog) {
                                   QTest::keyClicks(dialog.findChild<QLineEdit*>("SecretField"),
                                                    QStringLiteral("1234"));
                                   image = Compose(*FWindow, dialog);
                                   dialog.reject();
                               });
    // As the NF-e cycle asks when the token's PIN is not stored.
    bool remember = false;
    EXPECT_EQ(FShell->Dialogs().AskSecret("PIN do certificado digital", "PIN do token pravelo-a3", remember),
              std::nullopt);
    ASSERT_FALSE(image.isNull()) << "the PIN box never showed";
    EXPECT_GT(ColourCount(image), 16) << "the picture holds no drawn text";
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG")) << path;
    EXPECT_GT(fs::file_size(path), 1000u) << path;
}

}  // namespace
}  // namespace integrator::qt
