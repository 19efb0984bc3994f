/*
 * Builds the side-chain sheet, fills it from an audio unit's live connections and, on OK, writes
 * the edited sides back to the engine and the document. displayDataForAU reads the connections
 * into configData and hands this object to the sub-editors as their data source, so edits collect
 * in configData and its profiles while the engine stays untouched. doOK then applies the input
 * side before the output side, and each re-reads the connections from the strip, because earlier
 * steps change them. Around a reconfiguration the strip must get BeginSideChainEdit, then the
 * changes to the uninitialised unit, then EndSideChainEdit. The bus variant shares this path and
 * adds a name and a colour.
 */
#include "Sources/source_editors/editors/SideChainEditor.h"

#include "Sources/Model/Document/ApplicationServices.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/KRVColorManager.h"
#include "Sources/Model/DataObjects/KRVComponentWrapper.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SideChainBus.h"
#include "Sources/MixerView/Editors/SheetStyle.h"
#include "Sources/source_editors/editors/AUChannelSubEditors.h"
#include "Sources/source_editors/editors/EditorSheets.h"
#include "Sources/source_editors/editors/EditorText.h"
#include "engine/CAEffectStripBase.h"
#include "engine/CAETrack.h"
#include "engine/UnitConnectionInfo.h"
#include "platform/app/NotificationCenter.h"
#include "platform/core/Log.h"
#include "platform/ui/ColorConversion.h"
#include "platform/ui/ColorWell.h"
#include "platform/ui/Control.h"
#include "platform/ui/Modal.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/Window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <set>

namespace ui = korvo::ui;
using korvo::Status;
using korvo::core::systemLog;
using setupeditors::localized;

namespace {

constexpr double kSheetWidth = 520;
constexpr double kButtonBand = setupeditors::kButtonBandHeight;
constexpr double kEmptyArea = 16;   // the editor area without sub-editors

// The sheet's window: a heading (and, for the bus editor, the name and colour
// row), the editor area that follows the window's height, the buttons.
void buildSheet(ui::InterfaceLoader& file, SideChainEditor& owner, SideChainBusEditor* bus)
{
    auto* window = file.addWindow(new ui::Window(ui::Window::Style::utility));
    window->setTitle(localized("Side Chains"));
    auto* content = window->contentView();
    // The bus variant needs 70 points for the heading plus the name and colour row, which ends at
    // 40 + 22 = 62, or 64 for the taller well. The plain heading ends at 30 and gets 36.
    const double headerHeight = bus ? 70 : 36;
    const double height = kButtonBand + kEmptyArea + headerHeight;
    window->setContentSize({kSheetWidth, height});

    auto* heading = new QLabel(QString::fromStdString(localized(bus ? "Edit Side-Chain Bus" : "Edit Side Chains")),
                               content);
    korvo::mixer::styleSheetHeading(*heading);
    heading->setGeometry(20, 10, int(kSheetWidth) - 40, 20);
    if (bus) {
        auto* nameLabel = new QLabel(QString::fromStdString(localized("Name:")), content);
        korvo::mixer::styleFieldLabel(*nameLabel);
        nameLabel->setGeometry(20, 40, 50, 22);
        bus->groupNameField = new QLineEdit(content);
        bus->groupNameField->setGeometry(74, 40, 280, 22);
        // The name is for display only: nothing in the OK path writes this field back to the bus.
        bus->groupNameField->setReadOnly(true);
        auto* colourLabel = new QLabel(QString::fromStdString(localized("Colour:")), content);
        korvo::mixer::styleFieldLabel(*colourLabel);
        colourLabel->setGeometry(370, 40, 56, 22);
        bus->colorWell = new ui::ColorWell(content);
        bus->colorWell->setGeometry(430, 38, 52, 26);
    }

    // Placed from the top: the editor area under the heading, the buttons under it.
    owner.editorView = new ui::View(content);
    // This height is provisional. displayDataForAU resizes the area and the window once it knows
    // which sub-editors are shown.
    owner.editorView->setGeometry(0, int(headerHeight), int(kSheetWidth), int(kEmptyArea));
    // The two action names must match the entries in actionTable, which is where the buttons'
    // clicks are resolved.
    const auto buttons = setupeditors::addButtonBand(content, int(kSheetWidth), int(headerHeight + kEmptyArea), owner,
                                                     "doOK:", "doCancel:");
    // displayDataForAU also reaches the widget that holds the buttons through this pointer, so it
    // must be set before a unit is displayed.
    owner.okButton = buttons.ok;
    owner.cancelButton = buttons.cancel;

    korvo::mixer::applySheetLook(*window);
    owner.setWindow(window);
}

// Makes both window builders known to the interface registry. The base constructor calls it, so
// the names exist before either class loads its window.
void registerInterfaceFiles()
{
    // A function-local static is initialised once, so later editors pass through here without
    // adding the same names again.
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(SideChainEditor::windowNibName(), [](ui::InterfaceLoader& file) {
            buildSheet(file, file.owner<SideChainEditor>(), nullptr);
        });
        ui::InterfaceRegistry::shared().add(SideChainBusEditor::windowNibName(), [](ui::InterfaceLoader& file) {
            auto& owner = file.owner<SideChainBusEditor>();
            buildSheet(file, owner, &owner);
        });
        return true;
    }();
    (void)registered;
}


} // namespace

// Delegates first, so the builders are registered by the time loadWindow looks for the name.
SideChainEditor::SideChainEditor() : SideChainEditor(windowNibName())
{
    loadWindow();
}

// Leaves the window unloaded on purpose. A derived class calls loadWindow in its own constructor,
// since its outlets do not exist yet while this base is being constructed.
SideChainEditor::SideChainEditor(std::string nibName) : WindowController(std::move(nibName))
{
    registerInterfaceFiles();
}

SideChainEditor::~SideChainEditor()
{
    // The sub-editor views go before the window that shows them.
    subController.reset();
}

const ui::ActionTable* SideChainEditor::actionTable() const
{
    // doOK is virtual, so this one table also serves the bus editor: the member pointer dispatches
    // to its override.
    static const ui::ActionTable table(nullptr, {
                                                    ui::action("doOK:", &SideChainEditor::doOK),
                                                    ui::action("doCancel:", &SideChainEditor::doCancel),
                                                });
    return &table;
}

// --- the owner's answers ---------------------------------------------------------------------------

std::string SideChainEditor::auName() const
{
    // Without a track the name is empty. A missing track name or slot text leaves its half blank
    // but keeps the colon, as in "Drums:".
    if (!mTrack)
        return {};
    return setupeditors::formatted("%@:%@", {mTrack->name().value_or(""),
                                             mTrack->nameOfInsertEffect(mAudioUnit).value_or("")});
}

MasterBus* SideChainEditor::masterBus() const
{
    // Goes by way of the bus that owns the track. Null at either step gives null, which sampleRate
    // and document below turn into 0 and null.
    Bus* owner = mTrack ? mTrack->ownerBus() : nullptr;
    return owner ? owner->masterBus() : nullptr;
}

std::int64_t SideChainEditor::typeOfElementAtIndex(std::int64_t index, bool isInput)
{
    // With no side chains to edit configData is null, and the answer is 0.
    return configData ? configData->typeOfDataObjectForElement(index, isInput) : 0;
}

bool SideChainEditor::elementIsChainAtIndex(std::int64_t index, bool isInput)
{
    // Outputs are never chains in this sense, and neither is an input element fed by a track: the
    // element must take device channels.
    return isInput && typeOfElementAtIndex(index, isInput) == AUConfigurationData::kAudioInput;
}

bool SideChainEditor::numChannelsEditableOfElementAtIndex(std::int64_t index, bool isInput)
{
    // Element 0 is the unit's main input or output, whose channel count the sheet does not change.
    return configData && configData->profileForInput(isInput) && index != 0;
}

std::optional<std::vector<std::int64_t>> SideChainEditor::allowedChannelsOfElementAtIndex(std::int64_t index,
                                                                                         bool isInput)
{
    if (!configData)
        return std::nullopt;
    const auto in = configData->profileForInput(true);
    const auto out = configData->profileForInput(false);
    // A maximum of 2 limits the offer to mono and stereo, and the lock keeps element 0 as it is.
    // Both profiles are passed because a fixed unit judges its inputs and outputs together.
    return allowedChannelsOfElementAtIndex(index, in.get(), out.get(), au(), 2, isInput, true);
}

void SideChainEditor::setNumChannels(std::int64_t channels, std::int64_t index, bool isInput)
{
    // Changes only the profile held by configData. The unit takes the new count when doOK applies
    // this side; without a profile the call does nothing.
    if (const auto profile = configData ? configData->profileForInput(isInput) : nullptr)
        profile->setNumChannels(channels, index);
}

// --- the channel-choice rule ------------------------------------------------------------------------

std::optional<std::vector<std::int64_t>> SideChainEditor::allowedChannelsOfElementAtIndex(
    std::int64_t k, const AUChannelConfigurationProfile* inProfile, const AUChannelConfigurationProfile* outProfile,
    const CAAudioUnit* unit, std::int64_t maxCandidate, bool isInput, bool lockFirstElement)
{
    const AUChannelConfigurationProfile* side = isInput ? inProfile : outProfile;
    if (!side)
        return std::nullopt;
    // Ascending order is kept in the result. A maximum of 6 gives 1, 2, 6, while a maximum of 1 or
    // 2 adds nothing.
    std::vector<std::int64_t> candidates{1, 2};
    if (maxCandidate > 2)
        candidates.push_back(maxCandidate);
    const std::int64_t current = side->numChannelsForElementAtIndex(k);
    std::vector<std::int64_t> allowed;
    if (side->isDynamic()) {
        // Replaces the element's present count by the candidate and compares the new total with
        // the limit. With a total of 4, a present count of 2 and a limit of 5, candidate 1 gives 3
        // and 2 gives 4, both allowed, while 6 gives 8 and is dropped. A negative maximum means no
        // limit.
        const std::int64_t total = side->totalChannelCount();
        const std::int64_t maximum = side->maxChannels();
        for (const std::int64_t v : candidates)
            if (maximum < 0 || maximum >= total - current + v)
                allowed.push_back(v);
    } else {
        // With nothing to choose, or no valid unit to ask, the present count is the one answer, so
        // the caller still has a value to show.
        if ((lockFirstElement && k == 0) || maxCandidate == 1 || !unit || !unit->IsValid())
            return std::vector<std::int64_t>{current};
        // Starts from the counts the unit has now, so elements the profiles do not cover still
        // enter the question with real values.
        ElementChannelCounts inputs(*unit, korvo::au::Scope::input);
        ElementChannelCounts outputs(*unit, korvo::au::Scope::output);
        const auto overlay = [lockFirstElement](ElementChannelCounts& counts,
                                                const AUChannelConfigurationProfile* profile) {
            if (!profile)
                return;
            // The profile and the unit may disagree on the number of elements. Only the common
            // ones are copied: with 3 in the unit and 2 in the profile, element 2 keeps the unit's
            // count.
            const std::uint32_t shared = std::min<std::uint32_t>(counts.Count(), std::uint32_t(profile->numElements()));
            // With the lock on, element 0 keeps the unit's own count even if the profile says
            // otherwise.
            for (std::uint32_t e = lockFirstElement ? 1 : 0; e < shared; ++e)
                counts[e] = std::uint32_t(profile->numChannelsForElementAtIndex(e));
        };
        overlay(inputs, inProfile);
        overlay(outputs, outProfile);
        // A reference, not a copy: writing a candidate here changes the very set passed to the
        // unit below. Each candidate overwrites the last, so nothing has to be restored between
        // rounds.
        ElementChannelCounts& asked = isInput ? inputs : outputs;
        for (const std::int64_t v : candidates) {
            // An index outside the unit's elements is not written, so the unit is then asked about
            // the unchanged counts.
            if (k >= 0 && std::uint32_t(k) < asked.Count())
                asked[std::uint32_t(k)] = std::uint32_t(v);
            if (unit->CanDoPerElementChannels(inputs, outputs))
                allowed.push_back(v);
        }
    }
    if (allowed.empty())
        return std::nullopt;
    return allowed;
}

// --- preparing the sheet ------------------------------------------------------------------------------

void SideChainEditor::priv_createDataForTrack(Track& track, std::shared_ptr<AUChannelConfigurationProfile> profile)
{
    // Read now, because the profile is moved into configData at the end.
    const bool input = profile->isInput();
    CAEffectStripBase* strip = track.effectStrip();
    setupeditors::OwnedConnections list;
    // A track without an effect strip takes the same path as a failed query: it is logged, and the
    // profile is still stored so that the sheet can open with no connections shown.
    const Status s = !strip ? Status(-50)
                     : input ? strip->GetInputSideChains(mAudioUnit, &list.info)
                             : strip->GetOutputSideChains(mAudioUnit, &list.info);
    if (s != 0 || !list.info) {
        systemLog("Error getting SCInfo: %ld", long(s));
    } else {
        for (std::uint32_t i = 0; i < list.info->GetCount(); ++i) {
            const UnitConnectionInfo::Entry* e = list.info->GetEntry(i);
            // An element fed by the device keeps its start channel and channel count; one joined
            // to a track keeps the track's name instead. Entries of other kinds are passed over.
            if (e->mKind == UnitConnectionInfo::kDeviceChannels) {
                configData->setDataObjectStartChannel(e->mStartChannel, e->mNumChannels, e->mElement, input);
            } else if (e->mKind == UnitConnectionInfo::kTrack) {
                configData->setTypeOfDataObject(AUConfigurationData::kTrackSource, e->mElement, input);
                const korvo::core::String* name = e->mTrack ? e->mTrack->GetName() : nullptr;
                configData->setDataObjectName(name ? std::optional<std::string>(name->utf8()) : std::nullopt,
                                              e->mElement, input);
            }
        }
    }
    configData->setProfile(std::move(profile));
    // Must come last. Filling in what the engine already has is not an edit, and doOK applies a
    // side only when this flag was raised afterwards.
    configData->setDataEdited(false, input);
}

void SideChainEditor::displayDataForAU(const CAAudioUnit& unit, Track& track)
{
    window();
    if (!subController)
        subController = std::make_unique<AUEditorViewController>();
    // The old sub-editors are cleaned up while the previous track, unit and configData are still
    // in place; these are replaced further down.
    if (inputEditor)
        inputEditor->cleanup();
    if (outputEditor)
        outputEditor->cleanup();
    mTrack = &track;
    removeEditorViews(*editorView);
    mAudioUnit = unit;
    inputEditor = outputEditor = nullptr;

    // A side is offered only if the effect supports it and a profile can be made for the unit. If
    // both fail, the sheet shows the empty view.
    const auto effect = InsertEffect::insertEffectFromAudioUnit(unit);
    const auto in = effect && effect->supportsInputSideChains()
                        ? AUChannelConfigurationProfile::initWithAudioUnit(unit, true)
                        : nullptr;
    const auto out = effect && effect->supportsOutputSideChains()
                         ? AUChannelConfigurationProfile::initWithAudioUnit(unit, false)
                         : nullptr;
    ui::View* inputView = nullptr;
    ui::View* outputView = nullptr;
    ui::View* emptyView = nullptr;
    double needed = kEmptyArea;
    if (in || out) {
        // A fresh object for each display, so edits abandoned by Cancel do not reappear when the
        // sheet is used again.
        configData = AUConfigurationData::init();
        if (in) {
            inputEditor = subController->getInputEditorForProfile(*in);
            inputView = inputEditor->editorView();
            // With an input view 100 high and an output view 80 high the area becomes 100 + 24 + 8
            // + 80 = 212. The views are placed at 10 and at 118, so the upper one ends at 198 and
            // 14 remain above it.
            needed = inputView->frame().size.height + 24;
        }
        if (out) {
            outputEditor = subController->getOutputEditorForProfile(*out);
            outputView = outputEditor->editorView();
            needed += 8 + outputView->frame().size.height;
        }
    } else {
        emptyView = subController->getEmptyChainEditorView();
        // doOK tests configData, so with nothing to edit it merely ends the sheet and posts its
        // notification.
        configData.reset();
        needed = kEmptyArea + emptyView->frame().size.height;
    }
    resizeEditorArea(*window(), *editorView, okButton->parentWidget(), needed);

    // The area has its height: the views are placed from its bottom edge.
    if (emptyView)
        placeEditorView(*editorView, *emptyView, {25, 10});
    if (inputView) {
        placeEditorView(*editorView, *inputView, {25, 10});
        // The data and profile go in before the sub-editor is configured, because it gets this
        // object as its data source and data() answers from configData.
        priv_createDataForTrack(track, in);
        inputEditor->configureSideChainEditorForProfile(in, this);
    }
    if (outputView) {
        const double y = inputView ? 10 + inputView->frame().size.height + 8 : 10;
        placeEditorView(*editorView, *outputView, {25, y});
        priv_createDataForTrack(track, out);
        outputEditor->configureSideChainEditorForProfile(out, this);
    }
}

// --- applying -------------------------------------------------------------------------------------------

double SideChainEditor::sampleRate() const
{
    MasterBus* master = masterBus();
    return master ? master->sampleRate() : 0;
}

TrackDocument* SideChainEditor::document() const
{
    MasterBus* master = masterBus();
    // Null also when the document is of another class, so callers must check the result.
    return master ? dynamic_cast<TrackDocument*>(master->document()) : nullptr;
}

void SideChainEditor::noteFailure(Status status)
{
    // Later failures are often consequences of the first, and the alert has room for one code, so
    // the first is kept.
    if (mFailure == 0)
        mFailure = status;
}

void SideChainEditor::doOK(const ui::Sender&)
{
    // Clears the result of an earlier OK on the same editor, which would otherwise be reported
    // again.
    mFailure = 0;
    // A name still being typed is kept.
    for (BasicAUChannelSubEditor* editor : {inputEditor, outputEditor})
        if (editor)
            editor->editorClosing();
    if (configData && mTrack && mTrack->effectStrip()) {
        const auto in = configData->profileForInput(true);
        // A side is applied only if it holds data, was edited and has a profile. An untouched side
        // is left alone, which avoids taking the running unit out of the signal path for nothing.
        if (configData->hasInputData() && configData->isDataEditedForInput(true) && in)
            priv_processDataForInput(*in);
        const auto out = configData->profileForInput(false);
        if (configData->hasOutputData() && configData->isDataEditedForInput(false) && out)
            priv_processDataForOutput(*out);
    }
    // The status and name are copied before the sheet ends, so nothing after endSheet reads this
    // object's members. That matters if the end of the sheet releases the editor or displays
    // another unit in it.
    const Status failure = mFailure;
    const std::string name = setupeditors::unitName(mAudioUnit);
    ui::endSheet(*window(), ui::sheetResponse::ok);
    // Posted even when nothing was edited or a step failed, since some changes may have been
    // applied before the failure.
    korvo::app::NotificationCenter::defaultCenter().post(modelnotification::kTrackNeedsUpdate, nullptr);
    if (failure != 0) {
        ui::Alert alert;
        alert.messageText = setupeditors::localizedFormat(
            "An error has occurred reconfiguring the side chains of the %@ audio unit: %ld",
            {name, std::to_string(long(failure))});
        alert.informativeText = localized("Some of the changes could not be applied.");
        alert.buttons = {localized("OK")};
        ui::Presenter::current().runAlert(alert);
    }
}

void SideChainEditor::doCancel(const ui::Sender&)
{
    // The edits live in configData and its profiles alone, so there is nothing to undo in the
    // engine.
    ui::endSheet(*window(), ui::sheetResponse::cancel);
}

void SideChainEditor::priv_processDataForInput(const AUChannelConfigurationProfile& profile)
{
    // doOK has checked the track and its strip before calling; the other apply methods rely on the
    // same check.
    CAEffectStripBase& strip = *mTrack->effectStrip();
    setupeditors::OwnedConnections inputs;
    Status s = strip.GetInputSideChains(mAudioUnit, &inputs.info);
    if (s != 0) {
        systemLog("Error getting SCInfo: %ld", long(s));
        return noteFailure(s);
    }
    if (!inputs.info->IsEmpty()) {
        // Device feeds are removed before the elements change and are made anew from configData at
        // the end. Track feeds stay in the list, so EndSideChainEdit can restore them.
        for (std::uint32_t i = 0; i < inputs.info->GetCount(); ++i) {
            const UnitConnectionInfo::Entry* e = inputs.info->GetEntry(i);
            if (e->mKind != UnitConnectionInfo::kDeviceChannels)
                continue;
            if (const Status d = strip.DisconnectInputSideChain(mAudioUnit, e->mElement); d != 0)
                systemLog("Error removing strip %ld", long(d));
        }
        // The list was read before the disconnects. It is read again so that EndSideChainEdit is
        // not handed the device feeds just removed.
        inputs.reset();
        if (s = strip.GetInputSideChains(mAudioUnit, &inputs.info); s != 0) {
            systemLog("Error getting SCInfo: %ld", long(s));
            return noteFailure(s);
        }
    }
    // EndSideChainEdit wants both lists, so the outputs must be read while they are still
    // connected, although only the inputs were edited.
    setupeditors::OwnedConnections outputs;
    if (s = strip.GetOutputSideChains(mAudioUnit, &outputs.info); s != 0) {
        systemLog("Error getting SCInfo: %ld", long(s));
        return noteFailure(s);
    }
    // Once this succeeds, EndSideChainEdit has to run. For that reason the failures between the
    // two are logged or noted but do not return early.
    if (s = strip.BeginSideChainEdit(mAudioUnit); s != 0) {
        systemLog("Error disconnecting au for sidechain reconfiguration: %ld", long(s));
        return noteFailure(s);
    }
    // An audio unit does not accept new stream formats or element counts while initialised.
    mAudioUnit.Uninitialize();
    if (profile.numElements() > 1) {
        if (!profile.isDynamic()) {
            // Starts at 1 because element 0 is the main input. A profile of 3 elements sets
            // elements 1 and 2; a count the unit refuses is logged and the rest are still tried.
            for (std::int64_t e = 1; e < profile.numElements(); ++e) {
                const std::int64_t channels = profile.numChannelsForElementAtIndex(e);
                if (const Status f =
                        SetAudioUnitElementChannelCount(mAudioUnit, std::uint32_t(e), std::uint32_t(channels), true);
                    f != 0)
                    systemLog("Error setting audio unit element %ld to %ld channels: %ld", long(e), long(channels),
                              long(f));
            }
        } else {
            // On a dynamic side the number of elements may have changed as well, so the whole
            // scope is set from the profile rather than element by element.
            if (const Status f = setupeditors::configureScopeFromProfile(mAudioUnit, true, profile, sampleRate()); f != 0)
                systemLog("Error Configuring Dynamic Input: %ld", long(f));
        }
    }
    // A unit that cannot be initialised again does not sound: the user is told.
    if (const Status f = mAudioUnit.Initialize(); f != 0) {
        systemLog("Error initializing au after sidechain reconfiguration: %ld", long(f));
        noteFailure(f);
    }
    if (s = strip.EndSideChainEdit(mAudioUnit, inputs.info, outputs.info); s != 0) {
        systemLog("Error reconnecting au for sidechain reconfiguration: %ld", long(s));
        return noteFailure(s);
    }
    // Device feeds come back only now, when the elements have their new channel counts and the
    // unit is connected again.
    priv_processDataForStaticInput();
}

void SideChainEditor::priv_processDataForStaticInput()
{
    CAEffectStripBase& strip = *mTrack->effectStrip();
    setupeditors::OwnedConnections inputs;
    if (const Status s = strip.GetInputSideChains(mAudioUnit, &inputs.info); s != 0) {
        systemLog("Error getting SCInfo: %ld", long(s));
        return noteFailure(s);
    }
    // The caller has already tried these disconnects; a feed whose removal failed there gets a
    // second try before new ones are made.
    for (std::uint32_t i = 0; i < inputs.info->GetCount(); ++i) {
        const UnitConnectionInfo::Entry* e = inputs.info->GetEntry(i);
        if (e->mKind != UnitConnectionInfo::kDeviceChannels)
            continue;
        if (const Status d = strip.DisconnectInputSideChain(mAudioUnit, e->mElement); d != 0)
            systemLog("Error removing strip %ld", long(d));
    }
    for (const std::int64_t element : configData->dataObjectIndicesForInput(true).value_or(std::vector<std::int64_t>{})) {
        // Skips element 0, the main input, and elements fed by a track, which EndSideChainEdit has
        // dealt with.
        if (element <= 0 || configData->typeOfDataObjectForElement(element, true) != AUConfigurationData::kAudioInput)
            continue;
        // The feed is a run of neighbouring device channels: a start of 2 and a count of 2 asks
        // for two channels beginning at 2.
        const Status s = strip.ConnectDeviceInputToInsert(
            mAudioUnit, std::uint32_t(element),
            std::uint32_t(configData->startChannelOfDataObjectForElement(element, true)),
            std::uint32_t(configData->numChannelsOfDataObjectForElement(element, true)));
        if (s != 0) {
            systemLog("Error adding sc input: %ld", long(s));
            // One refused feed does not stop the others; the user hears of the first failure after
            // the sheet closes.
            noteFailure(s);
        }
    }
}

void SideChainEditor::priv_processDataForOutput(const AUChannelConfigurationProfile& profile)
{
    CAEffectStripBase& strip = *mTrack->effectStrip();
    // May be null. The engine part below still runs then, while the steps that touch the
    // side-chain bus are skipped.
    TrackDocument* doc = document();
    setupeditors::OwnedConnections outputs;
    Status s = strip.GetOutputSideChains(mAudioUnit, &outputs.info);
    if (s != 0) {
        systemLog("Error getting SCInfo: %ld", long(s));
        return noteFailure(s);
    }
    // Taken before any track is dropped, because it decides at the end between making a bus and
    // extending the present one.
    const bool fedNothing = outputs.info->IsEmpty();
    std::set<std::int64_t> connected;
    if (!fedNothing) {
        // Tracks are gathered first and removed after the loop, so the list is not walked while
        // the connections it describes are changing.
        std::vector<const CAETrack*> dropped;
        for (std::uint32_t i = 0; i < outputs.info->GetCount(); ++i) {
            const UnitConnectionInfo::Entry* e = outputs.info->GetEntry(i);
            if (e->mKind != UnitConnectionInfo::kTrack)
                continue;
            // kNone means the user took the track off this output. An output still set to a track
            // is remembered as connected, so it is not added a second time below.
            const std::int64_t type = configData->typeOfDataObjectForElement(e->mElement, false);
            if (type == AUConfigurationData::kNone)
                dropped.push_back(e->mTrack);
            else if (type == AUConfigurationData::kTrackSource)
                connected.insert(e->mElement);
        }
        for (const CAETrack* track : dropped)
            if (doc)
                doc->removeSideChainBusForTrack(track);
        // Removing tracks has changed the connections. Both the bus search and EndSideChainEdit
        // need the list as it is now.
        outputs.reset();
        if (s = strip.GetOutputSideChains(mAudioUnit, &outputs.info); s != 0) {
            systemLog("Error getting SCInfo: %ld", long(s));
            return noteFailure(s);
        }
    }
    // The bus of the unit's remaining side-chain tracks (gone with its last track).
    SideChainBus* bus = nullptr;
    // Stops at the first track the document can match to a bus; with no document the loop does not
    // run.
    for (std::uint32_t i = 0; doc && !bus && i < outputs.info->GetCount(); ++i)
        if (const UnitConnectionInfo::Entry* e = outputs.info->GetEntry(i); e->mKind == UnitConnectionInfo::kTrack)
            bus = doc->sideChainBusForTrack(e->mTrack);

    if (profile.isDynamic()) {
        setupeditors::OwnedConnections inputs;
        // The inputs are not edited here, but they must be read before the edit begins so that
        // EndSideChainEdit can reconnect them.
        if (s = strip.GetInputSideChains(mAudioUnit, &inputs.info); s != 0) {
            systemLog("Error get au input sidechain info: %ld", long(s));
            return noteFailure(s);
        }
        if (s = strip.BeginSideChainEdit(mAudioUnit); s != 0) {
            systemLog("Error disconnecting au for sidechain reconfiguration: %ld", long(s));
            return noteFailure(s);
        }
        // The scope follows the profile also when only the main output is left,
        // so that elements the user removed do not stay configured.
        if (profile.numElements() >= 1) {
            mAudioUnit.Uninitialize();
            if (const Status f = setupeditors::configureScopeFromProfile(mAudioUnit, false, profile, sampleRate());
                f != 0)
                systemLog("Error Configuring Dynamic Output: %ld", long(f));
            if (const Status f = mAudioUnit.Initialize(); f != 0) {
                systemLog("Error initializing au after sidechain reconfiguration: %ld", long(f));
                noteFailure(f);
            }
        }
        if (s = strip.EndSideChainEdit(mAudioUnit, inputs.info, outputs.info); s != 0) {
            systemLog("Error reconnecting au for sidechain reconfiguration: %ld", long(s));
            return noteFailure(s);
        }
    }

    // Gathers the outputs that should feed a track once the sheet is applied. Element 0 is the
    // main output and does not count.
    std::vector<std::int64_t> wanted;
    for (const std::int64_t element : configData->dataObjectIndicesForInput(false).value_or(std::vector<std::int64_t>{}))
        if (element > 0 && configData->typeOfDataObjectForElement(element, false) == AUConfigurationData::kTrackSource)
            wanted.push_back(element);
    if (fedNothing) {
        // A bus is made only when some output is to feed a track.
        auto* owner = dynamic_cast<InputTrack*>(mTrack);
        // The new bus needs an InputTrack as its owner and a document to hold it. Lacking either,
        // or with no output wanted, this ends quietly without a failure.
        if (wanted.empty() || !owner || !doc)
            return;
        Status made = 0;
        auto newBus = SideChainBus::initWithAudioUnit(mAudioUnit, *configData, owner, masterBus(), &made);
        if (!newBus || made != 0) {
            systemLog("Error creating the side-chain bus: %ld", long(made));
            // If no bus came back but the status is 0, -1 stands in for it, since noteFailure
            // treats 0 as no failure.
            return noteFailure(made != 0 ? made : -1);
        }
        // Named before it joins the document, so whatever reacts to the new bus already finds its
        // name.
        newBus->setName(setupeditors::unitName(mAudioUnit));
        doc->addSideChainSourceBus(newBus);
    } else if (bus && doc) {
        // Adds only what is missing: with 1, 2 and 3 wanted and 1 and 2 connected, one track is
        // added, for element 3.
        for (const std::int64_t element : wanted)
            if (!connected.count(element))
                doc->addSideChainTrackForElement(std::uint32_t(element), *bus);
    }
}

// --- the side-chain bus editor ---------------------------------------------------------------------------

SideChainBusEditor::SideChainBusEditor() : SideChainEditor(windowNibName())
{
    // Loaded once the object is whole: the file fills this class's outlets.
    loadWindow();
}

SideChainBusEditor::~SideChainBusEditor() = default;

void SideChainBusEditor::displayDataForView(KRVBusView& view)
{
    window();
    mView = &view;
    auto* bus = dynamic_cast<SideChainBus*>(view.bus());
    // A view of another kind of bus, or a bus without an owner track, leaves the sheet's contents
    // as they were.
    if (!bus || !bus->ownerTrack())
        return;
    groupNameField->setText(QString::fromStdString(bus->sourceName()));
    colorWell->setModelColor(ColorScheme::createBlendedColorForTranslucentTrackColor(bus->color()));
    // The unit and track come from the bus, so from here on the sheet works just as if opened from
    // the insert slot.
    displayDataForAU(bus->ownerAU(), *bus->ownerTrack());
}

korvo::core::Color SideChainBusEditor::groupColor() const
{
    // Before the window is built there is no well, and a default colour is returned.
    return colorWell ? colorWell->modelColor() : korvo::core::Color();
}

std::string SideChainBusEditor::userString() const
{
    return groupNameField ? groupNameField->text().toStdString() : std::string();
}

void SideChainBusEditor::doOK(const ui::Sender& sender)
{
    // The colour is set whether or not the engine accepts the side-chain changes that follow.
    if (Bus* bus = mView ? mView->bus() : nullptr)
        ApplicationServices::current().sharedColorManager().setCustomColor(groupColor(), *bus);
    if (outputEditor)
        outputEditor->editorClosing();
    // Must be last, because the base ends the sheet. It also calls editorClosing on the output
    // sub-editor again, so that call has to bear being made twice.
    SideChainEditor::doOK(sender);
}
