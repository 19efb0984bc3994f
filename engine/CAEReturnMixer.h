#pragma once
// The session's return mixer: input 0 carries the main mix from the track
// mixer's output 0 (its one input strip); input k + 1 the return of send bus k,
// whose strip's head is track mixer output k + 1; output i feeds output bus i.

#include "engine/CAEStripMixer.h"

class CAEReturnMixer : public CAEStripMixer {
public:
    // `upstream` is the track mixer's unit; `n` the number of its outputs taken as
    // input strips (1: the main mix).
    CAEReturnMixer(CAESession* session, const CAAudioUnit& mixerUnit, const CAAudioUnit& upstream, std::uint32_t n);
    ~CAEReturnMixer() override;

    // A new send bus of `channels` channels: a track mixer output element of its
    // own and a strip appended here, named "Bus <n>". -1 when wider than the
    // session's maximum.
    korvo::Status AddBus(std::uint32_t channels, CAEffectStripBase** out);

    // -1 while the graph is initialised or without "source number channels";
    // else AddBus and the strip restored from the dictionary.
    korvo::Status NewStrip(const korvo::core::Value* dictionary) override;
    // "source number channels": the channel count entering the bus strip.
    korvo::Status SaveStripExtra(CAEffectStrip* strip, korvo::core::MutableDictionary& dictionary) const override;

protected:
    const char* StripKindName() const override { return "Send Buses"; }
};
