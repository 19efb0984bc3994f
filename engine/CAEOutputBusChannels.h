#pragma once
// The table of output buses: consecutive runs of the session's output channels,
// each with its own channel layout, constrained-panning flag, azimuth range and
// the unit layout tag the document associates with it.
//
// The session output derives from it (one table per session, with per-bus
// volume, mute and recording), and so does each strip's panner, whose copy uses
// the sign of a bus's channel count as "the strip is assigned to this bus".
//
//   const std::uint32_t counts[] = {2, 6, 1};
//   CAEOutputBusChannels buses(3, counts);
//   buses.GetStartChannel(2);                  // 8
//   buses.SetBusInfo(1, fivePointOne, false, 0);
//
// Bus indices are checked on every call; a bad index answers the documented
// neutral value. Main thread only.

#include "engine/utility/CAAudioChannelLayout.h"

#include <cstdint>
#include <cstdio>
#include <vector>

class CAEOutputBusChannels {
public:
    struct BusInfo {
        // The channel count; its sign is the in-use flag (positive = in use).
        std::int32_t mNumChannels = 0;
        CAAudioChannelLayout mLayout;
        // Pans between the outermost speakers only, never around the listener.
        bool mIsConstrained = false;
        // Azimuth range (degrees) of the layout's descriptions; 361 / -361 without any.
        float mMinAzimuth = kNoMinAzimuth;
        float mMaxAzimuth = kNoMaxAzimuth;
        // Stored and saved for the document; not interpreted here.
        std::uint32_t mAULayoutTag = 0;
    };

    static constexpr float kNoMinAzimuth = 361;
    static constexpr float kNoMaxAzimuth = -361;
    static constexpr std::uint32_t kBadStartChannel = 0xFFFFFFFFu;

    // One bus per count: mono and stereo buses get the Mono and Stereo layouts
    // (speakers with coordinates) and constrained panning; wider buses an empty
    // layout (to be set by SetBusInfo) and free panning.
    CAEOutputBusChannels(std::uint32_t numBuses, const std::uint32_t* channelsPerBus);
    // Copies the table; every bus of the copy is in use.
    CAEOutputBusChannels(const CAEOutputBusChannels& other);
    CAEOutputBusChannels& operator=(const CAEOutputBusChannels&) = delete;
    virtual ~CAEOutputBusChannels();

    std::uint32_t GetNumberBuses() const { return std::uint32_t(mBusInfo.size()); }
    std::uint32_t GetTotalNumberChannels() const { return mTotalNumChannels; }

    // Absolute channel count; 0 for a bad index.
    std::uint32_t GetNumberChannels(std::uint32_t bus) const;
    // First channel of the bus within the whole output; kBadStartChannel for a bad index.
    std::uint32_t GetStartChannel(std::uint32_t bus) const;
    bool IsBusInUse(std::uint32_t bus) const;
    // Flips the in-use sign when it differs from `inUse`; true when flipped.
    bool SetBusInUse(std::uint32_t bus, bool inUse);
    // The stored layout; null for a bad index.
    const CAAudioChannelLayout* GetLayout(std::uint32_t bus) const;
    bool IsConstrained(std::uint32_t bus) const;
    std::uint32_t GetAULayoutTag(std::uint32_t bus) const;
    float GetMinAzimuth(std::uint32_t bus) const;
    float GetMaxAzimuth(std::uint32_t bus) const;
    // The first bus (in bus order) whose stored count is above 2 and that is not
    // constrained: its layout (null when none) and its unit layout tag (0).
    const CAAudioChannelLayout* GetFirstSurroundLayout() const;
    std::uint32_t GetFirstSurroundLayoutTag() const;

    // Stores the layout (shared), flag and tag and recomputes the azimuth range.
    // Callers check the index and the layout's channel count; a bad index does nothing.
    void SetBusInfo(std::uint32_t bus, const CAAudioChannelLayout& layout, bool constrained,
                    std::uint32_t auLayoutTag);

    // Debug listing of the table.
    void Print(FILE* file) const;

protected:
    // Whether Print shows each bus's layout.
    virtual bool PrintsLayouts() const { return true; }
    // Class-specific text after a bus's line in Print.
    virtual void PrintBusExtra(FILE* file, std::uint32_t bus) const {}

    bool IsValidBus(std::uint32_t bus) const { return bus < mBusInfo.size(); }
    static std::uint32_t AbsoluteCount(std::int32_t count);
    static void ComputeAzimuthRange(BusInfo& info);

    std::vector<BusInfo> mBusInfo;
    std::uint32_t mTotalNumChannels = 0;
};
