#pragma once
// A track source that is a unit of the graph: a generator, an instrument, or an
// insert serving as side-chain source. Its index is its position in its manager.

#include "engine/CAETrackSource.h"

#include <cstdint>

class CAEAUSource : public CAETrackSource {
public:
    CAEAUSource(CAESession* session, const CAAudioUnit& unit) : CAETrackSource(session, unit) {}

    std::uint32_t GetIndex() const { return mIndex; }
    void SetIndex(std::uint32_t index) { mIndex = index; }

protected:
    std::uint32_t mIndex = 0;
};
