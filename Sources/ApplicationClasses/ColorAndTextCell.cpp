/*
 * Lays out and paints item view rows that carry a colour swatch left of their text. Painting,
 * sizing and editor placement each take the row's colour from the model index and fall back to
 * mColor. For painting and sizing the result goes into a temporary cell, because the helpers they
 * call read mColor and the methods are const. With no colour from either source, painting is left
 * to the base delegate.
 */
#include "Sources/ApplicationClasses/ColorAndTextCell.h"

#include "Sources/Model/DataObjects/ColorScheme.h"
#include "platform/ui/ColorConversion.h"
#include "platform/ui/OutlineView.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

#include <cmath>

namespace {
constexpr double kSwatchWidth = 18;
constexpr double kSwatchHeight = 10;
} // namespace

ColorAndTextCell* ColorAndTextCell::copy() const
{
    auto* cell = new ColorAndTextCell();
    cell->mColor = mColor;
    return cell;
}

korvo::core::Rect ColorAndTextCell::colorFrameForCellFrame(const korvo::core::Rect& cellFrame) const
{
    if (!mColor)
        return {};
    // For a cell 17 high the offset is ceil(3.5), so the swatch starts 4 below the cell's top.
    return {{cellFrame.origin.x + 3, cellFrame.origin.y + std::ceil((cellFrame.size.height - kSwatchHeight) / 2)},
            {kSwatchWidth, kSwatchHeight}};
}

QSize ColorAndTextCell::cellSize(const QSize& textSize) const
{
    return {textSize.width() + int(mColor ? kSwatchPartWidth : kPlainExtraWidth), textSize.height()};
}

QRect ColorAndTextCell::editFrame(const QRect& cellFrame) const
{
    // Doesn't look at mColor, so the caller has to know that the row shows a swatch;
    // updateEditorGeometry checks that first.
    return cellFrame.adjusted(int(kSwatchPartWidth), 0, 0, 0);
}

QColor ColorAndTextCell::outlineColorFor(const QColor& swatch)
{
    const QColor gray = korvo::ui::toQt(ColorScheme::quilletGrayLabelColor());
    const QColor lightGray = korvo::ui::toQt(ColorScheme::quilletLightGrayLabelColor());
    // Brightness: the largest component (calibrated RGB).
    return gray.valueF() > swatch.valueF() ? lightGray : gray;
}

QRect ColorAndTextCell::drawSwatch(QPainter& painter, const QRect& frame, bool flipped,
                                   const std::optional<QColor>& background) const
{
    if (!mColor)
        return frame;
    const QRect part(frame.x(), frame.y(), int(kSwatchPartWidth), frame.height());
    if (background)
        painter.fillRect(part, *background);
    // In a flipped view y grows downwards; the swatch sits in the middle
    // either way.
    const double y = flipped ? part.y() + std::ceil((frame.height() - kSwatchHeight) / 2) + 0.5
                             : part.y() + std::ceil((frame.height() + kSwatchHeight) / 2) - 0.5 - kSwatchHeight;
    // The half-pixel shift puts the one-pixel outline on pixel centres. A flipped frame at y 0 and
    // 17 high gives ceil(3.5) + 0.5, a top edge at 4.5.
    const QRectF swatch(part.x() + 0.5, y, kSwatchWidth, kSwatchHeight);
    // The same painter draws the row's text next, so the pen, brush and hint set here must not
    // outlive the swatch.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(swatch, *mColor);
    painter.setPen(QPen(outlineColorFor(*mColor), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(swatch);
    painter.restore();
    return frame.adjusted(int(kSwatchPartWidth), 0, 0, 0);
}

std::optional<QColor> ColorAndTextCell::colorOf(const QModelIndex& index) const
{
    const QVariant v = index.data(korvo::ui::kCellColorRole);
    if (v.isValid() && v.canConvert<QColor>())
        return v.value<QColor>();
    return std::nullopt;
}

void ColorAndTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    ColorAndTextCell cell;
    cell.mColor = colorOf(index);
    if (!cell.mColor)
        cell.mColor = mColor;
    if (!cell.mColor) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The row's selection or background shows behind the swatch too.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    // The rectangle is narrowed only after the panel has been drawn over the full row; a swatch
    // drawn before the panel would be covered by it. No background is passed because the panel
    // already serves as one.
    opt.rect = cell.drawSwatch(*painter, option.rect, true, std::nullopt);
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
}

QSize ColorAndTextCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    ColorAndTextCell cell;
    cell.mColor = colorOf(index) ? colorOf(index) : mColor;
    return cell.cellSize(QStyledItemDelegate::sizeHint(option, index));
}

void ColorAndTextCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const
{
    QStyleOptionViewItem rest(option);
    const bool hasColor = colorOf(index) || mColor;
    if (hasColor)
        rest.rect = editFrame(option.rect);
    QStyledItemDelegate::updateEditorGeometry(editor, rest, index);
}
