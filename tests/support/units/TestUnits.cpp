/*
 * Small audio units with predictable output for tests, with helpers that open and render them.
 * registerTestUnits puts a factory for each kind into the shared registry; a unit opened from
 * there declares its channels and parameters in its constructor and does its audio work in
 * process. Most process methods pull input 0, hand back a failed pull's status and then write
 * ctx.output; the DC, sine and instrument units generate their sound without input. What must last
 * between slices lives in a kernel (filter memory, sine position) or in the unit's own members
 * (the instrument's level, the captured samples).
 */
#include "tests/support/units/TestUnits.h"

#include "platform/core/Value.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

namespace korvo::testunits {

namespace {

// Captures the arguments by value, so the factory stays usable after registration returns and can
// make many units: each one is given its own copy of, say, the channel configurations.
template <class U, class... Args>
Component::Factory factory(Args... args)
{
    return [=](const Component& c) -> std::unique_ptr<Unit> { return std::make_unique<U>(c.description(), args...); };
}

// Fills every output channel whatever the input has: mono into stereo copies channel 0 and
// silences channel 1, surplus input channels are dropped, and a null input gives silence
// throughout. memmove rather than memcpy, as it also holds when input and output are the same
// memory.
void copyOrZero(BufferList& out, const BufferList* in, std::uint32_t frames)
{
    for (std::uint32_t c = 0; c < out.count; ++c) {
        if (in && c < in->count)
            std::memmove(out.channel(c), in->channel(c), frames * sizeof(float));
        else
            std::memset(out.channel(c), 0, frames * sizeof(float));
    }
}

} // namespace

void registerTestUnits()
{
    Registry::shared().ensureRegistered("korvo-test-units", [](Registry& r) {
        const std::uint32_t v = 0x10000;
        r.add(gain, "Korvo Test: Gain", factory<GainUnit>(), v);
        r.add(biquad, "Korvo Test: Low-pass", factory<BiquadUnit>(), v);
        r.add(dc, "Korvo Test: DC", factory<DCUnit>(), v);
        r.add(sine, "Korvo Test: Sine", factory<SineUnit>(), v);
        r.add(instrument, "Korvo Test: Instrument", factory<InstrumentUnit>(), v);
        r.add(sideChain, "Korvo Test: Side Chain", factory<SideChainUnit>(), v);
        r.add(failing, "Korvo Test: Failing", factory<FailingUnit>(), v);
        r.add(stateful, "Korvo Test: State", factory<StateUnit>(), v);
        r.add(capture, "Korvo Test: Capture", factory<CaptureUnit>(), v);
        // The three flags are publish, dynamicInputs and dynamicOutputs, in that order, here and
        // in the entries below.
        r.add(anyToSame, "Korvo Test: Any to Same",
              factory<PassThroughUnit>(std::vector<ChannelInfo>{{-1, -1}}, true, false, false), v);
        r.add(latent, "Korvo Test: Latent", factory<LatentUnit>(), v);
        r.add(oneToTwo, "Korvo Test: One to Two",
              factory<PassThroughUnit>(std::vector<ChannelInfo>{{1, 2}}, true, false, false), v);
        r.add(monoOrStereo, "Korvo Test: Mono or Stereo",
              factory<PassThroughUnit>(std::vector<ChannelInfo>{{1, 1}, {2, 2}}, true, false, false), v);
        r.add(twoToDynamic, "Korvo Test: Two to Dynamic",
              factory<PassThroughUnit>(std::vector<ChannelInfo>{{2, -8}}, true, false, true), v);
        r.add(anyDynamic, "Korvo Test: Any Dynamic",
              factory<PassThroughUnit>(std::vector<ChannelInfo>{{-1, -2}}, true, true, true), v);
        // With publish false the list is not used: the constructor leaves setSupportedNumChannels
        // uncalled, which is a different case from publishing an empty list.
        r.add(noConfigs, "Korvo Test: No Configurations",
              factory<PassThroughUnit>(std::vector<ChannelInfo>{}, false, false, false), v);
    });
}

// ---------------------------------------------------------------------------

PassThroughUnit::PassThroughUnit(const ComponentDescription& d, std::vector<ChannelInfo> configs, bool publish,
                                 bool dynamicInputs, bool dynamicOutputs)
    : UnitBase(d, 1, 1)
{
    if (publish)
        setSupportedNumChannels(std::move(configs));
    // Several registered components share this class, so the subtype picks out the one that also
    // declares layout tags, the same three on both sides.
    if (d.subType == anyToSame.subType)
        for (Scope s : {Scope::input, Scope::output})
            setSupportedLayoutTags(s, {layoutTag::mono, layoutTag::stereo, layoutTag::quadraphonic});
    if (dynamicInputs)
        setScopeDynamic(Scope::input, 16);
    if (dynamicOutputs)
        setScopeDynamic(Scope::output, 16);
}

// Input 0 feeds whichever output element is being rendered. A unit with no inputs at all is not an
// error: the pointer stays null and copyOrZero writes silence. A failed pull returns before the
// output is written.
Status PassThroughUnit::process(RenderContext& ctx)
{
    BufferList* in = nullptr;
    if (ctx.inputCount() > 0)
        if (Status s = ctx.pullInput(0, in); s != status::ok)
            return s;
    copyOrZero(ctx.output, in, ctx.frames);
    return status::ok;
}

// ---------------------------------------------------------------------------

LatentUnit::LatentUnit(const ComponentDescription& d) : PassThroughUnit(d, {{-1, -1}}, true, false, false)
{
    ParameterDef def;
    def.name = "Latency";
    def.unit = parameterUnit::milliseconds;
    def.minValue = 0;
    def.maxValue = 100;
    // The constant is in seconds and the parameter in milliseconds, hence the factor; process
    // divides by the same 1000.
    def.defaultValue = float(latentSeconds * 1000);
    addParameter(param::latencyMs, Scope::global, def);
    // Sets the latency already here, so that it agrees with the parameter's default before the
    // first render. After that a changed parameter reaches it only at the next process call.
    setLatency(latentSeconds);
}

// REAL-TIME
Status LatentUnit::process(RenderContext& ctx)
{
    // Whole milliseconds give the seconds exactly as latentSeconds is written.
    setLatency(double(parameterValue(param::latencyMs)) / 1000.0);
    // Only the latency the unit states changes: the samples pass through without being delayed by
    // it.
    return PassThroughUnit::process(ctx);
}

GainUnit::GainUnit(const ComponentDescription& d) : UnitBase(d, 1, 1)
{
    setSupportedNumChannels({{-1, -1}});
    ParameterDef def;
    def.name = "Gain";
    def.unit = parameterUnit::linearGain;
    def.minValue = 0;
    def.maxValue = 4;
    def.defaultValue = 1;
    addParameter(param::gain, Scope::global, def);
}

// Reads an input channel for each output channel without checking the input's count, so it depends
// on both sides having equally many. Each sample is read before its place is written, so source
// and destination may be the same buffer.
Status GainUnit::process(RenderContext& ctx)
{
    BufferList* in = nullptr;
    if (Status s = ctx.pullInput(0, in); s != status::ok)
        return s;
    // Read once, so one gain holds for the whole call and a new value takes effect as a step at
    // the start of a later one.
    const float g = parameterValue(param::gain);
    for (std::uint32_t c = 0; c < ctx.output.count; ++c) {
        const float* src = in->channel(c);
        float* dst = ctx.output.channel(c);
        for (std::uint32_t i = 0; i < ctx.frames; ++i)
            dst[i] = src[i] * g;
    }
    return status::ok;
}

// ---------------------------------------------------------------------------

namespace {
// Filter memory that carries over from one slice to the next; without it each slice boundary would
// restart the filter and be heard as a click.
struct BiquadKernel final : UnitBase::Kernel {
    double rate = 44100;
    std::vector<double> z1, z2; // per channel
};
} // namespace

BiquadUnit::BiquadUnit(const ComponentDescription& d) : UnitBase(d, 1, 1)
{
    setSupportedNumChannels({{-1, -1}});
    ParameterDef f;
    f.name = "Cut-off";
    f.unit = parameterUnit::hertz;
    f.minValue = 10;
    f.maxValue = 20000;
    f.defaultValue = 1000;
    addParameter(param::frequency, Scope::global, f);
    ParameterDef q;
    q.name = "Resonance";
    q.minValue = 0.1f;
    q.maxValue = 20;
    q.defaultValue = 0.70710678f;
    addParameter(param::q, Scope::global, q);
    setTailTime(0.01);
}

// Sizes the memory by the input's channels and takes the rate from the output. The zeros make a
// new kernel start as if silence had come before. With no input there are no channels, and process
// then filters nothing.
Status BiquadUnit::createKernel(const Configuration& config, std::unique_ptr<Kernel>& kernel)
{
    auto k = std::make_unique<BiquadKernel>();
    const std::uint32_t channels = config.inputs.empty() ? 0 : config.inputs[0].format.channelsPerFrame;
    k->rate = config.outputs.empty() ? 44100 : config.outputs[0].format.sampleRate;
    k->z1.assign(channels, 0);
    k->z2.assign(channels, 0);
    kernel = std::move(k);
    return status::ok;
}

// A second-order low-pass in transposed direct form II. The coefficients are worked out anew from
// the parameters on each call, while z1 and z2 persist in the kernel, so a parameter change keeps
// the filter's history.
Status BiquadUnit::process(RenderContext& ctx)
{
    BufferList* in = nullptr;
    if (Status s = ctx.pullInput(0, in); s != status::ok)
        return s;
    auto* k = ctx.kernel<BiquadKernel>();
    // Keeps the cut-off below half the sample rate, where the formula stops making sense: at 44100
    // Hz the limit is 19845, so the parameter's maximum of 20000 is lowered.
    const double f = std::clamp<double>(parameterValue(param::frequency), 10.0, 0.45 * k->rate);
    // The lower bound keeps the division by 2 * q away from zero.
    const double q = std::max<double>(parameterValue(param::q), 0.1);
    const double w = 2 * std::numbers::pi * f / k->rate;
    const double alpha = std::sin(w) / (2 * q);
    const double cw = std::cos(w);
    const double a0 = 1 + alpha;
    // Everything is divided by a0 so that the loop needs no division. The b terms then add up to
    // the same as 1 + a1 + a2, which gives a constant input a gain of exactly 1, rounding aside.
    const double b0 = (1 - cw) / 2 / a0, b1 = (1 - cw) / a0, b2 = b0;
    const double a1 = -2 * cw / a0, a2 = (1 - alpha) / a0;
    // Bounded by the kernel's channels too, as each needs its own z1 and z2.
    for (std::uint32_t c = 0; c < ctx.output.count && c < k->z1.size(); ++c) {
        const float* src = in->channel(c);
        float* dst = ctx.output.channel(c);
        double z1 = k->z1[c], z2 = k->z2[c];
        for (std::uint32_t i = 0; i < ctx.frames; ++i) {
            const double x = src[i];
            const double y = b0 * x + z1;
            // The order matters: z1 takes the old z2, which the next line replaces, and both need
            // the y just computed.
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            dst[i] = float(y);
        }
        k->z1[c] = z1;
        k->z2[c] = z2;
    }
    return status::ok;
}

// ---------------------------------------------------------------------------

DCUnit::DCUnit(const ComponentDescription& d) : UnitBase(d, 0, 1)
{
    setSupportedNumChannels({{0, -8}});
    setScopeDynamic(Scope::output, 8);
    ParameterDef level;
    level.name = "Level";
    level.minValue = -1e7f;
    level.maxValue = 1e7f;
    level.defaultValue = 1;
    addParameter(param::level, Scope::global, level);
    ParameterDef step;
    step.name = "Channel Step";
    step.minValue = -1e7f;
    step.maxValue = 1e7f;
    step.defaultValue = 0;
    addParameter(param::channelStep, Scope::global, step);
}

Status DCUnit::process(RenderContext& ctx)
{
    // Channels in the elements before this one; element 0 starts at 0.
    std::uint32_t first = 0;
    for (Element e = 0; e < ctx.element; ++e)
        first += ctx.outputFormat(e).channelsPerFrame;
    const float level = parameterValue(param::level);
    const float step = parameterValue(param::channelStep);
    for (std::uint32_t c = 0; c < ctx.output.count; ++c)
        std::fill_n(ctx.output.channel(c), ctx.frames, level + step * float(first + c));
    return status::ok;
}

// ---------------------------------------------------------------------------

namespace {
// The position is a count of frames rendered with this kernel, not the time stamp of the render
// call, so a new kernel starts the wave at zero again.
struct SineKernel final : UnitBase::Kernel {
    double rate = 44100;
    std::uint64_t frame = 0;
};
} // namespace

SineUnit::SineUnit(const ComponentDescription& d) : UnitBase(d, 0, 1)
{
    setSupportedNumChannels({{0, -1}});
    ParameterDef f;
    f.name = "Frequency";
    f.unit = parameterUnit::hertz;
    f.minValue = 1;
    f.maxValue = 20000;
    f.defaultValue = 440;
    addParameter(param::frequency, Scope::global, f);
    ParameterDef a;
    a.name = "Amplitude";
    a.unit = parameterUnit::linearGain;
    a.minValue = 0;
    a.maxValue = 1;
    a.defaultValue = 1;
    addParameter(param::amplitude, Scope::global, a);
}

// Depends on its arguments alone, so a test can compute the very values process writes. At 12000
// Hz and a rate of 48000, frame 0 gives 0 and frame 1 the full amplitude.
float SineUnit::sample(std::uint64_t n, double frequency, double amplitude, double rate)
{
    return float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(n) / rate));
}

Status SineUnit::createKernel(const Configuration& config, std::unique_ptr<Kernel>& kernel)
{
    auto k = std::make_unique<SineKernel>();
    k->rate = config.outputs[0].format.sampleRate;
    kernel = std::move(k);
    return status::ok;
}

Status SineUnit::process(RenderContext& ctx)
{
    auto* k = ctx.kernel<SineKernel>();
    const double f = parameterValue(param::frequency);
    const double a = parameterValue(param::amplitude);
    // With no output channels there is nothing to write, and both loops are skipped; the frame
    // count still moves on.
    float* first = ctx.output.count ? ctx.output.channel(0) : nullptr;
    // The frequency multiplies the whole frame count, so changing it between slices makes the
    // phase jump instead of bending smoothly.
    for (std::uint32_t i = 0; i < ctx.frames && first; ++i)
        first[i] = sample(k->frame + i, f, a, k->rate);
    // The wave is computed once and copied, so all channels are identical to the bit.
    for (std::uint32_t c = 1; c < ctx.output.count; ++c)
        std::memcpy(ctx.output.channel(c), first, ctx.frames * sizeof(float));
    k->frame += ctx.frames;
    return status::ok;
}

// ---------------------------------------------------------------------------

InstrumentUnit::InstrumentUnit(const ComponentDescription& d) : UnitBase(d, 1, 1)
{
    setSupportedNumChannels({{-1, -1}, {0, -1}});
}

// The acquire load pairs with the release store in handleMIDIEvent: whoever sees a count of n also
// sees the n entries before it complete. The result is a copy, which later events do not change.
std::vector<InstrumentUnit::Delivered> InstrumentUnit::delivered() const
{
    const std::uint32_t n = std::min<std::uint32_t>(logged_.load(std::memory_order_acquire), logCapacity);
    return std::vector<Delivered>(log_, log_ + n);
}

// Logs the event and notes the level change that the next process call carries out. The count is
// loaded and stored in two steps, so only one thread may deliver events. Once the log is full,
// further events still sound but are no longer recorded.
void InstrumentUnit::handleMIDIEvent(RenderContext& ctx, const MIDIEvent& e)
{
    const std::uint32_t n = logged_.load(std::memory_order_relaxed);
    if (n < logCapacity) {
        // process raises the cycle count as it begins, so an event handled before it belongs to
        // the count plus one: the first slice's events are logged as cycle 1.
        log_[n] = Delivered{cycles_.load(std::memory_order_relaxed) + 1, e.status, e.data1, e.data2, e.offsetSampleFrame};
        // Stored after the entry is written, never before, or a reader could copy a half-written
        // entry.
        logged_.store(n + 1, std::memory_order_release);
    }
    // Drops the low four bits, the MIDI channel: 0x93 counts as 0x90, so notes on all channels
    // play alike.
    const std::uint8_t kind = e.status & 0xF0;
    // One note at a time: a new one takes over from the last. Velocity becomes the level, 127
    // giving 1.0 and 64 about 0.504. There is room for one pending change, so the last event
    // before a slice decides it.
    if (kind == 0x90 && e.data2 > 0) {
        note_ = e.data1;
        pendingLevel_ = float(e.data2) / 127.0f;
        pendingOffset_ = e.offsetSampleFrame;
    } else if ((kind == 0x80 || (kind == 0x90 && e.data2 == 0)) && e.data1 == note_) {
        // Reached only for the note now held: after notes 60 and 64, the end of 60 changes
        // nothing. A note-on with velocity 0 counts as an end, as MIDI defines it. Zero is a real
        // pending level here; a negative one means no change is waiting.
        pendingLevel_ = 0;
        pendingOffset_ = e.offsetSampleFrame;
    }
}

void InstrumentUnit::handleSysEx(RenderContext&, std::span<const std::uint8_t>)
{
    sysExCount_.fetch_add(1, std::memory_order_relaxed);
}

// Does nothing, so the sounding level, the held note, the log and the counts all survive a reset.
void InstrumentUnit::onReset() {}

// Writes the held level up to the event's offset and the new one from there on: with 512 frames
// and an offset of 100, 100 old samples and 412 new. The input is never pulled.
Status InstrumentUnit::process(RenderContext& ctx)
{
    cycles_.fetch_add(1, std::memory_order_relaxed);
    std::uint32_t split = ctx.frames;
    // An offset beyond the slice is cut to its end; the new level is then first heard in the next
    // slice.
    if (pendingLevel_ >= 0)
        split = std::min(pendingOffset_, ctx.frames);
    for (std::uint32_t c = 0; c < ctx.output.count; ++c) {
        float* dst = ctx.output.channel(c);
        std::fill_n(dst, split, level_);
        if (pendingLevel_ >= 0)
            std::fill_n(dst + split, ctx.frames - split, pendingLevel_);
    }
    // Done after the channel loop, since every channel needs both the old and the new level.
    if (pendingLevel_ >= 0) {
        level_ = pendingLevel_;
        pendingLevel_ = -1;
    }
    return status::ok;
}

// ---------------------------------------------------------------------------

SideChainUnit::SideChainUnit(const ComponentDescription& d) : UnitBase(d, 2, 1)
{
    setSupportedNumChannels({{-1, -1}});
    setElementName(Scope::input, 0, "Main");
    setElementName(Scope::input, 1, "Side Chain");
}

// The main input must deliver, while the side chain is optional: without a source on input 1 the
// output is the main signal alone. With one, the two are summed without any limit on the level.
Status SideChainUnit::process(RenderContext& ctx)
{
    BufferList* main = nullptr;
    if (Status s = ctx.pullInput(0, main); s != status::ok)
        return s;
    copyOrZero(ctx.output, main, ctx.frames);
    if (!ctx.inputHasSource(1))
        return status::ok;
    BufferList* side = nullptr;
    if (Status s = ctx.pullInput(1, side); s != status::ok)
        return s;
    // Stops at the smaller count, so a mono side chain is added to the first output channel only.
    for (std::uint32_t c = 0; c < ctx.output.count && c < side->count; ++c) {
        float* dst = ctx.output.channel(c);
        const float* src = side->channel(c);
        for (std::uint32_t i = 0; i < ctx.frames; ++i)
            dst[i] += src[i];
    }
    return status::ok;
}

// ---------------------------------------------------------------------------

FailingUnit::FailingUnit(const ComponentDescription& d) : UnitBase(d, 1, 1)
{
    setSupportedNumChannels({{-1, -1}});
    ParameterDef flag;
    flag.unit = parameterUnit::boolean;
    flag.name = "Fail Initialize";
    addParameter(param::failInitialize, Scope::global, flag);
    // The same definition serves twice, so both switches differ in name alone.
    flag.name = "Fail Render";
    addParameter(param::failRender, Scope::global, flag);
}

Status FailingUnit::onInitialize()
{
    // Looked at only during initialization, so the parameter has to be set before that; a later
    // change does not disturb a unit already running.
    return parameterValue(param::failInitialize) != 0 ? status::failedInitialization : status::ok;
}

Status FailingUnit::process(RenderContext& ctx)
{
    // Checked on each call and before the pull, so a test can turn failure on and off between
    // renders. A failing call neither asks its source for input nor writes the output.
    if (parameterValue(param::failRender) != 0)
        return status::generalFailure;
    BufferList* in = nullptr;
    if (Status s = ctx.pullInput(0, in); s != status::ok)
        return s;
    copyOrZero(ctx.output, in, ctx.frames);
    return status::ok;
}

// ---------------------------------------------------------------------------

StateUnit::StateUnit(const ComponentDescription& d) : UnitBase(d, 1, 1)
{
    setSupportedNumChannels({{-1, -1}});
    ParameterDef p;
    p.name = "Amount";
    p.defaultValue = 0.25f;
    p.flags = parameterFlags::valuesHaveStrings;
    addParameter(param::amount, Scope::global, p);
    ParameterDef mode;
    mode.name = "Mode";
    mode.unit = parameterUnit::indexed;
    // The top index of the three strings below, 0 to 2; the two have to change together.
    mode.maxValue = 2;
    mode.clumpID = 3;
    mode.valueStrings = {"Off", "Low", "High"};
    addParameter(param::mode, Scope::global, mode);
    enableParameterMIDIMappings();
    setHasCustomView(true);
}

void StateUnit::setText(std::string text)
{
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
}

// Returns a copy made under the lock, so the caller holds nothing that a setText on another thread
// could change.
std::string StateUnit::text() const
{
    std::lock_guard lock(mutex_);
    return text_;
}

Status StateUnit::process(RenderContext& ctx)
{
    BufferList* in = nullptr;
    if (Status s = ctx.pullInput(0, in); s != status::ok)
        return s;
    copyOrZero(ctx.output, in, ctx.frames);
    return status::ok;
}

// Shows the amount as a whole percentage, rounded: 0.25 becomes "25 %" and 0.256 "26 %". Other
// parameters and a null value are refused.
Status StateUnit::stringFromValue(ParameterID id, const Float32* value, std::string& text) const
{
    if (id != param::amount || !value)
        return status::invalidParameter;
    text = std::to_string(int(std::lround(*value * 100))) + " %";
    return status::ok;
}

Status StateUnit::valueFromString(ParameterID id, std::string_view text, Float32& value) const
{
    if (id != param::amount)
        return status::invalidParameter;
    int percent = 0;
    // The view need not end in a null character, which sscanf requires, hence the string. Only a
    // leading whole number is read: "25 %" gives 0.25, "12.7" gives 0.12, and "250" gives 2.5, as
    // no range is applied. Text without a number leaves value untouched.
    if (std::sscanf(std::string(text).c_str(), "%d", &percent) != 1)
        return status::invalidPropertyValue;
    value = float(percent) / 100.0f;
    return status::ok;
}

Status StateUnit::saveState(core::MutableDictionary& state) const
{
    state.set("test state", core::String::create(text()));
    return status::ok;
}

Status StateUnit::restoreState(const core::Dictionary& state)
{
    // The key must match the one in saveState. If no string is found under it, the present text is
    // kept.
    const core::String* s = state.get<core::String>("test state");
    if (!s)
        return status::invalidPropertyValue;
    setText(s->utf8());
    return status::ok;
}

// ---------------------------------------------------------------------------

CaptureUnit::CaptureUnit(const ComponentDescription& d) : UnitBase(d, 1, 1)
{
    setSupportedNumChannels({{-1, -1}});
}

// Sets aside one block for all channels, each with room for the largest slice, so that cycle
// allocates nothing of its own. The sample time is not set back here: it runs on across
// initializations.
Status CaptureUnit::onInitialize()
{
    channels_ = format(Scope::output, 0).channelsPerFrame;
    frames_ = maxFramesPerSlice();
    storage_.assign(std::size_t(channels_) * frames_, 0.0f);
    headers_.assign(channels_, AudioBuffer{});
    return status::ok;
}

// Plays the part of an output device: each call renders one slice of the unit's own output into
// its storage, which channel then shows. A slice longer than the room set aside is refused before
// anything changes.
Status CaptureUnit::cycle(std::uint32_t frames)
{
    if (frames > frames_)
        return status::tooManyFramesToProcess;
    // Channels start frames_ apart however short the slice is, while the byte size follows this
    // slice: with room for 512, a slice of 256 puts channel 1 at sample 512 and gives it 1024
    // bytes.
    for (std::uint32_t c = 0; c < channels_; ++c)
        headers_[c] = AudioBuffer{1, frames * 4, storage_.data() + std::size_t(c) * frames_};
    BufferList list{channels_, headers_.data()};
    TimeStamp ts;
    ts.sampleTime = sampleTime_;
    ts.flags = timeStampFlags::sampleTimeValid;
    RenderFlags flags = 0;
    Status s = render(&flags, ts, 0, frames, list);
    // Moves on even when the render failed, so the next cycle has a later time stamp either way.
    sampleTime_ += frames;
    return s;
}

// A view, not a copy: the next cycle may overwrite it, and initializing again may free it. Its
// length is that of the last slice, 1024 bytes being 256 samples. An unknown channel gives an
// empty view.
std::span<const float> CaptureUnit::channel(std::uint32_t c) const
{
    if (c >= channels_ || headers_.empty())
        return {};
    return {static_cast<const float*>(headers_[c].data), headers_[c].byteSize / 4};
}

// Only records the state: no thread or timer is started, and cycle renders whether or not this was
// called.
Status CaptureUnit::start()
{
    running_ = true;
    return status::ok;
}

Status CaptureUnit::stop()
{
    running_ = false;
    return status::ok;
}

Status CaptureUnit::process(RenderContext& ctx)
{
    BufferList* in = nullptr;
    if (Status s = ctx.pullInput(0, in); s != status::ok)
        return s;
    copyOrZero(ctx.output, in, ctx.frames);
    return status::ok;
}

// ---------------------------------------------------------------------------

Status renderToVectors(Unit& unit, Element outputBus, std::uint32_t channels, std::uint32_t frames,
                       double sampleTime, std::vector<std::vector<float>>& out)
{
    // No sample memory is attached to these headers, so the samples read further down are in
    // memory that the render call supplied.
    std::vector<AudioBuffer> headers(channels);
    BufferList list{channels, headers.data()};
    TimeStamp ts;
    ts.sampleTime = sampleTime;
    ts.flags = timeStampFlags::sampleTimeValid;
    RenderFlags flags = 0;
    Status s = unit.render(&flags, ts, outputBus, frames, list);
    // Done before the status is looked at, so a failed render leaves empty channels and not the
    // samples of an earlier call.
    out.assign(channels, {});
    if (s != status::ok)
        return s;
    for (std::uint32_t c = 0; c < channels; ++c) {
        const float* data = list.channel(c);
        out[c].assign(data, data + frames);
    }
    return status::ok;
}

// Gives a test an initialized state unit whose amount follows a MIDI controller. The unit stays in
// a local pointer until every step has worked, so on failure out is left as it was and the
// half-prepared unit is destroyed.
Status openMappedStateUnit(std::uint8_t controller, std::unique_ptr<Unit>& out)
{
    registerTestUnits();
    std::unique_ptr<Unit> unit;
    if (Status s = Registry::shared().open(stateful, unit); s != status::ok)
        return s;
    for (Scope scope : {Scope::input, Scope::output})
        if (Status s = unit->setFormat(scope, 0, canonicalFormat(48000, 1)); s != status::ok)
            return s;
    // A silent source for input 0, since StateUnit::process passes on the error of a failed pull.
    // It uses no context, hence the null pointer beside it.
    auto silence = [](void*, RenderFlags*, const TimeStamp*, Element, std::uint32_t frames, BufferList* data) {
        for (std::uint32_t c = 0; c < data->count; ++c)
            std::fill_n(data->channel(c), frames, 0.0f);
        return status::ok;
    };
    if (Status s = unit->setRenderCallback(0, {silence, nullptr}); s != status::ok)
        return s;
    if (Status s = unit->initialize(); s != status::ok)
        return s;
    ParameterMIDIMapping m;
    m.parameterID = param::amount;
    // In MIDI, a control change on the first channel; data1 then carries the controller's number.
    m.status = 0xB0;
    m.data1 = controller;
    if (Status s = unit->set(property::addParameterMIDIMapping, Scope::global, 0, m); s != status::ok)
        return s;
    out = std::move(unit);
    return status::ok;
}

} // namespace korvo::testunits
