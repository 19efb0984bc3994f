/*
 * Keeps one use count per device input channel and derives from the counts which channels the
 * output unit delivers. Sources raise the counts of their range and lower them again, so
 * overlapping ranges can share channels. The unit's format and channel map are rebuilt from the
 * counts as a whole, never patched. ChangeChannelUse does both steps; after UpdateChannelUse or
 * ClearChannelUse alone, the unit keeps its old map until SetDeviceInputChannelMap runs.
 */
#include "engine/CAEInputDeviceChannels.h"

#include "engine/CAESession.h"

using korvo::Status;
namespace status = korvo::status;
namespace au = korvo::au;

CAEInputDeviceChannels::CAEInputDeviceChannels(CAESession* session, const CAAudioUnit& deviceUnit)
    : mSession(session), mDeviceUnit(deviceUnit)
{
}

std::uint32_t CAEInputDeviceChannels::GetDeviceChannelCount() const
{
    // Element 1 is the unit's input side: its input scope faces the device, its output scope faces
    // the session.
    std::uint32_t channels = 0;
    if (mDeviceUnit.GetNumberChannels(au::Scope::input, 1, &channels) != status::ok)
        return 0;
    return channels;
}

bool CAEInputDeviceChannels::CanDeliver(std::uint32_t start, std::uint32_t count) const
{
    // Testing start first keeps the unsigned subtraction from wrapping. With 8 device channels,
    // start 6 takes a count of 2 but not 3, and start 9 fails before 8 - 9 is computed.
    const std::uint32_t device = std::min(GetDeviceChannelCount(), mNumChannels);
    return count > 0 && start < device && count <= device - start;
}

Status CAEInputDeviceChannels::UpdateChannelUse(std::uint32_t start, std::uint32_t count, bool add)
{
    // Channels 0 to 255 are counted; a range may end at 256.
    if (count == 0 || start >= mNumChannels || count > mNumChannels - start)
        return status::badArgument;
    // A range the device can't deliver is refused rather than counted down: it
    // must not take channels away from the sources that hold them.
    if (add && !CanDeliver(start, count))
        return status::badArgument;
    // The range was checked as a whole, so no partial change is possible. Adding 0-1 and then 1-2
    // gives counts 1, 2, 1; removing 0-1 leaves 0, 1, 1, and channel 1 stays in use.
    for (std::uint32_t channel = start; channel < start + count; ++channel) {
        if (add)
            ++mUseCounts[channel];
        else if (mUseCounts[channel] > 0)
            --mUseCounts[channel];
    }
    return status::ok;
}

Status CAEInputDeviceChannels::SetDeviceInputChannelMap()
{
    const std::vector<std::uint32_t> used = CopyUsedChannels();
    std::vector<std::int32_t> map;
    if (!used.empty()) {
        const CAStreamBasicDescription& session = mSession->GetFormat();
        // The samples are non-interleaved, so the 4 bytes per packet and frame describe one
        // channel's float, whatever the channel count. The format goes first because the map needs
        // one entry per delivered channel.
        CAStreamBasicDescription format(session.mSampleRate, korvo::format::linearPCM, 4, 1, 4,
                                        std::uint32_t(used.size()), 32, korvo::formatFlags::canonicalNonInterleaved);
        if (Status s = mDeviceUnit.SetFormat(au::Scope::output, 1, format); s != status::ok)
            return s;
        // The index is the delivered channel, the value the device channel: with 2 and 5 in use
        // the map is [2, 5], and delivered channel 0 carries device channel 2.
        map.assign(used.begin(), used.end());
    } else {
        // With nothing in use the format stays, and the map is sized to the channels the unit
        // already delivers, such as [-1, -1] for two.
        std::uint32_t channels = 0;
        if (Status s = mDeviceUnit.GetNumberChannels(au::Scope::output, 1, &channels); s != status::ok)
            return s;
        map.assign(channels, -1);
    }
    return mDeviceUnit.SetProperty(au::property::channelMap, au::Scope::output, 1, map.data(),
                                   std::uint32_t(map.size() * sizeof(std::int32_t)));
}

Status CAEInputDeviceChannels::ChangeChannelUse(std::uint32_t start, std::uint32_t count, bool add)
{
    // The counts go first because the map is built from them; a refused range returns before the
    // unit is touched.
    if (Status s = UpdateChannelUse(start, count, add); s != status::ok)
        return s;
    return SetDeviceInputChannelMap();
}

void CAEInputDeviceChannels::ClearChannelUse() { mUseCounts.fill(0); }

std::vector<std::uint32_t> CAEInputDeviceChannels::CopyUsedChannels() const
{
    std::vector<std::uint32_t> used;
    for (std::uint32_t channel = 0; channel < mNumChannels; ++channel)
        if (mUseCounts[channel] > 0)
            used.push_back(channel);
    return used;
}

std::uint32_t CAEInputDeviceChannels::GetNumberUsedChannels() const
{
    std::uint32_t n = 0;
    for (std::int32_t count : mUseCounts)
        if (count > 0)
            ++n;
    return n;
}

std::int32_t CAEInputDeviceChannels::GetUseCount(std::uint32_t channel) const
{
    return channel < mNumChannels ? mUseCounts[channel] : 0;
}

void CAEInputDeviceChannels::Print(FILE* file) const
{
    std::fprintf(file, "\tUsing %d Num Channels. Using Channels:\n\t\t", int(GetNumberUsedChannels()));
    // The first eight channels are printed with their counts even at 0; 8 to 63 appear only when
    // in use, without the count.
    for (std::uint32_t channel = 0; channel < 8; ++channel)
        std::fprintf(file, "[%d:%d] ", int(channel), int(mUseCounts[channel]));
    for (std::uint32_t channel = 8; channel < 64; ++channel)
        if (mUseCounts[channel] > 0)
            std::fprintf(file, "[%d:%c] ", int(channel), 'T');
    std::fprintf(file, "\n");
}
