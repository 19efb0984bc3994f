#include "engine/PanningLaw.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numbers>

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

namespace lbl {
constexpr ChannelLabel L = 1, R = 2, C = 3, LFE = 4, Ls = 5, Rs = 6, Lc = 7, Rc = 8, Cs = 9, Lsd = 10,
                       Rsd = 11, Ts = 12, Vhl = 13, Vhc = 14, Vhr = 15, Tbl = 16, Tbc = 17, Tbr = 18,
                       Lrs = 33, Rrs = 34, Lw = 35, Rw = 36, LFE2 = 37, Lt = 38, Rt = 39, HI = 40, VI = 41,
                       Mono = 42, Csd = 44, UseCoordinates = 100, AmbiW = 200, AmbiX = 201, AmbiY = 202,
                       AmbiZ = 203, Mid = 204, Side = 205, XyX = 206, XyY = 207, HeadphonesLeft = 301,
                       HeadphonesRight = 302, Unknown = 0xFFFFFFFFu;
} // namespace lbl

constexpr ChannelLayoutTag TagOf(std::uint32_t number, std::uint32_t channels)
{
    return (number << 16) | channels;
}
constexpr std::uint32_t kFirstStandardTag = 100;
constexpr std::uint32_t kDiscreteInOrderNumber = 0x93;

constexpr ChannelLayoutTag kTagStereo = TagOf(101, 2);
constexpr ChannelLayoutTag kTagStereoHeadphones = TagOf(102, 2);
constexpr ChannelLayoutTag kTagMidSide = TagOf(104, 2);
constexpr ChannelLayoutTag kTagXY = TagOf(105, 2);
constexpr ChannelLayoutTag kTagAmbisonicBFormat = TagOf(107, 4);

using namespace lbl;
constexpr ChannelLabel kMono[] = {Mono};
constexpr ChannelLabel kLR[] = {L, R};
constexpr ChannelLabel kHeadphones[] = {HeadphonesLeft, HeadphonesRight};
constexpr ChannelLabel kMatrix[] = {Lt, Rt};
constexpr ChannelLabel kMidSide[] = {Mid, Side};
constexpr ChannelLabel kXY[] = {XyX, XyY};
constexpr ChannelLabel kBFormat[] = {AmbiW, AmbiX, AmbiY, AmbiZ};
constexpr ChannelLabel kQuad[] = {L, R, Ls, Rs};
constexpr ChannelLabel kPentagonal[] = {L, R, Ls, Rs, C};
constexpr ChannelLabel kHexagonal[] = {L, R, Ls, Rs, C, Cs};
constexpr ChannelLabel kOctagonal[] = {L, R, Ls, Rs, C, Cs, Lw, Rw};
constexpr ChannelLabel kCube[] = {L, R, Ls, Rs, UseCoordinates, UseCoordinates, UseCoordinates, UseCoordinates};
constexpr ChannelLabel kMpeg30A[] = {L, R, C};
constexpr ChannelLabel kMpeg30B[] = {C, L, R};
constexpr ChannelLabel kMpeg40A[] = {L, R, C, Cs};
constexpr ChannelLabel kMpeg40B[] = {C, L, R, Cs};
constexpr ChannelLabel kMpeg50A[] = {L, R, C, Ls, Rs};
constexpr ChannelLabel kMpeg50B[] = {L, R, Ls, Rs, C};
constexpr ChannelLabel kMpeg50C[] = {L, C, R, Ls, Rs};
constexpr ChannelLabel kMpeg50D[] = {C, L, R, Ls, Rs};
constexpr ChannelLabel kMpeg51A[] = {L, R, C, LFE, Ls, Rs};
constexpr ChannelLabel kMpeg51B[] = {L, R, Ls, Rs, C, LFE};
constexpr ChannelLabel kMpeg51C[] = {L, C, R, Ls, Rs, LFE};
constexpr ChannelLabel kMpeg51D[] = {C, L, R, Ls, Rs, LFE};
constexpr ChannelLabel kMpeg61A[] = {L, R, C, LFE, Ls, Rs, Cs};
constexpr ChannelLabel kMpeg71A[] = {L, R, C, LFE, Ls, Rs, Lc, Rc};
constexpr ChannelLabel kMpeg71B[] = {C, L, R, Ls, Rs, Lc, Rc, LFE};
constexpr ChannelLabel kMpeg71C[] = {L, R, C, LFE, Ls, Rs, Lrs, Rrs};
constexpr ChannelLabel kEmagic71[] = {L, R, Ls, Rs, C, LFE, Lc, Rc};
constexpr ChannelLabel kSmpteDtv[] = {L, R, C, LFE, Ls, Rs, Lt, Rt};
constexpr ChannelLabel kItu21[] = {L, R, Cs};
constexpr ChannelLabel kItu22[] = {L, R, Ls, Rs};
constexpr ChannelLabel kDvd4[] = {L, R, LFE};
constexpr ChannelLabel kDvd5[] = {L, R, LFE, Cs};
constexpr ChannelLabel kDvd6[] = {L, R, LFE, Ls, Rs};
constexpr ChannelLabel kDvd10[] = {L, R, C, LFE};
constexpr ChannelLabel kDvd11[] = {L, R, C, LFE, Cs};
constexpr ChannelLabel kDvd18[] = {L, R, Ls, Rs, LFE};
constexpr ChannelLabel kUnit60[] = {L, R, Ls, Rs, C, Cs};
constexpr ChannelLabel kUnit70[] = {L, R, Ls, Rs, C, Lrs, Rrs};
constexpr ChannelLabel kAac60[] = {C, L, R, Ls, Rs, Cs};
constexpr ChannelLabel kAac61[] = {C, L, R, Ls, Rs, Cs, LFE};
constexpr ChannelLabel kAac70[] = {C, L, R, Ls, Rs, Lrs, Rrs};
constexpr ChannelLabel kAacOctagonal[] = {C, L, R, Ls, Rs, Lrs, Rrs, Cs};
constexpr ChannelLabel kTmhStandard[] = {L, R, C, Vhc, Lsd, Rsd, Ls, Rs, Vhl, Vhr, Lw, Rw, Csd, Cs, LFE, LFE2};
constexpr ChannelLabel kTmhFull[] = {L,  R,  C,   Vhc, Lsd, Rsd, Ls, Rs, Vhl, Vhr, Lw,
                                     Rw, Csd, Cs, LFE, LFE2, Lc, Rc, HI, VI, Unknown};

constexpr float kQuadAzimuths[] = {-45, 45, -135, 135};
constexpr float kPentagonalAzimuths[] = {-72, 72, -144, 144, 0};
constexpr float kHexagonalAzimuths[] = {-60, 60, -120, 120, 0, 180};
constexpr float kOctagonalAzimuths[] = {-45, 45, -135, 135, 0, 180, -90, 90};
constexpr float kCubeAzimuths[] = {-45, 45, -135, 135, -45, 45, -135, 135};
constexpr float kCubeElevations[] = {0, 0, 0, 0, 45, 45, 45, 45};

// One standard tag: its labels in channel order and, for the speaker rings and
// the cube, the positions that replace the labels' own.
struct TagEntry {
    const ChannelLabel* labels;
    std::uint32_t channels;
    const float* azimuths;   // null: positions come from the labels
    const float* elevations; // null: elevation 0
    bool soundFieldSpeakers; // decoded to speakers in sound-field mode
};

template <std::size_t N>
constexpr TagEntry Entry(const ChannelLabel (&labels)[N], bool speakers, const float* azimuths = nullptr,
                         const float* elevations = nullptr)
{
    return {labels, std::uint32_t(N), azimuths, elevations, speakers};
}

// Indexed by the tag number minus 100.
constexpr TagEntry kStandardTags[] = {
    Entry(kMono, false),                          // 100 Mono
    Entry(kLR, false),                            // 101 Stereo
    Entry(kHeadphones, false),                    // 102 StereoHeadphones
    Entry(kMatrix, false),                        // 103 MatrixStereo
    Entry(kMidSide, false),                       // 104 MidSide
    Entry(kXY, false),                            // 105 XY
    Entry(kLR, false),                            // 106 Binaural
    Entry(kBFormat, false),                       // 107 Ambisonic B format
    Entry(kQuad, true, kQuadAzimuths),            // 108 Quadraphonic
    Entry(kPentagonal, true, kPentagonalAzimuths), // 109 Pentagonal
    Entry(kHexagonal, true, kHexagonalAzimuths),  // 110 Hexagonal
    Entry(kOctagonal, true, kOctagonalAzimuths),  // 111 Octagonal
    Entry(kCube, false, kCubeAzimuths, kCubeElevations), // 112 Cube
    Entry(kMpeg30A, true),                        // 113
    Entry(kMpeg30B, true),                        // 114
    Entry(kMpeg40A, true),                        // 115
    Entry(kMpeg40B, true),                        // 116
    Entry(kMpeg50A, true),                        // 117
    Entry(kMpeg50B, true),                        // 118
    Entry(kMpeg50C, true),                        // 119
    Entry(kMpeg50D, true),                        // 120
    Entry(kMpeg51A, true),                        // 121
    Entry(kMpeg51B, true),                        // 122
    Entry(kMpeg51C, true),                        // 123
    Entry(kMpeg51D, true),                        // 124
    Entry(kMpeg61A, true),                        // 125
    Entry(kMpeg71A, true),                        // 126
    Entry(kMpeg71B, true),                        // 127
    Entry(kMpeg71C, true),                        // 128
    Entry(kEmagic71, false),                      // 129
    Entry(kSmpteDtv, false),                      // 130
    Entry(kItu21, true),                          // 131
    Entry(kItu22, true),                          // 132
    Entry(kDvd4, false),                          // 133
    Entry(kDvd5, true),                           // 134
    Entry(kDvd6, true),                           // 135
    Entry(kDvd10, true),                          // 136
    Entry(kDvd11, true),                          // 137
    Entry(kDvd18, true),                          // 138
    Entry(kUnit60, true),                         // 139
    Entry(kUnit70, true),                         // 140
    Entry(kAac60, true),                          // 141
    Entry(kAac61, true),                          // 142
    Entry(kAac70, true),                          // 143
    Entry(kAacOctagonal, true),                   // 144
    Entry(kTmhStandard, false),                   // 145
    Entry(kTmhFull, false),                       // 146
};
static_assert(std::size(kStandardTags) == 47);

// The entry of a standard tag whose channel count matches its number's; null otherwise.
const TagEntry* StandardTag(ChannelLayoutTag tag)
{
    const std::uint32_t number = tag >> 16;
    if (number < kFirstStandardTag || number >= kFirstStandardTag + std::size(kStandardTags))
        return nullptr;
    const TagEntry& entry = kStandardTags[number - kFirstStandardTag];
    return entry.channels == (tag & 0xFFFF) ? &entry : nullptr;
}

bool IsDiscreteInOrder(ChannelLayoutTag tag)
{
    return (tag >> 16) == kDiscreteInOrderNumber;
}

void ClearDescription(ChannelDescription& d)
{
    d.label = 0;
    d.flags = 0;
    d.coordinates[0] = d.coordinates[1] = d.coordinates[2] = 0;
}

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
    while (angle >= 360)
        angle -= 360;
    while (angle < 0)
        angle += 360;
    return angle;
}

// Reduces an angle difference into [0, 360].
float WrapUpperInclusive(float angle)
{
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
    if (effectiveTag == korvo::layoutTag::useChannelDescriptions)
        FillMissingCoordinates(work.get(), true);
    return korvo::status::ok;
}

bool IsSoundFieldSpeakerTag(ChannelLayoutTag tag)
{
    if (tag == 0)
        return true;
    const TagEntry* entry = StandardTag(tag);
    return entry && entry->soundFieldSpeakers;
}

struct Direction {
    double x = 0, y = 0, z = 0, distance = 0;
};

// The unit direction and distance of the source. Rectangular coordinates are
// mirrored on the left-right axis so that a source on the right lands where a
// spherical source with a positive azimuth does.
Status SourceDirection(std::uint32_t flags, const float* coordinates, Direction& out)
{
    if (flags & kSpherical) {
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
        gains[0] = float(0.5 * y + kSqrtHalf * w);
        gains[1] = float(kSqrtHalf * w - 0.5 * y);
        return korvo::status::ok;
    case kTagXY:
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
        if (!(speaker.flags & kSpherical))
            continue;
        ++speakers;
        const double s = -double(speaker.coordinates[0]) * kDegreesToRadians;
        const double t = double(speaker.coordinates[1]) * kDegreesToRadians;
        double v = 0.5 * (x * std::cos(s) * std::cos(t) + y * std::sin(s) * std::cos(t) + z * std::sin(t)) + w2;
        if (blend != 0)
            v = v * (1 - blend) + blend;
        const double distance = speaker.coordinates[2];
        gains[j] = float(v / (distance * distance));
    }
    return speakers < 3 ? kPanningUnsupportedFormatError : korvo::status::ok;
}

// Places the source between neighbours A and B of a speaker list; `channelOf`
// maps the list's indices to channel positions (null: the same).
Status VectorBased(std::uint32_t flags, const float* coordinates, float gainScale, const ChannelLayout* speakers,
                   const std::uint32_t* channelOf, float* gains)
{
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

    const float span = WrapUpperInclusive(speakerB.coordinates[0] - speakerA.coordinates[0]);
    const float off = WrapUpperInclusive(theta - speakerA.coordinates[0]);
    const double g = 2.0 * double(gainScale) / (double(d) * double(d) + 1.0);
    const double gA = double(speakerA.coordinates[2]) * double(speakerA.coordinates[2]) * g;
    const double gB = double(speakerB.coordinates[2]) * double(speakerB.coordinates[2]) * g;

    if (std::fabs(span) >= kMinimumSpan) {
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
    ChannelDescription* dst = out->descriptions;
    const std::span<const ChannelDescription> src = work->descriptionSpan();
    for (std::uint32_t j = 0; j < src.size(); ++j) {
        if (!(src[j].flags & kSpherical))
            continue;
        // Insertion: move later-sorted entries up while their azimuth is greater.
        std::uint32_t k = count;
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

enum class Cleanup { magnitude, belowFloor };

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
    if (channels > kPanningMaxChannels)
        return kPanningUnsupportedFormatError;

    WorkingLayout work;
    ChannelLayoutTag effectiveTag = 0;
    if (Status err = MakeWorkingCopy(layout, work, effectiveTag))
        return err;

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
    return ComputeGains(request->mPanningMode, request->mCoordinateFlags, request->mCoordinates,
                        request->mGainScale, request->mOutputChannelMap, 0, 0, false, Cleanup::belowFloor, gains);
}

void SetSpeakerCoordinatesForLabel(ChannelDescription* description)
{
    if (!description || (description->flags & (kRectangular | kSpherical)))
        return;
    float azimuth = 0, elevation = 0;
    switch (description->label) {
    case lbl::L: case lbl::HeadphonesLeft: azimuth = -30; break;
    case lbl::R: case lbl::HeadphonesRight: azimuth = 30; break;
    case lbl::C: azimuth = 0; break;
    case lbl::Ls: case lbl::Lsd: azimuth = -110; break;
    case lbl::Rs: case lbl::Rsd: azimuth = 110; break;
    case lbl::Lc: azimuth = -15; break;
    case lbl::Rc: azimuth = 15; break;
    case lbl::Cs: case lbl::Csd: azimuth = 180; break;
    case lbl::Ts: azimuth = 0; elevation = 90; break;
    case lbl::Vhl: azimuth = -45; elevation = 45; break;
    case lbl::Vhc: azimuth = 0; elevation = 30; break;
    case lbl::Vhr: azimuth = 45; elevation = 45; break;
    case lbl::Tbl: azimuth = -150; elevation = 30; break;
    case lbl::Tbc: azimuth = 180; elevation = 30; break;
    case lbl::Tbr: azimuth = 150; elevation = 30; break;
    case lbl::Lrs: azimuth = -150; break;
    case lbl::Rrs: azimuth = 150; break;
    case lbl::Lw: azimuth = -60; break;
    case lbl::Rw: azimuth = 60; break;
    default:
        // Not a speaker position: no coordinates.
        description->flags = 0;
        description->coordinates[0] = description->coordinates[1] = description->coordinates[2] = 0;
        return;
    }
    description->flags = kSpherical;
    description->coordinates[0] = azimuth;
    description->coordinates[1] = elevation;
    description->coordinates[2] = 1;
}

bool FillMissingCoordinates(ChannelLayout* layout, bool fill)
{
    if (!layout || layout->descriptionCount <= 1)
        return false;
    for (const ChannelDescription& d : layout->descriptionSpan()) {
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
        if (!AzimuthInRange(c))
            return kPanningUnsupportedFormatError;
        const float toLeft = WrapUpperExclusive(azimuth - c);
        const float toRight = WrapUpperExclusive(c - azimuth);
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
    SetHeader(out, 0, std::uint32_t(std::popcount(bitmap)));
    std::uint32_t k = 0;
    for (std::uint32_t bit = 0; bit < 32; ++bit) {
        if (!(bitmap & (1u << bit)))
            continue;
        ChannelDescription& d = out->descriptionSpan()[k++];
        d.label = bit < 18 ? bit + 1 : lbl::Unknown;
        SetSpeakerCoordinatesForLabel(&d);
    }
    return korvo::status::ok;
}

Status ChannelDescriptionsForTag(ChannelLayoutTag tag, ChannelLayout* out)
{
    if (!out)
        return korvo::status::badArgument;
    if (tag == korvo::layoutTag::useChannelBitmap)
        return kPanningUnsupportedFormatError;
    SetHeader(out, tag, NumberOfChannelsForTag(tag));
    if (IsDiscreteInOrder(tag)) {
        std::uint32_t i = 0;
        for (ChannelDescription& d : out->descriptionSpan())
            d.label = korvo::channelLabel::discrete | i++;
        return korvo::status::ok;
    }
    const TagEntry* entry = StandardTag(tag);
    if (!entry)
        return kPanningUnknownTagError;
    std::uint32_t i = 0;
    for (ChannelDescription& d : out->descriptionSpan()) {
        d.label = entry->labels[i];
        if (entry->azimuths) {
            d.flags = kSpherical;
            d.coordinates[0] = entry->azimuths[i];
            d.coordinates[1] = entry->elevations ? entry->elevations[i] : 0;
            d.coordinates[2] = 1;
        }
        SetSpeakerCoordinatesForLabel(&d);
        ++i;
    }
    return korvo::status::ok;
}

Status ChannelDescriptionsForLayout(const ChannelLayout* layout, ChannelLayout* out, std::uint32_t capacity)
{
    if (!layout || !out)
        return korvo::status::badArgument;
    std::uint32_t channels = 0;
    if (Status err = NumberOfChannelsInLayout(layout, &channels))
        return err;
    if (channels > capacity)
        return kPanningUnsupportedFormatError;
    if (layout->tag == korvo::layoutTag::useChannelDescriptions) {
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
    if (!layout)
        return korvo::status::badArgument;
    if (layout->tag == korvo::layoutTag::useChannelDescriptions)
        *out = layout->descriptionCount;
    else if (layout->tag == korvo::layoutTag::useChannelBitmap)
        *out = std::uint32_t(std::popcount(layout->bitmap));
    else if (IsDiscreteInOrder(layout->tag) || StandardTag(layout->tag))
        *out = layout->tag & 0xFFFF;
    else
        return kPanningUnknownTagError;
    return korvo::status::ok;
}

std::uint32_t NumberOfChannelsForTag(ChannelLayoutTag tag)
{
    return IsDiscreteInOrder(tag) || StandardTag(tag) ? tag & 0xFFFF : 0;
}

bool IsKnownLayoutTag(ChannelLayoutTag tag)
{
    return tag == korvo::layoutTag::useChannelDescriptions || tag == korvo::layoutTag::useChannelBitmap ||
           IsDiscreteInOrder(tag) || StandardTag(tag) != nullptr;
}

void SortIntegers(std::int32_t* values, std::uint32_t count)
{
    if (!values)
        return;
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
