/*
 * Turns a strip's pan position into gains: one row per strip channel, one column per channel of
 * the session output. SetInput sizes the matrix and has to come before a recompute, because the
 * row count and row length are taken there. ComputeAllGains and ComputeBusGains then fill the rows
 * bus by bus, either through the panning law (PanBusRow, ending in ComputeBusPanGains) or through
 * ComputeBusMapping. A bus writes its own run of columns from its start channel on, so one bus can
 * be recomputed without touching the others.
 */
#include "engine/CAEPannerValues.h"

#include "engine/MatrixMixMap.h"
#include "engine/PanningLaw.h"

#include <cmath>
#include <cstddef>

namespace {

constexpr float kMinus3dB = 0.70710677f; // single-precision 1/sqrt(2)
constexpr float kBlendPerWidth = 0.31f;
constexpr float kStereoSpread = 30;      // degrees either side of the pan position

bool HasChannels(const CAAudioChannelLayout& layout)
{
    return layout.GetNumberChannels() > 0;
}

} // namespace

CAEPannerValues::CAEPannerValues(const CAEOutputBusChannels& busTable)
    : CAEOutputBusChannels(busTable), mInputLayout(static_cast<const korvo::ChannelLayout*>(nullptr))
{
}

CAEPannerValues::~CAEPannerValues() = default;

void CAEPannerValues::SetInput(std::uint32_t numChannels, const CAAudioChannelLayout* layout)
{
    if (layout)
        mInputLayout = *layout;
    else
        mInputLayout.SetLayout(nullptr);
    // The layout is stored even when the count is unchanged; the rows then keep their old gains
    // until the next recompute.
    if (numChannels == mInputChannels)
        return;
    mPanValues.reset();
    mScratchPad.reset();
    mInputChannels = numChannels;
    mOutputChannels = mTotalNumChannels;
    // With output buses of 2, 6 and 1 channels a row has 9 entries, so a stereo strip gets 18
    // floats. The scratch pad needs no more, since no bus is wider than the whole output.
    const std::size_t size = std::size_t(numChannels) * mOutputChannels;
    mPanValues = std::make_unique_for_overwrite<float[]>(size);
    mScratchPad = std::make_unique_for_overwrite<float[]>(size);
}

bool CAEPannerValues::UpdateBusLayout(std::uint32_t bus, const CAAudioChannelLayout& layout, bool constrained,
                                      std::uint32_t auLayoutTag)
{
    if (!IsValidBus(bus))
        return false;
    const BusInfo& info = mBusInfo[bus];
    // Answering false when layout, flag and tag are all equal lets the caller skip a recompute.
    if (info.mLayout == layout && info.mIsConstrained == constrained && info.mAULayoutTag == auLayoutTag)
        return false;
    SetBusInfo(bus, layout, constrained, auLayoutTag);
    return true;
}

float* CAEPannerValues::GetPanValues(std::uint32_t channel)
{
    if (channel >= mInputChannels)
        return nullptr;
    return mPanValues.get() + std::size_t(channel) * mOutputChannels;
}

korvo::Status CAEPannerValues::PanBusRow(std::uint32_t bus, std::uint32_t row, float angleWidth, float pan,
                                         float distance, float elevation)
{
    const BusInfo& info = mBusInfo[bus];
    return ComputeBusPanGains(mInputChannels, row, info.mNumChannels > 0, GetNumberChannels(bus), &info.mLayout,
                              info.mIsConstrained, info.mMinAzimuth, info.mMaxAzimuth, angleWidth, pan, distance,
                              elevation, GetPanValues(row), GetStartChannel(bus));
}

korvo::Status CAEPannerValues::ComputeAllGains(float angleWidth, float pan, float distance, float elevation)
{
    // The mapping reports no failure, so this branch returns ok whatever the layouts are.
    if (mInputChannels > 2 || mIsBypassed) {
        for (std::uint32_t bus = 0; bus < GetNumberBuses(); ++bus)
            ComputeBusMapping(bus);
        return korvo::status::ok;
    }
    for (std::uint32_t row = 0; row < mInputChannels; ++row) {
        for (std::uint32_t bus = 0; bus < GetNumberBuses(); ++bus) {
            // At most two strip channels get here, so a narrower bus is typically a mono bus under
            // a stereo strip. ComputeBusMapping fills all the rows itself; its run for the second
            // row repeats the same values.
            if (GetNumberChannels(bus) < mInputChannels) {
                ComputeBusMapping(bus);
                continue;
            }
            if (korvo::Status err = PanBusRow(bus, row, angleWidth, pan, distance, elevation))
                return err;
        }
    }
    return korvo::status::ok;
}

korvo::Status CAEPannerValues::ComputeBusGains(std::uint32_t bus, float angleWidth, float pan, float distance,
                                               float elevation)
{
    if (!IsValidBus(bus))
        return korvo::status::badArgument;
    if (mInputChannels <= 2 && !mIsBypassed && GetNumberChannels(bus) >= mInputChannels) {
        for (std::uint32_t row = 0; row < mInputChannels; ++row)
            if (korvo::Status err = PanBusRow(bus, row, angleWidth, pan, distance, elevation))
                return err;
        return korvo::status::ok;
    }
    ComputeBusMapping(bus);
    return korvo::status::ok;
}

void CAEPannerValues::ComputeBusMapping(std::uint32_t bus)
{
    if (!IsValidBus(bus))
        return;
    const BusInfo& info = mBusInfo[bus];
    const std::uint32_t n = GetNumberChannels(bus);
    const std::uint32_t start = GetStartChannel(bus);
    const bool assigned = info.mNumChannels > 0;

    if (assigned && HasChannels(mInputLayout)) {
        // A mono bus sums the strip's channels, two or more of them at 0.707 each; a single
        // channel passes at full gain.
        if (n == 1) {
            const float gain = mInputChannels > 1 ? kMinus3dB : 1.0f;
            for (std::uint32_t i = 0; i < mInputChannels; ++i)
                GetPanValues(i)[start] = gain;
            return;
        }
        // The map is input-major: the gain from strip channel i to bus channel j
        // is at i x n + j, inside the n x mInputChannels values the scratch pad holds.
        if (n >= 2 && HasChannels(info.mLayout) &&
            MatrixMixMap(mInputLayout.GetLayout(), mInputChannels, info.mLayout.GetLayout(), n,
                         mScratchPad.get()) == korvo::status::ok) {
            // The map is copied only once it has succeeded, so a failed one leaves no partial
            // result and the fallback below fills the rows.
            for (std::uint32_t i = 0; i < mInputChannels; ++i) {
                float* row = GetPanValues(i);
                for (std::uint32_t j = 0; j < n; ++j)
                    row[start + j] = mScratchPad[std::size_t(i) * n + j];
            }
            return;
        }
    }

    // Without a usable map, a constrained bus gets each strip channel in all of its channels at -3
    // dB. A free bus is patched straight through: a stereo strip on a four-channel bus feeds
    // channels 0 and 1 and leaves 2 and 3 at zero.
    for (std::uint32_t i = 0; i < mInputChannels; ++i) {
        float* row = GetPanValues(i);
        for (std::uint32_t j = 0; j < n; ++j) {
            float gain;
            if (!assigned)
                gain = 0;
            else if (info.mIsConstrained)
                gain = kMinus3dB;
            else
                gain = i == j ? 1.0f : 0.0f;
            row[start + j] = gain;
        }
    }
}

korvo::Status ComputeBusPanGains(std::uint32_t numInputs, std::uint32_t input, bool inUse, std::uint32_t busChannels,
                                 const CAAudioChannelLayout* busLayout, bool constrained, float minAzimuth,
                                 float maxAzimuth, float angleWidth, float pan, float distance, float elevation,
                                 float* row, std::uint32_t startChannel)
{
    if (!row)
        return korvo::status::badArgument;
    float* gains = row + startChannel;
    if (!inUse) {
        for (std::uint32_t j = 0; j < busChannels; ++j)
            gains[j] = 0;
        return korvo::status::ok;
    }
    // Pan has no effect on a mono bus, and the answer comes before the layout check, so such a bus
    // needs no layout.
    if (busChannels == 1) {
        gains[0] = 1.0f;
        return korvo::status::ok;
    }

    const korvo::ChannelLayout* layout = busLayout ? busLayout->GetLayout() : nullptr;
    if (!layout)
        return kPanningUnsupportedFormatError;
    // The law writes one gain per channel of the layout: never more than the bus has.
    std::uint32_t layoutChannels = 0;
    if (korvo::Status err = NumberOfChannelsInLayout(layout, &layoutChannels))
        return err;
    // More gains than the bus has channels would run into the next bus's columns, or past the end
    // of the row for the last bus.
    if (layoutChannels > busChannels)
        return kPanningUnsupportedFormatError;

    PanningRequest request;
    if (busChannels > 2 && !constrained) {
        request.mPanningMode = kPanningModeSoundField;
        request.mBlend = 1;
        // An angle width of 1 gives a blend amount of 0, a width of 2 gives 0.31.
        request.mBlendAmount = kBlendPerWidth * angleWidth - kBlendPerWidth;
    } else {
        request.mPanningMode = kPanningModeVectorBased;
        request.mBlend = 0;
        request.mBlendAmount = 0;
    }

    // Constrained pan is scaled to half the bus's range: with speakers at -30 and 30, pan 0.5
    // gives 15 degrees. Otherwise pan 0.5 is 90 degrees.
    float azimuth = constrained ? pan * ((std::fabs(minAzimuth) + maxAzimuth) * 0.5f) : pan * 180;
    if (numInputs == 2)
        azimuth += input == 0 ? -kStereoSpread : kStereoSpread;
    // At pan 1 on that same bus the two channels of a stereo strip fall at 0 and 60 degrees, and
    // the second is held at 30. The negated test also sends a NaN azimuth to the maximum.
    if (constrained) {
        if (minAzimuth > azimuth)
            azimuth = minAzimuth;
        else if (!(azimuth <= maxAzimuth))
            azimuth = maxAzimuth;
    }

    request.mCoordinateFlags = korvo::channelFlags::sphericalCoordinates;
    request.mCoordinates[0] = azimuth;
    request.mCoordinates[1] = elevation;
    request.mCoordinates[2] = distance;
    request.mGainScale = 1.0f;
    request.mOutputChannelMap = layout;
    return ComputePanningMatrix(&request, gains);
}
