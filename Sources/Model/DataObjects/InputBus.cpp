/*
 * Builds the input side of a session: buses whose model tracks stand in front of engine tracks,
 * fed from device channels, audio units or MIDI-driven synths. A bus reaches the engine through
 * its master, and a track holds a raw engine pointer that may be null, so accessors fall back to
 * 0, false or null. Audio tracks come from the mixer by channel range. Unit and synth buses first
 * add a source to a manager, then configure it and make tracks from its output elements; if
 * configuring fails, the model tracks forget their engine tracks before the source is removed.
 * Sends are kept on both ends, in the track's list and among the send bus's inputs.
 */
#include "Sources/Model/DataObjects/InputBus.h"

#include "Sources/Model/Document/ApplicationServices.h"
#include "Sources/Model/Document/AudioDeviceFunctions.h"
#include "Sources/Model/Document/InputBusDocument.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/Model/DataObjects/SourceProfiles.h"
#include "Sources/Model/DataObjects/TrackConfiguration.h"
#include "Sources/Model/SourceEditors/AUConfigurationData.h"
#include "Sources/Model/SourceEditors/AddSourceConfigurationData.h"
#include "engine/CAEAUManager.h"
#include "engine/CAEAUSource.h"
#include "engine/CAEAudioSource.h"
#include "engine/CAEMIDIAU.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAESession.h"
#include "engine/CAESynthManager.h"
#include "engine/CAESynthSource.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "platform/app/Localization.h"
#include "platform/app/NotificationCenter.h"
#include "platform/audiounit/Types.h"
#include "platform/core/Log.h"

#include <algorithm>
#include <cctype>

namespace core = korvo::core;
namespace mn = modelnotification;
using korvo::Status;
using korvo::app::localizedString;

namespace {

void post(const char* name, const void* object)
{
    korvo::app::NotificationCenter::defaultCenter().post(name, object);
}

// Replaces the first "%ld" by hand, so a localised text is never read as a printf format: "Audio
// %ld" with 3 gives "Audio 3". A pattern without the placeholder comes back unchanged and the
// value is dropped.
std::string format(const std::string& pattern, long value)
{
    // The patterns here hold one "%ld" (localised texts keep it).
    const auto at = pattern.find("%ld");
    if (at == std::string::npos)
        return pattern;
    // The 3 is the length of "%ld", so the text after the placeholder is kept.
    return pattern.substr(0, at) + std::to_string(value) + pattern.substr(at + 3);
}

// Routes a new strip to output bus 0 of the session only.
void routeToFirstOutput(CAEffectStrip* strip, Bus* owner)
{
    if (!strip)
        return;
    strip->SetOutputAssignment(0, true);
    // With three output tracks the loop below switches off buses 1 and 2. Without an owner or
    // master the count is 0 and only the assignment to bus 0 is made.
    const MasterBus* master = owner ? owner->masterBus() : nullptr;
    const std::int64_t outputs = master ? master->numTracks() : 0;
    for (std::int64_t bus = 1; bus < outputs; ++bus)
        strip->SetOutputAssignment(std::uint32_t(bus), false);
}

// Tries the audio unit name first, then the component name, and treats an empty name like a
// missing one. The names have to be loaded into the local component before they are asked for.
std::string unitName(const CAAudioUnit& unit)
{
    CAComponent component = unit.Comp();
    component.LoadNames();
    if (const core::String* name = component.GetAUName(); name && !name->empty())
        return name->utf8();
    if (const core::String* name = component.GetCompName(); name && !name->empty())
        return name->utf8();
    return localizedString("None");
}

} // namespace

// Upper-cases the first character of each whitespace-separated word and lower-cases the rest: "WET
// bUS" becomes "Wet Bus". A digit or sign at the start counts as the first character, so "2ND"
// becomes "2nd".
std::string CapitalizedString(std::string_view text)
{
    std::string out(text);
    bool start = true;
    for (char& c : out) {
        // The character functions need a value in the unsigned char range; a plain char may be
        // negative for bytes from 0x80 up.
        const auto u = static_cast<unsigned char>(c);
        if (std::isspace(u)) {
            start = true;
            continue;
        }
        // Bytes from 0x80 up belong to multi-byte UTF-8 characters and are copied untouched, since
        // changing one alone would break the character. They still end the word start, so the
        // letters after them are lower-cased.
        if (u < 0x80)
            c = char(start ? std::toupper(u) : std::tolower(u));
        start = false;
    }
    return out;
}

// --- InputBus -----------------------------------------------------------------------------

InputBus::InputBus(MasterBus* master) : mMaster(master)
{
    if (master)
        setDocument(master->document());
}

std::shared_ptr<InputBus> InputBus::initWithDeviceProfile(MasterBus* master)
{
    return std::make_shared<InputBus>(master);
}

// The callers here accept null and then count from 0 or answer a default.
InputBusDocument* InputBus::inputDocument() const
{
    return InputBusDocument::of(document());
}

// The strip of the first track answers for the whole bus; without a track or strip the answer is
// false. The test n > 0 comes before the cast, which would turn -1 into 4294967295.
bool InputBus::canSetNumChannels(std::int64_t n) const
{
    const auto track = trackAtIndex(0);
    const CAEffectStripBase* strip = track ? track->effectStrip() : nullptr;
    return strip && n > 0 && strip->CanSetNumberChannels(std::uint32_t(n)) == korvo::status::ok;
}

// Stamps each strip with its place in the session, as type, bus index and track index: for type
// "AU", bus 2, the first track gets "AU 2 0". A track without a strip is skipped but keeps its
// number, so later tracks do not shift. The stamps hold positions, so they go stale when buses or
// tracks move.
void InputBus::writeUserInfoForIndex(std::int64_t busIndex)
{
    const std::string type = typeString();
    for (std::int64_t i = 0; i < numTracks(); ++i) {
        CAEffectStripBase* strip = trackAtIndex(i)->effectStrip();
        if (!strip)
            continue;
        auto userData = core::MutableDictionary::create();
        userData->set(kTrackIdentifierKey,
                      core::String::create(type + " " + std::to_string(busIndex) + " " + std::to_string(i)));
        strip->SetUserData(userData.get());
    }
}

// The unit of the first track stands for the bus; a bus without tracks, or with an invalid unit,
// is named "None".
std::string InputBus::auName() const
{
    const auto track = inputTrackAtIndex(0);
    const CAAudioUnit* unit = track ? track->getAURef() : nullptr;
    return unit && unit->IsValid() ? unitName(*unit) : localizedString("None");
}

// The match is exact and case-sensitive: "MIDI" gives midi, while "Midi" and unknown words fall
// through to the plain input class.
InputBusClass InputBus::classForType(std::string_view word)
{
    if (word == "Audio")
        return InputBusClass::audio;
    if (word == "MIDI")
        return InputBusClass::midi;
    if (word == "AU")
        return InputBusClass::au;
    if (word == "Sidechain")
        return InputBusClass::sideChain;
    return InputBusClass::input;
}

// Finds the model track for an engine track by pointer identity, and answers null when no track of
// this bus wraps it.
std::shared_ptr<InputTrack> InputBus::trackWithTrack(const CAETrack* track) const
{
    for (std::int64_t i = 0; i < numTracks(); ++i)
        if (auto input = inputTrackAtIndex(i); input && input->itsTrack() == track)
            return input;
    return nullptr;
}

std::shared_ptr<InputTrack> InputBus::inputTrackAtIndex(std::int64_t index) const
{
    return std::dynamic_pointer_cast<InputTrack>(trackAtIndex(index));
}

// --- InputTrack ---------------------------------------------------------------------------

InputTrack::InputTrack(CAETrack* track) : Track(nullptr)
{
    mTrackObject = track;
    // The active state starts from the engine's own, because _setActive() returns early when the
    // state it is given equals the stored one.
    mIsActive = track ? track->IsActive() : false;
}

std::shared_ptr<InputTrack> InputTrack::initWithTrack(CAETrack* track)
{
    return std::make_shared<InputTrack>(track);
}

// Unlike the one-argument form, which wraps an engine track with its routing and gain as they are,
// this one sends the track to output 0 and sets its volume to 1.
std::shared_ptr<InputTrack> InputTrack::initWithTrack(CAETrack* track, Bus* owner)
{
    auto made = std::make_shared<InputTrack>(track);
    routeToFirstOutput(track, owner);
    made->setVolume(1.0f);
    return made;
}

InputTrack::~InputTrack()
{
    // A track whose engine track is gone (or was never made) has no engine sends to delete.
    if (!mTrackObject)
        for (const auto& send : mTrackSends)
            send->clear();
}

// The cast is unchecked. It holds because this class stores only a CAETrack, or null, in
// mTrackObject; keep to that when assigning it.
CAETrack* InputTrack::itsTrack() const
{
    return static_cast<CAETrack*>(mTrackObject);
}

CAETrackSource* InputTrack::source() const
{
    return mTrackObject ? itsTrack()->GetSource() : nullptr;
}

// The pointer refers to the unit held by the source, so it must not be kept after the source is
// removed.
const CAAudioUnit* InputTrack::getAURef() const
{
    const CAETrackSource* s = source();
    return s ? &s->GetUnit() : nullptr;
}

// An engine error and a missing engine track both read as 0 channels.
std::int64_t InputTrack::numChannels() const
{
    std::uint32_t channels = 0;
    if (!mTrackObject || mTrackObject->GetSourceNumberChannels(&channels) != korvo::status::ok)
        return 0;
    return channels;
}

float InputTrack::volume() const
{
    return mTrackObject ? mTrackObject->GetVolume() : 0.0f;
}

void InputTrack::setVolume(float gain)
{
    if (mTrackObject)
        mTrackObject->SetVolume(gain); // stores it and applies the gains with the post-fader sends
}

// The flag is stored next to the engine call because isMuted() falls back to it while the track is
// inactive. Without an engine track nothing changes and nothing is posted.
void InputTrack::mute(bool muted)
{
    if (!mTrackObject)
        return;
    mTrackObject->SetMute(muted);
    mIsMuted = muted;
    post(mn::kTrackMuted, this);
}

// The engine is asked only while the track is active; otherwise the value from the last mute()
// answers.
bool InputTrack::isMuted() const
{
    if (mTrackObject && mIsActive)
        return mTrackObject->IsMuted();
    return mIsMuted;
}

void InputTrack::solo(bool soloed)
{
    if (mTrackObject)
        mTrackObject->SetSolo(soloed);
}

bool InputTrack::isSolo() const
{
    return mTrackObject && mTrackObject->IsSoloed();
}

// A repeated state returns before the base class or the engine is touched. On a real change the
// model is updated first, then the engine track if there is one.
void InputTrack::_setActive(bool active)
{
    if (active == mIsActive)
        return;
    Track::_setActive(active);
    if (mTrackObject)
        mTrackObject->SetActive(active);
}

// Keeps one send per bus: a second call for the same bus does nothing. The track hands the bus a
// shared reference to itself, so it must already be owned by a shared_ptr and this cannot be
// called from a constructor.
void InputTrack::addSend(SendBus& bus)
{
    if (trackSendForBus(bus))
        return;
    bus.addInput(std::static_pointer_cast<InputTrack>(shared_from_this()));
    mTrackSends.push_back(TrackSend::initWithTrack(*this, bus));
}

// Takes a finished send, for instance one that synchronizeSends() wrapped around an existing
// engine send. Unlike addSend() it does not look for an earlier send to the same bus.
void InputTrack::addTrackSend(std::shared_ptr<TrackSend> send)
{
    if (!send)
        return;
    // The bus is read before the move in the next statement, which leaves send empty.
    SendBus* bus = send->sendBus();
    mTrackSends.push_back(std::move(send));
    if (bus)
        bus->addInput(std::static_pointer_cast<InputTrack>(shared_from_this()));
}

void InputTrack::removeSend(SendBus& bus)
{
    const auto it = std::find_if(mTrackSends.begin(), mTrackSends.end(),
                                 [&](const std::shared_ptr<TrackSend>& s) { return s->sendBus() == &bus; });
    if (it == mTrackSends.end())
        return;
    const auto hold = shared_from_this(); // the bus may hold the last other reference
    (*it)->deleteEngineSend();
    // The engine send is deleted while the iterator is still valid. The entry is gone before the
    // bus is told, so a lookup by this bus during removeInput() no longer finds the send.
    mTrackSends.erase(it);
    bus.removeInput(this);
}

// Indexes outside the list answer null, and the sign is tested before the cast to an unsigned
// index.
std::shared_ptr<TrackSend> InputTrack::sendAtIndex(std::int64_t index) const
{
    if (index < 0 || index >= numSends())
        return nullptr;
    return mTrackSends[std::size_t(index)];
}

std::shared_ptr<TrackSend> InputTrack::trackSendForBus(const SendBus& bus) const
{
    for (const auto& send : mTrackSends)
        if (send->sendBus() == &bus)
            return send;
    return nullptr;
}

// Rebuilds the model sends from those the engine track has now. Without an engine track, an owner
// bus or a document the track ends up with no model sends.
void InputTrack::synchronizeSends()
{
    const auto hold = shared_from_this();
    // The old sends are moved to a local list, so the member is already empty while they are
    // cleared. They are cleared rather than deleted from the engine, because the loop further down
    // reads those same engine sends to build the new ones.
    const auto old = std::move(mTrackSends);
    mTrackSends.clear();
    for (const auto& send : old)
        send->clear();
    CAETrack* track = itsTrack();
    const InputBusDocument* document = mOwnerBus ? InputBusDocument::of(mOwnerBus->document()) : nullptr;
    if (!track || !document)
        return;
    const auto buses = document->sendBuses();
    for (std::uint32_t i = 0; i < track->GetNumberSends(); ++i) {
        TrackSendInfo* info = track->GetSend(i);
        // An engine send knows its target only as a strip, so the model bus is found by comparing
        // strip pointers. A send whose strip belongs to no bus of the document gets no model send.
        const auto bus = std::find_if(buses.begin(), buses.end(), [&](const std::shared_ptr<SendBus>& b) {
            return b && b->effectStrip() == info->GetBusStrip();
        });
        if (bus != buses.end())
            addTrackSend(TrackSend::initWithTrack(*this, info, **bus));
    }
}

std::string InputTrack::description() const
{
    char text[160];
    // snprintf cuts a long name to fit the 160 bytes, terminator included. The temporary string
    // from value_or() lives until the end of the statement, so its c_str() stays valid during the
    // call.
    std::snprintf(text, sizeof text, "Input Track %p %s- track %p", static_cast<const void*>(this),
                  name().value_or("(null)").c_str(), static_cast<const void*>(mTrackObject));
    return text;
}

void InputTrack::_removeSends()
{
    // The engine track still exists: each send deletes its engine send, and
    // each bus forgets the track.
    const auto sends = std::move(mTrackSends);
    // The member list is empty before the first bus is told, so a call back into this track during
    // removeInput() does not meet half-removed sends.
    mTrackSends.clear();
    for (const auto& send : sends) {
        send->deleteEngineSend();
        if (SendBus* bus = send->sendBus())
            bus->removeInput(this);
    }
}

// --- AudioInputTrack ------------------------------------------------------------------------

std::shared_ptr<AudioInputTrack> AudioInputTrack::initWithStartChannel(std::int64_t startChannel,
                                                                       std::int64_t numChannels, Bus* owner,
                                                                       Status* status)
{
    // The result is not null even on failure, so success has to be read from the status. A missing
    // owner, master or mixer, a negative start channel or a channel count below 1 leaves
    // generalFailure without calling the engine.
    MasterBus* master = owner ? owner->masterBus() : nullptr;
    CAETrackMixer* mixer = master ? master->getTrackMixer() : nullptr;
    CAETrack* track = nullptr;
    Status result = korvo::status::generalFailure;
    if (mixer && startChannel >= 0 && numChannels > 0)
        result = mixer->AddDeviceInputTrack(std::uint32_t(startChannel), std::uint32_t(numChannels), &track);
    if (status)
        *status = result;
    if (result != korvo::status::ok) {
        core::systemLog("Error adding Audio Track to mixer: %ld", long(result));
        // This track has no engine track behind it. addAudioTrackWithTrackConfig() drops it, while
        // AudioInputBus::initWithDeviceProfile() keeps it in the new bus and passes the error on
        // through the status.
        return std::make_shared<AudioInputTrack>(nullptr);
    }
    auto made = std::make_shared<AudioInputTrack>(track);
    routeToFirstOutput(track, owner);
    made->setVolume(1.0f);
    return made;
}

// Moves the existing engine track to another channel range instead of making a new one, so this
// object and its sends stay. False covers a missing engine track and invalid numbers as well as an
// engine refusal.
bool AudioInputTrack::moveTrackToChannel(std::int64_t startChannel, std::int64_t numChannels)
{
    Status status = korvo::status::generalFailure;
    if (CAETrack* track = itsTrack(); track && startChannel >= 0 && numChannels > 0)
        status = track->MoveToDeviceChannels(std::uint32_t(startChannel), std::uint32_t(numChannels));
    if (status != korvo::status::ok) {
        core::systemLog("Error resetting track Source: %ld", long(status));
        return false;
    }
    return true;
}

CAEAudioSource* AudioInputTrack::audioSource() const
{
    return AsAudioSource(source());
}

// Answers the width of the device range the source reads, where the base class asks the engine
// track.
std::int64_t AudioInputTrack::numChannels() const
{
    const CAEAudioSource* s = audioSource();
    return s ? s->GetNumberChannels() : 0;
}

std::shared_ptr<TrackConfiguration> AudioInputTrack::_trackConfiguration() const
{
    const CAEAudioSource* s = audioSource();
    if (!s)
        return nullptr;
    // The range is given as start and start plus count: two channels from channel 2 pass 2 and 4.
    // The start is widened to 64 bits before the addition.
    return TrackConfiguration::trackConfigurationWithRangeFrom(s->GetStartChannel(),
                                                               std::int64_t(s->GetStartChannel()) +
                                                                   s->GetNumberChannels());
}

// False leaves both outputs untouched; that happens without a source or master, while the master
// is not running, or when the engine has no values. Either output pointer may be null when the
// caller wants just the other.
bool AudioInputTrack::getMeterValuesForInput(std::uint32_t channel, double* level, double* peak) const
{
    const MasterBus* master = mOwnerBus ? mOwnerBus->masterBus() : nullptr;
    const CAEAudioSource* s = audioSource();
    if (!s || !master || !master->isRunning())
        return false;
    float average = 0, maximum = 0;
    if (s->GetMeterValues(channel, &average, &maximum) != korvo::status::ok)
        return false;
    if (level)
        *level = average;
    if (peak)
        *peak = maximum;
    return true;
}

std::optional<std::string> AudioInputTrack::sourceName() const
{
    const CAEAudioSource* s = audioSource();
    const auto* bus = dynamic_cast<const AudioInputBus*>(mOwnerBus);
    if (!s || !bus)
        return std::nullopt;
    // Channels are stored from 0 but shown from 1. Start 2 with count 2 on a device with 8 inputs
    // ends in "3-4", and count 1 ends in "3". On a device with 3 inputs the same pair needs 2 + 2
    // = 4 channels, so it is labelled "(Unused)".
    const korvo::device::DeviceID device = bus->deviceID();
    const std::string name = GetDeviceName(device).value_or(std::string());
    const long first = long(s->GetStartChannel());
    const long count = long(s->GetNumberChannels());
    // The engine delivers a source's range whole or not at all: a range that
    // ends beyond the device's inputs is silent, also on the channels it has.
    if (first + std::max(count, 1L) > long(GetDeviceInputChannelCount(device)))
        return name + " (Unused)";
    if (count <= 1)
        return name + " " + std::to_string(first + 1);
    return name + " " + std::to_string(first + 1) + "-" + std::to_string(first + count);
}

// --- AudioInputBus --------------------------------------------------------------------------

std::shared_ptr<AudioInputBus> AudioInputBus::initWithDeviceProfile(const AudioDeviceProfile& profile,
                                                                    std::int64_t configIndex, MasterBus* master,
                                                                    Status* status)
{
    if (status)
        *status = korvo::status::ok;
    auto bus = std::make_shared<AudioInputBus>(master);
    const InputBusDocument* document = bus->inputDocument();
    // The number is the document's audio bus count plus one: with two audio buses the name is
    // "Audio Input 3". Without a document the count is taken as 0.
    bus->setName("Audio Input " + std::to_string((document ? document->audioBusCount() : 0) + 1));
    // A profile with no input configurations is accepted and gives a bus without tracks, with the
    // status still ok.
    if (profile.numTracks(true) > 0) {
        // The index is checked only when the profile has inputs; one outside the list refuses the
        // whole bus with badArgument.
        const auto config = profile.trackConfigAtIndex(configIndex, true);
        if (!config) {
            if (status)
                *status = korvo::status::badArgument;
            return nullptr;
        }
        // An engine error lands in the caller's status while the bus is still returned, so callers
        // have to look at both.
        auto track = AudioInputTrack::initWithStartChannel(config->getStartChannel(), config->numChannels(),
                                                           bus.get(), status);
        bus->addTrack(track);
        track->setName(format(localizedString("Audio %ld"), long(configIndex + 1)));
        if (CAESession* session = master->getSession())
            session->SetInputMeteringEnabled(true);
    }
    return bus;
}

// Adds one track to an existing bus. If the engine refuses, the bus stays as it was and null is
// returned, with the reason in status.
std::shared_ptr<AudioInputTrack> AudioInputBus::addAudioTrackWithTrackConfig(const TrackConfiguration& config,
                                                                              Status* status)
{
    Status made = korvo::status::ok;
    auto track = AudioInputTrack::initWithStartChannel(config.getStartChannel(), config.numChannels(), this, &made);
    if (status)
        *status = made;
    if (made != korvo::status::ok)
        return nullptr;
    addTrack(track);
    // The name uses the track count after the addition, so the third track becomes "Audio 3".
    track->setName(format(localizedString("Audio %ld"), long(numTracks())));
    if (CAESession* session = mMaster ? mMaster->getSession() : nullptr)
        session->SetInputMeteringEnabled(true);
    auto info = core::MutableDictionary::create();
    // The track travels as a plain address in a number, which holds no reference to it. A receiver
    // that wants to keep the track needs its own shared reference.
    info->set(kNotificationTrackKey,
              core::Number::fromUInt64(std::uint64_t(reinterpret_cast<std::uintptr_t>(track.get()))));
    korvo::app::NotificationCenter::defaultCenter().post(kAudioTrackAddedNotification, notificationDocument(), info);
    return track;
}

// Inputs are read from the same device the session plays to, so there is no separate input device
// to ask for. 0 stands for no session.
korvo::device::DeviceID AudioInputBus::deviceID() const
{
    const CAESession* session = mMaster ? mMaster->getSession() : nullptr;
    return session ? session->GetOutputDevice() : 0;
}

// Adds up the track widths, not the distinct device channels: two stereo tracks on the same pair
// count as 4.
std::int64_t AudioInputBus::numActiveInputChannels() const
{
    std::int64_t sum = 0;
    for (const auto& track : tracks())
        sum += track->numChannels();
    return sum;
}

std::shared_ptr<AudioDeviceProfile> AudioInputBus::profile() const
{
    auto profile = AudioDeviceProfile::initWithAudioUnitID(deviceID());
    // The new profile starts with a default output track, so both sides are emptied before the
    // live tracks are listed. The result describes inputs only; tracks without an audio source are
    // left out.
    profile->removeTracksForInput(false);
    profile->removeTracksForInput(true);
    for (const auto& track : tracks())
        if (const auto* audio = dynamic_cast<const AudioInputTrack*>(track.get()))
            if (auto config = audio->_trackConfiguration())
                profile->addTrack(config, true);
    return profile;
}

// --- AUInputTrack ----------------------------------------------------------------------------

namespace {

// Common path for unit and MIDI tracks: the mixer makes an engine track for one output element of
// the source, which is then routed to output 0 at volume 1. Unlike the audio track factory it
// returns null on failure.
template <class T>
std::shared_ptr<T> makeSourceTrack(CAETrackSource* source, std::uint32_t element, Bus* owner, Status* status)
{
    MasterBus* master = owner ? owner->masterBus() : nullptr;
    CAETrackMixer* mixer = master ? master->getTrackMixer() : nullptr;
    CAETrack* track = nullptr;
    Status result = korvo::status::generalFailure;
    if (mixer && source)
        result = mixer->AddTrackForSourceElement(source, element, &track);
    if (status)
        *status = result;
    if (result != korvo::status::ok) {
        core::systemLog("Error adding track to the source: %ld", long(result));
        return nullptr;
    }
    auto made = std::make_shared<T>(track);
    routeToFirstOutput(track, owner);
    made->setVolume(1.0f);
    return made;
}

} // namespace

std::shared_ptr<AUInputTrack> AUInputTrack::initWithSource(CAETrackSource* source, std::uint32_t element, Bus* owner,
                                                           Status* status)
{
    return makeSourceTrack<AUInputTrack>(source, element, owner, status);
}

std::shared_ptr<MidiInputTrack> MidiInputTrack::initWithSource(CAETrackSource* source, std::uint32_t element,
                                                               Bus* owner, Status* status)
{
    return makeSourceTrack<MidiInputTrack>(source, element, owner, status);
}

std::uint32_t AUInputTrack::element() const
{
    return mTrackObject ? mTrackObject->GetHeadElement() : 0;
}

// Points the existing track at another output element of its source. The update notice is posted
// only after the engine accepted the change, so observers that read element() see the new number.
Status AUInputTrack::setElement(std::uint32_t element)
{
    Status status = korvo::status::generalFailure;
    if (CAETrack* track = itsTrack())
        status = track->SetSourceElement(element);
    if (status != korvo::status::ok) {
        core::systemLog("Could not reset the source bus (%ld): error %ld", long(element), long(status));
        return status;
    }
    post(mn::kTrackNeedsUpdate, this);
    return korvo::status::ok;
}

std::optional<std::string> AUInputTrack::sourceName() const
{
    if (const auto* bus = dynamic_cast<const InputBus*>(mOwnerBus))
        return bus->sourceName();
    return std::nullopt;
}

// The label is the element plus an offset, 1 unless the owner is an InputBus with its own value:
// with offset 1, element 0 is shown as "1". An empty result does not occur here.
std::optional<std::string> AUInputTrack::marker() const
{
    std::int64_t offset = 1;
    if (const auto* bus = dynamic_cast<const InputBus*>(mOwnerBus))
        offset = bus->labelElementOffset();
    return std::to_string(std::int64_t(element()) + offset);
}

// --- AUInputBus ------------------------------------------------------------------------------

CAEAUSource* AUInputBus::auSource() const
{
    // All tracks of the bus share one source, so the first track leads to it. With no tracks this
    // answers null; ownSource() covers that case.
    const auto track = inputTrackAtIndex(0);
    return track ? AsAUSource(track->source()) : nullptr;
}

// "None" means there is no source, while an empty string means a source without a name.
std::string AUInputBus::sourceDisplayName() const
{
    const CAEAUSource* source = auSource();
    const core::String* name = source ? source->GetName() : nullptr;
    if (!source)
        return localizedString("None");
    return name ? name->utf8() : std::string();
}

CAEAUSource* AUInputBus::ownSource() const
{
    CAEAUSource* source = auSource();
    return source ? source : sourceWithoutTracks();
}

// The source is looked up before the removal because the way to it runs through track 0. Once the
// last track is gone it could not be found, so it is remembered for ownSource(), which renaming
// and removing the source depend on.
Status AUInputBus::removeTrackAtIndex(std::int64_t index)
{
    CAEAUSource* source = auSource();
    const Status status = InputBus::removeTrackAtIndex(index);
    if (status == korvo::status::ok && numTracks() == 0 && source)
        mSourceWithoutTracks = source;
    return status;
}

// The name goes to the engine source first, then to the model. Without a source the call does
// nothing. When the model already has this name, the source notice is posted instead of a rename.
void AUInputBus::setName(const std::string& name)
{
    CAEAUSource* source = ownSource();
    if (!source)
        return;
    source->SetName(core::String::create(name).get());
    if (name != this->name())
        Bus::setName(name); // posts the rename
    else
        post(mn::kSourceNameChanged, notificationDocument());
}

std::string AUInputBus::sourceName() const
{
    return localizedString("Generator");
}

// Gives the position among the unit buses, given a document order of audio, MIDI, then unit buses:
// index 5 with 2 audio and 1 MIDI bus gives 2. A bus not yet in the document gets the unit bus
// count, the next free position.
std::int64_t AUInputBus::colorIndex() const
{
    const InputBusDocument* document = inputDocument();
    if (!document)
        return 0;
    const std::int64_t index = document->indexOfBus(*this);
    if (index == BusDocument::kNotFound)
        return document->auBusCount();
    return index - document->audioBusCount() - document->midiBusCount();
}

// Uses ownSource(), so a bus whose tracks have all been removed can still give up its source.
CAETrackSource* AUInputBus::_getSourceForRemoval()
{
    return ownSource();
}

void AUInputBus::_removeSource(CAETrackSource* source)
{
    CAEAUSource* au = AsAUSource(source);
    CAEAUManager* manager = sourceManager();
    if (!au || !manager)
        return;
    // The remembered source is forgotten only when the removal succeeded; after an error it is
    // still there and can still be found.
    if (const Status s = manager->RemoveSource(&au); s != korvo::status::ok)
        core::systemLog("AUInputBus _removeSource- RemoveAUSource failed with error: %ld", long(s));
    else
        mSourceWithoutTracks = nullptr;
}

CAEAUManager* AUInputBus::sourceManager() const
{
    return mMaster ? mMaster->getAUManager() : nullptr;
}

std::int64_t AUInputBus::generatedNameNumber() const
{
    const InputBusDocument* document = inputDocument();
    return (document ? document->auBusCount() : 0) + 1;
}

std::shared_ptr<AUInputTrack> AUInputBus::makeTrack(CAETrackSource* source, std::uint32_t element, Status* status)
{
    return AUInputTrack::initWithSource(source, element, this, status);
}

// Wraps an engine track the mixer has already made, as the dynamic path of configureSource()
// needs, whereas makeTrack() has the mixer make one. The track class follows the kind of bus.
std::shared_ptr<AUInputTrack> AUInputBus::adoptTrack(CAETrack* track)
{
    std::shared_ptr<AUInputTrack> made;
    if (dynamic_cast<MidiInputBus*>(this))
        made = std::make_shared<MidiInputTrack>(track);
    else
        made = std::make_shared<AUInputTrack>(track);
    routeToFirstOutput(track, this);
    made->setVolume(1.0f);
    return made;
}

// Makes the tracks of a source from the profile's output configuration. A dynamic layout is handed
// to the mixer in one call; a fixed one is set element by element. An error may return with some
// tracks already added, and createWithSource() then clears them through discardSource(). Without a
// configuration no tracks are made.
Status AUInputBus::configureSource(CAETrackSource* source, const AUSourceProfile& profile,
                                   const AUConfigurationData& data)
{
    if (!source)
        return korvo::status::badArgument;
    CAAudioUnit unit = source->GetUnit();
    const auto& config = profile.getOutputConfiguration();
    const std::int64_t elements = config ? config->numElements() : 0;

    if (config && config->isDynamic() && elements > 0) {
        std::vector<std::uint32_t> counts;
        for (std::int64_t i = 0; i < elements; ++i)
            counts.push_back(std::uint32_t(config->numChannelsForElementAtIndex(i)));
        // The mixer fills one engine track per entry of counts, so both vectors must have the same
        // length and entry i belongs to element i.
        std::vector<CAETrack*> engineTracks(counts.size(), nullptr);
        const Status s = mMaster->getTrackMixer()->AddTracksForSource(source, std::uint32_t(counts.size()),
                                                                      counts.data(), engineTracks.data());
        if (s != korvo::status::ok) {
            core::systemLog("Error adding dynamic tracks: %ld", long(s));
            return s;
        }
        for (std::int64_t i = 0; i < elements; ++i) {
            auto track = adoptTrack(engineTracks[std::size_t(i)]);
            addTrack(track);
            // Here the name in the data wins over the unit's element name, and "Track 1", "Track
            // 2" and so on are the last resort. The fixed path below asks the unit first.
            std::optional<std::string> name = data.nameOfDataObjectForElement(i, false);
            if (!name)
                name = GetAudioUnitOutputElementName(unit, std::uint32_t(i));
            if (!name)
                name = localizedString("Track") + " " + std::to_string(i + 1);
            track->setName(*name);
        }
    } else if (config) {
        std::int64_t made = 0;
        for (std::int64_t i = 0; i < elements; ++i) {
            const auto channels = std::uint32_t(config->numChannelsForElementAtIndex(i));
            // The channel count is set for each element, also for those that get no track, before
            // the type is checked.
            if (const Status s = SetAudioUnitElementChannelCount(unit, std::uint32_t(i), channels, false);
                s != korvo::status::ok) {
                core::systemLog("Error setting number of output channels (%ld): %ld", long(channels), long(s));
                return s;
            }
            if (data.typeOfDataObjectForElement(i, false) != AUConfigurationData::kTrack)
                continue;
            Status s = korvo::status::ok;
            auto track = makeTrack(source, std::uint32_t(i), &s);
            if (!track)
                return s;
            addTrack(track);
            ++made;
            std::optional<std::string> name = GetAudioUnitOutputElementName(unit, std::uint32_t(i));
            if (!name)
                name = data.nameOfDataObjectForElement(i, false);
            if (!name) {
                const std::string word = localizedString(generatedNameWord());
                const std::int64_t number = generatedNameNumber();
                // The part after the colon counts the tracks made, not the elements. If elements 0
                // and 2 of three become tracks and the bus number is 2, the names end in "2:1" and
                // "2:2". A single element gets no colon part.
                name = elements <= 1 ? word + " " + std::to_string(number)
                                     : word + " " + std::to_string(number) + ":" + std::to_string(made);
            }
            track->setName(*name);
        }
    }
    // Comes last because setName() needs a source, and ownSource() finds it through the first
    // track.
    setName(localizedString("AU Source"));
    return korvo::status::ok;
}

void AUInputBus::discardSource(CAEAUSource* source)
{
    // The engine tracks go with the source; the model tracks must not reach them.
    for (const auto& track : tracks())
        if (auto input = std::dynamic_pointer_cast<InputTrack>(track))
            input->_forgetEngineTrack();
    setTracks({});
    mSourceWithoutTracks = nullptr;
    if (CAEAUManager* manager = sourceManager(); manager && source)
        if (const Status s = manager->RemoveSource(&source); s != korvo::status::ok)
            core::systemLog("Error removing the source of a failed bus: %ld", long(s));
}

// Works in two stages, adding the source and then configuring it. An error in the first leaves no
// source to undo. An error in the second sets *configuring, which picks the alert text in the
// callers, and discards the source with its tracks.
Status AUInputBus::createWithSource(AUInputBus& bus, const AUSourceProfile& profile, const AUConfigurationData* data,
                                    bool* configuring)
{
    *configuring = false;
    const CAComponent* component = profile.component();
    CAEAUManager* manager = bus.sourceManager();
    if (!component || !manager)
        return korvo::status::badArgument;
    const CAComponent copy = *component;
    CAEAUSource* source = nullptr;
    Status s = korvo::status::ok;
    if (dynamic_cast<MidiInputBus*>(&bus)) {
        CAESynthSource* synth = nullptr;
        s = manager->AddSynthSource(copy, &synth);
        source = synth;
    } else {
        s = manager->AddSource(copy, &source);
    }
    if (s != korvo::status::ok)
        return s;

    // Owns data made here. It is declared outside the block because data points into it until
    // configureSource() has returned.
    std::shared_ptr<AUConfigurationData> built;
    if (!data) {
        const auto& out = profile.getOutputConfiguration();
        // A profile without an output configuration takes the layout of the unit just created as
        // the basis for the data.
        const auto outConfig = out ? out : AUChannelConfigurationProfile::initWithAudioUnit(source->GetUnit(), false);
        if (dynamic_cast<MidiInputBus*>(&bus))
            built = AddMIDITrackCreateDataForAudioUnit(source->GetUnit(), profile.getInputConfiguration().get(),
                                                       *outConfig);
        else
            built = AddAUSourceCreateDataForAudioUnit(source->GetUnit(), *outConfig);
        data = built.get();
    }
    s = bus.configureSource(source, profile, *data);
    if (s != korvo::status::ok) {
        *configuring = true;
        bus.discardSource(source);
    }
    return s;
}

// Shows the alert itself on failure, so callers that get null need not report the error again; the
// status is for their own decisions.
std::shared_ptr<AUInputBus> AUInputBus::create(const AUSourceProfile& profile, const AUConfigurationData* data,
                                               MasterBus* master, Status* status)
{
    if (status)
        *status = korvo::status::ok;
    auto bus = std::make_shared<AUInputBus>(master);
    bool configuring = false;
    const Status s = createWithSource(*bus, profile, data, &configuring);
    if (s == korvo::status::ok)
        return bus;
    RunAlert(format(localizedString(configuring ? "There was an error configuring the source for: %ld"
                                                : "There was an error creating a source for: %ld"),
                    long(s)),
             localizedString("The audio unit can not be created."), localizedString("OK"));
    if (status)
        *status = s;
    return nullptr;
}

std::shared_ptr<AUInputBus> AUInputBus::initWithDeviceProfile(const AUSourceProfile& profile, MasterBus* master,
                                                              bool createSource, Status* status)
{
    // Without createSource the bus is bare: no engine source, no tracks, status ok. Calls such as
    // setName() do nothing until it has a source.
    if (!createSource) {
        if (status)
            *status = korvo::status::ok;
        return std::make_shared<AUInputBus>(master);
    }
    return create(profile, nullptr, master, status);
}

std::shared_ptr<AUInputBus> AUInputBus::initWithProfile(const AUSourceProfile& profile,
                                                        const AUConfigurationData& data, MasterBus* master,
                                                        Status* status)
{
    return create(profile, &data, master, status);
}

// Cuts the track off from an engine track that is about to go away. The sends are cleared without
// deleting engine sends and without telling their buses, unlike _removeSends(). Afterwards the
// accessors answer their defaults.
void InputTrack::_forgetEngineTrack()
{
    for (const auto& send : mTrackSends)
        send->clear();
    mTrackSends.clear();
    mTrackObject = nullptr;
}

// --- MidiInputBus ----------------------------------------------------------------------------

CAESynthSource* MidiInputBus::synthSource() const
{
    const auto track = inputTrackAtIndex(0);
    return track ? AsSynthSource(track->source()) : nullptr;
}

// Synth sources live in their own manager. Adding, discarding and removing the source have to use
// the same one.
CAEAUManager* MidiInputBus::sourceManager() const
{
    return mMaster ? mMaster->getSynthManager() : nullptr;
}

std::int64_t MidiInputBus::generatedNameNumber() const
{
    const InputBusDocument* document = inputDocument();
    return (document ? document->midiBusCount() : 0) + 1;
}

std::shared_ptr<AUInputTrack> MidiInputBus::makeTrack(CAETrackSource* source, std::uint32_t element, Status* status)
{
    return MidiInputTrack::initWithSource(source, element, this, status);
}

// MIDI buses follow the audio buses in the document, so only those are subtracted: index 3 with 2
// audio buses gives 1. A bus outside the document gets the MIDI bus count.
std::int64_t MidiInputBus::colorIndex() const
{
    const InputBusDocument* document = inputDocument();
    if (!document)
        return 0;
    const std::int64_t index = document->indexOfBus(*this);
    if (index == BusDocument::kNotFound)
        return document->midiBusCount();
    return index - document->audioBusCount();
}

// The any-source setting is tested before the controller. A controller that has no name also ends
// up as "None".
std::string MidiInputBus::sourceName() const
{
    const CAESynthSource* synth = synthSource();
    const CAEMIDIAU* input = synth ? synth->GetMIDIInput() : nullptr;
    if (input && input->IsAnyMIDISource())
        return localizedString("Any");
    if (input && input->GetMIDISource())
        if (const auto name = input->GetMIDISource()->CopyName())
            return name->utf8();
    return localizedString("None");
}

void MidiInputBus::_removeSource(CAETrackSource* source)
{
    CAEAUSource* au = AsAUSource(source);
    CAEAUManager* manager = sourceManager();
    if (!au || !manager)
        return;
    if (const Status s = manager->RemoveSource(&au); s != korvo::status::ok) {
        core::systemLog("MidiInputBus _removeSource- RemoveAUSource failed with error: %ld", long(s));
        return;
    }
    // Reached only after a successful removal; an error returns above and observers hear nothing.
    post(mn::kMidiSourceChanged, this);
}

bool MidiInputBus::endpointIsAny() const
{
    const CAESynthSource* synth = synthSource();
    return synth && synth->GetMIDIInput() && synth->GetMIDIInput()->IsAnyMIDISource();
}

// 0 stands for no endpoint, also when the synth or its MIDI input is missing.
korvo::midi::EndpointRef MidiInputBus::endpoint() const
{
    const CAESynthSource* synth = synthSource();
    const CAEMIDIController* controller =
        synth && synth->GetMIDIInput() ? synth->GetMIDIInput()->GetMIDISource() : nullptr;
    return controller ? controller->GetSource() : 0;
}

// Looks only for a controller and ignores the any-source setting, so ask endpointIsAny() as well
// to tell the two apart. A missing synth counts as none.
bool MidiInputBus::endpointIsNone() const
{
    const CAESynthSource* synth = synthSource();
    return !(synth && synth->GetMIDIInput() && synth->GetMIDIInput()->GetMIDISource());
}

void MidiInputBus::changeMIDISourceToAny()
{
    CAESynthSource* synth = synthSource();
    if (!synth || !synth->GetMIDIInput()) {
        core::systemLog("Error setting MIDI Endpoint: SynthSource is nil");
        return;
    }
    synth->GetMIDIInput()->SetAnyMIDISource(true);
    // Posted after the input has changed, so an observer that reads sourceName() gets the new
    // state.
    post(mn::kMidiSourceChanged, this);
}

void MidiInputBus::changeMIDISource(CAEMIDIController* controller)
{
    CAESynthSource* synth = synthSource();
    if (!synth || !synth->GetMIDIInput()) {
        core::systemLog("Error setting MIDI Endpoint: SynthSource is nil");
        return;
    }
    synth->GetMIDIInput()->SetMIDISource(controller);
    post(mn::kMidiSourceChanged, this);
}

const korvo::midi::ThruParams* MidiInputBus::thruParams() const
{
    const CAESynthSource* synth = synthSource();
    return synth && synth->GetMIDIInput() ? synth->GetMIDIInput()->GetThruParams() : nullptr;
}

void MidiInputBus::setThruParams(const korvo::midi::ThruParams* params)
{
    CAESynthSource* synth = synthSource();
    if (!synth || !synth->GetMIDIInput())
        return;
    // The bus name goes along with the parameters. configureSource() passes null instead, since
    // the bus gets its name only at the end of that method.
    synth->GetMIDIInput()->SetThruParams(params, core::String::create(name()).get());
}

namespace {

// Sets the General MIDI instrument's internal reverb; the property changes
// only while the unit is uninitialised.
Status setInternalReverb(CAAudioUnit& unit, std::uint32_t value)
{
    // The property is first set directly, which is enough for a unit that is not initialised. The
    // detour below is taken only when that fails on an initialised unit.
    Status s = unit.SetProperty(korvo::au::property::usesInternalReverb, korvo::au::Scope::global, 0, &value,
                                sizeof value);
    if (s == korvo::status::ok || !unit.GetAudioUnit() || !unit.GetAudioUnit()->isInitialized())
        return s;
    if ((s = unit.Uninitialize()) != korvo::status::ok)
        return s;
    s = unit.SetProperty(korvo::au::property::usesInternalReverb, korvo::au::Scope::global, 0, &value, sizeof value);
    // Runs even when the second attempt failed, so the unit is not left uninitialised. The error
    // from setting the property is reported before one from initialising.
    const Status again = unit.Initialize();
    return s != korvo::status::ok ? s : again;
}

} // namespace

// Sets up a synth in a fixed order: MIDI input, dynamic input elements, output tracks, then audio
// inputs. The profile must be a MusicDeviceProfile and the source a synth, else badArgument.
// Tracks added before a later error are cleared by createWithSource().
Status MidiInputBus::configureSource(CAETrackSource* source, const AUSourceProfile& base,
                                     const AUConfigurationData& data)
{
    const auto* profile = dynamic_cast<const MusicDeviceProfile*>(&base);
    CAESynthSource* synth = AsSynthSource(source);
    if (!profile || !synth)
        return korvo::status::badArgument;
    CAAudioUnit unit = synth->GetUnit();

    if (CAEMIDIAU* input = synth->GetMIDIInput()) {
        // A profile with neither any-source nor a controller leaves the input's source as the
        // engine made it. The thru parameters are set in each case.
        if (profile->endpointIsAny())
            input->SetAnyMIDISource(true);
        else if (CAEMIDIController* controller = profile->sourceController())
            input->SetMIDISource(controller);
        input->SetThruParams(&profile->thruParams(), nullptr);
    }

    const auto in = profile->getInputConfiguration();
    const auto& out = profile->getOutputConfiguration();
    if (in && in->isDynamic() && in->numElements() > 0) {
        std::vector<std::uint32_t> counts;
        for (std::int64_t i = 0; i < in->numElements(); ++i)
            counts.push_back(std::uint32_t(in->numChannelsForElementAtIndex(i)));
        if (const Status s = unit.ConfigureDynamicScope(korvo::au::Scope::input, std::uint32_t(counts.size()),
                                                        counts.data(), mMaster->sampleRate());
            s != korvo::status::ok) {
            core::systemLog("Error Configuring Dynamic Input: %ld", long(s));
            return s;
        }
    }

    if (profile->deviceIsDLSSynth()) {
        // A missing output configuration counts as one output. With one output the unit's internal
        // reverb is switched on and one track is made; with more it is switched off and each
        // element gets a track.
        const bool single = out ? out->numElements() == 1 : true;
        if (const Status s = setInternalReverb(unit, single ? 1 : 0); s != korvo::status::ok) {
            core::systemLog("Error setting internal reverb property: %ld", long(s));
            return s;
        }
        if (single) {
            Status s = korvo::status::ok;
            auto track = MidiInputTrack::initWithSource(source, 0, this, &s);
            if (!track) {
                core::systemLog("Error creating midi track: %ld", long(s));
                return s;
            }
            addTrack(track);
            track->setName(
                CapitalizedString(GetAudioUnitOutputElementName(unit, 0).value_or(localizedString("Mix"))));
        } else {
            // The number of tracks comes from the unit itself, not from the profile's
            // configuration.
            const std::uint32_t elements = GetAudioUnitOutputElementCount(unit);
            for (std::uint32_t i = 0; i < elements; ++i) {
                Status s = korvo::status::ok;
                auto track = MidiInputTrack::initWithSource(source, i, this, &s);
                if (!track) {
                    core::systemLog("Error creating midi track: %ld", long(s));
                    return s;
                }
                std::optional<std::string> name = GetAudioUnitOutputElementName(unit, i);
                if (!name)
                    name = i == 0   ? localizedString("Wet Bus")
                           : i == 1 ? localizedString("Dry Bus")
                                    : format(localizedString("Track %ld"), long(i + 1));
                // Element 1 is inserted at the front, so elements 0, 1 and 2 end up in the order
                // 1, 0, 2. Track index and element number therefore differ on such a bus; use
                // element() to get the latter.
                if (i == 1)
                    addTrack(track, 0); // the dry bus leads
                else
                    addTrack(track);
                track->setName(CapitalizedString(*name));
            }
        }
    } else if (const Status s = AUInputBus::configureSource(source, base, data); s != korvo::status::ok) {
        return s;
    }

    if (in) {
        if (const auto indices = data.dataObjectIndicesForInput(true)) {
            for (const std::int64_t g : *indices) {
                // Only data objects marked as audio input are connected, and negative indices are
                // passed over before they reach an unsigned cast.
                if (g < 0 || data.typeOfDataObjectForElement(g, true) != AUConfigurationData::kAudioInput)
                    continue;
                const auto count = std::uint32_t(data.numChannelsOfDataObjectForElement(g, true));
                const auto start = std::uint32_t(data.startChannelOfDataObjectForElement(g, true));
                // The element gets its channel count before the audio input is added to it. A data
                // object for element 0 with start 2 and count 2 makes that element two channels
                // wide, then adds an input of two channels from channel 2.
                if (const Status s = SetAudioUnitElementChannelCount(unit, std::uint32_t(g), count, true);
                    s != korvo::status::ok) {
                    core::systemLog("Error setting number of inputs channels (%ld): %ld", long(count), long(s));
                    return s;
                }
                if (const Status s = synth->AddAudioInput(start, count, std::int32_t(g)); s != korvo::status::ok) {
                    core::systemLog("Error adding Audio Source: %ld", long(s));
                    return s;
                }
            }
        }
    }
    // Replaces the "AU Source" name that the base method sets when the outputs went through it.
    setName(localizedString("Midi Device"));
    return korvo::status::ok;
}

std::shared_ptr<MidiInputBus> MidiInputBus::create(const MusicDeviceProfile& profile, const AUConfigurationData* data,
                                                   MasterBus* master, Status* status)
{
    if (status)
        *status = korvo::status::ok;
    auto bus = std::make_shared<MidiInputBus>(master);
    bool configuring = false;
    const Status s = createWithSource(*bus, profile, data, &configuring);
    if (s == korvo::status::ok)
        return bus;
    const std::string device = profile.itsDevice() ? profile.itsDevice()->name() : std::string();
    std::string message = localizedString(configuring ? "There was an error configuring the source for %@: %ld"
                                                      : "There was an error creating a source for %@: %ld");
    // The device name is put in by hand, since format() handles only "%ld". With device "Piano"
    // and status 5 the text ends in "Piano: 5". A profile without a device leaves the name empty.
    if (const auto at = message.find("%@"); at != std::string::npos)
        message.replace(at, 2, device);
    RunAlert(format(message, long(s)), localizedString("The music device can not be created."),
             localizedString("OK"));
    if (status)
        *status = s;
    return nullptr;
}

std::shared_ptr<MidiInputBus> MidiInputBus::initWithDeviceProfile(const MusicDeviceProfile& profile,
                                                                  MasterBus* master, bool createTracks,
                                                                  Status* status)
{
    std::shared_ptr<MidiInputBus> bus;
    if (createTracks) {
        bus = create(profile, nullptr, master, status);
    } else {
        if (status)
            *status = korvo::status::ok;
        bus = std::make_shared<MidiInputBus>(master);
    }
    // Both a fully created and a bare bus are registered for a colour; a failed creation is not.
    // The overload that takes configuration data does not register its bus.
    if (bus)
        ApplicationServices::current().sharedColorManager().addObjectToColorManager(*bus);
    return bus;
}

std::shared_ptr<MidiInputBus> MidiInputBus::initWithDeviceProfile(const MusicDeviceProfile& profile,
                                                                  const AUConfigurationData& data, MasterBus* master,
                                                                  Status* status)
{
    return create(profile, &data, master, status);
}

// Describes the live unit, with its output layout as it is now rather than the profile it was made
// from. The source is found through the first track, so a bus without tracks gives null.
std::shared_ptr<AUSourceProfile> AUInputBus::profile() const
{
    const CAEAUSource* source = auSource();
    if (!source)
        return nullptr;
    auto profile = AUSourceProfile::initWithAUSource(AUSource::AUSourceWithComponent(source->GetUnit().Comp(), false));
    profile->setOutputConfiguration(AUChannelConfigurationProfile::initWithAudioUnit(source->GetUnit(), false));
    return profile;
}

std::shared_ptr<MusicDeviceProfile> MidiInputBus::profile() const
{
    const CAESynthSource* synth = synthSource();
    if (!synth)
        return nullptr;
    // Stays empty when there are no thru parameters, which is different from an empty span. The
    // span only views the engine's bytes, with the length taken from size(), and owns nothing.
    std::optional<std::span<const std::byte>> thru;
    if (const korvo::midi::ThruParams* params = thruParams())
        thru = std::span<const std::byte>(reinterpret_cast<const std::byte*>(params), params->size());
    auto profile = MusicDeviceProfile::initWithEndpoint(endpoint(), thru);
    // Any-source is a separate setting from the endpoint, so it is carried over on its own after
    // the profile is made.
    if (endpointIsAny())
        profile->setEndpointToAny();
    const CAAudioUnit& unit = synth->GetUnit();
    profile->setSource(MusicDevice::musicDeviceWithComponent(unit.Comp(), false));
    profile->setOutputConfiguration(AUChannelConfigurationProfile::initWithAudioUnit(unit, false));
    profile->setInputConfiguration(AUChannelConfigurationProfile::initWithAudioUnit(unit, true));
    return profile;
}
