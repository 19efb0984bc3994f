/*
 * Lays radio buttons out in a row or column and turns a user's click into an action sent to a
 * target. Cells and their action strings sit in two parallel vectors, so a cell's position finds
 * its action. Lookups by tag scan the cells in the order they were added, so the first match wins
 * when tags repeat.
 */
#include "platform/ui/Matrix.h"

#include "platform/ui/Control.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QPointer>
#include <QRadioButton>

#include <algorithm>

namespace korvo::ui {

Matrix::Matrix(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent),
      layout_(orientation == Qt::Vertical ? static_cast<QBoxLayout*>(new QVBoxLayout(this))
                                          : static_cast<QBoxLayout*>(new QHBoxLayout(this))),
      group_(new QButtonGroup(this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(4);
    group_->setExclusive(true);
}

Matrix::~Matrix() = default;

QRadioButton* Matrix::addCell(const std::string& title, int tag, std::string action)
{
    auto* cell = new QRadioButton(QString::fromStdString(title), this);
    setTag(cell, tag);
    group_->addButton(cell);
    layout_->addWidget(cell);
    cells_.push_back(cell);
    actions_.push_back(std::move(action));
    QPointer<QRadioButton> guarded(cell);
    QObject::connect(cell, &QRadioButton::clicked, this, [this, guarded] {
        if (guarded)
            clicked(guarded.data());
    });
    return cell;
}

QRadioButton* Matrix::cellAtIndex(int index) const
{
    // With three cells, 0 to 2 answer a cell while -1 and 3 answer null; the sign is checked
    // before the cast to an unsigned index.
    return index >= 0 && index < numberOfCells() ? cells_[std::size_t(index)] : nullptr;
}

QRadioButton* Matrix::cellWithTag(int tag) const
{
    for (QRadioButton* cell : cells_)
        if (ui::tag(cell) == tag)
            return cell;
    return nullptr;
}

void Matrix::setCellTag(QAbstractButton* cell, int tag)
{
    setTag(cell, tag);
}

void Matrix::setCellAction(QAbstractButton* cell, std::string action)
{
    // A button that is not a cell here, null included, is not found and changes nothing.
    const auto it = std::find(cells_.begin(), cells_.end(), cell);
    if (it != cells_.end())
        actions_[std::size_t(it - cells_.begin())] = std::move(action);
}

void Matrix::setCellTitle(QAbstractButton* cell, const std::string& title)
{
    if (cell)
        cell->setText(QString::fromStdString(title));
}

bool Matrix::selectCellWithTag(int tag)
{
    QRadioButton* cell = cellWithTag(tag);
    if (!cell)
        return false;
    // setChecked does not emit clicked, so selecting from code sends no action; the exclusive
    // group unchecks the previous cell.
    cell->setChecked(true);
    return true;
}

void Matrix::deselectAllCells()
{
    // An exclusive group keeps one button checked: it lets go for a moment.
    group_->setExclusive(false);
    for (QRadioButton* cell : cells_)
        cell->setChecked(false);
    group_->setExclusive(true);
}

QRadioButton* Matrix::selectedCell() const
{
    for (QRadioButton* cell : cells_)
        if (cell->isChecked())
            return cell;
    return nullptr;
}

int Matrix::selectedTag() const
{
    const QRadioButton* cell = selectedCell();
    return cell ? tag(cell) : -1;
}

void Matrix::setMatrixEnabled(bool enabled)
{
    // The widget itself stays enabled: Qt keeps the children of a disabled widget disabled, and
    // setCellEnabled could not then enable one cell alone.
    setEnabled(true);
    for (QRadioButton* cell : cells_)
        cell->setEnabled(enabled);
}

void Matrix::setCellEnabled(int tag, bool enabled)
{
    if (QRadioButton* cell = cellWithTag(tag))
        cell->setEnabled(enabled);
}

bool Matrix::isCellEnabled(int tag) const
{
    const QRadioButton* cell = cellWithTag(tag);
    return cell && cell->isEnabled();
}

void Matrix::clicked(QRadioButton* cell)
{
    const auto it = std::find(cells_.begin(), cells_.end(), cell);
    if (it == cells_.end())
        return;
    const std::string& own = actions_[std::size_t(it - cells_.begin())];
    // Chosen at click time, so a later setAction also reaches cells added earlier without an
    // action of their own. With both empty, nothing is sent.
    const std::string& action = own.empty() ? action_ : own;
    if (!action.empty())
        sendAction(action, target_, Sender{cell, nullptr});
}

} // namespace korvo::ui
