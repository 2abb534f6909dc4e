/*
 * Serves the core's dialog requests with Qt widgets: message boxes, tray balloons, a file picker,
 * a row chooser and a secret prompt. Each request first runs the optional before-show callback.
 * The modal dialogs are then parented to whatever the parent callback returns at that moment, or
 * to nothing when it is absent. Each runs with exec, and cancelling maps to false or an empty
 * optional.
 */
#include "integrator/qt/qt_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "integrator/main_window.h"
#include "integrator/qt/choice_dialog.h"
#include "integrator/qt/file_filter.h"
#include "integrator/qt/secret_dialog.h"
#include "integrator/qt/tray_icon.h"

namespace integrator::qt {

namespace {

// Information, and any other kind, falls through to the information icon.
QMessageBox::Icon IconFor(platform::TMessageKind kind) {
    switch (kind) {
        case platform::TMessageKind::Warning:
            return QMessageBox::Warning;
        case platform::TMessageKind::Error:
            return QMessageBox::Critical;
        case platform::TMessageKind::Information:
            break;
    }
    return QMessageBox::Information;
}

// Chosen at compile time. It tells the file picker whether to widen library filters to both
// suffixes.
constexpr bool kSharedLibrariesEndInSo =
#ifdef _WIN32
    false;
#else
    true;
#endif

}  // namespace

// Line breaks are normalised: "a\r\nb\rc" becomes "a\nb\nc". CRLF is replaced first so it yields
// one break rather than two.
QString MessageBoxText(const std::string& text) {
    QString result = QString::fromStdString(text);
    result.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

TQtDialogs::TQtDialogs(TTrayIcon& tray, std::function<QWidget*()> parent, std::function<void()> beforeShow)
    : FTray(tray), FParent(std::move(parent)), FBeforeShow(std::move(beforeShow)) {}

void TQtDialogs::MessageBox(const std::string& text, const std::string& caption,
                            platform::TMessageKind kind) {
    if (FBeforeShow) {
        FBeforeShow();
    }
    // A box without a caption of its own carries the window's, not the toolkit's application name.
    const QString title =
        caption.empty() ? QString::fromUtf8(kWindowCaption) : QString::fromStdString(caption);
    QMessageBox box(IconFor(kind), title, MessageBoxText(text), QMessageBox::Ok,
                    FParent ? FParent() : nullptr);
    box.setObjectName(QStringLiteral("MessageBox"));
    // Messages carry texts from the service and the device; they are never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TQtDialogs::ShowBalloon(const std::string& title, const std::string& text) {
    // The core shows the icon and asks for the balloon in one step; the icon must be up first.
    if (FBeforeShow) {
        FBeforeShow();
    }
    FTray.ShowBalloon(QString::fromStdString(title), QString::fromStdString(text));
}

bool TQtDialogs::PickFile(const std::string& filter, const std::string& initialFolder,
                          const std::string& initialFile, std::string& chosen) {
    if (FBeforeShow) {
        FBeforeShow();
    }
    // The parent is fetched at each request, not stored, so the dialog gets whatever widget the
    // callback yields now.
    QFileDialog dialog(FParent ? FParent() : nullptr);
    dialog.setObjectName(QStringLiteral("FileDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(ToQtFileFilter(filter, kSharedLibrariesEndInSo));
    if (!initialFolder.empty()) {
        dialog.setDirectory(QString::fromStdString(initialFolder));
    }
    if (!initialFile.empty()) {
        // Only the file name is preselected. The folder comes from initialFolder, so a full path
        // here does not move the dialog.
        dialog.selectFile(QFileInfo(QString::fromStdString(initialFile)).fileName());
    }
    // An accepted dialog with no selection counts as cancelled. chosen is left unchanged on every
    // false return.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    // The path is returned with the platform's native separators, such as backslashes on Windows.
    chosen = QDir::toNativeSeparators(dialog.selectedFiles().constFirst()).toStdString();
    return true;
}

std::optional<int> TQtDialogs::ChooseItem(const std::string& title, const std::string& text,
                                          const std::vector<std::string>& columns,
                                          const std::vector<std::vector<std::string>>& rows, int initialRow) {
    if (FBeforeShow) {
        FBeforeShow();
    }
    TChoiceDialog dialog(QString::fromStdString(title), QString::fromStdString(text), columns, rows,
                         initialRow, FParent ? FParent() : nullptr);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    // Accepting returns the dialog's selected index, which is -1 when no row is selected.
    return dialog.SelectedRow();
}

std::optional<std::string> TQtDialogs::AskSecret(const std::string& title, const std::string& prompt,
                                                 bool& remember) {
    // remember is reset before anything else, so a cancelled prompt reports false.
    remember = false;
    if (FBeforeShow) {
        FBeforeShow();
    }
    TSecretDialog dialog(QString::fromStdString(title), QString::fromStdString(prompt),
                         FParent ? FParent() : nullptr);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    remember = dialog.Remember();
    return dialog.Secret().toStdString();
}

}  // namespace integrator::qt
