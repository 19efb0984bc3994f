/*
 * Builds the output-bus sheet in code, fills it from a MasterBus and holds the edit in the widgets
 * and in the profile kept by the channel view. displayDataForBus has to come first, because it
 * loads the window that sets the outlets, hands the view a profile and starts the listening. After
 * that a device choice rebuilds the profile, a selection change moves text between the name field
 * and the track configurations, and a device property change re-reads the timing labels. The bus
 * itself gets no edits from the OK handler; the results are read through the accessors.
 */
#include "Sources/MixerView/Editors/OutputEditor/MasterOutputEditorController.h"

#include "Sources/Model/Document/AudioDeviceFunctions.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/MixerView/Editors/OutputEditor/OutputChannelView.h"
#include "Sources/MixerView/Editors/SheetStyle.h"
#include "engine/CAESession.h"
#include "platform/app/Localization.h"
#include "platform/audiodevice/Device.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/core/Log.h"
#include "platform/ui/ColorConversion.h"
#include "platform/ui/ColorWell.h"
#include "platform/ui/Control.h"
#include "platform/ui/Modal.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <any>
#include <cstdlib>

namespace ui = korvo::ui;
namespace dev = korvo::device;
using korvo::app::localizedString;

namespace {

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The static initialiser runs once per process, so constructing more controllers adds no second
// entry. The builder asks the loader for its owner, which lets the one entry serve every
// controller.
void registerInterfaceFile()
{
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(MasterOutputEditorController::windowNibName(), [](ui::InterfaceLoader& file) {
            auto& owner = file.owner<MasterOutputEditorController>();
            auto* window = file.addWindow(new ui::Window(ui::Window::Style::utility));
            window->setTitle(localizedString("Output Bus"));
            auto* content = window->contentView();
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(20, 16, 20, 16);
            column->setSpacing(12);

            auto* deviceRow = new QHBoxLayout();
            owner.deviceLabel = new QLabel(q(localizedString("Device:")), content);
            korvo::mixer::styleFieldLabel(*owner.deviceLabel);
            owner.devicePopup = new ui::PopUpButton(content);
            owner.devicePopup->setMinimumWidth(220);
            owner.devicePopup->setTarget(&owner);
            owner.devicePopup->setAction("chooseDevice:");
            auto* devices = new QPushButton(q(localizedString("Devices...")), content);
            ui::connectAction(devices, &QPushButton::clicked, &owner, "showDeviceWindow:");
            deviceRow->addWidget(owner.deviceLabel);
            deviceRow->addWidget(owner.devicePopup, 1);
            deviceRow->addWidget(devices);
            column->addLayout(deviceRow);

            auto* timing = new QHBoxLayout();
            auto label = [content](const char* text) {
                auto* l = new QLabel(q(localizedString(text)), content);
                korvo::mixer::styleFieldLabel(*l);
                return l;
            };
            owner.sampleRateText = new QLabel(content);
            owner.framesText = new QLabel(content);
            timing->addWidget(label("Sample rate:"));
            timing->addWidget(owner.sampleRateText);
            timing->addSpacing(18);
            timing->addWidget(label("Buffer size:"));
            timing->addWidget(owner.framesText);
            timing->addStretch(1);
            column->addLayout(timing);

            // The factory may return a view other than the sheet's own, so the layout reaches the
            // QWidget through widget() and not by a cast.
            owner.channelView = makeOutputChannelView(content);
            column->addWidget(&owner.channelView->widget());

            owner.linkOutputChannelsButton = new QCheckBox(q(localizedString("Link output channels")), content);
            // toggled also fires when code changes the box, not just on a click, so the view
            // follows either way.
            ui::connectAction(owner.linkOutputChannelsButton, &QCheckBox::toggled, &owner, "toggleLinkedOutputChannels:");
            column->addWidget(owner.linkOutputChannelsButton);

            auto* form = new QFormLayout();
            form->setHorizontalSpacing(12);
            owner.busName = new QLineEdit(content);
            form->addRow(label("Output name:"), owner.busName);
            owner.colorWell = new ui::ColorWell(content);
            form->addRow(label("Colour:"), owner.colorWell);
            column->addLayout(form);

            auto* buttons = new QHBoxLayout();
            buttons->addStretch(1);
            owner.cancelButton = new QPushButton(q(localizedString("Cancel")), content);
            owner.okButton = new QPushButton(q(localizedString("OK")), content);
            owner.okButton->setDefault(true);
            owner.cancelButton->setMinimumWidth(84);
            owner.okButton->setMinimumWidth(84);
            buttons->addWidget(owner.cancelButton);
            buttons->addWidget(owner.okButton);
            column->addLayout(buttons);
            ui::connectAction(owner.okButton, &QPushButton::clicked, &owner, "doCmdOK:");
            ui::connectAction(owner.cancelButton, &QPushButton::clicked, &owner, "doCmdCancel:");

            window->setCancelButton(owner.cancelButton); // Escape; Return presses OK, the default
            korvo::mixer::applySheetLook(*window);
            owner.setWindow(window);
        });
        return true;
    }();
    (void)registered;
}

// Yields 0 when nothing is selected or when the item carries something other than a DeviceID. The
// pointer form of any_cast gives null on a type mismatch where the value form would throw, so
// items must store exactly a DeviceID.
dev::DeviceID deviceOfItem(const ui::PopUpButton& popup)
{
    const ui::MenuItem* item = popup.selectedItem();
    if (!item)
        return 0;
    const auto* id = std::any_cast<dev::DeviceID>(&item->representedObject());
    return id ? *id : 0;
}

} // namespace

MasterOutputEditorController::MasterOutputEditorController() : WindowController(windowNibName())
{
    registerInterfaceFile();
}

MasterOutputEditorController::~MasterOutputEditorController()
{
    // Invalidating comes first: an update already queued for the main thread, or one queued while
    // the listeners are being removed, then finds the guard invalid and never touches this object.
    guard_.invalidate();
    removeListenersForDeviceWithID(mCurrentDeviceID);
}

const ui::ActionTable* MasterOutputEditorController::actionTable() const
{
    // One table serves all instances. The names must match the strings given to setAction and
    // connectAction in the builder, since controls and methods are tied together by text alone.
    static const ui::ActionTable table(
        nullptr, {
                     ui::action("chooseDevice:", &MasterOutputEditorController::chooseDevice),
                     ui::action("toggleLinkedOutputChannels:", &MasterOutputEditorController::toggleLinkedOutputChannels),
                     ui::action("doCmdOK:", &MasterOutputEditorController::doCmdOK),
                     ui::action("doCmdCancel:", &MasterOutputEditorController::doCmdCancel),
                     ui::action("showDeviceWindow:", &MasterOutputEditorController::showDeviceWindow),
                 });
    return &table;
}

// Runs in a fixed order: load the window, list devices, settle on one, fit the profile to it, then
// start listening. A refusal returns before any listener or observation exists, so there is
// nothing to undo.
bool MasterOutputEditorController::displayDataForBus(MasterBus& bus)
{
    // The outlets used below are null until the window is loaded.
    window();
    colorWell->setModelColor(ColorScheme::createBlendedColorForTranslucentTrackColor(bus.color()));

    // Devices with outputs, and with inputs as well when the session records
    // from device inputs.
    const bool needsInputs = bus.getSession() && bus.getSession()->UsesDeviceInput();
    devicePopup->removeAllItems();
    for (dev::DeviceID id : dev::DeviceSystem::shared().devices()) {
        // A device with 2 outputs and 0 inputs is listed for a session that only plays, but left
        // out when the session uses device input.
        if (GetDeviceOutputChannelCount(id) == 0 || (needsInputs && GetDeviceInputChannelCount(id) == 0))
            continue;
        // A device without a name is listed under its id in digits.
        auto* item = devicePopup->addItem(GetDeviceName(id).value_or(std::to_string(id)));
        // The id travels with the item, so deviceOfItem can return it without looking a device up
        // by title.
        item->setRepresentedObject(id);
    }
    if (devicePopup->numberOfItems() == 0) {
        // Refused rather than aborted: the caller shows no sheet.
        korvo::core::systemLog("There must be at least one output device available on the system.");
        return false;
    }
    // The bus's device, else (a device the list leaves out) the first one listed.
    if (!devicePopup->selectItemWithTitle(bus.deviceName().value_or("")))
        devicePopup->selectItemAtIndex(0);
    // Read back from the selected item instead of the bus, so the labels, profile and listeners
    // agree with the popup even when the first device was taken as a fallback.
    mCurrentDeviceID = deviceOfItem(*devicePopup);
    // This text is also the baseline that updateData compares the device's buffer size with.
    framesText->setText(q(DeviceBufferSizeText(mCurrentDeviceID)));
    setFramesRed(false);

    std::shared_ptr<AudioDeviceProfile> profile = bus.profile();
    if (!profile)
        profile = AudioDeviceProfile::initWithAudioUnitID(mCurrentDeviceID);
    // True when the popup fell back to another device, or when the stored profile was made for a
    // different one.
    if (profile->audioUnitID() != mCurrentDeviceID) {
        // Keep the outputs on the device the sheet shows.
        auto shown = AudioDeviceProfile::initWithAudioUnitID(mCurrentDeviceID);
        // Outputs the new profile starts with are cleared, or the bus's own would be added on top
        // of them.
        shown->removeTracksForInput(false);
        for (const auto& c : profile->configs(false))
            shown->addTrack(c, false);
        profile = shown;
    }
    // Track names of the bus win over names in the profile. With 3 configurations and 2 bus
    // tracks, the third configuration keeps the name it had.
    for (std::int64_t i = 0; i < profile->numTracks(false); ++i)
        if (auto track = bus.trackAtIndex(i))
            profile->trackConfigAtIndex(i, false)->setName(track->name());
    channelView->editProfile(profile, false);
    channelView->setShowUnusedChannelBox(true);
    channelView->setAllowChannelOverlap(false);

    sampleRateText->setText(q(DeviceSampleRateText(mCurrentDeviceID)));
    // Done after editProfile, because the view's height depends on the number of outputs; the
    // window would otherwise be fitted to the empty view.
    window()->adjustSize();

    // Has to be set before selection changes are observed, since chooseTrack writes the name field
    // to this index.
    currTrackSelection = channelView->selectedTrack();
    showSelectedName(currTrackSelection);

    addListenersForDeviceWithID(mCurrentDeviceID);
    selectionObservation_ = korvo::app::NotificationCenter::defaultCenter().observe(
        kAudioTrackSelectionChangedNotification, nullptr, [this](const korvo::app::Notification&) { chooseTrack(); });
    return true;
}

// With no selection the field shows a placeholder and is disabled. storeNameOfSelection refuses a
// negative index as well, so the placeholder is not stored as an output's name.
void MasterOutputEditorController::showSelectedName(std::int64_t selection)
{
    if (selection < 0 || !editedProfile()) {
        busName->setText(q(localizedString("No track selected")));
        busName->setEnabled(false);
        return;
    }
    auto config = editedProfile()->trackConfigAtIndex(selection, false);
    busName->setText(q(config && config->name() ? *config->name() : std::string()));
    busName->setEnabled(true);
}

// Writes to currTrackSelection and not to the view's selection: when a change is announced the
// view has already moved on, while the field still holds the previous output's name.
void MasterOutputEditorController::storeNameOfSelection()
{
    if (currTrackSelection < 0 || !editedProfile())
        return;
    if (auto config = editedProfile()->trackConfigAtIndex(currTrackSelection, false))
        config->setName(busName->text().toStdString());
}

// The order matters. Going from output 0 to output 2, the text is stored in 0, the name of 2 is
// shown, and only then does the index become 2. Updating the index first would write the name of
// output 0 into output 2.
void MasterOutputEditorController::chooseTrack()
{
    storeNameOfSelection();
    const std::int64_t selected = channelView->selectedTrack();
    showSelectedName(selected);
    currTrackSelection = selected;
}

void MasterOutputEditorController::chooseDevice(const ui::Sender&)
{
    // Must precede the assignment below, because removal needs the id of the device the listeners
    // were added to.
    removeListenersForDeviceWithID(mCurrentDeviceID);
    mCurrentDeviceID = deviceOfItem(*devicePopup);
    addListenersForDeviceWithID(mCurrentDeviceID);

    // The outputs being edited carry over, names and channels with them.
    storeNameOfSelection();
    auto profile = AudioDeviceProfile::initWithAudioUnitID(mCurrentDeviceID);
    profile->removeTracksForInput(false);
    if (auto old = editedProfile())
        for (const auto& config : old->configs(false))
            profile->addTrack(config, false);
    // The view may reset its selection when it gets a new profile, so the index and name field are
    // refreshed from it afterwards.
    channelView->editProfile(profile, false);
    channelView->setAllowChannelOverlap(false);
    currTrackSelection = channelView->selectedTrack();
    showSelectedName(currTrackSelection);
    // updateData compares the old device's buffer text with the new device's size and may turn it
    // red. Going from 512 to 256 by choosing another device is not a change under the sheet, so
    // the red is cleared right after.
    updateData();
    setFramesRed(false);
}

void MasterOutputEditorController::toggleLinkedOutputChannels(const ui::Sender&)
{
    channelView->setLinkedOutputChannels(linkOutputChannelsButton->isChecked());
}

// Compares before it overwrites the label, as the label is the only record of the size last shown.
void MasterOutputEditorController::updateData()
{
    const std::uint32_t frames = GetDeviceBufferFrameSize(mCurrentDeviceID);
    const std::string shown = framesText->text().toStdString();
    // strtoul reads the leading digits and ignores the rest, so the text has to begin with the
    // number. If it begins with 512 and the device reports 256, it turns red. Nothing here turns
    // it back: a later return to 512 stays red until another device is chosen.
    if (std::strtoul(shown.c_str(), nullptr, 10) != frames)
        setFramesRed(true);
    framesText->setText(q(DeviceBufferSizeText(mCurrentDeviceID)));
    sampleRateText->setText(q(DeviceSampleRateText(mCurrentDeviceID)));
}

void MasterOutputEditorController::setFramesRed(bool red)
{
    framesRed_ = red;
    QPalette p = framesText->palette();
    // The normal colour comes from the window's palette, since the label's own palette may still
    // hold the red set earlier.
    p.setColor(QPalette::WindowText, red ? QColor(240, 80, 70) : framesText->window()->palette().color(QPalette::WindowText));
    framesText->setPalette(p);
}

// Names are otherwise stored only when the selection or device changes, so the text still in the
// field is stored here before the sheet ends. The device listeners stay until the controller is
// destroyed.
void MasterOutputEditorController::doCmdOK(const ui::Sender&)
{
    selectionObservation_.reset();
    storeNameOfSelection();
    ui::endSheet(*window(), ui::sheetResponse::ok);
}

// Ends the sheet without storing the text still in the name field.
void MasterOutputEditorController::doCmdCancel(const ui::Sender&)
{
    selectionObservation_.reset();
    ui::endSheet(*window(), ui::sheetResponse::cancel);
}

void MasterOutputEditorController::showDeviceWindow(const ui::Sender&)
{
    ui::sendAction("showPreferencesTabWithIdentifier:", nullptr,
                   ui::Sender{nullptr, korvo::core::String::create("devices")});
}

korvo::core::Color MasterOutputEditorController::masterColor() const
{
    return colorWell ? colorWell->modelColor() : korvo::core::Color();
}

// Gives the name field's text, which belongs to the output selected at the time; empty before the
// window is loaded.
std::string MasterOutputEditorController::masterName() const
{
    return busName ? busName->text().toStdString() : std::string();
}

// The channel view holds the profile being edited and the controller keeps no second copy. Null
// until the window is loaded.
std::shared_ptr<AudioDeviceProfile> MasterOutputEditorController::editedProfile() const
{
    return channelView ? channelView->currentProfile() : nullptr;
}

// An unknown device adds no listeners and leaves listenedDevice_ as it was. The three properties
// share one callback, as updateData reads everything again whichever of them changed.
void MasterOutputEditorController::addListenersForDeviceWithID(dev::DeviceID id)
{
    auto device = dev::DeviceSystem::shared().device(id);
    if (!device)
        return;
    // Captured by value in both lambdas, so validity can be checked without touching a controller
    // that may already be gone.
    auto state = guard_.state();
    for (dev::Property property :
         {dev::Property::nominalSampleRate, dev::Property::bufferFrameSize, dev::Property::ioCycleUsage}) {
        listeners_.push_back(device->addPropertyListener(property, [this, state](dev::DeviceID, dev::Property) {
            // Hands the update to the main thread; dropped once the sheet is gone.
            korvo::app::performOnMainThread([this, state] {
                korvo::app::LifetimeGuard::runIfValid(state, [this] { updateData(); });
            });
        }));
    }
    listenedDevice_ = id;
}

// Does nothing unless the id is the one listened to, so a repeated call has no effect. If the
// device has disappeared, the listener ids are still dropped.
void MasterOutputEditorController::removeListenersForDeviceWithID(dev::DeviceID id)
{
    if (id != listenedDevice_ || listeners_.empty())
        return;
    if (auto device = dev::DeviceSystem::shared().device(id))
        for (auto listener : listeners_)
            device->removePropertyListener(listener);
    listeners_.clear();
    listenedDevice_ = 0;
}
