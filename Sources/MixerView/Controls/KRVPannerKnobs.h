#pragma once
// Rotary knobs. KRVPannerBase is the console's knob: a skinned picture with a
// value indicator line, turned by the mouse in the tracking style of the
// preferences ("KnobMouseTrackingStyle": 0 circular, 1 and 2 linear), with a
// fine-resolution modifier and the MIDI-learn modifier click, and optionally
// a stereo-width value edited on a ring around the knob.
// KRVLimitedPannerKnob limits it to an arc from 225 degrees over the top to
// 315 (a 270-degree sweep, the 90 degrees at the bottom dead) and maps the
// angle to a value range.
//
//   auto pan = std::make_shared<KRVLimitedPannerKnob>(Rect{{x, y}, {40, 41}}, "LargeSize", console);
//   pan->setMin(-1);
//   pan->setMax(1);
//   pan->setValue(trackPan); // no action
//
// Angles are in degrees, counter-clockwise on screen from the positive x
// axis (0 right, 90 up), although the owning view is flipped. Linear
// tracking turns the knob 3 degrees per point of whichever axis moved more
// (1 with the fine modifier), clockwise for right or up; circular tracking
// follows the pointer around the centre and ignores steps over 45 degrees.
//
// Threads. Main thread only.

#include "Sources/MixerView/Controls/KRVButtonBase.h"

#include <QPainterPath>

#include <optional>
#include <string>

inline constexpr const char* kPrefsKnobTypeChangedNotification = "KRVPrefsKnobTypeChangedNotification";

class KRVPannerBase : public KRVButtonBase {
public:
    KRVPannerBase(const Rect& frame, const std::filesystem::path& file, std::string_view typeTag,
                  korvo::ui::View* owningView);
    ~KRVPannerBase() override;

    double angle() const { return mAngle; }
    // Stored and redrawn; no action.
    virtual void setAngle(double angle);
    void setKnobMovementType(std::int32_t type) { mMovementType = type; }
    std::int32_t knobMovementType() const { return mMovementType; }
    // Re-reads the tracking style from the user defaults.
    void knobStyleUpdated();

    void setShowWidthControl(bool show);
    bool hasWidthControl() const { return mHasWidthControl; }
    void setWidth(double width);
    double width() const { return mWidth; }
    void setWidthControlSelector(std::string action) { mSecondarySelector = std::move(action); }

    Point centerPoint() const { return mCenterPoint; }
    double radius() const { return mRadius; }

    // The angle of a point about the centre: in screen orientation when
    // flipping (counter-clockwise on screen), else clockwise on screen from
    // the right. Straight above the centre (and the centre itself) is 90 on
    // screen, straight below 270.
    double calculateAngleForPoint(Point p, bool flipCoordinates = true) const;

    void setFrame(const Rect& frame) override;
    void drawRect(Graphics& g, const Rect& dirty) override;
    KRVPseudoViewBase* mouseDownAtPoint(Point p) override;
    void mouseDraggedToPoint(Point& newPoint, Point fromPoint) override;

protected:
    void drawKnobValueIndicator(Graphics& g);

    double mAngle = 0;
    std::int32_t mMovementType = 0;
    Point mCenterPoint;
    double mRadius = 0;
    std::optional<QPainterPath> knobPath; // what counts as the knob for a press
    bool mHasWidthControl = false;
    double mWidth = 1;
    Point mWidthCenterOffset;
    std::string mSecondarySelector;
    Rect mRefreshRect;
};

class KRVLimitedPannerKnob : public KRVPannerBase {
public:
    // "default_skin/PannerKnob.plist" with the size tag ("LargeSize" draws
    // "L" and "R" under the knob): clockwise from 225 to 315 degrees over the
    // top, values 0 to the square root of 2, at the minimum.
    KRVLimitedPannerKnob(const Rect& frame, korvo::ui::View* owningView);
    KRVLimitedPannerKnob(const Rect& frame, std::string_view sizeTag, korvo::ui::View* owningView);

    void setKnobDirectionClockwise(bool clockwise) { mIsClockwise = clockwise; }
    bool isClockwise() const { return mIsClockwise; }
    void setLowerLimit(double a) { mLowerLimit = a; }
    double lowerLimit() const { return mLowerLimit; }
    void setUpperLimit(double a) { mUpperLimit = a; }
    double upperLimit() const { return mUpperLimit; }
    void setMin(double v) { mMinValue = v; }
    double min() const { return mMinValue; }
    void setMax(double v) { mMaxValue = v; }
    double max() const { return mMaxValue; }
    double value() const { return mValue; }
    bool drawsLabels() const { return mDrawLabels; }

    bool isAngleLegal(double angle) const;
    // Value to angle and back; neither sends the action. An angle in the dead
    // zone leaves the angle and moves the value to the nearer end.
    void setValue(double value);
    void setAngle(double angle) override;

    void setEnabled(bool enabled) override;
    void drawRect(Graphics& g, const Rect& dirty) override;

    // Keeps the control-surface binding, passes it to the target and maps
    // the knob's minimum..maximum onto it (a surface's pan control sweeps
    // the knob's whole range).
    void setROZBindingInfo(const std::shared_ptr<ROZRemoteBindingInfo>& binding)
    {
        takeRemoteBinding(binding, mMinValue, mMaxValue);
    }

    // The strips' shared label attributes: "Helvetica" 10, the label grey,
    // truncated at the tail.
    static const korvo::ui::TextAttributes& labelAttributes();

private:
    double sweep() const;

    bool mIsClockwise = true;
    bool mDrawLabels;
    double mLowerLimit = 225;
    double mUpperLimit = 315;
    double mMinValue = 0;
    double mMaxValue;
    double mValue = 0;
};
