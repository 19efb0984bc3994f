#pragma once
// A matrix mixer of the session whose input elements are fed by a fixed set of
// input strips, each taking one output element of an upstream unit. The output
// mixer is a plain CAEMixer whose input strips carry the output buses' inserts;
// the track and return mixers derive from CAEStripMixer.
//
// Construction, metering, levels, reset and sound states are here; the mixer's
// dump prints the unit and its strips. Main thread only.

#include "engine/utility/CAAudioUnit.h"
#include "platform/core/Status.h"

#include <cstdint>
#include <cstdio>
#include <vector>

class CAESession;
class CAEffectStripBase;

class CAEMixer {
public:
    // With an upstream unit and n > 0: n input elements, input strip i fed by
    // upstream output i (format copied, connected). Otherwise one input element
    // and no input strips. A failing step is thrown as its status.
    CAEMixer(CAESession* session, const CAAudioUnit& mixerUnit, const CAAudioUnit* upstream, std::uint32_t n);
    CAEMixer(const CAEMixer&) = delete;
    CAEMixer& operator=(const CAEMixer&) = delete;
    virtual ~CAEMixer();

    virtual void Print(FILE* file) const {}
    virtual void PrintSummary(FILE* file) const {}
    // Resets the unit, then applies the input strips' sound states.
    virtual korvo::Status Reset();
    virtual korvo::Status ApplySoundStates();

    const CAAudioUnit& GetMixerUnit() const { return mMixerUnit; }
    CAESession* GetSession() const { return mSession; }

    // Metering of the input or output scope; the state is kept on success.
    korvo::Status SetInputMetering(bool on);
    korvo::Status SetOutputMetering(bool on);
    bool IsInputMeteringEnabled() const { return mInputMeteringEnabled; }
    bool IsOutputMeteringEnabled() const { return mOutputMeteringEnabled; }
    // What the level getters report while the session is not rendering (dB).
    static constexpr float kSilenceDB = -120.0f;
    // Average power and peak-hold level (dB) of a matrix element; -1 while input
    // metering is off; kSilenceDB while the session is not rendering (the device
    // stopped or went away).
    korvo::Status GetLevels(std::uint32_t element, float* average, float* peak) const;
    // The same for an output channel; -1 unless the session runs and output
    // metering is on.
    korvo::Status GetOutputLevels(std::uint32_t channel, float* average, float* peak) const;

    // Null when out of range.
    CAEffectStripBase* GetInputStrip(std::uint32_t index) const;
    std::uint32_t GetNumberInputStrips() const { return std::uint32_t(mInputStrips.size()); }

    void PrintMixer(FILE* file) const;

protected:
    CAESession* mSession;
    CAAudioUnit mMixerUnit;
    bool mOutputMeteringEnabled = false;
    bool mInputMeteringEnabled = false;
    std::vector<CAEffectStripBase*> mInputStrips;
};
