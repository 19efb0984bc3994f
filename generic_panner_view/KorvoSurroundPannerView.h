#pragma once
// The surround panner control of the generic panner view: a circle seen from
// above with the listener in the middle, a knob the user drags to set the
// sound's azimuth and distance, and a small triangle on the rim dragged up
// or down to set its elevation. The control posts a notification for every
// drag step and is moved back by its owner through setAngle, setDistance and
// setElevation when the unit's parameters change.
//
// Published values: azimuth in degrees, (-180, 180], 0 ahead (up), positive
// to the right (angle()); distance 0 (centre) to 1 (rim); elevation -1
// (straight down) to 1 (straight up). Drawing angles are degrees counter-
// clockwise from the right as seen on screen: drawing angle = 90 - azimuth.
//
// The knob highlights while it is held; its owner may highlight it too (while
// another editor holds one of its parameters), which starts no drag.
//
// Dragging the knob moves angle and distance together; with Shift only the
// angle, with Control only the distance (and only when pointing within 90
// degrees of the knob's direction); with Option the knob follows the mouse at
// a quarter of its movement. The knob moves on screen when the owner answers
// the notification (setAngle, setDistance).
//
//   auto* knob = new KorvoSurroundPannerView({{0, 0}, {120, 120}}, parent);
//   knob->setAngle(-30);   // 30 degrees to the left
//
// Both views are flipped. Threads. Main thread.

#include "platform/ui/Graphics.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

#include <QColor>

#include <functional>
#include <string_view>

// Posted on the default centre while the user drags; object: the surround panner view.
inline constexpr std::string_view kPannerAngleChangedNotification = "CAPannerAngleChangedNotification";
inline constexpr std::string_view kPannerDistanceChangedNotification = "CAPannerDistanceChangedNotification";
inline constexpr std::string_view kPannerAngleAndDistanceChangedNotification =
    "CAPannerAngleAndDistanceChangedNotification";
inline constexpr std::string_view kPannerElevationChangedNotification = "CAPannerElevationChangedNotification";

// A rotary knob drawn from a strip of three equal frames: normal, highlighted
// and an overlay.
class KorvoPannerViewKnob : public korvo::ui::View {
public:
    KorvoPannerViewKnob(const korvo::core::Rect& frame, QWidget* parent = nullptr);
    bool isFlipped() const override { return true; }

    bool isHighlighted() const { return mIsHighlighted; }
    void setHighlighted(bool on);
    // Keeps the strip; the circle's centre is the first frame's middle and
    // its radius half a frame's width.
    void setBackgroundImage(const korvo::ui::Image& image);
    const korvo::ui::Image& backgroundImage() const { return mBackgroundImage; }
    void setAngleIndicatorWidth(double width);
    void setAngleIndicatorColor(const QColor& color);
    // The drawing angle, degrees.
    double drawingAngle() const { return mAngle; }
    virtual void setDrawingAngle(double degrees);
    korvo::core::Point centerPoint() const { return mCenterPoint; }
    double radius() const { return mRadius; }

protected:
    void mouseDown(const korvo::ui::MouseEvent& event) override;
    void mouseUp(const korvo::ui::MouseEvent& event) override;
    void drawRect(korvo::ui::Graphics& g, const korvo::core::Rect& dirty) override;
    void changeEvent(QEvent* event) override;
    // Frame `index` (0 normal, 1 highlighted, 2 overlay) of the background over the circle.
    void drawBackgroundFrame(korvo::ui::Graphics& g, int index, double fraction);
    void drawKnobValueIndicator(korvo::ui::Graphics& g);

    double mAngle = 0;
    korvo::core::Point mCenterPoint{0, 0};
    double mRadius = 0;
    korvo::ui::Image mBackgroundImage;
    double mIndicatorWidth = 2;
    QColor mIndicatorColor = Qt::black;
    bool mIsHighlighted = false;
};

class KorvoSurroundPannerView : public KorvoPannerViewKnob {
public:
    // The pictures are the named images "2DPannerBackground" and "2DPannerKnob".
    KorvoSurroundPannerView(const korvo::core::Rect& frame, QWidget* parent = nullptr);

    // Azimuth in degrees.
    void setAngle(double azimuth);
    double angle() const;
    double distance() const { return mDistance; }
    double elevation() const { return mElevation; }
    // Called when the user takes the knob or the elevation triangle (true)
    // and when he lets it go (false); changingElevation() tells which.
    std::function<void(bool held)> onHeld;
    // Ignored outside 0..1 and -1..1.
    void setDistance(double distance);
    void setElevation(double elevation);
    void setKnobImage(const korvo::ui::Image& image);

    // The angle of a point around the centre in degrees, 0 <= angle < 360;
    // with flip, screen up is positive.
    double calculateAngleForPoint(korvo::core::Point p, bool flip = true) const;
    static korvo::core::Point rotatePoint(korvo::core::Point p, double radians, korvo::core::Point centre);
    // Where the knob is drawn: its lower-left corner (flipped) and size.
    korvo::core::Rect knobRect() const { return mKnobRect; }
    // The knob's centre in view coordinates.
    korvo::core::Point knobCentre() const;
    // The outline of the elevation triangle.
    const korvo::ui::Path& elevationTriangle();
    bool changingElevation() const { return mChangingElevation; }

protected:
    void mouseDown(const korvo::ui::MouseEvent& event) override;
    void mouseDragged(const korvo::ui::MouseEvent& event) override;
    void mouseUp(const korvo::ui::MouseEvent& event) override;
    void drawRect(korvo::ui::Graphics& g, const korvo::core::Rect& dirty) override;

private:
    void updateUIForDrawingAngle(double radius);
    void post(std::string_view name);

    korvo::ui::Image mKnobImage;
    korvo::core::Rect mKnobRect;
    korvo::core::Point mKnobCenterPoint{0, 0};
    double mKnobRadius = 0;
    double mDistance = 0;
    double mElevation = 0;
    korvo::core::Point mPreviousMouseLocation{0, 0};
    korvo::core::Point mKnobOffset{0, 0};
    korvo::ui::Path mElevationKnob;
    bool mHasElevationKnob = false;
    bool mChangingElevation = false;
    bool mTracking = false; // the user holds the knob or the triangle
};
