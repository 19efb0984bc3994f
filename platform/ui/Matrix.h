#pragma once
// A matrix of radio cells: one choice among tagged cells, each cell with its
// own action (or the matrix's), sent with the cell as sender when the user
// picks it. The matrix may show no selection at all (deselectAllCells), and
// its cells can be retitled, retagged and enabled one by one; enabling the
// matrix enables every cell.
//
//   auto* matrix = new ui::Matrix(Qt::Vertical, parent);
//   matrix->addCell("None", 0);
//   matrix->addCell("Track", 3, "trackDestSelected:");   // a cell's own action
//   matrix->setTarget(editor);
//   matrix->selectCellWithTag(3);
//
// Threads. Main thread.

#include "platform/ui/Responder.h"

#include <QWidget>

#include <string>
#include <vector>

class QAbstractButton;
class QBoxLayout;
class QButtonGroup;
class QRadioButton;

namespace korvo::ui {

class Matrix : public QWidget {
public:
    explicit Matrix(Qt::Orientation orientation, QWidget* parent = nullptr);
    ~Matrix() override;

    QRadioButton* addCell(const std::string& title, int tag, std::string action = {});
    int numberOfCells() const { return int(cells_.size()); }
    QRadioButton* cellAtIndex(int index) const;
    // The first cell of the tag (null when none).
    QRadioButton* cellWithTag(int tag) const;
    void setCellTag(QAbstractButton* cell, int tag);
    void setCellAction(QAbstractButton* cell, std::string action);
    void setCellTitle(QAbstractButton* cell, const std::string& title);

    void setTarget(Responder* target) { target_ = target; }
    void setAction(std::string action) { action_ = std::move(action); }

    // Selects the first cell of the tag; false (nothing changed) when none has it.
    bool selectCellWithTag(int tag);
    void deselectAllCells();
    QRadioButton* selectedCell() const;
    // The selected cell's tag; -1 when none is selected.
    int selectedTag() const;
    void setAllowsEmptySelection(bool allow) { allowsEmpty_ = allow; }
    bool allowsEmptySelection() const { return allowsEmpty_; }

    // Every cell follows the matrix's enabled state.
    void setMatrixEnabled(bool enabled);
    void setCellEnabled(int tag, bool enabled);
    bool isCellEnabled(int tag) const;

private:
    void clicked(QRadioButton* cell);

    QBoxLayout* layout_;
    QButtonGroup* group_;
    std::vector<QRadioButton*> cells_;
    std::vector<std::string> actions_;
    Responder* target_ = nullptr;
    std::string action_;
    bool allowsEmpty_ = false;
};

} // namespace korvo::ui
