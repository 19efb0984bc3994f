/*
 * Keeps an ordered list of buses and tracks, where a bus entry also covers the tracks on that bus.
 * Adding, removing and querying a track therefore look at its owner bus as well as at the track's
 * own entry. Entries are plain pointers compared by address and own nothing, so forget has to be
 * called for a bus or track that goes away.
 */
#include "Sources/Model/Document/KRVPatch.h"

#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/Track.h"

#include <algorithm>

void PatchSource::setActive(bool active) const
{
    // The bus wins if both pointers are set, and an empty source does nothing.
    if (bus)
        bus->setActive(active);
    else if (track)
        track->setActive(active);
}

bool PatchSource::isActive() const
{
    if (bus)
        return bus->isActive();
    return track && track->isActive();
}

std::string PatchSource::name() const
{
    if (bus)
        return bus->name();
    if (track)
        return track->name().value_or(std::string());
    return std::string();
}

bool JoinsPatchesThroughBus(const Track* track)
{
    // A dynamic_cast of a null pointer gives null, so a null track answers false.
    return dynamic_cast<const InputTrack*>(track) && !dynamic_cast<const AudioInputTrack*>(track);
}

bool KRVPatch::contains(const PatchSource& source) const
{
    return std::find(activeObjects.begin(), activeObjects.end(), source) != activeObjects.end();
}

void KRVPatch::erase(const PatchSource& source)
{
    std::erase(activeObjects, source);
}

void KRVPatch::addSourceToPatch(const PatchSource& source)
{
    if (source.bus)
        addBusToPatch(source.bus);
    else if (source.track)
        addTrackToPatch(source.track);
}

void KRVPatch::addBusToPatch(Bus* bus)
{
    if (!bus || contains(PatchSource(bus)))
        return;
    // The bus entry will stand for these tracks, so their own entries go first.
    for (const auto& track : bus->tracks())
        erase(PatchSource(track.get()));
    activeObjects.push_back(PatchSource(bus));
}

void KRVPatch::addTrackToPatch(Track* track)
{
    if (!track)
        return;
    // A track whose bus is already a member is covered by it and gets no entry.
    Bus* bus = track->ownerBus();
    if ((bus && contains(PatchSource(bus))) || contains(PatchSource(track)))
        return;
    if (JoinsPatchesThroughBus(track)) {
        if (bus)
            activeObjects.push_back(PatchSource(bus));
        return;
    }
    activeObjects.push_back(PatchSource(track));
}

void KRVPatch::removeBusFromPatch(Bus* bus)
{
    if (!bus)
        return;
    if (contains(PatchSource(bus))) {
        erase(PatchSource(bus));
        return;
    }
    for (const auto& track : bus->tracks())
        erase(PatchSource(track.get()));
}

void KRVPatch::removeTrackFromPatch(Track* track)
{
    if (!track)
        return;
    if (contains(PatchSource(track))) {
        erase(PatchSource(track));
        return;
    }
    Bus* bus = track->ownerBus();
    if (!bus || !contains(PatchSource(bus)))
        return;
    // The bus entry can't leave out one track, so it is dropped and replaced. With plain audio
    // tracks A, B and C on the bus, removing B leaves A and C, now at the end of the list.
    erase(PatchSource(bus));
    if (bus->numTracks() == 1 || JoinsPatchesThroughBus(track))
        return;
    // The bus stood for several tracks: the others stay in the patch by themselves.
    for (const auto& other : bus->tracks())
        if (other.get() != track)
            activeObjects.push_back(PatchSource(other.get()));
}

bool KRVPatch::isSourceInPatch(const PatchSource& source) const
{
    if (contains(source))
        return true;
    return source.track && source.track->ownerBus() && contains(PatchSource(source.track->ownerBus()));
}

void KRVPatch::forget(const PatchSource& source)
{
    // Only addresses are compared here, and a member bus is not split up when one of its tracks is
    // forgotten.
    erase(source);
}
