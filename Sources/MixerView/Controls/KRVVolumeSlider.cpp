/*
 * Turns pointer positions on a vertical groove into a fader value and back, and draws the groove,
 * level fill, unity line and knob. Presses in the groove and drags meet in pointerToValue, which
 * snaps to a mark or converts the height, moves the knob through setValue and sends the action if
 * the value differs. The conversions depend on the value range and the frame; the marks' positions
 * are cached, so they are refilled when the frame changes.
 */
#include "Sources/MixerView/Controls/KRVVolumeSlider.h"

#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Skin/SkinResources.h"
#include "engine/FaderLaw.h"
#include "platform/core/PropertyList.h"
#include "platform/ui/Geometry.h"

#include <algorithm>
#include <cmath>

using korvo::core::Point;
using korvo::core::Rect;

KRVVolumeSlider::KRVVolumeSlider(const Rect& frame, korvo::ui::View* owningView)
    : KRVButtonBase(frame, skinListPath("default_skin/VolumeSlider.plist"), "Groove", owningView),
      mMaxValue(kMaxFaderValue)
{
    // The marks are needed first: index 10 is the 0 dB mark, and its y places the knob for the
    // initial value of 1.
    fillMarks();
    const double unity = std::trunc(mScalePixelValues[10]) + 0.5;
    // The grip point: "Knob" / "sliderData" / "center" of the same list.
    const auto root = skin::skinList(skinListPath("default_skin/VolumeSlider.plist"));
    const auto* list = korvo::core::valueCast<korvo::core::Dictionary>(root.get());
    const auto* knob = list ? list->get<korvo::core::Dictionary>("Knob") : nullptr;
    const auto* data = knob ? knob->get<korvo::core::Dictionary>("sliderData") : nullptr;
    if (const auto* center = data ? data->get<korvo::core::String>("center") : nullptr)
        mKnobCenter = korvo::core::parsePoint(center->utf8()).value_or(Point{});
    const Rect knobFrame = korvo::ui::integralRect(
        {{frame.origin.x + frame.size.width - mKnobCenter.x, unity - mKnobCenter.y}, {14, 23}});
    mKnob = std::make_shared<KRVButtonBase>(knobFrame, skinListPath("default_skin/VolumeSlider.plist"), "Knob",
                                            owningView);
}

double KRVVolumeSlider::pixelForValue(double value, double size) const
{
    // With a range of 0 to 1.414 and a size of 164, a value of 1 lies about 116 points above the
    // bottom.
    return (value - mMinValue) / (mMaxValue - mMinValue) * size;
}

double KRVVolumeSlider::valueAtPixel(double pixel) const
{
    const double v = pixel / mFrame.size.height * (mMaxValue - mMinValue) + mMinValue;
    return std::clamp(v, mMinValue, mMaxValue);
}

void KRVVolumeSlider::fillMarks()
{
    for (std::size_t i = 0; i < kMarkLevels.size(); ++i)
        mScalePixelValues[i] = mFrame.origin.y + mFrame.size.height -
                               pixelForValue(DecibelsToVolume(kMarkLevels[i]), mFrame.size.height);
}

void KRVVolumeSlider::placeKnob()
{
    Rect k = mKnob->frame();
    // y grows downwards, so the value's height is taken off the frame's bottom edge. Subtracting
    // the grip point's y puts that point of the knob, not its top edge, on the value.
    k.origin.y = mFrame.origin.y + mFrame.size.height - pixelForValue(mValue, mFrame.size.height) - mKnobCenter.y;
    mKnob->setFrame(k);
}

void KRVVolumeSlider::setValue(double value)
{
    mValue = std::clamp(value, mMinValue, mMaxValue);
    placeKnob();
    invalidate();
}

void KRVVolumeSlider::setMinValue(double v)
{
    mMinValue = v;
    invalidate();
}

void KRVVolumeSlider::setMaxValue(double v)
{
    mMaxValue = v;
    invalidate();
}

void KRVVolumeSlider::setTarget(KRVControlStateHandler* target)
{
    KRVButtonBase::setTarget(target);
    mKnob->setTarget(target);
}

void KRVVolumeSlider::setAction(std::string action)
{
    // The knob takes its copy before the string is moved away; in the other order it could be left
    // with an empty action.
    mKnob->setAction(action);
    KRVButtonBase::setAction(std::move(action));
}

void KRVVolumeSlider::beginHotMap() { mKnob->beginHotMap(); }
void KRVVolumeSlider::endHotMap() { mKnob->endHotMap(); }

void KRVVolumeSlider::setFrame(const Rect& frame)
{
    // The base goes first because fillMarks and placeKnob read the new mFrame.
    KRVButtonBase::setFrame(frame);
    fillMarks();
    Rect k = mKnob->frame();
    k.origin.x = mFrame.origin.x + mFrame.size.width - mKnobCenter.x;
    mKnob->setFrame(k);
    placeKnob();
}

void KRVVolumeSlider::drawRect(Graphics& g, const Rect& dirty)
{
    if (mIsHidden)
        return;
    if (skin::intersects(mFrame, dirty) && !mBaseImage.isNull() && mEntry.rects.size() >= 2 && !mEntry.threeSlice) {
        const Rect& groove = mEntry.rects[0];
        const Rect& fill = mEntry.rects[1];
        const double p = pixelForValue(mValue, mFrame.size.height);
        std::vector<skin::DrawStep> steps{{mFrame, groove, 1.0}};
        // The lowest p points of the fill picture go over the lowest p points of the groove, so a
        // rising value uncovers the picture from below instead of stretching it.
        if (p > 0)
            steps.push_back({{{mFrame.origin.x, mFrame.origin.y + mFrame.size.height - p}, {mFrame.size.width, p}},
                             {{fill.origin.x, fill.origin.y + fill.size.height - p}, {fill.size.width, p}},
                             0.4});
        skin::draw(g, mBaseImage, steps);
        // Cut to a whole point plus a half, so 115.97 becomes 115.5 and a thin line falls in the
        // middle of a pixel row.
        const double u = std::trunc(pixelForValue(1, mFrame.size.height)) + 0.5;
        korvo::ui::Path line;
        const double y = mFrame.origin.y + mFrame.size.height - u;
        line.moveTo({mFrame.origin.x, y});
        line.lineTo({mFrame.origin.x + mFrame.size.width - 0.5, y});
        g.stroke(line, QColor(0, 0, 0, 153));
    }
    mKnob->drawRect(g, mKnob->frame());
}

void KRVVolumeSlider::pointerToValue(double y)
{
    const double old = mValue;
    const Rect oldKnob = mKnob->frame();
    mHighlighted = true;
    bool snapped = false;
    // The loop runs on after a hit: where two marks lie close enough for both to match, the louder
    // one, later in the table, wins. The action still goes out once at most, since the value is
    // compared with the old one after the loop.
    for (std::size_t i = 0; i < kMarkLevels.size(); ++i)
        if (std::abs(mScalePixelValues[i] - y) <= 2) {
            setValue(DecibelsToVolume(kMarkLevels[i]));
            snapped = true;
        }
    if (!snapped)
        setValue(valueAtPixel(mFrame.size.height - (y - mFrame.origin.y)));
    if (mValue != old)
        sendAction();
    // setValue has already moved the knob, so the place it left needs its own redraw.
    invalidate(oldKnob);
}

KRVPseudoViewBase* KRVVolumeSlider::mouseDownAtPoint(Point p)
{
    // A press on the knob leaves the value alone; setting mHighlighted is what lets the following
    // drags through.
    if (korvo::ui::pointInRect(p, mKnob->frame())) {
        mHighlighted = true;
        mKnob->mouseDownAtPoint(p);
        return this;
    }
    if (!korvo::ui::pointInRect(p, mFrame))
        return nullptr;
    if (learnModifierHeld())
        sendAction("beginHotMap:");
    mKnob->_setMouseDown(true);
    pointerToValue(p.y);
    return this;
}

void KRVVolumeSlider::mouseDraggedToPoint(Point& newPoint, Point fromPoint)
{
    if (!mHighlighted)
        return;
    if (fineModifierHeld()) {
        // A move from 100 to 140 counts as a move to 102.
        newPoint.x = fromPoint.x + (newPoint.x - fromPoint.x) * 0.05;
        newPoint.y = fromPoint.y + (newPoint.y - fromPoint.y) * 0.05;
    }
    pointerToValue(newPoint.y);
}

void KRVVolumeSlider::mouseUpAtPoint(Point p)
{
    mHighlighted = false;
    // The knob was told of the press whether it began on the knob or in the groove, so it must
    // hear of the release too.
    mKnob->mouseUpAtPoint(p);
    KRVButtonBase::mouseUpAtPoint(p);
}

void KRVVolumeSlider::setROZBindingInfo(const std::shared_ptr<ROZRemoteBindingInfo>& binding)
{
    takeRemoteBinding(binding, mMinValue, mMaxValue);
}
