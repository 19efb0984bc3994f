#pragma once
// The pages of the new-document configuration assistant. Every page is a
// KRVDocConfigAssistantView: it answers the size it wants the assistant's
// pane to have and prepares itself every time it is shown.
//
//   - KRVDocConfigOutputView (page 1) edits the assistant's output track
//     configurations: mono, stereo or multichannel (a speaker configuration
//     with its centre and LFE channels, or constrained panning over a number
//     of speakers spread over an angle, shown in a speaker diagram). It is 156
//     points high while collapsed, its own height while the multichannel area
//     shows. The last output cannot be removed. Every multichannel output
//     takes the configuration the controls describe, each output its own copy.
//   - KRVDocConfigInputView (page 2) edits the input configurations: mono, or
//     stereo when some output has more than one channel (else every input is
//     made mono). The last input may be removed.
//   - KRVDocConfigDeviceView (page 3) lays both lists out on the chosen
//     device's channels, where the user moves them, offers the device's input
//     data sources, and decides whether the assistant may finish: outputs may
//     not share channels, and a built-in microphone source earns a warning.
//     The chosen data source is given to the device only when the assistant
//     finishes (applyChosenSource), never while the user browses.
//
// The pages work on the owner's (KRVDocConfigAssistantController) profiles;
// the device page hands the channel views the owner's own configuration
// objects, so channel moves change them directly.
//
// Threads. Main thread.

#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "platform/app/NotificationCenter.h"
#include "platform/ui/View.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class KRVDocConfigTrackView;
class KRVMultichannelConfigurationView;
class MultitrackAudioChannelSelectionView;
class QCheckBox;
class QLineEdit;
class QPushButton;

namespace korvo::ui {
class PopUpButton;
class TabView;
} // namespace korvo::ui

namespace korvo::shell {

class KRVDocConfigAssistantController;

class KRVDocConfigAssistantView : public ui::View {
public:
    KRVDocConfigAssistantView(const core::Rect& frame, QWidget* parent = nullptr) : View(frame, parent) {}
    bool isFlipped() const override { return true; }

    // The size the page wants the pane to have: its own frame size.
    virtual core::Size requiredViewSize() const { return frame().size; }
    // Called every time the page is shown.
    virtual void prepareView() {}

    KRVDocConfigAssistantController* owner = nullptr; // not owned

protected:
    // Asks the owner to fit the window to requiredViewSize.
    void resizeThroughOwner();
};

class KRVDocConfigInputView : public KRVDocConfigAssistantView {
public:
    KRVDocConfigInputView(const core::Rect& frame, QWidget* parent = nullptr);
    ~KRVDocConfigInputView() override;

    void prepareView() override;
    void updateTrackSelectionMenu();

    void addInput(const ui::Sender& sender);
    void chooseConfiguration(const ui::Sender& sender);
    void removeInput(const ui::Sender& sender);
    void selectInput(const ui::Sender& sender);
    const ui::ActionTable* actionTable() const override;

    // Outlets.
    QPushButton* addInputButton = nullptr;
    ui::PopUpButton* channelsPopup = nullptr;
    KRVDocConfigTrackView* configurationView = nullptr;
    QPushButton* removeInputButton = nullptr;
    ui::PopUpButton* selectInputPopup = nullptr;

private:
    app::NotificationCenter::Observation selectionObservation_;
};

class KRVDocConfigOutputView : public KRVDocConfigAssistantView {
public:
    static constexpr double kCollapsedHeight = 156;

    KRVDocConfigOutputView(const core::Rect& frame, QWidget* parent = nullptr);
    ~KRVDocConfigOutputView() override;

    void awakeFromInterfaceFile() override { isExpanded = false; }
    void prepareView() override;
    core::Size requiredViewSize() const override;
    void updateTrackSelectionMenu();

    void addOutput(const ui::Sender& sender);
    void removeOutput(const ui::Sender& sender);
    void selectOutput(const ui::Sender& sender);
    void chooseChannels(const ui::Sender& sender);
    // The multichannel configuration the controls describe (a new object).
    std::shared_ptr<TrackConfiguration> currentConfiguration() const;
    void chooseMultichannelConfiguration(const ui::Sender& sender);
    // A speaker count or spanning angle out of range is refused with an alert
    // and the field shows the last accepted value again.
    void setSpeakerCount(const ui::Sender& sender) { setConstrainedPanning(sender); }
    void setSpeakerAngle(const ui::Sender& sender) { setConstrainedPanning(sender); }
    void toggleCenter(const ui::Sender& sender);
    void toggleLFE(const ui::Sender& sender) { toggleCenter(sender); }
    const ui::ActionTable* actionTable() const override;

    bool expanded() const { return isExpanded; }

    // Outlets.
    KRVDocConfigTrackView* configurationView = nullptr;
    QPushButton* addOutputButton = nullptr;
    QPushButton* removeOutputButton = nullptr;
    ui::PopUpButton* selectedOutputPopup = nullptr;
    ui::TabView* multichannelSettingsTab = nullptr;
    ui::PopUpButton* outputChannelsPopup = nullptr;
    ui::PopUpButton* configurationPopup = nullptr;
    KRVMultichannelConfigurationView* multichannelView = nullptr;
    QCheckBox* centerChannelButton = nullptr;
    QCheckBox* lfeButton = nullptr;
    QLineEdit* numSpeakersField = nullptr;
    QLineEdit* spanningAngleField = nullptr;

private:
    // The selected output and every multichannel output (types 2 to 10) take
    // the configuration: the selected one the object itself, the others copies.
    void applyToOutputs(const std::shared_ptr<TrackConfiguration>& m);
    void resizeWhenExpansionChanged(bool wasExpanded);
    void setConstrainedPanning(const ui::Sender& sender);

    bool isExpanded = false;
    // The speaker count and spanning angle last accepted.
    QString acceptedSpeakers_ = QStringLiteral("5");
    QString acceptedAngle_ = QStringLiteral("120");
    app::NotificationCenter::Observation selectionObservation_;
};

class KRVDocConfigDeviceView : public KRVDocConfigAssistantView {
public:
    static constexpr double kMinimumHeight = 192;

    KRVDocConfigDeviceView(const core::Rect& frame, QWidget* parent = nullptr);
    ~KRVDocConfigDeviceView() override;

    void prepareView() override;
    core::Size requiredViewSize() const override;

    void chooseDevice(const ui::Sender& sender);
    void updateSourceMenu();
    void chooseSource(const ui::Sender& sender);
    void toggleLinkedOutputChannels(const ui::Sender& sender);
    void tabDidSelect();
    // Yes when the assistant may finish; else an alert sheet was begun whose
    // answer goes to the owner's alertDidEnd.
    bool canFinishEditingProfile();
    // A saved output profile: false (nothing changed) when no listed device
    // has both its device ID and its device name.
    bool setOutputDeviceProfile(const std::shared_ptr<AudioDeviceProfile>& profile);
    bool setInputDeviceProfile(const std::shared_ptr<AudioDeviceProfile>& profile);
    std::shared_ptr<AudioDeviceProfile> currentOutputDeviceProfile() const;
    std::shared_ptr<AudioDeviceProfile> currentInputDeviceProfile() const;
    // Gives the selected device the chosen input data source, when it has a
    // choice and the choice differs from its current source.
    void applyChosenSource();
    const ui::ActionTable* actionTable() const override;

    const std::vector<std::shared_ptr<AudioDeviceProfile>>* outputDevices() const
    {
        return listed_ ? &outputDevices_ : nullptr;
    }

    // Outlets.
    ui::PopUpButton* devicePopup = nullptr;
    ui::PopUpButton* sourcePopup = nullptr;
    ui::TabView* channelTabView = nullptr;
    QCheckBox* linkOutputChannelsButton = nullptr;
    MultitrackAudioChannelSelectionView* outputChannelView = nullptr;
    MultitrackAudioChannelSelectionView* inputChannelView = nullptr;

private:
    std::shared_ptr<AudioDeviceProfile> selectedDeviceProfile() const;
    void buildDeviceList();
    void fillSources(AudioDeviceID device);
    // Fits the page and the window to the channel view on the selected tab.
    void resize();
    void layoutForHeight(double height);

    bool listed_ = false;
    std::vector<std::shared_ptr<AudioDeviceProfile>> inputDevices_;
    std::vector<std::shared_ptr<AudioDeviceProfile>> outputDevices_;
    AudioDeviceID sourceDevice_ = 0;
    std::uint32_t sourceWhenFilled_ = 0;
};

} // namespace korvo::shell
