#pragma once
// What feeds tracks: the unit whose output elements are the heads of one or
// more tracks. Only the unit and the session are held so far; activation,
// track lists and the saved form are still to come.

#include "engine/utility/CAAudioUnit.h"

class CAESession;

class CAETrackSource {
public:
    CAETrackSource(CAESession* session, const CAAudioUnit& unit) : mUnit(unit), mSession(session) {}
    CAETrackSource(const CAETrackSource&) = delete;
    CAETrackSource& operator=(const CAETrackSource&) = delete;
    virtual ~CAETrackSource() = default;

    const CAAudioUnit& GetUnit() const { return mUnit; }
    CAESession* GetSession() const { return mSession; }

protected:
    CAAudioUnit mUnit;
    CAESession* mSession;
};
