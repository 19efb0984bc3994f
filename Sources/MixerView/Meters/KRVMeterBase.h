#pragma once
// Level meters: the current level and the held peak of one channel as a bar.
// KRVMeterBase is the horizontal meter (the bar grows to the right);
// KRVVerticalMeter grows upwards and can carry a clip light above its bar.
// Levels arrive in dB once per meter tick from the meter group; the scale is
// the fader's (a level becomes the fader value sqrt(10^(dB/20)), and the bar
// is proportional to it between the minimum and maximum, 0 and 1 by default).
//
//   auto meter = std::make_shared<KRVVerticalMeter>(Rect{{x, y}, {6, 164}}, true, console);
//   meter->setBackgroundView(group);         // whose cached picture shows the unlit part
//   meter->clear(false);                     // active: the console updates it each tick
//   meter->setValue(level, peak);
//   meter->updateMeterDisplayInRect(meter->frame()); // repaints what changed
//
// A meter repaints only the span between its old and new bar end (and its
// clip light when that changes); a reading equal to the last costs nothing.
// The clip light turns bright red on a reading over 0 dB, dark red at the
// ninth changed reading after it, and off when clicked.
//
// The console keeps the list of active meters; a meter leaves it when it is
// hidden, cleared with YES, or destroyed.
//
// Threads. Main thread only.

#include "Sources/MixerView/DrawnElements/KRVPseudoViewBase.h"
#include "platform/ui/Image.h"

#include <vector>

class KRVMeterBase;

// A meter group: a picture of what lies behind its meters.
class KRVBackgroundCached {
public:
    virtual ~KRVBackgroundCached() = default;
    // The cached picture, of the group's frame size: drawn again first when
    // there is none or when what lies behind changed since.
    virtual const korvo::ui::Image& backgroundCache() = 0;
    // What lies behind changed (a new frame, channels, colours): the picture
    // is drawn again before its next use, once however often it changes
    // meanwhile (a console being laid out moves a group many times).
    virtual void updateBackgroundCache() = 0;
    // Where the picture's top-left corner lies in the owning view.
    virtual korvo::core::Point backgroundOrigin() const = 0;
};

// The console's list of meters it updates on every tick.
class KRVMeterHost {
public:
    virtual ~KRVMeterHost() = default;
    virtual void setMeter(KRVMeterBase* meter, bool active) = 0;
};

class KRVMeterBase : public KRVPseudoViewBase {
public:
    KRVMeterBase(const Rect& frame, korvo::ui::View* owningView);
    ~KRVMeterBase() override;

    void setBackgroundView(KRVBackgroundCached* group) { mBackgroundView = group; } // not owned
    double value() const { return mValue; }
    double peakValue() const { return mPeakValue; }
    void setMaxValue(double v) { mMaxValue = v; }
    double maxValue() const { return mMaxValue; }
    // Also makes the lower bound of the scale the level of v (none below 0.001).
    void setMinValue(double v);
    double minValue() const { return mMinValue; }

    // The bar position of a level over a length: 0 for silence and, without
    // a lower bound, for anything under -60 dB.
    double pixelForValue(double level, double size) const;
    // Takes a reading (levels in dB; +infinity is silence).
    virtual void setValue(double level, double peak);
    // Repaints the part of the rectangle that the last reading changed;
    // answers the rectangles asked for (none when nothing changed).
    virtual std::vector<Rect> updateMeterDisplayInRect(const Rect& r);
    // YES: empty, disabled and inactive; NO: enabled and active again.
    void clear(bool clear);
    // Hidden meters are inactive; both previous positions become empty.
    void setHidden(bool hidden) override;
    void drawRect(Graphics& g, const Rect& dirty) override;

    double pixelValue() const { return mPixelValue; }
    double peakPixelValue() const { return mPeakPixelValue; }

protected:
    // The empty position: 0 along a horizontal meter, the height down a vertical one.
    virtual double emptyPosition() const { return 0; }
    void setActive(bool active);
    // Copies the rectangle of the group's picture behind it into it.
    void copyBackground(Graphics& g, const Rect& destination, double sourceYOffset = 0);

    double mValue = 0;
    double mPeakValue = 0;
    double mPixelValue = 0;
    double mPeakPixelValue = 0;
    double mLastPixelValue = 0;
    double mLastPeakPixelValue = 0;
    double mMinDB;
    double mMaxValue = 1;
    double mMinValue = 0;
    KRVBackgroundCached* mBackgroundView = nullptr;
    bool mReadingChanged = false; // a reading since the last display update
};

class KRVVerticalMeter : public KRVMeterBase {
public:
    // The clip light needs the skin's "GainMeter.plist" "VerticalOrientation" entry.
    KRVVerticalMeter(const Rect& frame, bool hasClip, korvo::ui::View* owningView);
    KRVVerticalMeter(const Rect& frame, korvo::ui::View* owningView) : KRVVerticalMeter(frame, false, owningView) {}

    void setValue(double level, double peak) override;
    std::vector<Rect> updateMeterDisplayInRect(const Rect& r) override;
    void drawRect(Graphics& g, const Rect& dirty) override;
    void setFrame(const Rect& frame) override;
    // With a clip light: clicks within 2 points of it clear it; without one
    // every click offered is taken.
    KRVPseudoViewBase* mouseDownAtPoint(Point p) override;
    void clearClip();

    bool hasClip() const { return mHasClip; }
    std::int64_t clipValue() const { return mClipValue; }
    const Rect& clipRect() const { return mClipRect; }
    double meterTop() const { return meterTop_; }
    // The y of the 0 dB position, for the scale as it is now.
    double zeroPoint() const;

protected:
    double emptyPosition() const override { return mFrame.size.height; }

private:
    bool mHasClip = false;
    std::int64_t mClipValue = 0;
    std::int64_t mLastClipValue = 0;
    double meterTop_;
    Rect mClipRect;
    Point mClipOffset;
};
