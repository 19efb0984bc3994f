#pragma once
// The channel view of the output-bus sheet: one row per output of a device
// profile's side, each a run of device channels drawn over the device's
// channel cells. A click selects an output (posting
// "AudioTrackSelectionChangedNotification" with the view as object). Runs that
// reach past the device's channels show in a box of unused channels to the
// right when that box is shown.
//
// The set-up editors provide the full multitrack channel editor (dragging
// runs to move and resize them); they install it in the sheet through
// setOutputChannelViewFactory. This view is the sheet's own when none is
// installed.
//
// Threads. Main thread.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class AudioDeviceProfile;

inline constexpr const char* kAudioTrackSelectionChangedNotification = "AudioTrackSelectionChangedNotification";

// What the sheet asks of its channel view.
class OutputChannelSelection {
public:
    virtual ~OutputChannelSelection() = default;
    virtual QWidget& widget() = 0;
    virtual std::shared_ptr<AudioDeviceProfile> currentProfile() const = 0;
    // The selected output; -1 for none.
    virtual std::int64_t selectedTrack() const = 0;
    // Shows the side's configurations (output 0 selected, none when empty);
    // the view's height becomes 16 points per configuration plus 30.
    virtual void editProfile(std::shared_ptr<AudioDeviceProfile> profile, bool isInput) = 0;
    virtual void setAllowChannelOverlap(bool allow) = 0;
    virtual void setShowUnusedChannelBox(bool show) = 0;
    virtual void setLinkedOutputChannels(bool linked) = 0;
};

// A factory makes the view as a child of the parent widget, which owns it
// (the view goes with its widget).
using OutputChannelViewFactory = std::function<OutputChannelSelection*(QWidget* parent)>;
// Installs the channel view the sheet makes (null: the sheet's own).
void setOutputChannelViewFactory(OutputChannelViewFactory factory);
OutputChannelSelection* makeOutputChannelView(QWidget* parent);

class OutputChannelView : public QWidget, public OutputChannelSelection {
public:
    explicit OutputChannelView(QWidget* parent = nullptr);

    QWidget& widget() override { return *this; }
    std::shared_ptr<AudioDeviceProfile> currentProfile() const override { return profile_; }
    std::int64_t selectedTrack() const override { return selected_; }
    void setSelectedTrack(std::int64_t index);
    void editProfile(std::shared_ptr<AudioDeviceProfile> profile, bool isInput) override;
    void setAllowChannelOverlap(bool allow) override { allowOverlap_ = allow; }
    bool allowsChannelOverlap() const { return allowOverlap_; }
    void setShowUnusedChannelBox(bool show) override;
    bool showsUnusedChannelBox() const { return showUnused_; }
    void setLinkedOutputChannels(bool linked) override;
    bool linkedOutputChannels() const { return linked_; }

    // The device channels shown: the device's, plus the unused box's.
    std::int64_t deviceChannels() const;
    std::int64_t shownChannels() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    std::shared_ptr<AudioDeviceProfile> profile_;
    bool isInput_ = false;
    std::int64_t selected_ = -1;
    bool allowOverlap_ = false;
    bool showUnused_ = false;
    bool linked_ = false;
};
