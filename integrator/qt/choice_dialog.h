#pragma once

#include <string>
#include <vector>

#include <QDialog>

class QDialogButtonBox;
class QTreeWidget;

namespace integrator::qt {

// A modal list of rows to choose one from (the certificate picker): a line of text over a table,
// OK and Cancel. OK stays off until a row is selected; a double click on a row chooses it. Columns
// show their whole texts wherever the screen is wide enough; only then are the widest ones cut.
class TChoiceDialog : public QDialog {
    Q_OBJECT
public:
    TChoiceDialog(const QString& title, const QString& text, const std::vector<std::string>& columns,
                  const std::vector<std::vector<std::string>>& rows, int initialRow = -1,
                  QWidget* parent = nullptr);

    // The selected row's index, -1 when none is selected.
    int SelectedRow() const;
    QTreeWidget* Table() const { return FTable; }

private:
    QTreeWidget* FTable = nullptr;
    QDialogButtonBox* FButtons = nullptr;
};

}  // namespace integrator::qt
