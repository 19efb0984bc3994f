#pragma once
// A session mixer with a growing list of effect strips, each feeding one input
// element, besides its fixed input strips (CAEMixer). The track mixer and the
// return mixer derive from it.
//
// What is here: the strip list as the session walks it (configure, reset,
// sound states, dump). Adding and removing tracks and send buses, solo and the
// dictionary form are still to come.

#include "engine/CAEMixer.h"

class CAEffectStripBase;

class CAEStripMixer : public CAEMixer {
public:
    using CAEMixer::CAEMixer;
    ~CAEStripMixer() override;

    void Print(FILE* file) const override;
    void PrintSummary(FILE* file) const override;
    // The strips' sound states, then the unit reset and the input strips' states.
    korvo::Status Reset() override;
    korvo::Status ApplySoundStates() override;

    std::uint32_t GetNumberStrips() const { return std::uint32_t(mStrips.size()); }
    // Null when out of range.
    CAEffectStripBase* GetStrip(std::uint32_t index) const;
    bool ContainsStrip(const CAEffectStripBase* strip) const;
    // While the graph is initialised, every strip's Configure in order; the first
    // failure is returned.
    korvo::Status ConfigureStrips();

protected:
    // The word the summary prints after the strip count.
    virtual const char* StripKindName() const { return "Output Strips"; }

    std::vector<CAEffectStripBase*> mStrips;
};
