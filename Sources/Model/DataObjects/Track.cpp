/*
 * Presents one engine strip to the document: name, colour, level, pan, output buses, insert slots
 * and removal. Most methods pass through mTrackObject and give a neutral answer or an error when
 * it is null, as it is after a successful removal. Removal notices go out before the engine acts,
 * so observers can detach while the object still exists; update notices follow the change. The
 * owner bus supplies the document's identity, the fallback colour and the mixers, and its active
 * state is kept in step with that of its tracks.
 */
#include "Sources/Model/DataObjects/Track.h"

#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/KRVComponentWrapper.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "engine/CAEReturnMixer.h"
#include "engine/CAESession.h"
#include "engine/CAESessionOutput.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "engine/CAEffectStrip.h"
#include "platform/app/Localization.h"
#include "platform/app/NotificationCenter.h"
#include "platform/audiounit/Types.h"
#include "platform/core/Log.h"

#include <algorithm>
#include <limits>

namespace core = korvo::core;
namespace mn = modelnotification;
using korvo::Status;

namespace {

void post(const char* name, const void* object)
{
    korvo::app::NotificationCenter::defaultCenter().post(name, object);
}

// Decides whether moving or removing a unit also announces a MIDI change. Adding and replacing ask
// the component entry instead.
bool takesMIDI(const CAAudioUnit& unit)
{
    const OSType type = unit.Desc().componentType;
    return type == componentType::musicEffect || type == componentType::musicDevice;
}

// Both keys are written and read back by their text, so changing one makes data saved under the
// old key go unnoticed.
constexpr const char* kTrackColorKey = "track color";
constexpr const char* kTrackNameKey = "track name";

} // namespace

std::shared_ptr<Track> Track::initWithOwner(Bus* owner)
{
    return std::make_shared<Track>(owner);
}

Track::Track(Bus* owner) : mOwnerBus(owner) {}

Track::~Track() = default;

const void* Track::documentIdentity() const
{
    // The sender of notices that concern the whole document; null for a track without a bus.
    return mOwnerBus ? mOwnerBus->notificationDocument() : nullptr;
}

// --- name and colour --------------------------------------------------------------

std::optional<std::string> Track::name() const
{
    if (!mTrackObject)
        return std::nullopt;
    const core::String* name = mTrackObject->GetName();
    // A strip without a name answers an empty string, while a missing strip answers no value.
    // dictionaryRepresentation relies on the difference.
    return name ? name->utf8() : std::string();
}

void Track::setName(const std::string& name)
{
    // An unchanged name ends here, so it sends no notices. An unnamed strip reads as empty, so
    // setting an empty name on it does nothing.
    if (!mTrackObject || this->name() == name)
        return;
    const core::Ref<core::String> text = core::String::create(name);
    if (!text)
        return;
    mTrackObject->SetName(text.get());
    post(mn::kTrackNeedsUpdate, this);
    post(mn::kSourceNameChanged, documentIdentity());
}

core::Color Track::color() const
{
    // The track's own colour wins, then the bus's, then blue. A track without its own colour
    // therefore follows later changes of its bus.
    if (mColor)
        return *mColor;
    return mOwnerBus ? mOwnerBus->color() : core::colors::blue();
}

void Track::setColor(std::optional<core::Color> color)
{
    // An empty value drops the track's own colour and returns it to that of the bus. The notice
    // below carries no sender, so it does not say which track changed.
    mColor = color;
    post(mn::kTrackColorWasUpdated, nullptr);
}

// --- level and state ----------------------------------------------------------------

bool Track::getMeterValuesForChannel(std::uint32_t channel, double* level, double* peak) const
{
    if (!mTrackObject)
        return false;
    // The engine fills floats, which are widened below. The caller's values are written only after
    // a successful read, and either pointer may be null.
    float average = 0, maximum = 0;
    if (mTrackObject->GetMeterValues(channel, &average, &maximum) != korvo::status::ok)
        return false;
    if (level)
        *level = average;
    if (peak)
        *peak = maximum;
    return true;
}

std::uint64_t Track::trackLatency() const
{
    // The largest value marks a missing strip, because 0 is a possible latency.
    return mTrackObject ? mTrackObject->GetLatency() : std::numeric_limits<std::uint64_t>::max();
}

void Track::setActive(bool active)
{
    // The flag must change before the bus is examined, since the loop below counts this track too.
    _setActive(active);
    Bus* bus = mOwnerBus;
    if (!bus)
        return;
    // Keeps the bus alive while its tracks call back into it.
    const auto hold = bus->weak_from_this().lock();
    // With a single track the bus simply takes its state, and no activation notice is posted from
    // here.
    if (bus->numTracks() == 1) {
        bus->setActive(active);
        return;
    }
    bool mixed = false;
    for (const auto& track : bus->tracks()) {
        // isActive also asks the bus. With tracks A and B on an active bus, switching A off finds
        // B still on, so the states are mixed and the bus stays on; switching B off next finds
        // both off, and the bus follows.
        if (track->isActive() != active) {
            mixed = true;
            // While the bus is inactive every track reports inactive, so activating one of several
            // stops at the first track. The bus must be switched on here or the new state would
            // stay hidden; the full setActive is kept for when all tracks agree.
            if (!bus->isActive() && active)
                bus->priv_setActive(true);
            break;
        }
    }
    post(mn::kBusActivationChanged, bus);
    if (!mixed)
        bus->setActive(active);
}

void Track::_setActive(bool active)
{
    // Changes the flag alone; telling the bus and posting notices is left to setActive.
    if (mIsActive != active)
        mIsActive = active;
}

bool Track::isActive() const
{
    // An inactive bus hides the track's own flag without changing it, so the flag counts again
    // once the bus is active.
    if (mOwnerBus && !mOwnerBus->isActive())
        return false;
    return mIsActive;
}

CAEffectStripBase* Track::effectStrip() const
{
    return mTrackObject;
}

// --- removal -------------------------------------------------------------------------

void Track::_sendRemovalNotification()
{
    post(mn::kTrackWillBeRemoved, this);
}

Status Track::removeFromSession()
{
    // Observers (send and side-chain buses) may release the last other
    // reference to the track while they detach.
    const auto hold = weak_from_this().lock();
    // Sent first, while the strip and its sends still exist, and also for a track that has no
    // strip.
    _sendRemovalNotification();
    if (!mTrackObject)
        return korvo::status::ok;
    _removeSends();

    MasterBus* master = mOwnerBus ? mOwnerBus->masterBus() : nullptr;
    // Starts as a failure, so a missing bus, master or mixer is logged and answered like a refusal
    // by the engine.
    Status status = korvo::status::generalFailure;
    // The strip's actual type picks the mixer: a CAETrack leaves the track mixer, any other strip
    // the return mixer.
    if (auto* track = dynamic_cast<CAETrack*>(mTrackObject)) {
        if (CAETrackMixer* mixer = master ? master->getTrackMixer() : nullptr)
            status = mixer->RemoveTrack(track);
        if (status != korvo::status::ok)
            core::systemLog("Track removeFromSession- error removing track: %ld", long(status));
    } else {
        if (CAEReturnMixer* mixer = master ? master->getReturnMixer() : nullptr)
            status = mixer->RemoveStrip(mTrackObject);
        if (status != korvo::status::ok)
            core::systemLog("Track removeFromSession- error removing send strip: %ld", long(status));
    }
    // The pointer is dropped only once the engine has let the strip go; after a refusal the track
    // still reaches it.
    if (status == korvo::status::ok)
        mTrackObject = nullptr;
    return status;
}

// --- user data -------------------------------------------------------------------------

void Track::saveUserInfo()
{
    // Stores the colour in effect, so a track that follows its bus saves the bus's colour of that
    // moment. The name needs no entry because the strip holds it.
    const auto bytes = color().archived();
    _addTrackObject(core::Data::create(bytes), kTrackColorKey);
}

void Track::_addTrackObject(core::Ref<core::Value> value, const std::string& key)
{
    if (!mTrackObject) {
        core::systemLogText("_addTrackObject: Can't add track object for Key \"" + key +
                            "\" because there is no track object");
        return;
    }
    core::MutableDictionary* userData = mTrackObject->GetUserData();
    if (!userData) {
        const auto fresh = core::MutableDictionary::create();
        mTrackObject->SetUserData(fresh.get());
        // Fetched again instead of using the new dictionary directly, so the entry goes into the
        // one the strip really holds, whether it kept or copied what it was given.
        userData = mTrackObject->GetUserData();
    }
    userData->set(key, std::move(value));
}

core::Value* Track::_trackObjectForKey(const std::string& key) const
{
    // Reading does not create the user data; a strip that has none yet answers null.
    if (!mTrackObject || !mTrackObject->GetUserData())
        return nullptr;
    return mTrackObject->GetUserData()->get(key);
}

core::Ref<core::MutableDictionary> Track::dictionaryRepresentation() const
{
    auto d = core::MutableDictionary::create();
    // Without a strip the name is left out, so restoring from the dictionary keeps the name found
    // there. The colour is written in each case, even when it comes from the bus.
    if (const auto n = name())
        d->set(kTrackNameKey, core::String::create(*n));
    d->set(kTrackColorKey, core::Data::create(color().archived()));
    return d;
}

void Track::initFromDictionary(const core::Dictionary& dictionary)
{
    // A missing entry or bytes that do not decode leave the present colour. A restored colour
    // becomes the track's own, even if it was the bus's when saved.
    if (const auto* data = dictionary.get<core::Data>(kTrackColorKey))
        if (const auto c = core::Color::fromArchive(data->bytes()))
            setColor(*c);
    // The name is held by the strip, so the strip must be set before this call for the name to
    // take effect.
    if (const auto* text = dictionary.get<core::String>(kTrackNameKey))
        setName(text->utf8());
}

// --- pan ----------------------------------------------------------------------------------

void Track::setPan(float azimuth)
{
    // The engine takes all three coordinates at once, so distance and elevation are read back to
    // keep them unchanged.
    if (mTrackObject)
        mTrackObject->SetPanPosition(azimuth, mTrackObject->GetPanDistance(), mTrackObject->GetPanElevation());
}

void Track::setPan(float azimuth, float distance, float elevation)
{
    if (mTrackObject)
        mTrackObject->SetPanPosition(azimuth, distance, elevation);
}

float Track::azimuth() const
{
    return mTrackObject ? mTrackObject->GetPanAzimuth() : 0.0f;
}

float Track::distance() const
{
    return mTrackObject ? mTrackObject->GetPanDistance() : 0.0f;
}

float Track::elevation() const
{
    return mTrackObject ? mTrackObject->GetPanElevation() : 0.0f;
}

void Track::setPanAngleWidth(float width)
{
    if (mTrackObject)
        mTrackObject->SetPanAngle(width);
}

float Track::panAngleWidth() const
{
    return mTrackObject ? mTrackObject->GetPanAngle() : 1.0f;
}

float Track::panAngle() const
{
    // Reads the same engine value as panAngleWidth; the two differ only in the answer without a
    // strip, 0 here and 1 there.
    return mTrackObject ? mTrackObject->GetPanAngle() : 0.0f;
}

void Track::setPanBypassed(bool bypassed)
{
    if (mTrackObject)
        mTrackObject->SetPanMode(bypassed ? CAEffectStrip::kPanModeBypass : CAEffectStrip::kPanModeNormal);
}

bool Track::isPanBypassed() const
{
    return mTrackObject && mTrackObject->GetPanMode() == CAEffectStrip::kPanModeBypass;
}

// --- output buses -------------------------------------------------------------------------

bool Track::isOutputBusInUse(std::uint32_t index) const
{
    return mTrackObject && mTrackObject->GetPanner().IsBusInUse(index);
}

std::int64_t Track::numOutputBusesInUse() const
{
    if (!mTrackObject)
        return 0;
    const CAEPannerValues& panner = mTrackObject->GetPanner();
    std::int64_t count = 0;
    // Counts buses, not the highest index: with buses 0 and 2 in use the answer is 2.
    for (std::uint32_t bus = 0; bus < panner.GetNumberBuses(); ++bus)
        if (panner.IsBusInUse(bus))
            ++count;
    return count;
}

namespace {

// The widest bus (first on ties) among those the filter accepts; -1 when every
// accepted bus has no channels.
template <class Filter>
std::int64_t widestBus(const CAEOutputBusChannels& buses, Filter accept)
{
    std::int64_t best = -1;
    std::uint32_t bestChannels = 0;
    for (std::uint32_t bus = 0; bus < buses.GetNumberBuses(); ++bus) {
        if (!accept(bus))
            continue;
        const std::uint32_t channels = buses.GetNumberChannels(bus);
        // Strictly greater keeps the first of equal buses and passes over those without channels.
        // Widths of 2, 6 and 6 give bus 1.
        if (channels > bestChannels) {
            best = bus;
            bestChannels = channels;
        }
    }
    return best;
}

} // namespace

std::int64_t Track::maxOutputBus() const
{
    if (!mTrackObject)
        return -1;
    return widestBus(mTrackObject->GetPanner(), [](std::uint32_t) { return true; });
}

std::int64_t Track::maxOutputBusInUse() const
{
    if (!mTrackObject)
        return -1;
    const CAEPannerValues& panner = mTrackObject->GetPanner();
    // A narrower bus wins when the widest is idle: with widths 2 and 6 and only bus 0 in use this
    // gives 0, while maxOutputBus gives 1.
    return widestBus(panner, [&](std::uint32_t bus) { return panner.IsBusInUse(bus); });
}

bool Track::isOutputConstrainedForTrackAtIndex(std::uint32_t index) const
{
    const MasterBus* master = mOwnerBus ? mOwnerBus->masterBus() : nullptr;
    const CAESession* session = master ? master->getSession() : nullptr;
    // The answer depends on the index and the session's output; this track only provides the way
    // there. Any missing link reads as not constrained.
    return session && session->GetSessionOutput() && session->GetSessionOutput()->IsConstrained(index);
}

// --- insert slots ----------------------------------------------------------------------------

std::int64_t Track::insertEffectsCount() const
{
    const CAEffectStripBase* strip = effectStrip();
    return strip ? strip->GetNumberInserts() : 0;
}

CAAudioUnit* Track::insertEffectAtIndex(std::int64_t index) const
{
    CAEffectStripBase* strip = effectStrip();
    // Checked before the index is narrowed to 32 bits: 4294967296 would wrap to 0 and give the
    // first insert. An index past the last insert is left to the strip.
    if (!strip || index < 0 || index > std::int64_t(UINT32_MAX))
        return nullptr;
    return strip->GetInsert(std::uint32_t(index));
}

std::optional<std::string> Track::insertEffectNameAtIndex(std::int64_t index) const
{
    const CAAudioUnit* unit = insertEffectAtIndex(index);
    if (!unit)
        return std::nullopt;
    CAComponent component = unit->Comp();
    component.LoadNames();
    std::string name;
    // The unit's short name is preferred, then the component's full name, then a localised
    // placeholder; empty names are passed over like missing ones.
    if (const core::String* au = component.GetAUName(); au && !au->empty())
        name = au->utf8();
    else if (const core::String* full = component.GetCompName(); full && !full->empty())
        name = full->utf8();
    else
        name = korvo::app::localizedString("Unnamed Audio Unit");
    // The slot number counts from 1, so slot 0 ends in "(1)". It keeps two inserts of the same
    // effect apart, and the text changes when an insert moves.
    return name + " (" + std::to_string(index + 1) + ")";
}

std::optional<std::string> Track::nameOfInsertEffect(const CAAudioUnit& unit) const
{
    // The first equal slot wins, and the name carries that slot's number.
    for (std::int64_t i = 0; i < insertEffectsCount(); ++i)
        if (const CAAudioUnit* slot = insertEffectAtIndex(i); slot && *slot == unit)
            return insertEffectNameAtIndex(i);
    return std::nullopt;
}

Status Track::insertEffect(const KRVComponentWrapper& entry, std::int64_t index, std::int64_t inChannels,
                           std::int64_t outChannels)
{
    CAEffectStripBase* strip = effectStrip();
    if (!strip)
        return korvo::status::generalFailure;
    // Refused before the casts below, which would turn negative values into very large unsigned
    // ones.
    if (index < 0 || inChannels <= 0 || outChannels <= 0)
        return korvo::status::badArgument;
    // A very large index is held at UINT32_MAX; a plain cast could wrap it round to a low slot.
    const Status status = strip->InsertEffect(std::uint32_t(std::min<std::int64_t>(index, UINT32_MAX)),
                                              entry.component(), std::uint32_t(inChannels),
                                              std::uint32_t(outChannels));
    if (status != korvo::status::ok) {
        core::systemLog("Error adding insert effect %ld->%ld to track: %ld", long(inChannels), long(outChannels),
                        long(status));
        return status;
    }
    post(mn::kEffectNeedsUpdate, this);
    if (entry.supportsMIDI())
        post(mn::kMIDIEffectChanged, documentIdentity());
    return korvo::status::ok;
}

Status Track::addInsertEffect(const KRVComponentWrapper& entry, std::int64_t index, std::int64_t inChannels,
                              std::int64_t outChannels)
{
    CAEffectStripBase* strip = effectStrip();
    if (!strip)
        return korvo::status::generalFailure;
    // At or past the end the effect is added, otherwise it takes the place of the one there: with
    // two inserts, index 2 adds and index 1 replaces.
    if (index >= insertEffectsCount())
        return insertEffect(entry, index, inChannels, outChannels);
    CAAudioUnit* old = insertEffectAtIndex(index);
    // A negative index passes the test above and ends here, as the lookup gives null for it.
    if (!old)
        return korvo::status::badArgument;
    // Must precede the replacement: observers such as a side-chain bus have to let go of the old
    // unit while it still exists.
    post(mn::kEffectWillBeRemoved, old);
    // The strip is given no channel counts here; on this path they serve only the log text.
    const Status status = strip->ReplaceInsert(std::uint32_t(index), entry.component());
    if (status != korvo::status::ok) {
        core::systemLog("Error replacing insert effect %ld->%ld to track: %ld", long(inChannels), long(outChannels),
                        long(status));
        return status;
    }
    post(mn::kEffectNeedsUpdate, this);
    if (entry.supportsMIDI())
        post(mn::kMIDIEffectChanged, documentIdentity());
    return korvo::status::ok;
}

Status Track::moveInsertEffectAtIndex(std::int64_t from, std::int64_t to)
{
    CAEffectStripBase* strip = effectStrip();
    if (!strip)
        return korvo::status::generalFailure;
    const CAAudioUnit* unit = insertEffectAtIndex(from);
    if (!unit || to < 0)
        return korvo::status::badArgument;
    // Read before the move, because the pointer refers to the slot and the slot may hold another
    // unit afterwards.
    const bool midi = takesMIDI(*unit);
    const Status status =
        strip->MoveInsert(std::uint32_t(from), std::uint32_t(std::min<std::int64_t>(to, UINT32_MAX)));
    if (status == korvo::status::ok && midi)
        post(mn::kMIDIEffectChanged, documentIdentity());
    return status;
}

bool Track::canMoveInsertEffectAtIndex(std::int64_t from, std::int64_t to) const
{
    const std::int64_t count = insertEffectsCount();
    const CAAudioUnit* unit = insertEffectAtIndex(from);
    if (!unit || count == 0 || to < 0)
        return false;
    // The target is a position in the list before the move. Taking an insert out from above shifts
    // the later ones up by one, so with four inserts a move from 0 to 3 is compared with slot 2,
    // and one from 3 to 1 with slot 1.
    std::int64_t compare = from < to ? to - 1 : to;
    // A target past the end means the last slot: with four inserts, moving 0 to 9 first gives 8
    // and is then held to 3.
    compare = std::min(compare, count - 1);
    const CAAudioUnit* other = insertEffectAtIndex(compare);
    if (!other)
        return false;
    // The unit must match the one whose place it takes in both input and output channels, so that
    // the chain of channel counts still fits.
    return GetAudioUnitInputChannelCount(*unit) == GetAudioUnitInputChannelCount(*other) &&
           GetAudioUnitOutputChannelCount(*unit) == GetAudioUnitOutputChannelCount(*other);
}

bool Track::removeInsertEffectAtIndex(std::int64_t index)
{
    CAEffectStripBase* strip = effectStrip();
    const CAAudioUnit* slot = insertEffectAtIndex(index);
    if (!strip || !slot)
        return false;
    const CAAudioUnit unit = *slot; // the slot's handle goes with the insert
    const std::int64_t count = insertEffectsCount();
    // Asked before any notice goes out, so observers do not detach from an insert that the strip
    // already says must stay.
    const Status check = strip->CanRemoveInsert(std::uint32_t(index));
    if (check == korvo::status::ok) {
        // Sends the slot's address, as a replacement does. The address of the local copy would
        // mean nothing to observers.
        post(mn::kEffectWillBeRemoved, slot);
        const bool midi = takesMIDI(unit);
        const Status status = strip->RemoveInsert(std::uint32_t(index));
        if (status != korvo::status::ok) {
            core::systemLog("Error removing insert effect from track: %ld", long(status));
            return false;
        }
        post(mn::kEffectNeedsUpdate, this);
        if (midi)
            post(mn::kMIDIEffectChanged, documentIdentity());
        return true;
    }
    // The status itself names the blocking insert, counted from kRefusalBase: with four inserts,
    // base + 2 means slot 2, shown to the user as "(3)". Other failures fall through to false
    // without an alert.
    if (check >= CAEffectStripBase::kRefusalBase && check < CAEffectStripBase::kRefusalBase + count) {
        // A later insert with a side chain can't follow the channel change.
        const std::int64_t k = check - CAEffectStripBase::kRefusalBase;
        const CAAudioUnit* blocker = insertEffectAtIndex(k);
        const std::uint32_t channels = blocker ? GetAudioUnitOutputChannelCount(*blocker) : 0;
        const std::string name = insertEffectNameAtIndex(index).value_or(std::string());
        const std::string other = insertEffectNameAtIndex(k).value_or(std::string());
        const std::string n = std::to_string(channels);
        std::string message, informative;
        // Picks the advice: if the strip accepts the blocking effect's output channel count, the
        // user is told to set the source to it; otherwise that effect has to be dealt with first.
        if (strip->CanSetNumberChannels(channels) == korvo::status::ok) {
            message = "Korvo cannot remove the effect \"" + name + "\" because the following effect \"" + other +
                      "\" has a sidechain.";
            informative = "You may remove the effect \"" + name + "\" if you set the source to " + n +
                          " channel(s).";
        } else {
            message = "Korvo cannot remove the effect \"" + name + "\" because the following effect \"" + other +
                      "\" has a sidechain that cannot be reset to " + n + " channels.";
            informative = "Please fix this problem before removing the \"" + name + "\" effect";
        }
        RunAlert(korvo::app::localizedString(message), informative, korvo::app::localizedString("OK"));
    }
    return false;
}

bool Track::supportsBypassAtIndex(std::int64_t index) const
{
    const CAAudioUnit* unit = insertEffectAtIndex(index);
    if (!unit)
        return false;
    std::uint32_t size = 0;
    bool writable = false;
    // The property must exist and be writable; a unit that only reports its bypass state cannot be
    // switched.
    return unit->GetPropertyInfo(korvo::au::property::bypassEffect, korvo::au::Scope::global, 0, &size,
                                 &writable) == korvo::status::ok &&
           writable;
}

namespace {

bool readBypass(const CAAudioUnit& unit, std::uint32_t& value)
{
    // The call takes the room available and may change the size. The value counts only when the
    // answer is true.
    std::uint32_t size = sizeof(value);
    return unit.GetProperty(korvo::au::property::bypassEffect, korvo::au::Scope::global, 0, &value, &size) ==
           korvo::status::ok;
}

} // namespace

bool Track::insertEffectIsBypassedAtIndex(std::int64_t index) const
{
    const CAAudioUnit* unit = insertEffectAtIndex(index);
    std::uint32_t value = 0;
    // A missing insert, or a unit whose bypass state cannot be read, counts as not bypassed.
    return unit && readBypass(*unit, value) && value != 0;
}

void Track::insertEffectSetBypassed(bool bypassed, std::int64_t index)
{
    CAAudioUnit* unit = insertEffectAtIndex(index);
    std::uint32_t value = 0;
    // The read only tests whether the unit has a bypass state; its value is overwritten below.
    // Units without one are left alone and no notice is sent.
    if (!unit || !readBypass(*unit, value))
        return;
    value = bypassed ? 1 : 0;
    unit->SetProperty(korvo::au::property::bypassEffect, korvo::au::Scope::global, 0, &value, sizeof(value));
    post(mn::kBypassEffectChanged, this);
}
