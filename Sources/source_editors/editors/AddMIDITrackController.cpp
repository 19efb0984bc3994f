/*
 * Runs the sheet that adds an instrument track, from filling its two pop-ups to building the
 * profile and configuration data that describe the choice. loadSessions hands the catalogue's list
 * to processMusicDeviceList, at once or when the scan notification arrives, and that picks an
 * entry for configureEditorForSource. There the unit is opened and trimmed, and theUnit, mData,
 * newProfile and the editor pointers are replaced together. getEndpointList runs on a later pass
 * and configures again, so that the profile carries the selected MIDI source. Observers of the
 * editors must go before the editors are cleaned up.
 */
#include "Sources/source_editors/editors/AddMIDITrackController.h"

#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIEndpointPopup.h"
#include "Sources/Model/Document/ApplicationServices.h"
#include "Sources/Model/Document/InputBusDocument.h"
#include "Sources/MixerView/Controls/MixerHierarchicalPopupButton.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/KRVColorManager.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/SourceEditors/AddSourceConfigurationData.h"
#include "Sources/source_editors/editors/AUChannelSubEditors.h"
#include "Sources/source_editors/editors/AddSheetLayout.h"
#include "Sources/source_editors/editors/EditorText.h"
#include "platform/core/Log.h"
#include "platform/ui/ColorWell.h"
#include "platform/ui/Modal.h"
#include "platform/ui/PopUpButton.h"
#include "platform/units/GMInstrument.h"

#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

namespace ui = korvo::ui;
using korvo::Status;
using korvo::core::systemLog;
using setupeditors::localized;

namespace {

void registerInterfaceFile()
{
    // The initializer of a function-local static runs once, so later controllers reuse the first
    // registration. The builder captures nothing and asks the loader for its owner, which lets one
    // builder serve each controller.
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(AddMIDITrackController::windowNibName(), [](ui::InterfaceLoader& file) {
            auto& owner = file.owner<AddMIDITrackController>();
            addsheet::InstrumentRow row;
            // Passing a row is what makes the shared layout add the MIDI source line. Its two
            // widgets come back through the row because the base class has no outlets for them.
            addsheet::build(file, owner, &row);
            owner.endpointPopup = row.endpointPopup;
            owner.progressIndicator = row.progressIndicator;
        });
        return true;
    }();
    (void)registered;
}

} // namespace

bool isGeneralMIDIInstrument(const CAComponentDescription& description)
{
    return description.Matches(CAComponentDescription(korvo::units::GMInstrument::componentDescription));
}

// The base gets the name before the builder is registered under it, so the window must not be
// loaded until this body has run.
AddMIDITrackController::AddMIDITrackController() : AddAUSourceController(windowNibName())
{
    registerInterfaceFile();
}

AddMIDITrackController::~AddMIDITrackController()
{
    // The handlers of these observers capture this, so they are dropped before the rest of the
    // controller goes.
    scanObservation_.reset();
    willPopUpObservation_.reset();
    countObservations_.clear();
    // The next add sheet opens with the details hidden.
    setRememberedDetailsShown(false);
}

const ui::ActionTable* AddMIDITrackController::actionTable() const
{
    // Extends the base table, and lists performOK: again with this class's method. The table is
    // static, so the returned pointer outlives the controller.
    static const ui::ActionTable table(AddAUSourceController::actionTable(),
                                       {
                                           ui::action("selectEndpoint:", &AddMIDITrackController::selectEndpoint),
                                           ui::action("performOK:", &AddMIDITrackController::performOK),
                                       });
    return &table;
}

// Null until an instrument has been configured, so callers must test the result.
std::shared_ptr<MusicDeviceProfile> AddMIDITrackController::musicProfile() const
{
    return std::dynamic_pointer_cast<MusicDeviceProfile>(newProfile);
}

std::shared_ptr<MidiEndpointProfile> AddMIDITrackController::chosenEndpoint() const
{
    return endpointPopup ? MIDIEndpointPopup::profileOfSelectedItem(*endpointPopup) : nullptr;
}

// --- loading -----------------------------------------------------------------------------------------------

void AddMIDITrackController::windowDidLoad()
{
    endpointPopup->setTarget(this);
    endpointPopup->setAction("selectEndpoint:");
    // The list is refilled just before the menu opens, so sources that came or went since the last
    // fill are reflected.
    willPopUpObservation_ = korvo::app::NotificationCenter::defaultCenter().observe(
        ui::PopUpButton::willPopUpNotification, endpointPopup,
        [this](const korvo::app::Notification&) { rebuildSourcePopup(); });
    AddAUSourceController::windowDidLoad();
    progressIndicator->show();
    // Comes after the base's load, so nothing done there leaves OK enabled.
    // configureEditorForSource enables it again once there is an entry.
    okButton->setEnabled(false);
    korvo::app::performOnMainThread(guard_, [this] { getEndpointList(); });
}

void AddMIDITrackController::getEndpointList()
{
    MIDIEndpointPopup::updateMidiEndpointPopup(*endpointPopup, 0, true);
    if (endpointPopup->isEnabled() && endpointPopup->numberOfItems() > 0) {
        // While only a text is shown there may be no entry behind the selection; the cast then
        // gives null, and configuring with null keeps OK disabled and returns -1.
        const auto entry = std::dynamic_pointer_cast<AUSource>(sourcePopup->objectForSelectedItem());
        configureEditorForSource(entry);
    }
    progressIndicator->hide();
}

void AddMIDITrackController::rebuildSourcePopup()
{
    // Read the choice before the refill replaces the items. A specific source is passed as its
    // endpoint with false, "any" as 0 with true, and no choice as 0 with false.
    const auto chosen = chosenEndpoint();
    MIDIEndpointPopup::updateMidiEndpointPopup(*endpointPopup, chosen && !chosen->isAny() ? chosen->endpoint() : 0,
                                               chosen && chosen->isAny());
}

// Changes the existing profile in place, so the unit is not reopened and edits to its channels
// stay. Before the first profile exists nothing is stored; configureEditorForSource reads the
// pop-up itself.
void AddMIDITrackController::selectEndpoint(const ui::Sender&)
{
    if (const auto profile = musicProfile())
        profile->setEndpointProfile(chosenEndpoint());
}

void AddMIDITrackController::loadSessions()
{
    sourcePopup->setEnabled(false);
    showOnlyTextInSourcePopup(setupeditors::formatted(localized("Loading%@"), {"\u2026"}));
    const auto catalogue = InsertEffectManager::applicationCatalogue();
    const MusicDeviceList* list = catalogue ? catalogue->musicDeviceHeirarchicalList() : nullptr;
    // Wait only if a scan is under way. With no list and no scan, or no catalogue, the null list
    // goes on to processMusicDeviceList, which reports that nothing was found.
    if (!list && catalogue && catalogue->isSearchingForMusicDevices()) {
        // Holding this observation is also what makes isLoadingInstruments() answer true.
        scanObservation_ = korvo::app::NotificationCenter::defaultCenter().observe(
            kMusicDeviceScanCompleteNotification, nullptr,
            [this](const korvo::app::Notification& n) { priv_MusicDeviceScanComplete(n); });
        return;
    }
    processMusicDeviceList(list);
}

void AddMIDITrackController::priv_MusicDeviceScanComplete(const korvo::app::Notification&)
{
    // Makes the handler one-shot and ends the loading state before the pop-up is filled.
    scanObservation_.reset();
    // The catalogue holds the list the notification announces.
    const auto catalogue = InsertEffectManager::applicationCatalogue();
    processMusicDeviceList(catalogue ? catalogue->musicDeviceHeirarchicalList() : nullptr);
}

void AddMIDITrackController::processMusicDeviceList(const MusicDeviceList* list)
{
    sourcePopup->removeAllItems();
    // Without an output bus the limit is 0, which admits neither the 1-channel nor the 2-channel
    // groups, so the sheet ends up with no instrument.
    const std::int64_t maximum = mMasterBus ? mMasterBus->getMaxOutputChannelCount() : 0;
    FilteredSourceList filtered;
    if (list)
        filtered = filterDeviceList(*list, maximum);
    fillSourcePopup(filtered);

    // The General MIDI instrument, else the first entry of the last group walked.
    std::shared_ptr<AUSource> generalMIDI;
    std::shared_ptr<AUSource> first;
    // Returns true to stop the walk at the General MIDI instrument. Otherwise each non-empty group
    // overwrites first: with groups A {a1, a2} and B {b1}, first ends as b1, but if a2 is the
    // General MIDI instrument the walk stops in A and a2 wins.
    const auto walk = [&](const std::vector<std::shared_ptr<AUSource>>& entries) {
        if (!entries.empty())
            first = entries.front();
        for (const auto& entry : entries)
            if (isGeneralMIDIInstrument(entry->component().Desc())) {
                generalMIDI = entry;
                return true;
            }
        return false;
    };
    // An empty result also counts as flat; the walk then finds nothing and selected stays null.
    if (filtered.isFlat()) {
        walk(filtered.flat);
    } else {
        for (const auto& [maker, entries] : filtered.groups)
            if (walk(entries))
                break;
    }
    const auto selected = generalMIDI ? generalMIDI : first;
    sourcePopup->setEnabled(true);
    okButton->setEnabled(true);
    if (selected) {
        sourcePopup->selectItemWithObject(selected.get());
    } else {
        showOnlyTextInSourcePopup(localized("No AU Instruments found"));
        sourcePopup->setEnabled(false);
        okButton->setEnabled(false);
    }
    // Also called with null, which disables the disclosure button and closes the details.
    configureEditorForSource(selected);
}

// --- configuring for an instrument --------------------------------------------------------------------------

void AddMIDITrackController::removeInputsOfAU(CAAudioUnit& unit) const
{
    // A fixed input scope is left as it is. A failure to empty a dynamic one is only logged, and
    // configuration goes on with whatever elements the unit reports.
    if (!unit.IsScopeDynamic(korvo::au::Scope::input))
        return;
    if (const Status s = unit.ConfigureDynamicScope(korvo::au::Scope::input, 0, nullptr,
                                                    mMasterBus ? mMasterBus->sampleRate() : 0);
        s != 0)
        systemLog("Error configuring dynamic input to no elements: %ld", long(s));
}

// Rebuilds the observers for the current pair of editors. Each one is bound to its editor object,
// so other editors' notifications do not arrive here.
void AddMIDITrackController::observeChannelCounts()
{
    countObservations_.clear();
    for (ChannelSubEditor* editor : {inputEditor, outputEditor})
        if (editor)
            countObservations_.push_back(korvo::app::NotificationCenter::defaultCenter().observe(
                kBasicChannelEditorChannelCountChangedNotification, editor,
                [this](const korvo::app::Notification& n) { handleChannelCountChanged(n); }));
}

// Returns 0 on success, -1 without an entry, or the status of a failed open. On both failures
// theUnit, mData, newProfile and the editors stay as they were, though the buttons, and for a
// failed open the colour and number, have already been updated.
Status AddMIDITrackController::configureEditorForSource(const std::shared_ptr<AUSource>& entry)
{
    setDisclosure(rememberedDetailsShown());
    okButton->setEnabled(entry != nullptr);
    toggleButton->setEnabled(entry != nullptr);
    captureGeometry();
    if (!entry) {
        setDisclosure(false);
        return -1;
    }
    const auto* document = inputDocument();
    // The count serves as the index of the bus to come: with 3 MIDI buses the colour is that of
    // index 3 and the instrument number is 4.
    const std::int64_t instruments = document ? document->midiBusCount() : 0;
    if (const auto scheme = ApplicationServices::current().sharedColorManager().currentColorScheme())
        trackColor->setModelColor(scheme->colorForMidiBusAtIndex(std::int32_t(instruments), 8));
    SetAddAUSourceInstrumentNumber(std::int32_t(instruments + 1));
    if (!subController)
        subController = std::make_unique<AUEditorViewController>();

    // The new instrument opens first: when it cannot, the sheet keeps the one it has.
    CAAudioUnit opened;
    if (const Status s = CAAudioUnit::Open(entry->component(), opened); s != 0)
        return s;
    // Drop the observers first, so that cleaning up an editor cannot call back into
    // handleChannelCountChanged.
    countObservations_.clear();
    for (ChannelSubEditor* editor : {outputEditor, inputEditor})
        if (editor)
            editor->cleanup();
    // Both are cleared because the branches below need not set both: the General MIDI branch
    // leaves inputEditor null.
    inputEditor = outputEditor = nullptr;
    theUnit = opened;

    removeEditorViews(*configurationView);
    // Trim before the profiles are read from the unit, or they and mData would describe elements
    // that are about to disappear.
    limitOutputsOfAU(theUnit);
    removeInputsOfAU(theUnit);
    const auto input = AUChannelConfigurationProfile::initWithAudioUnit(theUnit, true);
    const auto output = AUChannelConfigurationProfile::initWithAudioUnit(theUnit, false);
    mData = AddMIDITrackCreateDataForAudioUnit(theUnit, input.get(), *output);

    // The input and output objects given to this profile are the same ones the sub-editors are
    // configured with below.
    auto profile = MusicDeviceProfile::initWithEndpointProfile(chosenEndpoint());
    profile->setSource(entry);
    profile->setOutputConfiguration(output);
    profile->setInputConfiguration(input);
    newProfile = profile;

    if (isGeneralMIDIInstrument(entry->component().Desc())) {
        DLSSubEditor* dls = subController->getDLSEditor();
        outputEditor = dls;
        // The extra height must be set before fitConfigurationArea, which sizes the area from it.
        // An editor 100 points tall gives 111.
        setExpandedExtra(10 + dls->editorView()->frame().size.height + 1);
        addsheet::fitConfigurationArea(*this);
        placeEditorView(*configurationView, *dls->editorView(), {25, 10});
        dls->configureAUEditorForProfile(output, this);
    } else {
        BasicAUChannelSubEditor* outputs = subController->getOutputEditorForProfile(*output);
        // A dynamic scope gets an input editor even with no elements, since removeInputsOfAU has
        // just emptied it and the user adds them there.
        BasicAUChannelSubEditor* inputs = input->numElements() > 0 || input->isDynamic()
                                              ? subController->getInputEditorForProfile(*input)
                                              : nullptr;
        const double inHeight = inputs ? inputs->editorView()->frame().size.height : 0;
        const double outHeight = outputs->editorView()->frame().size.height;
        // With inputs 60 and outputs 100 points tall this is 1 + 68 + 8 + 100 = 177, and the
        // outputs start at 10 + 60 + 8 = 78. Without inputs it is 109, and the outputs start at
        // 10.
        setExpandedExtra(1 + (inputs ? inHeight + 8 : 0) + 8 + outHeight);
        addsheet::fitConfigurationArea(*this);
        if (inputs) {
            placeEditorView(*configurationView, *inputs->editorView(), {25, 10});
            inputs->configureAUEditorForProfile(input, this);
        }
        placeEditorView(*configurationView, *outputs->editorView(), {25, inputs ? 10 + inHeight + 8 : 10});
        outputs->configureAUEditorForProfile(output, this);
        inputEditor = inputs;
        outputEditor = outputs;
        // Observing starts after both editors are configured, so counts set during setup trigger
        // no refresh. Without inputs there is no other side to keep in step.
        if (inputs)
            observeChannelCounts();
    }
    if (rememberedDetailsShown())
        showDetails(true);
    isInited = true;
    return 0;
}

void AddMIDITrackController::handleChannelCountChanged(const korvo::app::Notification& notification)
{
    ChannelSubEditor* other = nullptr;
    if (notification.object == static_cast<const void*>(inputEditor))
        other = outputEditor;
    else if (notification.object == static_cast<const void*>(outputEditor))
        other = inputEditor;
    // The cast also covers a null other, when the notification came from neither editor.
    if (auto* basic = dynamic_cast<BasicAUChannelSubEditor*>(other))
        basic->priv_populateChannelSelectionPopup();
}

// --- ending -------------------------------------------------------------------------------------------------

void AddMIDITrackController::performOK(const ui::Sender&)
{
    // A name still being typed in either editor is kept.
    for (ChannelSubEditor* editor : {outputEditor, inputEditor})
        if (editor)
            editor->editorClosing();
    // Ends the sheet last, so pending edits are in place before the sheet's completion code reads
    // the results.
    ui::endSheet(*window(), ui::sheetResponse::ok);
}

void AddMIDITrackController::windowDidBecomeKey()
{
    // With a unit already open, returning to the window must not reset the user's choices.
    if (theUnit.IsValid())
        return;
    selectSource({});
    MIDIEndpointPopup::updateMidiEndpointPopup(*endpointPopup, 0, true);
}

void AddMIDITrackController::cleanup()
{
    // Observers and the input pointer go before the base forgets the sub-editors, so neither is
    // left referring to one that is gone.
    countObservations_.clear();
    inputEditor = nullptr;
    AddAUSourceController::cleanup();
}
