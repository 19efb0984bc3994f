/*
 * Copies one input to two outputs, and joins two inputs into one wider output. The splitter's
 * kernel keeps a copy of the input for the current cycle, so a further call with the same time
 * stamp is served without pulling again. A counter raised on reset and read on every render makes
 * that copy stale. The merger keeps nothing between cycles: it pulls the chain, then the side
 * chain, and lays their channels one after the other. In both, a channel without a source is
 * filled with silence.
 */
#include "platform/units/SideChainUnits.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace korvo::units {

using namespace korvo::au;

namespace {

// A null source stands for a channel that does not exist; the destination is still written, so no
// earlier samples remain in it. The buffers must not overlap, as memcpy requires.
void copyOrSilence(float* dest, const float* source, std::uint32_t frames)
{
    if (source)
        std::memcpy(dest, source, sizeof(float) * frames);
    else
        std::fill_n(dest, frames, 0.0f);
}

} // namespace

// ---------------------------------------------------------------------------
// Splitter

// Holds the input of the last cycle, so that every output of that cycle is
// served from one pull.
class Splitter::CopyKernel final : public UnitBase::Kernel {
public:
    // One block holds all channels, each maxFrames long: with 2 channels of 512 frames, row 1
    // starts at sample 512. Allocating it here means render needs no allocation for the copy.
    CopyKernel(std::uint32_t channels, std::uint32_t maxFrames)
        : channels_(channels), maxFrames_(maxFrames), data_(std::size_t(channels) * maxFrames, 0.0f)
    {
    }

    Status render(RenderContext& ctx, std::uint32_t generation)
    {
        // A longer cycle would run past its row into the next channel, or past the block.
        if (ctx.frames > maxFrames_)
            return status::tooManyFramesToProcess;
        if (!sameCycle(ctx.timeStamp, ctx.frames, generation)) {
            // Cleared before the pull, so that after a failure nothing counts as cached and the
            // next call pulls again.
            valid_ = false;
            BufferList* in = nullptr;
            if (Status s = ctx.pullInput(0, in))
                return s;
            for (std::uint32_t c = 0; c < channels_; ++c)
                copyOrSilence(row(c), c < in->count ? in->channel(c) : nullptr, ctx.frames);
            valid_ = true;
            frames_ = ctx.frames;
            generation_ = generation;
            flags_ = ctx.timeStamp.flags;
            sampleTime_ = ctx.timeStamp.sampleTime;
            hostTime_ = ctx.timeStamp.hostTime;
        }
        for (std::uint32_t c = 0; c < ctx.output.count; ++c)
            copyOrSilence(ctx.output.channel(c), c < channels_ ? row(c) : nullptr, ctx.frames);
        return status::ok;
    }

private:
    float* row(std::uint32_t c) { return data_.data() + std::size_t(c) * maxFrames_; }

    // Decides whether the copy can serve this call. Sample time is compared when the stamp has it,
    // host time only otherwise; a stamp with neither never matches, so each such call pulls. With
    // 512 frames, a second call at sample time 1024 reuses the copy, and one at 1536 does not.
    bool sameCycle(const TimeStamp& ts, std::uint32_t frames, std::uint32_t generation) const
    {
        if (!valid_ || frames != frames_ || generation != generation_)
            return false;
        if (ts.flags & timeStampFlags::sampleTimeValid)
            return (flags_ & timeStampFlags::sampleTimeValid) && ts.sampleTime == sampleTime_;
        if (ts.flags & timeStampFlags::hostTimeValid)
            return (flags_ & timeStampFlags::hostTimeValid) && ts.hostTime == hostTime_;
        return false;
    }

    std::uint32_t channels_;
    std::uint32_t maxFrames_;
    std::vector<float> data_;
    bool valid_ = false;
    std::uint32_t frames_ = 0;
    std::uint32_t generation_ = 0;
    std::uint32_t flags_ = 0;
    double sampleTime_ = 0;
    std::uint64_t hostTime_ = 0;
};

Splitter::Splitter(const ComponentDescription& description) : UnitBase(description, 1, 2)
{
    setSupportedNumChannels({{-1, -1}});
}

Status Splitter::createKernel(const Configuration& config, std::unique_ptr<Kernel>& kernel)
{
    if (config.inputs.size() != 1 || config.outputs.size() != 2)
        return status::formatNotSupported;
    const std::uint32_t channels = config.inputs[0].format.channelsPerFrame;
    // Formats are set per element, so the outputs can disagree: 2 channels in with outputs of 2
    // and 1 is refused.
    for (const ElementConfig& out : config.outputs)
        if (out.format.channelsPerFrame != channels)
            return status::formatNotSupported;
    kernel = std::make_unique<CopyKernel>(channels, config.maxFrames);
    return status::ok;
}

Status Splitter::process(RenderContext& ctx)
{
    auto* k = ctx.kernel<CopyKernel>();
    if (!k)
        return status::uninitialized;
    // The counter is read before the pull. A reset that arrives during it leaves the copy marked
    // with the older value, and the next call pulls afresh.
    return k->render(ctx, resetGeneration_.load(std::memory_order_acquire));
}

void Splitter::onReset()
{
    // Only the counter changes here; the kernel's buffer is left to the rendering side, so the two
    // never write the same data.
    resetGeneration_.fetch_add(1, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------
// Merger

Merger::Merger(const ComponentDescription& description) : UnitBase(description, 2, 1)
{
    std::vector<ChannelInfo> configurations;
    // Publishes (1, 2), (2, 4) and so on up to (16, 32).
    for (std::int16_t n = 1; n <= maxPublishedChannels; ++n)
        configurations.push_back({n, std::int16_t(2 * n)});
    setSupportedNumChannels(std::move(configurations));
    // Mono chain and mono side chain into stereo until the host says otherwise.
    setDefaultFormat(canonicalFormat(44100, 1));
    setFormat(Scope::output, 0, canonicalFormat(44100, 2));
}

Status Merger::createKernel(const Configuration& config, std::unique_ptr<Kernel>& kernel)
{
    if (config.inputs.size() != 2 || config.outputs.size() != 1)
        return status::formatNotSupported;
    if (config.outputs[0].format.channelsPerFrame !=
        config.inputs[0].format.channelsPerFrame + config.inputs[1].format.channelsPerFrame)
        return status::formatNotSupported;
    // No state passes from one cycle to the next, so the kernel stays empty and process does not
    // ask for one.
    kernel.reset();
    return status::ok;
}

Status Merger::process(RenderContext& ctx)
{
    // Widths come from the configured formats, not the pulled buffers, so the side chain keeps its
    // place even if the chain delivers fewer channels.
    const std::uint32_t chain = ctx.inputFormat(0).channelsPerFrame;
    const std::uint32_t side = ctx.inputFormat(1).channelsPerFrame;

    BufferList* in = nullptr;
    if (Status s = ctx.pullInput(0, in))
        return s;
    std::uint32_t c = 0;
    for (; c < chain && c < ctx.output.count; ++c)
        copyOrSilence(ctx.output.channel(c), c < in->count ? in->channel(c) : nullptr, ctx.frames);

    BufferList* sideIn = nullptr;
    // Nulled again on failure, because the pull may already have set the pointer.
    if (!ctx.inputHasSource(1) || ctx.pullInput(1, sideIn) != status::ok)
        sideIn = nullptr;
    for (std::uint32_t k = 0; k < side && c < ctx.output.count; ++k, ++c)
        copyOrSilence(ctx.output.channel(c), sideIn && k < sideIn->count ? sideIn->channel(k) : nullptr,
                      ctx.frames);
    for (; c < ctx.output.count; ++c)
        std::fill_n(ctx.output.channel(c), ctx.frames, 0.0f);
    return status::ok;
}

} // namespace korvo::units
