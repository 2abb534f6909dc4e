/*
 * Drives TChoiceDialog and TSecretDialog with simulated mouse and key input, then checks the
 * picker opened by the BitBtn1 tool button on a window started over the real core. The rows come
 * from SampleCertificates, one per certificate, in the same order as kColumns. Tests that go
 * through the window register an AnswerModal callback before clicking. The click opens a modal
 * loop that returns only once that callback has answered it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "integrator/qt/choice_dialog.h"
#include "integrator/qt/secret_dialog.h"
#include "tests/integrator/qt/core_window_fixture.h"
#include "tests/integrator/qt/sample_certificates.h"

// The certificate picker and the PIN box: the dialogs on their own, and the picker behind the
// "Certificado A3" tab's button on the real core.

namespace integrator::qt {
namespace {

// The header order must match the field order built in Rows(); the tests read columns by index (0
// serial, 5 origin).
const std::vector<std::string> kColumns = {"Número de série", "Nome",       "Emissor",
                                           "Válido de",       "Válido até", "Origem"};

std::vector<std::vector<std::string>> Rows() {
    std::vector<std::vector<std::string>> rows;
    for (const nfe::TCertificateInfo& info : testing::SampleCertificates()) {
        // The first ten characters of each validity text are kept, so the date columns hold only
        // the date part.
        rows.push_back({info.NumeroSerie, info.Nome, info.Emissor, info.ValidoDe.substr(0, 10),
                        info.ValidoAte.substr(0, 10), info.Origem});
    }
    return rows;
}

// Returns null when the dialog has no button box. Tests that go on to use the button assert first
// or rely on the dialog having one.
QPushButton* Button(QDialog& dialog, QDialogButtonBox::StandardButton which) {
    auto* box = dialog.findChild<QDialogButtonBox*>();
    return box != nullptr ? box->button(which) : nullptr;
}

void ClickRow(QTreeWidget& table, int row, bool twice = false) {
    // The click lands on the centre of the row's rectangle in viewport coordinates, so the dialog
    // must already be shown and laid out.
    const QPoint at = table.visualItemRect(table.topLevelItem(row)).center();
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, at);
    if (twice) {
        // As the system sends a double click: a first click, then the double-click event.
        QTest::mouseDClick(table.viewport(), Qt::LeftButton, {}, at);
    }
}

TEST(ChoiceDialog, ShowsTheRowsAndChoosesOnlyASelectedOne) {
    TChoiceDialog dialog(QStringLiteral("Título"), QStringLiteral("Escolha"), kColumns, Rows());
    dialog.show();
    QTreeWidget& table = *dialog.Table();
    ASSERT_EQ(table.topLevelItemCount(), 2);
    ASSERT_EQ(table.columnCount(), 6);
    EXPECT_EQ(table.headerItem()->text(5), "Origem");
    EXPECT_EQ(table.topLevelItem(1)->text(0), "0B44E2");
    EXPECT_EQ(table.topLevelItem(1)->text(5), "Arquivo /home/loja/certificados/jose.p12");
    // Single selection is why clicking row 0 and then row 1 leaves one selected row, and
    // SelectedRow reports the second.
    EXPECT_EQ(table.selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(dialog.findChild<QLabel*>("ChoiceText")->text(), "Escolha");

    QPushButton* ok = Button(dialog, QDialogButtonBox::Ok);
    ASSERT_NE(ok, nullptr);
    EXPECT_FALSE(ok->isEnabled()) << "nothing selected yet";
    // -1 means no selection, and OK stays disabled until a row is chosen.
    EXPECT_EQ(dialog.SelectedRow(), -1);

    ClickRow(table, 0);
    ClickRow(table, 1);
    EXPECT_EQ(table.selectedItems().size(), 1) << "one row at a time";
    EXPECT_EQ(dialog.SelectedRow(), 1);
    EXPECT_TRUE(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(ChoiceDialog, DoubleClickChoosesAndCancelRejects) {
    TChoiceDialog chosen(QStringLiteral("Título"), QStringLiteral("Escolha"), kColumns, Rows());
    chosen.show();
    // A double click accepts the dialog on its own, without OK being pressed.
    ClickRow(*chosen.Table(), 1, true);
    EXPECT_EQ(chosen.result(), QDialog::Accepted);
    EXPECT_EQ(chosen.SelectedRow(), 1);

    TChoiceDialog cancelled(QStringLiteral("Título"), QStringLiteral("Escolha"), kColumns, Rows());
    cancelled.show();
    ClickRow(*cancelled.Table(), 0);
    QTest::mouseClick(Button(cancelled, QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
}

TEST(ChoiceDialog, InitialRowOpensSelectedAndOthersDoNot) {
    // With two rows, only 0 and 1 are valid initial rows. -1, 2 and -5 open the dialog with
    // nothing selected and OK disabled.
    for (const int initial : {-1, 0, 1, 2, -5}) {
        TChoiceDialog dialog(QStringLiteral("Título"), QStringLiteral("Escolha"), kColumns, Rows(), initial);
        dialog.show();
        const int expected = initial == 0 || initial == 1 ? initial : -1;
        EXPECT_EQ(dialog.SelectedRow(), expected) << initial;
        EXPECT_EQ(Button(dialog, QDialogButtonBox::Ok)->isEnabled(), expected >= 0) << initial;
    }
}

// Only serial, name and both dates must fit their text. Issuer and origin may be cut, and the
// origin's full text is kept in its tooltip.
TEST(ChoiceDialog, SerialsNamesAndDatesAreNeverCutAndLongCellsShowWhole) {
    TChoiceDialog dialog(QStringLiteral("Título"), QStringLiteral("Escolha"), kColumns, Rows());
    dialog.show();
    QTreeWidget& table = *dialog.Table();
    const QFontMetrics metrics(table.font());
    // The name holds the holder's CNPJ at its end: cut, it no longer tells two shops' certificates apart.
    for (const int column : {0, 1, 3, 4}) {
        for (int row = 0; row < table.topLevelItemCount(); ++row) {
            // A column narrower than its text would show "2026-01-…" or half a serial.
            EXPECT_GT(table.columnWidth(column),
                      metrics.horizontalAdvance(table.topLevelItem(row)->text(column)))
                << table.headerItem()->text(column).toStdString();
        }
    }
    EXPECT_EQ(table.topLevelItem(1)->toolTip(5), "Arquivo /home/loja/certificados/jose.p12");
}

TEST(SecretDialog, HidesThePinAndSaysWhetherToKeepIt) {
    TSecretDialog dialog(QStringLiteral("PIN do certificado digital"),
                         QStringLiteral("PIN do token pravelo-a3"));
    dialog.show();
    auto* field = dialog.findChild<QLineEdit*>("SecretField");
    auto* remember = dialog.findChild<QCheckBox*>("RememberSecret");
    ASSERT_NE(field, nullptr);
    ASSERT_NE(remember, nullptr);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(remember->text(), "Guardar o PIN neste computador");
    EXPECT_FALSE(remember->isChecked()) << "keeping the PIN is the user's choice";
    QPushButton* ok = Button(dialog, QDialogButtonBox::Ok);
    EXPECT_FALSE(ok->isEnabled()) << "an empty PIN is no answer";

    // Typing four digits enables OK. One click on the unchecked box turns Remember on, and both
    // values are read back after accepting.
    QTest::keyClicks(field, "1234");
    QTest::mouseClick(remember, Qt::LeftButton);
    EXPECT_TRUE(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Secret(), "1234");
    EXPECT_TRUE(dialog.Remember());
}

// Starts the window over the core fixture on the certificate tab, with a configured serial and the
// sample certificates in the fake NF-e service.
class CertificatePickerTest : public testing::TCoreWindowFixture {
protected:
    void StartOnTheCertificateTab() {
        // NUMSERIECERTIFICADO=12AB is the field's starting value. The cancel tests check that it
        // is still there afterwards.
        WriteIni("[TIPO]\r\nSAT=0\r\n[NFE]\r\nNUMSERIECERTIFICADO=12AB\r\nAMBIENTE=1\r\n");
        Start();
        // The list is filled after Start and before any click, so it is what the button finds when
        // pressed.
        FFactory.Nfe->Certificates = testing::SampleCertificates();
        // Refresh after switching the tab, so the window shows the new state before the tests look
        // for its widgets.
        Controls().ActiveTab = TTab::DadosNfe;
        FWindow->Refresh();
    }
    // What the box after the picker said, once it was closed; empty when none showed.
    void ExpectCancelBox(QString& shown) {
        // The ready test is always true, so the first QMessageBox to become the active modal
        // window has its text recorded and is accepted.
        AnswerModal<QMessageBox>([] { return true; },
                                 [&shown](QMessageBox& box) {
                                     shown = box.text();
                                     box.accept();
                                 });
    }
};

TEST_F(CertificatePickerTest, TheButtonOpensThePickerAndAChoiceFillsTheField) {
    StartOnTheCertificateTab();
    auto* button = Find<QToolButton>("BitBtn1");
    ASSERT_TRUE(button->isEnabled());
    QString title;
    QString text;
    AnswerModal<TChoiceDialog>([] { return true; },
                               [&](TChoiceDialog& dialog) {
                                   title = dialog.windowTitle();
                                   text = dialog.findChild<QLabel*>("ChoiceText")->text();
                                   ClickRow(*dialog.Table(), 1);
                                   // Choosing row 1 puts the second sample's serial, "0B44E2",
                                   // both in the core's control and in the shown line edit.
                                   QTest::mouseClick(Button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
                               });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(title, "Certificado(s) Digital(is) disponível(is)");
    EXPECT_EQ(text, "Selecione o Certificado Digital para uso no aplicativo");
    EXPECT_EQ(Controls().edtNumCertificado.Text, "0B44E2");
    EXPECT_EQ(Find<QLineEdit>("edtNumCertificado")->text(), "0B44E2");
}

TEST_F(CertificatePickerTest, ThePickerOpensOnTheConfiguredCertificate) {
    StartOnTheCertificateTab();
    // The serial is typed in lower case, yet the picker still opens on row 1. Pressing OK at once
    // then writes the serial as the list holds it.
    Type("edtNumCertificado", "0b44e2");
    int selected = -2;
    AnswerModal<TChoiceDialog>([] { return true; },
                               [&](TChoiceDialog& dialog) {
                                   selected = dialog.SelectedRow();
                                   QTest::mouseClick(Button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
                               });
    QTest::mouseClick(Find<QToolButton>("BitBtn1"), Qt::LeftButton);
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(Controls().edtNumCertificado.Text, "0B44E2") << "OK at once keeps the configured certificate";
}

TEST_F(CertificatePickerTest, CancellingShowsTheBoxAndKeepsTheField) {
    StartOnTheCertificateTab();
    QString shown;
    AnswerModal<TChoiceDialog>([] { return true; },
                               [&](TChoiceDialog& dialog) {
                                   ClickRow(*dialog.Table(), 0);
                                   // The box answer is registered inside the picker's callback,
                                   // before Cancel, because the box only appears after the picker
                                   // closes and would otherwise block.
                                   ExpectCancelBox(shown);
                                   QTest::mouseClick(Button(dialog, QDialogButtonBox::Cancel),
                                                     Qt::LeftButton);
                               });
    QTest::mouseClick(Find<QToolButton>("BitBtn1"), Qt::LeftButton);
    EXPECT_EQ(shown, "Seleção de certificado cancelada.");
    EXPECT_EQ(Find<QLineEdit>("edtNumCertificado")->text(), "12AB");
}

TEST_F(CertificatePickerTest, NoCertificateShowsTheBoxWithoutAPicker) {
    StartOnTheCertificateTab();
    // With an empty list no picker opens, and the box shows straight away. That is why
    // ExpectCancelBox is registered before the click here.
    FFactory.Nfe->Certificates.clear();
    QString shown;
    ExpectCancelBox(shown);
    QTest::mouseClick(Find<QToolButton>("BitBtn1"), Qt::LeftButton);
    EXPECT_EQ(shown, "Seleção de certificado cancelada.");
    EXPECT_EQ(Find<QLineEdit>("edtNumCertificado")->text(), "12AB");
}

}  // namespace
}  // namespace integrator::qt
