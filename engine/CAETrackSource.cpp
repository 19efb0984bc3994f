/*
 * Keeps the list of tracks that one unit feeds and switches the unit on or off according to
 * whether they sound. Tracks are held by plain pointer and not owned, so destroying a source
 * deletes none of them. The switching itself is left to the pure virtual SetActive, and mIsActive
 * follows once that has succeeded. The free functions at the end turn a source into its concrete
 * kind.
 */
#include "engine/CAETrackSource.h"

#include "engine/CAEAUSource.h"
#include "engine/CAEAudioSource.h"
#include "engine/CAESession.h"
#include "engine/CAESynthSource.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"

#include <algorithm>

using korvo::Status;
namespace status = korvo::status;

CAETrackSource::CAETrackSource(CAESession* session, const CAAudioUnit& unit) : mUnit(unit), mSession(session) {}

CAETrackSource::~CAETrackSource() = default;

void CAETrackSource::Print() const { Print(stdout); }

// A derived class changes its text by overriding PrintInfo, where both Print forms end.
void CAETrackSource::Print(FILE* file) const { PrintInfo(file); }

void CAETrackSource::PrintInfo(FILE*) const {}

CAETrack* CAETrackSource::GetTrack(std::uint32_t index) const
{
    return index < mTracks.size() ? mTracks[index] : nullptr;
}

bool CAETrackSource::HasTrack(const CAETrack* track) const
{
    return std::find(mTracks.begin(), mTracks.end(), track) != mTracks.end();
}

void CAETrackSource::AddTrack(CAETrack* track)
{
    if (track && !HasTrack(track))
        mTracks.push_back(track);
}

void CAETrackSource::RemoveTrack(CAETrack* track)
{
    if (auto it = std::find(mTracks.begin(), mTracks.end(), track); it != mTracks.end())
        mTracks.erase(it);
}

Status CAETrackSource::UpdateActive(bool considerTracks)
{
    // Starts false, so considerTracks false puts the source to rest whatever its tracks do. If one
    // of two tracks sounds, the source is wanted; should SetActive then fail, mIsActive stays 0
    // and the next call tries again.
    bool wanted = false;
    if (considerTracks)
        wanted = std::any_of(mTracks.begin(), mTracks.end(), [](const CAETrack* t) { return t->IsSounding(); });
    if (wanted == IsActive())
        return status::ok;
    const Status result = SetActive(wanted);
    if (result == status::ok)
        mIsActive = wanted ? 1 : 0;
    return result;
}

Status CAETrackSource::SetActiveState(bool active)
{
    // Unlike UpdateActive, this calls SetActive even when the state already matches.
    const Status result = SetActive(active);
    if (result == status::ok)
        mIsActive = active ? 1 : 0;
    return result;
}

Status CAETrackSource::DisconnectUnit(std::int32_t which)
{
    return mSession->DisconnectAllNodeConnections(mUnit, which);
}

Status CAETrackSource::RemoveAllTracks()
{
    CAETrackMixer* mixer = mSession->GetTrackMixer();
    while (!mTracks.empty()) {
        // The count is compared because a removal that answers ok but leaves the track listed
        // would keep this loop running forever.
        const std::size_t before = mTracks.size();
        // The removal also takes the track out of mTracks.
        if (Status s = mixer->RemoveTrack(mTracks.back()); s != status::ok)
            return s;
        if (mTracks.size() == before)
            return status::generalFailure; // the mixer did not let go of it
    }
    return status::ok;
}

CAEAudioSource* AsAudioSource(CAETrackSource* source) { return dynamic_cast<CAEAudioSource*>(source); }
const CAEAudioSource* AsAudioSource(const CAETrackSource* source)
{
    return dynamic_cast<const CAEAudioSource*>(source);
}
CAEAUSource* AsAUSource(CAETrackSource* source) { return dynamic_cast<CAEAUSource*>(source); }
const CAEAUSource* AsAUSource(const CAETrackSource* source) { return dynamic_cast<const CAEAUSource*>(source); }
CAESynthSource* AsSynthSource(CAETrackSource* source) { return dynamic_cast<CAESynthSource*>(source); }
const CAESynthSource* AsSynthSource(const CAETrackSource* source)
{
    return dynamic_cast<const CAESynthSource*>(source);
}
