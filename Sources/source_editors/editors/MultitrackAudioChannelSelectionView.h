#pragma once
// Every track of one side of a device profile at once, one 16-point row per
// track under the device's channel cells, each row labelled "Input n" or
// "Output n". Linked (the default), a track moves as a whole as in the base
// view; unlinked, every channel of a track is a small box of its own, and
// dragging one moves that channel alone, or exchanges it with another channel
// of the same track. Each channel box carries its speaker label (L, R, C,
// LFE, ...). The view is 16 points per track plus 30 tall after editProfile;
// cells are at most 60 points wide, the spare width split to both sides.
//
//   auto view = new MultitrackAudioChannelSelectionView({{0, 0}, {420, 62}}, parent);
//   view->editProfile(profile, false);           // the output side: 16 x outputs + 30 tall
//   view->setLinkedOutputChannels(false);
//   view->hasOverlappingChannels();
//
// It is also the channel view of the output-bus sheet (OutputChannelSelection),
// installed with setOutputChannelViewFactory.
//
// Threads. Main thread.

#include "Sources/MixerView/Editors/OutputEditor/OutputChannelView.h"
#include "Sources/source_editors/editors/AudioChannelSelectionView.h"
#include "platform/core/AudioTypes.h"

class MultitrackAudioChannelSelectionView : public AudioChannelSelectionView, public OutputChannelSelection {
public:
    MultitrackAudioChannelSelectionView(const Rect& frame, QWidget* parent = nullptr);
    ~MultitrackAudioChannelSelectionView() override;

    void editProfile(std::shared_ptr<AudioDeviceProfile> profile, bool isInput) override;
    void setLinkedOutputChannels(bool linked) override;
    bool isLinkedOutputChannels() const { return linkOutputChannels; }
    // Some device channel is used twice among the side's tracks (within one or across tracks).
    bool hasOverlappingChannels() const;
    // The tile of a speaker label in the "ChannelLabels" strip.
    static Rect labelImageRectForLabel(korvo::ChannelLabel label);

    // Row i's bottom edge.
    double rowY(std::int64_t row) const;
    Rect labelRect() const { return mLabelRect; }
    // The box of one channel of a track in unlinked mode.
    Rect channelBoxRect(const TrackConfiguration& config, std::int64_t row, std::int64_t channel) const;

    void calculateCellWidthAndFrames() override;
    Rect boundingRectForConfig(const TrackConfiguration& config) const override;
    bool isPoint(Point p, const TrackConfiguration& config) const override;

    // --- the output-bus sheet's channel view
    QWidget& widget() override { return *this; }
    std::shared_ptr<AudioDeviceProfile> currentProfile() const override { return itsProfile; }
    std::int64_t selectedTrack() const override { return selectedIndex; }
    void setAllowChannelOverlap(bool allow) override { AudioChannelSelectionView::setAllowChannelOverlap(allow); }
    void setShowUnusedChannelBox(bool show) override { AudioChannelSelectionView::setShowUnusedChannelBox(show); }

protected:
    void drawRect(korvo::ui::Graphics& g, const Rect& dirty) override;
    void drawTrackBoxes(korvo::ui::Graphics& g) override;
    void mouseDragged(const korvo::ui::MouseEvent& e) override;

private:
    std::int64_t rowOf(const TrackConfiguration& config) const;
    // The x of a channel's box in a row: in its cell, or past the device in
    // the unused box when that shows.
    double channelX(const TrackConfiguration& config, std::int64_t channel) const;

    bool linkOutputChannels = true;
    Rect mLabelRect;
};
