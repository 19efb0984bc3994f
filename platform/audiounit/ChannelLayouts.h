#pragma once
// Channel-layout services: the one table of the standard layouts (their
// channels' labels in order, and the speaker positions of rings and labels),
// the description form of a layout (one channel description per channel, with
// spherical coordinates where the label has a speaker position) and the channel
// count of any layout. How one layout is mixed into another is the engine's
// rule (engine/MatrixMixMap.h), which reads these descriptions.
//
//   std::vector<ChannelDescription> d;
//   layouts::descriptionsForTag(layoutTag::stereo, d);       // L at -30, R at +30 degrees
//   auto bytes = layouts::make(layoutTag::quadraphonic);      // a 12-byte layout block
//   std::uint32_t n = layouts::channelCount(*layouts::view(bytes));   // 4
//
// Coordinates of a spherical description: [0] azimuth in degrees (0 ahead,
// positive to the right), [1] elevation in degrees (positive upwards), [2]
// distance (1 = the speaker circle).

#include "platform/audiounit/Types.h"

#include <cstdint>
#include <span>
#include <vector>

namespace korvo::au::layouts {

// Labels used below beyond those of AudioTypes.h.
namespace label {
inline constexpr ChannelLabel leftCenter = 7;
inline constexpr ChannelLabel rightCenter = 8;
inline constexpr ChannelLabel centerSurround = 9;
inline constexpr ChannelLabel leftSurroundDirect = 10;
inline constexpr ChannelLabel rightSurroundDirect = 11;
inline constexpr ChannelLabel topCenterSurround = 12;
inline constexpr ChannelLabel verticalHeightLeft = 13;
inline constexpr ChannelLabel verticalHeightCenter = 14;
inline constexpr ChannelLabel verticalHeightRight = 15;
inline constexpr ChannelLabel topBackLeft = 16;
inline constexpr ChannelLabel topBackCenter = 17;
inline constexpr ChannelLabel topBackRight = 18;
inline constexpr ChannelLabel rearSurroundLeft = 33;
inline constexpr ChannelLabel rearSurroundRight = 34;
inline constexpr ChannelLabel leftWide = 35;
inline constexpr ChannelLabel rightWide = 36;
inline constexpr ChannelLabel lfe2 = 37;
inline constexpr ChannelLabel leftTotal = 38;
inline constexpr ChannelLabel rightTotal = 39;
inline constexpr ChannelLabel hearingImpaired = 40;
inline constexpr ChannelLabel narration = 41;
inline constexpr ChannelLabel dialogCentricMix = 43;
inline constexpr ChannelLabel centerSurroundDirect = 44;
inline constexpr ChannelLabel ambisonicW = 200;
inline constexpr ChannelLabel ambisonicX = 201;
inline constexpr ChannelLabel ambisonicY = 202;
inline constexpr ChannelLabel ambisonicZ = 203;
inline constexpr ChannelLabel msMid = 204;
inline constexpr ChannelLabel msSide = 205;
inline constexpr ChannelLabel xyX = 206;
inline constexpr ChannelLabel xyY = 207;
inline constexpr ChannelLabel headphonesLeft = 301;
inline constexpr ChannelLabel headphonesRight = 302;
} // namespace label

// Short names of the labels, for tables of speakers.
namespace shortLabel {
inline constexpr ChannelLabel Unused = channelLabel::unused, Unknown = channelLabel::unknown,
                              L = channelLabel::left, R = channelLabel::right, C = channelLabel::center,
                              LFE = channelLabel::lfeScreen, Ls = channelLabel::leftSurround,
                              Rs = channelLabel::rightSurround, Mono = channelLabel::mono,
                              UseCoordinates = channelLabel::useCoordinates, Lc = label::leftCenter,
                              Rc = label::rightCenter, Cs = label::centerSurround, Lsd = label::leftSurroundDirect,
                              Rsd = label::rightSurroundDirect, Ts = label::topCenterSurround,
                              Vhl = label::verticalHeightLeft, Vhc = label::verticalHeightCenter,
                              Vhr = label::verticalHeightRight, Tbl = label::topBackLeft, Tbc = label::topBackCenter,
                              Tbr = label::topBackRight, Lrs = label::rearSurroundLeft, Rrs = label::rearSurroundRight,
                              Lw = label::leftWide, Rw = label::rightWide, LFE2 = label::lfe2, Lt = label::leftTotal,
                              Rt = label::rightTotal, HI = label::hearingImpaired, VI = label::narration,
                              Csd = label::centerSurroundDirect, AmbiW = label::ambisonicW, AmbiX = label::ambisonicX,
                              AmbiY = label::ambisonicY, AmbiZ = label::ambisonicZ, Mid = label::msMid,
                              Side = label::msSide, XyX = label::xyX, XyY = label::xyY,
                              HeadphonesLeft = label::headphonesLeft, HeadphonesRight = label::headphonesRight;
} // namespace shortLabel

// Channel count of a layout: tag 0 -> its descriptions, tag 0x10000 -> the set
// bits of its bitmap, any other tag -> the tag's low 16 bits.
std::uint32_t channelCount(const ChannelLayout& layout);
// True for 0, 0x10000, every discrete-in-order tag and every standard tag this
// service can describe.
bool isKnownTag(ChannelLayoutTag tag);

// Fills the coordinates of a description from its label (speaker labels get
// spherical coordinates at distance 1; other labels none). A description that
// already has coordinate flags is left alone.
void setCoordinatesForLabel(ChannelDescription& description);

// The description form of a standard tag, in channel order. -50 for tag 0 and
// 0x10000 (no descriptions to derive from) and for an unknown tag.
Status descriptionsForTag(ChannelLayoutTag tag, std::vector<ChannelDescription>& out);
// The description form of any layout: its own descriptions (coordinates filled
// where missing), its bitmap's channels, or its tag's descriptions.
Status descriptionsForLayout(const ChannelLayout& layout, std::vector<ChannelDescription>& out);

// An owned layout block (12 + 20 x N bytes, suitably aligned).
using LayoutBytes = std::vector<std::uint32_t>;
LayoutBytes make(ChannelLayoutTag tag, std::span<const ChannelDescription> descriptions = {},
                 std::uint32_t bitmap = 0);
inline const ChannelLayout* view(const LayoutBytes& bytes)
{
    return reinterpret_cast<const ChannelLayout*>(bytes.data());
}
inline ChannelLayout* view(LayoutBytes& bytes) { return reinterpret_cast<ChannelLayout*>(bytes.data()); }
inline std::uint32_t byteSize(const LayoutBytes& bytes) { return std::uint32_t(bytes.size() * 4); }

} // namespace korvo::au::layouts
