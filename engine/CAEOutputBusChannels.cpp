/*
 * Keeps the channel count, layout, pan constraint and azimuth range of each output bus. The sign
 * of mNumChannels doubles as the in-use flag: positive is in use, negative is not, and the
 * magnitude is the channel count either way. Code that needs the size must therefore go through
 * AbsoluteCount, while the tests for use read the signed value. The azimuth range is derived from
 * the layout and is computed again whenever SetBusInfo replaces it. Queries check the bus index
 * and return a fallback when it is out of range.
 */
#include "engine/CAEOutputBusChannels.h"

#include "engine/PanningLaw.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The description form of a mono or stereo layout (at most two descriptions).
CAAudioChannelLayout StandardLayout(korvo::ChannelLayoutTag tag)
{
    ChannelLayoutBuffer<2> buffer;
    // The tag is one the law knows; a failure would leave the zeroed block.
    ChannelDescriptionsForTag(tag, buffer.get());
    return CAAudioChannelLayout(buffer.get());
}

} // namespace

CAEOutputBusChannels::CAEOutputBusChannels(std::uint32_t numBuses, const std::uint32_t* channelsPerBus)
{
    // Without an array of counts there are no buses, whatever numBuses says.
    mBusInfo.resize(channelsPerBus ? numBuses : 0);
    for (std::uint32_t bus = 0; bus < mBusInfo.size(); ++bus) {
        const std::uint32_t n = channelsPerBus[bus];
        BusInfo& info = mBusInfo[bus];
        mTotalNumChannels += n;
        // Just mono and stereo get a layout here. A larger bus keeps its default one until
        // SetBusInfo supplies the real layout.
        if (n == 1)
            info.mLayout = StandardLayout(korvo::layoutTag::mono);
        else if (n == 2)
            info.mLayout = StandardLayout(korvo::layoutTag::stereo);
        ComputeAzimuthRange(info);
        // One or two channels start out constrained, larger buses unconstrained;
        // GetFirstSurroundLayout relies on this flag as well as on the count.
        info.mIsConstrained = n <= 2;
        info.mAULayoutTag = 0;
        // Stored positive, so a new bus with channels starts in use.
        info.mNumChannels = std::int32_t(n);
    }
}

CAEOutputBusChannels::CAEOutputBusChannels(const CAEOutputBusChannels& other)
    : mBusInfo(other.mBusInfo), mTotalNumChannels(other.mTotalNumChannels)
{
    // The copy does not inherit which buses were unused: a count of -2 becomes 2. The total needs
    // no change, since it is a sum of magnitudes.
    for (BusInfo& info : mBusInfo)
        info.mNumChannels = std::int32_t(AbsoluteCount(info.mNumChannels));
}

CAEOutputBusChannels::~CAEOutputBusChannels() = default;

std::uint32_t CAEOutputBusChannels::AbsoluteCount(std::int32_t count)
{
    // Negating in unsigned arithmetic avoids the signed overflow that the most negative count
    // would cause. For -6 the result is 6.
    return count < 0 ? 0u - std::uint32_t(count) : std::uint32_t(count);
}

void CAEOutputBusChannels::ComputeAzimuthRange(BusInfo& info)
{
    // These starting values remain when there is no layout or it has no descriptions. Resetting
    // them first also keeps the range of an earlier layout from leaking into the new one.
    info.mMinAzimuth = kNoMinAzimuth;
    info.mMaxAzimuth = kNoMaxAzimuth;
    const korvo::ChannelLayout* layout = info.mLayout.GetLayout();
    if (!layout)
        return;
    // The first coordinate is the azimuth of a spherical description; it is
    // taken whatever the flags say.
    for (const korvo::ChannelDescription& d : layout->descriptionSpan()) {
        info.mMinAzimuth = std::min(info.mMinAzimuth, d.coordinates[0]);
        info.mMaxAzimuth = std::max(info.mMaxAzimuth, d.coordinates[0]);
    }
}

std::uint32_t CAEOutputBusChannels::GetNumberChannels(std::uint32_t bus) const
{
    return IsValidBus(bus) ? AbsoluteCount(mBusInfo[bus].mNumChannels) : 0;
}

std::uint32_t CAEOutputBusChannels::GetStartChannel(std::uint32_t bus) const
{
    if (!IsValidBus(bus))
        return kBadStartChannel;
    std::uint32_t start = 0;
    // Unused buses are counted too, so switching a bus off does not move the ones after it. With
    // stored counts 2, -2 and 6, bus 2 starts at channel 4.
    for (std::uint32_t k = 0; k < bus; ++k)
        start += AbsoluteCount(mBusInfo[k].mNumChannels);
    return start;
}

bool CAEOutputBusChannels::IsBusInUse(std::uint32_t bus) const
{
    return IsValidBus(bus) && mBusInfo[bus].mNumChannels > 0;
}

bool CAEOutputBusChannels::SetBusInUse(std::uint32_t bus, bool inUse)
{
    // False means that nothing changed, either because the bus does not exist or because it is
    // already in the wanted state.
    if (!IsValidBus(bus) || IsBusInUse(bus) == inUse)
        return false;
    // Flipping the sign changes the use and keeps the channel count for when the bus is switched
    // back.
    mBusInfo[bus].mNumChannels = -mBusInfo[bus].mNumChannels;
    return true;
}

const CAAudioChannelLayout* CAEOutputBusChannels::GetLayout(std::uint32_t bus) const
{
    // Points at the stored layout, so a later SetBusInfo for this bus changes what the caller sees
    // through it.
    return IsValidBus(bus) ? &mBusInfo[bus].mLayout : nullptr;
}

bool CAEOutputBusChannels::IsConstrained(std::uint32_t bus) const
{
    return IsValidBus(bus) && mBusInfo[bus].mIsConstrained;
}

std::uint32_t CAEOutputBusChannels::GetAULayoutTag(std::uint32_t bus) const
{
    return IsValidBus(bus) ? mBusInfo[bus].mAULayoutTag : 0;
}

float CAEOutputBusChannels::GetMinAzimuth(std::uint32_t bus) const
{
    return IsValidBus(bus) ? mBusInfo[bus].mMinAzimuth : 0;
}

float CAEOutputBusChannels::GetMaxAzimuth(std::uint32_t bus) const
{
    return IsValidBus(bus) ? mBusInfo[bus].mMaxAzimuth : 0;
}

const CAAudioChannelLayout* CAEOutputBusChannels::GetFirstSurroundLayout() const
{
    for (const BusInfo& info : mBusInfo)
        if (info.mNumChannels > 2 && !info.mIsConstrained)
            return &info.mLayout;
    return nullptr;
}

std::uint32_t CAEOutputBusChannels::GetFirstSurroundLayoutTag() const
{
    for (const BusInfo& info : mBusInfo)
        if (info.mNumChannels > 2 && !info.mIsConstrained)
            return info.mAULayoutTag;
    return 0;
}

void CAEOutputBusChannels::SetBusInfo(std::uint32_t bus, const CAAudioChannelLayout& layout, bool constrained,
                                      std::uint32_t auLayoutTag)
{
    if (!IsValidBus(bus))
        return;
    BusInfo& info = mBusInfo[bus];
    info.mLayout = layout;
    info.mIsConstrained = constrained;
    info.mAULayoutTag = auLayoutTag;
    // Must follow the layout assignment, since the range is read from info.mLayout. The channel
    // count and the use of the bus are left as they were.
    ComputeAzimuthRange(info);
}

void CAEOutputBusChannels::Print(FILE* file) const
{
    std::fprintf(file, "\t%d Out Buses (%d Total Channels):\n", int(mBusInfo.size()), int(mTotalNumChannels));
    for (std::uint32_t bus = 0; bus < mBusInfo.size(); ++bus) {
        const BusInfo& info = mBusInfo[bus];
        std::fprintf(file, "\t(%d) ", int(bus));
        // Prints the magnitude as the count and the sign as the use, so an unused stereo bus shows
        // 2 channels and F.
        std::fprintf(file, "[%d chans, %c in use] Constrained Pan: %c, AULayouTag: 0x%X, ",
                     int(AbsoluteCount(info.mNumChannels)), info.mNumChannels > 0 ? 'T' : 'F',
                     info.mIsConstrained ? 'T' : 'F', unsigned(info.mAULayoutTag));
        PrintBusExtra(file, bus);
        std::fprintf(file, "\n");
        if (PrintsLayouts()) {
            std::fprintf(file, "\t");
            info.mLayout.Print(file);
            std::fprintf(file, "\n");
        }
    }
}
