#pragma once
// The surround pan control of a strip whose outputs have three or more
// channels: a round pad seen from above with a small puck on it. The puck's
// direction from the pad's centre is the pan angle (0 straight up, 90 right,
// -90 left, +-180 down) and its distance from the centre, relative to the
// pad's radius, the pan distance from 0 (centre) to 1 (rim). A ring segment
// around the pad can show a width (spread) value.
//
//   auto pad = std::make_shared<KRVSimple3DPanner>(Rect{{x, y}, {50, 50}}, "LargeSize", console);
//   pad->setTarget(section);
//   pad->setAction("panChanged:");
//   pad->setAngle(trackAzimuth * 180); // the pan angle; no action
//   pad->setDistance(trackDistance);   // no action
//
// The stored angle (the base knob's) is counter-clockwise from the pad's right
// with screen-up positive; the pan angle A and it are related by
// stored = 90 - A. Only user drags report changes to the target:
//   - a drag of the puck moves it with the pointer, held on the rim;
//   - with Option (0x80000) only the distance follows the pointer, and only
//     while the pointer is within 90 degrees of the puck's direction;
//   - with Shift (0x20000) only the angle follows the pointer;
//   - a drag that starts beside the puck changes the width (when shown);
//   - with the fine-resolution modifier the puck moves at a quarter speed;
//   - with the learn modifier a press starts a MIDI learn ("beginHotMap:").
//
// Threads. Main thread only.

#include "Sources/MixerView/Controls/KRVPannerKnobs.h"

#include <memory>
#include <string_view>

class KRVSimple3DPanner : public KRVPannerBase {
public:
    // "default_skin/3DPanner.plist": "LargeSize" draws the "Background" and
    // "Knob" entries, any other tag "SmallBackground" and "SmallKnob".
    KRVSimple3DPanner(const Rect& frame, std::string_view sizeTag, korvo::ui::View* owningView);
    KRVSimple3DPanner(const Rect& frame, korvo::ui::View* owningView);
    ~KRVSimple3DPanner() override;

    // The pan angle in -180 .. 180 (within 0.1 of 0 answers exactly 0); it
    // hides the base's stored angle, which storedAngle() answers.
    double angle() const;
    double storedAngle() const { return mAngle; }
    // Moves the puck to the pan angle at the present distance; no action.
    void setAngle(double angle) override;
    double distance() const { return mDistance; }
    // Ignored outside 0 .. 1 (and for NaN); moves the puck; no action.
    void setDistance(double distance);

    // The ring, and the area redrawn on changes (the frame grown by 3 with the ring).
    void setShowWidthControl(bool show);
    void setEnabled(bool enabled) override;
    void setFrame(const Rect& frame) override;

    void drawRect(Graphics& g, const Rect& dirty) override;
    KRVPseudoViewBase* mouseDownAtPoint(Point p) override;
    void mouseDraggedToPoint(Point& newPoint, Point fromPoint) override;
    void mouseUpAtPoint(Point p) override;

    KRVButtonBase& knob() const { return *mKnob; }
    // The puck's centre in the owning view.
    Point knobCentre() const;

private:
    void moveKnob(double storedAngle, double distance);
    void updateRefreshRect();
    korvo::ui::Path ringOutline() const;

    std::shared_ptr<KRVButtonBase> mKnob;
    Point mKnobCenterPoint; // the puck's centre inside its frame
    double mKnobRadius = 0;
    double mDistance = 0;
    bool mPressedOnKnob = false;
};
