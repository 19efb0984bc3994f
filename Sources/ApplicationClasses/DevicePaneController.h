#pragma once
// The "devices" pane of the preferences window: one audio device at a time,
// its nominal sample rate, its I/O buffer size (which the user changes), the
// share of each I/O cycle its I/O may use (slider and field, 5 to 100 %),
// and in an expert section the input and output latencies with their parts.
// While shown, the pane follows the hardware: devices that come and go, and
// rate or buffer-size changes made elsewhere (another JACK client, say).
//
// A buffer size the list lacks is inserted in ascending place and selected;
// one larger than every listed size leaves nothing selected, and the
// latencies then count 0 buffer frames. A usage change from the slider is
// announced with "KRV_IOUsageChangedNotification" ({"deviceID"}); one typed
// into the field is not. Text that is no number from 5 to 100 changes
// nothing: the field shows the usage again and a message says why.
//
// The class also fills any device pop-up with the present devices
// (populatePopupWithCurrentDeviceList), for the document pane, the remap
// dialog, the output-bus sheet and the configuration assistant.
//
// Threads. Main thread. The device system's listeners only queue their work
// for the main thread (a pane gone by then drops it).

#include "Sources/ApplicationClasses/PreferencesController.h"
#include "platform/app/MainThread.h"
#include "platform/audiodevice/DeviceTypes.h"

#include <cstdint>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;
class QWidget;

namespace korvo::ui {
class MenuItem;
class PopUpButton;
} // namespace korvo::ui

namespace korvo::shell {

inline constexpr const char* kIOUsageChangedNotification = "KRV_IOUsageChangedNotification";

class DevicePaneController : public PreferencePane {
public:
    DevicePaneController();
    ~DevicePaneController() override;

    const ui::ActionTable* actionTable() const override;
    void buildPage(ui::View& page) override;
    double paneHeight() const override;

    // Fills the pop-up with every present device that has output channels
    // (and input channels when `inputRequired`), in system order, each item's
    // represented object its device ID. Answers the number of devices on the
    // system. The pop-up is enabled when at least one device qualified; with
    // none it holds the one disabled item "No devices found".
    static std::uint32_t populatePopupWithCurrentDeviceList(ui::PopUpButton& popup, bool inputRequired);
    // The device an item of such a pop-up stands for (noDevice for none).
    static device::DeviceID deviceOfItem(const ui::MenuItem* item);
    // The number of items that stand for a device.
    static int numberOfDeviceItems(const ui::PopUpButton& popup);

    // --- outlets
    ui::PopUpButton* devicePopup = nullptr;
    QLabel* sampleRateTextField = nullptr;
    ui::PopUpButton* framesPopup = nullptr;
    QSlider* cpuSlider = nullptr;
    QLineEdit* cpuTextField = nullptr; // tag 1
    QToolButton* disclosureButton = nullptr;
    QWidget* expertSettingsBox = nullptr;
    QLabel* inputLatencyField = nullptr;
    QLabel* inputFramesField = nullptr;
    QLabel* inputHardwareField = nullptr;
    QLabel* inputSafetyField = nullptr;
    QLabel* outputLatencyField = nullptr;
    QLabel* outputFramesField = nullptr;
    QLabel* outputHardwareField = nullptr;
    QLabel* outputSafetyField = nullptr;
    QPushButton* utilityButton = nullptr;

    void prepareTab() override;
    void endTab() override;

    // --- actions
    void chooseDevice(const ui::Sender& sender = {});
    void showSettingsForDeviceWithID(device::DeviceID device);
    void chooseFrames(const ui::Sender& sender = {});
    void cpuSliderChanged(const ui::Sender& sender = {});
    void controlTextDidEndEditing(QLineEdit* field);
    void updateSliderFromTextField(QLineEdit* field);
    void editDeviceInExternalEditor(const ui::Sender& sender = {});
    void toggleExpertSettings(const ui::Sender& sender = {});
    void adjustWindowSizeForPane();

    bool priv_updateDeviceList();
    void priv_updateWindow();
    void priv_updateLatencyValues();

    device::DeviceID currentDeviceID() const { return currentDeviceID_; }
    bool isInitialized() const { return initialized_; }
    bool isListening() const { return hardwareListener_ != 0; }

    // The buffer sizes the frames pop-up offers when the pane is made.
    static const std::vector<std::uint32_t>& offeredBufferSizes();

private:
    void addListenersForDeviceWithID(device::DeviceID device);
    void removeListeners();
    std::uint32_t selectedFrames() const;

    device::DeviceID currentDeviceID_ = device::noDevice;
    bool initialized_ = false;
    device::ListenerID hardwareListener_ = 0;
    device::DeviceID listenedDevice_ = device::noDevice;
    std::vector<device::ListenerID> deviceListeners_;
    app::LifetimeGuard guard_;
};

} // namespace korvo::shell
