/*
 * Runs the edit sheets for a generator and for an instrument: it builds their windows in code,
 * shows the unit's channel configuration through sub-editors, and hands OK and Cancel on to
 * DeviceEditor. Showing a bus drops what was held for the previous one, takes the bus's profile,
 * reads the engine's connections into configuration data, then sizes the configuration area and
 * places the sub-editors in it. The sub-editors call back here for element types and channel
 * counts, so profile and data must be set before they are configured. The instrument sheet adds an
 * input side and a MIDI source, which changes at once and is put back on Cancel.
 */
#include "Sources/source_editors/editors/AUSourceEditor.h"

#include "Sources/AUInspector/AUInspector.h"
#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIEndpointPopup.h"
#include "Sources/AUInspector/InspectorStrings.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Sections/StripInspectorManager.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SourceProfiles.h"
#include "Sources/MixerView/Editors/SheetStyle.h"
#include "Sources/Model/SourceEditors/AUConfigurationData.h"
#include "Sources/source_editors/editors/AUChannelSubEditors.h"
#include "Sources/source_editors/editors/AddMIDITrackController.h"
#include "Sources/source_editors/editors/EditorSheets.h"
#include "Sources/source_editors/editors/EditorText.h"
#include "Sources/source_editors/editors/SideChainEditor.h"
#include "engine/CAEAUSource.h"
#include "engine/CAETrack.h"
#include "engine/UnitConnectionInfo.h"
#include "platform/app/Localization.h"
#include "platform/core/Log.h"
#include "platform/ui/ColorWell.h"
#include "platform/ui/Control.h"
#include "platform/ui/Modal.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Window.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace ui = korvo::ui;
using korvo::Status;
using korvo::core::systemLog;
using setupeditors::localized;

namespace {

constexpr int kWidth = 520;
constexpr int kBand = setupeditors::kButtonBandHeight;
constexpr int kRowHeight = 26;

// The sheet: heading, name and colour (and, for an instrument, its MIDI
// source and the MIDI editor button), the configuration area, the buttons.
void buildSheet(ui::InterfaceLoader& file, AUSourceEditor& owner, MIDIDeviceEditor* instrument)
{
    // The owner's outlets are filled here while y walks down the rows, so a new row must advance y
    // before areaTop is computed from it. The non-null instrument pointer is what adds the MIDI
    // row; the owner reference is the same object in that case.
    auto* window = file.addWindow(new ui::Window(ui::Window::Style::utility));
    window->setTitle(localized(instrument ? "Edit Instrument" : "Edit Generator"));
    auto* content = window->contentView();
    auto* heading = new QLabel(QString::fromStdString(localized(instrument ? "Edit Instrument" : "Edit Generator")),
                               content);
    korvo::mixer::styleSheetHeading(*heading);
    heading->setGeometry(20, 12, kWidth - 40, 20);
    const auto label = [content](const char* key, int y) { setupeditors::addFieldLabel(content, key, y); };
    int y = 44;
    label("Name:", y);
    owner.userName = new QLineEdit(content);
    owner.userName->setGeometry(128, y, 260, kRowHeight);
    y += kRowHeight + 6;
    label("Colour:", y);
    owner.colorWell = new ui::ColorWell(content);
    owner.colorWell->setGeometry(128, y, 52, kRowHeight);
    if (instrument) {
        y += kRowHeight + 6;
        label("MIDI Source:", y);
        instrument->midiSourcePopup = new ui::PopUpButton(content);
        instrument->midiSourcePopup->setGeometry(128, y, 240, kRowHeight);
        // Target and action are matched by name: these strings must equal the entries in
        // MIDIDeviceEditor's action table.
        instrument->midiSourcePopup->setTarget(instrument);
        instrument->midiSourcePopup->setAction("selectInputSource:");
        instrument->showParamsButton =
            new QPushButton(QString::fromStdString(korvo::app::localizedString("MIDI Editor", "AUInspector") + "\u2026"), content);
        instrument->showParamsButton->setGeometry(376, y, 124, kRowHeight);
        ui::connectAction(instrument->showParamsButton, &QPushButton::clicked, instrument, "showThruParams:");
    }
    // These two outlets get labels that stay hidden, so they are valid pointers but take no room
    // in the layout.
    owner.deviceName = new QLabel(content);
    owner.deviceTracks = new QLabel(content);
    owner.deviceName->hide();
    owner.deviceTracks->hide();
    // For a generator this is 44 + 32 + 26 + 8 = 110; the extra MIDI row of 32 makes it 142 for an
    // instrument.
    const int areaTop = y + kRowHeight + 8;

    // The area starts with no height. Showing a bus grows it through resizeEditorArea, which moves
    // the button band and the window's bottom edge along.
    owner.configurationView = new ui::View(content);
    owner.configurationView->setGeometry(0, areaTop, kWidth, 0);
    const auto buttons = setupeditors::addButtonBand(content, kWidth, areaTop, owner, "cmdOK:", "cmdCancel:");
    owner.okButton = buttons.ok;
    owner.cancelButton = buttons.cancel;
    window->setContentSize({double(kWidth), double(areaTop + kBand)});
    korvo::mixer::applySheetLook(*window);
    owner.setWindow(window);
}

void registerInterfaceFiles()
{
    // The static's initializer runs once per process, so making many editors registers each
    // builder a single time.
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(AUSourceEditor::windowNibName(), [](ui::InterfaceLoader& file) {
            buildSheet(file, file.owner<AUSourceEditor>(), nullptr);
        });
        ui::InterfaceRegistry::shared().add(MIDIDeviceEditor::windowNibName(), [](ui::InterfaceLoader& file) {
            auto& owner = file.owner<MIDIDeviceEditor>();
            buildSheet(file, owner, &owner);
        });
        return true;
    }();
    (void)registered;
}


} // namespace

// --- generators -----------------------------------------------------------------------------------------

AUSourceEditor::AUSourceEditor() : AUSourceEditor(windowNibName()) {}

// Registration happens in the body, after the DeviceEditor constructor, so the window must not be
// asked for until construction is past this point.
AUSourceEditor::AUSourceEditor(std::string nibName) : DeviceEditor(std::move(nibName))
{
    registerInterfaceFiles();
}

// outputEditor is a plain pointer into what subController owns, so it must not be used after the
// reset.
AUSourceEditor::~AUSourceEditor()
{
    // The sub-editors' views go before the window that shows them.
    subController.reset();
}

const ui::ActionTable* AUSourceEditor::actionTable() const
{
    // Names not found here fall to DeviceEditor's table, which is where the generator sheet's
    // "cmdCancel:" goes.
    static const ui::ActionTable table(DeviceEditor::actionTable(), {
                                                                        ui::action("cmdOK:", &AUSourceEditor::cmdOK),
                                                                    });
    return &table;
}

// Null when no view has been shown yet or when its bus is of another kind; the accessors below
// pass that on as null or an empty string.
AUInputBus* AUSourceEditor::editedBus() const
{
    return itsView ? dynamic_cast<AUInputBus*>(itsView->bus()) : nullptr;
}

// The unit is reached through the bus's first input track, so a bus without one has no unit here.
const CAAudioUnit* AUSourceEditor::au() const
{
    AUInputBus* bus = editedBus();
    const auto first = bus ? bus->inputTrackAtIndex(0) : nullptr;
    return first ? first->getAURef() : nullptr;
}

// A valid unit is not enough: node 0 and the bare-instance marker both mean there is no graph
// node, and then the sheet shows no configuration.
bool AUSourceEditor::unitIsInGraph() const
{
    const CAAudioUnit* unit = au();
    return unit && unit->IsValid() && unit->GetAUNode() != 0 && unit->GetAUNode() != CAAudioUnit::kBareInstanceNode;
}

std::string AUSourceEditor::auName() const
{
    AUInputBus* bus = editedBus();
    return bus ? bus->auName() : std::string();
}

MasterBus* AUSourceEditor::masterBus() const
{
    AUInputBus* bus = editedBus();
    return bus ? bus->masterBus() : nullptr;
}

Track* AUSourceEditor::track() const
{
    AUInputBus* bus = editedBus();
    return bus ? bus->trackAtIndex(0).get() : nullptr;
}

// The sub-editor is cleaned up while its pointer is still held, then its view is taken out of the
// area without being destroyed, since subController reuses it for the next bus. An instrument's
// inputEditor is not touched here; MIDIDeviceEditor clears that itself.
void AUSourceEditor::forgetEditors()
{
    if (outputEditor)
        outputEditor->cleanup();
    outputEditor = nullptr;
    mData.reset();
    newProfile.reset();
    if (configurationView)
        removeEditorViews(*configurationView);
}

void AUSourceEditor::displayDataForView(KRVBusView& view)
{
    DeviceEditor::displayDataForView(view);
    if (!subController)
        subController = std::make_unique<AUEditorViewController>();
    AUInputBus* bus = editedBus();
    // Nothing of a previous bus may be applied to this one.
    forgetEditors();
    // Leaving here keeps the area empty and outputEditor null, so OK skips the sub-editor and the
    // owner callbacks answer with 0, nothing or no effect.
    if (!bus || !unitIsInGraph())
        return;
    newProfile = bus->profile();
    const auto output = newProfile ? newProfile->getOutputConfiguration() : nullptr;
    if (!output)
        return;
    // Must precede configureAUEditorForProfile below, because typeOfElementAtIndex answers from
    // mData.
    mData = priv_createDataForBus(*bus, output.get());
    BasicAUChannelSubEditor* editor = subController->getOutputEditorForProfile(*output);
    outputEditor = editor;
    ui::View& editorView = *editor->editorView();
    // The area is sized before placing because the origin counts from its bottom edge. A view 200
    // high gives an area of 215, with 10 free below and 5 above.
    resizeEditorArea(*WindowController::window(), *configurationView, okButton->parentWidget(),
                     editorView.frame().size.height + 15);
    placeEditorView(*configurationView, editorView, {25, 10});
    editor->configureAUEditorForProfile(output, this);
}

// Marks every output element as unconnected first, then overwrites those the engine reports as
// feeding a track. With two elements and a single track entry for element 1, element 0 stays kNone
// and element 1 becomes kTrack with the track's name. A null profile skips the first pass.
std::shared_ptr<AUConfigurationData> AUSourceEditor::priv_createDataForBus(AUInputBus& bus,
                                                                          const AUChannelConfigurationProfile* outputs)
{
    auto data = AUConfigurationData::init();
    for (std::int64_t e = 0; outputs && e < outputs->numElements(); ++e)
        data->setTypeOfDataObject(AUConfigurationData::kNone, e, false);
    CAEAUSource* source = bus.auSource();
    setupeditors::OwnedConnections list;
    const Status s = source ? source->GetOutputConnections(&list.info) : Status(-50);
    // A missing source, an error and a null list all end here: the failure is logged and the sheet
    // still opens, with its elements shown as unconnected.
    if (s != 0 || !list.info) {
        systemLog("Error getting Output Info: %ld", long(s));
        return data;
    }
    for (std::uint32_t i = 0; i < list.info->GetCount(); ++i) {
        const UnitConnectionInfo::Entry* e = list.info->GetEntry(i);
        if (e->mKind != UnitConnectionInfo::kTrack)
            continue;
        data->setTypeOfDataObject(AUConfigurationData::kTrack, e->mElement, false);
        // A track without a name is stored as no name at all, which is kept distinct from an empty
        // one.
        const korvo::core::String* name = e->mTrack ? e->mTrack->GetName() : nullptr;
        data->setDataObjectName(name ? std::optional<std::string>(name->utf8()) : std::nullopt, e->mElement, false);
    }
    return data;
}

void AUSourceEditor::cmdOK(const ui::Sender& sender)
{
    // Closing the sub-editor stores a name still being typed; after the base class has handled OK
    // it would come too late.
    if (outputEditor)
        outputEditor->editorClosing();
    DeviceEditor::cmdOK(sender);
}

// outputEditor and mData are kept until the next forgetEditors, which cleans the same sub-editor
// up again, so its cleanup must bear being called twice. With newProfile gone, later channel-count
// questions get no answer and changes are ignored.
void AUSourceEditor::cleanup()
{
    if (outputEditor)
        outputEditor->cleanup();
    newProfile.reset();
}

std::int64_t AUSourceEditor::typeOfElementAtIndex(std::int64_t index, bool isInput)
{
    return mData ? mData->typeOfDataObjectForElement(index, isInput) : 0;
}

// No value means there is no profile to ask about, while an empty list is an answer that permits
// no count. Both sides' profiles are passed whichever side is asked about, and a missing output
// bus counts as a maximum of 0 channels.
std::optional<std::vector<std::int64_t>> AUSourceEditor::allowedChannelsOfElementAtIndex(std::int64_t index,
                                                                                        bool isInput)
{
    if (!newProfile)
        return std::nullopt;
    MasterBus* master = masterBus();
    return SideChainEditor::allowedChannelsOfElementAtIndex(
        index, newProfile->getInputConfiguration().get(), newProfile->getOutputConfiguration().get(), au(),
        master ? master->getMaxOutputChannelCount() : 0, isInput, false);
}

// No answer and an empty list both make the count fixed.
bool AUSourceEditor::numChannelsEditableOfElementAtIndex(std::int64_t index, bool isInput)
{
    const auto allowed = allowedChannelsOfElementAtIndex(index, isInput);
    return allowed && !allowed->empty();
}

// Writes into the side's profile without checking the count; callers are expected to pick it from
// allowedChannelsOfElementAtIndex. A unit lacking that side is ignored.
void AUSourceEditor::setNumChannels(std::int64_t channels, std::int64_t index, bool isInput)
{
    if (!newProfile)
        return;
    const auto profile = isInput ? newProfile->getInputConfiguration() : newProfile->getOutputConfiguration();
    if (profile)
        profile->setNumChannels(channels, index);
}

// --- instruments ----------------------------------------------------------------------------------------

MIDIDeviceEditor::MIDIDeviceEditor() : AUSourceEditor(windowNibName())
{
    mInspectorManager = makeStripInspectorManager();
}

MIDIDeviceEditor::~MIDIDeviceEditor() = default;

// Entries here are looked up before those of AUSourceEditor, so OK and Cancel reach the
// instrument's own handlers.
const ui::ActionTable* MIDIDeviceEditor::actionTable() const
{
    static const ui::ActionTable table(AUSourceEditor::actionTable(),
                                       {
                                           ui::action("selectInputSource:", &MIDIDeviceEditor::selectInputSource),
                                           ui::action("showThruParams:", &MIDIDeviceEditor::showThruParams),
                                           ui::action("cmdOK:", &MIDIDeviceEditor::cmdOK),
                                           ui::action("cmdCancel:", &MIDIDeviceEditor::cmdCancel),
                                       });
    return &table;
}

MidiInputBus* MIDIDeviceEditor::editedInstrument() const
{
    return itsView ? dynamic_cast<MidiInputBus*>(itsView->bus()) : nullptr;
}

// Does the whole job itself instead of calling AUSourceEditor's version, so a change to the
// showing steps there has to be made here too. window() comes first so that the sheet and its
// outlets, such as midiSourcePopup, exist before they are used.
void MIDIDeviceEditor::displayDataForView(KRVBusView& view)
{
    window();
    itsView = &view;
    const KRVTrackView* first = view.trackViewAtIndex(0);
    setUserString(first ? first->trackName() : std::string());
    setDeviceColor(ColorScheme::createBlendedColorForTranslucentTrackColor(view.busColor()));
    MidiInputBus* bus = editedInstrument();
    // Dropped before switching buses, so that a source change on the previous bus no longer
    // refreshes this pop-up.
    sourceObservation_.reset();
    if (inputEditor)
        inputEditor->cleanup();
    inputEditor = nullptr;
    if (bus) {
        MIDIEndpointPopup::updateMidiEndpointPopup(*midiSourcePopup, bus->endpoint(), bus->endpointIsAny());
        mPreviousEndpointIndex = midiSourcePopup->indexOfSelectedItem();
        // The starting point for Cancel, taken before the user can change the source, since pop-up
        // choices go to the bus at once.
        mSourceWhenShown = Source{bus->endpointIsAny(), bus->endpoint()};
    }
    if (!subController)
        subController = std::make_unique<AUEditorViewController>();
    forgetEditors();
    // Registered before the return below, so the MIDI source row keeps following the bus even when
    // the unit has no graph node and no configuration is shown.
    if (bus)
        sourceObservation_ = korvo::app::NotificationCenter::defaultCenter().observe(
            modelnotification::kMidiSourceChanged, static_cast<const void*>(bus),
            [this](const korvo::app::Notification&) { handleMidiSourceChange(); });
    if (!bus || !unitIsInGraph())
        return;

    const auto profile = bus->profile();
    newProfile = profile;
    const auto output = profile ? profile->getOutputConfiguration() : nullptr;
    const auto input = profile ? profile->getInputConfiguration() : nullptr;
    if (!output)
        return;
    mData = priv_createDataForBus(*bus, input.get(), output.get());
    ui::Window& w = *WindowController::window();
    QWidget* buttons = okButton->parentWidget();
    const CAAudioUnit* unit = au();
    // The General MIDI instrument gets its own mix or send editor for the outputs and no input
    // editor, whatever its input profile holds.
    if (unit && isGeneralMIDIInstrument(unit->Desc())) {
        DLSSubEditor* dls = subController->getDLSEditor();
        outputEditor = dls;
        resizeEditorArea(w, *configurationView, buttons, dls->editorView()->frame().size.height + 20);
        placeEditorView(*configurationView, *dls->editorView(), {25, 10});
        dls->configureAUEditorForProfile(output, this);
        return;
    }
    BasicAUChannelSubEditor* outputs = subController->getOutputEditorForProfile(*output);
    outputEditor = outputs;
    const double outHeight = outputs->editorView()->frame().size.height;
    // A unit without input elements shows its outputs alone and leaves inputEditor null, which the
    // OK and cleanup paths check for.
    if (!input || input->numElements() == 0) {
        resizeEditorArea(w, *configurationView, buttons, 20 + 8 + outHeight);
        placeEditorView(*configurationView, *outputs->editorView(), {25, 10});
        outputs->configureAUEditorForProfile(output, this);
        return;
    }
    BasicAUChannelSubEditor* inputs = subController->getInputEditorForProfile(*input);
    inputEditor = inputs;
    const double inHeight = inputs->editorView()->frame().size.height;
    // Inputs sit at the bottom and outputs above them, 8 apart, with 10 free at each end. Heights
    // of 150 and 200 give an area of 378: inputs span 10 to 160 and outputs 168 to 368.
    resizeEditorArea(w, *configurationView, buttons, 20 + inHeight + 8 + outHeight);
    placeEditorView(*configurationView, *inputs->editorView(), {25, 10});
    inputs->configureAUEditorForProfile(input, this);
    placeEditorView(*configurationView, *outputs->editorView(), {25, 10 + inHeight + 8});
    outputs->configureAUEditorForProfile(output, this);
}

// The base version fills the output side; this adds the inputs in the same way, starting as kNone.
// A unit without input elements returns before the engine is asked, so no error is logged for it.
std::shared_ptr<AUConfigurationData> MIDIDeviceEditor::priv_createDataForBus(
    MidiInputBus& bus, const AUChannelConfigurationProfile* inputs, const AUChannelConfigurationProfile* outputs)
{
    auto data = AUSourceEditor::priv_createDataForBus(bus, outputs);
    const std::int64_t elements = inputs ? inputs->numElements() : 0;
    for (std::int64_t e = 0; e < elements; ++e)
        data->setTypeOfDataObject(AUConfigurationData::kNone, e, true);
    if (elements == 0)
        return data;
    CAEAUSource* source = bus.auSource();
    setupeditors::OwnedConnections list;
    const Status s = source ? source->GetInputConnections(&list.info) : Status(-50);
    if (s != 0) {
        systemLog("Error getting Input Info: %ld", long(s));
        return data;
    }
    // Unlike for outputs, a null list with a zero status is accepted quietly as no connections.
    // Entries other than device channels leave their element as kNone.
    for (std::uint32_t i = 0; list.info && i < list.info->GetCount(); ++i) {
        const UnitConnectionInfo::Entry* e = list.info->GetEntry(i);
        if (e->mKind == UnitConnectionInfo::kDeviceChannels)
            data->setDataObjectStartChannel(e->mStartChannel, e->mNumChannels, e->mElement, true);
    }
    return data;
}

// Applies the choice to the bus immediately, without waiting for OK. A selection with no profile
// sets a null source.
void MIDIDeviceEditor::selectInputSource(const ui::Sender&)
{
    MidiInputBus* bus = editedInstrument();
    if (!bus)
        return;
    const auto profile = MIDIEndpointPopup::profileOfSelectedItem(*midiSourcePopup);
    if (profile && profile->isAny())
        bus->changeMIDISourceToAny();
    else
        bus->changeMIDISource(profile ? profile->sourceController() : nullptr);
}

// Brings the pop-up in line with the bus when its source changes. mSourceWhenShown is left alone,
// so Cancel still returns to the source the sheet opened with.
void MIDIDeviceEditor::handleMidiSourceChange()
{
    MidiInputBus* bus = editedInstrument();
    if (!bus)
        return;
    MIDIEndpointPopup::updateMidiEndpointPopup(*midiSourcePopup, bus->endpoint(), bus->endpointIsAny());
    mPreviousEndpointIndex = midiSourcePopup->indexOfSelectedItem();
}

void MIDIDeviceEditor::showThruParams(const ui::Sender&)
{
    MidiInputBus* bus = editedInstrument();
    const auto first = bus ? bus->inputTrackAtIndex(0) : nullptr;
    auto* unit = first ? const_cast<CAAudioUnit*>(first->getAURef()) : nullptr;
    // The inspector takes a modifiable unit, hence the cast above; with no track or unit the
    // button does nothing.
    if (mInspectorManager && first && unit)
        mInspectorManager->showInspectorForTrack(*first, *unit, true, inspectorString(AUInspector::kMIDIEditor));
}

// Input names are stored first, then AUSourceEditor::cmdOK does the same for outputs before the
// base class finishes, so both sides are complete by then.
void MIDIDeviceEditor::cmdOK(const ui::Sender& sender)
{
    if (inputEditor)
        inputEditor->editorClosing();
    AUSourceEditor::cmdOK(sender);
}

// Restores the source only if it differs from the one first shown. Opened on any source and
// switched to one endpoint, the bus goes back to any; opened on an endpoint and left there, no
// call is made. A sheet that opened with neither sets a null source again.
void MIDIDeviceEditor::cmdCancel(const ui::Sender& sender)
{
    MidiInputBus* bus = editedInstrument();
    if (bus && mSourceWhenShown) {
        const Source was = *mSourceWhenShown;
        if (was.any && !bus->endpointIsAny())
            bus->changeMIDISourceToAny();
        else if (!was.any && (bus->endpointIsAny() || bus->endpoint() != was.endpoint))
            bus->changeMIDISource(was.endpoint ? MidiEndpointProfile::initWithEndpoint(was.endpoint)->sourceController()
                                               : nullptr);
    }
    DeviceEditor::cmdCancel(sender);
}

void MIDIDeviceEditor::cleanup()
{
    AUSourceEditor::cleanup();
    // Ends the refreshing of the pop-up once the sheet is done; showing a bus again registers a
    // new observation.
    sourceObservation_.reset();
    if (inputEditor)
        inputEditor->cleanup();
}
