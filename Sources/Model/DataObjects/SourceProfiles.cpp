/*
 * Makes the profiles of MIDI sources, generators and instruments, and answers questions about them
 * through the MIDI platform and the engine. Instrument profiles come from two root factories, one
 * with fixed defaults and one taking a record's bytes; the endpoint and copy factories go through
 * these, and both add to one process-wide count. An endpoint's name and online state are not
 * stored but asked of the engine's controller on each call. Thru records from outside are copied
 * and checked against their own counts before a profile takes them.
 */
#include "Sources/Model/DataObjects/SourceProfiles.h"

#include "engine/CAEMIDIControllerList.h"
#include "platform/app/Localization.h"
#include "platform/core/Log.h"
#include "platform/midi/Midi.h"

#include <atomic>
#include <cstddef>
#include <cstring>

namespace {

// Raised by both root factories and lowered nowhere, so it counts profiles made, copies included,
// and not profiles alive.
std::atomic<std::int64_t> gMidiDeviceCount{0};

// The record of a new instrument profile: room for six controller entries, the
// platform's defaults, and no entries in use.
korvo::midi::ThruParamsBuffer freshThruRecord()
{
    korvo::midi::ThruParamsBuffer record(6, 0);
    // Comes after construction on purpose: the buffer has been sized for six entries by then, and
    // a record built for none would be shorter.
    record.params().controlTransformCount = 0;
    return record;
}

} // namespace

// ===========================================================================
// MidiEndpointProfile

std::shared_ptr<MidiEndpointProfile> MidiEndpointProfile::initWithEndpoint(MIDIEndpointRef endpoint)
{
    auto p = std::make_shared<MidiEndpointProfile>();
    p->theEndpoint = endpoint;
    return p;
}

std::shared_ptr<MidiEndpointProfile> MidiEndpointProfile::initWithUniqueID(korvo::midi::UniqueID uniqueID)
{
    korvo::midi::ObjectRef object = 0;
    korvo::midi::ObjectType type{};
    // A failed lookup resets the object to 0, the value the other methods treat as a source that
    // was not found.
    if (korvo::midi::findByUniqueID(uniqueID, object, type) != korvo::status::ok)
        object = 0;
    return initWithEndpoint(object);
}

std::shared_ptr<MidiEndpointProfile> MidiEndpointProfile::initWithAny()
{
    auto p = std::make_shared<MidiEndpointProfile>();
    // The endpoint stays 0, as for a source that was not found, so this flag alone tells the two
    // apart. Name, controller and online state test it first.
    p->mIsAny = true;
    return p;
}

korvo::midi::UniqueID MidiEndpointProfile::uniqueID() const
{
    std::int32_t value = 0;
    if (theEndpoint == 0 ||
        korvo::midi::getProperty(theEndpoint, korvo::midi::IntegerProperty::uniqueID, value) != korvo::status::ok)
        return 0;
    return value;
}

CAEMIDIController* MidiEndpointProfile::sourceController() const
{
    if (mIsAny)
        return nullptr;
    return CAEMIDIControllerList::Get().GetControllerForEndpoint(theEndpoint);
}

std::optional<std::string> MidiEndpointProfile::endpointName() const
{
    if (mIsAny)
        return std::string("Any");
    const CAEMIDIController* controller = sourceController();
    if (!controller)
        return std::nullopt;
    // A controller without a name gives an empty string; no value is kept for a missing
    // controller.
    const auto name = controller->CopyName();
    return name ? name->utf8() : std::string();
}

bool MidiEndpointProfile::isOnline() const
{
    if (mIsAny)
        return true;
    const CAEMIDIController* controller = sourceController();
    return controller && controller->IsOnline();
}

// ===========================================================================
// AUSourceProfile

std::shared_ptr<AUSourceProfile> AUSourceProfile::initWithAUSource(std::shared_ptr<AUSource> source)
{
    auto p = std::make_shared<AUSourceProfile>();
    p->itsSource = std::move(source);
    return p;
}

std::optional<std::string> AUSourceProfile::deviceName() const
{
    if (!itsSource)
        return std::nullopt;
    return itsSource->deviceName();
}

bool AUSourceProfile::isEqual(const AUSourceProfile& other) const
{
    // Two profiles without a source are equal, one with and one without are not. Tested first
    // because compare needs both objects.
    if (!itsSource || !other.itsSource)
        return !itsSource && !other.itsSource;
    return itsSource->compare(*other.itsSource) == 0;
}

// ===========================================================================
// MusicDeviceProfile

std::shared_ptr<MusicDeviceProfile> MusicDeviceProfile::initWithEndpointProfile(
    std::shared_ptr<MidiEndpointProfile> endpoint)
{
    auto p = std::make_shared<MusicDeviceProfile>();
    ++gMidiDeviceCount;
    p->mEndpoint = std::move(endpoint);

    // The 6 must match the length of the controllers array below: the loop runs over the record's
    // entries and would read past the array if there were more.
    korvo::midi::ThruParamsBuffer record(6, 0);
    korvo::midi::ThruParams& params = record.params();
    params.lowNote = 0;
    params.highNote = 127;
    params.channelMap[0] = 0; // MIDI channel 1 only
    for (int ch = 1; ch < 16; ++ch)
        params.channelMap[ch] = korvo::midi::ThruParams::channelFiltered;
    constexpr std::uint16_t controllers[6] = {7, 1, 4, 3, 11, 64};
    auto transforms = params.controlTransforms();
    for (std::size_t i = 0; i < transforms.size(); ++i) {
        transforms[i] = korvo::midi::ControlTransform{};
        transforms[i].controlNumber = controllers[i];
    }
    // params and transforms refer into the record, so neither is used after this move.
    p->mThruParams = std::move(record);
    return p;
}

std::shared_ptr<MusicDeviceProfile> MusicDeviceProfile::initWithEndpointProfile(
    std::shared_ptr<MidiEndpointProfile> endpoint, std::optional<std::span<const std::byte>> thruData)
{
    auto p = std::make_shared<MusicDeviceProfile>();
    ++gMidiDeviceCount;
    p->mEndpoint = std::move(endpoint);
    // Missing bytes lead silently to the fresh record; bytes that are too short are logged first.
    // An empty span counts as given, so it takes the logged path.
    if (thruData) {
        auto copy = korvo::midi::ThruParamsBuffer::fromBytes(*thruData);
        if (copy.valid()) {
            p->mThruParams = std::move(copy);
            return p;
        }
        korvo::core::systemLog("MIDI-thru settings of %zu bytes are shorter than the record they describe; "
                               "using fresh settings",
                               thruData->size());
    }
    p->mThruParams = freshThruRecord();
    return p;
}

std::shared_ptr<MusicDeviceProfile> MusicDeviceProfile::initWithEndpoint(MIDIEndpointRef endpoint)
{
    return initWithEndpointProfile(MidiEndpointProfile::initWithEndpoint(endpoint));
}

std::shared_ptr<MusicDeviceProfile> MusicDeviceProfile::initWithEndpoint(
    MIDIEndpointRef endpoint, std::optional<std::span<const std::byte>> thruData)
{
    return initWithEndpointProfile(MidiEndpointProfile::initWithEndpoint(endpoint), thruData);
}

std::shared_ptr<MusicDeviceProfile> MusicDeviceProfile::copyProfile(const MusicDeviceProfile& profile)
{
    // Going through the byte factory gives the copy its own record and adds it to the device
    // count.
    auto p = initWithEndpointProfile(profile.mEndpoint, profile.thruParamsBytes());
    // The source is shared, like the endpoint profile; the configurations below are cloned, so
    // replacing or editing one in the copy leaves the original alone.
    p->setDevice(profile.itsSource);
    if (profile.inputProfile)
        p->inputProfile = AUChannelConfigurationProfile::copyProfile(*profile.inputProfile);
    if (profile.outputProfile)
        p->outputProfile = AUChannelConfigurationProfile::copyProfile(*profile.outputProfile);
    return p;
}

std::optional<std::string> MusicDeviceProfile::deviceName() const
{
    // The MIDI source's name replaces the unit's name that the base class answers. A profile for
    // endpoint 0 gives no value, which differs from "None".
    if (!mEndpoint)
        return korvo::app::localizedString("None");
    return mEndpoint->endpointName();
}

bool MusicDeviceProfile::setThruParams(std::span<const std::byte> record)
{
    // Copied before the old record is replaced, so refused bytes change nothing and the profile's
    // own bytes may be passed in.
    auto copy = copyParams(record);
    if (!copy.valid())
        return false;
    mThruParams = std::move(copy);
    return true;
}

korvo::midi::ThruParamsBuffer MusicDeviceProfile::copyParams(std::span<const std::byte> record)
{
    if (!korvo::midi::ThruParams::fits(record))
        return korvo::midi::ThruParamsBuffer::fromBytes({});
    // The record's own size, from its counts.
    std::uint16_t counts[2];
    // Copied out with memcpy because the span may not be aligned. One copy reads both counts, so
    // the second must directly follow controlTransformCount in the record.
    std::memcpy(counts, record.data() + offsetof(korvo::midi::ThruParams, controlTransformCount), sizeof counts);
    // Bytes after the record are cut off: 300 bytes whose counts are 6 and 0 give a buffer of 252.
    return korvo::midi::ThruParamsBuffer::fromBytes(
        record.first(korvo::midi::ThruParams::sizeFor(counts[0], counts[1])));
}

bool MusicDeviceProfile::deviceIsDLSSynth() const
{
    if (!itsSource)
        return false;
    CAComponent component = itsSource->component();
    // Names are loaded into a local copy, which leaves the source's own component as it was.
    component.LoadNames();
    const auto* name = component.GetCompName();
    return name && name->utf8() == "Norva: DLSMusicDevice";
}

std::int64_t MusicDeviceProfile::midiDeviceCount()
{
    return gMidiDeviceCount.load();
}

bool MusicDeviceProfile::isEqual(const AUSourceProfile& other) const
{
    // A plain generator profile is not equal to an instrument even with the same source. Endpoint,
    // thru record and configurations play no part.
    return dynamic_cast<const MusicDeviceProfile*>(&other) != nullptr && AUSourceProfile::isEqual(other);
}
