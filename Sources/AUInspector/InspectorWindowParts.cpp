/*
 * Supplies the inspector's panel, its centred message and its coloured toolbar. The message is
 * wrapped and measured in its constructor, so drawRect has a finished text to place. The toolbar
 * paints through an event filter on its widget: setColor puts a brush into the filter and asks for
 * a repaint, and the filter fills the bar with that brush.
 */
#include "Sources/AUInspector/InspectorWindowParts.h"

#include "platform/ui/ColorConversion.h"
#include "platform/ui/Image.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QToolBar>

#include <cmath>

InspectorPanel::InspectorPanel(bool floating) : korvo::ui::Panel(floating ? Level::floating : Level::normal)
{
    // The inspector takes the keyboard when it is clicked, as any window.
    setAttribute(Qt::WA_ShowWithoutActivating, false);
}

// --- the message ----------------------------------------------------------------------------------

CustomMessageView::CustomMessageView(const korvo::core::Rect& frame, const std::string& text, double proportion)
    : View(frame, nullptr)
{
    mAttributes.font = korvo::ui::systemFont(24 * proportion);
    mAttributes.color = QColor::fromRgbF(0, 0, 0, 0.5);
    mAttributes.alignment = korvo::ui::TextAlignment::centre;
    mAttributes.wraps = true;
    // Needs the font set above. The measuring below needs the wrapped text in turn, and uses a
    // huge rectangle so that the text's own line breaks alone shape the size.
    mText = getWrappedString(text, mAttributes.font, frame.size.width);
    const QFontMetricsF metrics(mAttributes.font);
    const QRectF drawn = metrics.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft, QString::fromStdString(mText));
    mTextSize = {drawn.width(), drawn.height()};
    setAutoresizingMask(korvo::ui::autoresize::width | korvo::ui::autoresize::height);
}

std::string CustomMessageView::getWrappedString(const std::string& text, const QFont& font, double maxWidth)
{
    const QString all = QString::fromStdString(text);
    const double width = QFontMetricsF(font).horizontalAdvance(all);
    const qsizetype length = all.size();
    if (maxWidth >= width || maxWidth <= 0)
        return text;
    const int lines = int(std::ceil(width / maxWidth));
    // The average number of characters that fit a line. For 30 characters measuring 300 with
    // maxWidth 100, lines is 3 and per is 10, so the probes stand at 10 and 20. With breaks
    // possible at 8 and 19, the lines get 8, 11 and 11 characters.
    const qsizetype per = qsizetype(double(length) * maxWidth / width);
    QString out;
    qsizetype start = 0, probe = per;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, all);
    for (int pass = 0; pass + 1 < lines; ++pass, probe += per) {
        // The line break before the probe, within the whole text.
        finder.setPosition(std::min(probe, length));
        qsizetype at = finder.isAtBoundary() && finder.position() > start ? finder.position() : finder.toPreviousBoundary();
        // A boundary at or before start, or at the very end, would make an empty line, so such a
        // pass adds no break and its text stays with what follows.
        if (per > 0 && at > start && at < length) {
            out += all.mid(start, at - start);
            out += '\n';
            start = at;
        }
    }
    out += all.mid(start);
    return out.toStdString();
}

void CustomMessageView::drawRect(korvo::ui::Graphics& g, const korvo::core::Rect&)
{
    const korvo::core::Rect b = bounds();
    g.drawText(mText, {{(b.size.width - mTextSize.width) / 2, (b.size.height - mTextSize.height) / 2},
                       {mTextSize.width + 2, mTextSize.height + 2}},
               mAttributes);
}

// --- the toolbar ------------------------------------------------------------------------------------

// Paints the toolbar's background in its colour (or pattern) in place of the
// style's own panel.
class CustomToolbarView::Background : public QObject {
public:
    explicit Background(QToolBar* bar) : QObject(bar) {}
    QBrush brush;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        auto* bar = static_cast<QWidget*>(watched);
        QPainter painter(bar);
        painter.fillRect(bar->rect(), brush);
        // Returning true ends the paint event here, so the bar does not draw its own background
        // over the brush.
        return true;
    }
};

CustomToolbarView::CustomToolbarView(std::string identifier) : korvo::ui::Toolbar(std::move(identifier))
{
    // Must exist before setColor, which writes the brush into it.
    mBackground = new Background(widget()); // the bar owns it
    widget()->installEventFilter(mBackground);
    setColor(std::nullopt);
}

void CustomToolbarView::setColor(const std::optional<korvo::core::Color>& color)
{
    mColor = color;
    if (color) {
        mBackground->brush = QBrush(korvo::ui::toQt(*color));
    } else {
        // Loaded once and shared by the toolbars; dark grey stands in when the image is null.
        static const korvo::ui::Image pattern = korvo::ui::Image::named("SectionPattern");
        mBackground->brush = pattern.isNull() ? QBrush(Qt::darkGray) : QBrush(pattern.qimage());
    }
    widget()->update();
}
