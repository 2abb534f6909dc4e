#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;

namespace integrator::qt {

// Asks for a secret (the token's PIN) in a password field, with a check box to keep it on this
// computer. OK stays off while the field is empty.
class TSecretDialog : public QDialog {
    Q_OBJECT
public:
    TSecretDialog(const QString& title, const QString& prompt, QWidget* parent = nullptr);

    QString Secret() const;
    bool Remember() const;

private:
    QLineEdit* FSecret = nullptr;
    QCheckBox* FRemember = nullptr;
};

}  // namespace integrator::qt
