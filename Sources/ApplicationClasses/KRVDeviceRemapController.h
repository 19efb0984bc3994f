#pragma once
// The dialog that asks for another audio device when a document's saved
// device is missing, or lacks the input channels the document needs. It names
// the missing device, offers the present output devices (those with inputs
// too when the document needs input), the system's default output device
// preselected, and can open the audio set-up utility (which cancels, so the
// user opens the document again afterwards).
//
// The buttons end the modal session: Open with -1000 (the chosen device is
// selectedDeviceID()), Cancel and the utility with -1001. With no device to
// offer the dialog shows the page "noDevices", whose only way out is Cancel.
// One dialog serves every document of the run.
//
// Threads. Main thread.

#include "platform/audiodevice/DeviceTypes.h"
#include "platform/ui/WindowController.h"

#include <string>

class QLabel;
class QPushButton;

namespace korvo::ui {
class PopUpButton;
class TabView;
} // namespace korvo::ui

namespace korvo::shell {

class KRVDeviceRemapController : public ui::WindowController {
public:
    explicit KRVDeviceRemapController(const std::string& previousDeviceName);

    static constexpr const char* windowNibName() { return "DeviceRemapDialog"; }
    const ui::ActionTable* actionTable() const override;

    ui::PopUpButton* devicePopup = nullptr;
    QLabel* messageText = nullptr;
    ui::TabView* panelTab = nullptr; // "hasDevices", "noDevices"
    QPushButton* openButton = nullptr;
    QPushButton* utilityButton = nullptr;
    bool needsInput = false;

    void setPreviousDeviceName(const std::string& name);
    void setDocumentRequiresInput(bool requiresInput);
    void openPressed(const ui::Sender& = {});
    void cancelPressed(const ui::Sender& = {});
    void launchPortwell(const ui::Sender& = {});
    void deviceSelected(const ui::Sender& = {}) {}
    device::DeviceID selectedDeviceID() const;

    // Runs the dialog application-modally; answers the code that ended it.
    int runModal();

    // The message with the name in place of "%@".
    static std::string messageFor(const std::string& deviceName);

private:
    void fill(bool inputRequired);
};

} // namespace korvo::shell
