#pragma once
// A strip's panner: its private copy of the output-bus table, in which a bus's
// channel count is positive while the strip is assigned to that bus, and the
// gain matrix from the strip's channels (rows) to every session output channel
// (columns). The owning strip sets its channels, keeps the bus layouts in step
// with the session output, and recomputes the matrix whenever its pan
// parameters, assignments or layouts change; it then writes the rows to the
// session's matrix mixer.
//
//   CAEPannerValues panner(sessionOutput);
//   panner.SetInput(1, nullptr);
//   panner.ComputeAllGains(1, 0, 1, 0);   // angle width, pan, distance, elevation
//   const float* row = panner.GetPanValues(0);
//
// Each bus is filled in one of three ways: zeros when the strip is not assigned
// to it; the panning law for one- and two-channel strips; or a channel mapping
// (the standard mix map between the layouts) for wider strips, a bypassed
// panner and buses narrower than the strip.
//
// Main thread only. The arrays are reallocated only when the strip's channel
// count changes; a recompute allocates nothing.

#include "engine/CAEOutputBusChannels.h"
#include "engine/utility/CAAudioChannelLayout.h"
#include "platform/core/Status.h"

#include <cstdint>
#include <memory>

class CAEPannerValues : public CAEOutputBusChannels {
public:
    // A copy of the bus table with every bus assigned; no rows yet.
    explicit CAEPannerValues(const CAEOutputBusChannels& busTable);
    ~CAEPannerValues() override;

    // Stores the strip's layout (null: none) and, when the channel count changes,
    // resizes the matrix to numChannels rows of the total channel count. The
    // rows hold undefined values until the next recompute.
    void SetInput(std::uint32_t numChannels, const CAAudioChannelLayout* layout);
    // Takes a bus's layout, constrained flag and unit layout tag from the session
    // output; false for a bad index or when nothing differs.
    bool UpdateBusLayout(std::uint32_t bus, const CAAudioChannelLayout& layout, bool constrained,
                         std::uint32_t auLayoutTag);

    // The row of one strip channel (GetRowLength() entries); null when there is no such channel.
    float* GetPanValues(std::uint32_t channel);
    std::uint32_t GetInputChannels() const { return mInputChannels; }
    std::uint32_t GetRowLength() const { return mOutputChannels; }
    const CAAudioChannelLayout& GetInputLayout() const { return mInputLayout; }

    // With the panner bypassed every bus uses the channel mapping.
    void SetBypassed(bool bypassed) { mIsBypassed = bypassed; }
    bool IsBypassed() const { return mIsBypassed; }

    // Recomputes every bus; the first failure stops it and is returned.
    korvo::Status ComputeAllGains(float angleWidth, float pan, float distance, float elevation);
    // Recomputes one bus (after an assignment change).
    korvo::Status ComputeBusGains(std::uint32_t bus, float angleWidth, float pan, float distance,
                                  float elevation);
    // Fills one bus by channel mapping.
    void ComputeBusMapping(std::uint32_t bus);

protected:
    bool PrintsLayouts() const override { return false; }

private:
    korvo::Status PanBusRow(std::uint32_t bus, std::uint32_t row, float angleWidth, float pan, float distance,
                            float elevation);

    std::uint32_t mInputChannels = 0;
    CAAudioChannelLayout mInputLayout;
    std::uint32_t mOutputChannels = 0;
    std::unique_ptr<float[]> mPanValues;  // mInputChannels x mOutputChannels, row-major
    std::unique_ptr<float[]> mScratchPad; // the same size, for the mix map
    bool mIsBypassed = false;
};

// Fills one row's columns startChannel .. startChannel + busChannels - 1 with
// the gains that place strip channel `input` (of `numInputs`) in the bus.
korvo::Status ComputeBusPanGains(std::uint32_t numInputs, std::uint32_t input, bool inUse,
                                 std::uint32_t busChannels, const CAAudioChannelLayout* busLayout,
                                 bool constrained, float minAzimuth, float maxAzimuth, float angleWidth,
                                 float pan, float distance, float elevation, float* row,
                                 std::uint32_t startChannel);
