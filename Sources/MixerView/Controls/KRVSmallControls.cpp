/*
 * Adapts stock Qt widgets so that a click takes focus, sends an action to a target or starts a
 * MIDI learn. The handlers of the slider, the image view and the clickable text field pass the
 * widget itself as the sender. With an empty action string, clicks and value changes stay silent,
 * but the slider's learn message goes out regardless of that string.
 */
#include "Sources/MixerView/Controls/KRVSmallControls.h"

#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "Sources/MixerView/Controls/KRVButtonBase.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "platform/app/UserDefaults.h"
#include "platform/ui/ColorConversion.h"
#include "platform/ui/Events.h"
#include "platform/ui/Graphics.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>

namespace {

bool learnModifierIn(Qt::KeyboardModifiers modifiers)
{
    // Sharing one bit with the stored mask is enough, so a mask naming two modifiers accepts
    // either of them; a mask of 0 matches nothing.
    const auto mask = std::uint64_t(korvo::app::UserDefaults::standard().integerForKey(korvo::prefkey::kMIDIHotMapKeyModifier));
    return (mask & korvo::ui::modifierFlagsFromQt(modifiers)) != 0;
}

} // namespace

// --- box

KRVBox::KRVBox(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
    setFocusPolicy(Qt::ClickFocus);
}

void KRVBox::mousePressEvent(QMouseEvent* event)
{
    QFrame::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
}

// --- slider

void MidiMappedSliderCell::drawBarInside(QPainter& painter, const QRect& bar) const
{
    if (!mIsFocused)
        return;
    QColor c = korvo::ui::toQt(ColorScheme::quilletMIDIMapHighlightColor());
    c.setAlphaF(0.6f);
    // The inset takes 10 points off the height: a bar 20 high gets a band 10 high.
    painter.fillRect(QRectF(bar).adjusted(1, 5, -1, -5), c);
}

MidiMappedSlider::MidiMappedSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    // Qt emits valueChanged for setValue calls from code as well as for drags, so an owner that
    // sets a different value gets its own action back.
    QObject::connect(this, &QSlider::valueChanged, this, [this] {
        if (!mAction.empty())
            korvo::ui::sendAction(mAction, mTarget, korvo::ui::Sender{this, nullptr});
    });
}

void MidiMappedSlider::setFocused(bool focused)
{
    mCell.setFocus(focused);
    update();
}

void MidiMappedSlider::mousePressEvent(QMouseEvent* event)
{
    // Returning before QSlider sees the press keeps the value where it is.
    if (learnModifierIn(event->modifiers())) {
        event->accept();
        korvo::ui::sendAction("beginHotMap:", mTarget, korvo::ui::Sender{this, nullptr});
        return;
    }
    QSlider::mousePressEvent(event);
}

void MidiMappedSlider::paintEvent(QPaintEvent* event)
{
    if (mCell.isFocused()) { // painted first, the slider's own bar over it
        QPainter p(this);
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        // A thin groove would vanish under the inset: the highlight spans the slider's height then.
        mCell.drawBarInside(p, groove.height() > 12 ? groove : QRect(groove.x(), 0, groove.width(), height()));
    }
    QSlider::paintEvent(event);
}

// --- image view

KRVImageView::KRVImageView(QWidget* parent) : QLabel(parent) {}

void KRVImageView::mousePressEvent(QMouseEvent* event)
{
    QLabel::mousePressEvent(event);
    if (rect().contains(event->position().toPoint()) && !mAction.empty())
        korvo::ui::sendAction(mAction, mTarget, korvo::ui::Sender{this, nullptr});
}

// --- text fields

void setUpStripTextField(QLineEdit& field)
{
    field.setFrame(false);
    field.setAttribute(Qt::WA_MacSmallSize);
    QPalette p = field.palette();
    // A line edit fills its ground with the palette's Base colour, so that colour must be
    // transparent for the parent to show through.
    p.setColor(QPalette::Base, Qt::transparent);
    field.setPalette(p);
    field.setAutoFillBackground(false);
    field.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field.setFont(korvo::ui::fontNamed("Helvetica", 10));
}

KRVTextField::KRVTextField(QWidget* parent) : QLineEdit(parent) { setUpStripTextField(*this); }

void KRVTextField::mouseReleaseEvent(QMouseEvent* event)
{
    QLineEdit::mouseReleaseEvent(event);
    // Qt keeps sending the mouse to the widget where the press began, so a release outside the
    // field arrives here too and is dropped by this test.
    if (rect().contains(event->position().toPoint()) && !mAction.empty())
        korvo::ui::sendAction(mAction, mTarget, korvo::ui::Sender{this, nullptr});
}

MixerTextField::MixerTextField(QWidget* parent) : QLineEdit(parent) { setUpStripTextField(*this); }
