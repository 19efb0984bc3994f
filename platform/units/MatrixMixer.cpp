#include "platform/units/MatrixMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace korvo::units {

using namespace korvo::au;

namespace {

constexpr Element channelField = 0xFFFF;

bool isSide(Scope scope) { return scope == Scope::input || scope == Scope::output; }

float powerToDB(float power)
{
    if (!(power > 1e-12f))
        return MatrixMixer::meterFloorDB;
    return std::max(MatrixMixer::meterFloorDB, 10.0f * std::log10(power));
}

float amplitudeToDB(float amplitude)
{
    if (!(amplitude > 1e-6f))
        return MatrixMixer::meterFloorDB;
    return std::max(MatrixMixer::meterFloorDB, 20.0f * std::log10(amplitude));
}

// Four floats as one vector value: the loops below say what they do four
// frames at a time, whatever the compiler would make of a plain loop.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));

inline Float4 load4(const float* p) noexcept
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, Float4 v) noexcept { std::memcpy(p, &v, sizeof v); }

// One term of an output channel's sum: an input channel and its overall gain
// (input volume x crosspoint x output gain), worked out when a gain changes.
// A cycle reads the channel's samples from the table of input samples, where
// an input that gave none has silence.
struct Term {
    std::uint32_t in;
    float g;
};

// Terms summed in one pass over an output: each pass reads and writes the
// output once more, so the more terms a pass adds, the less that costs; eight
// terms' gains and accumulators still fit the vector registers.
constexpr std::uint32_t termsPerPass = 8;

// out[f .. f + 4W) = (or +=) the sum of N terms at frames f .. f + 4W, held in
// W vector registers while every term is added; the result also to `also`
// where Twice.
// REAL-TIME
template <int N, int W, bool Accumulate, bool Twice>
[[gnu::always_inline]] inline void mixStep(float* out, float* also, const float* const* x, const float* g,
                                           std::uint32_t f) noexcept
{
    Float4 a[W];
#pragma GCC unroll 4
    for (int w = 0; w < W; ++w)
        a[w] = g[0] * load4(x[0] + f + 4 * w);
#pragma GCC unroll 8
    for (int k = 1; k < N; ++k)
#pragma GCC unroll 4
        for (int w = 0; w < W; ++w)
            a[w] += g[k] * load4(x[k] + f + 4 * w);
#pragma GCC unroll 4
    for (int w = 0; w < W; ++w) {
        if constexpr (Accumulate)
            a[w] += load4(out + f + 4 * w);
        store4(out + f + 4 * w, a[w]);
        if constexpr (Twice)
            store4(also + f + 4 * w, a[w]);
    }
}

// out = (or +=) the sum of N terms (1 to termsPerPass), sixteen frames at a
// time.
// REAL-TIME
template <int N, bool Accumulate, bool Twice>
void mixGroup(float* out, float* also, const Term* t, const float* const* samples, std::uint32_t frames) noexcept
{
    const float* x[N];
    float g[N];
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        x[k] = samples[t[k].in];
        g[k] = t[k].g;
    }
    std::uint32_t f = 0;
    for (; f + 16 <= frames; f += 16)
        mixStep<N, 4, Accumulate, Twice>(out, also, x, g, f);
    if (f + 8 <= frames) {
        mixStep<N, 2, Accumulate, Twice>(out, also, x, g, f);
        f += 8;
    }
    for (; f < frames; ++f) {
        float v = g[0] * x[0][f];
#pragma GCC unroll 8
        for (int k = 1; k < N; ++k)
            v += g[k] * x[k][f];
        if constexpr (Accumulate)
            v += out[f];
        out[f] = v;
        if constexpr (Twice)
            also[f] = v;
    }
}

template <bool Accumulate, bool Twice>
void mixPass(float* out, float* also, const Term* t, const float* const* x, std::uint32_t n,
             std::uint32_t frames) noexcept
{
    static_assert(termsPerPass == 8);
    switch (n) {
    case 1: mixGroup<1, Accumulate, Twice>(out, also, t, x, frames); break;
    case 2: mixGroup<2, Accumulate, Twice>(out, also, t, x, frames); break;
    case 3: mixGroup<3, Accumulate, Twice>(out, also, t, x, frames); break;
    case 4: mixGroup<4, Accumulate, Twice>(out, also, t, x, frames); break;
    case 5: mixGroup<5, Accumulate, Twice>(out, also, t, x, frames); break;
    case 6: mixGroup<6, Accumulate, Twice>(out, also, t, x, frames); break;
    case 7: mixGroup<7, Accumulate, Twice>(out, also, t, x, frames); break;
    default: mixGroup<8, Accumulate, Twice>(out, also, t, x, frames); break;
    }
}

// out = the sum of n > 0 terms, termsPerPass at a time; the sum also to
// `also` where it is not null (by the last pass, as it goes).
// REAL-TIME
void mixTerms(float* out, float* also, const Term* terms, const float* const* x, std::uint32_t n,
              std::uint32_t frames) noexcept
{
    std::uint32_t k = std::min(n, termsPerPass);
    if (k < n || !also)
        mixPass<false, false>(out, nullptr, terms, x, k, frames);
    else
        mixPass<false, true>(out, also, terms, x, k, frames);
    for (; k < n; k += termsPerPass) {
        const std::uint32_t m = std::min(n - k, termsPerPass);
        if (k + m < n || !also)
            mixPass<true, false>(out, nullptr, terms + k, x, m, frames);
        else
            mixPass<true, true>(out, also, terms + k, x, m, frames);
    }
}

// out = the sum of the n terms of an output channel, and the same to `also`
// where Twice. One such function per output channel is chosen when its terms
// change (by their count: up to termsPerPass in one pass), so that a cycle
// calls it without choosing.
using MixFunction = void (*)(float* out, float* also, const Term* terms, const float* const* x, std::uint32_t n,
                             std::uint32_t frames) noexcept;

// REAL-TIME
template <int N, bool Twice>
void mixOnePass(float* out, float* also, const Term* terms, const float* const* x, std::uint32_t,
                std::uint32_t frames) noexcept
{
    mixGroup<N, false, Twice>(out, also, terms, x, frames);
}

// REAL-TIME
template <bool Twice>
void mixPasses(float* out, float* also, const Term* terms, const float* const* x, std::uint32_t n,
               std::uint32_t frames) noexcept
{
    mixTerms(out, Twice ? also : nullptr, terms, x, n, frames);
}

// The mix of n terms, and of n terms written twice.
template <bool Twice>
MixFunction mixFunction(std::uint32_t n) noexcept
{
    static_assert(termsPerPass == 8);
    switch (n) {
    case 1: return &mixOnePass<1, Twice>;
    case 2: return &mixOnePass<2, Twice>;
    case 3: return &mixOnePass<3, Twice>;
    case 4: return &mixOnePass<4, Twice>;
    case 5: return &mixOnePass<5, Twice>;
    case 6: return &mixOnePass<6, Twice>;
    case 7: return &mixOnePass<7, Twice>;
    case 8: return &mixOnePass<8, Twice>;
    default: return &mixPasses<Twice>;
    }
}

// Mean square and peak magnitude of a block, eight frames at a time.
void measure(const float* x, std::uint32_t frames, float& meanSquare, float& peak) noexcept
{
    const Int4 magnitude = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    Float4 s0{}, s1{}, p0{}, p1{};
    const auto step = [&](const float* at) {
        const Float4 a = load4(at), b = load4(at + 4);
        s0 += a * a;
        s1 += b * b;
        const auto ma = Float4(Int4(a) & magnitude), mb = Float4(Int4(b) & magnitude);
        p0 = ma > p0 ? ma : p0;
        p1 = mb > p1 ? mb : p1;
    };
    // Two steps a turn, by pointer: the sums and peaks go in the same order.
    const float* at = x;
    const float* const whole = x + (frames & ~15u);
    for (; at != whole; at += 16) {
        step(at);
        step(at + 8);
    }
    if (frames & 8)
        step(at);
    std::uint32_t f = frames & ~7u;
    const Float4 s = s0 + s1;
    const Float4 p = p1 > p0 ? p1 : p0;
    float sum = (s[0] + s[1]) + (s[2] + s[3]);
    float top = std::max(std::max(p[0], p[1]), std::max(p[2], p[3]));
    for (; f < frames; ++f) {
        sum += x[f] * x[f];
        top = std::max(top, std::fabs(x[f]));
    }
    meanSquare = frames ? sum / float(frames) : 0.0f;
    peak = top;
}

// Per-block meter coefficients.
struct Ballistics {
    float attack = 1;       // share of the new block's power in the average
    float release = 0;      // peak fall factor per block once the hold is over
    std::uint32_t hold = 0; // frames a peak is held
    std::uint32_t frames = 0;
    std::uint32_t idle = 0; // unread frames after which a meter sleeps

    Ballistics() = default;
    Ballistics(double rate, std::uint32_t n)
    {
        if (!(rate > 0))
            rate = 44100;
        attack = float(1.0 - std::exp(-double(n) / (MatrixMixer::averageTimeConstant * rate)));
        release = float(std::exp(-double(n) / (MatrixMixer::peakReleaseTimeConstant * rate)));
        hold = std::uint32_t(MatrixMixer::peakHoldSeconds * rate);
        idle = std::uint32_t(MatrixMixer::meterIdleSeconds * rate);
        frames = n;
    }

    // Whether the meter measures this block: it does until nobody has read it
    // for `idle` frames, then returns to silence and waits for a read.
    bool awake(MatrixMixer::Meter& m) const noexcept
    {
        if (m.read.load(std::memory_order_relaxed)) {
            m.read.store(false, std::memory_order_relaxed);
            m.idleFrames.store(0, std::memory_order_relaxed);
            return true;
        }
        const std::uint32_t unread = m.idleFrames.load(std::memory_order_relaxed);
        if (unread >= idle)
            return false;
        m.idleFrames.store(unread + frames, std::memory_order_relaxed);
        if (unread + frames < idle)
            return true;
        m.power.store(0, std::memory_order_relaxed);
        m.peak.store(0, std::memory_order_relaxed);
        m.holdFrames.store(0, std::memory_order_relaxed);
        return false;
    }

    void apply(MatrixMixer::Meter& m, float meanSquare, float peak) const noexcept
    {
        float power = m.power.load(std::memory_order_relaxed);
        power += attack * (meanSquare - power);
        m.power.store(power, std::memory_order_relaxed);

        float held = m.peak.load(std::memory_order_relaxed);
        std::uint32_t left = m.holdFrames.load(std::memory_order_relaxed);
        if (peak >= held) {
            held = peak;
            left = hold;
        } else if (left > frames) {
            left -= frames;
        } else {
            left = 0;
            held = std::max(peak, held * release);
        }
        m.peak.store(held, std::memory_order_relaxed);
        m.holdFrames.store(left, std::memory_order_relaxed);
    }
};

struct ElementSpan {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// Marks the layout generation odd for the life of a change that may renumber
// channels, and even (one step on) again after it.
class LayoutChange {
public:
    explicit LayoutChange(MatrixMixer::Tables& tables) : generation_(tables.layoutGeneration)
    {
        generation_.fetch_add(1, std::memory_order_seq_cst);
    }
    ~LayoutChange() { generation_.fetch_add(1, std::memory_order_seq_cst); }
    LayoutChange(const LayoutChange&) = delete;
    LayoutChange& operator=(const LayoutChange&) = delete;

private:
    std::atomic<std::uint32_t>& generation_;
};

} // namespace

// ---------------------------------------------------------------------------
// Render state for one configuration: the channel layout, a copy of the gains,
// the mixed outputs of the last computation and the time stamp they belong to.

class MatrixMixer::MixKernel final : public UnitBase::Kernel {
public:
    // The tables must hold every channel of the configuration.
    MixKernel(Tables& tables, const Configuration& config) : tables_(tables), maxFrames_(config.maxFrames)
    {
        for (const ElementConfig& e : config.inputs) {
            inputs_.push_back({totalIn_, e.format.channelsPerFrame});
            totalIn_ += e.format.channelsPerFrame;
        }
        for (const ElementConfig& e : config.outputs) {
            outputs_.push_back({totalOut_, e.format.channelsPerFrame});
            totalOut_ += e.format.channelsPerFrame;
        }
        if (!config.outputs.empty())
            sampleRate_ = config.outputs[0].format.sampleRate;
        else if (!config.inputs.empty())
            sampleRate_ = config.inputs[0].format.sampleRate;
        // Rows padded to a multiple of 16 floats keep every channel aligned alike.
        stride_ = (std::max(maxFrames_, 1u) + 15u) & ~15u;
        silence_.assign(stride_, 0.0f);
        inPtr_.assign(totalIn_, silence_.data());
        owned_.assign(totalIn_, 0);
        inVolume_.assign(totalIn_, 0.0f);
        inEnabled_.assign(inputs_.size(), 0);
        for (std::uint32_t e = 0; e < inputs_.size(); ++e)
            inElement_.insert(inElement_.end(), inputs_[e].count, e);
        outGain_.assign(totalOut_, 0.0f);
        columns_.resize(std::size_t(totalIn_) * totalOut_);
        columnSize_.assign(totalOut_, 0);
        terms_.resize(std::size_t(totalIn_) * totalOut_);
        outData_.assign(std::size_t(stride_) * totalOut_, 0.0f);
        mixes_.resize(totalOut_);
        for (std::uint32_t j = 0; j < totalOut_; ++j)
            mixes_[j].row = outData_.data() + std::size_t(j) * stride_;
        columnSeen_.assign(totalOut_, 0);
        chains_.resize(inputs_.size());
        ahead_.resize(inputs_.size());
        aheadUnits_.resize(inputs_.size() * RenderContext::maxInputChain);
        aheadRegions_.resize(inputs_.size() * aheadRegionsPerChain);
        aheadPlan_ = 0;
        pulls_.resize(inputs_.size());
        for (std::uint32_t e = 0; e < inputs_.size(); ++e) {
            pulls_[e].first = inputs_[e].first;
            pulls_[e].count = inputs_[e].count;
        }
        handOn_.assign(totalOut_, nullptr);
        std::uint32_t widest = 0;
        for (const ElementSpan& span : outputs_)
            widest = std::max(widest, span.count);
        targets_.assign(totalOut_, nullptr);
        request_.assign(widest, nullptr);
    }

    std::uint32_t totalIn() const { return totalIn_; }
    std::uint32_t totalOut() const { return totalOut_; }

    // Takes the tables' cells and present gains (not on the render thread:
    // reads every crosspoint).
    void attach()
    {
        for (std::uint32_t i = 0; i < totalIn_; ++i)
            inMeters_.push_back(tables_.inputMeters.find(i));
        for (std::uint32_t j = 0; j < totalOut_; ++j) {
            outMeters_.push_back(tables_.outputMeters.find(j));
            columnVersion_.push_back(tables_.columnVersions.find(j));
        }
        readLevels(tables_.levelsVersion.load(std::memory_order_acquire));
        crossSeen_ = tables_.crossVersion.load(std::memory_order_acquire);
        for (std::uint32_t j = 0; j < totalOut_; ++j)
            readColumn(j, columnVersion_[j]->load(std::memory_order_acquire));
    }

    // REAL-TIME
    Status render(RenderContext& ctx)
    {
        if (ctx.element >= outputs_.size())
            return status::invalidElement;
        if (ctx.frames > maxFrames_)
            return status::tooManyFramesToProcess;
        const ElementSpan& span = outputs_[ctx.element];
        if (!sameCycle(ctx.timeStamp, ctx.frames)) {
            // The request's channels that must be copied to the caller are
            // mixed into its buffers as well as the unit's own; when all of
            // them were, the request is filled.
            if (!compute(ctx))
                ctx.handOnOrCopy(request_.data(), span.count);
            return status::ok;
        }
        ctx.handOnOrCopy(handOn_.data() + span.first, span.count);
        return status::ok;
    }

    // What render hands on for a request of the cycle already computed
    // (null when it would compute).
    // REAL-TIME
    const float* const* held(Element element, const TimeStamp& ts, std::uint32_t frames) const noexcept
    {
        if (element >= outputs_.size() || frames > maxFrames_ || !sameCycle(ts, frames))
            return nullptr;
        return handOn_.data() + outputs_[element].first;
    }

private:
    // The crosspoints of one output channel that are not 0, as of `version`.
    void readColumn(std::uint32_t j, std::uint32_t version) noexcept
    {
        columnSeen_[j] = version;
        Cross* column = columns_.data() + std::size_t(j) * totalIn_;
        std::uint32_t n = 0;
        tables_.cross.forEachInColumn(j, totalIn_, [&](std::size_t i, float g) {
            if (g != 0.0f)
                column[n++] = {std::uint32_t(i), g};
        });
        columnSize_[j] = n;
        listTerms(j);
    }

    // The terms of one output channel's sum from its crosspoints and the
    // levels: each overall gain once per change rather than once per cycle.
    void listTerms(std::uint32_t j) noexcept
    {
        const float outGain = outGain_[j];
        const Cross* column = columns_.data() + std::size_t(j) * totalIn_;
        Term* terms = terms_.data() + std::size_t(j) * totalIn_;
        std::uint32_t n = 0;
        for (std::uint32_t k = 0; outGain != 0.0f && k < columnSize_[j]; ++k) {
            const Cross& c = column[k];
            const float inGain = inVolume_[c.in];
            if (!inEnabled_[inElement_[c.in]] || inGain == 0.0f)
                continue;
            if (const float g = inGain * c.g * outGain; g != 0.0f)
                terms[n++] = {c.in, g};
        }
        OutputMix& mix = mixes_[j];
        mix.terms = terms;
        mix.count = n;
        mix.handOn = n == 0 ? OutputMix::silent : n == 1 && terms[0].g == 1.0f ? terms[0].in : OutputMix::mixed;
        mix.once = n > 0 ? mixFunction<false>(n) : nullptr;
        mix.twice = n > 0 ? mixFunction<true>(n) : nullptr;
    }

    // Volumes, enables and master, as of `version`.
    void readLevels(std::uint32_t version) noexcept
    {
        levelsSeen_ = version;
        for (std::uint32_t i = 0; i < totalIn_; ++i)
            inVolume_[i] = tables_.inputVolume.get(i);
        for (std::uint32_t e = 0; e < inputs_.size(); ++e)
            inEnabled_[e] = tables_.inputEnable.get(e) != 0.0f;
        const float master = tables_.master.load(std::memory_order_relaxed);
        for (std::uint32_t o = 0; o < outputs_.size(); ++o) {
            const ElementSpan& span = outputs_[o];
            const float enable = tables_.outputEnable.get(o) != 0.0f ? 1.0f : 0.0f;
            for (std::uint32_t j = span.first; j < span.first + span.count; ++j)
                outGain_[j] = enable * master * tables_.outputVolume.get(j);
        }
        for (std::uint32_t j = 0; j < totalOut_; ++j)
            listTerms(j);
    }

    // Brings the copy of the gains up to date with what was written since.
    void refreshGains() noexcept
    {
        if (const std::uint32_t v = tables_.levelsVersion.load(std::memory_order_acquire); v != levelsSeen_)
            readLevels(v);
        if (const std::uint32_t v = tables_.crossVersion.load(std::memory_order_acquire); v != crossSeen_) {
            crossSeen_ = v;
            for (std::uint32_t j = 0; j < totalOut_; ++j)
                if (const std::uint32_t c = columnVersion_[j]->load(std::memory_order_acquire); c != columnSeen_[j])
                    readColumn(j, c);
        }
    }

    // How each input is pulled, learnt again when the graph's connections,
    // the unit's render state or the enables changed: the chain behind an
    // input and what feeds it (a pull runs the chain flat from this list, and
    // asking ahead reads it rather than walking the plan every cycle), and for
    // an input with no chain, its source or render callback and its buffers.
    // REAL-TIME
    void listInputs(const RenderContext& ctx) noexcept
    {
        const std::uint64_t plan = ctx.planId();
        const std::uint64_t state = ctx.stateId();
        if (plan == chainsPlan_ && state == feedsState_ && enablesSeen_ == levelsSeen_)
            return;
        for (std::uint32_t e = 0; e < chains_.size(); ++e) {
            InputPull& pull = pulls_[e];
            if (plan != chainsPlan_)
                ctx.inputChain(e, chains_[e]);
            if (!ctx.inputFeed(e, pull.feed))
                pull.feed = {};
            if (!inEnabled_[e] || pull.count == 0 || !pull.feed.list)
                pull.kind = PullKind::silent;
            else if (chains_[e].length != 0)
                pull.kind = PullKind::flat;
            else if (pull.count == 1 && !pull.feed.source && pull.feed.proc && pull.feed.list->count == 1)
                pull.kind = PullKind::monoCallback;
            else
                pull.kind = PullKind::fed;
        }
        chainsPlan_ = plan;
        feedsState_ = state;
        enablesSeen_ = levelsSeen_;
    }

    // What each chain's units read beside their objects (renderMemory),
    // listed again when the chains or what some unit reads changed.
    // REAL-TIME
    void listAhead() noexcept
    {
        const std::uint64_t serial = Unit::renderMemorySerial();
        if (aheadPlan_ == chainsPlan_ && aheadSerial_ == serial)
            return;
        // Each chain's entries right after the last one's: a cycle reads the
        // lists one after another, and no more of them than are in use.
        std::uint32_t units = 0, regions = 0;
        for (std::uint32_t e = 0; e < chains_.size(); ++e) {
            AheadList& a = ahead_[e];
            const RenderContext::InputChain& c = chains_[e];
            std::copy_n(c.units, c.length, aheadUnits_.data() + units);
            const void** const r = aheadRegions_.data() + regions;
            std::uint32_t n = 0;
            for (const Unit* u : c.span())
                n += u->renderMemory(r + n);
            if (n % 2 != 0) { // prefetchChain takes two a step
                r[n] = r[n - 1];
                ++n;
            }
            a = {units, c.length, regions, n};
            units += c.length;
            regions += n;
        }
        aheadPlan_ = chainsPlan_;
        aheadSerial_ = serial;
    }

    // Asks for the memory a pull of input `e` reads.
    // REAL-TIME
    [[gnu::noinline]] void prefetchAhead(std::uint32_t e) const noexcept
    {
        const AheadList& a = ahead_[e];
        RenderContext::prefetchChain({aheadUnits_.data() + a.firstUnit, a.unitCount},
                                     {aheadRegions_.data() + a.firstRegion, a.regionCount});
    }

    // What a pull gave: the input's buffers (null for none) and whether its
    // samples stay until the next computation.
    struct Pulled {
        const BufferList* buffers = nullptr;
        bool stable = false;
    };
    // Pulls every input element once (see compute), asking ahead where
    // Ahead.
    // REAL-TIME
    template <bool Ahead>
    void pullInputs(RenderContext& ctx, std::uint32_t elements) noexcept
    {
        // What the loop reads of this object, held in registers across the
        // pulls (a source could reach the object, as far as the compiler
        // knows).
        const float* const silence = silence_.data();
        const float** const inPtr = inPtr_.data();
        std::uint8_t* const inOwned = owned_.data();
        const InputPull* const pulls = pulls_.data();
        const RenderContext::InputChain* const chains = chains_.data();
        for (std::uint32_t e = 0; e < elements; ++e) {
            if constexpr (Ahead)
                if (e + 1 < elements)
                    prefetchAhead(e + 1);
            const InputPull& pull = pulls[e];
            if (pull.kind == PullKind::flat) {
                const BufferList* in = nullptr;
                bool stable = false;
                if (ctx.pullInputFlat(pull.feed, chains[e], in, stable) != status::ok)
                    in = nullptr;
                takeChannels(pull.first, pull.count, in, stable, silence, inPtr, inOwned);
                continue;
            }
            if (pull.kind != PullKind::monoCallback) {
                pullOther(ctx, e);
                continue;
            }
            // One channel from its render callback, read where the callback
            // left it.
            const float* x = nullptr;
            bool stable = false;
            if (ctx.pullFedMono(pull.feed, x, stable) != status::ok || !x) {
                x = silence;
                stable = false;
            }
            inPtr[pull.first] = x;
            inOwned[pull.first] = stable;
        }
    }

    // The channels of an input from what its pull gave (`in`: null for none).
    // REAL-TIME
    static void takeChannels(std::uint32_t first, std::uint32_t count, const BufferList* in, bool stable,
                             const float* silence, const float** inPtr, std::uint8_t* inOwned) noexcept
    {
        // Read once: a store to `owned` could be one to anything, as far as
        // the compiler knows.
        const float** const ptr = inPtr + first;
        std::uint8_t* const owned = inOwned + first;
        std::uint32_t c = 0;
        if (in) {
            const AudioBuffer* const buffers = in->buffers;
            for (const std::uint32_t n = std::min(count, in->count); c < n; ++c) {
                const auto* x = static_cast<const float*>(buffers[c].data);
                ptr[c] = x ? x : silence;
                owned[c] = x && stable;
            }
        }
        for (; c < count; ++c) {
            ptr[c] = silence;
            owned[c] = 0;
        }
    }

    // An input pulled otherwise than from a one-channel render callback or
    // through its chain run flat.
    // REAL-TIME
    [[gnu::noinline]] void pullOther(RenderContext& ctx, std::uint32_t e) noexcept
    {
        const InputPull& pull = pulls_[e];
        Pulled got;
        switch (pull.kind) {
        case PullKind::silent:
            break;
        case PullKind::monoCallback:
        case PullKind::flat:
            return; // pulled in pullInputs
        case PullKind::fed: {
            // An input with no chain in the graph behind it is pulled as is,
            // without a flat run's checks.
            const BufferList* in = nullptr;
            bool stable = false;
            if (ctx.pullFed(pull.feed, in, stable) == status::ok)
                got = {in, stable};
            break;
        }
        }
        takeChannels(pull.first, pull.count, got.buffers, got.stable, silence_.data(), inPtr_.data(), owned_.data());
    }

    bool sameCycle(const TimeStamp& ts, std::uint32_t frames) const
    {
        if (!valid_ || frames != frames_ ||
            generation_ != tables_.resetGeneration.load(std::memory_order_acquire))
            return false;
        if (ts.flags & timeStampFlags::sampleTimeValid)
            return (flags_ & timeStampFlags::sampleTimeValid) && ts.sampleTime == sampleTime_;
        if (ts.flags & timeStampFlags::hostTimeValid)
            return (flags_ & timeStampFlags::hostTimeValid) && ts.hostTime == hostTime_;
        return false; // no usable time: every pull is a cycle of its own
    }

    // Pulls the inputs and mixes every output; whether that filled every
    // channel of the request in the caller's own buffers.
    // REAL-TIME
    bool compute(RenderContext& ctx)
    {
        const std::uint32_t frames = ctx.frames;
        generation_ = tables_.resetGeneration.load(std::memory_order_acquire);
        refreshGains();
        if (frames != ballistics_.frames)
            ballistics_ = Ballistics(sampleRate_, frames);

        // Pull every enabled input element once. An input without a source, or
        // one whose source fails, is mixed as silence. A source that holds its
        // samples already hands them on rather than copying them here. A
        // channel whose samples stay as they are until the next computation
        // (`owned`: written into this unit's own buffer, or handed on by a
        // source) may itself be handed on without a copy.
        // With more units behind the inputs than the caches keep, the memory
        // the next one's pull reads is asked for while this one is pulled,
        // along the chains listed for this plan.
        const auto elements = std::uint32_t(inputs_.size());
        const bool ahead = elements > 2 && ctx.inputChainsOutgrowCaches();
        listInputs(ctx);
        if (ahead) {
            listAhead();
            prefetchAhead(0);
            pullInputs<true>(ctx, elements);
        } else {
            pullInputs<false>(ctx, elements);
        }

        // Meters are gone over only while one of them may be awake: not while
        // every one slept in the last cycle and nothing woke one since.
        const std::uint32_t wakes = tables_.meterWakes.load(std::memory_order_acquire);
        const bool metersAsleep = wakes == wakesSeen_ && metersAsleep_;
        bool anyAwake = false;
        if (!metersAsleep && tables_.inputMetering.load(std::memory_order_relaxed)) {
            for (std::uint32_t i = 0; i < totalIn_; ++i) {
                Meter& m = *inMeters_[i];
                if (!ballistics_.awake(m))
                    continue;
                anyAwake = true;
                float meanSquare = 0, peak = 0;
                if (inPtr_[i] != silence_.data()) {
                    measure(inPtr_[i], frames, meanSquare, peak);
                    meanSquare *= inVolume_[i] * inVolume_[i];
                    peak *= std::fabs(inVolume_[i]);
                }
                ballistics_.apply(m, meanSquare, peak);
            }
        }

        // Every output channel, the request's into the caller's buffers as
        // well where they must be copied there (`targets`: null but for
        // those).
        const ElementSpan& request = outputs_[ctx.element];
        float** const targets = targets_.data();
        // Every channel of the request mixed into the caller's buffer.
        bool filled = ctx.copyTargets(targets + request.first) == request.count;
        const OutputMix* const mixes = mixes_.data();
        const float** const handOn = handOn_.data();
        const float* const* const inPtr = inPtr_.data();
        const std::uint8_t* const inOwned = owned_.data();
        for (std::uint32_t j = 0, outs = totalOut_; j < outs; ++j) {
            const OutputMix& mix = mixes[j];
            float* const target = targets[j];
            if (mix.handOn != OutputMix::mixed) [[unlikely]] {
                // Silence, or one input at unity gain, handed on where that
                // input's samples stay.
                if (mix.handOn == OutputMix::silent || inOwned[mix.handOn]) {
                    handOn[j] = mix.handOn == OutputMix::silent ? nullptr : inPtr[mix.handOn];
                    filled = filled && j - request.first >= request.count;
                    continue;
                }
            }
            (target ? mix.twice : mix.once)(mix.row, target, mix.terms, inPtr, mix.count, frames);
            handOn[j] = mix.row;
        }
        if (!filled) {
            // Where each channel of the request is: in the caller's buffer
            // where it was mixed there.
            for (std::uint32_t c = 0; c < request.count; ++c) {
                const std::uint32_t j = request.first + c;
                request_[c] = targets[j] && handOn[j] == mixes[j].row ? targets[j] : handOn[j];
            }
        }
        std::fill_n(targets + request.first, request.count, nullptr);

        if (!metersAsleep && tables_.outputMetering.load(std::memory_order_relaxed)) {
            for (std::uint32_t j = 0; j < totalOut_; ++j) {
                Meter& m = *outMeters_[j];
                if (ballistics_.awake(m)) {
                    anyAwake = true;
                    float meanSquare = 0, peak = 0;
                    if (handOn_[j])
                        measure(handOn_[j], frames, meanSquare, peak);
                    ballistics_.apply(m, meanSquare, peak);
                }
            }
        }

        wakesSeen_ = wakes;
        metersAsleep_ = !anyAwake;
        valid_ = true;
        frames_ = frames;
        flags_ = ctx.timeStamp.flags;
        sampleTime_ = ctx.timeStamp.sampleTime;
        hostTime_ = ctx.timeStamp.hostTime;
        return filled;
    }

    struct Cross {
        std::uint32_t in;
        float g;
    };

    Tables& tables_;
    std::uint32_t maxFrames_ = 0;
    std::uint32_t stride_ = 0;
    std::uint32_t totalIn_ = 0;
    std::uint32_t totalOut_ = 0;
    double sampleRate_ = 0;
    std::vector<ElementSpan> inputs_;
    std::vector<ElementSpan> outputs_;
    std::vector<Meter*> inMeters_;
    std::vector<Meter*> outMeters_;
    std::vector<std::atomic<std::uint32_t>*> columnVersion_;

    // The copy of the gains.
    std::vector<float> inVolume_;            // per input channel
    std::vector<std::uint8_t> inEnabled_;    // per input element
    std::vector<std::uint32_t> inElement_;   // per input channel: its element
    std::vector<float> outGain_;             // per output channel: enable x master x volume
    std::vector<Cross> columns_;             // per output channel, totalIn_ places
    std::vector<std::uint32_t> columnSize_;  // crosspoints in use per output channel
    std::vector<Term> terms_;                // per output channel, totalIn_ places: its sum
    // Per output channel, how a cycle mixes it: its terms, the mix for their
    // count (once, or also into a second buffer), its row of the unit's
    // output, and whether it is silent or one input at unity gain (then
    // handed on where that input's samples stay). The input handed on is
    // kept here, so that a cycle handing on reads no term: the terms of
    // each output lie a row of the whole table apart.
    struct OutputMix {
        static constexpr std::uint32_t mixed = 0xFFFFFFFFu;  // summed from its terms
        static constexpr std::uint32_t silent = 0xFFFFFFFEu; // no term: silence
        const Term* terms = nullptr;
        MixFunction once = nullptr;
        MixFunction twice = nullptr;
        float* row = nullptr;
        std::uint32_t count = 0;
        std::uint32_t handOn = mixed; // else silent, or the input channel handed on
    };
    std::vector<OutputMix> mixes_;
    std::vector<std::uint32_t> columnSeen_;  // the version each column was read at
    std::uint32_t levelsSeen_ = 0;
    std::uint32_t crossSeen_ = 0;
    Ballistics ballistics_;

    // One computation.
    std::vector<const float*> inPtr_;   // per input channel: its samples, or silence
    std::vector<float> silence_;        // a row of zeros for inputs that gave none
    std::vector<const float*> handOn_; // per output channel: its samples, null for silence
    // For the request that computes: per output channel, the caller's buffer
    // where its samples must be copied (else null; null but while it
    // computes), and per channel of the request, where they are.
    std::vector<float*> targets_;
    std::vector<const float*> request_;
    std::vector<float> outData_;
    std::vector<std::uint8_t> owned_;   // per input channel: its samples stay until the next computation

    // For flat pulls and for asking ahead with many inputs: the chain behind
    // each input, as the plan `chainsPlan_` has it.
    std::vector<RenderContext::InputChain> chains_;
    std::uint64_t chainsPlan_ = 0;
    // For asking ahead: per input, its chain's units and the regions they
    // listed (padded to an even count), as of the plan `aheadPlan_` and
    // Unit::renderMemorySerial() `aheadSerial_`: where they start in the
    // lists of every chain's (room for the longest chains, kept from the
    // configuration on), and how many.
    struct AheadList {
        std::uint32_t firstUnit = 0, unitCount = 0, firstRegion = 0, regionCount = 0;
    };
    static constexpr std::size_t aheadRegionsPerChain = RenderContext::maxInputChain * Unit::maxRenderRegions + 1;
    std::vector<AheadList> ahead_;
    std::vector<Unit*> aheadUnits_;
    std::vector<const void*> aheadRegions_;
    std::uint64_t aheadPlan_ = 0;
    std::uint64_t aheadSerial_ = 0;
    // Per input element, what a cycle reads to pull it, in one line: how
    // (as of the plan `chainsPlan_`, the render state `feedsState_` and the
    // enables of `enablesSeen_`) and its channels.
    enum class PullKind : std::uint8_t {
        silent,       // disabled, or no channels
        flat,         // a chain runs flat behind it
        monoCallback, // one channel from its render callback
        fed,          // any other: through its source or callback
    };
    struct alignas(64) InputPull {
        RenderContext::InputFeed feed;
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        PullKind kind = PullKind::silent;
    };
    std::vector<InputPull> pulls_;
    std::uint64_t feedsState_ = 0;
    std::uint32_t enablesSeen_ = 0;

    // Whether every meter slept in the last computation, and meterWakes then.
    bool metersAsleep_ = false;
    std::uint32_t wakesSeen_ = 0;

    // The computation handed on.
    bool valid_ = false;
    std::uint32_t frames_ = 0;
    std::uint32_t flags_ = 0;
    std::uint32_t generation_ = 0;
    double sampleTime_ = 0;
    std::uint64_t hostTime_ = 0;
};
// ---------------------------------------------------------------------------

MatrixMixer::MatrixMixer(const ComponentDescription& description) : UnitBase(description, 1, 1)
{
    setScopeDynamic(Scope::input, maxElements);
    setScopeDynamic(Scope::output, maxElements);

    ParameterDef volume;
    volume.name = "Volume";
    volume.unit = parameterUnit::linearGain;
    volume.minValue = 0;
    volume.maxValue = 4;
    volume.defaultValue = 1;
    addParameter(parameter::matrixVolume, Scope::global, volume);

    ParameterDef enable;
    enable.name = "Enable";
    enable.unit = parameterUnit::boolean;
    enable.minValue = 0;
    enable.maxValue = 1;
    enable.defaultValue = 1;
    addParameter(parameter::matrixEnable, Scope::input, enable);
    addParameter(parameter::matrixEnable, Scope::output, enable);

    ParameterDef level;
    level.unit = parameterUnit::decibels;
    level.minValue = meterFloorDB;
    level.maxValue = 24;
    level.defaultValue = meterFloorDB;
    level.readOnly = true;
    level.name = "Post Average Power";
    addParameter(parameter::matrixPostAveragePower, Scope::global, level);
    level.name = "Post Peak Hold Level";
    addParameter(parameter::matrixPostPeakHoldLevel, Scope::global, level);

    layoutChanged();
}

MatrixMixer::~MatrixMixer() = default;

std::uint32_t MatrixMixer::channelTotal(Scope scope) const
{
    std::uint32_t total = 0;
    for (const std::uint32_t channels : channelCounts(scope))
        total += channels;
    return total;
}

// Makes every channel and element of the present layout addressable.
void MatrixMixer::layoutChanged()
{
    // Read from the base before taking our lock: the base calls validateFormat
    // with its own lock held. One read per side: a mixer of many elements
    // changes its layout once per element while a console is built.
    std::vector<std::uint32_t> inWidths = channelCounts(Scope::input);
    std::vector<std::uint32_t> outWidths = channelCounts(Scope::output);
    const auto inElements = std::uint32_t(inWidths.size());
    const auto outElements = std::uint32_t(outWidths.size());
    std::uint32_t inTotal = 0, outTotal = 0;
    for (const std::uint32_t w : inWidths)
        inTotal += w;
    for (const std::uint32_t w : outWidths)
        outTotal += w;
    const std::uint32_t inChannels = std::min(inTotal, maxChannels);
    const std::uint32_t outChannels = std::min(outTotal, maxChannels);
    {
        std::lock_guard lock(widthsMutex_);
        inputWidths_ = std::move(inWidths);
        outputWidths_ = std::move(outWidths);
    }

    ensureTables(inChannels, outChannels, inElements, outElements);

    tables_.inputChannels.store(inChannels, std::memory_order_release);
    tables_.outputChannels.store(outChannels, std::memory_order_release);
    tables_.inputElements.store(inElements, std::memory_order_release);
    tables_.outputElements.store(outElements, std::memory_order_release);
}

void MatrixMixer::ensureTables(std::uint32_t inChannels, std::uint32_t outChannels, std::uint32_t inElements,
                               std::uint32_t outElements)
{
    tables_.cross.ensure(inChannels, outChannels);
    tables_.inputVolume.ensure(inChannels);
    tables_.outputVolume.ensure(outChannels);
    tables_.inputEnable.ensure(inElements);
    tables_.outputEnable.ensure(outElements);
    tables_.inputMeters.ensure(inChannels, [](Meter& m) { m.clear(); });
    tables_.outputMeters.ensure(outChannels, [](Meter& m) { m.clear(); });
    tables_.meterWakes.fetch_add(1, std::memory_order_release);
    tables_.columnVersions.ensure(outChannels, [](std::atomic<std::uint32_t>& v) { v.store(0); });
}

Status MatrixMixer::validateFormat(Scope scope, Element element, const StreamDescription& fmt) const
{
    if (Status s = UnitBase::validateFormat(scope, element, fmt))
        return s;
    if (isSide(scope)) {
        std::lock_guard lock(widthsMutex_);
        const auto& widths = scope == Scope::input ? inputWidths_ : outputWidths_;
        std::uint32_t total = fmt.channelsPerFrame;
        for (Element e = 0; e < widths.size(); ++e)
            if (e != element)
                total += widths[e];
        if (total > maxChannels)
            return status::formatNotSupported;
    }
    return status::ok;
}

Status MatrixMixer::createKernel(const Configuration& config, std::unique_ptr<Kernel>& kernel)
{
    std::uint32_t totalIn = 0, totalOut = 0;
    for (const ElementConfig& e : config.inputs)
        totalIn += e.format.channelsPerFrame;
    for (const ElementConfig& e : config.outputs)
        totalOut += e.format.channelsPerFrame;
    if (totalIn > maxChannels || totalOut > maxChannels)
        return status::formatNotSupported;
    // The render thread only touches channels that exist in the tables.
    ensureTables(totalIn, totalOut, std::uint32_t(config.inputs.size()), std::uint32_t(config.outputs.size()));
    auto k = std::make_unique<MixKernel>(tables_, config);
    k->attach();
    kernel = std::move(k);
    return status::ok;
}

Status MatrixMixer::process(RenderContext& ctx)
{
    auto* k = ctx.kernel<MixKernel>();
    if (!k)
        return status::uninitialized;
    return k->render(ctx);
}

// REAL-TIME
const float* const* MatrixMixer::heldOutput(Kernel* kernel, Element output, const TimeStamp& timeStamp,
                                            std::uint32_t frames) const noexcept
{
    const auto* k = static_cast<const MixKernel*>(kernel);
    return k ? k->held(output, timeStamp, frames) : nullptr;
}

void MatrixMixer::onReset()
{
    const std::uint32_t in = tables_.inputChannels.load(std::memory_order_acquire);
    const std::uint32_t out = tables_.outputChannels.load(std::memory_order_acquire);
    for (std::uint32_t i = 0; i < in; ++i)
        if (Meter* m = tables_.inputMeters.find(i))
            m->clear();
    for (std::uint32_t j = 0; j < out; ++j)
        if (Meter* m = tables_.outputMeters.find(j))
            m->clear();
    tables_.meterWakes.fetch_add(1, std::memory_order_release);
    tables_.resetGeneration.fetch_add(1, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------
// Properties

Status MatrixMixer::getPropertyInfo(PropertyID id, Scope scope, Element element, std::uint32_t* size,
                                    bool* writable)
{
    switch (id) {
    case property::meteringMode:
        if (!isSide(scope))
            return status::invalidScope;
        if (element != 0)
            return status::invalidElement;
        if (size)
            *size = sizeof(std::uint32_t);
        if (writable)
            *writable = true;
        return status::ok;
    case property::matrixDimensions:
    case property::matrixLevels: {
        if (scope != Scope::global)
            return status::invalidScope;
        if (size) {
            const std::uint32_t in = tables_.inputChannels.load(std::memory_order_acquire);
            const std::uint32_t out = tables_.outputChannels.load(std::memory_order_acquire);
            *size = id == property::matrixDimensions ? 2 * sizeof(std::uint32_t)
                                                      : std::uint32_t(sizeof(Float32) * (in + 1) * (out + 1));
        }
        if (writable)
            *writable = false;
        return status::ok;
    }
    default:
        return UnitBase::getPropertyInfo(id, scope, element, size, writable);
    }
}

Status MatrixMixer::getProperty(PropertyID id, Scope scope, Element element, void* data, std::uint32_t* size)
{
    switch (id) {
    case property::meteringMode: {
        if (!isSide(scope))
            return status::invalidScope;
        if (element != 0)
            return status::invalidElement;
        if (!data || !size || *size < sizeof(std::uint32_t))
            return status::badArgument;
        const auto& flag = scope == Scope::input ? tables_.inputMetering : tables_.outputMetering;
        const std::uint32_t on = flag.load(std::memory_order_relaxed) ? 1 : 0;
        std::memcpy(data, &on, sizeof on);
        *size = sizeof on;
        return status::ok;
    }
    case property::matrixDimensions: {
        if (scope != Scope::global)
            return status::invalidScope;
        if (!data || !size || *size < 2 * sizeof(std::uint32_t))
            return status::badArgument;
        const std::uint32_t dims[2] = {tables_.inputChannels.load(std::memory_order_acquire),
                                       tables_.outputChannels.load(std::memory_order_acquire)};
        std::memcpy(data, dims, sizeof dims);
        *size = sizeof dims;
        return status::ok;
    }
    case property::matrixLevels: {
        if (scope != Scope::global)
            return status::invalidScope;
        if (!data || !size)
            return status::badArgument;
        const std::uint32_t in = tables_.inputChannels.load(std::memory_order_acquire);
        const std::uint32_t out = tables_.outputChannels.load(std::memory_order_acquire);
        std::vector<Float32> levels(std::size_t(in + 1) * (out + 1));
        Float32* cell = levels.data();
        for (std::uint32_t i = 0; i < in; ++i) {
            for (std::uint32_t j = 0; j < out; ++j)
                *cell++ = tables_.cross.get(i, j);
            *cell++ = tables_.inputVolume.get(i);
        }
        for (std::uint32_t j = 0; j < out; ++j)
            *cell++ = tables_.outputVolume.get(j);
        *cell = tables_.master.load(std::memory_order_relaxed);
        const std::uint32_t bytes = std::min<std::uint32_t>(*size, std::uint32_t(levels.size() * sizeof(Float32)));
        std::memcpy(data, levels.data(), bytes - bytes % sizeof(Float32));
        *size = bytes - bytes % sizeof(Float32);
        return status::ok;
    }
    default:
        return UnitBase::getProperty(id, scope, element, data, size);
    }
}

Status MatrixMixer::setProperty(PropertyID id, Scope scope, Element element, const void* data, std::uint32_t size)
{
    switch (id) {
    case property::meteringMode: {
        if (!isSide(scope))
            return status::invalidScope;
        if (element != 0)
            return status::invalidElement;
        if (!data || size < sizeof(std::uint32_t))
            return status::badArgument;
        std::uint32_t on = 0;
        std::memcpy(&on, data, sizeof on);
        auto& flag = scope == Scope::input ? tables_.inputMetering : tables_.outputMetering;
        flag.store(on != 0, std::memory_order_relaxed);
        // Meters that stop read silence, not the last level they saw; meters
        // switched on measure until they have gone unread for a while.
        auto& meters = scope == Scope::input ? tables_.inputMeters : tables_.outputMeters;
        const std::uint32_t n = (scope == Scope::input ? tables_.inputChannels : tables_.outputChannels)
                                    .load(std::memory_order_acquire);
        for (std::uint32_t c = 0; c < n; ++c) {
            if (Meter* m = meters.find(c)) {
                if (on)
                    m->idleFrames.store(0, std::memory_order_relaxed);
                else
                    m->clear();
            }
        }
        tables_.meterWakes.fetch_add(1, std::memory_order_release);
        propertyChanged(id, scope, element);
        return status::ok;
    }
    case property::matrixDimensions:
    case property::matrixLevels:
        return scope == Scope::global ? status::propertyNotWritable : status::invalidScope;
    case property::elementCount: {
        if (!isSide(scope))
            break;
        const LayoutChange change(tables_);
        const std::uint32_t before = elementCount(scope);
        Status s = UnitBase::setProperty(id, scope, element, data, size);
        if (s != status::ok)
            return s;
        if (channelTotal(scope) > maxChannels) {
            UnitBase::setProperty(id, scope, element, &before, sizeof before);
            layoutChanged();
            return status::invalidPropertyValue;
        }
        layoutChanged();
        return status::ok;
    }
    case property::streamFormat: {
        const LayoutChange change(tables_);
        Status s = UnitBase::setProperty(id, scope, element, data, size);
        if (s == status::ok)
            layoutChanged();
        return s;
    }
    default:
        break;
    }
    return UnitBase::setProperty(id, scope, element, data, size);
}

// ---------------------------------------------------------------------------
// Parameters

Status MatrixMixer::readLevel(ParameterID id, Element element, Float32& value) const
{
    const std::uint32_t in = element >> 16;
    const std::uint32_t out = element & channelField;
    const bool average = id == parameter::matrixPostAveragePower;
    if (element == masterElement)
        return status::invalidElement;

    Meter* m = nullptr;
    float gain = 1.0f;
    if (in == channelField) {
        if (out >= tables_.outputChannels.load(std::memory_order_acquire))
            return status::invalidElement;
        m = tables_.outputMeters.find(out);
    } else {
        if (in >= tables_.inputChannels.load(std::memory_order_acquire))
            return status::invalidElement;
        if (out != channelField) {
            if (out >= tables_.outputChannels.load(std::memory_order_acquire))
                return status::invalidElement;
            gain = std::fabs(tables_.cross.get(in, out));
        }
        m = tables_.inputMeters.find(in);
    }
    if (!m)
        return status::invalidElement;
    if (!m->read.load(std::memory_order_relaxed)) {
        m->read.store(true, std::memory_order_relaxed); // keeps it measuring, or wakes it
        tables_.meterWakes.fetch_add(1, std::memory_order_release);
    }
    value = average ? powerToDB(m->power.load(std::memory_order_relaxed) * gain * gain)
                    : amplitudeToDB(m->peak.load(std::memory_order_relaxed) * gain);
    return status::ok;
}

Status MatrixMixer::getParameter(ParameterID id, Scope scope, Element element, Float32& value)
{
    switch (id) {
    case parameter::matrixVolume: {
        if (scope != Scope::global)
            return status::invalidScope;
        if (element == masterElement) {
            value = tables_.master.load(std::memory_order_relaxed);
            return status::ok;
        }
        const std::uint32_t in = element >> 16;
        const std::uint32_t out = element & channelField;
        const std::uint32_t ins = tables_.inputChannels.load(std::memory_order_acquire);
        const std::uint32_t outs = tables_.outputChannels.load(std::memory_order_acquire);
        if (in == channelField) {
            if (out >= outs)
                return status::invalidElement;
            value = tables_.outputVolume.get(out);
        } else if (out == channelField) {
            if (in >= ins)
                return status::invalidElement;
            value = tables_.inputVolume.get(in);
        } else {
            if (in >= ins || out >= outs)
                return status::invalidElement;
            value = tables_.cross.get(in, out);
        }
        return status::ok;
    }
    case parameter::matrixEnable: {
        if (!isSide(scope))
            return status::invalidScope;
        const bool input = scope == Scope::input;
        const auto& count = input ? tables_.inputElements : tables_.outputElements;
        if (element >= count.load(std::memory_order_acquire))
            return status::invalidElement;
        value = (input ? tables_.inputEnable : tables_.outputEnable).get(element);
        return status::ok;
    }
    case parameter::matrixPostAveragePower:
    case parameter::matrixPostPeakHoldLevel:
        if (scope != Scope::global)
            return status::invalidScope;
        return readLevel(id, element, value);
    default:
        return UnitBase::getParameter(id, scope, element, value);
    }
}

Status MatrixMixer::setParameter(ParameterID id, Scope scope, Element element, Float32 value,
                                 std::uint32_t bufferOffset)
{
    switch (id) {
    case parameter::matrixVolume: {
        if (scope != Scope::global)
            return status::invalidScope;
        if (!std::isfinite(value))
            return status::badArgument;
        if (element == masterElement) {
            tables_.master.store(value, std::memory_order_relaxed);
            tables_.levelsVersion.fetch_add(1, std::memory_order_release);
            return status::ok;
        }
        const std::uint32_t in = element >> 16;
        const std::uint32_t out = element & channelField;
        const std::uint32_t ins = tables_.inputChannels.load(std::memory_order_acquire);
        const std::uint32_t outs = tables_.outputChannels.load(std::memory_order_acquire);
        bool stored = false;
        if (in == channelField) {
            stored = out < outs && tables_.outputVolume.set(out, value);
        } else if (out == channelField) {
            stored = in < ins && tables_.inputVolume.set(in, value);
        } else {
            stored = in < ins && out < outs && tables_.cross.set(in, out, value);
            if (stored) {
                if (auto* version = tables_.columnVersions.find(out))
                    version->fetch_add(1, std::memory_order_release);
                tables_.crossVersion.fetch_add(1, std::memory_order_release);
                return status::ok;
            }
        }
        if (!stored)
            return status::invalidElement;
        tables_.levelsVersion.fetch_add(1, std::memory_order_release);
        return status::ok;
    }
    case parameter::matrixEnable: {
        if (!isSide(scope))
            return status::invalidScope;
        if (!std::isfinite(value))
            return status::badArgument;
        const bool input = scope == Scope::input;
        const auto& count = input ? tables_.inputElements : tables_.outputElements;
        if (element >= count.load(std::memory_order_acquire))
            return status::invalidElement;
        const bool stored = (input ? tables_.inputEnable : tables_.outputEnable).set(element, value != 0 ? 1.0f : 0.0f);
        if (!stored)
            return status::invalidElement;
        tables_.levelsVersion.fetch_add(1, std::memory_order_release);
        return status::ok;
    }
    default:
        return UnitBase::setParameter(id, scope, element, value, bufferOffset);
    }
}

} // namespace korvo::units
