#pragma once
// The panning law: speaker positions per channel label, the description form of
// standard layout tags and channel bitmaps, channel counts of layouts, and the
// gains that place one source in a speaker layout, either as a first-order sound
// field decoded to the speakers (mode 3) or as a constant-power pan between the
// two speakers on either side of the source (mode 4).
//
// Angles are degrees: azimuth 0 ahead, positive to the right; elevation positive
// upwards. A spherical description holds azimuth, elevation and distance in its
// three coordinates.
//
//   PanningRequest r{};
//   r.mPanningMode = kPanningModeVectorBased;
//   r.mCoordinateFlags = korvo::channelFlags::sphericalCoordinates;
//   r.mCoordinates[2] = 1;                     // azimuth 0, elevation 0, distance 1
//   r.mGainScale = 1;
//   r.mOutputChannelMap = stereoLayout;        // tag 0x650002
//   float gains[2];
//   ComputePanningMatrix(&r, gains);           // 0.7071, 0.7071
//
// The functions keep no state, may run on any thread and allocate nothing.

#include "platform/core/AudioTypes.h"
#include "platform/core/Status.h"

#include <cstddef>
#include <cstdint>

// The law cannot pan the request or layout (mode, coordinates, channel count,
// a tag without a decode, too few speakers, an azimuth out of range).
inline constexpr korvo::Status kPanningUnsupportedFormatError = korvo::fourcc("fmt?");
// The layout tag is not one the law knows.
inline constexpr korvo::Status kPanningUnknownTagError = korvo::fourcc("!fmt");

inline constexpr std::uint32_t kPanningModeSoundField = 3;
inline constexpr std::uint32_t kPanningModeVectorBased = 4;

// The most channels ComputePanningMatrix works on.
inline constexpr std::uint32_t kPanningMaxChannels = 32;

struct PanningRequest {
    std::uint32_t mPanningMode = 0;     // kPanningModeSoundField or kPanningModeVectorBased
    std::uint32_t mCoordinateFlags = 0; // korvo::channelFlags: spherical (2) or rectangular (1)
    // Spherical: azimuth, elevation, distance. Rectangular: left-right, back-front, down-up.
    float mCoordinates[3] = {0, 0, 0};
    float mGainScale = 1;
    const korvo::ChannelLayout* mOutputChannelMap = nullptr; // the channels that receive the gains
    std::uint32_t mBlend = 0;      // non-zero when mBlendAmount applies
    float mBlendAmount = 0;        // sound field: blend towards equal gain on every speaker
};

// The same request without the blend.
struct PanningRequestBasic {
    std::uint32_t mPanningMode = 0;
    std::uint32_t mCoordinateFlags = 0;
    float mCoordinates[3] = {0, 0, 0};
    float mGainScale = 1;
    const korvo::ChannelLayout* mOutputChannelMap = nullptr;
};

// A layout block with room for N descriptions, for the description builders:
//   ChannelLayoutBuffer<8> b;  ChannelDescriptionsForTag(tag, b.get());
template <std::uint32_t N>
struct ChannelLayoutBuffer {
    static_assert(N >= 1);
    korvo::ChannelLayout layout{};
    korvo::ChannelDescription more[N]{}; // continues layout.descriptions (one spare)

    korvo::ChannelLayout* get() { return &layout; }
    const korvo::ChannelLayout* get() const { return &layout; }
};

// One gain per channel of the request's layout into `gains`.
korvo::Status ComputePanningMatrix(const PanningRequest* request, float* gains);
// The same without the blend; the vector-based search takes the speakers in
// layout order, and the clean-up zeroes every gain below 1e-7 (negative ones too).
korvo::Status ComputePanningMatrixBasic(const PanningRequestBasic* request, float* gains);

// Fills a description's coordinates from its label, unless it already has
// rectangular or spherical coordinates.
void SetSpeakerCoordinatesForLabel(korvo::ChannelDescription* description);
// True when the layout has more than one description and all of them carry the
// rectangular flag with three zero coordinates; with `fill` on, such
// descriptions then get their label's coordinates instead.
bool FillMissingCoordinates(korvo::ChannelLayout* layout, bool fill);
// The nearest spherical speakers at or to the left of (`left`) and at or to the
// right of (`right`) the azimuth, as description indices; the earlier
// description wins ties.
korvo::Status FindNeighbourSpeakers(const korvo::ChannelLayout* layout, std::uint32_t* left,
                                    std::uint32_t* right, float azimuth);

// The description form of a channel bitmap: one description per set bit. `out`
// must hold as many descriptions as the bitmap has set bits. Always 0.
korvo::Status ChannelDescriptionsForBitmap(std::uint32_t bitmap, korvo::ChannelLayout* out);
// The description form of a standard or discrete-in-order tag. `out` must hold
// as many descriptions as the tag's channel count. The bitmap tag answers
// kPanningUnsupportedFormatError and writes nothing; an unknown tag (also 0)
// answers kPanningUnknownTagError.
korvo::Status ChannelDescriptionsForTag(korvo::ChannelLayoutTag tag, korvo::ChannelLayout* out);
// The description form of any layout, for at most `capacity` descriptions:
// a copy of its descriptions (tag 0), its bitmap's or its tag's descriptions.
// kPanningUnsupportedFormatError when it has more than `capacity` channels.
korvo::Status ChannelDescriptionsForLayout(const korvo::ChannelLayout* layout, korvo::ChannelLayout* out,
                                           std::uint32_t capacity);

// The channel count of any layout; kPanningUnknownTagError for an unknown tag.
korvo::Status NumberOfChannelsInLayout(const korvo::ChannelLayout* layout, std::uint32_t* out);
// The channel count of a bare standard or discrete-in-order tag; 0 otherwise.
std::uint32_t NumberOfChannelsForTag(korvo::ChannelLayoutTag tag);
// True for 0, the bitmap tag, every discrete-in-order tag and every standard tag.
bool IsKnownLayoutTag(korvo::ChannelLayoutTag tag);

// Ascending sort in place.
void SortIntegers(std::int32_t* values, std::uint32_t count);
