/*
 * Turns both layouts into channel descriptions, then fills the gain table one input channel, and
 * so one row, at a time. An input's label is first looked up in the output; when it is not there,
 * the label's family selects a chain of substitutes, each tried only if the one before found no
 * channel. Inputs without a usable label, and all inputs when the output has no labels, go by
 * index instead.
 */
#include "engine/MatrixMixMap.h"

#include "engine/PanningLaw.h"
#include "platform/audiounit/ChannelLayouts.h"

using korvo::ChannelDescription;
using korvo::ChannelLabel;
using korvo::ChannelLayout;
using korvo::Status;

namespace {

constexpr float kMinus3dB = 0.70710677f;

namespace lbl = korvo::au::layouts::shortLabel;

enum class Family { left, right, front, centre, lowFrequency, byIndex, other };

Family FamilyOf(ChannelLabel label)
{
    using namespace lbl;
    switch (label) {
    case L: case Ls: case Lsd: case Lrs: case Lw: case Lc: case Vhl: case Tbl: case Lt: case HeadphonesLeft:
        return Family::left;
    case R: case Rs: case Rsd: case Rrs: case Rw: case Rc: case Vhr: case Tbr: case Rt: case HeadphonesRight:
        return Family::right;
    case C: case Mono:
        return Family::front;
    case Cs: case Csd: case Ts: case Vhc: case Tbc:
        return Family::centre;
    case LFE: case LFE2:
        return Family::lowFrequency;
    case korvo::channelLabel::unused: case korvo::channelLabel::unknown: case UseCoordinates:
        return Family::byIndex;
    default:
        // A discrete label carries its channel number in the low 16 bits, so just the upper half
        // is compared.
        return (label & 0xFFFF0000u) == korvo::channelLabel::discrete ? Family::byIndex : Family::other;
    }
}

using Descriptions = ChannelLayoutBuffer<kPanningMaxChannels>;

// Whether every channel is placed by index rather than by label.
bool HasNoLabels(const ChannelLayout& layout)
{
    for (const ChannelDescription& d : layout.descriptionSpan())
        if (FamilyOf(d.label) != Family::byIndex)
            return false;
    return true;
}

// Writes into the row of one input channel. It keeps a reference to the output layout and a
// pointer to the row, so both must outlive it, and the row needs an entry for each output
// description.
class Router {
public:
    Router(const ChannelLayout& output, float* row) : mOutput(output), mRow(row) {}

    // Sends the channel at `gain` to every output channel of the label; false when there is none.
    bool To(ChannelLabel label, float gain)
    {
        bool any = false;
        std::uint32_t j = 0;
        for (const ChannelDescription& d : mOutput.descriptionSpan()) {
            if (d.label == label) {
                mRow[j] = gain;
                any = true;
            }
            ++j;
        }
        return any;
    }
    // Mono, else centre.
    bool ToMonoOrCentre(float gain) { return To(lbl::Mono, gain) || To(lbl::C, gain); }
    // Left and right; false when the output has neither.
    bool ToLeftAndRight(float gain)
    {
        // Both sides are sent before the test, since a short-circuiting || would skip the right
        // side once the left is found. An output with just one of them still counts as a success.
        const bool left = To(lbl::L, gain);
        const bool right = To(lbl::R, gain);
        return left || right;
    }

private:
    const ChannelLayout& mOutput;
    float* mRow;
};

} // namespace

Status MatrixMixMap(const ChannelLayout* input, std::uint32_t inputChannels, const ChannelLayout* output,
                    std::uint32_t outputChannels, float* gains)
{
    if (!input || !output || !gains)
        return korvo::status::badArgument;
    if (inputChannels == 0 || outputChannels == 0)
        return kPanningUnsupportedFormatError;

    Descriptions in, out;
    if (Status err = ChannelDescriptionsForLayout(input, in.get(), kPanningMaxChannels))
        return err;
    if (Status err = ChannelDescriptionsForLayout(output, out.get(), kPanningMaxChannels))
        return err;
    // The caller's counts fix the size and stride of the table, so they must agree with the
    // descriptions before the first write.
    if (in.get()->descriptionCount != inputChannels || out.get()->descriptionCount != outputChannels)
        return kPanningUnsupportedFormatError;

    for (std::uint32_t k = 0; k < inputChannels * outputChannels; ++k)
        gains[k] = 0;

    const bool outputByIndex = HasNoLabels(*out.get());
    std::uint32_t i = 0;
    for (const ChannelDescription& d : in.get()->descriptionSpan()) {
        // With six outputs, input 1 starts at gains[6].
        float* row = gains + std::size_t(i) * outputChannels;
        Router route(*out.get(), row);
        const Family family = outputByIndex ? Family::byIndex : FamilyOf(d.label);
        if (family == Family::byIndex) {
            // An input with no output of the same index stays silent: input 2 of a three-channel
            // source is dropped on a stereo output.
            if (i < outputChannels)
                row[i] = 1;
        } else if (!route.To(d.label, 1)) {
            switch (family) {
            case Family::left:
                // Ls into stereo goes to L at unity gain; into mono it finds no L and goes to the
                // mono channel at -3 dB.
                if (!route.To(lbl::L, 1))
                    route.ToMonoOrCentre(kMinus3dB);
                break;
            case Family::right:
                if (!route.To(lbl::R, 1))
                    route.ToMonoOrCentre(kMinus3dB);
                break;
            case Family::front: // mono and centre stand in for each other
                if (!route.To(d.label == lbl::Mono ? lbl::C : lbl::Mono, 1))
                    route.ToLeftAndRight(kMinus3dB);
                break;
            case Family::centre:
                // Here the pair comes first and the single channel is the last resort, the reverse
                // of the front family.
                if (!route.ToLeftAndRight(kMinus3dB))
                    route.ToMonoOrCentre(1);
                break;
            default: // low frequency and labels without a place: dropped
                break;
            }
        }
        ++i;
    }
    return korvo::status::ok;
}
