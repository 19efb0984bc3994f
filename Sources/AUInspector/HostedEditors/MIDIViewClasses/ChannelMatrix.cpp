/*
 * Shows a row of numbered toggle buttons, one per channel, and keeps the selection in their
 * checked state alone. A user's click toggles a button and then sends the action, whose receiver
 * can read the result through selectedColumns().
 */
#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/ChannelMatrix.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace ui = korvo::ui;

ChannelMatrix::ChannelMatrix(QWidget* parent) : View(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    for (int c = 0; c < kColumns; ++c) {
        // Columns count from 0 and labels from 1, so column 9 shows "10".
        auto* cell = new QPushButton(QString::number(c + 1), this);
        cell->setCheckable(true);
        cell->setFixedSize(26, 22);
        cell->setFocusPolicy(Qt::NoFocus);
        // Qt emits clicked for user clicks but not for setChecked(), so selectCell() and
        // deselectAllCells() change the row without sending the action.
        QObject::connect(cell, &QPushButton::clicked, this, [this] {
            if (!action_.empty())
                ui::sendAction(action_, target_, ui::Sender{this, nullptr});
        });
        row->addWidget(cell);
        cells_[std::size_t(c)] = cell;
    }
    row->addStretch(1);
    // A selected channel stands out.
    setStyleSheet("QPushButton:checked { background-color: #3d7fc4; color: white; border: 1px solid #2a5f97; "
                  "border-radius: 3px; }");
}

ChannelMatrix::~ChannelMatrix() = default;

// The range check for the single-cell methods: outside 0 to kColumns - 1 the setters do nothing
// and the queries answer false.
QPushButton* ChannelMatrix::cell(int column) const
{
    return column >= 0 && column < kColumns ? cells_[std::size_t(column)] : nullptr;
}

bool ChannelMatrix::isCellSelected(int column) const
{
    const QPushButton* c = cell(column);
    return c && c->isChecked();
}

void ChannelMatrix::selectCell(int column, bool selected)
{
    if (QPushButton* c = cell(column))
        c->setChecked(selected);
}

void ChannelMatrix::deselectAllCells()
{
    for (QPushButton* c : cells_)
        c->setChecked(false);
}

void ChannelMatrix::setCellEnabled(int column, bool enabled)
{
    if (QPushButton* c = cell(column))
        c->setEnabled(enabled);
}

bool ChannelMatrix::isCellEnabled(int column) const
{
    const QPushButton* c = cell(column);
    return c && c->isEnabled();
}

// Ascending and counted from 0: buttons 1 and 10 checked give {0, 9}. Disabled cells count too if
// checked.
std::vector<int> ChannelMatrix::selectedColumns() const
{
    std::vector<int> columns;
    for (int c = 0; c < kColumns; ++c)
        if (isCellSelected(c))
            columns.push_back(c);
    return columns;
}
