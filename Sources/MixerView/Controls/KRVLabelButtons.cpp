/*
 * Gives the skinned buttons their text, fonts and label colours. The constructors choose a picture
 * list and a size tag, KRVButtonBase handles the clicks, and the setters here adjust the label
 * colour before passing the change to the base class. Drawing runs from the picture to the label,
 * with each subclass supplying the box and the text attributes. Those attributes are function
 * statics shared between buttons, so what differs per button, the colour, is set on a copy.
 */
#include "Sources/MixerView/Controls/KRVLabelButtons.h"

#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewHost.h"
#include "Sources/MixerView/Skin/KRVSkin.h"
#include "Sources/MixerView/Skin/SkinResources.h"
#include "platform/ui/Graphics.h"

#include <QFontMetricsF>

#include <cmath>

using korvo::core::Color;
using korvo::core::Rect;

// The argument must not start with a slash: joining an absolute path with operator/ discards the
// resource folder.
std::filesystem::path skinListPath(std::string_view relative) { return skin::resourceFolder() / relative; }

namespace {

// Dark on a lit button, light otherwise.
Color labelColourFor(std::int64_t state)
{
    return state == 1 ? ColorScheme::quilletGrayLabelColor() : ColorScheme::quilletGraySixtyEightColor();
}

} // namespace

// --- labelled button

KRVLabelledButton::KRVLabelledButton(const Rect& frame, const std::filesystem::path& skinFile, std::string_view typeTag,
                                     korvo::ui::View* owningView)
    : KRVButtonBase(frame, skinFile, typeTag, owningView), mLabelColor(ColorScheme::quilletGraySixtyEightColor())
{
}

void KRVLabelledButton::setLabel(std::string label)
{
    mLabel = std::move(label);
    invalidate();
}

void KRVLabelledButton::setLabelColor(const Color& color)
{
    mLabelColor = color;
    invalidate();
}

void KRVLabelledButton::setEnabled(bool enabled)
{
    // Returning early when nothing changes keeps the alpha of a colour given through
    // setLabelColor; a real change overwrites that alpha with 1.0 or 0.6.
    if (enabled == mIsEnabled)
        return;
    mLabelColor = mLabelColor.withAlpha(enabled ? 1.0 : 0.6);
    KRVButtonBase::setEnabled(enabled);
}

void KRVLabelledButton::setState(std::int64_t state)
{
    // An unchanged state leaves a colour from setLabelColor alone, but the next real change
    // replaces it with one of the two standard label colours.
    if (state == mState)
        return;
    mLabelColor = labelColourFor(state);
    KRVButtonBase::setState(state);
}

Rect KRVLabelledButton::opticallyCentredTextRect(const Rect& box, const QFont& font)
{
    // Text is laid out from the top of its line box; a box as high as the
    // button puts the capitals above the middle (the descender space sits
    // below them). Put the middle of the capitals on the box's middle.
    const QFontMetricsF metrics(font);
    const double capitals = metrics.capHeight();
    // The baseline lies one ascent below the top, and the capitals rise from it by their height.
    // With a box at y 100 and 16 high, capitals of 7 and an ascent of 10, top is 100 + 8 + 3.5 -
    // 10 = 101.5. The baseline is then 111.5 and the capitals span 104.5 to 111.5, centred on 108.
    const double top = box.origin.y + box.size.height / 2 + capitals / 2 - metrics.ascent();
    // The top is rounded to half points. The height reaches one descent past the bottom of the
    // box, leaving the line room that the shift down would otherwise take; with a descent of 3 the
    // example gives 17.5.
    return {{box.origin.x, std::round(top * 2) / 2}, {box.size.width, box.origin.y + box.size.height - top + metrics.descent()}};
}

void KRVLabelledButton::drawRect(Graphics& g, const Rect& dirty)
{
    if (mIsHidden || !skin::intersects(dirty, mFrame))
        return;
    KRVButtonBase::drawRect(g, dirty);
    // A copy, because the reference leads to the static shared by the other buttons of the class.
    korvo::ui::TextAttributes attributes = labelTextAttributes();
    attributes.color = qcolor(mLabelColor);
    const Rect box = labelRect();
    g.save();
    // The text rectangle can reach below the box, so the clip confines the drawing to the box;
    // restore then lifts it for whatever is drawn next.
    g.clip(box);
    g.drawText(mLabel, opticallyCentredTextRect(box, attributes.font), attributes);
    g.restore();
}

// --- label button

KRVLabelButton::KRVLabelButton(const Rect& frame, bool fixedSize, korvo::ui::View* owningView)
    : KRVLabelButton(frame, skinListPath("default_skin/PushButton.plist"), fixedSize, owningView)
{
}

KRVLabelButton::KRVLabelButton(const Rect& frame, const std::filesystem::path& skinFile, bool fixedSize,
                               korvo::ui::View* owningView)
    : KRVLabelledButton(frame, skinFile, fixedSize ? "SmallSize" : "LargeSize", owningView)
{
}

const korvo::ui::TextAttributes& KRVLabelButton::textAttributes()
{
    static const korvo::ui::TextAttributes attributes{korvo::ui::fontNamed("Helvetica-Bold", 10), Qt::black,
                                                      korvo::ui::TextAlignment::centre,
                                                      korvo::ui::Truncation::tail};
    return attributes;
}

Rect KRVLabelButton::labelRect() const
{
    Rect r = mFrame;
    if (mHighlighted) {
        r.origin.x += 1;
        r.origin.y += 1;
    }
    return r;
}

void KRVLabelButton::setROZBindingInfo(const std::shared_ptr<ROZRemoteBindingInfo>& binding)
{
    // The range 0 to 1 matches the two states toggleState switches between.
    takeRemoteBinding(binding, 0, 1);
}

KRVRecordButton::KRVRecordButton(const Rect& frame, bool fixedSize, korvo::ui::View* owningView)
    : KRVLabelButton(frame, skinListPath("default_skin/RecordButton.plist"), fixedSize, owningView)
{
    mLabel = "Rec";
}

KRVSoloButton::KRVSoloButton(const Rect& frame, bool fixedSize, korvo::ui::View* owningView)
    : KRVLabelButton(frame, skinListPath("default_skin/SoloButton.plist"), fixedSize, owningView)
{
    mLabel = "Solo";
    setEnabled(true);
}

void KRVSoloButton::setCollapsed(bool collapsed) { setLabel(collapsed ? "S" : "Solo"); }

// --- section bypass button

KRVSectionViewBypassButton::KRVSectionViewBypassButton(const Rect& frame, korvo::ui::View* owningView)
    : KRVLabelledButton(frame, skinListPath("default_skin/SectionBypassButton.plist"), "SmallSize", owningView)
{
    textAttributes(); // the first button fixes the font for all
}

const korvo::ui::TextAttributes& KRVSectionViewBypassButton::textAttributes() const
{
    // The initialiser runs once in the program, so it uses the skin of the first button only;
    // later buttons get the same font even if their own view has another skin.
    static const korvo::ui::TextAttributes attributes = [this] {
        const KRVSkin* skin = KRVPseudoViewHost::skinOf(mViewObject);
        const std::string font = skin ? skin->groupTitleFontName() : std::string("Helvetica");
        const double size = skin ? double(skin->groupTitleFontSize()) : 11.0;
        return korvo::ui::TextAttributes{korvo::ui::fontNamed(font, size), Qt::white,
                                         korvo::ui::TextAlignment::centre, korvo::ui::Truncation::tail};
    }();
    return attributes;
}

Rect KRVSectionViewBypassButton::labelRect() const
{
    return {{mFrame.origin.x - (mState == 1 ? 0.5 : 0), mFrame.origin.y - 1}, mFrame.size};
}

// --- disclosure triangle

KRVToggleButton::KRVToggleButton(const Rect& frame, korvo::ui::View* owningView)
    : KRVButtonBase(frame, skinListPath("default_skin/DisclosureTriangle.plist"), "SmallSize", owningView)
{
}
