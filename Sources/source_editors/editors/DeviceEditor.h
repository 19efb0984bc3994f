#pragma once
// The input-bus editor sheets. DeviceEditor holds what they share: the name
// field, the colour well and the return codes (1 OK, 0 Cancel). AudioDeviceEditor
// edits the device inputs of an audio input bus, or prepares a new one: its
// name, colour, the input channels of its track (a channel selection view with
// the unused box), the track's channel count (mono or stereo) and the device's
// input data source. OK refuses a channel count that the track's inserts
// cannot take (the count goes back, with an alert), warns once a built-in
// microphone is chosen (feedback), then selects the chosen data source on the
// device and ends the sheet.
//
// Editing a bus, the colour well shows the bus colour as the bus shows it (the
// colour manager's blended form); confirmed untouched it answers exactly that
// colour, which leaves a bus that follows the colour scheme on the scheme.
//
//   auto* editor = static_cast<AudioDeviceEditor*>(SourceBusEditor::shared(SourceBusEditor::Kind::audio));
//   editor->setMasterBus(master);
//   editor->displayDataForNewProfile(profile);          // "Add Inputs...", "Audio <n>"
//   ui::beginSheet(*editor->window(), documentWindow, done);  // editedProfile(), userString(), deviceColor()
//
// One shared editor serves every document (SourceBusEditor::Kind::audio); the
// audio bus views release it after their sheet. Once a built-in microphone was
// chosen, or a new bus prepared, OK checks the chosen source for the rest of
// the process.
//
// Threads. Main thread.

#include "Sources/Model/Document/AudioDeviceFunctions.h"
#include "Sources/MixerView/BusViews/KRVSourceBusViews.h"
#include "platform/ui/WindowController.h"

#include <cstdint>
#include <memory>
#include <string>

class AudioChannelSelectionView;
class MasterBus;
class QLabel;
class QLineEdit;
class QPushButton;

namespace korvo::ui {
class ColorWell;
class PopUpButton;
} // namespace korvo::ui

// The built-in microphone's data-source code.
inline constexpr std::uint32_t kBuiltInMicrophoneDataSource = korvo::fourcc("imic");

// Fills a pop-up with the device's input data sources (tag: the source's code)
// and selects the current one; a device without a choice gets one disabled
// "Default" item.
void FillDataSourcePopupButton(korvo::ui::PopUpButton& popup, AudioDeviceID device);

class DeviceEditor : public korvo::ui::WindowController, public SourceBusEditor {
public:
    explicit DeviceEditor(std::string nibName);
    ~DeviceEditor() override;

    void windowDidLoad() override;
    // The bus's first track's name and the bus view's colour.
    void displayDataForView(KRVBusView& view) override;
    virtual void cmdOK(const korvo::ui::Sender& sender);
    virtual void cmdCancel(const korvo::ui::Sender& sender);
    void chooseColor(const korvo::ui::Sender&) {}
    const korvo::ui::ActionTable* actionTable() const override;

    korvo::ui::Window* window() override { return WindowController::window(); }
    std::string userString() const override;
    void setUserString(const std::string& text);
    std::string deviceString() const;
    void setDeviceString(const std::string& text);
    korvo::core::Color deviceColor() const override;
    void setDeviceColor(const korvo::core::Color& color);
    std::int64_t trackCount() const { return mTrackCount; }

    // Outlets.
    QLineEdit* userName = nullptr;
    QLabel* deviceName = nullptr;
    QLabel* deviceTracks = nullptr;
    korvo::ui::ColorWell* colorWell = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

protected:
    std::int64_t mTrackCount = 0;
    KRVBusView* itsView = nullptr; // weak; null for a new bus
};

class AudioDeviceEditor : public DeviceEditor {
public:
    AudioDeviceEditor();
    ~AudioDeviceEditor() override;

    void setMasterBus(MasterBus* master) { mMasterBus = master; }
    // An existing audio input bus: "Edit Inputs...", its profile's inputs.
    void displayDataForView(KRVBusView& view) override;
    // A new bus from a profile the caller prepared: "Add Inputs...", "Audio <n>".
    void displayDataForNewProfile(std::shared_ptr<AudioDeviceProfile> profile);

    void chooseSource(const korvo::ui::Sender& sender);
    void chooseChannels(const korvo::ui::Sender& sender);
    void cmdOK(const korvo::ui::Sender& sender) override;
    // Selects the chosen data source on the device (when it changed), ends the sheet with 1.
    void handleOK();
    const korvo::ui::ActionTable* actionTable() const override;

    // The profile handed in, edited in place.
    std::shared_ptr<AudioDeviceProfile> editedProfile() const;
    std::shared_ptr<AudioDeviceProfile> editedAudioProfile() const override { return editedProfile(); }

    // YES for any source but the built-in microphone; for it, the feedback
    // warning as a sheet on the window (its end reaches the editor) and NO.
    static bool canFinishEditingDialog(korvo::ui::Window& window, AudioDeviceEditor& editor,
                                       std::uint32_t dataSource);
    void alertDidEnd(int returnCode);
    void configurationWarningDidEnd(int returnCode);
    // Whether OK looks at the chosen source (process-wide, never cleared).
    static bool sourceCheck();
    static void setSourceCheck(bool on);

    static constexpr const char* windowNibName() { return "AudioDeviceEditor"; }

    // Outlets.
    QLabel* panelTitle = nullptr;
    korvo::ui::PopUpButton* inputSource = nullptr;
    AudioChannelSelectionView* channelView = nullptr;
    korvo::ui::PopUpButton* channelPopup = nullptr;

private:
    void fillSources(AudioDeviceID device);
    void showChannels(std::shared_ptr<AudioDeviceProfile> profile);
    // Enables stereo when the output bus has more than one channel; selects the track's count.
    void configureChannelPopup(MasterBus* master, const AudioDeviceProfile& profile);
    std::uint32_t chosenSource() const;

    MasterBus* mMasterBus = nullptr; // weak
    AudioDeviceID mDevice = 0;
    std::uint32_t mSourceWhenShown = 0;
};
