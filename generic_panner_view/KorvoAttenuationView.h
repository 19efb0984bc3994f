#pragma once
// How a panner unit attenuates a sound with distance: a filled curve of gain
// (0 to 1, up) over distance (0 to the unit's largest distance, across) and a
// round point whose height is the unit's gain and whose place across is its
// reference distance. Dragging the point changes both and posts
// kAttenuationDataChangedNotification; the generic panner view sets them on
// the unit and gives the view the unit's curve.
//
//   KorvoAttenuationView view(frame, parent);
//   std::vector<std::uint8_t> record;
//   if (view.prepareAttenuationData(record)) {           // one distance per 3 points of width
//       ... the unit fills in the gains (property 3600) ...
//       view.plotAttenuationData(record);
//   }
//
// Disabled (when the unit gives no curve), the view shows neither curve nor
// point and ignores the mouse altogether.
//
// Threads. Main thread.

#include "generic_panner_view/KorvoGraphView.h"
#include "platform/ui/Graphics.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

// Posted on the default centre after every drag step; object: the view.
inline constexpr std::string_view kAttenuationDataChangedNotification = "AttenuationView_dataDistanceChanged";

class KorvoAttenuationView : public KorvoGraphView {
public:
    KorvoAttenuationView(const korvo::core::Rect& frame, QWidget* parent = nullptr);

    double gain() const { return mGainValue; }
    double referenceDistance() const { return mReferenceDistanceValue; }
    std::uint32_t dataSize() const { return mDataSize; }
    korvo::core::Point pointCenter() const { return mPointCenter; }
    bool pointSelected() const { return mPointSelected; }
    // Called when the user presses in the enabled view (true), from when on a
    // drag moves the point, and when he lets go (false).
    std::function<void(bool held)> onHeld;

    void setGain(double gain);
    void setReferenceDistance(double distance);
    // The largest distance: the right end of the distance axis (the grid is drawn anew).
    void setMaxDistance(double distance);
    std::string stringForHorizontalValue(double value) const override;

    // Sizes the record (a count and that many (distance, gain) pairs) to one
    // pair for every 3 points of the plotting width and fills in the
    // distances; false, with the record emptied and dataSize kept, when the
    // plotting area is narrower than 3 points.
    bool prepareAttenuationData(std::vector<std::uint8_t>& record);
    // Builds the curve from a filled record; a record whose count is not
    // dataSize() leaves the curve as it was.
    void plotAttenuationData(const std::vector<std::uint8_t>& record);
    // The points of the curve's outline (tests).
    int curvePointCount() const;

protected:
    void mouseDown(const korvo::ui::MouseEvent& event) override;
    void mouseDragged(const korvo::ui::MouseEvent& event) override;
    void mouseUp(const korvo::ui::MouseEvent& event) override;
    void drawRect(korvo::ui::Graphics& g, const korvo::core::Rect& dirty) override;

private:
    korvo::core::Rect pointSquare() const;
    void redrawPoint(const korvo::core::Rect& before);

    double mPointRadius = 3;
    bool mPointSelected = false;
    bool mHeld = false;
    double mGainValue = 0;
    double mReferenceDistanceValue = 0;
    std::uint32_t mDataSize = 0;
    QColor mCurveColor;
    korvo::ui::Path mCurvePath;
    korvo::core::Point mPointCenter{0, 0};
};
