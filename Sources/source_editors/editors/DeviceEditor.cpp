/*
 * Builds and runs the sheet that edits the inputs of an audio bus. A factory registered under the
 * window name creates the widgets and stores them in the editor's outlets, so the window must be
 * loaded before a setter touches them. A display call then fills the fields from a bus view or a
 * new profile, and button and pop-up actions reach the methods by name through chained action
 * tables. OK passes up to two checks, each of which can stop it with an alert, before handleOK
 * writes the data source and ends the sheet.
 */
#include "Sources/source_editors/editors/DeviceEditor.h"

#include "Sources/Model/Document/ApplicationServices.h"
#include "Sources/Model/Document/InputBusDocument.h"
#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/KRVColorManager.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/MixerView/Editors/SheetStyle.h"
#include "Sources/source_editors/editors/AudioChannelSelectionView.h"
#include "Sources/source_editors/editors/EditorText.h"
#include "engine/CAEffectStripBase.h"
#include "platform/core/Log.h"
#include "platform/ui/ColorConversion.h"
#include "platform/ui/ColorWell.h"
#include "platform/ui/Control.h"
#include "platform/ui/Modal.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/Window.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui = korvo::ui;
using korvo::Status;
using setupeditors::localized;

namespace {

// While this is false, OK on a bus that already uses the built-in microphone goes through without
// the feedback warning.
bool gSourceCheck = false;

// The function-local static runs its lambda once, so constructing a second editor does not
// register the same name again. The inner lambda is only stored here; it builds a window when the
// registry calls it for an owner.
void registerInterfaceFile()
{
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(AudioDeviceEditor::windowNibName(), [](ui::InterfaceLoader& file) {
            auto& owner = file.owner<AudioDeviceEditor>();
            auto* window = file.addWindow(new ui::Window(ui::Window::Style::utility));
            window->setTitle(localized("Audio Inputs"));
            auto* content = window->contentView();
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(20, 14, 20, 14);
            column->setSpacing(10);

            owner.panelTitle = new QLabel(content);
            korvo::mixer::styleSheetHeading(*owner.panelTitle);
            column->addWidget(owner.panelTitle);

            auto* form = new QFormLayout();
            form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
            form->setHorizontalSpacing(12);
            auto label = [content](const char* key) {
                auto* l = new QLabel(QString::fromStdString(localized(key)), content);
                korvo::mixer::styleFieldLabel(*l);
                return l;
            };
            owner.userName = new QLineEdit(content);
            owner.userName->setMinimumWidth(240);
            form->addRow(label("Name:"), owner.userName);
            owner.colorWell = new ui::ColorWell(content);
            owner.colorWell->setFixedSize(52, 24);
            form->addRow(label("Colour:"), owner.colorWell);
            owner.channelPopup = new ui::PopUpButton(content);
            owner.channelPopup->setTarget(&owner);
            // The action string must match an entry in actionTable(), because the pop-up names its
            // method rather than pointing to it.
            owner.channelPopup->setAction("chooseChannels:");
            // The tag is the channel count itself: chooseChannels passes it on as the new size,
            // and configureChannelPopup selects the item by it.
            owner.channelPopup->addItem(localized("Mono"))->setTag(1);
            owner.channelPopup->addItem(localized("Stereo"))->setTag(2);
            form->addRow(label("Channels:"), owner.channelPopup);
            owner.inputSource = new ui::PopUpButton(content);
            owner.inputSource->setTarget(&owner);
            owner.inputSource->setAction("chooseSource:");
            form->addRow(label("Source:"), owner.inputSource);
            // Kept out of the form and hidden, yet still created, because setDeviceString writes
            // to deviceName without a null check.
            owner.deviceName = new QLabel(content);
            owner.deviceTracks = new QLabel(content);
            owner.deviceName->hide();
            owner.deviceTracks->hide();
            column->addLayout(form);

            owner.channelView = new AudioChannelSelectionView({{0, 0}, {440, 56}}, content);
            // The fixed size repeats the frame's 440 by 56, so the column layout cannot stretch
            // the view.
            owner.channelView->setFixedSize(440, 56);
            column->addWidget(owner.channelView);

            auto* buttons = new QHBoxLayout();
            // The stretch takes up the spare width and so pushes both buttons to the right.
            buttons->addStretch(1);
            owner.cancelButton = new QPushButton(QString::fromStdString(localized("Cancel")), content);
            owner.okButton = new QPushButton(QString::fromStdString(localized("OK")), content);
            owner.okButton->setDefault(true);
            owner.cancelButton->setMinimumWidth(84);
            owner.okButton->setMinimumWidth(84);
            buttons->addWidget(owner.cancelButton);
            buttons->addWidget(owner.okButton);
            column->addLayout(buttons);
            ui::connectAction(owner.okButton, &QPushButton::clicked, &owner, "cmdOK:");
            ui::connectAction(owner.cancelButton, &QPushButton::clicked, &owner, "cmdCancel:");

            korvo::mixer::applySheetLook(*window);
            // Sizing comes after the sheet look is applied, so that the window fits the styled
            // widgets.
            window->adjustSize();
            owner.setWindow(window);
        });
        return true;
    }();
    (void)registered;
}

} // namespace

// Old items are removed first, so a repeated call does not pile up entries. The unsigned source
// code is stored as an int tag and cast back in chosenSource; a code of 0x80000000 or more becomes
// negative on the way but returns unchanged.
void FillDataSourcePopupButton(ui::PopUpButton& popup, AudioDeviceID device)
{
    DataSourcePopup sources;
    FillDataSourcePopup(sources, device);
    popup.removeAllItems();
    popup.setAutoenablesItems(false);
    for (const auto& item : sources.items)
        popup.addItem(item.title)->setTag(int(item.tag));
    popup.setEnabled(sources.enabled);
    // Without a current source the index is -1, which stands for no selection.
    popup.selectItemAtIndex(sources.selectedIndex ? int(*sources.selectedIndex) : -1);
}

// --- the shared base ----------------------------------------------------------------------------

DeviceEditor::DeviceEditor(std::string nibName) : WindowController(std::move(nibName)) {}

DeviceEditor::~DeviceEditor() = default;

// Built on the first call and shared by all instances. The null parent makes this table the end of
// the chain that AudioDeviceEditor extends.
const ui::ActionTable* DeviceEditor::actionTable() const
{
    static const ui::ActionTable table(nullptr, {
                                                    ui::action("cmdOK:", &DeviceEditor::cmdOK),
                                                    ui::action("cmdCancel:", &DeviceEditor::cmdCancel),
                                                    ui::action("chooseColor:", &DeviceEditor::chooseColor),
                                                });
    return &table;
}

void DeviceEditor::windowDidLoad()
{
    mTrackCount = 1;
}

// A missing bus, a missing first track and a track without a name all end as an empty name field.
// The view is remembered unowned and used again when OK is pressed, so it must outlive the sheet.
void DeviceEditor::displayDataForView(KRVBusView& view)
{
    // The result is dropped; the call stands first because the setters below dereference outlets
    // that exist only once the window is loaded.
    window();
    itsView = &view;
    const Bus* bus = view.bus();
    const auto first = bus ? bus->trackAtIndex(0) : nullptr;
    setUserString(first ? first->name().value_or("") : std::string());
    setDeviceColor(ColorScheme::createBlendedColorForTranslucentTrackColor(view.busColor()));
}

// Ends the sheet without checks and writes nothing to the bus; the values are there to be read
// through the getters afterwards.
void DeviceEditor::cmdOK(const ui::Sender&)
{
    ui::endSheet(*WindowController::window(), ui::sheetResponse::ok);
}

// Leaves the device's data source alone, since that is written only in handleOK.
void DeviceEditor::cmdCancel(const ui::Sender&)
{
    ui::endSheet(*WindowController::window(), ui::sheetResponse::cancel);
}

// Answers an empty string while the outlet is null, and deviceString and deviceColor guard in the
// same way. The matching setters do not, so they need a loaded window.
std::string DeviceEditor::userString() const
{
    return userName ? userName->text().toStdString() : std::string();
}

void DeviceEditor::setUserString(const std::string& text)
{
    userName->setText(QString::fromStdString(text));
}

std::string DeviceEditor::deviceString() const
{
    return deviceName ? deviceName->text().toStdString() : std::string();
}

void DeviceEditor::setDeviceString(const std::string& text)
{
    deviceName->setText(QString::fromStdString(text));
}

korvo::core::Color DeviceEditor::deviceColor() const
{
    return colorWell ? colorWell->modelColor() : korvo::core::Color();
}

void DeviceEditor::setDeviceColor(const korvo::core::Color& color)
{
    colorWell->setModelColor(color);
}

// --- the audio input-bus editor --------------------------------------------------------------------

AudioDeviceEditor::AudioDeviceEditor() : DeviceEditor(windowNibName())
{
    // The order is fixed: the window name must be registered before loadWindow asks for it, and
    // channelPopup is null until the window is loaded.
    registerInterfaceFile();
    loadWindow();
    // configureChannelPopup sets the state of the two items by hand, so automatic enabling is
    // switched off.
    channelPopup->setAutoenablesItems(false);
    channelPopup->setEnabled(true);
}

AudioDeviceEditor::~AudioDeviceEditor() = default;

const ui::ActionTable* AudioDeviceEditor::actionTable() const
{
    // The qualified call fetches the base table, where cmdCancel: and chooseColor: are listed; an
    // unqualified one would call this override again.
    static const ui::ActionTable table(DeviceEditor::actionTable(),
                                       {
                                           ui::action("chooseSource:", &AudioDeviceEditor::chooseSource),
                                           ui::action("chooseChannels:", &AudioDeviceEditor::chooseChannels),
                                           ui::action("cmdOK:", &AudioDeviceEditor::cmdOK),
                                       });
    return &table;
}

bool AudioDeviceEditor::sourceCheck()
{
    return gSourceCheck;
}

void AudioDeviceEditor::setSourceCheck(bool on)
{
    gSourceCheck = on;
}

// The editor keeps no profile member of its own; the channel view holds the profile, and without
// that view the answer is null.
std::shared_ptr<AudioDeviceProfile> AudioDeviceEditor::editedProfile() const
{
    return channelView ? channelView->currentProfile() : nullptr;
}

void AudioDeviceEditor::fillSources(AudioDeviceID device)
{
    mDevice = device;
    FillDataSourcePopupButton(*inputSource, device);
    // Taken after the pop-up is filled, so it records the source selected at opening. handleOK
    // compares against it to tell whether the user chose another.
    mSourceWhenShown = chosenSource();
}

// Answers 0 when nothing is selected. fillSources records the same 0 in that case, so a pop-up
// left without a selection counts as unchanged.
std::uint32_t AudioDeviceEditor::chosenSource() const
{
    const ui::MenuItem* item = inputSource ? inputSource->selectedItem() : nullptr;
    return item ? std::uint32_t(item->tag()) : 0;
}

void AudioDeviceEditor::showChannels(std::shared_ptr<AudioDeviceProfile> profile)
{
    channelView->editProfile(std::move(profile), true);
    channelView->setShowUnusedChannelBox(true);
}

// A null master leaves stereo disabled. The selection follows the profile whatever the item's
// state: a first input track with 2 channels asks for tag 2, Stereo. A profile without input
// tracks leaves the selection as it was.
void AudioDeviceEditor::configureChannelPopup(MasterBus* master, const AudioDeviceProfile& profile)
{
    if (ui::MenuItem* mono = channelPopup->itemAtIndex(channelPopup->indexOfItemWithTag(1)))
        mono->setEnabled(true);
    if (ui::MenuItem* stereo = channelPopup->itemAtIndex(channelPopup->indexOfItemWithTag(2)))
        stereo->setEnabled(master && master->getMaxOutputChannelCount() > 1);
    if (profile.numTracks(true) > 0)
        channelPopup->selectItemWithTag(int(profile.numChannelsOfTrackAtIndex(0, true)));
}

// The base call comes first because it loads the window and sets the name, the colour and itsView.
// If the bus is not an audio input bus or has no profile, only the title is added and the channel
// and source controls stay untouched.
void AudioDeviceEditor::displayDataForView(KRVBusView& view)
{
    DeviceEditor::displayDataForView(view);
    panelTitle->setText(QString::fromStdString(localized("Edit Inputs...")));
    auto* bus = dynamic_cast<AudioInputBus*>(view.bus());
    const auto profile = bus ? bus->profile() : nullptr;
    if (!profile)
        return;
    showChannels(profile);
    fillSources(profile->audioUnitID());
    configureChannelPopup(bus->masterBus(), *profile);
}

void AudioDeviceEditor::displayDataForNewProfile(std::shared_ptr<AudioDeviceProfile> profile)
{
    window();
    // A null view marks a new bus, which makes cmdOK skip the check against a track's inserts.
    itsView = nullptr;
    panelTitle->setText(QString::fromStdString(localized("Add Inputs...")));
    if (!profile)
        return;
    showChannels(profile);
    auto* document = mMasterBus ? dynamic_cast<InputBusDocument*>(mMasterBus->document()) : nullptr;
    // Call setMasterBus beforehand, as the count comes from that bus's document. With 3 audio
    // buses the new one takes colour index 3 and the name "Audio 4"; without a document the count
    // is 0, giving index 0 and "Audio 1".
    const std::int64_t audioBuses = document ? document->audioBusCount() : 0;
    if (const auto scheme = ApplicationServices::current().sharedColorManager().currentColorScheme())
        setDeviceColor(scheme->colorForAudioBusAtIndex(std::int32_t(audioBuses), 8));
    fillSources(profile->audioUnitID());
    setUserString(setupeditors::localizedFormat("Audio %ld", {std::to_string(audioBuses + 1)}));
    // A new bus can open with the built-in microphone already selected, in which case chooseSource
    // never runs, so the check is switched on here.
    setSourceCheck(true);
    // The pop-up shows the new track's count (mono when the outputs are mono).
    configureChannelPopup(mMasterBus, *profile);
}

// Only switches the check on; the warning itself waits for OK. Moving to another source afterwards
// leaves the check on, but canFinishEditingDialog then lets that source pass.
void AudioDeviceEditor::chooseSource(const ui::Sender&)
{
    if (chosenSource() == kBuiltInMicrophoneDataSource)
        setSourceCheck(true);
}

// Acts on the first track at once, not on OK: choosing Stereo, tag 2, resizes it to two channels.
void AudioDeviceEditor::chooseChannels(const ui::Sender&)
{
    if (const ui::MenuItem* item = channelPopup->selectedItem())
        channelView->resizeBusAtIndex(0, item->tag());
}

// Checks the channel count against the track's inserts first, then the feedback risk. A failed
// check shows an alert and returns with the sheet still open; control comes back through
// configurationWarningDidEnd or alertDidEnd. Without input tracks both checks are skipped.
void AudioDeviceEditor::cmdOK(const ui::Sender&)
{
    const auto profile = editedProfile();
    const bool hasInputs = profile && profile->numTracks(true) > 0;
    auto* bus = itsView ? dynamic_cast<AudioInputBus*>(itsView->bus()) : nullptr;
    if (bus && hasInputs) {
        const auto track = bus->trackAtIndex(0);
        const CAEffectStripBase* strip = track ? track->effectStrip() : nullptr;
        const auto config = profile->trackConfigAtIndex(0, true);
        // A nonzero status means the inserts refuse the count. If a mono track's strip refuses 2
        // channels, the profile goes from 2 back to 1 and the pop-up returns to Mono. The track is
        // not null here, because strip is set only when there is one.
        if (strip && strip->CanSetNumberChannels(std::uint32_t(config->numChannels())) != 0) {
            config->setNumChannels(track->numChannels());
            channelPopup->selectItemWithTag(int(track->numChannels()));
            ui::Alert alert;
            alert.style = ui::Alert::Style::warning;
            alert.messageText = localized("One or more audio inputs cannot have their channel configuration changed "
                                          "because it has an Audio Unit that does not support the new format.");
            alert.informativeText = localized("These inputs will revert to their original channel configuration.");
            alert.buttons = {localized("OK")};
            // The callback holds a bare this pointer, so the editor must stay alive until the
            // alert is dismissed.
            ui::Presenter::current().beginAlertSheet(alert, *WindowController::window(),
                                                     [this](int code) { configurationWarningDidEnd(code); });
            return;
        }
    }
    if (sourceCheck() && hasInputs) {
        // On false the alert is up and alertDidEnd decides about handleOK, so this branch returns
        // either way and does not fall through to the call below.
        if (canFinishEditingDialog(*WindowController::window(), *this, chosenSource()))
            handleOK();
        return;
    }
    handleOK();
}

void AudioDeviceEditor::handleOK()
{
    // The device's source changes only when the user chose another one.
    const std::uint32_t chosen = chosenSource();
    // A disabled pop-up offers no choice, so nothing is written. A failed write is only logged,
    // and the sheet still ends with the OK code.
    if (inputSource->isEnabled() && chosen != mSourceWhenShown)
        if (const Status s = SetDeviceInputDataSource(chosen, mDevice); s != 0)
            korvo::core::systemLog("Error setting the input data source: %ld", long(s));
    // The qualified name selects the base version; a plain cmdOK would dispatch to the override
    // and start the checks again.
    DeviceEditor::cmdOK({});
}

bool AudioDeviceEditor::canFinishEditingDialog(ui::Window& window, AudioDeviceEditor& editor,
                                               std::uint32_t dataSource)
{
    if (dataSource != kBuiltInMicrophoneDataSource)
        return true;
    ui::Alert alert;
    alert.style = ui::Alert::Style::warning;
    alert.messageText = localized(
        "You have selected a built-in microphone source for the input. This may result in an audio feedback loop.");
    alert.informativeText =
        localized("Adjust the volume of your input or change your input source to prevent this problem.");
    // The order matters: alertDidEnd takes the first button as a wish to stay in the sheet and
    // every other code as consent to go on.
    alert.buttons = {localized("Change Settings"), localized("OK")};
    // The user's answer arrives in the callback, so the false returned below means undecided
    // rather than refused. The editor is captured by reference and must outlive the alert.
    ui::Presenter::current().beginAlertSheet(alert, window, [&editor](int code) { editor.alertDidEnd(code); });
    return false;
}

// Goes straight to handleOK, since cmdOK would raise the same warning again.
void AudioDeviceEditor::alertDidEnd(int returnCode)
{
    if (returnCode != ui::alertResponse::firstButton)
        handleOK();
}

// By now cmdOK has put the track's own count back into the profile, and showing that profile again
// brings the channel view into line with it. The code is ignored because the alert has a single
// button.
void AudioDeviceEditor::configurationWarningDidEnd(int)
{
    if (const auto profile = editedProfile())
        showChannels(profile);
}
