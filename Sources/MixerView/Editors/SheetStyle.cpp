/*
 * Gives an editor sheet its dark look in two parts: a palette, which Qt hands down from the window
 * to its children, and the Fusion style, which it does not hand down and which is therefore set
 * widget by widget. The heading and field label helpers then adjust one label each, starting from
 * the font or palette that the label already has.
 */
#include "Sources/MixerView/Editors/SheetStyle.h"

#include <QLabel>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace korvo::mixer {

namespace {

QStyle* fusion()
{
    // Created once and shared by the sheets, because QWidget::setStyle does not take ownership:
    // the style must outlive the widgets that use it.
    static QStyle* style = QStyleFactory::create("Fusion");
    return style;
}

void styleTree(QWidget& widget, QStyle* style)
{
    // A style set on a parent does not reach its children, hence the recursion. It covers the
    // widgets that exist now, so one added later needs a call of its own.
    widget.setStyle(style);
    for (QObject* child : widget.children())
        if (auto* w = qobject_cast<QWidget*>(child))
            styleTree(*w, style);
}

} // namespace

void applySheetLook(QWidget& window)
{
    QPalette p;
    const QColor window_(38, 40, 45);
    const QColor base(24, 25, 29);
    const QColor text(226, 228, 233);
    const QColor dim(140, 144, 152);
    const QColor accent(64, 140, 230);
    p.setColor(QPalette::Window, window_);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(32, 33, 38));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, dim);
    p.setColor(QPalette::Button, QColor(56, 59, 66));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Light, QColor(80, 84, 92));
    p.setColor(QPalette::Midlight, QColor(66, 69, 77));
    p.setColor(QPalette::Mid, QColor(44, 46, 52));
    p.setColor(QPalette::Dark, QColor(18, 19, 22));
    p.setColor(QPalette::Shadow, Qt::black);
    // The colours above were set without a group and hold for every state. The Disabled entries
    // have to come after them, or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(98, 101, 108));
    p.setColor(QPalette::Disabled, QPalette::Button, QColor(46, 48, 54));
    p.setColor(QPalette::Disabled, QPalette::Base, QColor(30, 31, 35));
    window.setPalette(p);
    window.setAutoFillBackground(true);
    // Without a Fusion style the sheet keeps its current style and still gets the palette.
    if (QStyle* style = fusion())
        styleTree(window, style);
}

void styleSheetHeading(QLabel& label)
{
    QFont f = label.font();
    f.setBold(true);
    f.setPointSizeF(13);
    label.setFont(f);
}

void styleFieldLabel(QLabel& label)
{
    QPalette p = label.palette();
    p.setColor(QPalette::WindowText, QColor(160, 164, 172));
    label.setPalette(p);
    label.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

} // namespace korvo::mixer
