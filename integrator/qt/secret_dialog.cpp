/*
 * Builds the modal PIN prompt. A word-wrapped plain-text label, a password field, a remember check
 * box and OK/Cancel buttons are stacked vertically. Callers read Secret and Remember after the
 * dialog returns.
 */
#include "integrator/qt/secret_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace integrator::qt {

TSecretDialog::TSecretDialog(const QString& title, const QString& prompt, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SecretDialog"));
    setWindowTitle(title);
    setModal(true);

    auto* label = new QLabel(prompt);
    // Plain text keeps a prompt that contains markup characters from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    FSecret = new QLineEdit;
    FSecret->setObjectName(QStringLiteral("SecretField"));
    FSecret->setEchoMode(QLineEdit::Password);
    // Keeps the PIN out of input methods' dictionaries and prediction.
    FSecret->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    // The buddy link lets a mnemonic in the label move focus to the field.
    label->setBuddy(FSecret);
    FRemember = new QCheckBox(QStringLiteral("Guardar o PIN neste computador"));
    FRemember->setObjectName(QStringLiteral("RememberSecret"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    // OK starts disabled, and the textChanged connection below enables it only while the field
    // holds at least one character. An empty secret therefore cannot be accepted through OK.
    ok->setEnabled(false);

    // Passing `this` makes the dialog own the layout and every widget added to it, so none of the
    // `new` calls needs a matching delete.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(FSecret);
    layout->addWidget(FRemember);
    layout->addWidget(buttons);

    connect(FSecret, &QLineEdit::textChanged, this,
            [ok](const QString& text) { ok->setEnabled(!text.isEmpty()); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setMinimumWidth(300);
}

QString TSecretDialog::Secret() const {
    return FSecret->text();
}

bool TSecretDialog::Remember() const {
    return FRemember->isChecked();
}

}  // namespace integrator::qt
