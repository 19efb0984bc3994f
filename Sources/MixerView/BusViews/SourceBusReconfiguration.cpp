/*
 * Works by difference: the wiring a bus has now is read from its unit, tracks and device inputs
 * into the same form as the edited one, and only what differs is touched. Both process functions
 * take that snapshot before they change anything, because the later steps compare old and new
 * element by element. The order is fixed: disconnect, uninitialize, set counts and channels,
 * initialize, reconnect inputs, then fix up tracks and columns. Bus tracks and columns are
 * addressed by the same index, so each change has to reach both. The General MIDI instrument
 * branches off early and compares only its number of outputs.
 */
#include "Sources/MixerView/BusViews/SourceBusReconfiguration.h"

#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SourceProfiles.h"
#include "Sources/Model/SourceEditors/AUChannelConfigurationProfile.h"
#include "Sources/Model/SourceEditors/AUConfigurationData.h"
#include "engine/CAEAUSource.h"
#include "engine/CAEAudioSource.h"
#include "engine/CAESynthSource.h"
#include "engine/CAETrack.h"
#include "engine/utility/CAAudioUnit.h"
#include "engine/utility/CAComponentDescription.h"
#include "platform/app/Localization.h"
#include "platform/audiounit/Types.h"
#include "platform/core/Log.h"

#include <vector>

using korvo::Status;
using korvo::core::systemLog;
using korvo::au::Scope;
namespace st = korvo::status;

namespace sourcebus {

namespace {

constexpr bool kInput = true;
constexpr bool kOutput = false;

// Falls back to 44100 when the bus has no master bus. The rate matters only for a dynamic side;
// the element-by-element path in reconfigureSide ignores it.
double outputSampleRate(AUInputBus& bus)
{
    const MasterBus* master = bus.masterBus();
    return master ? master->sampleRate() : 44100.0;
}

// Negative indices are dropped, so only entries that belong to a real element take part in the
// comparison. A side without any entries gives an empty list.
std::vector<std::int64_t> elementKeys(const AUConfigurationData& data, bool input)
{
    std::vector<std::int64_t> keys;
    if (auto all = data.dataObjectIndicesForInput(input))
        for (std::int64_t k : *all)
            if (k >= 0)
                keys.push_back(k);
    return keys;
}

// One side of the unit: element count when settable, then each element's
// channels; a dynamic side at once.
Status reconfigureSide(const AUChannelConfigurationProfile& edited, CAAudioUnit& unit, double sampleRate, bool input)
{
    // The count comes from the edited profile, and the scope decides which side of the unit every
    // call below addresses.
    const std::int64_t n = edited.numElements();
    const Scope scope = input ? Scope::input : Scope::output;
    if (!edited.isDynamic()) {
        bool writable = false;
        // A unit with a fixed number of elements says so here and keeps its count; the channel
        // loop below still runs over the profile's elements.
        if (unit.CanSetElementCount(scope, &writable) == st::ok && writable)
            unit.SetElementCount(scope, std::uint32_t(n));
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t c = edited.numChannelsForElementAtIndex(i);
            // An element without channels in the profile is passed over, so it keeps the channel
            // count the unit already has.
            if (c <= 0)
                continue;
            if (Status s = SetAudioUnitElementChannelCount(unit, std::uint32_t(i), std::uint32_t(c), input); s != st::ok)
                systemLog(input ? "Error setting number of input channels (%ld): %ld"
                                : "Error setting number of output channels (%ld): %ld",
                          long(c), long(s));
        }
        return st::ok;
    }
    // Nothing to configure, so the unit is not called with an empty list of counts.
    if (n <= 0)
        return st::ok;
    // A dynamic side takes all its elements in one call, one channel count per element in element
    // order: a stereo, a mono and a stereo element give n = 3 and counts 2, 1, 2. Unlike in the
    // loop above, a failure here is returned and ends the reconfiguration.
    std::vector<std::uint32_t> counts;
    for (std::int64_t i = 0; i < n; ++i)
        counts.push_back(std::uint32_t(edited.numChannelsForElementAtIndex(i)));
    if (Status s = unit.ConfigureDynamicScope(scope, std::uint32_t(n), counts.data(), sampleRate); s != st::ok) {
        systemLog(input ? "Error Configuring Dynamic Inputs: %ld" : "Error configuring dynamic output: %ld", long(s));
        return s;
    }
    return st::ok;
}

// A profile without an edited configuration for a side means that side's layout stays. The current
// profile then stands in for it, so the profile comparison finds no difference and only the
// element entries can still mark the side as changed.
std::shared_ptr<AUChannelConfigurationProfile> editedOrCurrent(const std::shared_ptr<AUChannelConfigurationProfile>& edited,
                                                              const std::shared_ptr<AUChannelConfigurationProfile>& current)
{
    return edited ? edited : current;
}

} // namespace

// Each output element first gets an entry marked as feeding nothing, then the tracks overwrite
// theirs. The full set of entries matters because sameElements compares the lists of elements as
// well as their contents.
AUConfigurationData createDataForBus(const AUInputBus& bus, const AUChannelConfigurationProfile& outputs)
{
    AUConfigurationData data;
    for (std::int64_t e = 0; e < outputs.numElements(); ++e)
        data.setTypeOfDataObject(AUConfigurationData::kNone, e, kOutput);
    for (const auto& track : bus.tracks()) {
        const auto* au = dynamic_cast<const AUInputTrack*>(track.get());
        // Tracks of another kind, or on an element past the end of the output profile, leave no
        // entry.
        if (!au || std::int64_t(au->element()) >= outputs.numElements())
            continue;
        data.setTypeOfDataObject(AUConfigurationData::kTrack, au->element(), kOutput);
        data.setDataObjectName(au->name(), au->element(), kOutput);
    }
    return data;
}

// The output entries come from the two-argument version; the input side starts as all unused in
// the same way and is then filled from the synth's audio inputs.
AUConfigurationData createDataForBus(const MidiInputBus& bus, const AUChannelConfigurationProfile& inputs,
                                     const AUChannelConfigurationProfile& outputs)
{
    AUConfigurationData data = createDataForBus(static_cast<const AUInputBus&>(bus), outputs);
    for (std::int64_t e = 0; e < inputs.numElements(); ++e)
        data.setTypeOfDataObject(AUConfigurationData::kNone, e, kInput);
    if (const CAESynthSource* synth = bus.synthSource()) {
        for (std::uint32_t i = 0; i < synth->GetNumberAudioInputs(); ++i) {
            const auto* input = synth->GetAudioInput(i);
            // An input whose source is not an audio device, or whose element is outside the input
            // profile, is skipped and its element stays marked as unused.
            const auto* device = input ? AsAudioSource(input->source) : nullptr;
            if (!device || input->element < 0 || input->element >= inputs.numElements())
                continue;
            data.setDataObjectStartChannel(device->GetStartChannel(), device->GetNumberChannels(), input->element,
                                           kInput);
        }
    }
    return data;
}

// The element lists are compared first, so the loop can look up each element in both
// configurations. Type, name, start channel and channel count all count: device channels moved
// from start 0 to start 2 make the sides differ even if the type stays the same, and so does
// another track name.
bool sameElements(const AUConfigurationData& a, const AUConfigurationData& b, bool input)
{
    auto keysA = elementKeys(a, input);
    auto keysB = elementKeys(b, input);
    if (keysA != keysB)
        return false;
    for (std::int64_t k : keysA) {
        if (a.typeOfDataObjectForElement(k, input) != b.typeOfDataObjectForElement(k, input) ||
            a.nameOfDataObjectForElement(k, input) != b.nameOfDataObjectForElement(k, input) ||
            a.startChannelOfDataObjectForElement(k, input) != b.startChannelOfDataObjectForElement(k, input) ||
            a.numChannelsOfDataObjectForElement(k, input) != b.numChannelsOfDataObjectForElement(k, input))
            return false;
    }
    return true;
}

Status reconfigureOutputWithProfile(const AUChannelConfigurationProfile& edited, CAAudioUnit& unit, double sampleRate)
{
    return reconfigureSide(edited, unit, sampleRate, kOutput);
}

Status reconfigureInputWithProfile(const AUChannelConfigurationProfile& edited, CAAudioUnit& unit, double sampleRate)
{
    // Stops an input profile without elements from reaching reconfigureSide, where a writable
    // element count would be set to 0.
    if (edited.numElements() == 0)
        return st::ok;
    return reconfigureSide(edited, unit, sampleRate, kInput);
}

void reconnectOutputWithData(const AUConfigurationData& edited, const AUConfigurationData& current,
                             const AUChannelConfigurationProfile& editedOutputs,
                             const AUChannelConfigurationProfile& currentOutputs, CAETrackSource& source,
                             AUInputBus& bus, SourceBusColumns& columns, bool instrument)
{
    // Elements that fed a track and feed nothing now lose it; the tracks are
    // in element order, so going down from the last element meets them from
    // the last column.
    const std::int64_t tracks = bus.numTracks();
    // Ends up as the number of columns left after the removals, which is the index of the first
    // column to be appended.
    std::int64_t remaining = tracks;
    std::int64_t next = tracks - 1;
    for (std::int64_t e = currentOutputs.numElements() - 1; e >= 0; --e) {
        if (current.typeOfDataObjectForElement(e, kOutput) != AUConfigurationData::kTrack)
            continue;
        // Counts down for every element that fed a track, kept or not, so that element and column
        // stay in step. With elements 0, 1 and 3 on columns 0, 1 and 2, switching off element 1
        // passes column 2 for element 3 and then removes column 1. Removing from the right leaves
        // the indices still to be visited unchanged.
        const std::int64_t column = next--;
        if (edited.typeOfDataObjectForElement(e, kOutput) == AUConfigurationData::kNone && column >= 0) {
            columns.removeTrackViewAtIndex(column);
            --remaining;
        }
    }

    // Going up: new tracks for the elements switched on, the others pointed
    // at their element.
    std::int64_t k = -1;
    std::int64_t added = 0;
    for (std::int64_t e = 0; e < editedOutputs.numElements(); ++e) {
        if (edited.typeOfDataObjectForElement(e, kOutput) != AUConfigurationData::kTrack)
            continue;
        ++k;
        const std::int64_t before = current.typeOfDataObjectForElement(e, kOutput);
        if (before == AUConfigurationData::kNone) {
            Status status = st::ok;
            std::shared_ptr<AUInputTrack> track;
            // An instrument bus needs tracks of its own class; both kinds are handled as
            // AUInputTrack from here on.
            if (instrument)
                track = MidiInputTrack::initWithSource(&source, std::uint32_t(e), &bus, &status);
            else
                track = AUInputTrack::initWithSource(&source, std::uint32_t(e), &bus, &status);
            if (!track) {
                systemLog("Error adding track for new source: %ld", long(status));
                return;
            }
            // The bus must hold the track before its column is made. For three outputs of which 0
            // and 1 fed tracks, an edit to 0 and 2 removes column 1, leaves remaining at 1 and
            // puts the new column at 1 + 0 = 1.
            bus.addTrack(track);
            columns.addTrackView(track, remaining + added);
            ++added;
        } else if (before == AUConfigurationData::kTrack) {
            if (auto track = std::dynamic_pointer_cast<AUInputTrack>(bus.trackAtIndex(k)))
                track->setElement(std::uint32_t(e));
        }
    }
}

// Must run before the input side gets its new layout, and walks the current elements, since those
// are the ones that may hold a connection.
Status removeChangedInputsWithData(const AUConfigurationData& edited, const AUConfigurationData& current,
                                   const AUChannelConfigurationProfile& currentInputs, CAESynthSource& source)
{
    using D = AUConfigurationData;
    for (std::int64_t e = 0; e < currentInputs.numElements(); ++e) {
        const std::int64_t was = current.typeOfDataObjectForElement(e, kInput);
        const std::int64_t now = edited.typeOfDataObjectForElement(e, kInput);
        // An input that stays on its element but reads other device channels also counts as moved.
        // It is removed here and added again by reconnectInputWithData, which tests for the same
        // condition; the two tests have to agree, or an input would be dropped for good or added
        // twice.
        const bool moved = was == D::kAudioInput && now == D::kAudioInput &&
                           (current.startChannelOfDataObjectForElement(e, kInput) !=
                                edited.startChannelOfDataObjectForElement(e, kInput) ||
                            current.numChannelsOfDataObjectForElement(e, kInput) !=
                                edited.numChannelsOfDataObjectForElement(e, kInput));
        if ((was == D::kAudioInput && now == D::kNone) || moved) {
            if (Status s = source.RemoveAudioInput(std::int32_t(e)); s != st::ok) {
                systemLog("Error removing source from element %ld: %ld", long(e), long(s));
                return s;
            }
        }
    }
    return st::ok;
}

// Runs after the unit is initialized again. Inputs that did not change are not added a second
// time; they come back through the final reconnect call, which covers old and new ones alike.
Status reconnectInputWithData(const AUConfigurationData& edited, const AUConfigurationData& current,
                              const AUChannelConfigurationProfile& editedInputs, CAESynthSource& source)
{
    using D = AUConfigurationData;
    if (editedInputs.numElements() == 0)
        return st::ok;
    for (std::int64_t e = 0; e < editedInputs.numElements(); ++e) {
        if (edited.typeOfDataObjectForElement(e, kInput) != D::kAudioInput)
            continue;
        const std::int64_t start = edited.startChannelOfDataObjectForElement(e, kInput);
        const std::int64_t count = edited.numChannelsOfDataObjectForElement(e, kInput);
        const bool was = current.typeOfDataObjectForElement(e, kInput) == D::kAudioInput;
        const bool moved = was && (current.startChannelOfDataObjectForElement(e, kInput) != start ||
                                   current.numChannelsOfDataObjectForElement(e, kInput) != count);
        if (!was || moved) {
            if (Status s = source.AddAudioInput(std::uint32_t(start), std::uint32_t(count), std::int32_t(e));
                s != st::ok) {
                systemLog("Error adding source to element %ld: %ld", long(e), long(s));
                return s;
            }
        }
    }
    if (Status s = source.ReconnectAudioInputs(); s != st::ok) {
        systemLog("Error Reconnecting audio inputs: %ld", long(s));
        return s;
    }
    return st::ok;
}

Status processGeneratorConfiguration(AUInputBus& bus, const AUConfigurationData& edited,
                                     const AUSourceProfile& profile, SourceBusColumns& columns)
{
    CAEAUSource* source = bus.auSource();
    if (!source)
        return st::badArgument; // a bus without tracks has no source to reconfigure
    CAAudioUnit unit = source->GetUnit();
    // Read from the unit before it is touched: reconnectOutputWithData later needs the old element
    // count and wiring to tell which tracks go, stay or are new.
    const auto currentOutputs = AUChannelConfigurationProfile::initWithAudioUnit(unit, kOutput);
    const auto editedOutputs = editedOrCurrent(profile.getOutputConfiguration(), currentOutputs);
    const AUConfigurationData current = createDataForBus(bus, *currentOutputs);

    // Leaves before the first disconnect, so confirming an unchanged configuration does not
    // interrupt the sound.
    if (editedOutputs->isEqualToProfile(*currentOutputs) && sameElements(edited, current, kOutput))
        return st::ok;

    // The element layout of an audio unit is changed while it is uninitialized, and it is taken
    // out of the graph before that.
    if (Status s = source->DisconnectUnit(-1); s != st::ok) {
        systemLog("Error disconnecting the AUSource: %ld", long(s));
        return s;
    }
    if (Status s = unit.Uninitialize(); s != st::ok) {
        systemLog("Error uninitializing AUSource: %ld", long(s));
        return s;
    }
    if (Status s = reconfigureOutputWithProfile(*editedOutputs, unit, outputSampleRate(bus)); s != st::ok)
        return s;
    if (Status s = unit.Initialize(); s != st::ok) {
        systemLog("Initialize returned an error %ld", long(s));
        return s;
    }
    // Comes last because new tracks are made from elements that exist only once the unit has its
    // new layout.
    reconnectOutputWithData(edited, current, *editedOutputs, *currentOutputs, *source, bus, columns, false);
    return st::ok;
}

Status processInstrumentConfiguration(MidiInputBus& bus, const AUConfigurationData& edited,
                                      const MusicDeviceProfile& profile, SourceBusColumns& columns)
{
    CAESynthSource* source = bus.synthSource();
    if (!source)
        return st::badArgument;
    CAAudioUnit unit = source->GetUnit();
    const auto currentOutputs = AUChannelConfigurationProfile::initWithAudioUnit(unit, kOutput);
    const auto editedOutputs = editedOrCurrent(profile.getOutputConfiguration(), currentOutputs);

    const CAComponentDescription generalMIDI(korvo::au::componentType::musicDevice, korvo::fourcc("dls "),
                                             korvo::fourcc("nrva"));
    // Decided before the input side is read. Of the edited configuration only the number of
    // outputs is passed on; the entries in edited are not used for this instrument.
    if (unit.Comp().Desc().Matches(generalMIDI))
        return editDLSDeviceWithBusCount(bus, std::uint32_t(editedOutputs->numElements()), columns);

    const auto currentInputs = AUChannelConfigurationProfile::initWithAudioUnit(unit, kInput);
    const auto editedInputs = editedOrCurrent(profile.getInputConfiguration(), currentInputs);
    const AUConfigurationData current = createDataForBus(bus, *currentInputs, *currentOutputs);

    // The two sides are judged separately so that a change of the outputs alone leaves the audio
    // inputs connected.
    const bool outputsChanged =
        !editedOutputs->isEqualToProfile(*currentOutputs) || !sameElements(edited, current, kOutput);
    const bool inputsChanged = !editedInputs->isEqualToProfile(*currentInputs) || !sameElements(edited, current, kInput);
    if (!outputsChanged && !inputsChanged)
        return st::ok;

    // -1 disconnects inputs and outputs, 2 the outputs only. This has to match the inputsChanged
    // tests below: once the inputs are disconnected, reconnectInputWithData must run to bring them
    // back.
    if (Status s = source->DisconnectUnit(inputsChanged ? -1 : 2); s != st::ok) {
        systemLog("Error disconnecting the %s for the DLS Synth: %ld", inputsChanged ? "Inputs and Outputs" : "Outputs",
                  long(s));
        return s;
    }
    if (Status s = unit.Uninitialize(); s != st::ok) {
        systemLog("Error uninitializing synth: %ld", long(s));
        return s;
    }
    const double rate = outputSampleRate(bus);
    // Old connections go first, while the elements they sit on still exist, and only then does the
    // input side get its new counts.
    if (inputsChanged) {
        if (Status s = removeChangedInputsWithData(edited, current, *currentInputs, *source); s != st::ok)
            return s;
        if (Status s = reconfigureInputWithProfile(*editedInputs, unit, rate); s != st::ok)
            return s;
    }
    if (outputsChanged)
        if (Status s = reconfigureOutputWithProfile(*editedOutputs, unit, rate); s != st::ok)
            return s;
    if (Status s = unit.Initialize(); s != st::ok) {
        systemLog("Initialize returned an error %ld", long(s));
        return s;
    }
    if (inputsChanged)
        if (Status s = reconnectInputWithData(edited, current, *editedInputs, *source); s != st::ok)
            return s;
    // Also runs when only the inputs changed. No output element was switched on or off then, so no
    // track or column comes or goes and the tracks are just set to their elements again.
    reconnectOutputWithData(edited, current, *editedOutputs, *currentOutputs, *source, bus, columns, true);
    return st::ok;
}

Status editDLSDeviceWithBusCount(MidiInputBus& bus, std::uint32_t outputs, SourceBusColumns& columns)
{
    // The number of tracks stands for the number of outputs in use, so an equal count means there
    // is nothing to do.
    if (std::int64_t(outputs) == bus.numTracks())
        return st::ok;
    CAESynthSource* source = bus.synthSource();
    if (!source)
        return st::badArgument;
    if (Status s = source->DisconnectUnit(2); s != st::ok) {
        systemLog("Error disconnecting the output for the DLS Synth: %ld", long(s));
        return s;
    }
    CAAudioUnit unit = source->GetUnit();
    (void)unit.Uninitialize();
    // With two outputs the internal reverb is switched off, as dry and wet signal get a column
    // each; with one output the synth mixes it in. The property is set between Uninitialize and
    // Initialize.
    const std::uint32_t reverb = outputs != 2 ? 1 : 0;
    if (Status s = unit.SetProperty(korvo::au::property::usesInternalReverb, Scope::global, 0, &reverb, sizeof reverb);
        s != st::ok) {
        systemLog("Error setting useInternalReverb property: %ld", long(s));
        return s;
    }
    (void)unit.Initialize();

    // Holds the result of moving the surviving track to element 0. It is checked only at the end,
    // so names and columns are already updated when a failure is returned.
    Status kept = st::ok;
    if (outputs == 1) {
        // Going from two to one drops the second column, the wet one. The track left over was made
        // for element 1 as the dry mix, so it has to be pointed at element 0, the output that
        // remains.
        columns.removeTrackViewAtIndex(1);
        if (auto first = std::dynamic_pointer_cast<InputTrack>(bus.trackAtIndex(0)); first && first->itsTrack())
            kept = first->itsTrack()->SetSourceElement(0);
        columns.setTrackNameAndLabel(0, korvo::app::localizedString("Reverb"));
        columns.respanSources();
    } else if (outputs == 2) {
        Status status = st::ok;
        // The new dry track reads element 1 and goes in at index 0, which pushes the existing
        // track to index 1. That is why the wet track is looked up at 1 below and set to element
        // 0.
        auto dry = MidiInputTrack::initWithSource(source, 1, &bus, &status);
        if (!dry) {
            systemLog("Error creating dls track: %ld", long(status));
            return status;
        }
        dry->setName(korvo::app::localizedString("Dry Mix"));
        bus.addTrack(dry, 0);
        columns.addTrackView(dry, 0);
        if (auto wet = std::dynamic_pointer_cast<InputTrack>(bus.trackAtIndex(1)); wet && wet->itsTrack())
            kept = wet->itsTrack()->SetSourceElement(0);
        columns.setTrackNameAndLabel(1, korvo::app::localizedString("Wet Mix"));
        // The leftmost column is now a different one, so the source section that spans the bus has
        // to move to it.
        columns.respanSources();
    }
    if (kept != st::ok) {
        systemLog("Error resetting AUSourceBus(0): %ld", long(kept));
        return kept;
    }
    return st::ok;
}

} // namespace sourcebus
