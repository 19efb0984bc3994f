/*
 * Computes one gain per output channel for a source at a given position. Both public entry points
 * lead to ComputeGains, which copies the layout into description form, clears the gains, runs the
 * chosen law and sets tiny results to 0. The sound-field law encodes the source into four
 * components and decodes these to a recording format or to the speakers; the vector-based law
 * crossfades between the two speakers around the source's azimuth. The layout functions below,
 * which turn tags and bitmaps into descriptions and channel counts, also feed this path. No state
 * is kept between calls.
 */
#include "engine/PanningLaw.h"

#include "platform/audiounit/ChannelLayouts.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numbers>
#include <vector>

using korvo::ChannelDescription;
using korvo::ChannelLabel;
using korvo::ChannelLayout;
using korvo::ChannelLayoutTag;
using korvo::Status;

static_assert(offsetof(ChannelLayoutBuffer<2>, more) == ChannelLayout::sizeFor(1),
              "the spare descriptions must continue the layout's own");

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kSqrtHalf = 0.70710678118655;
constexpr float kGainFloor = 1e-7f;
constexpr float kMinimumSpan = 0.001f;

constexpr std::uint32_t kSpherical = korvo::channelFlags::sphericalCoordinates;
constexpr std::uint32_t kRectangular = korvo::channelFlags::rectangularCoordinates;

// ---------------------------------------------------------------------------
// Labels and tags

namespace lbl = korvo::au::layouts::shortLabel;

// A tag holds the layout's number in its upper 16 bits and its channel count in the lower 16, so
// layouts are told apart by the shifted tag.
constexpr std::uint32_t kFirstStandardTag = korvo::layoutTag::mono >> 16;
constexpr std::uint32_t kLastStandardTag = 146;
constexpr std::uint32_t kDiscreteInOrderNumber = korvo::layoutTag::discreteInOrder >> 16;

constexpr ChannelLayoutTag kTagStereo = korvo::layoutTag::stereo;
constexpr ChannelLayoutTag kTagStereoHeadphones = korvo::layoutTag::stereoHeadphones;
constexpr ChannelLayoutTag kTagMidSide = korvo::layoutTag::midSide;
constexpr ChannelLayoutTag kTagXY = korvo::layoutTag::xy;
constexpr ChannelLayoutTag kTagAmbisonicBFormat = korvo::layoutTag::ambisonicBFormat;

using namespace lbl;

// The standard layouts themselves are described once, by the platform's
// channel-layout service. What the panning law adds is which of them are
// speaker layouts, decoded to their speakers in sound-field mode (the rings but
// the cube, the MPEG, ITU and most DVD and AAC layouts).
bool IsStandardTag(ChannelLayoutTag tag)
{
    const std::uint32_t number = tag >> 16;
    // Both tests are needed: a tag the service knows is still refused when its number lies outside
    // this range.
    return number >= kFirstStandardTag && number <= kLastStandardTag && korvo::au::layouts::isKnownTag(tag);
}

bool IsSpeakerLayoutNumber(std::uint32_t number)
{
    // Numbers inside the gaps, such as 112 or 133, are not decoded to speakers; sound-field mode
    // refuses them unless SoundField has a case for the tag.
    return (number >= 108 && number <= 111) || (number >= 113 && number <= 128) || number == 131 ||
           number == 132 || (number >= 134 && number <= 144);
}

bool IsDiscreteInOrder(ChannelLayoutTag tag)
{
    // The count in the lower bits is ignored, so discrete layouts of any size match.
    return (tag >> 16) == kDiscreteInOrderNumber;
}

void ClearDescription(ChannelDescription& d)
{
    d.label = 0;
    d.flags = 0;
    d.coordinates[0] = d.coordinates[1] = d.coordinates[2] = 0;
}

// Starts a layout with `count` blank descriptions. The room for them is not checked here, so the
// caller must have provided it.
void SetHeader(ChannelLayout* out, ChannelLayoutTag tag, std::uint32_t count)
{
    out->tag = tag;
    out->bitmap = 0;
    out->descriptionCount = count;
    for (ChannelDescription& d : out->descriptionSpan())
        ClearDescription(d);
}

// Reduces an angle difference into [0, 360). The inputs are bounded by the
// callers, so the loops run at most a few times.
float WrapUpperExclusive(float angle)
{
    // A difference of 700, from 350 and -350, becomes 340. Exactly 360 becomes 0, so a speaker in
    // the source's own direction is at distance 0 whichever way the turn is measured.
    while (angle >= 360)
        angle -= 360;
    while (angle < 0)
        angle += 360;
    return angle;
}

// Reduces an angle difference into [0, 360].
float WrapUpperInclusive(float angle)
{
    // Exactly 360 stays 360 here, where the exclusive version gives 0.
    while (angle > 360)
        angle -= 360;
    while (angle < 0)
        angle += 360;
    return angle;
}

bool AzimuthInRange(float azimuth)
{
    return azimuth >= -360 && azimuth <= 360; // also refuses NaN
}

using WorkingLayout = ChannelLayoutBuffer<kPanningMaxChannels>;

// The layout in description form for the gain computation; `effectiveTag` is 0
// for layouts given by descriptions or by a bitmap and the layout's tag otherwise.
Status MakeWorkingCopy(const ChannelLayout* layout, WorkingLayout& work, ChannelLayoutTag& effectiveTag)
{
    const Status err = ChannelDescriptionsForLayout(layout, work.get(), kPanningMaxChannels);
    if (err != korvo::status::ok)
        return err;
    effectiveTag = layout->tag == korvo::layoutTag::useChannelBitmap ? 0 : layout->tag;
    // Descriptions may come without positions. They are filled in from the labels in the working
    // copy, so the caller's layout stays as it was.
    if (effectiveTag == korvo::layoutTag::useChannelDescriptions)
        FillMissingCoordinates(work.get(), true);
    return korvo::status::ok;
}

bool IsSoundFieldSpeakerTag(ChannelLayoutTag tag)
{
    // Tag 0 stands for descriptions or a bitmap, whose channels are taken as speakers; the
    // positions are checked later, one channel at a time.
    if (tag == 0)
        return true;
    return IsStandardTag(tag) && IsSpeakerLayoutNumber(tag >> 16);
}

// x points to the front, y to the left and z up. The vector has length 1, or 0 for a rectangular
// source at the listener.
struct Direction {
    double x = 0, y = 0, z = 0, distance = 0;
};

// The unit direction and distance of the source. Rectangular coordinates are
// mirrored on the left-right axis so that a source on the right lands where a
// spherical source with a positive azimuth does.
Status SourceDirection(std::uint32_t flags, const float* coordinates, Direction& out)
{
    if (flags & kSpherical) {
        // Azimuth grows to the right while y grows to the left, hence the minus. An azimuth of 90
        // gives y = -1, the same as the rectangular position (1, 0, 0).
        const double a = -double(coordinates[0]) * kDegreesToRadians;
        const double e = double(coordinates[1]) * kDegreesToRadians;
        out.x = std::cos(a) * std::cos(e);
        out.y = std::sin(a) * std::cos(e);
        out.z = std::sin(e);
        out.distance = coordinates[2];
        return korvo::status::ok;
    }
    if (flags & kRectangular) {
        const double leftRight = coordinates[0], backFront = coordinates[1], downUp = coordinates[2];
        const double d = std::sqrt(leftRight * leftRight + backFront * backFront + downUp * downUp);
        out.distance = d;
        // Guards the division by a distance of 0; x, y and z then keep their initial 0.
        if (d > 0) {
            out.x = backFront / d;
            out.y = -leftRight / d;
            out.z = downUp / d;
        } // a source at the listener has no direction: every speaker alike
        return korvo::status::ok;
    }
    return kPanningUnsupportedFormatError;
}

Status SoundField(const PanningRequest& request, const WorkingLayout& work, ChannelLayoutTag effectiveTag,
                  std::uint32_t channels, float* gains)
{
    const double blend = request.mBlend ? double(request.mBlendAmount) : 0.0;
    Direction dir;
    if (Status err = SourceDirection(request.mCoordinateFlags, request.mCoordinates, dir))
        return err;

    double x, y, z, w;
    const double d = dir.distance;
    // Inside distance 1 the directional parts shrink with d while w grows from 0.707 at d = 1 to
    // 1.414 at d = 0, so a source moving into the listener spreads evenly over the speakers.
    // Outside, everything falls with the square of the distance: with a gain scale of 1, d = 2
    // gives g = 0.25. At that scale the two branches meet at d = 1.
    if (d < 1) {
        x = dir.x * d;
        y = dir.y * d;
        z = dir.z * d;
        w = (2 - d) * kSqrtHalf;
    } else {
        const double g = double(request.mGainScale) / (d * d);
        x = dir.x * g;
        y = dir.y * g;
        z = dir.z * g;
        w = g * kSqrtHalf;
    }

    switch (effectiveTag) {
    case kTagStereo:
    case kTagStereoHeadphones:
        // At distance 1 a source hard left has y = 1 and w = 0.707, which gives 0.5 + 0.5 = 1 on
        // the left and 0 on the right. A source in front gives 0.5 on both.
        gains[0] = float(0.5 * y + kSqrtHalf * w);
        gains[1] = float(kSqrtHalf * w - 0.5 * y);
        return korvo::status::ok;
    case kTagXY:
        // A source 45 degrees to the left at distance 1 has x = y = 0.707 and gives 1 and 0. A
        // source behind gives negative gains.
        gains[0] = float(kSqrtHalf * (x + y));
        gains[1] = float(kSqrtHalf * (x - y));
        return korvo::status::ok;
    case kTagMidSide:
        gains[0] = float(w);
        gains[1] = float(y);
        return korvo::status::ok;
    case kTagAmbisonicBFormat:
        gains[0] = float(w);
        gains[1] = float(x);
        gains[2] = float(y);
        gains[3] = float(z);
        return korvo::status::ok;
    default:
        break;
    }
    if (!IsSoundFieldSpeakerTag(effectiveTag))
        return kPanningUnsupportedFormatError;

    const double w2 = w * kSqrtHalf;
    std::uint32_t speakers = 0;
    const std::span<const ChannelDescription> descriptions = work.get()->descriptionSpan();
    for (std::uint32_t j = 0; j < channels && j < descriptions.size(); ++j) {
        const ChannelDescription& speaker = descriptions[j];
        // A channel without spherical coordinates keeps the gain of 0 set by ComputeGains and does
        // not count towards the three speakers required below.
        if (!(speaker.flags & kSpherical))
            continue;
        ++speakers;
        const double s = -double(speaker.coordinates[0]) * kDegreesToRadians;
        const double t = double(speaker.coordinates[1]) * kDegreesToRadians;
        // Half the projection of the source on the speaker's direction, plus an even part. At
        // distance 1 that part is 0.707 * 0.707 = 0.5, so a speaker facing the source gets 0.5 +
        // 0.5 = 1 and the opposite one 0.
        double v = 0.5 * (x * std::cos(s) * std::cos(t) + y * std::sin(s) * std::cos(t) + z * std::sin(t)) + w2;
        // Moves each speaker's value towards 1 whatever the direction: a blend of 0.25 lifts 0 to
        // 0.25 and leaves 1 at 1.
        if (blend != 0)
            v = v * (1 - blend) + blend;
        const double distance = speaker.coordinates[2];
        gains[j] = float(v / (distance * distance));
    }
    // The count is known only after the loop, so gains may already be written when this fails.
    // Callers must go by the status, not by the array.
    return speakers < 3 ? kPanningUnsupportedFormatError : korvo::status::ok;
}

// Places the source between neighbours A and B of a speaker list; `channelOf`
// maps the list's indices to channel positions (null: the same).
Status VectorBased(std::uint32_t flags, const float* coordinates, float gainScale, const ChannelLayout* speakers,
                   const std::uint32_t* channelOf, float* gains)
{
    // This law works on azimuth and distance alone; the elevation is not read, and rectangular
    // coordinates are refused.
    if (!(flags & kSpherical))
        return kPanningUnsupportedFormatError;
    const float theta = coordinates[0];
    const float d = coordinates[2];

    std::uint32_t a = 0, b = 0;
    if (Status err = FindNeighbourSpeakers(speakers, &a, &b, theta))
        return err;
    const ChannelDescription& speakerA = speakers->descriptionSpan()[a];
    const ChannelDescription& speakerB = speakers->descriptionSpan()[b];
    const std::uint32_t channelA = channelOf ? channelOf[a] : a;
    const std::uint32_t channelB = channelOf ? channelOf[b] : b;

    // Both angles are measured upwards from speaker A. Speakers at -30 and 30 with a source at 0
    // give span 60 and off 30. Across the back, from 110 to -110, the difference of -220 wraps to
    // a span of 140.
    const float span = WrapUpperInclusive(speakerB.coordinates[0] - speakerA.coordinates[0]);
    const float off = WrapUpperInclusive(theta - speakerA.coordinates[0]);
    // The 1 in the divisor keeps the gain finite at distance 0: with a gain scale of 1, g is 2
    // there and 1 at distance 1.
    const double g = 2.0 * double(gainScale) / (double(d) * double(d) + 1.0);
    const double gA = double(speakerA.coordinates[2]) * double(speakerA.coordinates[2]) * g;
    const double gB = double(speakerB.coordinates[2]) * double(speakerB.coordinates[2]) * g;

    // The span is 0 when A and B are the same speaker, which happens with a lone speaker or a
    // source exactly in a speaker's direction. Dividing by it must be avoided, and that speaker
    // gets its full gain.
    if (std::fabs(span) >= kMinimumSpan) {
        // Maps the position between the speakers to a quarter turn. Half way, t is pi / 4 and sine
        // and cosine are both 0.707; their squares add up to 1 throughout, which keeps the power
        // even across the span.
        const double t = double(off) / double(span) * (std::numbers::pi / 2);
        gains[channelB] = float(gB * std::sin(t));
        gains[channelA] = float(gA * std::cos(t));
    } else {
        gains[channelA] = float(gA);
        gains[channelB] = float(gB);
    }
    return korvo::status::ok;
}

// The spherical speakers of the working copy ordered by ascending azimuth
// (stable), with each one's channel position.
void SortSpeakersByAzimuth(const ChannelLayout* work, WorkingLayout& sorted, std::uint32_t* channelOf)
{
    ChannelLayout* out = sorted.get();
    out->tag = 0;
    out->bitmap = 0;
    std::uint32_t count = 0;
    // The count of the sorted layout is set only at the end, so entries are written through this
    // pointer and not through a span.
    ChannelDescription* dst = out->descriptions;
    const std::span<const ChannelDescription> src = work->descriptionSpan();
    for (std::uint32_t j = 0; j < src.size(); ++j) {
        if (!(src[j].flags & kSpherical))
            continue;
        // Insertion: move later-sorted entries up while their azimuth is greater.
        std::uint32_t k = count;
        // Comparing with a strict > leaves equal azimuths in channel order. Azimuths 30 and -30 on
        // channels 0 and 1 end up as -30 and 30 with channelOf holding 1 and 0.
        while (k > 0 && dst[k - 1].coordinates[0] > src[j].coordinates[0]) {
            dst[k] = dst[k - 1];
            channelOf[k] = channelOf[k - 1];
            --k;
        }
        dst[k] = src[j];
        channelOf[k] = j;
        ++count;
    }
    out->descriptionCount = count;
}

// How gains below the floor are cut. `magnitude` removes only values close to 0 and keeps negative
// gains such as -0.25; `belowFloor` sets every negative gain to 0 as well.
enum class Cleanup { magnitude, belowFloor };

// The common path of both entry points. `gains` must have room for one value per channel of the
// layout. The array is untouched when the layout is refused, but not necessarily when the law
// itself fails.
Status ComputeGains(std::uint32_t mode, std::uint32_t flags, const float* coordinates, float gainScale,
                    const ChannelLayout* layout, std::uint32_t blend, float blendAmount, bool sortSpeakers,
                    Cleanup cleanup, float* gains)
{
    if (!gains)
        return korvo::status::badArgument;
    if (!layout)
        return kPanningUnsupportedFormatError;
    std::uint32_t channels = 0;
    if (Status err = NumberOfChannelsInLayout(layout, &channels))
        return err;
    // The working copies have a fixed size, so larger layouts are turned away before anything is
    // copied.
    if (channels > kPanningMaxChannels)
        return kPanningUnsupportedFormatError;

    WorkingLayout work;
    ChannelLayoutTag effectiveTag = 0;
    if (Status err = MakeWorkingCopy(layout, work, effectiveTag))
        return err;

    // The laws write only the channels they reach, at most two in vector-based mode, so the others
    // must be 0 beforehand.
    for (std::uint32_t j = 0; j < channels; ++j)
        gains[j] = 0;

    Status result;
    if (mode == kPanningModeSoundField) {
        PanningRequest request;
        request.mCoordinateFlags = flags;
        std::memcpy(request.mCoordinates, coordinates, sizeof request.mCoordinates);
        request.mGainScale = gainScale;
        request.mBlend = blend;
        request.mBlendAmount = blendAmount;
        result = SoundField(request, work, effectiveTag, channels, gains);
    } else if (mode == kPanningModeVectorBased) {
        if (sortSpeakers) {
            WorkingLayout sorted;
            std::uint32_t channelOf[kPanningMaxChannels + 1] = {};
            // The neighbour indices then refer to the sorted list, and channelOf leads back to the
            // caller's channel order. Without sorting the two are the same, hence the null below.
            SortSpeakersByAzimuth(work.get(), sorted, channelOf);
            result = VectorBased(flags, coordinates, gainScale, sorted.get(), channelOf, gains);
        } else {
            result = VectorBased(flags, coordinates, gainScale, work.get(), nullptr, gains);
        }
    } else {
        result = kPanningUnsupportedFormatError;
    }
    if (result != korvo::status::ok)
        return result;

    for (std::uint32_t j = 0; j < channels; ++j) {
        // Rounding can leave a speaker opposite the source at a tiny value instead of 0; this
        // makes it exactly 0.
        const bool zero = cleanup == Cleanup::magnitude ? std::fabs(gains[j]) < kGainFloor : gains[j] < kGainFloor;
        if (zero)
            gains[j] = 0;
    }
    return korvo::status::ok;
}

} // namespace

// ---------------------------------------------------------------------------

Status ComputePanningMatrix(const PanningRequest* request, float* gains)
{
    if (!request)
        return korvo::status::badArgument;
    return ComputeGains(request->mPanningMode, request->mCoordinateFlags, request->mCoordinates,
                        request->mGainScale, request->mOutputChannelMap, request->mBlend, request->mBlendAmount,
                        true, Cleanup::magnitude, gains);
}

Status ComputePanningMatrixBasic(const PanningRequestBasic* request, float* gains)
{
    if (!request)
        return korvo::status::badArgument;
    // Differs from the full version in three ways: no blend, speakers searched in channel order,
    // and negative gains cut to 0.
    return ComputeGains(request->mPanningMode, request->mCoordinateFlags, request->mCoordinates,
                        request->mGainScale, request->mOutputChannelMap, 0, 0, false, Cleanup::belowFloor, gains);
}

void SetSpeakerCoordinatesForLabel(ChannelDescription* description)
{
    if (description)
        korvo::au::layouts::setCoordinatesForLabel(*description);
}

bool FillMissingCoordinates(ChannelLayout* layout, bool fill)
{
    // A layout of one channel, or of none, does not count as missing its coordinates.
    if (!layout || layout->descriptionCount <= 1)
        return false;
    for (const ChannelDescription& d : layout->descriptionSpan()) {
        // One channel that has a position, or lacks the rectangular flag, is enough to leave the
        // whole layout alone. The result tells whether positions were missing; with `fill` false
        // the call is a pure query.
        if (!(d.flags & kRectangular) || d.coordinates[0] != 0 || d.coordinates[1] != 0 || d.coordinates[2] != 0)
            return false;
    }
    if (fill) {
        for (ChannelDescription& d : layout->descriptionSpan()) {
            d.flags = 0;
            SetSpeakerCoordinatesForLabel(&d);
        }
    }
    return true;
}

// Finds the nearest speaker at or below the azimuth (left) and at or above it (right), going round
// the circle. Both can be the same speaker. Channels without spherical coordinates are passed
// over, and if none is left the call fails.
Status FindNeighbourSpeakers(const ChannelLayout* layout, std::uint32_t* left, std::uint32_t* right, float azimuth)
{
    if (!layout || !left || !right)
        return korvo::status::badArgument;
    if (!AzimuthInRange(azimuth))
        return kPanningUnsupportedFormatError;
    bool found = false;
    float bestLeft = 0, bestRight = 0;
    const std::span<const ChannelDescription> descriptions = layout->descriptionSpan();
    for (std::uint32_t j = 0; j < descriptions.size(); ++j) {
        const ChannelDescription& d = descriptions[j];
        if (!(d.flags & kSpherical))
            continue;
        const float c = d.coordinates[0];
        // One speaker out of range fails the whole search, and *left and *right may by then hold
        // an earlier candidate.
        if (!AzimuthInRange(c))
            return kPanningUnsupportedFormatError;
        // With speakers at -30, 30, 110 and -110 and a source at 180, the turns to the left are
        // 210, 150, 70 and 290, so 110 is the left neighbour; to the right they are 150, 210, 290
        // and 70, so -110 is the right one.
        const float toLeft = WrapUpperExclusive(azimuth - c);
        const float toRight = WrapUpperExclusive(c - azimuth);
        // A strict < lets the first of several speakers at the same azimuth win.
        if (!found || toLeft < bestLeft) {
            bestLeft = toLeft;
            *left = j;
        }
        if (!found || toRight < bestRight) {
            bestRight = toRight;
            *right = j;
        }
        found = true;
    }
    return found ? korvo::status::ok : kPanningUnsupportedFormatError;
}

Status ChannelDescriptionsForBitmap(std::uint32_t bitmap, ChannelLayout* out)
{
    if (!out)
        return korvo::status::badArgument;
    // One description per set bit, so `out` may need room for up to 32.
    SetHeader(out, 0, std::uint32_t(std::popcount(bitmap)));
    std::uint32_t k = 0;
    for (std::uint32_t bit = 0; bit < 32; ++bit) {
        if (!(bitmap & (1u << bit)))
            continue;
        ChannelDescription& d = out->descriptionSpan()[k++];
        // Channels follow the bits from the lowest up: bitmap 0x5 gives labels 1 and 3. Bits from
        // 18 up have no label here but still take a channel, which keeps the count equal to the
        // number of set bits.
        d.label = bit < 18 ? bit + 1 : lbl::Unknown;
        SetSpeakerCoordinatesForLabel(&d);
    }
    return korvo::status::ok;
}

Status ChannelDescriptionsForTag(ChannelLayoutTag tag, ChannelLayout* out)
{
    if (!out)
        return korvo::status::badArgument;
    // This tag says nothing about the channels by itself; they are in the layout's bitmap, which
    // this function does not receive.
    if (tag == korvo::layoutTag::useChannelBitmap)
        return kPanningUnsupportedFormatError;
    // An unknown tag has a count of 0 here, so `out` is left with an empty header when the call
    // fails below.
    SetHeader(out, tag, NumberOfChannelsForTag(tag));
    if (IsDiscreteInOrder(tag)) {
        std::uint32_t i = 0;
        for (ChannelDescription& d : out->descriptionSpan())
            d.label = korvo::channelLabel::discrete | i++;
        return korvo::status::ok;
    }
    std::vector<ChannelDescription> descriptions;
    // The size must match the count from the tag, because the copy below fills exactly the
    // descriptions set up by SetHeader.
    if (!IsStandardTag(tag) || korvo::au::layouts::descriptionsForTag(tag, descriptions) != korvo::status::ok ||
        descriptions.size() != out->descriptionCount)
        return kPanningUnknownTagError;
    std::copy(descriptions.begin(), descriptions.end(), out->descriptionSpan().begin());
    return korvo::status::ok;
}

Status ChannelDescriptionsForLayout(const ChannelLayout* layout, ChannelLayout* out, std::uint32_t capacity)
{
    if (!layout || !out)
        return korvo::status::badArgument;
    std::uint32_t channels = 0;
    if (Status err = NumberOfChannelsInLayout(layout, &channels))
        return err;
    // The functions called below write without knowing the capacity, so this test has to come
    // first.
    if (channels > capacity)
        return kPanningUnsupportedFormatError;
    if (layout->tag == korvo::layoutTag::useChannelDescriptions) {
        // The descriptions run on past the end of the struct, so a plain assignment would lose all
        // but the first. `layout` and `out` must not overlap.
        std::memcpy(static_cast<void*>(out), layout, ChannelLayout::sizeFor(channels));
        return korvo::status::ok;
    }
    if (layout->tag == korvo::layoutTag::useChannelBitmap)
        return ChannelDescriptionsForBitmap(layout->bitmap, out);
    return ChannelDescriptionsForTag(layout->tag, out);
}

Status NumberOfChannelsInLayout(const ChannelLayout* layout, std::uint32_t* out)
{
    if (!out)
        return korvo::status::badArgument;
    *out = 0;
    // *out is already 0 at this point, so callers read a count of 0 after this failure and after
    // an unknown tag.
    if (!layout)
        return korvo::status::badArgument;
    if (layout->tag == korvo::layoutTag::useChannelDescriptions)
        *out = layout->descriptionCount;
    else if (layout->tag == korvo::layoutTag::useChannelBitmap)
        *out = std::uint32_t(std::popcount(layout->bitmap));
    else if (IsDiscreteInOrder(layout->tag) || IsStandardTag(layout->tag))
        *out = layout->tag & 0xFFFF;
    else
        return kPanningUnknownTagError;
    return korvo::status::ok;
}

std::uint32_t NumberOfChannelsForTag(ChannelLayoutTag tag)
{
    // Returns 0 for a tag that is neither discrete nor standard, so 0 here can mean unknown.
    return IsDiscreteInOrder(tag) || IsStandardTag(tag) ? tag & 0xFFFF : 0;
}

bool IsKnownLayoutTag(ChannelLayoutTag tag)
{
    // The first two tags are accepted although their channel count depends on the layout and not
    // on the tag.
    return tag == korvo::layoutTag::useChannelDescriptions || tag == korvo::layoutTag::useChannelBitmap ||
           IsDiscreteInOrder(tag) || IsStandardTag(tag);
}

void SortIntegers(std::int32_t* values, std::uint32_t count)
{
    if (!values)
        return;
    // Insertion sort in place, ascending: 3, 1, 2 becomes 1, 3, 2 and then 1, 2, 3. Starting at 1
    // makes counts of 0 and 1 do nothing.
    for (std::uint32_t i = 1; i < count; ++i) {
        const std::int32_t v = values[i];
        std::uint32_t k = i;
        while (k > 0 && values[k - 1] > v) {
            values[k] = values[k - 1];
            --k;
        }
        values[k] = v;
    }
}
