#pragma once
// The vertical fader of a strip's volume section: a skinned groove with a
// separate knob, a 40 % level fill below the knob, a line at unity gain and
// a fixed scale of marks (-60, -54 ... -6, 0, +6 dB) that the pointer snaps
// to within 2 points. Its value is the square root of the linear gain, from
// 0 (silence) at the bottom to the square root of 2 (+6.02 dB) at the top;
// the owner squares it.
//
//   auto fader = std::make_shared<KRVVolumeSlider>(Rect{{x, y}, {13, 164}}, console);
//   fader->setTarget(section);
//   fader->setAction("changeVolume:");
//   fader->setValue(std::sqrt(trackVolume)); // no action
//
// A press in the groove jumps the value to the pointer; a press on the knob
// keeps it until the first drag. While the fine-resolution modifier is held a
// drag moves the value at a twentieth of the pointer's speed (the point is
// changed in place, so the next drag starts from it). The action goes out
// only when the value changed, with the fader as sender; a learn can start
// from the groove (the fader) or from the knob.
//
// Threads. Main thread only.

#include "Sources/MixerView/Controls/KRVButtonBase.h"
#include "Sources/MixerView/Controls/ROZRemoteBindingInfo.h"

#include <array>
#include <memory>

class KRVVolumeSlider : public KRVButtonBase {
public:
    static constexpr std::array<double, 12> kMarkLevels = {-60, -54, -48, -42, -36, -30, -24, -18, -12, -6, 0, 6};

    KRVVolumeSlider(const Rect& frame, korvo::ui::View* owningView);

    // (value - min) / (max - min) x size, upwards from the bottom.
    double pixelForValue(double value, double size) const;
    // The value at a pixel counted upwards from the bottom, within the range.
    double valueAtPixel(double pixel) const;

    double value() const { return mValue; }
    // Clamped to the range; moves the knob; no action.
    void setValue(double value);
    double minValue() const { return mMinValue; }
    double maxValue() const { return mMaxValue; }
    // Keeps the control-surface binding, passes it to the target and maps
    // the fader's minimum..maximum onto it.
    void setROZBindingInfo(const std::shared_ptr<ROZRemoteBindingInfo>& binding);
    // Stored and redrawn; the marks and the knob follow at the next frame change.
    void setMinValue(double v);
    void setMaxValue(double v);

    // On the fader and its knob, so the knob's press reaches the same target.
    void setTarget(KRVControlStateHandler* target);
    void setAction(std::string action);
    // The fader or its knob.
    bool isSender(const KRVPseudoViewBase* object) const { return object == this || object == mKnob.get(); }
    // The learn look is the knob's.
    void beginHotMap() override;
    void endHotMap() override;

    // The y of each mark in the owning view.
    const std::array<double, 12>& scalePixelValues() const { return mScalePixelValues; }
    KRVButtonBase& knob() const { return *mKnob; }
    Point knobCenter() const { return mKnobCenter; }

    void setFrame(const Rect& frame) override;
    void drawRect(Graphics& g, const Rect& dirty) override;
    KRVPseudoViewBase* mouseDownAtPoint(Point p) override;
    void mouseDraggedToPoint(Point& newPoint, Point fromPoint) override;
    void mouseUpAtPoint(Point p) override;

private:
    void fillMarks();
    void placeKnob();
    // The shared step of press and drag.
    void pointerToValue(double y);

    std::shared_ptr<KRVButtonBase> mKnob; // drawn by the fader, not a child
    Point mKnobCenter;
    double mMinValue = 0;
    double mMaxValue;
    double mValue = 1;
    std::array<double, 12> mScalePixelValues{};
};
