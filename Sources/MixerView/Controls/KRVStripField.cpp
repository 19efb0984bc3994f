#include "Sources/MixerView/Controls/KRVStripField.h"

#include "Sources/MixerView/DrawnElements/KRVPseudoViewHost.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/View.h"

#include <QFontMetricsF>
#include <QStyle>
#include <QStyleOptionFrame>

#include <cmath>

namespace {

// Qt's own inset of a line edit's text within its contents, on each side.
constexpr int kTextInset = 2;

// A line edit whose text always shows whole: text wider than the field would
// scroll and hide its first characters (-120 would read 120), so the field
// narrows its letters, then makes them smaller, until the text fits. Most
// values fit in the field's own font.
class StripField final : public QLineEdit {
public:
    explicit StripField(QWidget* parent)
        : QLineEdit(parent)
        , mFont(korvo::ui::fontNamed("Helvetica", 10))
    {
        setFont(mFont);
        connect(this, &QLineEdit::textChanged, this, [this] { fitText(); });
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLineEdit::resizeEvent(event);
        fitText();
    }

private:
    void fitText()
    {
        QStyleOptionFrame option;
        initStyleOption(&option);
        const QRect contents =
            style()->subElementRect(QStyle::SE_LineEditContents, &option, this).marginsRemoved(textMargins());
        // The line edit scrolls text whose width, rounded up and with the
        // cursor's point, exceeds this.
        const double room = contents.width() - 2 * kTextInset - 1;
        const QString shown = text();
        QFont fitting = mFont;
        for (int size = mFont.pixelSize(); size >= kSmallestSize; --size) {
            for (int stretch = 100; stretch >= kNarrowest; stretch -= 10) {
                QFont f = mFont;
                f.setPixelSize(size);
                f.setStretch(stretch);
                fitting = f;
                if (std::ceil(QFontMetricsF(f).horizontalAdvance(shown)) <= room) {
                    apply(f);
                    return;
                }
            }
        }
        apply(fitting);
        setCursorPosition(0); // too long for any size: its start at least
    }
    void apply(const QFont& f)
    {
        if (font() != f)
            setFont(f);
    }

    static constexpr int kSmallestSize = 6;
    static constexpr int kNarrowest = 70; // percent of the letters' width
    const QFont mFont;
};

} // namespace

QLineEdit* makeStripField(korvo::ui::View* owningView, const korvo::core::Rect& frame, Qt::Alignment alignment)
{
    auto* field = new StripField(owningView);
    field->setFrame(false);
    field->setAlignment(alignment | Qt::AlignVCenter);
    field->setTextMargins(0, 0, 0, 0);
    field->setContentsMargins(0, 0, 0, 0);
    field->setStyleSheet("QLineEdit { background: rgba(0, 0, 0, 90); color: rgb(225, 228, 232); border: none;"
                         " border-radius: 2px; padding: 0px 1px; selection-background-color: rgb(70, 130, 200); }"
                         "QLineEdit:disabled { color: rgba(225, 228, 232, 110); }");
    placeStripWidget(field, frame);
    field->show();
    return field;
}

void placeStripWidget(QWidget* widget, const korvo::core::Rect& frame)
{
    widget->setGeometry(int(std::lround(frame.origin.x)), int(std::lround(frame.origin.y)),
                        int(std::lround(frame.size.width)), int(std::lround(frame.size.height)));
}

void releaseStripWidget(QWidget* widget)
{
    if (!widget)
        return;
    if (KRVPseudoViewHost::isGoing(dynamic_cast<const korvo::ui::View*>(widget->parentWidget())))
        widget->blockSignals(true);
    else
        delete widget;
}
