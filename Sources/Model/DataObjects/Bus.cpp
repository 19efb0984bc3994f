/*
 * Keeps a bus's name, colour, active flag and track list in step with its tracks, its document and
 * the notification centre. Changes to name, colour or activation store the value first and post
 * afterwards, so an observer that reads the bus sees the new value. Adding a track makes this bus
 * its owner, and removal goes through the track's own removeFromSession before the list changes.
 * None of these changes marks the document as changed; dirtyDocument is a separate call.
 */
#include "Sources/Model/DataObjects/Bus.h"

#include "Sources/Model/Document/ApplicationServices.h"
#include "Sources/Model/Document/BusDocument.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "platform/app/NotificationCenter.h"

#include <algorithm>

namespace {

void post(const char* name, const void* object)
{
    korvo::app::NotificationCenter::defaultCenter().post(name, object);
}

} // namespace

std::shared_ptr<Bus> Bus::init()
{
    return std::make_shared<Bus>();
}

Bus::~Bus()
{
    ApplicationServices::current().sharedColorManager().removeObjectFromColorManager(*this);
    // Tracks that outlive the bus (held elsewhere) must not reach it any more.
    for (const auto& track : mTracks)
        if (track && track->ownerBus() == this)
            track->setOwnerBus(nullptr);
}

void Bus::dirtyDocument()
{
    if (itsDocument)
        itsDocument->updateChangeCountDone();
}

void Bus::setName(const std::string& name)
{
    if (name == mBusName)
        return;
    mBusName = name;
    post(modelnotification::kSourceNameChanged, itsDocument);
}

korvo::core::Color Bus::color()
{
    // A plain read can therefore store a colour and post a notification, which is why this method
    // is not const.
    if (!itsColor)
        setColor(korvo::core::colors::blue());
    return *itsColor;
}

void Bus::setColor(const korvo::core::Color& color)
{
    itsColor = color;
    post(modelnotification::kTrackColorWasUpdated, this);
}

void Bus::setActive(bool active)
{
    if (active == mIsActive)
        return;
    // Stored before the tracks switch, so a track that calls back with the same value stops at the
    // test above.
    mIsActive = active;
    // A copy: a track may change the list while it switches.
    const auto tracks = mTracks;
    for (const auto& track : tracks)
        track->setActive(active);
    post(modelnotification::kBusActivationChanged, this);
}

void Bus::priv_setActive(bool active)
{
    mIsActive = active;
    post(modelnotification::kBusActivationChanged, this);
}

std::int64_t Bus::colorIndex() const
{
    if (!itsDocument)
        return 0;
    // The document's kNotFound is turned into 0 here, so callers never get it as an index.
    const std::int64_t index = itsDocument->indexOfBus(*this);
    return index == BusDocument::kNotFound ? 0 : index;
}

void Bus::setTracks(std::vector<std::shared_ptr<Track>> tracks)
{
    mTracks = std::move(tracks);
    for (const auto& track : mTracks)
        if (track)
            track->setOwnerBus(this);
}

std::shared_ptr<Track> Bus::trackAtIndex(std::int64_t index) const
{
    if (index < 0 || index >= numTracks())
        return nullptr;
    return mTracks[std::size_t(index)];
}

void Bus::addTrack(std::shared_ptr<Track> track)
{
    if (!track)
        return;
    track->setOwnerBus(this);
    mTracks.push_back(std::move(track));
}

void Bus::addTrack(std::shared_ptr<Track> track, std::int64_t index)
{
    if (!track)
        return;
    track->setOwnerBus(this);
    // An index equal to the count is not inside the list; push_back puts the track in that same
    // place.
    if (index >= 0 && index < numTracks())
        mTracks.insert(mTracks.begin() + index, std::move(track));
    else
        mTracks.push_back(std::move(track));
}

korvo::Status Bus::removeTrackAtIndex(std::int64_t index)
{
    // This copy of the pointer keeps the track alive through the engine call, even if an observer
    // drops it from the list.
    const std::shared_ptr<Track> track = trackAtIndex(index);
    if (!track)
        return korvo::status::ok;
    const korvo::Status status = track->removeFromSession();
    if (status != korvo::status::ok)
        return status;
    // Observers of the removal may have changed the list: find the track again.
    const auto it = std::find(mTracks.begin(), mTracks.end(), track);
    if (it != mTracks.end())
        mTracks.erase(it);
    return korvo::status::ok;
}

korvo::Status Bus::removeFromSession()
{
    CAETrackSource* source = _getSourceForRemoval();
    korvo::Status result = korvo::status::ok;
    // Last to first, so a removal does not shift the tracks still to come. A refusal does not stop
    // the loop: with three tracks and the middle one refused, the other two go and the middle
    // one's status is answered.
    for (std::int64_t i = numTracks() - 1; i >= 0; --i) {
        const korvo::Status status = removeTrackAtIndex(i);
        if (status != korvo::status::ok && result == korvo::status::ok)
            result = status;
    }
    // The source would take the engine tracks of the tracks that stayed with it.
    if (result == korvo::status::ok)
        _removeSource(source);
    return result;
}

std::int64_t Bus::columnOfTrack(const Track* track) const
{
    for (std::size_t i = 0; i < mTracks.size(); ++i)
        if (mTracks[i].get() == track)
            return std::int64_t(i);
    return kNotFound;
}

std::shared_ptr<Track> Bus::trackWithStrip(const CAEffectStripBase* strip) const
{
    for (const auto& track : mTracks)
        if (track->effectStrip() == strip)
            return track;
    return nullptr;
}

std::int64_t Bus::numChannelsOfOutputBusAtIndex(std::int64_t index) const
{
    const MasterBus* master = masterBus();
    if (!master)
        return 0;
    const std::shared_ptr<Track> output = master->trackAtIndex(index);
    return output ? output->numChannels() : 0;
}

const void* Bus::notificationDocument() const
{
    // A dynamic_cast to void gives the address of the complete object, which differs from the base
    // pointer when the base does not lie at its start.
    return itsDocument ? dynamic_cast<const void*>(itsDocument) : nullptr;
}
