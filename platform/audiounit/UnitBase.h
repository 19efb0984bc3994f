#pragma once
// UnitBase: the common scaffolding of a unit, so that built-in units, hosted
// plug-ins and test units only describe themselves and process audio.
//
//   class Gain final : public korvo::au::UnitBase {
//   public:
//       explicit Gain(const ComponentDescription& d) : UnitBase(d, 1, 1)
//       {
//           setSupportedNumChannels({{-1, -1}});
//           ParameterDef gain;
//           gain.name = "Gain";
//           gain.minValue = 0; gain.maxValue = 4; gain.defaultValue = 1;
//           addParameter(0, Scope::global, gain);
//       }
//   protected:
//       Status process(RenderContext& ctx) override
//       {
//           BufferList* in = nullptr;
//           if (Status s = ctx.pullInput(0, in)) return s;
//           const float g = parameterValue(0);
//           for (std::uint32_t c = 0; c < ctx.output.count; ++c)
//               for (std::uint32_t i = 0; i < ctx.frames; ++i)
//                   ctx.output.channel(c)[i] = in->channel(c)[i] * g;
//           return status::ok;
//       }
//   };
//
// What it provides:
// - Elements per scope, each with a stream format (default: the engine's
//   non-interleaved float format, 44100 Hz, 2 channels), an optional name and
//   channel layout. Formats must be linear-PCM 32-bit float non-interleaved.
//   A scope declared dynamic has a writable element count (property 11).
// - Parameters declared by the subclass (list, info, value strings), stored as
//   atomics and read lock-free with parameterValue().
// - Input pulling: RenderContext::pullInput renders an input element from its
//   graph connection, else from its render callback, into buffers the unit
//   allocated at initialise. Nothing on the render path locks or allocates.
// - Latency and tail (seconds), bypass (when enabled: input 0 is copied to
//   output 0), maximum frames per slice, sample rate, host callbacks, MIDI
//   output callback, present preset, class info (type/subtype/manufacturer,
//   name, parameter values, plus saveState/restoreState of the subclass; a
//   class info restored makes its name the present preset's, an empty one
//   when it has none), supported channel counts and layout tags, parameter
//   MIDI mappings (opt-in).
// - A lock-free MIDI queue: events and SysEx sent from any thread are handed to
//   handleMIDIEvent/handleSysEx at the start of the next render cycle.
//
// Configuration changes (formats, element counts, callbacks, maximum frames)
// build a new render state on the calling thread and publish it atomically; a
// render in progress finishes with the old one, which is freed afterwards (see
// RenderDomain.h). Per-configuration processing state belongs in a Kernel
// (createKernel), which is rebuilt with the render state, so that a render never
// sees state sized for another channel count.

#include "platform/audiounit/Unit.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace korvo::core {
class MutableDictionary;
} // namespace korvo::core

namespace korvo::au {

// One MIDI message as delivered to a unit at the start of a render cycle.
struct MIDIEvent {
    std::uint32_t offsetSampleFrame = 0; // as sent; may exceed the cycle's frames
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

struct ParameterDef {
    std::string name;
    std::uint32_t unit = parameterUnit::generic;
    std::string unitName; // for parameterUnit::customUnit
    Float32 minValue = 0;
    Float32 maxValue = 1;
    Float32 defaultValue = 0;
    // isReadable | isWritable are added unless readOnly; other parameterFlags as wanted.
    std::uint32_t flags = 0;
    bool readOnly = false;
    std::uint32_t clumpID = 0; // 0: none
    std::vector<std::string> valueStrings; // names of an indexed parameter's values
    std::vector<std::string> valueLabels;  // texts of particular values (property parameterValueLabels)
};

class UnitBase : public Unit {
public:
    ~UnitBase() override;

    // Per-configuration processing state of a subclass (filter memories sized to
    // the channel count, etc.). Created on a non-render thread by createKernel,
    // used only by the render thread, destroyed once no render can reach it.
    class Kernel {
    public:
        virtual ~Kernel() = default;
    };

    // What createKernel and process see of the configuration.
    struct ElementConfig {
        StreamDescription format;
    };
    struct Configuration {
        std::span<const ElementConfig> inputs;
        std::span<const ElementConfig> outputs;
        std::uint32_t maxFrames = 0;
    };

    // Handed to process(): the request and the current render state.
    class RenderContext {
    public:
        RenderFlags& flags;
        const TimeStamp& timeStamp;
        const Element element;      // the output element being rendered
        const std::uint32_t frames;
        BufferList& output;         // data pointers are never null here

        std::uint32_t inputCount() const noexcept;
        std::uint32_t outputCount() const noexcept;
        const StreamDescription& inputFormat(Element input) const noexcept;
        const StreamDescription& outputFormat(Element output) const noexcept;
        std::uint32_t maxFrames() const noexcept;

        // Renders input element `input` for this request into the unit's own
        // buffers and points `buffers` at them. -10877 for an element the unit
        // does not have, -10876 when the input has neither a connection nor a
        // callback, otherwise the source's status.
        Status pullInput(Element input, BufferList*& buffers);
        // For a unit that only reads its input: renders input element `input`
        // for this request and points `buffers` at the samples wherever the
        // source left them (memory the source owns, valid until it renders
        // again), so that a source holding them already hands them on without
        // a copy. The samples must not be written. An input fed by a render
        // callback is rendered into the unit's own buffers as by pullInput.
        // Same statuses as pullInput.
        Status readInput(Element input, const BufferList*& buffers);
        // For a unit that may process in place: renders input element `input`
        // straight into this request's output buffers (input channel c into
        // output channel c), so that the unit reads and writes the same memory
        // and a chain of such units works in the buffer its last one was given.
        // A source that already holds the samples may point `buffers` at them
        // instead (read-only, valid for this cycle): the unit then reads them
        // there and writes its output buffers. An input with more channels than
        // the output, or one fed by a render callback, is rendered into the
        // unit's own buffers as by pullInput. Same statuses as pullInput.
        Status pullInputInPlace(Element input, const BufferList*& buffers);
        // How an input is fed, learnt once by a unit that pulls many inputs
        // every cycle (a mixer), so that a pull is little more than the call
        // of its source: the input's buffer headers and the unit's own memory
        // behind them, and its graph source, else its render callback. What
        // inputFeed writes holds while stateId() and planId() stay the same;
        // false, writing nothing, for an element the unit does not have.
        struct InputFeed {
            BufferList* list = nullptr;
            float* const* origins = nullptr; // the unit's own memory, per channel
            Unit* source = nullptr;
            Element sourceOutput = 0;
            Element input = 0;
            RenderProc proc = nullptr;
            void* refCon = nullptr;
        };
        bool inputFeed(Element input, InputFeed& feed) const noexcept;
        // Identifies the unit's render state: its formats, buffers and render
        // callbacks (never reused).
        std::uint64_t stateId() const noexcept;
        // As pullInput, for a unit that only reads its input, whose feed
        // inputFeed wrote in this render state and plan: a source that already
        // holds the samples may point `buffers` at them instead of copying
        // them into the unit's buffers. Samples handed on so stay as they are
        // for the rest of the cycle. `stable` tells whether all of them stay
        // until the unit renders again (in its own buffers or handed on),
        // rather than somewhere a render callback pointed them.
        Status pullFed(const InputFeed& feed, const BufferList*& buffers, bool& stable);
        // As pullFed, for an input of one channel fed by its render callback
        // (feed.proc set, no source): that channel's samples (null where the
        // callback gave none) rather than its buffer list.
        Status pullFedMono(const InputFeed& feed, const float*& samples, bool& stable);
        // Points output channel `channel` at `samples` (valid until this unit
        // renders again) instead of copying them, where the caller left the
        // buffer to the unit (a null data pointer) or accepts samples handed
        // on (renderFlags::acceptsHandOn). False, changing nothing, when the
        // caller gave a buffer of its own to be filled: the samples must then
        // be copied there.
        bool handOn(std::uint32_t channel, const float* samples) noexcept;
        // Fills every channel of the request: channel c from samples[c] (c
        // below `count`; null for silence), handed on where handOn would take
        // it, else copied (samples already in the caller's buffer stay); the
        // channels from `count` on with silence.
        void handOnOrCopy(const float* const* samples, std::uint32_t count) noexcept;
        // Per channel of the request (output.count of them): the caller's
        // buffer where handOn would not take samples, so that they must be
        // written there, else null. A unit that computes a channel can write
        // it there as it goes rather than copy it after. Answers how many are
        // not null.
        std::uint32_t copyTargets(float** targets) const noexcept;
        // A unit pulling many inputs in turn (a mixer) asks for the memory of
        // the next ones ahead along the chains behind them (inputChain): the
        // unit objects' first lines (all a flat run reads of the object) and
        // the regions each unit's renderMemory listed, which the
        // caller keeps with the chain, padded to an even count. A pull then
        // waits less for memory. Reads nothing at those addresses; never
        // blocks.
        static constexpr std::uint32_t unitObjectLines = 1;
        static void prefetchChain(std::span<Unit* const> chain, std::span<const void* const> regions) noexcept;
        // The units a pull of `input` renders through graph connections,
        // nearest first, up to maxInputChain of them and up to a unit that
        // feeds several inputs; how many were written to `out`. The list holds
        // while planId() stays the same.
        static constexpr std::uint32_t maxInputChain = 8;
        std::uint32_t inputChain(Element input, Unit** out) const noexcept;
        // The chain behind an input as pullInputFlat runs it: its units
        // nearest first, the output element of each that the chain reads, and
        // the unit feeding the last one (see Graph::renderChain).
        struct InputChain {
            Unit* units[maxInputChain];
            Element outputs[maxInputChain];
            std::uint32_t length = 0;
            Unit* feed = nullptr;
            Element feedOutput = 0;
            std::span<Unit* const> span() const noexcept { return {units, length}; }
        };
        void inputChain(Element input, InputChain& chain) const noexcept;
        // As pullFed, for an input (its feed written by inputFeed in this
        // render state and plan) whose chain (listed by inputChain in this
        // plan) may run flat: the nearest units of the chain that are
        // flatReady for the input's channels run in the input's own buffers
        // one after another, farthest first, after what feeds them (the next
        // unit of the chain, else its feed) rendered there or handed its
        // samples on. An input with no such unit is pulled as by pullFed. The
        // result is the same either way; a flat run leaves out each unit's
        // pull, render context and plan lookups. Samples are `stable` as
        // pullFed tells.
        Status pullInputFlat(const InputFeed& input, const InputChain& chain, const BufferList*& buffers,
                             bool& stable);
        static constexpr std::uint32_t maxFlatChannels = 16;
        // Identifies the graph connections this cycle renders through (never
        // reused; 0 outside a graph).
        std::uint64_t planId() const noexcept;
        // Whether the graph holds more units than the processor's caches keep
        // from one cycle to the next (so that asking ahead pays; below that it
        // only costs). False outside a graph.
        bool inputChainsOutgrowCaches() const noexcept;
        // The input's buffers without pulling (for a unit that treats an
        // unconnected input as silence: zero them itself).
        BufferList& inputBuffers(Element input) noexcept;
        bool inputHasSource(Element input) const noexcept;

        template <class K>
        K* kernel() const noexcept
        {
            return static_cast<K*>(kernel_);
        }

        // Host transport (property 27); -10879 when the host gave none.
        Status beatAndTempo(Float64* beat, Float64* tempo) const;
        Status musicalTimeLocation(std::uint32_t* deltaSampleOffsetToNextBeat, Float32* numerator,
                                   std::uint32_t* denominator, Float64* downBeat) const;
        Status transportState(bool* isPlaying, bool* changed, Float64* samplePosition, bool* isCycling,
                              Float64* cycleStart, Float64* cycleEnd) const;
        // Hands MIDI to the host's output callback (property 48); -10879 without one.
        Status emitMIDI(std::span<const MIDIPacketView> packets, std::uint32_t midiOutNum = 0) const;

    private:
        friend class UnitBase;
        RenderContext(UnitBase& unit, const void* state, RenderFlags& f, const TimeStamp& ts, Element e,
                      std::uint32_t n, BufferList& out) noexcept;
        UnitBase& unit_;
        const void* state_;
        Kernel* kernel_;
    };

    // -- Unit ------------------------------------------------------------------
    Status getPropertyInfo(PropertyID id, Scope scope, Element element, std::uint32_t* size,
                           bool* writable) override;
    Status getProperty(PropertyID id, Scope scope, Element element, void* data, std::uint32_t* size) override;
    Status setProperty(PropertyID id, Scope scope, Element element, const void* data,
                       std::uint32_t size) override;
    Status getParameter(ParameterID id, Scope scope, Element element, Float32& value) override;
    Status setParameter(ParameterID id, Scope scope, Element element, Float32 value,
                        std::uint32_t bufferOffset = 0) override;
    Status initialize() override;
    Status uninitialize() override;
    Status reset(Scope scope = Scope::global, Element element = 0) override;
    bool isInitialized() const override;
    // The parameters its MIDI mappings moved in a render.
    void takeRenderedParameterChanges(RenderedParameterVisitor visit, void* context) override;
    // Latency and tail set on the render path (setLatency, setTailTime).
    void takeRenderedPropertyChanges(RenderedPropertyVisitor visit, void* context) override;
    Status midiEvent(std::uint32_t status, std::uint32_t data1, std::uint32_t data2,
                     std::uint32_t offsetSampleFrame) override;
    Status sysEx(std::span<const std::uint8_t> message) override;

    // Convenience reads (non-render threads).
    std::uint32_t elementCount(Scope scope) const;
    StreamDescription format(Scope scope, Element element) const;
    // The channel count of every element of the scope, in element order (one
    // read for all of them: a unit of many elements asks for this rather than
    // for each format).
    std::vector<std::uint32_t> channelCounts(Scope scope) const;
    std::uint32_t maxFramesPerSlice() const;
    Float64 latency() const noexcept { return latency_.load(std::memory_order_relaxed); }
    Float64 tailTime() const noexcept { return tail_.load(std::memory_order_relaxed); }
    bool bypassed() const noexcept { return bypass_.load(std::memory_order_relaxed); }

    // The object's render fields, the render state's first lines and its
    // arena's lists, headers and origins.
    std::uint32_t renderMemory(const void** regions) const noexcept override;

    // Flat rendering (Unit::runFlat): a subclass that can run so offers it
    // (Unit::offerFlat) while it can and implements processFlat; the base
    // keeps the rest of the flat gate (initialised, input 0 and output 0 of
    // `channels` channels, frames within the maximum, no bypass) and checks
    // it again before processFlat. A subclass that saves that check
    // overrides runFlat itself.
    Status runFlat(std::uint32_t frames, std::uint32_t channels, const float* const* input,
                   float* const* output) noexcept override;

    static constexpr std::uint32_t defaultMaxFrames = 4096;
    static constexpr std::uint32_t maxChannelsPerElement = 256;
    static constexpr std::uint32_t maxSysExBytes = 512;

protected:
    UnitBase(const ComponentDescription& description, std::uint32_t inputElements, std::uint32_t outputElements);

    // -- Declarations (constructor time) ----------------------------------------
    // Sets every element of both scopes (and elements made later) to `format`.
    void setDefaultFormat(const StreamDescription& format);
    // Publishes property 13. Without it the property is absent.
    void setSupportedNumChannels(std::vector<ChannelInfo> configurations);
    // A dynamic scope has a writable element count, up to maxElements.
    void setScopeDynamic(Scope scope, std::uint32_t maxElements = 64);
    // Publishes properties 19 and 32 for the scope.
    void setSupportedLayoutTags(Scope scope, std::vector<ChannelLayoutTag> tags);
    // Publishes property 21.
    void setBypassable(bool bypassable);
    // Whether midiEvent/sysEx are accepted (default: true).
    void setAcceptsMIDI(bool accepts);
    // Publishes properties 41-44: the unit keeps mapping records and applies
    // the messages they match (notes, key and channel pressure, controllers,
    // patch changes, pitch bend) to the mapped parameters (through
    // setParameter, on the render thread), across the parameter's range or
    // the record's sub-range: a 7-bit value / 127, a pitch bend's 14-bit
    // value / 16383; a controller with the "on value" or "off value" flags is
    // a switch (on from 64) that puts the parameter at one end of the range.
    // Learning (property 44) takes the next controller, note on, channel
    // pressure or pitch bend. The records travel in the class
    // info under "parameter midi mappings" (a state without that key leaves
    // the unit's records as they are; one with more than
    // maxParameterMIDIMappings, or a record that is no MIDI message, is
    // refused).
    void enableParameterMIDIMappings();
    // Publishes property 47 (names of the MIDI outputs) and makes 48 writable.
    void setMIDIOutputNames(std::vector<std::string> names);
    // Publishes properties 18/31 (a custom editor is available).
    void setHasCustomView(bool has);
    // Declares a parameter in a scope, with storage for `elements` elements.
    void addParameter(ParameterID id, Scope scope, ParameterDef def, std::uint32_t elements = 1);

    // -- Any time ---------------------------------------------------------------
    // Changes the names of elements (property 30), latency (12) and tail (20);
    // listeners are told unless called on the render path. A latency or tail
    // changed there is marked instead, and reaches event listeners from the
    // main run loop (takeRenderedPropertyChanges, EventListener.h).
    void setElementName(Scope scope, Element element, std::string name);
    void setLatency(Float64 seconds);
    void setTailTime(Float64 seconds);

    // Changes the range and default of a declared parameter (the range of a
    // control that depends on the sample rate, say); its value is left as it
    // is. Listeners of property 4 (its info) are told unless called on the
    // render path.
    void setParameterRange(ParameterID id, Scope scope, Float32 minValue, Float32 maxValue, Float32 defaultValue);

    // Lock-free read of a declared parameter (0 for an unknown one).
    Float32 parameterValue(ParameterID id, Scope scope = Scope::global, Element element = 0) const noexcept;

    // -- Hooks --------------------------------------------------------------------
    // Renders output element ctx.element into ctx.output (render thread).
    virtual Status process(RenderContext& ctx) = 0;
    // Builds the render-thread state for a configuration; null when none is needed.
    // A failure status refuses the change (initialise, or a change while initialised).
    // Called on the thread making the change, with the unit's configuration locked:
    // read it from `config`, not through property calls.
    virtual Status createKernel(const Configuration& config, std::unique_ptr<Kernel>& kernel);
    // Main-thread work around initialise/uninitialise (after the kernel was built /
    // after no render can run any more).
    virtual Status onInitialize() { return status::ok; }
    virtual void onUninitialize() {}
    // Rendering state to clear (called on the thread calling reset; queued MIDI
    // is dropped by the base). Parameter values stay.
    virtual void onReset() {}
    // May refuse a format before it is stored (-10868). Default: any channel count
    // from 1 to maxChannelsPerElement (0 allowed on a scope declared
    // allowsZeroChannels).
    virtual Status validateFormat(Scope scope, Element element, const StreamDescription& format) const;
    // Render thread, at the start of a cycle, before process().
    virtual void handleMIDIEvent(RenderContext& ctx, const MIDIEvent& event) {}
    virtual void handleSysEx(RenderContext& ctx, std::span<const std::uint8_t> message) {}
    // Class-info extras: written into the state dictionary / read back from it.
    virtual Status saveState(core::MutableDictionary& state) const { return status::ok; }
    virtual Status restoreState(const core::Dictionary& state) { return status::ok; }
    // Property 33 / 38 for parameters flagged valuesHaveStrings.
    virtual Status stringFromValue(ParameterID id, const Float32* value, std::string& text) const;
    virtual Status valueFromString(ParameterID id, std::string_view text, Float32& value) const;

    // Allows a stream format of 0 channels in this scope (a device side without channels).
    void setAllowsZeroChannels(Scope scope, bool allows);

    Status renderOutput(RenderFlags& flags, const TimeStamp& timeStamp, Element outputBus, std::uint32_t frames,
                        BufferList& data) final;
    // Unit::heldSamples: the base's checks of renderOutput, then the samples
    // heldOutput answers.
    const float* const* takeHeld(const TimeStamp& timeStamp, Element output, std::uint32_t frames,
                                 std::uint32_t channels) noexcept final;
    // Render thread, without side effects: for a subclass whose render of
    // `output` in the cycle `timeStamp` names would only hand on samples it
    // computed earlier in that cycle (handOnOrCopy), those samples, one per
    // channel of the element (null for silence); null when the render must
    // run. `kernel` is the render state's (createKernel). Null by default.
    virtual const float* const* heldOutput(Kernel* kernel, Element output, const TimeStamp& timeStamp,
                                           std::uint32_t frames) const noexcept
    {
        return nullptr;
    }
    // Render thread: the run itself, with the same arguments as Unit::runFlat.
    virtual Status processFlat(std::uint32_t frames, std::uint32_t channels, const float* const* input,
                               float* const* output) noexcept
    {
        return status::cannotDoInCurrentContext;
    }

public:
    struct Impl; // implementation detail
    struct RenderState;

private:
    Status publish(bool freshKernel);
    std::unique_ptr<Impl> impl_;
    std::atomic<Float64> latency_{0};
    std::atomic<Float64> tail_{0};
    // What every render reads of the unit object besides its first line (the
    // virtual table, the notifications, the flat gate and the MIDI count)
    // starts a line of its own, last, so that a subclass's own render fields
    // follow it in that line: a render reads two lines of the object (a flat
    // run the first only; renderMemory lists this one).
    alignas(64) std::atomic<bool> bypass_{false};
    std::atomic<RenderState*> state_{nullptr};
    std::atomic<double> lastDrainSample_{-1};
    std::atomic<Element> lastDrainElement_{0};
};

// REAL-TIME
inline void UnitBase::RenderContext::prefetchChain(std::span<Unit* const> chain,
                                                   std::span<const void* const> regions) noexcept
{
    for (const Unit* u : chain)
        for (std::uint32_t line = 0; line < unitObjectLines; ++line)
            __builtin_prefetch(reinterpret_cast<const char*>(u) + 64 * line);
    // Two regions a step.
    for (std::size_t i = 0; i + 1 < regions.size(); i += 2)
        for (const void* region : {regions[i], regions[i + 1]})
            for (std::uint32_t line = 0; line < Unit::renderRegionLines; ++line)
                __builtin_prefetch(static_cast<const char*>(region) + 64 * line);
    // The compiler counts a prefetch as no effect, takes a function of
    // nothing else for one without effect and leaves its calls out: this
    // marks the function as having one.
    asm volatile("");
}

// REAL-TIME
inline Status UnitBase::RenderContext::pullFed(const InputFeed& feed, const BufferList*& buffers, bool& stable)
{
    stable = false;
    BufferList& list = *feed.list;
    const std::uint32_t bytes = frames * 4;
    for (std::uint32_t c = 0; c < list.count; ++c)
        list.buffers[c] = AudioBuffer{1, bytes, feed.origins[c]};
    Status s;
    if (feed.source) {
        RenderFlags f = renderFlags::acceptsHandOn;
        s = feed.source->render(&f, timeStamp, feed.sourceOutput, frames, list);
    } else if (feed.proc) {
        RenderFlags f = 0;
        s = feed.proc(feed.refCon, &f, &timeStamp, feed.input, frames, &list);
    } else {
        return status::noConnection;
    }
    if (s != status::ok) {
        // No header left on memory the unit does not own.
        for (std::uint32_t c = 0; c < list.count; ++c)
            list.buffers[c] = AudioBuffer{1, bytes, feed.origins[c]};
        return s;
    }
    // Samples a source handed on stay until it renders again, as do those in
    // the unit's own memory; a callback may have pointed them anywhere.
    bool own = true;
    if (!feed.source)
        for (std::uint32_t c = 0; c < list.count; ++c)
            own = own && list.buffers[c].data == feed.origins[c];
    stable = own;
    buffers = &list;
    return status::ok;
}

// REAL-TIME
inline Status UnitBase::RenderContext::pullFedMono(const InputFeed& feed, const float*& samples, bool& stable)
{
    feed.list->buffers[0] = AudioBuffer{1, frames * 4, feed.origins[0]};
    RenderFlags f = 0;
    const Status s = feed.proc(feed.refCon, &f, &timeStamp, feed.input, frames, feed.list);
    // What the call needs after it is read again rather than kept across it.
    BufferList& list = *feed.list;
    float* const origin = feed.origins[0];
    if (s != status::ok) {
        list.buffers[0] = AudioBuffer{1, frames * 4, origin}; // no header left on memory the unit does not own
        stable = false;
        return s;
    }
    samples = list.count != 0 ? static_cast<const float*>(list.buffers[0].data) : nullptr;
    stable = samples == origin;
    return status::ok;
}

} // namespace korvo::au
