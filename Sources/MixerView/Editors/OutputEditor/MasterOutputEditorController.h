#pragma once
// The output-bus sheet: the device the bus plays on, the device channels and
// names of its outputs, linked output channels and the bus colour; it shows
// the device's sample rate and buffer size and follows them while it is open
// (the buffer size turns red when it changed under the sheet). The sheet
// collects the edit; the output bus view applies it when the sheet ends with
// 1 (editedProfile, masterColor, masterDevice) and then releases the sheet.
// The colour well shows the bus colour as the bus shows it (the colour
// manager's blended form) and, untouched, answers exactly that colour, which
// leaves a bus that follows the colour scheme on the scheme.
//
//   auto editor = std::make_unique<MasterOutputEditorController>();
//   if (!editor->displayDataForBus(*master)) return;       // no output device at all
//   ui::beginSheet(*editor->window(), documentWindow, ...);
//
// Threads. Main thread. The device listeners run on the device system's
// notification thread and only queue updateData for the main thread; a sheet
// released before its turn drops the call.

#include "platform/app/MainThread.h"
#include "platform/app/NotificationCenter.h"
#include "platform/audiodevice/DeviceTypes.h"
#include "platform/core/Color.h"
#include "platform/ui/WindowController.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AudioDeviceProfile;
class MasterBus;
class OutputChannelSelection;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace korvo::ui {
class ColorWell;
class PopUpButton;
} // namespace korvo::ui

class MasterOutputEditorController : public korvo::ui::WindowController {
public:
    MasterOutputEditorController();
    // Removes the device listeners.
    ~MasterOutputEditorController() override;

    // Fills the sheet from the output bus; false (logged, nothing shown) when
    // the system has no output device at all.
    bool displayDataForBus(MasterBus& bus);
    template <class BusView>
    bool displayDataForView(BusView& view)
    {
        return displayDataForBus(*view.masterBus());
    }

    void chooseDevice(const korvo::ui::Sender& sender);
    void chooseTrack();
    void toggleLinkedOutputChannels(const korvo::ui::Sender& sender);
    // Reads the device's buffer size and sample rate again (red buffer text
    // when the size changed).
    void updateData();
    void doCmdOK(const korvo::ui::Sender& sender);
    void doCmdCancel(const korvo::ui::Sender& sender);
    // Asks the application for the device preferences.
    void showDeviceWindow(const korvo::ui::Sender& sender);

    korvo::core::Color masterColor() const;
    std::string masterName() const;
    korvo::device::DeviceID masterDevice() const { return mCurrentDeviceID; }
    std::shared_ptr<AudioDeviceProfile> editedProfile() const;

    void addListenersForDeviceWithID(korvo::device::DeviceID device);
    void removeListenersForDeviceWithID(korvo::device::DeviceID device);

    const korvo::ui::ActionTable* actionTable() const override;
    static constexpr const char* windowNibName() { return "MasterOutputEditor"; }

    // Outlets.
    QLineEdit* busName = nullptr;
    korvo::ui::ColorWell* colorWell = nullptr;
    QLabel* deviceLabel = nullptr;
    QLabel* sampleRateText = nullptr;
    QLabel* framesText = nullptr;
    QCheckBox* linkOutputChannelsButton = nullptr;
    korvo::ui::PopUpButton* devicePopup = nullptr;
    OutputChannelSelection* channelView = nullptr; // a child of the window's content
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

    std::int64_t currTrackSelection = -1;

    // Whether the buffer size text shows red.
    bool framesTextIsRed() const { return framesRed_; }

private:
    void showSelectedName(std::int64_t selection);
    void storeNameOfSelection();
    void setFramesRed(bool red);

    korvo::device::DeviceID mCurrentDeviceID = 0;
    std::vector<korvo::device::ListenerID> listeners_;
    korvo::device::DeviceID listenedDevice_ = 0;
    korvo::app::NotificationCenter::Observation selectionObservation_;
    bool framesRed_ = false;
    korvo::app::LifetimeGuard guard_;
};
