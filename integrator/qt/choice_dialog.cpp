/*
 * Modal dialog in which the user picks one row of a table, such as a certificate, with OK or a
 * double-click. It fills a read-only single-selection tree from the column and row strings. It
 * then sizes the columns and the dialog to fit the contents within the screen's available width.
 * The caller reads the choice through `SelectedRow` after `exec`.
 */
#include "integrator/qt/choice_dialog.h"

#include <algorithm>
#include <limits>

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "integrator/column_widths.h"

namespace integrator::qt {

namespace {

// Room for about six rows; a shop has one or two certificates, rarely more.
constexpr int kHeight = 220;
// Used as the dialog's width even when the table or the screen is narrower.
constexpr int kMinWidth = 420;
// What the desktop keeps beside a dialog as wide as the screen allows.
constexpr int kScreenMargin = 40;
// No column is cut narrower than this, whatever the screen.
constexpr int kMinColumnWidth = 60;

}  // namespace

TChoiceDialog::TChoiceDialog(const QString& title, const QString& text,
                             const std::vector<std::string>& columns,
                             const std::vector<std::vector<std::string>>& rows, int initialRow,
                             QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("ChoiceDialog"));
    setWindowTitle(title);
    setModal(true);

    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("ChoiceText"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);

    FTable = new QTreeWidget;
    FTable->setObjectName(QStringLiteral("ChoiceTable"));
    FTable->setRootIsDecorated(false);
    FTable->setUniformRowHeights(true);
    FTable->setAlternatingRowColors(true);
    FTable->setSelectionMode(QAbstractItemView::SingleSelection);
    FTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    FTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QStringList headers;
    for (const std::string& column : columns) {
        headers << QString::fromStdString(column);
    }
    FTable->setHeaderLabels(headers);
    FTable->header()->setStretchLastSection(true);
    for (const std::vector<std::string>& row : rows) {
        auto* item = new QTreeWidgetItem(FTable);
        // Cells beyond the header count are dropped, and a short row leaves its last cells blank.
        for (std::size_t i = 0; i < row.size() && i < columns.size(); ++i) {
            const QString cell = QString::fromStdString(row[i]);
            item->setText(static_cast<int>(i), cell);
            // A cut-off cell shows its whole text on hover.
            item->setToolTip(static_cast<int>(i), cell);
        }
    }
    label->setBuddy(FTable);

    FButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    FButtons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    FButtons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    // OK stays off until a row is selected; the `itemSelectionChanged` handler keeps it in step
    // with the selection.
    FButtons->button(QDialogButtonBox::Ok)->setEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(FTable, 1);
    layout->addWidget(FButtons);

    connect(FButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(FButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(FTable, &QTreeWidget::itemSelectionChanged, this,
            [this] { FButtons->button(QDialogButtonBox::Ok)->setEnabled(SelectedRow() >= 0); });
    connect(FTable, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // Makes the clicked row the selection before accepting, so `SelectedRow` reports that row.
        FTable->setCurrentItem(item);
        accept();
    });

    // Every column as wide as its contents, so the dialog shows whole names (a certificate's holder
    // ends in its CNPJ), serials and dates wherever the screen allows.
    std::vector<int> wanted;
    for (int i = 0; i < FTable->columnCount(); ++i) {
        FTable->resizeColumnToContents(i);
        // Takes the wider of content and header, so a short column still shows its whole title.
        wanted.push_back(std::max(FTable->columnWidth(i), FTable->header()->sectionSizeHint(i)));
    }
    const QMargins margins = layout->contentsMargins();
    // The width the table takes besides its columns: its frame on both sides, a vertical
    // scrollbar's width and the layout's side margins.
    const int chrome = 2 * FTable->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                       margins.left() + margins.right();
    const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    const int available = screen != nullptr ? screen->availableGeometry().width() - kScreenMargin
                                            : std::numeric_limits<int>::max() / 2;
    const std::vector<int> widths = FitColumnWidths(wanted, available - chrome, kMinColumnWidth);
    int tableWidth = chrome;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        FTable->setColumnWidth(static_cast<int>(i), widths[i]);
        tableWidth += widths[i];
    }
    // Width is the table's natural width, capped at the screen and raised to `kMinWidth`. For
    // example, columns summing to 300 give 420, and with 1326 available a 2000 table gives 1326.
    resize(std::max(kMinWidth, std::min(tableWidth, available)), kHeight);
    // An out-of-range `initialRow`, such as -1, leaves no row selected and OK disabled. A valid
    // one is selected, which enables OK through the selection signal.
    if (initialRow >= 0 && initialRow < FTable->topLevelItemCount()) {
        FTable->setCurrentItem(FTable->topLevelItem(initialRow));
    }
    FTable->setFocus();
}

// Returns -1 when nothing is selected; otherwise the index of the selected top-level row.
int TChoiceDialog::SelectedRow() const {
    const QList<QTreeWidgetItem*> selected = FTable->selectedItems();
    if (selected.isEmpty()) {
        return -1;
    }
    return FTable->indexOfTopLevelItem(selected.constFirst());
}

}  // namespace integrator::qt
