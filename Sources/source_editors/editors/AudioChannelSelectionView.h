#pragma once
// The drawn editor of one side (inputs or outputs) of an audio device profile:
// a row of cells, one per device channel, grouped under the device's streams,
// with the tracks of that side drawn over the channels they use: a box for a
// track of one or two channels or of constrained panning, a bar per run of
// neighbouring channels for the other tracks. A click selects a track, a drag
// moves it; the owning editor adds, removes, resizes and moves tracks through
// the operations below. An optional box to the right of the device's channels
// (the unused box) holds tracks that found no room on the device; a track with
// no room anywhere is parked at parkedStart(n) and shown in that box.
//
//   auto view = new AudioChannelSelectionView({{0, 0}, {300, 56}}, parent);
//   view->editProfile(profile, true);          // edits the profile in place
//   view->setShowUnusedChannelBox(true);
//   view->resizeBusAtIndex(0, 2);              // posts "AudioTrackConfigChangedNotification"
//
// The view is not flipped (y grows upwards). Both notifications have the view
// (AudioChannelSelectionView*) as object and no user info:
//   "AudioTrackSelectionChangedNotification": every press in the channel area
//     or the unused box (also when the selection stays), selectTrackAtIndex;
//   "AudioTrackConfigChangedNotification": a drag moved the selected track,
//     resizeBusAtIndex, moveBusAtIndex.
//
// Geometry (W the bounds' width, N the device's channels of the side): a cell
// is floor((W - m) / (N + k)) points wide (with the box shown m is 25 and k
// the box's cells: the side's active channels, at least 2; else 5 and 0); the
// cells and the box are centred in the view. The view is
// meant to be 56 points tall: channel area below, title band with the channel
// numbers, stream headers at the top.
//
// Threads. Main thread.

#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

inline constexpr const char* kAudioTrackConfigChangedNotification = "AudioTrackConfigChangedNotification";

class AudioChannelSelectionView : public korvo::ui::View {
public:
    using Config = AudioDeviceProfile::Config;
    using Point = korvo::core::Point;
    using Rect = korvo::core::Rect;

    AudioChannelSelectionView(const Rect& frame, QWidget* parent = nullptr);
    ~AudioChannelSelectionView() override;

    // --- set-up and state
    void setNumAudioChannels(std::int64_t count);
    std::int64_t numAudioChannels() const { return numChannels; }
    // Edits the profile's side in place (no copy): track 0 selected when there
    // is one (nothing posted); for the output side the unused box shows exactly
    // when a track reaches past the device.
    virtual void editProfile(std::shared_ptr<AudioDeviceProfile> profile, bool isInput);
    std::shared_ptr<AudioDeviceProfile> currentProfile() const { return itsProfile; }
    void setViewInput(bool isInput);
    bool isViewingInput() const { return viewInput; }
    void setShowUnusedChannelBox(bool show);
    bool showsUnusedChannelBox() const { return mShowUnusedChannelBox; }
    void setAllowSelectionChange(bool allow);
    void setAllowChannelOverlap(bool allow) { channelOverlapAllowed = allow; }
    bool allowsChannelOverlap() const { return channelOverlapAllowed; }
    void setAllowChannelMovement(bool allow) { canMoveChannels = allow; }
    // Track indexes that may not be dragged.
    void setMoveLockChannels(korvo::core::Range range);
    std::int64_t selectedTrack() const { return selectedIndex; }
    // -1 selects nothing; an index past the side's tracks is ignored.
    void selectTrackAtIndex(std::int64_t index);

    // --- editing the side
    // Adds tracks of that many channels until the side has `count` (stopping at
    // the first refusal), or keeps its first `count`.
    void setBusCount(std::int64_t count, std::int64_t channelsPerTrack);
    // A track of n channels at the first free place, selected; parked when it
    // starts past the device.
    void addBusWithNumChannels(std::int64_t n);
    void addBusWithMultichannelConfig(Config config);
    // The output side keeps its last track; the input side may lose it.
    void removeSelectedBus();
    void resizeBusAtIndex(std::int64_t index, std::int64_t channels);
    void moveBusAtIndex(std::int64_t index, std::int64_t startChannel);

    // --- geometry and hit testing
    std::int64_t cellWidth() const { return mCellWidth; }
    double xOffset() const { return mXOffset; }
    Rect channelFrame() const { return mChannelFrame; }
    Rect unusedChannelFrame() const { return mUnusedChannelFrame; }
    // Where a track of n channels that has no room is parked (past every
    // device channel; 255 - n for devices of fewer channels).
    std::int64_t parkedStart(std::int64_t n) const;
    virtual void calculateCellWidthAndFrames();
    // A box track: the rectangle it is drawn in; a shape track: its shape's bounds.
    virtual Rect boundingRectForConfig(const TrackConfiguration& config) const;
    virtual bool isPoint(Point p, const TrackConfiguration& config) const;
    // The bars of a track of three or more channels (not constrained panning), from an origin.
    korvo::ui::Path bezierPathForMultichannelConfig(const TrackConfiguration& config, Point origin) const;
    korvo::ui::Path bezierPathForMultichannelConfig(const TrackConfiguration& config, double xOffset) const
    {
        return bezierPathForMultichannelConfig(config, Point{xOffset, 0});
    }
    // A box track: at most two channels, or constrained panning.
    static bool isBoxTrack(const TrackConfiguration& config);
    // The device's channel name under a channel label (its tool tip); empty elsewhere.
    std::string stringForToolTip(Point p) const;
    // The message drawn instead of the cells, if any: the input side of a
    // device without inputs, or a side without tracks.
    std::optional<std::string> message() const;
    // The labels of the channel cells as last drawn.
    const std::vector<std::string>& channelLabels() const { return channelNames; }
    std::int64_t anchor() const { return anchorChannel; }

protected:
    void drawRect(korvo::ui::Graphics& g, const Rect& dirty) override;
    bool acceptsFirstMouse(const korvo::ui::MouseEvent&) const override { return true; }
    void mouseDown(const korvo::ui::MouseEvent& e) override;
    void mouseDragged(const korvo::ui::MouseEvent& e) override;
    void mouseUp(const korvo::ui::MouseEvent&) override { mMouseDown = false; }
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

    virtual void drawTrackBoxes(korvo::ui::Graphics& g);
    void drawChannelRect(korvo::ui::Graphics& g, const Rect& r, bool selected) const;
    void drawChannelPath(korvo::ui::Graphics& g, const korvo::ui::Path& path, bool selected) const;
    void hilightTitleBarForActiveChannels(korvo::ui::Graphics& g) const;
    // The parts of the title band highlighted for the selected track (none, one,
    // or two when it straddles into the unused box).
    std::vector<Rect> titleBarHighlights() const;
    void drawLockBadge(korvo::ui::Graphics& g, Point at) const;

    const std::vector<Config>& tracks() const;
    std::int64_t trackCount() const { return std::int64_t(tracks().size()); }
    // Where the bars of a track of three or more channels start.
    Point shapeOrigin() const;
    // The device channel under x (counting on from N in the unused box).
    std::int64_t channelUnder(double x) const;
    bool isLocked(std::int64_t index) const;
    // Whether a drag to the point may move the pressed track (or its channel).
    bool canDragTo(Point p) const;
    // Where a track starting past the device sits in the unused box (in cells from its left edge).
    std::int64_t unusedCellOf(const TrackConfiguration& config) const;
    // The cells the unused area labels: the active channels, at least 2.
    std::int64_t unusedCellCount() const;
    void postSelectionChanged();
    void postConfigChanged();

    static const korvo::ui::TextAttributes& labelStyle();
    static const korvo::ui::TextAttributes& messageStyle();
    static const korvo::ui::TextAttributes& numberStyle();
    // Channel labels over the title band's highlight.
    static const korvo::ui::TextAttributes& highlightedNumberStyle();

    std::shared_ptr<AudioDeviceProfile> itsProfile;
    std::int64_t numChannels = 0;
    std::int64_t mCellWidth = 0;
    bool viewInput = false;
    std::int64_t selectedIndex = -1;
    bool mMouseDown = false;
    std::int64_t anchorChannel = 0;
    std::int64_t oldStart = 0;
    bool canChangeSelection = true;
    bool channelOverlapAllowed = true;
    bool canMoveChannels = true;
    bool updateChannelInfo = true;
    bool mShowUnusedChannelBox = false;
    double mXOffset = 0;
    Rect mChannelFrame;
    Rect mUnusedChannelFrame;
    korvo::core::Range lockRange;
    std::vector<std::string> channelNames;
    std::vector<std::int64_t> columnData;
    std::vector<std::pair<Rect, std::int64_t>> toolTips;
};
