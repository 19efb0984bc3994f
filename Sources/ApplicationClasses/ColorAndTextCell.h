#pragma once
// A text cell with a colour swatch: an 18 by 10 point swatch at the left of
// the text, outlined in a grey that stands out from the colour. The drawers'
// outlines use it for their name columns; each row's colour comes from the
// outline's delegate (kCellColorRole), else the cell's own colour. Without a
// colour the cell is a plain text cell.
//
//   auto* cell = new ColorAndTextCell();
//   outline->setCell("sources", cell);   // the outline owns it
//
// Threads. Main thread.

#include "platform/core/Geometry.h"

#include <QColor>
#include <QStyledItemDelegate>

#include <optional>

class ColorAndTextCell : public QStyledItemDelegate {
public:
    // The width of the part the swatch takes, and what a cell without
    // colour adds to its text's width.
    static constexpr double kSwatchPartWidth = 23;
    static constexpr double kPlainExtraWidth = 5;

    explicit ColorAndTextCell(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

    void setColor(std::optional<QColor> color) { mColor = color; }
    const std::optional<QColor>& color() const { return mColor; }
    // A new cell with the same colour.
    ColorAndTextCell* copy() const;

    // The swatch's frame in a cell frame (y down); empty without a colour.
    korvo::core::Rect colorFrameForCellFrame(const korvo::core::Rect& cellFrame) const;
    // The text's size and the swatch's room.
    QSize cellSize(const QSize& textSize) const;
    // The frame the editor gets: the cell frame without the swatch's part.
    QRect editFrame(const QRect& cellFrame) const;
    // Draws the swatch (when there is a colour) into the left part of the
    // frame; answers the frame that is left for the text.
    QRect drawSwatch(QPainter& painter, const QRect& frame, bool flipped, const std::optional<QColor>& background) const;
    // The outline colour a swatch of that colour gets.
    static QColor outlineColorFor(const QColor& swatch);

    // QStyledItemDelegate
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private:
    std::optional<QColor> colorOf(const QModelIndex& index) const;
    std::optional<QColor> mColor;
};
