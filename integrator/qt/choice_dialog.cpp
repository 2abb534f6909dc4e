#include "integrator/qt/choice_dialog.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace integrator::qt {

namespace {

// Room for about six rows; a shop has one or two certificates, rarely more.
constexpr int kHeight = 220;
constexpr int kMinWidth = 420;
// A long name, issuer or file path must not push the other columns out of sight; its cell shows
// the whole text on hover.
constexpr int kMaxColumnWidth = 200;
constexpr int kMaxLastColumnWidth = 320;
// What the desktop keeps beside a dialog as wide as the screen allows.
constexpr int kScreenMargin = 40;

}  // namespace

TChoiceDialog::TChoiceDialog(const QString& title, const QString& text,
                             const std::vector<std::string>& columns,
                             const std::vector<std::vector<std::string>>& rows, QWidget* parent)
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
        for (std::size_t i = 0; i < row.size() && i < columns.size(); ++i) {
            const QString cell = QString::fromStdString(row[i]);
            item->setText(static_cast<int>(i), cell);
            // A cut-off cell shows its whole text on hover.
            item->setToolTip(static_cast<int>(i), cell);
        }
    }
    // Every column as wide as its contents (within limits), so the dialog shows whole serials and
    // dates without scrolling wherever the screen allows.
    int tableWidth = 0;
    for (int i = 0; i < FTable->columnCount(); ++i) {
        FTable->resizeColumnToContents(i);
        const bool last = i + 1 == FTable->columnCount();
        const int width = std::min(FTable->columnWidth(i), last ? kMaxLastColumnWidth : kMaxColumnWidth);
        FTable->setColumnWidth(i, width);
        tableWidth += width;
    }
    label->setBuddy(FTable);

    FButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    FButtons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    FButtons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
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
        FTable->setCurrentItem(item);
        accept();
    });

    const QMargins margins = layout->contentsMargins();
    tableWidth += 2 * FTable->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                  margins.left() + margins.right();
    const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    const int available =
        screen != nullptr ? screen->availableGeometry().width() - kScreenMargin : tableWidth;
    resize(std::max(kMinWidth, std::min(tableWidth, available)), kHeight);
    FTable->setFocus();
}

int TChoiceDialog::SelectedRow() const {
    const QList<QTreeWidgetItem*> selected = FTable->selectedItems();
    if (selected.isEmpty()) {
        return -1;
    }
    return FTable->indexOfTopLevelItem(selected.constFirst());
}

}  // namespace integrator::qt
