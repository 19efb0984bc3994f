#pragma once
// The meters of one strip section and what lies behind them.
//
//   - KRVVolumeMeterGroup: the bank of vertical meters beside a strip's
//     fader (columns 6 wide, 10 apart, the first 19 points in, 164 high),
//     with a dB grid, the scale label, an optional clip-light row and, for
//     surround configurations, a speaker label under each meter.
//   - KRVInputMeterGroup: the foldable column of horizontal input meters of
//     an audio input strip (meter k at {fx + 10, fy + 7k, fw - 10, 5}); it
//     starts folded.
//
//   auto meters = std::make_shared<KRVVolumeMeterGroup>(frame, 2, true, console);
//   section->addSubview(meters);
//   meters->clearMeters(false);                      // active: updated every tick
//   const double levels[] = {-12, -6, -14, -8};      // (level, peak) per channel, dB
//   meters->updateMeters(levels, 4);
//
// Both groups keep a picture of the strip behind their meters (the first
// ancestor that is a KRVBackgroundRendering draws it), built once and again
// only when the width, the channel count or the strip's colours change; the
// meters copy their unlit parts from it on every tick.
//
// Meters a group stops showing are emptied and their clip lights put out, so
// that a meter shown again later (for another track or configuration) starts
// clean; meters dropped for good also leave the group.
//
// Threads. Main thread only.

#include "Sources/MixerView/Controls/KRVCollapsableGroup.h"
#include "Sources/MixerView/DrawnElements/KRVImagePseudoView.h"
#include "Sources/MixerView/Meters/KRVMeterBase.h"
#include "Sources/MixerView/Skin/SkinResources.h"
#include "platform/core/AudioTypes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class TrackConfiguration;

// An element that can draw what lies behind a rectangle of the owning view
// (a strip's sections and bus fill, the console background) into an image.
class KRVBackgroundRendering {
public:
    virtual ~KRVBackgroundRendering() = default;
    // Draws the source rectangle (owning-view coordinates) into the target.
    virtual void renderBackgroundInRect(korvo::ui::Graphics& g, const korvo::core::Rect& target,
                                        const korvo::core::Rect& source) = 0;
};

class KRVVolumeMeterGroup : public KRVPseudoViewBase, public KRVBackgroundCached {
public:
    static constexpr double meterHeight = 164;
    // The levels the grid marks, in dB.
    static constexpr std::array<double, 14> gridLevels{-52,  -38.4, -30,  -24,  -19.3, -16,  -13,
                                                       -10.2, -7.9, -6.1, -4.5, -2.9,  -1.5, 0};

    KRVVolumeMeterGroup(const Rect& frame, std::int64_t numChannels, bool showClip, korvo::ui::View* owningView);
    ~KRVVolumeMeterGroup() override;

    std::int64_t numChannels() const { return mNumChannels; }
    std::int64_t maxChannels() const { return std::int64_t(mMeters.size()); }
    const std::vector<std::shared_ptr<KRVVerticalMeter>>& meters() const { return mMeters; }
    bool hasClip() const { return mHasClip; }
    // The scale's picture beside the meters (null without one in the skin).
    KRVImagePseudoView* scaleLabel() const { return mLabel.get(); }

    // Shows n meters; meters past n are emptied and leave the display but are
    // kept for later.
    void setNumChannels(std::int64_t n);
    // Drops the meters past the count for good.
    void setMaxNumChannels(std::int64_t count);
    void setMaxValue(double faderValue);
    // The group's scale (levels under -60 dB are not cut off here).
    double pixelForValue(double level, std::int64_t size) const;
    // The y of a grid line (on a pixel centre).
    double gridLineY(double level) const;

    void setTrackConfiguration(std::shared_ptr<const TrackConfiguration> config);
    // Pairs (level, peak) in dB, pair k to meter k; `numItems` counts the
    // doubles. Extra pairs are ignored.
    void updateMeters(const double* values, std::size_t numItems);
    void clearMeters(bool clear);
    void setHidden(bool hidden) override;
    // A click on any clip light puts out every clip light of the group.
    KRVPseudoViewBase* mouseDownAtPoint(Point p) override;
    void setFrame(const Rect& frame) override;

    const korvo::ui::Image& backgroundCache() override;
    void updateBackgroundCache() override;
    Point backgroundOrigin() const override { return mFrame.origin; }
    void drawRect(Graphics& g, const Rect& dirty) override;

    // The label of a platform channel label code in "MeterChannelLabels".
    static Rect labelImageRectForLabel(korvo::ChannelLabel label);
    const Rect& meterBackgroundRect() const { return mMeterBackgroundRect; }
    const std::vector<korvo::ChannelLabel>& channelLabels();

private:
    void drawBackgroundGrid(Graphics& g);
    Rect meterColumn(std::int64_t k) const;

    korvo::ui::Image mBackgroundCache;
    bool mBackgroundCacheStale = true;
    skin::Picture meterBackgroundImage;
    Rect mMeterBackgroundRect;
    std::vector<std::shared_ptr<KRVVerticalMeter>> mMeters;
    std::shared_ptr<KRVImagePseudoView> mLabel;
    std::int64_t mNumChannels;
    std::shared_ptr<const TrackConfiguration> mConfig;
    std::vector<korvo::ChannelLabel> multiChannelLabels;
    bool multiChannelLabelsBuilt = false;
    bool mHasClip;
};

class KRVInputMeterGroup : public KRVPseudoViewBase, public KRVBackgroundCached {
public:
    KRVInputMeterGroup(const Rect& frame, std::int64_t numChannels, korvo::ui::View* owningView);
    ~KRVInputMeterGroup() override;

    std::int64_t numChannels() const { return mNumChannels; }
    std::int64_t maxChannels() const { return std::int64_t(mMeters.size()); }
    const std::vector<std::shared_ptr<KRVMeterBase>>& meters() const { return mMeters; }
    KRVCollapsableGroup& collapseGroup() const { return *mCollapseGroup; }

    void updateMeters(const double* values, std::size_t numItems);
    void clearMeters(bool clear);
    // Whether the source section should read levels (unfolded and shown).
    bool metersVisible() const;
    KRVPseudoViewBase* mouseDownAtPoint(Point p) override;
    void setHidden(bool hidden) override;
    // Rebuilds the well for the new width; the meters keep their widths.
    void setFrame(const Rect& frame) override;

    const korvo::ui::Image& backgroundCache() override;
    void updateBackgroundCache() override;
    Point backgroundOrigin() const override { return mFrame.origin; }
    void drawRect(Graphics& g, const Rect& dirty) override;

    const Rect& meterBackgroundRect() const { return mMeterBackgroundRect; }
    const korvo::ui::Image& meterBackgroundImage() const { return mMeterBackgroundImage; }

private:
    void priv_prepareBaseImageForSize(double width, double height);

    korvo::ui::Image mBackgroundCache;
    bool mBackgroundCacheStale = true;
    korvo::ui::Image mMeterBackgroundImage;
    Rect mMeterBackgroundRect;
    Rect mLeftRect, mCenterRect, mRightRect;
    std::shared_ptr<KRVCollapsableGroup> mCollapseGroup;
    std::vector<std::shared_ptr<KRVMeterBase>> mMeters;
    std::int64_t mNumChannels;
};
