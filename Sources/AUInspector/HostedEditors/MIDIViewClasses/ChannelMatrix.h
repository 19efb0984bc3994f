#pragma once
// A row of sixteen toggle cells, one per MIDI channel: the cell in column n
// stands for channel n + 1. Several cells may be selected. A click toggles its
// cell and sends the matrix's action with the matrix as sender.
//
//   ChannelMatrix matrix(parent);
//   matrix.setTarget(editor); matrix.setAction("iaChannelSelected:");
//   matrix.selectCell(9, true);          // channel 10
//   matrix.isCellSelected(9);            // true
//
// Threads. Main thread.

#include "platform/ui/View.h"

#include <array>
#include <string>
#include <vector>

class QPushButton;

class ChannelMatrix : public korvo::ui::View {
public:
    static constexpr int kColumns = 16;

    explicit ChannelMatrix(QWidget* parent = nullptr);
    ~ChannelMatrix() override;

    void setTarget(korvo::ui::Responder* target) { target_ = target; }
    void setAction(std::string action) { action_ = std::move(action); }

    bool isCellSelected(int column) const;
    // Selecting from code sends no action.
    void selectCell(int column, bool selected);
    void deselectAllCells();
    void setCellEnabled(int column, bool enabled);
    bool isCellEnabled(int column) const;
    std::vector<int> selectedColumns() const;
    QPushButton* cell(int column) const;

private:
    std::array<QPushButton*, kColumns> cells_{};
    korvo::ui::Responder* target_ = nullptr;
    std::string action_;
};
