/*
 * Turns extra outputs of an audio unit inserted on a track into input tracks of their own, fed by
 * one engine source from the session's side chain manager. The bus finds that source through its
 * first track, so it goes as a whole when its last track is removed. It also depends on the owning
 * unit and track: watches on their removal notices take the bus out of the document, or straight
 * out of the session when there is no document. Watches start after successful setup and stop
 * before any removal of the whole bus, so its own teardown can't call it back.
 */
#include "Sources/Model/DataObjects/SideChainBus.h"

#include "Sources/Model/Document/ApplicationServices.h"
#include "Sources/Model/Document/InputBusDocument.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/SourceEditors/AUConfigurationData.h"
#include "engine/CAEAUManager.h"
#include "engine/CAEAUSource.h"
#include "engine/CAESession.h"
#include "engine/CAETrack.h"
#include "platform/core/Log.h"

#include <algorithm>

namespace mn = modelnotification;
using korvo::Status;

namespace {

// Null when there is no master or no session; callers treat that as a failure or as nothing to do.
CAEAUManager* sideChainManager(const MasterBus* master)
{
    const CAESession* session = master ? master->getSession() : nullptr;
    return session ? session->GetSideChainManager() : nullptr;
}

} // namespace

SideChainBus::SideChainBus(const CAAudioUnit& unit, InputTrack* ownerTrack, MasterBus* master)
    : InputBus(master), mOwnerAU(unit), mOwnerTrack(ownerTrack)
{
}

SideChainBus::~SideChainBus()
{
    // The watch callbacks hold a plain pointer to the bus, so they must end before its members go.
    stopWatching();
}

std::shared_ptr<SideChainBus> SideChainBus::initWithAudioUnit(const CAAudioUnit& unit,
                                                              const AUConfigurationData& data,
                                                              InputTrack* ownerTrack, MasterBus* master,
                                                              Status* status)
{
    // The bus is returned even on failure, then without tracks and without watches; the status is
    // the caller's way to tell. The default status covers a missing manager, owner track or engine
    // track.
    auto bus = std::make_shared<SideChainBus>(unit, ownerTrack, master);
    ApplicationServices::current().sharedColorManager().addObjectToColorManager(*bus);
    CAEAUManager* manager = sideChainManager(master);
    CAEAUSource* source = nullptr;
    Status s = korvo::status::generalFailure;
    if (manager && ownerTrack && ownerTrack->itsTrack())
        s = manager->AddSideChainSource(ownerTrack->itsTrack(), unit, &source);
    if (s != korvo::status::ok) {
        korvo::core::systemLog("Error creating new au source: %ld", long(s));
        if (status)
            *status = s;
        return bus;
    }
    s = bus->configureSource(source, data);
    if (s != korvo::status::ok) {
        // Nothing half made stays: the source goes with the tracks made for it.
        for (const auto& track : bus->tracks())
            if (auto input = std::dynamic_pointer_cast<InputTrack>(track))
                input->_forgetEngineTrack();
        bus->setTracks({});
        if (const Status removed = manager->RemoveSource(&source); removed != korvo::status::ok)
            korvo::core::systemLog("SideChainBus _removeSource- RemoveAUSource failed with error: %ld", long(removed));
        // The caller gets the error that stopped the setup; a failure of the clean-up is just
        // logged.
        if (status)
            *status = s;
        return bus;
    }
    if (status)
        *status = korvo::status::ok;
    // Starts after the last failure exit, so a half-made bus does not react to notices.
    bus->startWatching();
    return bus;
}

std::shared_ptr<SideChainBus> SideChainBus::initWithAudioUnit(const CAAudioUnit& unit, InputTrack* ownerTrack,
                                                              MasterBus* master)
{
    // Makes neither an engine source nor tracks; auSource answers null until tracks have been
    // added.
    auto bus = std::make_shared<SideChainBus>(unit, ownerTrack, master);
    bus->startWatching();
    return bus;
}

// On an error the tracks already added stay in the bus, and initWithAudioUnit clears them. Having
// no profile counts as success with no tracks.
Status SideChainBus::configureSource(CAEAUSource* source, const AUConfigurationData& data)
{
    const auto profile = data.profileForInput(false);
    if (!profile)
        return korvo::status::ok;
    // Element 0 is passed over: a profile of four elements is checked at 1, 2 and 3, and those not
    // marked as a track source are skipped. Element numbers and track columns can therefore
    // differ.
    for (std::int64_t i = 1; i < profile->numElements(); ++i) {
        if (data.typeOfDataObjectForElement(i, false) != AUConfigurationData::kTrackSource)
            continue;
        Status s = korvo::status::ok;
        auto track = AUInputTrack::initWithSource(source, std::uint32_t(i), this, &s);
        if (!track) {
            korvo::core::systemLog("Error creating side chain track for output %ld: %ld", long(i), long(s));
            return s;
        }
        addTrack(track);
        if (const auto name = data.nameOfDataObjectForElement(i, false))
            track->setName(*name);
    }
    return korvo::status::ok;
}

// All tracks of the bus come from one source, so the first one is enough to find it. An emptied
// bus can no longer reach its source, which is why the source must be fetched before the tracks
// go.
CAEAUSource* SideChainBus::auSource() const
{
    const auto track = inputTrackAtIndex(0);
    return track ? AsAUSource(track->source()) : nullptr;
}

CAETrackSource* SideChainBus::_getSourceForRemoval()
{
    return auSource();
}

void SideChainBus::_removeSource(CAETrackSource* source)
{
    CAEAUSource* au = AsAUSource(source);
    CAEAUManager* manager = sideChainManager(mMaster);
    if (!au || !manager)
        return;
    if (const Status s = manager->RemoveSource(&au); s != korvo::status::ok)
        korvo::core::systemLog("SideChainBus _removeSource- RemoveAUSource failed with error: %ld", long(s));
}

Status SideChainBus::removeTrackAtIndex(std::int64_t index)
{
    const auto track = inputTrackAtIndex(index);
    if (!track)
        return korvo::status::ok;
    // The notice goes out first, while the track is still complete, so that observers can let go
    // of it.
    track->_sendRemovalNotification();
    Status s = korvo::status::generalFailure;
    const auto* element = dynamic_cast<const AUInputTrack*>(track.get());
    if (CAEffectStripBase* strip = mOwnerTrack ? mOwnerTrack->effectStrip() : nullptr; strip && element) {
        // The sends go before the engine deletes the track with them.
        track->_dropSends();
        // The engine wants the unit's element, not the column: with tracks for elements 1 and 3,
        // removing column 1 passes 3. The status stays at the general failure when there is no
        // owner strip.
        s = strip->RemoveOutputSideChain(mOwnerAU, element->element());
    }
    if (s != korvo::status::ok) {
        korvo::core::systemLog("Error removing SC Output: %ld", long(s));
        return s;
    }
    // The engine track is gone by now, so the model drops its pointer before leaving the list. On
    // the error exit above, the track stays listed.
    track->_forgetEngineTrack();
    auto list = tracks();
    list.erase(std::find(list.begin(), list.end(), track));
    setTracks(std::move(list));
    return korvo::status::ok;
}

// A track from another bus is ignored and answers ok. While others remain just this track goes;
// the last one takes the whole bus with it, since the source is found through a track.
Status SideChainBus::removeSideChainTrack(const Track& track)
{
    const std::int64_t column = columnOfTrack(&track);
    if (column == kNotFound)
        return korvo::status::ok;
    if (numTracks() > 1)
        return removeTrackAtIndex(column);
    // Keeps the bus alive until this method returns, as the document may hold the last other
    // reference.
    const auto self = shared_from_this();
    stopWatching();
    if (InputBusDocument* document = inputDocument()) {
        document->removeSideChainBus(*this);
        return korvo::status::ok;
    }
    return removeFromSession();
}

// A track "Keys" with the unit in a slot named "Gate" gives "Keys:Gate". A missing part is left
// empty but the colon stays.
std::string SideChainBus::sourceName() const
{
    const std::string owner = mOwnerTrack ? mOwnerTrack->name().value_or(std::string()) : std::string();
    const std::string slot = mOwnerTrack ? mOwnerTrack->nameOfInsertEffect(mOwnerAU).value_or(std::string())
                                         : std::string();
    return owner + ":" + slot;
}

void SideChainBus::startWatching()
{
    auto& center = korvo::app::NotificationCenter::defaultCenter();
    // Observes the notice for any object because units are compared by value: the poster may pass
    // a different CAAudioUnit object for the same unit. The notice's object must be a CAAudioUnit,
    // as the cast has no check.
    mEffectWatch = center.observe(mn::kEffectWillBeRemoved, nullptr, [this](const korvo::app::Notification& n) {
        const auto* unit = static_cast<const CAAudioUnit*>(n.object);
        if (unit && *unit == mOwnerAU)
            ownerWillGo();
    });
    mTrackWatch = center.observe(mn::kTrackWillBeRemoved, nullptr, [this](const korvo::app::Notification& n) {
        // Tracks are compared by address. The null test keeps a notice without an object from
        // matching a bus that has no owner track.
        if (n.object && n.object == static_cast<const void*>(mOwnerTrack))
            ownerWillGo();
    });
}

void SideChainBus::stopWatching()
{
    mEffectWatch.reset();
    mTrackWatch.reset();
}

void SideChainBus::ownerWillGo()
{
    // The document may drop the last reference to the bus: it stays alive
    // until the delivery to it has returned.
    const auto self = shared_from_this();
    // Removing the owner track may announce both the track and its effect; ending both watches
    // first means the bus is taken out once.
    stopWatching();
    if (InputBusDocument* document = inputDocument())
        document->removeSideChainBus(*this);
    else
        removeFromSession();
}
