/*
 * Builds the return side of the effects sends and keeps the model and engine halves of each send
 * in step. A bus reaches its strip on the master's return mixer through track 0, so name and
 * channel count are read from that strip and are empty or 0 without it. Creating a send makes an
 * engine record on the input track's engine side; the model object holds a bare pointer to it and
 * deletes it when it goes. Sends therefore have to be dropped before the strip they feed. Saving
 * writes positions (strip in the mixer, bus in the document, send in the track), so restoring
 * needs the engine objects and buses back in the same order first.
 */
#include "Sources/Model/DataObjects/SendBus.h"

#include "Sources/Model/Document/ApplicationServices.h"
#include "Sources/Model/Document/InputBusDocument.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "engine/CAEReturnMixer.h"
#include "engine/CAETrack.h"
#include "engine/CAEffectStrip.h"
#include "platform/app/Localization.h"
#include "platform/core/Log.h"

#include <algorithm>

namespace core = korvo::core;
namespace mn = modelnotification;
using korvo::Status;

namespace {

void post(const char* name, const void* object)
{
    korvo::app::NotificationCenter::defaultCenter().post(name, object);
}

// Output 0 is switched on before the others are switched off. With three outputs, 0 is on and 1
// and 2 are off; without a master just the first call is made and other assignments stay as they
// are.
void routeToFirstOutput(CAEffectStrip* strip, const MasterBus* master)
{
    if (!strip)
        return;
    strip->SetOutputAssignment(0, true);
    const std::int64_t outputs = master ? master->numTracks() : 0;
    for (std::int64_t bus = 1; bus < outputs; ++bus)
        strip->SetOutputAssignment(std::uint32_t(bus), false);
}

// These strings are keys of the saved form: changing one makes documents saved earlier lose that
// position when they are read.
constexpr const char* kEffectIndexKey = "effect index";
constexpr const char* kSendBusNumberKey = "send bus number";
constexpr const char* kInfoIndexKey = "track send info index";

} // namespace

// --- SendBus ------------------------------------------------------------------------------

SendBus::SendBus(MasterBus* master) : mMaster(master)
{
    // Taking the master's document here lets the factories look up the send bus count before the
    // document lists the bus.
    if (master)
        setDocument(master->document());
}

// Hands back a bus in every case, so the status is what tells a caller whether there is a strip
// behind it. Without master or mixer, or with a channel count of 0 or less, the engine is not
// asked and the status stays at the general failure.
std::shared_ptr<SendBus> SendBus::initWithNumChannels(std::int64_t channels, MasterBus* master, Status* status)
{
    auto bus = std::make_shared<SendBus>(master);
    CAEffectStripBase* strip = nullptr;
    Status s = korvo::status::generalFailure;
    if (CAEReturnMixer* mixer = master ? master->getReturnMixer() : nullptr; mixer && channels > 0)
        s = mixer->AddBus(std::uint32_t(channels), &strip);
    if (status)
        *status = s;
    if (s != korvo::status::ok) {
        core::systemLog("Error adding Send Strip: %ld", long(s));
        strip = nullptr;
    }
    // The track comes before the name because setName writes to the strip it finds through track
    // 0. When the strip was refused, setName returns early and the bus gets no name.
    bus->addTrack(SendTrack::initWithOwner(bus.get(), static_cast<CAEffectStrip*>(strip)));
    const InputBusDocument* document = InputBusDocument::of(bus->document());
    // The new bus is not in the document yet, hence the + 1: with two send buses present it
    // becomes "Bus 3". Without a document the number is 1.
    const std::int64_t number = (document ? document->sendBusCount() : 0) + 1;
    std::string name = korvo::app::localizedString("Bus %ld");
    // The placeholder is searched for because a translation may put the number anywhere; a text
    // without it is used unchanged.
    if (const auto at = name.find("%ld"); at != std::string::npos)
        name.replace(at, 3, std::to_string(number));
    bus->setName(name);
    if (master)
        master->enableSendMetering(true);
    ApplicationServices::current().sharedColorManager().addObjectToColorManager(*bus);
    return bus;
}

std::shared_ptr<SendBus> SendBus::initWithEffectStrip(CAEffectStrip* strip, MasterBus* master)
{
    auto bus = std::make_shared<SendBus>(master);
    // Unlike the other factory, this one leaves the strip's output assignments as they were found.
    bus->addTrack(SendTrack::initWithInserts(strip));
    // The name goes from strip to bus, so it is stored directly; setName would write the same text
    // back to the strip.
    if (const auto name = bus->stripName())
        bus->_storeName(*name);
    if (master)
        master->enableSendMetering(true);
    ApplicationServices::current().sharedColorManager().addObjectToColorManager(*bus);
    return bus;
}

SendBus::~SendBus()
{
    // Runs while track 0 and its strip are still there, since removing inputs looks up the send
    // track for its notices.
    dropAllSends();
    mWatches.clear();
}

void SendBus::dropAllSends()
{
    // Each input drops its send (deleting the engine send) and leaves the list.
    while (!mInputTracks.empty()) {
        // The local reference keeps the track alive through both calls, even if the list held the
        // last one. The second call does nothing if the first already unlisted the track;
        // otherwise it takes out the entry, so each pass shortens the list and the loop ends.
        const std::shared_ptr<InputTrack> track = mInputTracks.back();
        track->removeSend(*this);
        removeInput(track.get()); // when the track had no send here
    }
}

CAEffectStripBase* SendBus::effectStrip() const
{
    const auto track = trackAtIndex(0);
    return track ? track->trackObject() : nullptr;
}

std::shared_ptr<SendTrack> SendBus::sendTrack() const
{
    return std::dynamic_pointer_cast<SendTrack>(trackAtIndex(0));
}

// Nothing means there is no strip; an empty string means the strip exists but has no name.
std::optional<std::string> SendBus::stripName() const
{
    const CAEffectStripBase* strip = effectStrip();
    if (!strip)
        return std::nullopt;
    return strip->GetName() ? strip->GetName()->utf8() : std::string();
}

void SendBus::setName(const std::string& name)
{
    CAEffectStripBase* strip = effectStrip();
    if (!strip)
        return;
    strip->SetName(core::String::create(name).get());
    _storeName(name); // the bus's copy follows without a notice of its own
}

void SendBus::addInput(std::shared_ptr<InputTrack> track)
{
    if (!track || std::find(mInputTracks.begin(), mInputTracks.end(), track) != mInputTracks.end())
        return;
    // The raw pointer is taken before the move empties the shared one. It serves as the map key
    // and as the object the watch is limited to, so another track's removal does not reach this
    // callback.
    const InputTrack* key = track.get();
    mInputTracks.push_back(std::move(track));
    mWatches[key] = korvo::app::NotificationCenter::defaultCenter().observe(
        mn::kTrackWillBeRemoved, key, [this, key](const korvo::app::Notification&) { removeInput(key); });
    post(mn::kSourceViewNeedsUpdate, sendTrack().get());
    post(mn::kTrackNeedsUpdate, this);
}

// A track that is not listed leaves without any notice, so calling this twice for one removal
// posts once. That matters because a removal can arrive from the watch, from TrackSend::clear and
// from dropAllSends.
void SendBus::removeInput(const InputTrack* track)
{
    if (!track)
        return;
    const auto it = std::find_if(mInputTracks.begin(), mInputTracks.end(),
                                 [&](const std::shared_ptr<InputTrack>& t) { return t.get() == track; });
    if (it == mInputTracks.end())
        return;
    // The list may hold the last reference: the track goes after the notices.
    const std::shared_ptr<InputTrack> hold = *it;
    mInputTracks.erase(it);
    mWatches.erase(track);
    post(mn::kSourceViewNeedsUpdate, sendTrack().get());
    post(mn::kTrackNeedsUpdate, this);
}

// A track listed this way has no entry in the watches, and erasing its missing watch later does
// nothing.
void SendBus::_connectInput(std::shared_ptr<InputTrack> track)
{
    if (track)
        mInputTracks.push_back(std::move(track));
}

std::shared_ptr<InputTrack> SendBus::inputAtIndex(std::int64_t index) const
{
    if (index < 0 || index >= numInputs())
        return nullptr;
    return mInputTracks[std::size_t(index)];
}

// A missing strip and a failed read both answer 0, and the failed read is also logged.
std::int64_t SendBus::numChannels() const
{
    const CAEffectStripBase* strip = effectStrip();
    std::uint32_t channels = 0;
    if (!strip)
        return 0;
    if (const Status s = strip->GetSourceNumberChannels(&channels); s != korvo::status::ok) {
        core::systemLog("Error reading the number of channels: %ld", long(s));
        return 0;
    }
    return channels;
}

void SendBus::setNumChannels(std::int64_t channels)
{
    if (CAEffectStripBase* strip = effectStrip()) {
        // The sign is tested before the cast: -1 would otherwise reach the engine as 4294967295
        // channels.
        const Status s = channels > 0 ? strip->SetNumberChannels(std::uint32_t(channels), false)
                                      : korvo::status::badArgument;
        if (s != korvo::status::ok)
            core::systemLog("Error setting number of channels: %ld", long(channels));
    }
    post(mn::kSendBusCountChange, this);
}

// Asks the engine without changing anything, with the same lower limit as setNumChannels.
bool SendBus::canSetNumChannels(std::int64_t channels) const
{
    const CAEffectStripBase* strip = effectStrip();
    return strip && channels > 0 && strip->CanSetNumberChannels(std::uint32_t(channels)) == korvo::status::ok;
}

std::int64_t SendBus::maxChannels() const
{
    return mMaster ? mMaster->getMaxOutputChannelCount() : 0;
}

std::int64_t SendBus::colorIndex() const
{
    const InputBusDocument* document = InputBusDocument::of(this->document());
    if (!document)
        return 0;
    const std::int64_t index = document->indexOfBus(*this);
    // A bus the document does not hold yet gets the position after the last one: with two send
    // buses listed, the answer is 2.
    return index == BusDocument::kNotFound ? document->sendBusCount() : index;
}

Status SendBus::removeFromSession()
{
    // The engine sends point at the return strip, so they are deleted while it still exists; the
    // base class then takes the strip away.
    dropAllSends();
    return Bus::removeFromSession();
}

// --- SendTrack ----------------------------------------------------------------------------

SendTrack::SendTrack(CAEffectStrip* strip) : Track(nullptr)
{
    // The owner is null at this point, so anything that needs the bus or its master, such as
    // numChannels or the saved form, works after the owner is set.
    mTrackObject = strip;
}

std::shared_ptr<SendTrack> SendTrack::initWithInserts(CAEffectStrip* strip)
{
    return std::make_shared<SendTrack>(strip);
}

std::shared_ptr<SendTrack> SendTrack::initWithOwner(SendBus* owner, CAEffectStrip* strip)
{
    auto track = std::make_shared<SendTrack>(strip);
    // The owner is set here already, ahead of addTrack. Routing needs the owner's master to know
    // how many outputs to switch off.
    track->setOwnerBus(owner);
    routeToFirstOutput(strip, owner ? owner->masterBus() : nullptr);
    return track;
}

float SendTrack::volume() const
{
    return mTrackObject ? mTrackObject->GetVolume() : 0.0f;
}

void SendTrack::setVolume(float gain)
{
    if (mTrackObject)
        mTrackObject->SetVolume(gain);
}

void SendTrack::mute(bool muted)
{
    if (!mTrackObject)
        return;
    mIsMuted = muted;
    mTrackObject->SetMute(muted);
}

// An active track reports what the engine says. An inactive one is muted in the engine regardless
// of the user's choice, so the stored flag answers instead.
bool SendTrack::isMuted() const
{
    if (mTrackObject && mIsActive)
        return mTrackObject->IsMuted();
    return mIsMuted;
}

void SendTrack::applyEngineMute()
{
    // The engine mute combines two flags: inactive and unmuted gives true, active and unmuted
    // gives false. The stored flag is untouched, so reactivating brings the earlier mute state
    // back.
    if (mTrackObject)
        mTrackObject->SetMute(!mIsActive || mIsMuted);
}

void SendTrack::setActive(bool active)
{
    mIsActive = active;
    applyEngineMute();
}

void SendTrack::_setActive(bool active)
{
    // Returns early when the state is unchanged, whereas setActive pushes the mute to the engine
    // again each time.
    if (active == mIsActive)
        return;
    mIsActive = active;
    applyEngineMute();
}

std::int64_t SendTrack::numChannels() const
{
    const auto* bus = dynamic_cast<const SendBus*>(mOwnerBus);
    return bus ? bus->numChannels() : 0;
}

core::Ref<core::MutableDictionary> SendTrack::dictionaryRepresentation() const
{
    auto d = Track::dictionaryRepresentation();
    const MasterBus* master = mOwnerBus ? mOwnerBus->masterBus() : nullptr;
    const CAEReturnMixer* mixer = master ? master->getReturnMixer() : nullptr;
    if (mixer && mTrackObject)
        for (std::uint32_t i = 0; i < mixer->GetNumberStrips(); ++i)
            if (mixer->GetStrip(i) == mTrackObject) {
                d->set(kEffectIndexKey, core::Number::fromSInt64(std::int64_t(i)));
                break;
            }
    return d;
}

// The owner must be set and the return mixer's strips must exist before this is called, otherwise
// the track keeps the strip it has.
void SendTrack::initFromDictionary(const core::Dictionary& dictionary)
{
    Track::initFromDictionary(dictionary);
    const auto* index = dictionary.get<core::Number>(kEffectIndexKey);
    MasterBus* master = mOwnerBus ? mOwnerBus->masterBus() : nullptr;
    CAEReturnMixer* mixer = master ? master->getReturnMixer() : nullptr;
    // Negative numbers are refused before the cast to unsigned below.
    if (!index || !mixer || index->sint64() < 0)
        return;
    if (CAEffectStrip* strip = mixer->GetStrip(std::uint32_t(index->sint64()))) {
        mTrackObject = strip;
        // The strip found is routed again to output 0 alone, replacing its previous assignments to
        // the master's other outputs.
        routeToFirstOutput(strip, master);
    }
}

// --- TrackSend ----------------------------------------------------------------------------

std::shared_ptr<TrackSend> TrackSend::initWithTrack(InputTrack& track, SendBus& bus)
{
    // The bus does not learn of the send here: listing the track with addInput is left to the
    // caller.
    TrackSendInfo* info = nullptr;
    Status s = korvo::status::generalFailure;
    auto* busStrip = static_cast<CAEffectStrip*>(bus.effectStrip());
    if (CAETrack* engineTrack = track.itsTrack(); engineTrack && busStrip)
        s = engineTrack->AddSend(busStrip, &info);
    if (s != korvo::status::ok) {
        core::systemLog("Error adding Send: %ld", long(s));
        info = nullptr;
    }
    auto send = std::make_shared<TrackSend>(&track, info, &bus);
    if (info)
        send->setVolume(1.0f);
    return send;
}

std::shared_ptr<TrackSend> TrackSend::initWithTrack(InputTrack& track, TrackSendInfo* info, SendBus& bus)
{
    return std::make_shared<TrackSend>(&track, info, &bus);
}

// Reaches the engine through the owning track's plain pointer, so a send that still has its record
// must go before its track does.
TrackSend::~TrackSend()
{
    deleteEngineSend();
}

void TrackSend::deleteEngineSend()
{
    if (!mInfo || !mOwningTrack)
        return;
    CAETrack* engineTrack = mOwningTrack->itsTrack();
    const Status s = engineTrack ? engineTrack->DeleteSend(mInfo) : korvo::status::generalFailure;
    if (s != korvo::status::ok)
        core::systemLog("Error removing Send: %ld", long(s));
    // The record is forgotten even when the engine reports an error, so a later call, or the
    // destructor, does not try to delete it twice.
    mInfo = nullptr;
}

bool TrackSend::isValid() const
{
    return mInfo && mInfo->IsValid();
}

float TrackSend::volume() const
{
    return mInfo ? mInfo->GetVolume() : 0.0f;
}

void TrackSend::setVolume(float level)
{
    if (mInfo)
        mInfo->SetVolume(level);
}

bool TrackSend::isMuted() const
{
    return mInfo && mInfo->IsMuted();
}

void TrackSend::setMuted(bool muted)
{
    if (mInfo)
        mInfo->SetMute(muted);
}

bool TrackSend::isPostFader() const
{
    return mInfo && mInfo->IsPostFader();
}

void TrackSend::setPostFader(bool postFader)
{
    if (mInfo)
        mInfo->SetPostFader(postFader);
}

void TrackSend::clear()
{
    // With the record gone, the destructor no longer deletes the engine send, which is how this
    // differs from deleteEngineSend.
    mInfo = nullptr;
    if (mSendBus)
        mSendBus->removeInput(mOwningTrack);
}

// The position is looked up afresh on each call because removing an earlier send would shift it.
std::optional<std::int64_t> TrackSend::infoIndex() const
{
    const CAETrack* engineTrack = mOwningTrack ? mOwningTrack->itsTrack() : nullptr;
    if (!engineTrack || !mInfo)
        return std::nullopt;
    for (std::uint32_t i = 0; i < engineTrack->GetNumberSends(); ++i)
        if (engineTrack->GetSend(i) == mInfo)
            return std::int64_t(i);
    return std::nullopt;
}

core::Ref<core::MutableDictionary> TrackSend::dictionaryRepresentation() const
{
    auto d = core::MutableDictionary::create();
    const Bus* owner = mOwningTrack ? mOwningTrack->ownerBus() : nullptr;
    const BusDocument* document = owner ? owner->document() : nullptr;
    // The bus is saved as its position in the document, so the list given to initFromDictionary
    // must have the same order.
    if (document && mSendBus)
        d->set(kSendBusNumberKey, core::Number::fromSInt64(document->indexOfBus(*mSendBus)));
    if (const auto index = infoIndex())
        d->set(kInfoIndexKey, core::Number::fromSInt64(*index));
    return d;
}

std::shared_ptr<TrackSend> TrackSend::initFromDictionary(const core::Dictionary& dictionary, InputTrack& owner,
                                                         const std::vector<std::shared_ptr<SendBus>>& sendBuses)
{
    const auto* number = dictionary.get<core::Number>(kSendBusNumberKey);
    // With two send buses, 0 and 1 are accepted; a missing or other number gives no send at all.
    if (!number || number->sint64() < 0 || number->sint64() >= std::int64_t(sendBuses.size()))
        return nullptr;
    SendBus& bus = *sendBuses[std::size_t(number->sint64())];
    TrackSendInfo* info = nullptr;
    if (const auto* index = dictionary.get<core::Number>(kInfoIndexKey); index && owner.itsTrack())
        if (index->sint64() >= 0 && index->sint64() < std::int64_t(owner.itsTrack()->GetNumberSends()))
            info = owner.itsTrack()->GetSend(std::uint32_t(index->sint64()));
    // The owner must already be held by a shared pointer, as shared_from_this requires. The silent
    // form of listing avoids notices while restoring.
    bus._connectInput(std::static_pointer_cast<InputTrack>(owner.shared_from_this()));
    return std::make_shared<TrackSend>(&owner, info, &bus);
}
