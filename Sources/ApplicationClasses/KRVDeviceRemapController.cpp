/*
 * Builds the device dialog once as an interface recipe, then fills and runs it for a document. The
 * constructor registers the recipe, loads the window, writes the message and lists the devices;
 * setPreviousDeviceName and setDocumentRequiresInput adapt the same window to another document.
 * runModal blocks until a button handler ends the modal session, and its answer tells whether
 * selectedDeviceID is worth reading. The pop-up itself holds the choice, so there is no separate
 * copy of it to keep in step.
 */
#include "Sources/ApplicationClasses/KRVDeviceRemapController.h"

#include "Sources/ApplicationClasses/DevicePaneController.h"
#include "Sources/Model/Document/AudioDeviceFunctions.h"
#include "platform/app/Localization.h"
#include "platform/app/UserDefaults.h"
#include "platform/ui/Control.h"
#include "platform/ui/Modal.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/TabView.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace korvo::shell {

namespace {

QString qLocalized(const char* text) { return QString::fromStdString(app::localizedString(text)); }

// The width is fixed because the height of the wrapped message is computed from it;
// setPreviousDeviceName uses the same number for measuring and for sizing.
constexpr double kContentWidth = 460;
constexpr double kMinimumContentHeight = 170;

// The "%@" marks the place of the device name. messageFor passes a single argument, so the text
// must keep a single mark.
constexpr const char* kMessageTemplate =
    "The audio device \"%@\" that this document uses is not available, or does not have the inputs the document "
    "needs. Choose another device to open the document with.";

void registerInterfaceFile()
{
    // The static initialiser runs the lambda on the first call and skips it afterwards, so
    // creating a second dialog does not register the recipe again.
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(KRVDeviceRemapController::windowNibName(), [](ui::InterfaceLoader& file) {
            // The recipe works on whichever controller is being loaded and stores the widgets in
            // its outlets. Those pointers do not own: the widgets are children of the window's
            // content and go with it.
            auto& owner = file.owner<KRVDeviceRemapController>();
            auto* window = file.addWindow(new ui::Window(ui::Window::Style::titled));
            window->setTitle(app::localizedString("Audio Device Not Found"));
            auto* content = window->contentView();
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(20, 16, 20, 16);
            column->setSpacing(12);
            owner.messageText = new QLabel(content);
            owner.messageText->setWordWrap(true);
            owner.messageText->setMinimumWidth(420);
            QFont bold = owner.messageText->font();
            bold.setBold(true);
            owner.messageText->setFont(bold);
            column->addWidget(owner.messageText);

            owner.panelTab = new ui::TabView(content);
            // With the tabs hidden the user cannot change the page; fill picks it by the
            // identifiers given here, which must match the ones it uses.
            owner.panelTab->setTabsHidden(true);
            ui::View* choose = owner.panelTab->addItem("hasDevices", "");
            auto* chooseRow = new QHBoxLayout(choose);
            chooseRow->setContentsMargins(0, 0, 0, 0);
            chooseRow->addWidget(new QLabel(qLocalized("Device:"), choose));
            owner.devicePopup = new ui::PopUpButton(choose);
            owner.devicePopup->setTarget(&owner);
            owner.devicePopup->setAction("deviceSelected:");
            chooseRow->addWidget(owner.devicePopup, 1);
            ui::View* none = owner.panelTab->addItem("noDevices", "");
            auto* noneRow = new QHBoxLayout(none);
            noneRow->setContentsMargins(0, 0, 0, 0);
            auto* noneText = new QLabel(qLocalized("There is no audio device that can play this document. Connect "
                                                   "one, or start a JACK server, and open the document again."),
                                        none);
            noneText->setWordWrap(true);
            noneRow->addWidget(noneText);
            owner.panelTab->setFixedHeight(44);
            column->addWidget(owner.panelTab);

            auto* buttons = new QHBoxLayout();
            owner.utilityButton = new QPushButton(qLocalized("Audio Setup..."), content);
            ui::connectAction(owner.utilityButton, &QPushButton::clicked, &owner, "launchPortwell:");
            buttons->addWidget(owner.utilityButton);
            buttons->addStretch(1);
            auto* cancel = new QPushButton(qLocalized("Cancel"), content);
            ui::connectAction(cancel, &QPushButton::clicked, &owner, "cancelPressed:");
            buttons->addWidget(cancel);
            owner.openButton = new QPushButton(qLocalized("Open"), content);
            owner.openButton->setDefault(true);
            ui::connectAction(owner.openButton, &QPushButton::clicked, &owner, "openPressed:");
            buttons->addWidget(owner.openButton);
            column->addLayout(buttons);
            window->setContentSize({kContentWidth, kMinimumContentHeight});
            owner.setWindow(window);
        });
        return true;
    }();
    (void)registered;
}

} // namespace

KRVDeviceRemapController::KRVDeviceRemapController(const std::string& previousDeviceName)
    : ui::WindowController(windowNibName())
{
    // The recipe has to be in the registry before loadWindow asks for it, and the outlets used
    // below are null until the window is loaded.
    registerInterfaceFile();
    loadWindow();
    // Closing the window by other means than a button must also end the modal loop, or runModal
    // would go on waiting. The test covers a close while nothing runs modally.
    window()->onWillClose = [] {
        if (ui::modalWindow())
            ui::abortModal();
    };
    setPreviousDeviceName(previousDeviceName);
    fill(false);
}

const ui::ActionTable* KRVDeviceRemapController::actionTable() const
{
    using C = KRVDeviceRemapController;
    // The names must equal the strings the recipe gives to setAction and connectAction, since that
    // is how a click finds its method. The base class's table is chained in.
    static const ui::ActionTable table(ui::WindowController::actionTable(), {
        ui::action("openPressed:", &C::openPressed),
        ui::action("cancelPressed:", &C::cancelPressed),
        ui::action("launchPortwell:", &C::launchPortwell),
        ui::action("deviceSelected:", &C::deviceSelected),
    });
    return &table;
}

std::string KRVDeviceRemapController::messageFor(const std::string& deviceName)
{
    return app::localizedFormat(kMessageTemplate, {deviceName});
}

void KRVDeviceRemapController::setPreviousDeviceName(const std::string& name)
{
    messageText->setText(QString::fromStdString(messageFor(name)));
    // The message wraps to as many lines as the name needs: the window grows
    // to show them all rather than clip its first and last lines.
    if (QLayout* layout = window()->contentView()->layout()) {
        // The layout is brought up to date with the new text before it is measured. A needed
        // height of 140 gives a window 170 high, one of 210 gives 210; a later, shorter name lets
        // the window shrink again.
        layout->activate();
        const int needed = layout->totalHeightForWidth(int(kContentWidth));
        window()->setContentSize({kContentWidth, std::max(kMinimumContentHeight, double(needed))});
    }
}

void KRVDeviceRemapController::fill(bool inputRequired)
{
    // The list is rebuilt from the devices present now, so an earlier selection is lost.
    DevicePaneController::populatePopupWithCurrentDeviceList(*devicePopup, inputRequired);
    const bool any = DevicePaneController::numberOfDeviceItems(*devicePopup) > 0;
    // No device to offer: Cancel is the only way out (the document is not opened).
    panelTab->selectItem(any ? "hasDevices" : "noDevices");
    openButton->setEnabled(any);
    // An unset path counts as an empty one; both leave the button disabled.
    utilityButton->setEnabled(
        !app::UserDefaults::standard().stringForKey(prefkey::kAudioSetupUtilityPath).value_or(std::string()).empty());
    if (!any)
        return;
    // A negative index means the default output device is not in the list, for example because
    // inputs are required and it was left out. The first item is then taken, so Open has a device
    // to answer.
    const int index =
        devicePopup->indexOfItemWithRepresentedObject(std::uint32_t(GetDefaultOutputDevice()));
    devicePopup->selectItemAtIndex(index >= 0 ? index : 0);
}

void KRVDeviceRemapController::setDocumentRequiresInput(bool requiresInput)
{
    // A dialog that is used again needs this call for the next document too: passing false brings
    // back the devices without inputs. When input is required, the first listed device replaces
    // the default output that fill selected.
    needsInput = requiresInput;
    fill(requiresInput);
    if (requiresInput && DevicePaneController::numberOfDeviceItems(*devicePopup) > 0)
        devicePopup->selectItemAtIndex(0);
}

device::DeviceID KRVDeviceRemapController::selectedDeviceID() const
{
    // Meaningful after runModal has answered with the code of Open. The window is merely hidden by
    // then, so the pop-up still has its selection.
    return DevicePaneController::deviceOfItem(devicePopup->selectedItem());
}

void KRVDeviceRemapController::openPressed(const ui::Sender&) { ui::stopModalWithCode(ui::modalResponse::stop); }

void KRVDeviceRemapController::cancelPressed(const ui::Sender&) { ui::stopModalWithCode(ui::modalResponse::abort); }

void KRVDeviceRemapController::launchPortwell(const ui::Sender&)
{
    (void)LaunchPortwell(std::nullopt);
    // The session ends as cancelled whatever the launch answered; the list shown here is not
    // refilled.
    ui::stopModalWithCode(ui::modalResponse::abort);
}

int KRVDeviceRemapController::runModal()
{
    // The device list is not refreshed here: it is as the last fill left it. Hiding the window
    // afterwards, rather than destroying it, lets the dialog run again.
    ui::Window* w = window();
    w->center();
    const int code = ui::runModal(*w);
    w->orderOut();
    return code;
}

} // namespace korvo::shell
