/*
 * Turns channel layouts, given as a tag, a bitmap or explicit descriptions, into one description
 * per channel with a label and, where one is known, a position. descriptionsForLayout is the
 * general entry: it handles explicit descriptions and bitmaps itself and passes other tags to
 * descriptionsForTag, which looks them up in a constant table. All three routes end in
 * setCoordinatesForLabel, which fills in positions that are still unset. make goes the other way
 * and packs a tag, bitmap and descriptions into one block of memory. The only shared state is
 * constant, so calls need no particular order.
 */
#include "platform/audiounit/ChannelLayouts.h"

#include <bit>
#include <initializer_list>

namespace korvo::au::layouts {

namespace {

namespace L = label;
constexpr ChannelLabel Lf = channelLabel::left, Rf = channelLabel::right, C = channelLabel::center,
                       LFE = channelLabel::lfeScreen, Ls = channelLabel::leftSurround,
                       Rs = channelLabel::rightSurround, Mono = channelLabel::mono;

// One standard layout. The labels must not outnumber channels, because descriptionsForTag sizes
// its output from channels and then writes through both lists without a bounds check.
struct TagEntry {
    std::uint32_t number; // upper half of the tag
    std::uint32_t channels;
    std::initializer_list<ChannelLabel> labels;
    // Holds either nothing or one angle per channel. Given angles take precedence over those of
    // the labels: entry 108 puts left at -45, where the label alone would give -30.
    std::initializer_list<float> azimuths; // empty: from the labels
};

// The standard layouts this service describes, in channel order.
const TagEntry tagTable[] = {
    {100, 1, {Mono}, {}},
    {101, 2, {Lf, Rf}, {}},
    {102, 2, {L::headphonesLeft, L::headphonesRight}, {}},
    {103, 2, {L::leftTotal, L::rightTotal}, {}},
    {104, 2, {L::msMid, L::msSide}, {}},
    {105, 2, {L::xyX, L::xyY}, {}},
    {106, 2, {Lf, Rf}, {}},
    {107, 4, {L::ambisonicW, L::ambisonicX, L::ambisonicY, L::ambisonicZ}, {}},
    {108, 4, {Lf, Rf, Ls, Rs}, {-45, 45, -135, 135}},
    {109, 5, {Lf, Rf, Ls, Rs, C}, {-72, 72, -144, 144, 0}},
    {110, 6, {Lf, Rf, Ls, Rs, C, L::centerSurround}, {-60, 60, -120, 120, 0, 180}},
    {111, 8, {Lf, Rf, Ls, Rs, C, L::centerSurround, L::leftWide, L::rightWide}, {-45, 45, -135, 135, 0, 180, -90, 90}},
    {112, 8,
     {Lf, Rf, Ls, Rs, channelLabel::useCoordinates, channelLabel::useCoordinates, channelLabel::useCoordinates,
      channelLabel::useCoordinates},
     {-45, 45, -135, 135, -45, 45, -135, 135}},
    {113, 3, {Lf, Rf, C}, {}},
    {114, 3, {C, Lf, Rf}, {}},
    {115, 4, {Lf, Rf, C, L::centerSurround}, {}},
    {116, 4, {C, Lf, Rf, L::centerSurround}, {}},
    {117, 5, {Lf, Rf, C, Ls, Rs}, {}},
    {118, 5, {Lf, Rf, Ls, Rs, C}, {}},
    {119, 5, {Lf, C, Rf, Ls, Rs}, {}},
    {120, 5, {C, Lf, Rf, Ls, Rs}, {}},
    {121, 6, {Lf, Rf, C, LFE, Ls, Rs}, {}},
    {122, 6, {Lf, Rf, Ls, Rs, C, LFE}, {}},
    {123, 6, {Lf, C, Rf, Ls, Rs, LFE}, {}},
    {124, 6, {C, Lf, Rf, Ls, Rs, LFE}, {}},
    {125, 7, {Lf, Rf, C, LFE, Ls, Rs, L::centerSurround}, {}},
    {126, 8, {Lf, Rf, C, LFE, Ls, Rs, L::leftCenter, L::rightCenter}, {}},
    {127, 8, {C, Lf, Rf, Ls, Rs, L::leftCenter, L::rightCenter, LFE}, {}},
    {128, 8, {Lf, Rf, C, LFE, Ls, Rs, L::rearSurroundLeft, L::rearSurroundRight}, {}},
    {129, 8, {Lf, Rf, Ls, Rs, C, LFE, L::leftCenter, L::rightCenter}, {}},
    {130, 8, {Lf, Rf, C, LFE, Ls, Rs, L::leftTotal, L::rightTotal}, {}},
    {131, 3, {Lf, Rf, L::centerSurround}, {}},
    {132, 4, {Lf, Rf, Ls, Rs}, {}},
    {133, 3, {Lf, Rf, LFE}, {}},
    {134, 4, {Lf, Rf, LFE, L::centerSurround}, {}},
    {135, 5, {Lf, Rf, LFE, Ls, Rs}, {}},
    {136, 4, {Lf, Rf, C, LFE}, {}},
    {137, 5, {Lf, Rf, C, LFE, L::centerSurround}, {}},
    {138, 5, {Lf, Rf, Ls, Rs, LFE}, {}},
    {139, 6, {Lf, Rf, Ls, Rs, C, L::centerSurround}, {}},
    {140, 7, {Lf, Rf, Ls, Rs, C, L::rearSurroundLeft, L::rearSurroundRight}, {}},
    {141, 6, {C, Lf, Rf, Ls, Rs, L::centerSurround}, {}},
    {142, 7, {C, Lf, Rf, Ls, Rs, L::centerSurround, LFE}, {}},
    {143, 7, {C, Lf, Rf, Ls, Rs, L::rearSurroundLeft, L::rearSurroundRight}, {}},
    {144, 8, {C, Lf, Rf, Ls, Rs, L::rearSurroundLeft, L::rearSurroundRight, L::centerSurround}, {}},
    {145, 16,
     {Lf, Rf, C, L::verticalHeightCenter, L::leftSurroundDirect, L::rightSurroundDirect, Ls, Rs,
      L::verticalHeightLeft, L::verticalHeightRight, L::leftWide, L::rightWide, L::centerSurroundDirect,
      L::centerSurround, LFE, L::lfe2},
     {}},
    {146, 21,
     {Lf, Rf, C, L::verticalHeightCenter, L::leftSurroundDirect, L::rightSurroundDirect, Ls, Rs,
      L::verticalHeightLeft, L::verticalHeightRight, L::leftWide, L::rightWide, L::centerSurroundDirect,
      L::centerSurround, LFE, L::lfe2, L::leftCenter, L::rightCenter, L::hearingImpaired, L::narration,
      channelLabel::unknown},
     {}},
};

// Finds the table entry for a tag, or null. Both halves must match: (121 << 16) | 6 finds entry
// 121, while (121 << 16) | 5 gives null because that entry has six channels. The search can stop
// at the first equal number since each number occurs once in the table.
const TagEntry* entryFor(ChannelLayoutTag tag)
{
    const std::uint32_t number = tag >> 16;
    for (const TagEntry& e : tagTable)
        if (e.number == number)
            return e.channels == (tag & 0xFFFF) ? &e : nullptr;
    return nullptr;
}

// Compares the upper half only, as the lower half carries the channel count and may have any
// value.
bool isDiscreteInOrder(ChannelLayoutTag tag) { return (tag & 0xFFFF0000u) == layoutTag::discreteInOrder; }

// Angles are in degrees, with negative azimuths to the left. Assigning the flags replaces whatever
// was set before and marks the description as positioned, so a later setCoordinatesForLabel leaves
// it alone.
void setSpherical(ChannelDescription& d, float azimuth, float elevation)
{
    d.flags = channelFlags::sphericalCoordinates;
    d.coordinates[0] = azimuth;
    d.coordinates[1] = elevation;
    d.coordinates[2] = 1;
}

} // namespace

// For a plain tag the count is taken from the tag itself, without a table lookup, so a count does
// not mean that descriptionsForTag can describe the layout.
std::uint32_t channelCount(const ChannelLayout& layout)
{
    if (layout.tag == layoutTag::useChannelDescriptions)
        return layout.descriptionCount;
    // One channel per set bit, matching the loop in descriptionsForLayout: bitmap 0x33 gives 4.
    if (layout.tag == layoutTag::useChannelBitmap)
        return std::uint32_t(std::popcount(layout.bitmap));
    return layoutTag::channelCountOf(layout.tag);
}

bool isKnownTag(ChannelLayoutTag tag)
{
    return tag == layoutTag::useChannelDescriptions || tag == layoutTag::useChannelBitmap ||
           isDiscreteInOrder(tag) || entryFor(tag) != nullptr;
}

// Gives a description the usual position of its label. Labels without an entry, such as mono, the
// LFE screen or discrete channels, end with no flags and zero coordinates.
void setCoordinatesForLabel(ChannelDescription& d)
{
    // Coordinates that came with the description, or from a table entry's azimuths, win over the
    // label's default.
    if (d.flags & (channelFlags::rectangularCoordinates | channelFlags::sphericalCoordinates))
        return;
    struct Position {
        ChannelLabel label;
        float azimuth, elevation;
    };
    static constexpr Position positions[] = {
        {channelLabel::left, -30, 0},        {L::headphonesLeft, -30, 0},     {channelLabel::right, 30, 0},
        {L::headphonesRight, 30, 0},         {channelLabel::center, 0, 0},    {channelLabel::leftSurround, -110, 0},
        {L::leftSurroundDirect, -110, 0},    {channelLabel::rightSurround, 110, 0},
        {L::rightSurroundDirect, 110, 0},    {L::leftCenter, -15, 0},         {L::rightCenter, 15, 0},
        {L::centerSurround, 180, 0},         {L::centerSurroundDirect, 180, 0},
        {L::topCenterSurround, 0, 90},       {L::verticalHeightLeft, -45, 45}, {L::verticalHeightCenter, 0, 30},
        {L::verticalHeightRight, 45, 45},    {L::topBackLeft, -150, 30},      {L::topBackCenter, 180, 30},
        {L::topBackRight, 150, 30},          {L::rearSurroundLeft, -150, 0},  {L::rearSurroundRight, 150, 0},
        {L::leftWide, -60, 0},               {L::rightWide, 60, 0},
    };
    for (const Position& p : positions) {
        if (p.label == d.label) {
            setSpherical(d, p.azimuth, p.elevation);
            return;
        }
    }
    d.flags = 0;
    d.coordinates[0] = d.coordinates[1] = d.coordinates[2] = 0;
}

// Replaces out with the channels of a tag. For a tag that is not in the table it returns
// badArgument and leaves out as it was.
Status descriptionsForTag(ChannelLayoutTag tag, std::vector<ChannelDescription>& out)
{
    // Discrete channels are numbered from 0 by their place: a tag with count 3 yields discrete |
    // 0, discrete | 1 and discrete | 2. A count of 0 succeeds with an empty list.
    if (isDiscreteInOrder(tag)) {
        out.assign(tag & 0xFFFF, ChannelDescription{});
        for (std::uint32_t i = 0; i < out.size(); ++i)
            out[i].label = channelLabel::discrete | i;
        return status::ok;
    }
    const TagEntry* e = entryFor(tag);
    if (!e)
        return status::badArgument;
    out.assign(e->channels, ChannelDescription{});
    std::uint32_t i = 0;
    for (ChannelLabel l : e->labels)
        out[i++].label = l;
    i = 0;
    // Has to run before the label defaults below, which skip channels that already have
    // coordinates. In entry 112, channel index 4 becomes azimuth -45, elevation 45; its label only
    // says to use coordinates, so no default could supply them.
    for (float az : e->azimuths) {
        // The cube's upper four sit 45 degrees up.
        setSpherical(out[i], az, (e->number == 112 && i >= 4) ? 45.0f : 0.0f);
        ++i;
    }
    for (auto& d : out)
        setCoordinatesForLabel(d);
    return status::ok;
}

// Works on copies, so the layout passed in keeps its descriptions unchanged.
Status descriptionsForLayout(const ChannelLayout& layout, std::vector<ChannelDescription>& out)
{
    if (layout.tag == layoutTag::useChannelDescriptions) {
        out.assign(layout.descriptions, layout.descriptions + layout.descriptionCount);
        for (auto& d : out)
            setCoordinatesForLabel(d);
        return status::ok;
    }
    if (layout.tag == layoutTag::useChannelBitmap) {
        out.clear();
        // Channels come out in order of rising bit, and the lowest 18 bits map to the label one
        // above their index. Bitmap 0x33 has bits 0, 1, 4 and 5 set and gives labels 1, 2, 5 and
        // 6. Higher bits still produce a channel, labelled unknown, so the list length agrees with
        // channelCount.
        for (std::uint32_t bit = 0; bit < 32; ++bit) {
            if (!(layout.bitmap & (1u << bit)))
                continue;
            ChannelDescription d;
            d.label = bit < 18 ? bit + 1 : channelLabel::unknown;
            setCoordinatesForLabel(d);
            out.push_back(d);
        }
        return status::ok;
    }
    return descriptionsForTag(layout.tag, out);
}

// Packs the parts as given and does not check that tag, bitmap and descriptions agree; that is up
// to the caller.
LayoutBytes make(ChannelLayoutTag tag, std::span<const ChannelDescription> descriptions, std::uint32_t bitmap)
{
    // The byte size is divided by 4 because the storage is counted in 4-byte units. It starts
    // zeroed, and l points into it, so bytes must not be resized while l is in use.
    LayoutBytes bytes(ChannelLayout::sizeFor(std::uint32_t(descriptions.size())) / 4, 0);
    ChannelLayout* l = view(bytes);
    l->tag = tag;
    l->bitmap = bitmap;
    l->descriptionCount = std::uint32_t(descriptions.size());
    for (std::size_t i = 0; i < descriptions.size(); ++i)
        l->descriptions[i] = descriptions[i];
    return bytes;
}

} // namespace korvo::au::layouts
