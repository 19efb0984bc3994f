/*
 * Keeps an audio unit's configuration twice: as a model guarded by a recursive mutex, and as a
 * render state that renders reach through one atomic pointer without locking. Property calls
 * change the model, and publish() then builds a new state, swaps it in and retires the old one
 * through RenderDomain. A render enters at renderOutput, which checks the request, fills in
 * missing buffers, drains queued MIDI once a cycle, and then either bypasses or calls process()
 * with a RenderContext for pulling inputs and handing samples on. Parameter values, the MIDI
 * queues and the bypass flag are shared atomically outside that swap. Changes made during a render
 * are only marked, and the take functions report them later.
 */
#include "platform/audiounit/UnitBase.h"

#include "platform/audiounit/ChannelLayouts.h"
#include "platform/audiounit/Graph.h"
#include "platform/audiounit/MIDIQueue.h"
#include "platform/audiounit/RenderDomain.h"
#include "platform/core/Value.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unistd.h>
#include <memory>
#include <span>
#include <type_traits>

namespace korvo::au {

namespace {

// Upper bound for the maximumFramesPerSlice property: 65536 itself is accepted, 0 and anything
// larger is refused.
constexpr std::uint32_t maxFramesLimit = 65536;

// Formats, names, layouts and dynamic counts belong to input and output elements, so the setters
// and properties for them refuse the global scope with this test.
bool isElementScope(Scope s) { return s == Scope::input || s == Scope::output; }
// A scope from a caller may hold any number and is used as an index into the three scopes of the
// model. This test has to come before Impl::scope(), since a scope of 3 would index past the
// array.
bool isKnownScope(Scope s) { return std::uint32_t(s) <= 2; }

// A channel message on its way to the render thread. It carries the reset count of the moment it
// was sent, so renderOutput can tell that a reset came in between and drop it, and reset() never
// has to touch the queue itself.
struct QueuedEvent {
    MIDIEvent event;
    std::uint32_t generation = 0; // resets seen when it was sent
};

// A system exclusive message with its bytes held inline, so that sending one needs no allocation
// of its own. The array is left uninitialised, which is why `length` has to travel with it.
struct SysExMessage {
    std::uint32_t generation = 0;
    std::uint32_t length = 0;
    std::uint8_t bytes[UnitBase::maxSysExBytes]; // only the first `length` bytes are ever read
};

// Shifting fixes the byte order whatever the machine's own is, so saved class info reads back the
// same anywhere: 0x01020304 is appended as 01, 02, 03, 04.
void putBE32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(std::uint8_t(v >> 24));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

// Reads byte by byte, so `p` needs no alignment, but four bytes must be there; callers check the
// length first.
std::uint32_t getBE32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Parameter MIDI mappings in the class info: eight big-endian words per
// mapping (scope, element, parameter, flags, sub-range minimum and maximum as
// float bits, status and data byte, reserved).
constexpr const char* kMIDIMappingsKey = "parameter midi mappings";
// Eight words of four bytes. encodeMappings produces this size without naming the constant, so a
// new word in the record means changing the constant, the encoder and the decoder together.
constexpr std::size_t kMappingBytes = 32;

// Writes the records one after another without a count in front; the decoder derives the count
// from the length, so three mappings give 96 bytes.
std::vector<std::uint8_t> encodeMappings(const std::vector<ParameterMIDIMapping>& mappings)
{
    std::vector<std::uint8_t> out;
    for (const ParameterMIDIMapping& m : mappings) {
        std::uint32_t lo, hi;
        // The bit pattern is copied instead of converted to an integer, so a sub-range bound comes
        // back as exactly the same float.
        std::memcpy(&lo, &m.subRangeMin, 4);
        std::memcpy(&hi, &m.subRangeMax, 4);
        // The seventh word packs two bytes at its top end: status 0xB0 with data byte 7 becomes
        // 0xB0070000. The last word is written as 0 and not looked at when decoding.
        for (std::uint32_t w : {m.scope, m.element, m.parameterID, m.flags, lo, hi,
                                (std::uint32_t(m.status) << 24) | (std::uint32_t(m.data1) << 16), 0u})
            putBE32(out, w);
    }
    return out;
}

// False for bytes that are no whole list of mappings, more than
// maxParameterMIDIMappings, or a mapping that is no MIDI message.
bool decodeMappings(std::span<const std::uint8_t> bytes, std::vector<ParameterMIDIMapping>& out)
{
    // An empty span passes and gives an empty list, while 40 bytes fail because they are one
    // record and a quarter. The count is tested before any record is read, which also bounds the
    // growth of `out`.
    if (bytes.size() % kMappingBytes || bytes.size() / kMappingBytes > maxParameterMIDIMappings)
        return false;
    // A failure part way through leaves the earlier records in `out`, so the caller has to discard
    // the list when this returns false.
    for (std::size_t at = 0; at < bytes.size(); at += kMappingBytes) {
        ParameterMIDIMapping m;
        m.scope = getBE32(&bytes[at]);
        m.element = getBE32(&bytes[at + 4]);
        m.parameterID = getBE32(&bytes[at + 8]);
        m.flags = getBE32(&bytes[at + 12]);
        const std::uint32_t lo = getBE32(&bytes[at + 16]), hi = getBE32(&bytes[at + 20]);
        std::memcpy(&m.subRangeMin, &lo, 4);
        std::memcpy(&m.subRangeMax, &hi, 4);
        const std::uint32_t message = getBE32(&bytes[at + 24]);
        m.status = std::uint8_t(message >> 24);
        m.data1 = std::uint8_t(message >> 16);
        // A status byte has its top bit set and a data byte does not. The sub-range must be finite
        // because renderOutput interpolates between its ends, and a NaN there would end up as a
        // parameter value.
        if (m.status < 0x80 || m.data1 > 0x7F || !std::isfinite(m.subRangeMin) || !std::isfinite(m.subRangeMax))
            return false;
        out.push_back(m);
    }
    return true;
}

// REAL-TIME
// Where a message puts the parameter of a mapping, as a fraction of the
// mapping's range (0 its minimum, 1 its maximum), or a negative number when the
// mapping does not take the message.
//   note on, note off, key pressure   the velocity or pressure / 127, for the
//                                     mapped key (any key with anyNote); a note
//                                     on of velocity 0 is a note off
//   controller                        the value / 127; with the switch flags
//                                     the controller is off below 64 and on
//                                     from 64: "on value" (bipolarOn) puts the
//                                     parameter at the top of its range while
//                                     the controller is on and at the bottom
//                                     while it is off, "off value" (bipolar
//                                     alone) the other way round
//   patch change, channel pressure    the program number or pressure / 127,
//                                     whatever the mapping's data byte
//   pitch bend                        the 14-bit bend / 16383
float mappedPosition(const ParameterMIDIMapping& m, const MIDIEvent& e) noexcept
{
    // The upper four bits name the kind of message and the lower four its channel; both are
    // compared separately below.
    std::uint8_t kind = e.status & 0xF0;
    // After this a mapping of note off also takes a note on of velocity 0, at position 0, and a
    // mapping of note on does not take it.
    if (kind == 0x90 && e.data2 == 0)
        kind = 0x80;
    if ((m.status & 0xF0) != kind)
        return -1;
    // Only the channel nibble is compared here, so a mapping with status 0xB2 takes controllers of
    // the third channel alone unless anyChannel is set.
    if (!(m.flags & midiMappingFlags::anyChannel) && (m.status & 0x0F) != (e.status & 0x0F))
        return -1;
    switch (kind) {
    case 0x80:
    case 0x90:
    case 0xA0:
        if (!(m.flags & midiMappingFlags::anyNote) && m.data1 != e.data1)
            return -1;
        return float(e.data2) / 127.0f;
    case 0xB0:
        if (m.data1 != e.data1)
            return -1;
        // Either flag turns the controller into a switch, and bipolarOn decides the direction.
        if (m.flags & (midiMappingFlags::bipolar | midiMappingFlags::bipolarOn)) {
            const bool on = e.data2 >= 64;
            // With bipolarOn, a value of 100 is on and equals the flag, giving 1, and a value of
            // 10 gives 0. With bipolar alone the flag is false, so 100 gives 0 and 10 gives 1.
            return on == bool(m.flags & midiMappingFlags::bipolarOn) ? 1.0f : 0.0f;
        }
        return float(e.data2) / 127.0f;
    case 0xC0:
    case 0xD0:
        return float(e.data1) / 127.0f;
    case 0xE0:
        // The second data byte holds the upper seven bits. A centred wheel sends 0 and 64, which
        // is 8192 / 16383 or just above one half, and 127 with 127 gives exactly 1.
        return float((std::uint32_t(e.data2) << 7) | e.data1) / 16383.0f;
    // What is left are the system messages, whose low nibble is no channel and which carry no
    // value to map.
    default:
        return -1;
    }
}

// Whether the channel pair fits one of the configurations (property 13).
bool channelPairSupported(std::int32_t in, std::int32_t out, bool hasInputs, bool hasOutputs,
                          const std::vector<ChannelInfo>& configs)
{
    // Reads one side of a configuration: 0 or more is an exact count, -1 and -2 take any count,
    // and a lower number is a limit, so -8 accepts up to 8 channels.
    auto fits = [](std::int32_t want, std::int32_t c) {
        if (c >= 0)
            return want == c;
        if (c == -1 || c == -2)
            return true;
        return want <= -c; // "up to"
    };
    // One matching entry is enough. An empty list therefore supports nothing.
    for (const ChannelInfo& c : configs) {
        const std::int32_t ic = c.inChannels, oc = c.outChannels;
        // A unit without inputs is judged by the output side alone, whatever the entry says about
        // its inputs; the next test is the mirror image for a unit without outputs.
        if (!hasInputs) {
            if (fits(out, oc))
                return true;
            continue;
        }
        if (!hasOutputs) {
            if (fits(in, ic))
                return true;
            continue;
        }
        // A pair of -1 means any count as long as both sides agree, which the side by side test
        // further down could not express: 2 in and 2 out pass, 1 in and 2 out do not.
        if (ic == -1 && oc == -1) {
            if (in == out)
                return true;
            continue;
        }
        // One -1 with one -2 leaves the two sides independent, so any combination passes.
        if ((ic == -1 && oc == -2) || (ic == -2 && oc == -1))
            return true;
        // The remaining entries are checked side by side. The entry {1, 2} takes mono in and
        // stereo out only, and {-2, -2} takes everything.
        if (fits(in, ic) && fits(out, oc))
            return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// State

struct UnitBase::Impl {
    // One input or output element as the host has configured it. The callback is published for
    // inputs only; buildState does not read it from an output.
    struct ElementModel {
        StreamDescription format;
        std::string name;
        layouts::LayoutBytes layout; // empty: none set
        RenderCallbackStruct callback;
    };
    // What the subclass declared for a scope, next to its current elements. The declarations
    // decide which properties exist and are writable, and are read when a property is asked for or
    // set.
    struct ScopeModel {
        std::vector<ElementModel> elements;
        // Makes the element count writable up to maxElements, and makes initialize() skip the
        // check of the channel pair when either side has it set.
        bool dynamic = false;
        std::uint32_t maxElements = 0;
        // Kept apart from the tag list so that a scope declared with an empty list still has the
        // layout properties.
        bool hasLayouts = false;
        std::vector<ChannelLayoutTag> layoutTags;
        bool allowsZero = false;
    };
    // A declared parameter with one value per element. The pair of ID and scope identifies it, so
    // the same ID may appear again in another scope.
    struct Param {
        ParameterID id;
        Scope scope;
        ParameterDef def;
        std::uint32_t elements;
        // Atomics, because the host's threads and a render read and write them without the mutex.
        // They sit behind a pointer because an atomic cannot be moved, while a Param is moved into
        // the vector.
        std::unique_ptr<std::atomic<Float32>[]> values;
        // Per element: moved by a mapping in a render and not yet taken.
        std::unique_ptr<std::atomic<bool>[]> renderChanged;
        // Created once and lent out by the parameterInfo property without passing ownership, so
        // both strings have to live as long as the unit does.
        core::Ref<core::String> name;
        core::Ref<core::String> unitName;
    };

    // Render-side audio of one configuration: a channel after another, each
    // maxFrames long and starting a 64-byte line (bufferStride apart, from
    // the first line in the vector), inputs first. Shared by the states of
    // one configuration and written only by the render thread.
    using Storage = std::vector<float>;

    using RenderState = UnitBase::RenderState;

    // Model: guarded by `mutex`.
    // Recursive: hooks called under it (createKernel, validateFormat, saveState)
    // may read the configuration through the public getters.
    mutable std::recursive_mutex mutex;
    ScopeModel scopes[3]; // global (unused elements), input, output
    // Also given to elements that a later change of the element count adds, not just to those
    // present at the start.
    StreamDescription defaultFormat = canonicalFormat(44100, 2);
    std::uint32_t maxFrames = defaultMaxFrames;
    // The model's flag, read by buildState; a render looks at the copy in its own state. Changing
    // it has no effect on renders until publish() runs.
    bool initialized = false;
    bool hasChannelConfigs = false;
    std::vector<ChannelInfo> channelConfigs;
    bool bypassable = false;
    bool hasCustomView = false;
    bool mappingsEnabled = false;
    // Renders use the copy inside the render state, so a change here has to be followed by
    // publish().
    std::vector<ParameterMIDIMapping> mappings;
    // Written before hotMapArmed is set with release order, which is how the claiming sender can
    // read it without taking the mutex.
    ParameterMIDIMapping hotMapRequest;
    std::vector<std::string> midiOutputNames;
    HostCallbackInfo host;
    MIDIOutputCallbackStruct midiOut;
    std::int32_t presetNumber = -1;
    std::string presetName = "Untitled";
    std::string hostName;

    // getParameter, setParameter, parameterValue and the render walk this vector without a lock,
    // which holds up only while it neither grows nor moves.
    std::vector<Param> params; // declared in the constructor only; never resized afterwards

    // MIDI
    std::atomic<bool> acceptsMIDI{true};
    // A failed push is reported to the sender as an error and never waited for, since a sender may
    // itself be on the render path.
    MPSCQueue<QueuedEvent, 512> midi;
    MPSCQueue<SysExMessage, 8> sysex;
    std::atomic<std::uint32_t> flushRequests{0}; // resets so far
    // Set after a parameter's renderChanged mark: some mark waits to be taken.
    std::atomic<bool> renderChangesPending{false};
    // Latency and tail changed on the render path and not yet taken
    // (takeRenderedPropertyChanges).
    std::atomic<bool> latencyRendered{false};
    std::atomic<bool> tailRendered{false};

    // Hot-map learning: armed by property 44, completed by the next controller,
    // note on, channel pressure or pitch bend that midiEvent() receives.
    std::atomic<bool> hotMapArmed{false};
    // Set with release order once hotMapResult is complete, so whoever reads it as true with
    // acquire order also sees the whole result.
    std::atomic<bool> hotMapLearned{false};
    ParameterMIDIMapping hotMapResult; // written by the claiming producer before hotMapLearned
    // Without it each look at the mapping list would take the learned mapping in again and publish
    // another state. Arming a new learn clears it.
    bool hotMapAbsorbed = false;        // under the mutex

    // Indexes without a check; callers have tested the scope with isKnownScope or isElementScope.
    ScopeModel& scope(Scope s) { return scopes[std::uint32_t(s)]; }
    const ScopeModel& scope(Scope s) const { return scopes[std::uint32_t(s)]; }

    // Needs no lock because the vector is fixed after construction. The scope is only compared,
    // never used as an index, so an unknown scope taken from a stored mapping simply finds
    // nothing.
    Param* findParam(ParameterID id, Scope s)
    {
        for (auto& p : params)
            if (p.id == id && p.scope == s)
                return &p;
        return nullptr;
    }
    const Param* findParam(ParameterID id, Scope s) const
    {
        for (const auto& p : params)
            if (p.id == id && p.scope == s)
                return &p;
        return nullptr;
    }
};

// Everything render reads; immutable once published (except the buffer
// headers, which the render thread rewrites). One object holds the arrays a
// render reads behind its scalars, so that a render after a plug-in has filled
// the caches misses on a few neighbouring lines rather than on a chain of
// separate allocations.
struct UnitBase::RenderState {
    // What every render reads, in the first two lines.
    bool initialized = false;
    std::uint32_t maxFrames = defaultMaxFrames;
    // The channels of a flat run (Unit::runFlat): those of output 0 where it
    // is the only output and input 0 has as many, else 0.
    std::uint32_t flatChannels = 0;
    // Never the same for two states (see RenderContext::stateId).
    std::uint64_t serial = 0;
    // Shared, since a state published for a new callback or mapping keeps the kernel of the one
    // before it. The kernel is freed with the last state that refers to it.
    std::shared_ptr<Kernel> kernel;
    std::span<ElementConfig> outputs;
    // The spans from here on point into the arena or the spill block of this same object.
    std::span<BufferList> inputLists;  // per input element, into `headers`
    std::span<BufferList> outputLists; // per output element, into `headers`
    std::span<AudioBuffer> headers;    // per channel, inputs first
    // Headers are overwritten during a render, by a source that hands its samples on for example;
    // these pointers stay as they were set and are what the headers are restored from.
    std::span<float*> origins;         // the data pointer of each header
    std::span<ElementConfig> inputs;
    std::span<RenderCallbackStruct> callbacks; // per input element
    // Holds the memory behind `origins` alive. States of one configuration share it, so a render
    // on the old state and one on the new see the same buffers.
    std::shared_ptr<Impl::Storage> storage;
    HostCallbackInfo host;
    MIDIOutputCallbackStruct midiOut;
    std::vector<ParameterMIDIMapping> mappings;

    // Room for the arrays; more than fits here goes to `spill`.
    static constexpr std::size_t arenaBytes = 512;
    // Empty for states that fit the arena; `next` in the constructor decides between the two once,
    // so a state never splits its arrays over both.
    std::unique_ptr<std::byte[]> spill;
    alignas(64) std::byte arena[arenaBytes];

    // Sizes all the arrays first, picks the arena or one heap block, then cuts the arrays out of
    // it back to back. The counts cannot change afterwards; another element or channel count needs
    // a new state.
    RenderState(std::size_t inputCount, std::size_t outputCount, std::size_t channels)
    {
        // Rounds each array up to a multiple of 8 so that the next one starts aligned: three items
        // of 4 bytes take 16, not 12.
        auto bytes = [](std::size_t n, std::size_t size) { return (n * size + 7) & ~std::size_t(7); };
        // Has to add up the same arrays as the carve calls below. An array added to one and not
        // the other would run past the end of the block.
        const std::size_t need = bytes(inputCount, sizeof(ElementConfig)) +
                                 bytes(outputCount, sizeof(ElementConfig)) +
                                 bytes(inputCount, sizeof(RenderCallbackStruct)) +
                                 bytes(inputCount + outputCount, sizeof(BufferList)) +
                                 bytes(channels, sizeof(AudioBuffer)) + bytes(channels, sizeof(float*));
        std::byte* next = arena;
        if (need > arenaBytes) {
            spill = std::make_unique<std::byte[]>(need);
            next = spill.get();
        }
        // Constructs the items in place and moves `next` on. Nothing ever destroys them one by
        // one, so their types must need no destructor, and the rounding to 8 covers no stricter
        // alignment; the assertion holds both.
        auto carve = [&]<class T>(std::span<T>& out, std::size_t n) {
            static_assert(std::is_trivially_destructible_v<T> && alignof(T) <= 8);
            T* first = reinterpret_cast<T*>(next);
            std::uninitialized_value_construct_n(first, n);
            out = std::span<T>(first, n);
            next += bytes(n, sizeof(T));
        };
        // Most read first: a render reads the lists, headers and origins of
        // its elements and only the channel counts of their formats.
        carve(inputLists, inputCount);
        carve(outputLists, outputCount);
        carve(headers, channels);
        carve(origins, channels);
        carve(outputs, outputCount);
        carve(inputs, inputCount);
        carve(callbacks, inputCount);
    }
    // A copy's spans would still point into the arena of the object it was copied from.
    RenderState(const RenderState&) = delete;
    RenderState& operator=(const RenderState&) = delete;
};

namespace {

using Impl = UnitBase::Impl;

// Floats from one channel's buffer to the next: each starts a line of its own,
// so that a plug-in's vector loads and stores of a buffer split no line and a
// buffer shares none with the next.
constexpr std::size_t lineFloats = 64 / sizeof(float);
// Rounds up to whole lines of 16 floats: 512 frames stay 512, and 1000 frames take 1008.
std::size_t bufferStride(std::uint32_t maxFrames)
{
    return (std::size_t(maxFrames) + lineFloats - 1) & ~(lineFloats - 1);
}

// Storage for `channels` buffers of `maxFrames`, with room to start at a line.
std::shared_ptr<Impl::Storage> makeStorage(std::size_t channels, std::uint32_t maxFrames)
{
    // The extra 15 floats let placeBuffers move the start forward to a 64-byte boundary, at most
    // 60 bytes away, without running past the end. The memory starts as silence.
    return std::make_shared<Impl::Storage>(channels * bufferStride(maxFrames) + lineFloats - 1, 0.0f);
}

// Points the state's headers at its storage: each channel maxFrames long, inputs first.
void placeBuffers(UnitBase::RenderState& st)
{
    // Needs maxFrames, the formats and the storage of the state to be set already. It runs for
    // every initialised state, even one that reuses storage, because each state has headers and
    // origins of its own.
    float* const data = st.storage->data();
    // An address 16 bytes past a boundary gives 48 bytes, or 12 floats, to skip. The outer
    // remainder turns the 64 of an already aligned address into 0.
    float* const first = data + (64 - reinterpret_cast<std::uintptr_t>(data) % 64) % 64 / sizeof(float);
    const std::size_t stride = bufferStride(st.maxFrames);
    // Runs on across both calls of `place`, so it is at once the index of the header and the
    // position of the channel's buffer.
    std::size_t next = 0;
    auto place = [&](std::span<UnitBase::ElementConfig> elements, std::span<BufferList> lists) {
        for (std::size_t e = 0; e < elements.size(); ++e) {
            BufferList& list = lists[e];
            list.count = elements[e].format.channelsPerFrame;
            // An element without channels gets no header of its own. Otherwise the distance of
            // this pointer from the start of the headers is the index of the element's first
            // channel, which other methods use to find its origins.
            list.buffers = list.count ? &st.headers[next] : nullptr;
            for (std::uint32_t c = 0; c < list.count; ++c, ++next) {
                // With a stereo input and a stride of 512, the first output channel is number 2
                // and starts 1024 floats in.
                float* channel = first + next * stride;
                st.origins[next] = channel;
                // The size covers the full slice for now; a render rewrites it to the frames it
                // was asked for.
                st.headers[next] = AudioBuffer{1, st.maxFrames * 4, channel};
            }
        }
    };
    // Inputs before outputs, matching the order in which the channels were counted and the headers
    // are documented.
    place(st.inputs, st.inputLists);
    place(st.outputs, st.outputLists);
}

// Compares the formats as bytes up to the reserved field. A different number of elements counts as
// a difference too, so adding or removing an element leads to a new kernel and new storage.
bool sameFormats(std::span<const UnitBase::ElementConfig> a, std::span<const UnitBase::ElementConfig> b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i].format, &b[i].format, offsetof(StreamDescription, reserved)) != 0)
            return false;
    return true;
}

} // namespace

UnitBase::UnitBase(const ComponentDescription& description, std::uint32_t inputElements,
                   std::uint32_t outputElements)
    : Unit(description), impl_(std::make_unique<Impl>())
{
    // Gives the global scope its single element and the other two the declared number of elements
    // with the default format. No render state is published yet; the first one comes with a later
    // property change or initialize().
    impl_->scope(Scope::global).elements.resize(1);
    impl_->scope(Scope::input).elements.resize(inputElements);
    impl_->scope(Scope::output).elements.resize(outputElements);
    for (Scope s : {Scope::input, Scope::output})
        for (auto& e : impl_->scope(s).elements)
            e.format = impl_->defaultFormat;
    // Units with an input usually can be bypassed; the subclass decides.
    const FourCC type = description.type;
    // A default by component type only; setBypassable() overrides it either way.
    impl_->bypassable = type == componentType::effect || type == componentType::musicEffect;
}

// Deletes the current state at once instead of retiring it, so no render of this unit may still be
// running when it is destroyed.
UnitBase::~UnitBase() { delete state_.load(std::memory_order_acquire); }

// ---------------------------------------------------------------------------
// Publishing render states

namespace {

// Builds the render state for the current model (under the model mutex).
// `reuse` may share buffers and kernel when the configuration is unchanged.
Status buildState(UnitBase& unit, Impl& m, const Impl::RenderState* reuse, bool freshKernel,
                  std::unique_ptr<Impl::RenderState>& out,
                  const std::function<Status(const UnitBase::Configuration&, std::unique_ptr<UnitBase::Kernel>&)>&
                      makeKernel)
{
    // Works on the model as it stands and writes `out` only at the very end, so after a failure
    // the caller still has its old state and nothing has been published.
    const auto& ins = m.scope(Scope::input).elements;
    const auto& outs = m.scope(Scope::output).elements;
    std::size_t channels = 0;
    for (const auto& e : ins)
        channels += e.format.channelsPerFrame;
    for (const auto& e : outs)
        channels += e.format.channelsPerFrame;
    // With no channels the state gets empty header arrays, and its input and output lists keep
    // their initial contents because placeBuffers is not called.
    if (!m.initialized)
        channels = 0; // no buffers until initialised
    // One counter for all units, so a serial also tells states of different units apart. Adding 1
    // makes the first serial 1, which leaves 0 free to mean no state.
    static std::atomic<std::uint64_t> serials{0};
    auto st = std::make_unique<Impl::RenderState>(ins.size(), outs.size(), channels);
    st->serial = serials.fetch_add(1, std::memory_order_relaxed) + 1;
    st->initialized = m.initialized;
    st->maxFrames = m.maxFrames;
    for (std::size_t i = 0; i < ins.size(); ++i) {
        st->inputs[i] = {ins[i].format};
        st->callbacks[i] = ins[i].callback;
    }
    for (std::size_t i = 0; i < outs.size(); ++i)
        st->outputs[i] = {outs[i].format};
    // Only input 0 has to match; further inputs do not matter. Stereo in and stereo out gives 2,
    // mono in and stereo out leaves 0, which keeps the unit out of flat runs.
    if (st->initialized && outs.size() == 1 && !ins.empty() &&
        ins[0].format.channelsPerFrame == outs[0].format.channelsPerFrame)
        st->flatChannels = outs[0].format.channelsPerFrame;
    st->host = m.host;
    st->midiOut = m.midiOut;
    st->mappings = m.mappings;
    if (st->initialized) {
        // A state published for a callback, a mapping or the host procedures keeps kernel and
        // buffers, so the sound is not interrupted by it. An uninitialised state has neither to
        // share, and `freshKernel` refuses them on purpose for a reset.
        if (reuse && reuse->initialized && !freshKernel && reuse->maxFrames == st->maxFrames &&
            sameFormats(reuse->inputs, st->inputs) && sameFormats(reuse->outputs, st->outputs)) {
            st->storage = reuse->storage;
            st->kernel = reuse->kernel;
        } else {
            // The spans point into the new state's arrays, and a kernel can outlive that state
            // when later ones share it. A kernel that needs the formats after its creation has to
            // copy them.
            UnitBase::Configuration config{st->inputs, st->outputs, st->maxFrames};
            std::unique_ptr<UnitBase::Kernel> kernel;
            // Runs under the model mutex, which is recursive so that the hook may call the public
            // getters. Its failure drops the unfinished state.
            if (Status s = makeKernel(config, kernel); s != status::ok)
                return s;
            st->kernel = std::move(kernel);
            st->storage = makeStorage(channels, st->maxFrames);
        }
        placeBuffers(*st);
    }
    (void)unit;
    // Reached only when everything above has succeeded.
    out = std::move(st);
    return status::ok;
}

} // namespace

// Rebuilds and publishes the render state (model mutex held by the caller).
// The old state is freed once no render can use it.
Status UnitBase::publish(bool freshKernel)
{
    // Renders keep using the old state until the exchange below. A failure returns before that, so
    // the caller only has to put its model back.
    std::unique_ptr<Impl::RenderState> st;
    // Reading through this pointer is sound without a render section because a state is replaced
    // under the mutex the caller holds.
    const Impl::RenderState* old = state_.load(std::memory_order_acquire);
    Status s = buildState(*this, *impl_, old, freshKernel, st,
                          [this](const Configuration& c, std::unique_ptr<Kernel>& k) { return createKernel(c, k); });
    if (s != status::ok)
        return s;
    // Packs what a flat run checks into one word: the maximum frames in the low 32 bits, the
    // channel count above them and the closed flag. Stereo with 512 frames is (2 << 32) | 512. A
    // count above 0xFFFF is stored as 0, which runFlat refuses.
    const std::uint64_t shape = (st->initialized ? 0 : flatClosedUninitialized) |
                                (std::uint64_t(st->flatChannels <= 0xFFFF ? st->flatChannels : 0) << 32) | st->maxFrames;
    // The release half makes the finished contents of the state visible to a render that loads the
    // pointer with acquire order.
    Impl::RenderState* previous = state_.exchange(st.release(), std::memory_order_acq_rel);
    // Names just the bits it replaces, so the bypass bit that setProperty keeps in the same word
    // survives a publish.
    setFlatGate(flatGateShape | flatClosedUninitialized, shape);
    // renderMemory() gives out addresses inside the state, and those have just changed.
    renderMemoryMoved();
    // A render that loaded the pointer before the exchange may still be reading the old state, so
    // it cannot be deleted here.
    RenderDomain::retire(previous);
    return status::ok;
}

// ---------------------------------------------------------------------------
// Declarations

void UnitBase::setDefaultFormat(const StreamDescription& format)
{
    // Overwrites the format of every existing element, including one set individually before.
    // Nothing is published, so an existing render state keeps its formats until the next publish.
    std::lock_guard lock(impl_->mutex);
    impl_->defaultFormat = format;
    for (Scope s : {Scope::input, Scope::output})
        for (auto& e : impl_->scope(s).elements)
            e.format = format;
}

// The flag is set even for an empty list, and then the supportedNumChannels property exists with
// size 0 and no channel pair passes the check in initialize().
void UnitBase::setSupportedNumChannels(std::vector<ChannelInfo> configurations)
{
    std::lock_guard lock(impl_->mutex);
    impl_->hasChannelConfigs = true;
    impl_->channelConfigs = std::move(configurations);
}

void UnitBase::setScopeDynamic(Scope scope, std::uint32_t maxElements)
{
    if (!isElementScope(scope))
        return;
    // The limit applies to later changes by the host; the number of elements present now is not
    // touched.
    std::lock_guard lock(impl_->mutex);
    impl_->scope(scope).dynamic = true;
    impl_->scope(scope).maxElements = maxElements;
}

void UnitBase::setSupportedLayoutTags(Scope scope, std::vector<ChannelLayoutTag> tags)
{
    if (!isElementScope(scope))
        return;
    // Makes the layout properties of the scope exist. The tags add to the forms setProperty
    // accepts without being listed, namely channel descriptions, a bitmap and discrete channels.
    std::lock_guard lock(impl_->mutex);
    impl_->scope(scope).hasLayouts = true;
    impl_->scope(scope).layoutTags = std::move(tags);
}

void UnitBase::setBypassable(bool bypassable)
{
    // Decides whether the bypassEffect property exists; a bypass that is already on is not
    // switched off here.
    std::lock_guard lock(impl_->mutex);
    impl_->bypassable = bypassable;
}

// An atomic instead of a model field because midiEvent() and sysEx() read it without the mutex.
// Messages already queued are still delivered after it is turned off.
void UnitBase::setAcceptsMIDI(bool accepts) { impl_->acceptsMIDI.store(accepts, std::memory_order_relaxed); }

void UnitBase::enableParameterMIDIMappings()
{
    // Until this is called the four mapping properties answer invalidProperty, and mappings found
    // in restored class info are ignored.
    std::lock_guard lock(impl_->mutex);
    impl_->mappingsEnabled = true;
}

void UnitBase::setMIDIOutputNames(std::vector<std::string> names)
{
    // The names double as the switch for MIDI output: while the list is empty, both MIDI output
    // properties answer invalidProperty.
    std::lock_guard lock(impl_->mutex);
    impl_->midiOutputNames = std::move(names);
}

void UnitBase::setHasCustomView(bool has)
{
    // Makes the uiComponentList and cocoaUI properties exist.
    std::lock_guard lock(impl_->mutex);
    impl_->hasCustomView = has;
}

void UnitBase::setAllowsZeroChannels(Scope scope, bool allows)
{
    if (!isElementScope(scope))
        return;
    // Consulted when a format is set, so formats that are already in place are not checked again.
    std::lock_guard lock(impl_->mutex);
    impl_->scope(scope).allowsZero = allows;
}

void UnitBase::addParameter(ParameterID id, Scope scope, ParameterDef def, std::uint32_t elements)
{
    std::lock_guard lock(impl_->mutex);
    // A second declaration of the same ID and scope is ignored and the first one stands. Zero
    // elements would leave a parameter without any value to read.
    if (impl_->findParam(id, scope) || elements == 0)
        return;
    Impl::Param p{id,
                  scope,
                  std::move(def),
                  elements,
                  std::make_unique<std::atomic<Float32>[]>(elements),
                  std::make_unique<std::atomic<bool>[]>(elements),
                  {},
                  {}};
    // The arrays start out as zero, so the default has to be stored into each element before the
    // parameter can be found.
    for (std::uint32_t i = 0; i < elements; ++i) {
        p.values[i].store(p.def.defaultValue, std::memory_order_relaxed);
        p.renderChanged[i].store(false, std::memory_order_relaxed);
    }
    p.name = core::String::create(p.def.name);
    // Left null when the definition names no unit, and the parameterInfo property then reports a
    // null unit name.
    if (!p.def.unitName.empty())
        p.unitName = core::String::create(p.def.unitName);
    // May move the whole vector, which is why no other thread may be looking up parameters while
    // one is declared.
    impl_->params.push_back(std::move(p));
}

void UnitBase::setParameterRange(ParameterID id, Scope scope, Float32 minValue, Float32 maxValue,
                                 Float32 defaultValue)
{
    {
        // The lock ends with this block, so listeners called below find the model unlocked.
        // Current values are left as they are, even where they now lie outside the range.
        std::lock_guard lock(impl_->mutex);
        Impl::Param* p = impl_->findParam(id, scope);
        if (!p)
            return;
        p->def.minValue = minValue;
        p->def.maxValue = maxValue;
        p->def.defaultValue = defaultValue;
    }
    // Listeners are never called from within a render; the parameter's ID travels in the place of
    // the element.
    if (!RenderDomain::inSection())
        propertyChanged(property::parameterInfo, scope, id);
}

// ---------------------------------------------------------------------------
// Any time

void UnitBase::setElementName(Scope scope, Element element, std::string name)
{
    if (!isElementScope(scope))
        return;
    {
        // The name is stored under the lock and listeners are told after it is released.
        std::lock_guard lock(impl_->mutex);
        auto& elements = impl_->scope(scope).elements;
        if (element >= elements.size())
            return;
        elements[element].name = std::move(name);
    }
    if (!RenderDomain::inSection())
        propertyChanged(property::elementName, scope, element);
}

// REAL-TIME
// On the render path it only marks the change, for the main run loop to take.
void UnitBase::setLatency(Float64 seconds)
{
    // The exchange stores and compares in one step. Setting the value it already has does nothing
    // more, so a subclass may call this in every render without raising a change each time.
    if (latency_.exchange(seconds, std::memory_order_relaxed) == seconds)
        return;
    // Release order pairs with the acquire in takeRenderedPropertyChanges, so whoever takes the
    // mark also reads the new latency.
    if (RenderDomain::inSection())
        impl_->latencyRendered.store(true, std::memory_order_release);
    else
        propertyChanged(property::latency, Scope::global, 0);
}

// REAL-TIME
// On the render path it only marks the change, for the main run loop to take.
void UnitBase::setTailTime(Float64 seconds)
{
    // Works as setLatency does, with a mark of its own so that the two changes are reported
    // separately.
    if (tail_.exchange(seconds, std::memory_order_relaxed) == seconds)
        return;
    if (RenderDomain::inSection())
        impl_->tailRendered.store(true, std::memory_order_release);
    else
        propertyChanged(property::tailTime, Scope::global, 0);
}

void UnitBase::takeRenderedPropertyChanges(RenderedPropertyVisitor visit, void* context)
{
    if (!visit)
        return;
    // The mark is cleared before the visit, so a change that arrives during it is marked afresh
    // for the next call. Several changes between two calls are reported once.
    if (impl_->latencyRendered.exchange(false, std::memory_order_acquire))
        visit(context, property::latency, Scope::global, 0);
    if (impl_->tailRendered.exchange(false, std::memory_order_acquire))
        visit(context, property::tailTime, Scope::global, 0);
}

Float32 UnitBase::parameterValue(ParameterID id, Scope scope, Element element) const noexcept
{
    // Takes no lock and is therefore usable in a render. An unknown parameter or element reads as
    // 0, which cannot be told from a stored 0; getParameter() reports the difference through its
    // status.
    for (const auto& p : impl_->params)
        if (p.id == id && p.scope == scope)
            return element < p.elements ? p.values[element].load(std::memory_order_relaxed) : 0.0f;
    return 0.0f;
}

std::uint32_t UnitBase::elementCount(Scope scope) const
{
    if (!isKnownScope(scope))
        return 0;
    // Describes the model, which may already be ahead of the state a running render uses; inside a
    // render, the counts of the RenderContext are the matching ones.
    std::lock_guard lock(impl_->mutex);
    return std::uint32_t(impl_->scope(scope).elements.size());
}

StreamDescription UnitBase::format(Scope scope, Element element) const
{
    if (!isElementScope(scope))
        return {};
    std::lock_guard lock(impl_->mutex);
    const auto& elements = impl_->scope(scope).elements;
    // Returns a copy, so the result stays valid after the lock is gone. An element that does not
    // exist gives a default description rather than an error.
    return element < elements.size() ? elements[element].format : StreamDescription{};
}

std::vector<std::uint32_t> UnitBase::channelCounts(Scope scope) const
{
    if (!isElementScope(scope))
        return {};
    // Collects all counts under one lock, so they belong to the same configuration, which separate
    // calls of format() would not ensure.
    std::lock_guard lock(impl_->mutex);
    const auto& elements = impl_->scope(scope).elements;
    std::vector<std::uint32_t> counts(elements.size());
    for (std::size_t e = 0; e < elements.size(); ++e)
        counts[e] = elements[e].format.channelsPerFrame;
    return counts;
}

std::uint32_t UnitBase::maxFramesPerSlice() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->maxFrames;
}

// ---------------------------------------------------------------------------
// Hooks' defaults

Status UnitBase::createKernel(const Configuration&, std::unique_ptr<Kernel>& kernel)
{
    // A unit without a kernel is a valid one: the render context then holds a null kernel pointer.
    kernel.reset();
    return status::ok;
}

// Called after the basic checks in setProperty have passed and before the format is stored, so a
// subclass can only narrow what is accepted.
Status UnitBase::validateFormat(Scope, Element, const StreamDescription&) const { return status::ok; }

// A parameter flagged valuesHaveStrings makes the conversion properties exist, so a subclass that
// sets the flag has to override this and valueFromString.
Status UnitBase::stringFromValue(ParameterID, const Float32*, std::string&) const { return status::invalidProperty; }

Status UnitBase::valueFromString(ParameterID, std::string_view, Float32&) const { return status::invalidProperty; }

// ---------------------------------------------------------------------------
// Life cycle

bool UnitBase::isInitialized() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->initialized;
}

// Checks the channel pair, publishes a state with buffers and a fresh kernel, and then calls the
// subclass. Renders can already succeed before onInitialize() has returned.
Status UnitBase::initialize()
{
    {
        std::lock_guard lock(impl_->mutex);
        // A repeated call succeeds without making a new kernel or calling onInitialize() again.
        if (impl_->initialized)
            return status::ok;
        const auto& in = impl_->scope(Scope::input);
        const auto& out = impl_->scope(Scope::output);
        // Compares only the first element of each side. Units whose element count can change are
        // not checked at all, nor is a unit with no elements on either side.
        if (impl_->hasChannelConfigs && !in.dynamic && !out.dynamic && (!in.elements.empty() || !out.elements.empty())) {
            // A missing side is passed as 0 channels together with a flag that it is missing, so
            // it is not mistaken for an element that has 0 channels.
            const std::int32_t ic = in.elements.empty() ? 0 : std::int32_t(in.elements[0].format.channelsPerFrame);
            const std::int32_t oc = out.elements.empty() ? 0 : std::int32_t(out.elements[0].format.channelsPerFrame);
            if (!channelPairSupported(ic, oc, !in.elements.empty(), !out.elements.empty(), impl_->channelConfigs))
                return status::formatNotSupported;
        }
        // Has to be set before publish(), because buildState reads this flag to decide whether to
        // create buffers and a kernel. It is taken back if that fails.
        impl_->initialized = true;
        Status s = publish(true);
        if (s != status::ok) {
            impl_->initialized = false;
            return s;
        }
    }
    // Called without the mutex. A failure goes through uninitialize(), so onUninitialize() also
    // runs after an onInitialize() that did not complete and has to cope with that.
    if (Status s = onInitialize(); s != status::ok) {
        uninitialize();
        return s;
    }
    RenderDomain::poll();
    return status::ok;
}

Status UnitBase::uninitialize()
{
    {
        std::lock_guard lock(impl_->mutex);
        // A second call does nothing, so onUninitialize() runs once for each time the unit was
        // initialised.
        if (!impl_->initialized)
            return status::ok;
        // The state published for an uninitialised model holds no kernel and no buffers, so
        // createKernel() is not called and cannot make this fail.
        impl_->initialized = false;
        publish(false);
    }
    // Comes after the lock is released: a render that calls a locking getter such as
    // elementCount() could otherwise never finish and this wait would not end. It comes before the
    // hook so that the subclass can free what its renders used.
    RenderDomain::synchronize(); // no render uses the buffers or kernel any more
    onUninitialize();
    return status::ok;
}

Status UnitBase::reset(Scope scope, Element element)
{
    // The scope is only checked for being known and the element is not used; a reset always covers
    // the whole unit.
    if (!isKnownScope(scope))
        return status::invalidScope;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->initialized) {
            // A fresh kernel is a reset one; the render in progress keeps the old.
            if (Status s = publish(true); s != status::ok)
                return s;
        }
    }
    // Messages queued before this carry a lower count and are dropped when a render pops them.
    // Raising it after the fresh kernel is in place keeps a failed reset from discarding any MIDI.
    impl_->flushRequests.fetch_add(1, std::memory_order_acq_rel);
    onReset();
    RenderDomain::poll();
    return status::ok;
}

// ---------------------------------------------------------------------------
// Parameters

Status UnitBase::getParameter(ParameterID id, Scope scope, Element element, Float32& value)
{
    // Errors are found in a fixed order: an unknown scope, then an unknown parameter, then a
    // missing element. `value` is written on success only.
    if (!isKnownScope(scope))
        return status::invalidScope;
    const Impl::Param* p = impl_->findParam(id, scope);
    if (!p)
        return status::invalidParameter;
    if (element >= p->elements)
        return status::invalidElement;
    // Relaxed order is enough because each value stands by itself and announces no other data.
    value = p->values[element].load(std::memory_order_relaxed);
    return status::ok;
}

Status UnitBase::setParameter(ParameterID id, Scope scope, Element element, Float32 value, std::uint32_t)
{
    // Takes no lock, as renderOutput calls it for mapped MIDI. The unnamed last argument is not
    // used: a value takes effect when it is stored, not at a frame within the slice.
    if (!isKnownScope(scope))
        return status::invalidScope;
    Impl::Param* p = impl_->findParam(id, scope);
    if (!p)
        return status::invalidParameter;
    if (element >= p->elements)
        return status::invalidElement;
    // Stored as given, without limiting it to the declared range.
    p->values[element].store(value, std::memory_order_relaxed);
    return status::ok;
}

// ---------------------------------------------------------------------------
// MIDI

void UnitBase::takeRenderedParameterChanges(RenderedParameterVisitor visit, void* context)
{
    // A mark set after its pending flag was taken here is either seen by the
    // sweep below or left with the flag set again for the next call.
    if (!visit || !impl_->renderChangesPending.exchange(false, std::memory_order_acquire))
        return;
    // Visits every marked element. The visitor gets no value and reads the current one itself, so
    // many moves between two calls cost a single visit.
    for (const Impl::Param& p : impl_->params)
        for (std::uint32_t e = 0; e < p.elements; ++e)
            if (p.renderChanged[e].exchange(false, std::memory_order_relaxed))
                visit(context, p.id, p.scope, e);
}

Status UnitBase::midiEvent(std::uint32_t status, std::uint32_t data1, std::uint32_t data2,
                           std::uint32_t offsetSampleFrame)
{
    if (!impl_->acceptsMIDI.load(std::memory_order_relaxed))
        return status::invalidProperty;
    // The argument is wider than a byte, so both ends are tested: data bytes below 0x80 and
    // numbers above 0xFF are refused.
    if (status < 0x80 || status > 0xFF)
        return status::badArgument;
    const std::uint32_t kind = status & 0xF0;
    const bool learnable = kind == 0xB0 || kind == 0x90 || kind == 0xD0 || kind == 0xE0;
    // The plain load keeps the usual case, in which nothing is armed, free of a write. The
    // exchange then lets exactly one of several simultaneous senders win the learn.
    if (learnable && impl_->hotMapArmed.load(std::memory_order_acquire) &&
        impl_->hotMapArmed.exchange(false, std::memory_order_acq_rel)) {
        // This producer claimed the armed learn: it alone writes the result.
        // A channel pressure or a pitch bend is learned without a data byte:
        // its mapping takes every value of the message.
        ParameterMIDIMapping learned = impl_->hotMapRequest;
        // Keeps the channel: a controller 7 on the third channel is learned as status 0xB2 with
        // data byte 7.
        learned.status = std::uint8_t(status);
        learned.data1 = kind == 0xD0 || kind == 0xE0 ? 0 : std::uint8_t(data1 & 0x7F);
        impl_->hotMapResult = learned;
        impl_->hotMapLearned.store(true, std::memory_order_release);
        if (!RenderDomain::inSection())
            propertyChanged(property::hotMapParameterMIDIMapping, Scope::global, 0);
    }
    // The learned message is queued like any other, so the subclass still receives it. Data bytes
    // are cut to seven bits, which turns 200 into 72.
    QueuedEvent q{{offsetSampleFrame, std::uint8_t(status), std::uint8_t(data1 & 0x7F), std::uint8_t(data2 & 0x7F)},
                  impl_->flushRequests.load(std::memory_order_acquire)};
    // Fails rather than waits when the queue takes no more, and the caller learns that the message
    // was not sent.
    if (!impl_->midi.push(q))
        return status::cannotDoInCurrentContext;
    // Release order pairs with the acquire load in renderOutput, so a render that sees the new
    // count also sees the message pushed before it.
    queuedMIDI_.fetch_add(1, std::memory_order_release);
    return status::ok;
}

Status UnitBase::sysEx(std::span<const std::uint8_t> message)
{
    if (!impl_->acceptsMIDI.load(std::memory_order_relaxed))
        return status::invalidProperty;
    // A message that is too long is refused whole; a shortened one would be a different message.
    if (message.empty() || message.size() > maxSysExBytes)
        return status::badArgument;
    SysExMessage m;
    // Read before the push, so a reset that comes later makes the message stale.
    m.generation = impl_->flushRequests.load(std::memory_order_acquire);
    m.length = std::uint32_t(message.size());
    std::memcpy(m.bytes, message.data(), message.size());
    // A separate queue from the channel messages, so the order between the two kinds is not kept:
    // a render takes all system exclusive messages first.
    if (!impl_->sysex.push(m))
        return status::cannotDoInCurrentContext;
    queuedMIDI_.fetch_add(1, std::memory_order_release);
    return status::ok;
}

// ---------------------------------------------------------------------------
// Rendering

UnitBase::RenderContext::RenderContext(UnitBase& unit, const void* state, RenderFlags& f, const TimeStamp& ts,
                                       Element e, std::uint32_t n, BufferList& out) noexcept
    : flags(f), timeStamp(ts), element(e), frames(n), output(out), unit_(unit), state_(state),
      kernel_(static_cast<const Impl::RenderState*>(state)->kernel.get())
{
}

namespace {
// The context holds its state as an untyped pointer; this is the one place that gives it its type
// back.
const Impl::RenderState& stateOf(const void* p) { return *static_cast<const Impl::RenderState*>(p); }
// The format getters return references, so an element that does not exist needs an object that
// outlives the call.
const StreamDescription emptyFormat{};
} // namespace

std::uint32_t UnitBase::RenderContext::inputCount() const noexcept
{
    return std::uint32_t(stateOf(state_).inputs.size());
}

std::uint32_t UnitBase::RenderContext::outputCount() const noexcept
{
    return std::uint32_t(stateOf(state_).outputs.size());
}

const StreamDescription& UnitBase::RenderContext::inputFormat(Element input) const noexcept
{
    const auto& st = stateOf(state_);
    return input < st.inputs.size() ? st.inputs[input].format : emptyFormat;
}

const StreamDescription& UnitBase::RenderContext::outputFormat(Element out) const noexcept
{
    const auto& st = stateOf(state_);
    return out < st.outputs.size() ? st.outputs[out].format : emptyFormat;
}

std::uint32_t UnitBase::RenderContext::maxFrames() const noexcept { return stateOf(state_).maxFrames; }

BufferList& UnitBase::RenderContext::inputBuffers(Element input) noexcept
{
    // Puts the input's headers back to the unit's own memory and to the current number of frames.
    // It is needed before each pull because an earlier one may have left them pointing at a
    // source's samples.
    const auto& st = stateOf(state_);
    // Shared by all callers that ask for an input that does not exist; its list has no channels to
    // iterate.
    static BufferList none;
    if (input >= st.inputLists.size())
        return none;
    BufferList& list = st.inputLists[input];
    // The distance between the pointers is the number of channels before this input: after a
    // stereo input 0, input 1 starts at origin 2.
    float* const* origins = st.origins.data() + (list.buffers - st.headers.data());
    for (std::uint32_t c = 0; c < list.count; ++c)
        list.buffers[c] = AudioBuffer{1, frames * 4, origins[c]};
    return list;
}

bool UnitBase::RenderContext::inputHasSource(Element input) const noexcept
{
    const auto& st = stateOf(state_);
    if (input >= st.inputs.size())
        return false;
    Unit* source = nullptr;
    Element sourceOutput = 0;
    // The order matches the pulls: a graph connection counts first and the render callback is
    // looked at only without one.
    return unit_.graphSource(input, source, sourceOutput) || st.callbacks[input].proc != nullptr;
}

Status UnitBase::RenderContext::pullInput(Element input, BufferList*& buffers)
{
    const auto& st = stateOf(state_);
    if (input >= st.inputs.size())
        return status::invalidElement;
    // The source is asked to write straight into the unit's own input buffers.
    BufferList& list = inputBuffers(input);
    Unit* source = nullptr;
    Element sourceOutput = 0;
    Status s;
    // No flags are passed, so a source built on this class copies into the buffers it was given
    // instead of redirecting them.
    RenderFlags f = 0;
    // A graph connection wins over a callback set on the same input, which is not called as long
    // as the connection exists.
    if (unit_.graphSource(input, source, sourceOutput))
        s = source->render(&f, timeStamp, sourceOutput, frames, list);
    else if (const RenderCallbackStruct& cb = st.callbacks[input]; cb.proc)
        s = cb.proc(cb.refCon, &f, &timeStamp, input, frames, &list);
    else
        return status::noConnection;
    if (s != status::ok)
        return s;
    // Set on success only; after an error the caller's pointer is what it was before.
    buffers = &list;
    return status::ok;
}

namespace {

// What the reading pulls do with an input that no graph connection feeds: it
// is pulled into the unit's own buffers.
Status pullIntoOwnBuffers(UnitBase::RenderContext& ctx, Element input, const BufferList*& buffers)
{
    BufferList* own = nullptr;
    const Status s = ctx.pullInput(input, own);
    if (s == status::ok)
        buffers = own;
    return s;
}

// Renders `source` into the input's headers as the caller set them; after a
// failure the headers point at the unit's own memory again.
Status renderIntoHeaders(UnitBase::RenderContext& ctx, Element input, Unit& source, Element sourceOutput,
                         BufferList& list, RenderFlags flags, const BufferList*& buffers)
{
    // `buffers` is touched on success only. After a failure a half finished render may have
    // redirected some headers, so they are all reset.
    if (const Status s = source.render(&flags, ctx.timeStamp, sourceOutput, ctx.frames, list); s != status::ok) {
        ctx.inputBuffers(input);
        return s;
    }
    buffers = &list;
    return status::ok;
}

} // namespace

// REAL-TIME
Status UnitBase::RenderContext::readInput(Element input, const BufferList*& buffers)
{
    const auto& st = stateOf(state_);
    if (input >= st.inputs.size())
        return status::invalidElement;
    Unit* source = nullptr;
    Element sourceOutput = 0;
    // Without a connection there may still be a callback, and pullInput() handles that as well as
    // the error for having neither.
    if (!unit_.graphSource(input, source, sourceOutput))
        return pullIntoOwnBuffers(*this, input, buffers);
    // Null data: the source's own memory, or what it hands on.
    BufferList& list = st.inputLists[input];
    // A null pointer invites the source to use its own memory, so nothing is copied. No flag is
    // needed for this, since a source of this class treats its own buffers as free to hand on.
    for (std::uint32_t c = 0; c < list.count; ++c)
        list.buffers[c] = AudioBuffer{1, frames * 4, nullptr};
    return renderIntoHeaders(*this, input, *source, sourceOutput, list, 0, buffers);
}

// REAL-TIME
Status UnitBase::RenderContext::pullInputInPlace(Element input, const BufferList*& buffers)
{
    const auto& st = stateOf(state_);
    if (input >= st.inputs.size())
        return status::invalidElement;
    Unit* source = nullptr;
    Element sourceOutput = 0;
    BufferList& list = st.inputLists[input];
    // Each input channel needs an output buffer to land in, so an input wider than the output goes
    // through the unit's own buffers instead.
    if (list.count > output.count || !unit_.graphSource(input, source, sourceOutput))
        return pullIntoOwnBuffers(*this, input, buffers);
    // The source writes straight into the output, where the subclass can then process in place.
    // With acceptsHandOn it may still redirect a channel, so the samples have to be read through
    // `buffers` and not assumed to be in the output.
    for (std::uint32_t c = 0; c < list.count; ++c)
        list.buffers[c] = AudioBuffer{1, frames * 4, output.channel(c)};
    return renderIntoHeaders(*this, input, *source, sourceOutput, list, renderFlags::acceptsHandOn, buffers);
}

namespace {
// About what one unit of a chain reads in a cycle with its plug-in's state and
// buffers, and the units of that size the second-level cache holds.
constexpr long bytesPerChainedUnit = 4096;
std::uint32_t chainedUnitsCached()
{
    // A result of 0 or below means the size is not known, and 1 MiB is taken, which gives 256
    // units of 4096 bytes. A cache of 256 KiB gives 64, and the result is never below 16.
    const long cache = sysconf(_SC_LEVEL2_CACHE_SIZE);
    return std::uint32_t(std::max(16L, (cache > 0 ? cache : 1L << 20) / bytesPerChainedUnit));
}
// Read when the library loads, so that no render waits for its first reading.
const std::uint32_t cachedChainedUnits = chainedUnitsCached();
} // namespace

// REAL-TIME
bool UnitBase::RenderContext::inputChainsOutgrowCaches() const noexcept
{
    // Compares the size of the whole graph, not the length of one chain, with what the cache is
    // reckoned to hold.
    return unit_.graphUnitCount() >= cachedChainedUnits;
}

// The graph fills arrays that callers size by the context's constant, so the two limits have to
// stay the same.
static_assert(UnitBase::RenderContext::maxInputChain == Graph::RenderPlan::maxChain);

// REAL-TIME
std::uint32_t UnitBase::RenderContext::inputChain(Element input, Unit** out) const noexcept
{
    return unit_.graphChain(input, out);
}

// REAL-TIME
std::uint64_t UnitBase::RenderContext::planId() const noexcept
{
    return unit_.graphPlanId();
}

// REAL-TIME
void UnitBase::RenderContext::inputChain(Element input, InputChain& chain) const noexcept
{
    chain.length = unit_.graphChain(input, chain.units, chain.outputs, chain.feed, chain.feedOutput);
}

// REAL-TIME
Status UnitBase::RenderContext::pullInputFlat(const InputFeed& input, const InputChain& chain,
                                              const BufferList*& buffers, bool& stable)
{
    // Runs the nearest units of the chain directly in the input's own buffers, passing over their
    // ordinary renders. `input` has to come from inputFeed() on this same state, since its list
    // and origins point into it.
    BufferList& list = *input.list;
    const std::uint32_t channels = list.count;
    // Held in registers across the checks' atomic loads, which the compiler
    // would otherwise read memory again after.
    const std::uint32_t slice = frames;
    const std::uint32_t length = chain.length;
    // The nearest units that can run flat now; the next one, else the chain's
    // feed, is rendered as usual.
    std::uint32_t flat = 0;
    // The channel limit protects the fixed array of pointers below. Index 0 is the unit nearest to
    // this input, and a chain passing through any output but the first ends the flat part there.
    if (channels > 0 && channels <= maxFlatChannels)
        while (flat < length && chain.outputs[flat] == 0 && chain.units[flat]->flatReady(channels, slice))
            ++flat;
    // A chain with nothing in the graph behind it: its farthest unit renders
    // itself (from its render callback, say), the nearer ones run flat.
    if (flat == length && !chain.feed && flat > 0)
        --flat;
    // For a chain of three whose two nearest units are ready, `flat` is 2 and the third is the
    // feed. With all three ready and nothing behind them, the step above also leaves 2, and the
    // third unit renders itself.
    Unit* const feed = flat < length ? chain.units[flat] : chain.feed;
    const Element feedOutput = flat < length ? chain.outputs[flat] : chain.feedOutput;
    // With no unit to run flat there is nothing to gain, and the ordinary pull of this feed does
    // the work.
    if (flat == 0 || !feed)
        return pullFed(input, buffers, stable);

    // Stays false through the errors below, so a caller does not keep the addresses of an
    // unfinished pull.
    stable = false;
    // The feed hands on what it computed earlier in the cycle (as a mixer
    // feeding several chains does), else renders into the input's own
    // buffers or hands its samples on.
    float* const* const to = input.origins;
    const std::uint32_t bytes = frames * 4;
    const float* from[maxFlatChannels];
    // Held samples save a whole render of the feed.
    if (const float* const* held = feed->heldSamples(timeStamp, feedOutput, frames, channels)) {
        // The headers after the samples, as the render's branch must set them
        // before (a loop of its own before both costs a few instructions more).
        for (std::uint32_t c = 0; c < channels; ++c) {
            from[c] = held[c];
            // A null channel stands for silence. The units that follow need real samples to read,
            // so the silence is written into the input's own buffer.
            if (!from[c]) {
                std::memset(to[c], 0, bytes);
                from[c] = to[c];
            }
            list.buffers[c] = AudioBuffer{1, bytes, to[c]};
        }
    } else {
        for (std::uint32_t c = 0; c < channels; ++c)
            list.buffers[c] = AudioBuffer{1, bytes, to[c]};
        // Lets the feed redirect headers to its own samples, which the first flat unit can read
        // where they are.
        RenderFlags f = renderFlags::acceptsHandOn;
        if (const Status s = feed->render(&f, timeStamp, feedOutput, frames, list); s != status::ok) {
            // The feed may have redirected some headers before it failed.
            inputBuffers(input.input);
            return s;
        }
        // Remembers where the feed left each channel, then points the header back at the input's
        // own buffer, because that is where the flat units put their result.
        for (std::uint32_t c = 0; c < channels; ++c) {
            from[c] = static_cast<const float*>(list.buffers[c].data);
            list.buffers[c].data = to[c];
        }
    }
    // Then the units, farthest first, each in the memory the last one wrote.
    const float* const* source = from;
    // Counts down from flat - 1 to 0. At least one unit runs here, so the samples end up in `to`
    // wherever the feed had left them.
    for (std::uint32_t i = flat; i-- > 0;) {
        if (const Status s = chain.units[i]->runFlat(frames, channels, source, to); s != status::ok)
            return s;
        // The first unit reads the feed's samples; from the second on, input and output are the
        // same memory, so processFlat() has to work in place.
        source = to;
    }
    // The result now lies at the input's origins, whose addresses do not change for the life of
    // this state.
    stable = true;
    buffers = &list;
    return status::ok;
}

// REAL-TIME
Status UnitBase::runFlat(std::uint32_t frames, std::uint32_t channels, const float* const* input,
                         float* const* output) noexcept
{
    // The configuration again, as published since flatReady answered.
    const std::uint64_t gate = flatGate();
    // All three checks use one loaded word, so they judge the same published configuration even if
    // another is published meanwhile.
    if (gate & flatClosedUninitialized)
        return status::uninitialized;
    // The cast keeps the low 32 bits, which hold the maximum number of frames.
    if (frames > std::uint32_t(gate))
        return status::tooManyFramesToProcess;
    // A channel count of 0 in the gate means the unit is not fit for flat runs, so it is refused
    // even if the caller passes 0 as well.
    if (((gate & flatGateShape) >> 32) != channels || channels == 0)
        return status::badArgument;
    return processFlat(frames, channels, input, output);
}

// REAL-TIME
std::uint32_t UnitBase::renderMemory(const void** regions) const noexcept
{
    const RenderState* st = state_.load(std::memory_order_acquire);
    if (!st)
        return 0;
    // The caller's array needs room for three pointers, and the return value tells how many were
    // written.
    regions[0] = &bypass_;
    regions[1] = st;
    regions[2] = st->arena;
    return 3;
}

// REAL-TIME
std::uint64_t UnitBase::RenderContext::stateId() const noexcept { return stateOf(state_).serial; }

// REAL-TIME
bool UnitBase::RenderContext::inputFeed(Element input, InputFeed& feed) const noexcept
{
    // Collects in one go what a pull of this input needs, so that it can be used without looking
    // everything up again. The pointers lead into this state, so a feed kept for later is void
    // once stateId() changes.
    const auto& st = stateOf(state_);
    if (input >= st.inputs.size())
        return false;
    BufferList& list = st.inputLists[input];
    feed.list = &list;
    feed.origins = st.origins.data() + (list.buffers - st.headers.data());
    feed.input = input;
    feed.source = nullptr;
    feed.sourceOutput = 0;
    // Cleared again explicitly, so that a null source reliably means that no connection feeds the
    // input, whatever the lookup wrote.
    if (!unit_.graphSource(input, feed.source, feed.sourceOutput))
        feed.source = nullptr;
    feed.proc = st.callbacks[input].proc;
    feed.refCon = st.callbacks[input].refCon;
    return true;
}

namespace {
// Which channels of a request handOn takes: every one where the caller accepts
// samples handed on, else those whose buffer the caller left to the unit (its
// null pointer replaced by the unit's own buffer); none of an element the unit
// does not have.
struct HandOnRule {
    // The element's own buffers, which are what renderOutput puts in place of null pointers.
    // Finding one of them in a header shows that the caller gave no buffer for that channel.
    const float* const* own = nullptr;
    std::uint32_t owned = 0;
    bool accepts = false;

    HandOnRule(const Impl::RenderState& st, Element element, RenderFlags flags) noexcept
    {
        // Returns before reading the flags, so an element that does not exist takes nothing even
        // from a caller that accepts handed on samples.
        if (element >= st.outputLists.size())
            return;
        accepts = flags & renderFlags::acceptsHandOn;
        if (const BufferList& list = st.outputLists[element]; list.count > 0) {
            own = st.origins.data() + (list.buffers - st.headers.data());
            owned = list.count;
        }
    }
    bool takes(std::uint32_t channel, const void* buffer) const noexcept
    {
        // A buffer the caller supplied differs from the unit's own and has to be filled, because
        // the caller will look for the samples there.
        return accepts || (channel < owned && buffer == own[channel]);
    }
};
} // namespace

// REAL-TIME
bool UnitBase::RenderContext::handOn(std::uint32_t channel, const float* samples) noexcept
{
    // When this returns false nothing has changed and the subclass has to write the channel into
    // the output buffer itself.
    if (channel >= output.count || !HandOnRule(stateOf(state_), element, flags).takes(channel, output.channel(channel)))
        return false;
    // Only the pointer is passed on, so the samples have to stay valid after this render returns,
    // until the caller has read them.
    output.buffers[channel].data = const_cast<float*>(samples);
    return true;
}

// REAL-TIME
void UnitBase::RenderContext::handOnOrCopy(const float* const* samples, std::uint32_t count) noexcept
{
    const HandOnRule rule(stateOf(state_), element, flags);
    // Read once: a store to a header could be one to this context, as far as
    // the compiler knows.
    AudioBuffer* const buffers = output.buffers;
    const std::uint32_t channels = output.count;
    const std::size_t bytes = sizeof(float) * frames;
    std::uint32_t c = 0;
    // `count` may differ from the number of output channels: surplus samples are ignored, and the
    // loop below silences output channels that got none.
    for (const std::uint32_t given = std::min(count, channels); c < given; ++c) {
        AudioBuffer& buffer = buffers[c];
        const float* const from = samples[c];
        // Null means silence. Otherwise the pointer is handed on where allowed and copied where
        // not; samples already in place are skipped, as memcpy must not be given overlapping
        // memory.
        if (!from)
            std::memset(buffer.data, 0, bytes);
        else if (rule.takes(c, buffer.data))
            buffer.data = const_cast<float*>(from);
        else if (buffer.data != from)
            std::memcpy(buffer.data, from, bytes);
    }
    for (; c < channels; ++c)
        std::memset(buffers[c].data, 0, bytes);
}

// REAL-TIME
std::uint32_t UnitBase::RenderContext::copyTargets(float** targets) const noexcept
{
    const HandOnRule rule(stateOf(state_), element, flags);
    const std::uint32_t count = output.count;
    const AudioBuffer* const buffers = output.buffers;
    // The caller takes every channel by pointer, so there is nothing to copy and the targets are
    // all null.
    if (rule.accepts) {
        std::fill_n(targets, count, nullptr);
        return 0;
    }
    // The unit's own buffers are taken; any other is the caller's.
    std::uint32_t given = 0;
    // Writes one target per output channel, so the array needs `output.count` places. With the
    // unit's own buffer in channel 0 and the caller's in channel 1, the targets are null and that
    // buffer, and the result is 1.
    const std::uint32_t owned = std::min(count, rule.owned);
    std::uint32_t c = 0;
    for (; c < owned; ++c) {
        float* const buffer = static_cast<float*>(buffers[c].data);
        const bool own = buffer == rule.own[c];
        targets[c] = own ? nullptr : buffer;
        given += !own;
    }
    // Channels beyond the unit's own count cannot be its buffers, so they are all the caller's and
    // are added to the count as a block.
    for (; c < count; ++c)
        targets[c] = static_cast<float*>(buffers[c].data);
    return given + (count - owned);
}

Status UnitBase::RenderContext::beatAndTempo(Float64* beat, Float64* tempo) const
{
    // The host procedures are read from the render state, so no lock is taken. setProperty() waits
    // for running renders after replacing them, so one in use here does not disappear during the
    // call.
    const HostCallbackInfo& h = stateOf(state_).host;
    return h.beatAndTempo ? h.beatAndTempo(h.userData, beat, tempo) : status::invalidProperty;
}

Status UnitBase::RenderContext::musicalTimeLocation(std::uint32_t* delta, Float32* numerator,
                                                    std::uint32_t* denominator, Float64* downBeat) const
{
    const HostCallbackInfo& h = stateOf(state_).host;
    return h.musicalTimeLocation ? h.musicalTimeLocation(h.userData, delta, numerator, denominator, downBeat)
                                 : status::invalidProperty;
}

Status UnitBase::RenderContext::transportState(bool* isPlaying, bool* changed, Float64* samplePosition,
                                               bool* isCycling, Float64* cycleStart, Float64* cycleEnd) const
{
    const HostCallbackInfo& h = stateOf(state_).host;
    return h.transportState
               ? h.transportState(h.userData, isPlaying, changed, samplePosition, isCycling, cycleStart, cycleEnd)
               : status::invalidProperty;
}

Status UnitBase::RenderContext::emitMIDI(std::span<const MIDIPacketView> packets, std::uint32_t midiOutNum) const
{
    // Passes the packets on during the call without keeping them; the caller's span only has to
    // live that long. A host that set no callback is reported as invalidProperty.
    const MIDIOutputCallbackStruct& m = stateOf(state_).midiOut;
    if (!m.proc)
        return status::invalidProperty;
    return m.proc(m.userData, &timeStamp, midiOutNum, packets.data(), std::uint32_t(packets.size()));
}

Status UnitBase::renderOutput(RenderFlags& flags, const TimeStamp& timeStamp, Element outputBus,
                              std::uint32_t frames, BufferList& data)
{
    // Loaded once and used throughout, so a state published in the middle of the render cannot mix
    // two configurations.
    const Impl::RenderState* st = state_.load(std::memory_order_acquire);
    if (!st || !st->initialized)
        return status::uninitialized;
    if (outputBus >= st->outputs.size())
        return status::invalidElement;
    // The buffers and the kernel are made for maxFrames, so a larger slice would run past them.
    if (frames > st->maxFrames)
        return status::tooManyFramesToProcess;
    const std::uint32_t channels = st->outputs[outputBus].format.channelsPerFrame;
    // The channel count has to match the output's format exactly. A missing header array is
    // tolerated only for an output without channels.
    if (data.count != channels || (channels && !data.buffers))
        return status::badArgument;
    const BufferList& own = st->outputLists[outputBus];
    AudioBuffer* const buffers = data.buffers;
    const std::uint32_t bytes = frames * 4;
    for (std::uint32_t c = 0; c < channels; ++c) {
        AudioBuffer& buffer = buffers[c];
        // The caller asks for the unit's memory by passing null. The index is the element's first
        // channel plus c: with one stereo input, channel 1 of output 0 is origin 3.
        if (!buffer.data) {
            const std::size_t index = std::size_t(own.buffers - st->headers.data()) + c;
            buffer.data = st->origins[index];
        } else if (buffer.byteSize < bytes) {
            return status::badArgument;
        }
        buffer.channels = 1;
        buffer.byteSize = bytes;
    }

    // Holds references to the caller's flags, time stamp and buffer list, so it must not outlive
    // this call. The null pointers have to be replaced before it is made, as the subclass writes
    // through them.
    RenderContext ctx(*this, st, flags, timeStamp, outputBus, frames, data);

    // MIDI: once per cycle (a new time stamp, or the first element of a new pass).
    const double sample = timeStamp.hasSampleTime() ? timeStamp.sampleTime : -2;
    // Without a sample time the stamp counts as -2, and each such render is then a cycle of its
    // own.
    const double last = lastDrainSample_.load(std::memory_order_relaxed);
    const Element lastElement = lastDrainElement_.load(std::memory_order_relaxed);
    // Outputs 0 and 1 rendered at sample 4096 make one cycle: output 0 sees a new time, output 1
    // sees the same time and a higher element. Output 0 asked again at 4096 starts a new pass, as
    // 0 is not above 1.
    const bool newCycle = sample != last || sample == -2 || outputBus <= lastElement;
    if (newCycle)
        lastDrainSample_.store(sample, std::memory_order_relaxed);
    // The queues are read only when something was pushed. The count follows
    // each push, so a message popped before its count arrives leaves the count
    // briefly below zero (wrapped): the next cycle then finds the queues empty.
    if (newCycle && queuedMIDI_.load(std::memory_order_acquire) != 0) {
        // What was sent before the latest reset is dropped.
        const std::uint32_t resets = impl_->flushRequests.load(std::memory_order_acquire);
        // Messages are handled here, before process(), so the subclass has seen all of them when
        // it computes the slice.
        SysExMessage sx;
        while (impl_->sysex.pop(sx)) {
            // Counted down even for a message that is then dropped, so that the count returns to
            // zero and later cycles can skip the queues.
            queuedMIDI_.fetch_sub(1, std::memory_order_relaxed);
            if (sx.generation == resets)
                handleSysEx(ctx, std::span<const std::uint8_t>(sx.bytes, sx.length));
        }
        QueuedEvent q;
        while (impl_->midi.pop(q)) {
            queuedMIDI_.fetch_sub(1, std::memory_order_relaxed);
            if (q.generation != resets)
                continue;
            const MIDIEvent& e = q.event;
            // Mappings are applied before the event handler, which therefore already reads the new
            // parameter value. One message may move several parameters.
            for (const ParameterMIDIMapping& m : st->mappings) {
                const float at = mappedPosition(m, e);
                // A negative position means the mapping does not take this message.
                if (at < 0)
                    continue;
                const Impl::Param* p = impl_->findParam(m.parameterID, Scope(m.scope));
                // Only the parameter is checked when a mapping is added or restored, so the
                // element has to be checked here.
                if (!p || m.element >= p->elements)
                    continue;
                Float32 lo = p->def.minValue, hi = p->def.maxValue;
                // A sub-range replaces the parameter's own range. From 0.2 to 0.4, a controller at
                // 0 gives 0.2 and at 127 gives 0.4; with the ends swapped the control runs
                // backwards.
                if (m.flags & midiMappingFlags::subRange) {
                    lo = m.subRangeMin;
                    hi = m.subRangeMax;
                }
                // Through the unit's own (lock-free) setter, so that a subclass
                // keeping the values elsewhere sees the change too. Nobody can
                // be told here: the change is marked for the main loop's poll.
                if (setParameter(m.parameterID, Scope(m.scope), m.element, lo + (hi - lo) * at) == status::ok) {
                    // Mark first, then the pending flag with release order: whoever takes the flag
                    // is then certain to see the mark.
                    p->renderChanged[m.element].store(true, std::memory_order_relaxed);
                    impl_->renderChangesPending.store(true, std::memory_order_release);
                }
            }
            // Delivered whether or not a mapping took it.
            handleMIDIEvent(ctx, e);
        }
    }
    // Stored after the cycle test, which needs the element of the previous render.
    lastDrainElement_.store(outputBus, std::memory_order_relaxed);

    bool bypassing = false;
    // Bypass passes the input through, so a unit without inputs keeps processing as usual.
    if (bypass_.load(std::memory_order_relaxed) && !st->inputs.empty()) {
        bypassing = true;
    }
    if (bypassing) {
        BufferList* in = nullptr;
        // The kernel is not run at all, and an input without a source makes the render fail with
        // noConnection.
        if (Status s = ctx.pullInput(0, in); s != status::ok)
            return s;
        // memmove, because an input may have been left pointing at memory that overlaps the
        // output. Output channels the input does not have are silenced, so a mono input on a
        // stereo output sounds on the first channel only.
        for (std::uint32_t c = 0; c < channels; ++c) {
            float* dst = data.channel(c);
            if (c < in->count)
                std::memmove(dst, in->channel(c), frames * sizeof(float));
            else
                std::memset(dst, 0, frames * sizeof(float));
        }
        return status::ok;
    }
    return process(ctx);
}

// REAL-TIME
const float* const* UnitBase::takeHeld(const TimeStamp& timeStamp, Element outputBus, std::uint32_t frames,
                                       std::uint32_t channels) noexcept
{
    // What renderOutput checks first, and what would make it do more than hand
    // on: every refusal before anything is written.
    const Impl::RenderState* st = state_.load(std::memory_order_acquire);
    // Null is the refusal: the caller then renders as usual and gets the proper error from there.
    if (!st || !st->initialized || outputBus >= st->outputs.size() || frames > st->maxFrames || channels == 0 ||
        st->outputs[outputBus].format.channelsPerFrame != channels)
        return nullptr;
    // A bypassed unit puts out its input, not the samples the kernel holds.
    if (bypass_.load(std::memory_order_relaxed) && !st->inputs.empty())
        return nullptr;
    // Asked before any bookkeeping, so a unit that holds nothing for this time leaves the cycle
    // untouched for the render that follows.
    const float* const* samples = heldOutput(st->kernel.get(), outputBus, timeStamp, frames);
    if (!samples)
        return nullptr;
    const double sample = timeStamp.hasSampleTime() ? timeStamp.sampleTime : -2;
    // MIDI waiting is taken by the first render of a cycle, which must run.
    if (queuedMIDI_.load(std::memory_order_acquire) != 0 &&
        (sample != lastDrainSample_.load(std::memory_order_relaxed) || sample == -2 ||
         outputBus <= lastDrainElement_.load(std::memory_order_relaxed)))
        return nullptr;
    // renderOutput's bookkeeping of the cycle (the sample stored again within
    // a cycle is the one already there).
    lastDrainSample_.store(sample, std::memory_order_relaxed);
    // A later render of the same cycle then compares against this element, just as if the output
    // had been rendered.
    lastDrainElement_.store(outputBus, std::memory_order_relaxed);
    return samples;
}

// ---------------------------------------------------------------------------
// Properties

Status UnitBase::getPropertyInfo(PropertyID id, Scope scope, Element element, std::uint32_t* size, bool* writable)
{
    // getProperty() and setProperty() both start with this call, so a property needs an entry here
    // before either can reach it. Size and writability are collected first and given out at the
    // end, when no check has failed.
    std::uint32_t sz = 0;
    bool w = false;
    if (!isKnownScope(scope))
        return status::invalidScope;
    std::lock_guard lock(impl_->mutex);
    Impl& m = *impl_;
    // The two helpers return a status instead of leaving the method, so a case can fill in its
    // size first; the test after the switch then decides.
    auto needGlobal = [&]() { return scope == Scope::global ? status::ok : status::invalidScope; };
    auto needElement = [&]() -> Status {
        if (!isElementScope(scope))
            return status::invalidScope;
        return element < m.scope(scope).elements.size() ? status::ok : status::invalidElement;
    };
    Status s = status::ok;
    switch (id) {
    case property::classInfo:
        s = needGlobal();
        sz = sizeof(void*);
        w = true;
        break;
    case property::classInfoFromDocument:
        s = needGlobal();
        sz = sizeof(void*);
        w = true;
        break;
    case property::sampleRate:
        s = needElement();
        sz = sizeof(Float64);
        w = true;
        break;
    case property::streamFormat:
        s = needElement();
        sz = sizeof(StreamDescription);
        w = true;
        break;
    // Allowed in any known scope; a scope without parameters has a list of size 0.
    case property::parameterList: {
        std::uint32_t n = 0;
        for (const auto& p : m.params)
            n += p.scope == scope;
        sz = n * sizeof(ParameterID);
        break;
    }
    // For this and the next two properties the element argument carries the parameter's ID, so an
    // unknown one is invalidParameter and not invalidElement.
    case property::parameterInfo:
        if (!m.findParam(element, scope))
            return status::invalidParameter;
        sz = sizeof(ParameterInfo);
        break;
    case property::parameterValueStrings: {
        const Impl::Param* p = m.findParam(element, scope);
        if (!p)
            return status::invalidParameter;
        if (p->def.valueStrings.empty())
            return status::invalidProperty;
        sz = sizeof(void*);
        break;
    }
    case property::parameterValueLabels: {
        const Impl::Param* p = m.findParam(element, scope);
        if (!p)
            return status::invalidParameter;
        if (p->def.valueLabels.empty())
            return status::invalidProperty;
        sz = sizeof(void*);
        break;
    }
    case property::parameterStringFromValue:
    case property::parameterValueFromString: {
        // The request names its parameter inside the data, which is not available here. So the
        // property exists as soon as one parameter of the scope converts to text, and the
        // particular one is checked in getProperty().
        const bool any = std::any_of(m.params.begin(), m.params.end(), [&](const Impl::Param& p) {
            return p.scope == scope && (p.def.flags & parameterFlags::valuesHaveStrings);
        });
        if (!any)
            return status::invalidProperty;
        sz = id == property::parameterStringFromValue ? sizeof(ParameterStringFromValue)
                                                      : sizeof(ParameterValueFromString);
        break;
    }
    case property::elementCount:
        sz = sizeof(std::uint32_t);
        // The count can be read in any scope but written only where the subclass declared the
        // scope dynamic.
        w = isElementScope(scope) && m.scope(scope).dynamic;
        break;
    case property::latency:
    case property::tailTime:
        s = needGlobal();
        sz = sizeof(Float64);
        break;
    case property::supportedNumChannels:
        if (!m.hasChannelConfigs)
            return status::invalidProperty;
        s = needGlobal();
        sz = std::uint32_t(m.channelConfigs.size() * sizeof(ChannelInfo));
        break;
    case property::maximumFramesPerSlice:
        s = needGlobal();
        sz = sizeof(std::uint32_t);
        w = true;
        break;
    case property::uiComponentList:
    case property::cocoaUI:
        if (!m.hasCustomView)
            return status::invalidProperty;
        sz = sizeof(std::uint32_t);
        break;
    case property::channelLayout: {
        // The global scope skips this test and is turned away as invalidScope just below, where
        // needElement() also makes sure the element can be indexed.
        if (isElementScope(scope) && !m.scope(scope).hasLayouts)
            return status::invalidProperty;
        if (Status e = needElement(); e != status::ok)
            return e;
        const auto& layout = m.scope(scope).elements[element].layout;
        // With no layout set the size is that of a layout without descriptions, although reading
        // it then answers propertyNotInUse.
        sz = layout.empty() ? std::uint32_t(ChannelLayout::sizeFor(0)) : layouts::byteSize(layout);
        w = true;
        break;
    }
    case property::supportedChannelLayoutTags:
        if (!isElementScope(scope))
            return status::invalidScope;
        if (!m.scope(scope).hasLayouts)
            return status::invalidProperty;
        sz = std::uint32_t(m.scope(scope).layoutTags.size() * sizeof(ChannelLayoutTag));
        break;
    case property::elementName:
        s = needElement();
        if (s == status::ok && m.scope(scope).elements[element].name.empty())
            return status::invalidProperty;
        sz = sizeof(void*);
        w = true;
        break;
    case property::bypassEffect:
        if (!m.bypassable)
            return status::invalidProperty;
        s = needGlobal();
        sz = sizeof(std::uint32_t);
        w = true;
        break;
    case property::setRenderCallback:
        if (scope != Scope::input)
            return status::invalidScope;
        if (element >= m.scope(Scope::input).elements.size())
            return status::invalidElement;
        sz = sizeof(RenderCallbackStruct);
        w = true;
        break;
    case property::hostCallbacks:
        s = needGlobal();
        sz = sizeof(HostCallbackInfo);
        w = true;
        break;
    case property::presentPreset:
        s = needGlobal();
        sz = sizeof(Preset);
        w = true;
        break;
    case property::hostIdentifier:
        s = needGlobal();
        sz = sizeof(HostIdentifier);
        w = true;
        break;
    case property::allParameterMIDIMappings:
    case property::addParameterMIDIMapping:
    case property::removeParameterMIDIMapping:
    case property::hotMapParameterMIDIMapping:
        if (!m.mappingsEnabled)
            return status::invalidProperty;
        // The list has a size that varies with its length, while adding, removing and learning
        // each deal in one record. The list itself is read only and changes through the other
        // three.
        s = needGlobal();
        if (id == property::allParameterMIDIMappings)
            sz = std::uint32_t(m.mappings.size() * sizeof(ParameterMIDIMapping));
        else
            sz = sizeof(ParameterMIDIMapping);
        w = id != property::allParameterMIDIMappings;
        break;
    case property::midiOutputCallbackInfo:
        if (m.midiOutputNames.empty())
            return status::invalidProperty;
        s = needGlobal();
        sz = sizeof(void*);
        break;
    case property::midiOutputCallback:
        if (m.midiOutputNames.empty())
            return status::invalidProperty;
        s = needGlobal();
        sz = sizeof(MIDIOutputCallbackStruct);
        w = true;
        break;
    default:
        return status::invalidProperty;
    }
    // After an error neither output is written. Both pointers are optional, which lets
    // getProperty() call this purely as a check.
    if (s != status::ok)
        return s;
    if (size)
        *size = sz;
    if (writable)
        *writable = w;
    return status::ok;
}

namespace {

// `size` comes in as the room at `data` and leaves as the bytes written. A value is never cut
// short: too little room is an error and nothing is written.
template <class T>
Status copyOut(const T& value, void* data, std::uint32_t* size)
{
    if (!data || !size || *size < sizeof(T))
        return status::badArgument;
    std::memcpy(data, &value, sizeof(T));
    *size = sizeof(T);
    return status::ok;
}

// Unlike copyOut it fills what fits: a list of ten 4-byte IDs read into 12 bytes gives the first
// three and a size of 12. A list of length 0 needs no data pointer.
Status copyOutBytes(const void* bytes, std::uint32_t length, void* data, std::uint32_t* size)
{
    if (!size || (length && !data))
        return status::badArgument;
    const std::uint32_t n = std::min(length, *size);
    if (n)
        std::memcpy(data, bytes, n);
    *size = n;
    return status::ok;
}

// Data longer than the type is accepted and its end ignored. Copying the bytes means the caller's
// pointer needs no particular alignment.
template <class T>
Status readIn(T& value, const void* data, std::uint32_t size)
{
    if (!data || size < sizeof(T))
        return status::badArgument;
    std::memcpy(&value, data, sizeof(T));
    return status::ok;
}

// Gives up the reference without releasing it, so whoever receives the pointer owns it and has to
// release it.
core::Value* releasedToCaller(core::Ref<core::Value> v) { return v.detach(); }

} // namespace

Status UnitBase::getProperty(PropertyID id, Scope scope, Element element, void* data, std::uint32_t* size)
{
    // Validates scope, element and existence in one place.
    if (Status s = getPropertyInfo(id, scope, element, nullptr, nullptr); s != status::ok)
        return s;
    if (!data || !size)
        return status::badArgument;

    switch (id) {
    case property::classInfo: {
        // Builds the state in three steps: identity and parameter values, then the mappings, then
        // whatever the subclass adds. setProperty() reads back the same keys.
        auto state = core::MutableDictionary::create();
        const ComponentDescription& d = description();
        std::vector<std::uint8_t> bytes;
        {
            std::lock_guard lock(impl_->mutex);
            state->set("version", core::Number::fromSInt32(0));
            state->set("type", core::Number::fromSInt32(std::int32_t(d.type)));
            state->set("subtype", core::Number::fromSInt32(std::int32_t(d.subType)));
            state->set("manufacturer", core::Number::fromSInt32(std::int32_t(d.manufacturer)));
            state->set("name", core::String::create(impl_->presetName));
            // Each element of each parameter takes 16 bytes: scope, element, ID and the bits of
            // the value. For parameter 5 in the global scope with one element, that is the words
            // 0, 0, 5 and the value.
            for (const auto& p : impl_->params) {
                for (std::uint32_t e = 0; e < p.elements; ++e) {
                    putBE32(bytes, std::uint32_t(p.scope));
                    putBE32(bytes, e);
                    putBE32(bytes, p.id);
                    const float v = p.values[e].load(std::memory_order_relaxed);
                    std::uint32_t bits;
                    std::memcpy(&bits, &v, 4);
                    putBE32(bytes, bits);
                }
            }
        }
        state->set("data", core::Data::create(std::move(bytes)));
        {
            std::lock_guard lock(impl_->mutex);
            // Written only when there is something to write, so a unit without mappings produces
            // no such key.
            if (impl_->mappingsEnabled && !impl_->mappings.empty())
                state->set(kMIDIMappingsKey, core::Data::create(encodeMappings(impl_->mappings)));
        }
        // Called without the model lock and after the base's own keys are in place, so the
        // subclass can add to them or replace them.
        if (Status s = saveState(*state); s != status::ok)
            return s;
        const core::Value* out = releasedToCaller(std::move(state));
        return copyOut(out, data, size);
    }
    case property::classInfoFromDocument:
        return status::invalidProperty; // write only
    default:
        break;
    }

    // Held for the remaining properties, including the calls of stringFromValue() and
    // valueFromString() below.
    std::lock_guard lock(impl_->mutex);
    Impl& m = *impl_;
    if ((id == property::allParameterMIDIMappings || id == property::hotMapParameterMIDIMapping) &&
        m.hotMapLearned.load(std::memory_order_acquire) && !m.hotMapAbsorbed) {
        // A learned mapping joins the unit's list the first time the host looks.
        const ParameterMIDIMapping r = m.hotMapResult;
        // A parameter element gets one mapping by learning, so an older one for it gives way to
        // the new.
        std::erase_if(m.mappings, [&](const ParameterMIDIMapping& e) {
            return e.scope == r.scope && e.element == r.element && e.parameterID == r.parameterID;
        });
        m.mappings.push_back(r);
        m.hotMapAbsorbed = true;
        // Renders use the list in their state, so the learned mapping starts to move its parameter
        // from here on, not from the moment it was learned.
        publish(false);
    }
    switch (id) {
    case property::sampleRate:
        return copyOut(m.scope(scope).elements[element].format.sampleRate, data, size);
    case property::streamFormat:
        return copyOut(m.scope(scope).elements[element].format, data, size);
    case property::parameterList: {
        std::vector<ParameterID> ids;
        for (const auto& p : m.params)
            if (p.scope == scope)
                ids.push_back(p.id);
        return copyOutBytes(ids.data(), std::uint32_t(ids.size() * sizeof(ParameterID)), data, size);
    }
    case property::parameterInfo: {
        const Impl::Param* p = m.findParam(element, scope);
        ParameterInfo info;
        // A long name is cut to the field; cfName carries all of it.
        std::strncpy(info.name, p->def.name.c_str(), sizeof info.name - 1);
        info.cfName = p->name.get();
        info.unitName = p->unitName.get();
        info.clumpID = p->def.clumpID;
        info.unit = p->def.unit;
        info.minValue = p->def.minValue;
        info.maxValue = p->def.maxValue;
        info.defaultValue = p->def.defaultValue;
        // Every parameter is reported as readable, and as writable unless it is declared read
        // only, on top of the flags from its definition.
        info.flags = p->def.flags | (p->def.readOnly ? parameterFlags::isReadable
                                                      : parameterFlags::isReadable | parameterFlags::isWritable);
        if (p->name)
            info.flags |= parameterFlags::hasCFNameString;
        if (p->def.clumpID)
            info.flags |= parameterFlags::hasClump;
        info.flags &= ~parameterFlags::cfNameRelease; // borrowed: the unit keeps them
        return copyOut(info, data, size);
    }
    case property::parameterValueStrings: {
        const Impl::Param* p = m.findParam(element, scope);
        std::vector<core::Ref<core::Value>> names;
        for (const auto& n : p->def.valueStrings)
            names.push_back(core::String::create(n));
        // The caller receives the array with its strings and has to release it.
        const core::Value* out = releasedToCaller(core::Array::create(std::move(names)));
        return copyOut(out, data, size);
    }
    case property::parameterValueLabels: {
        const Impl::Param* p = m.findParam(element, scope);
        std::vector<core::Ref<core::Value>> labels;
        for (const auto& n : p->def.valueLabels)
            labels.push_back(core::String::create(n));
        const core::Value* out = releasedToCaller(core::Array::create(std::move(labels)));
        return copyOut(out, data, size);
    }
    case property::parameterStringFromValue: {
        // The request is read and written in the same memory: the caller fills in parameter and
        // value, and the text comes back in `string`, with a reference that is the caller's.
        ParameterStringFromValue request;
        if (Status s = readIn(request, data, *size); s != status::ok)
            return s;
        const Impl::Param* p = m.findParam(request.parameter, scope);
        if (!p)
            return status::invalidParameter;
        std::string text;
        // Used when the request brings no value of its own. It is always the value of element 0,
        // since the request names no element.
        Float32 current = p->values[0].load(std::memory_order_relaxed);
        if (Status s = stringFromValue(request.parameter, request.value ? request.value : &current, text);
            s != status::ok)
            return s;
        request.string = static_cast<const core::String*>(
            static_cast<core::Value*>(core::String::create(text).detach()));
        return copyOut(request, data, size);
    }
    case property::parameterValueFromString: {
        ParameterValueFromString request;
        if (Status s = readIn(request, data, *size); s != status::ok)
            return s;
        // The caller's string is only read during the call and stays the caller's.
        if (!m.findParam(request.parameter, scope) || !request.string)
            return status::badArgument;
        if (Status s = valueFromString(request.parameter, request.string->utf8(), request.value); s != status::ok)
            return s;
        return copyOut(request, data, size);
    }
    case property::elementCount:
        return copyOut(std::uint32_t(m.scope(scope).elements.size()), data, size);
    case property::latency:
        return copyOut(latency(), data, size);
    case property::tailTime:
        return copyOut(tailTime(), data, size);
    case property::supportedNumChannels:
        return copyOutBytes(m.channelConfigs.data(), std::uint32_t(m.channelConfigs.size() * sizeof(ChannelInfo)),
                            data, size);
    case property::maximumFramesPerSlice:
        return copyOut(m.maxFrames, data, size);
    case property::uiComponentList:
    case property::cocoaUI:
        return copyOut(std::uint32_t(1), data, size);
    case property::channelLayout: {
        const auto& layout = m.scope(scope).elements[element].layout;
        // Tells a host that the element can have a layout but none has been set, which differs
        // from having no such property.
        if (layout.empty())
            return status::propertyNotInUse;
        return copyOutBytes(layout.data(), layouts::byteSize(layout), data, size);
    }
    case property::supportedChannelLayoutTags: {
        const auto& tags = m.scope(scope).layoutTags;
        return copyOutBytes(tags.data(), std::uint32_t(tags.size() * sizeof(ChannelLayoutTag)), data, size);
    }
    case property::elementName: {
        const core::Value* out =
            releasedToCaller(core::String::create(m.scope(scope).elements[element].name));
        return copyOut(out, data, size);
    }
    case property::bypassEffect:
        return copyOut(std::uint32_t(bypassed() ? 1 : 0), data, size);
    case property::setRenderCallback:
        return copyOut(m.scope(Scope::input).elements[element].callback, data, size);
    case property::hostCallbacks:
        return copyOut(m.host, data, size);
    case property::presentPreset: {
        Preset p;
        p.number = m.presetNumber;
        // The caller owns the name it receives, unlike the borrowed names of parameterInfo.
        p.name = static_cast<const core::String*>(
            static_cast<core::Value*>(core::String::create(m.presetName).detach()));
        return copyOut(p, data, size);
    }
    case property::hostIdentifier:
        return status::invalidProperty; // write only
    case property::allParameterMIDIMappings:
        return copyOutBytes(m.mappings.data(), std::uint32_t(m.mappings.size() * sizeof(ParameterMIDIMapping)), data,
                            size);
    case property::hotMapParameterMIDIMapping: {
        ParameterMIDIMapping learned; // status 0: nothing learned yet
        // A learn in progress also reads as nothing learned, because arming clears this flag.
        if (m.hotMapLearned.load(std::memory_order_acquire))
            learned = m.hotMapResult;
        return copyOut(learned, data, size);
    }
    case property::addParameterMIDIMapping:
    case property::removeParameterMIDIMapping:
        return status::invalidProperty; // write only
    case property::midiOutputCallbackInfo: {
        std::vector<core::Ref<core::Value>> names;
        for (const auto& n : m.midiOutputNames)
            names.push_back(core::String::create(n));
        const core::Value* out = releasedToCaller(core::Array::create(std::move(names)));
        return copyOut(out, data, size);
    }
    case property::midiOutputCallback:
        return copyOut(m.midiOut, data, size);
    default:
        return status::invalidProperty;
    }
}

Status UnitBase::setProperty(PropertyID id, Scope scope, Element element, const void* data, std::uint32_t size)
{
    bool writable = false;
    if (Status s = getPropertyInfo(id, scope, element, nullptr, &writable); s != status::ok)
        return s;
    // Comes after the checks of scope and element, so those errors win over that of a read only
    // property.
    if (!writable)
        return status::propertyNotWritable;

    // Class info goes through the subclass hook outside the model lock.
    if (id == property::classInfo || id == property::classInfoFromDocument) {
        // The data is a pointer to the value, not the value itself. It is only read during the
        // call and stays the caller's.
        const core::Value* value = nullptr;
        if (Status s = readIn(value, data, size); s != status::ok)
            return s;
        const auto* dict = value && value->type() == core::ValueType::Dictionary
                               ? static_cast<const core::Dictionary*>(value)
                               : nullptr;
        if (!dict)
            return status::invalidPropertyValue;
        const ComponentDescription& d = description();
        // A key that is missing or no number counts as a mismatch. All three codes have to be
        // right, so the state of another unit is refused before anything has changed.
        auto code = [&](const char* key, FourCC expected) {
            const core::Number* n = dict->get<core::Number>(key);
            return n && std::uint32_t(n->sint32()) == expected;
        };
        if (!code("type", d.type) || !code("subtype", d.subType) || !code("manufacturer", d.manufacturer))
            return status::invalidPropertyValue;
        std::vector<ParameterMIDIMapping> mappings;
        const core::Data* mappingBytes = dict->get<core::Data>(kMIDIMappingsKey);
        // Decoded before the lock is taken and before any value is stored, so a malformed list
        // leaves the unit as it was.
        if (mappingBytes && !decodeMappings(mappingBytes->bytes(), mappings))
            return status::invalidPropertyValue;
        {
            std::lock_guard lock(impl_->mutex);
            // State without the key leaves the present mappings alone.
            if (mappingBytes && impl_->mappingsEnabled) {
                // Mappings for parameters this unit does not have are left out, and the rest of
                // the state is still restored.
                std::erase_if(mappings, [&](const ParameterMIDIMapping& r) {
                    return !impl_->findParam(r.parameterID, Scope(r.scope));
                });
                impl_->mappings = std::move(mappings);
                publish(false);
            }
            // The state becomes the present preset: under the name it carries,
            // or under no name (never the name of the state it replaced).
            const core::String* name = dict->get<core::String>("name");
            impl_->presetName = name ? name->utf8() : std::string();
            impl_->presetNumber = -1;
            if (const core::Data* bytes = dict->get<core::Data>("data")) {
                const auto b = bytes->bytes();
                // Reads whole 16-byte records and ignores an incomplete one at the end: 40 bytes
                // give two. An empty block gives none.
                for (std::size_t at = 0; at + 16 <= b.size(); at += 16) {
                    const auto sc = Scope(getBE32(&b[at]));
                    const Element el = getBE32(&b[at + 4]);
                    const ParameterID pid = getBE32(&b[at + 8]);
                    const std::uint32_t bits = getBE32(&b[at + 12]);
                    float v;
                    std::memcpy(&v, &bits, 4);
                    // A record for an unknown parameter or element, or with a value that is not
                    // finite, is skipped and that parameter keeps its value. Parameters the data
                    // does not mention also stay as they are.
                    if (Impl::Param* p = impl_->findParam(pid, sc); p && el < p->elements && std::isfinite(v))
                        p->values[el].store(v, std::memory_order_relaxed);
                }
            }
        }
        // The subclass comes last and sees the parameters already restored. If it fails they stay
        // restored, but no listener is told.
        if (Status s = restoreState(*dict); s != status::ok)
            return s;
        propertyChanged(property::classInfo, Scope::global, 0);
        propertyChanged(property::presentPreset, Scope::global, 0);
        return status::ok;
    }

    Status result = status::ok;
    // Waiting for renders has to happen after the lock is released, so the cases below only note
    // that it is needed.
    bool synchronizeAfter = false;
    {
        std::lock_guard lock(impl_->mutex);
        Impl& m = *impl_;
        switch (id) {
        case property::sampleRate:
        case property::streamFormat: {
            // Starts from the present format, so setting the sample rate changes that one field
            // and passes through the same checks as a whole format.
            StreamDescription f = m.scope(scope).elements[element].format;
            if (id == property::sampleRate) {
                Float64 rate = 0;
                if (Status s = readIn(rate, data, size); s != status::ok)
                    return s;
                f.sampleRate = rate;
            } else if (Status s = readIn(f, data, size); s != status::ok) {
                return s;
            }
            f.reserved = 0;
            // The one layout accepted is 32-bit float with a buffer per channel. A frame of one
            // buffer is then a single sample of 4 bytes, whatever the channel count, and the
            // buffer code in this class relies on that.
            const bool pcmFloat = f.formatID == format::linearPCM && (f.formatFlags & formatFlags::isFloat) &&
                                  (f.formatFlags & formatFlags::isNonInterleaved) && f.bitsPerChannel == 32 &&
                                  f.bytesPerFrame == 4 && f.bytesPerPacket == 4 && f.framesPerPacket == 1;
            const bool channelsOK = f.channelsPerFrame <= maxChannelsPerElement &&
                                    (f.channelsPerFrame > 0 || m.scope(scope).allowsZero);
            // Written as a negated comparison so that a NaN rate fails too; the finite test then
            // catches infinity.
            if (!pcmFloat || !channelsOK || !(f.sampleRate > 0) || !std::isfinite(f.sampleRate))
                return status::formatNotSupported;
            if (Status s = validateFormat(scope, element, f); s != status::ok)
                return s;
            // Publishing can fail when createKernel() refuses the new format, and the model then
            // has to match the state still in use again.
            const StreamDescription old = m.scope(scope).elements[element].format;
            m.scope(scope).elements[element].format = f;
            // An uninitialised unit needs no new state here, since initialize() builds one from
            // the formats as they are then.
            if (m.initialized) {
                if (Status s = publish(false); s != status::ok) {
                    m.scope(scope).elements[element].format = old;
                    return s;
                }
            }
            break;
        }
        case property::elementCount: {
            std::uint32_t count = 0;
            if (Status s = readIn(count, data, size); s != status::ok)
                return s;
            auto& sm = m.scope(scope);
            if (count > sm.maxElements)
                return status::invalidPropertyValue;
            const std::size_t old = sm.elements.size();
            // Nothing changes, so nothing is published and no listener is told.
            if (count == old)
                return status::ok;
            // Keeps the elements a smaller count cuts off: going from 4 to 2 saves the last two,
            // and growing saves none.
            std::vector<Impl::ElementModel> saved(sm.elements.begin() + std::min<std::size_t>(count, old),
                                                  sm.elements.end());
            sm.elements.resize(count);
            // New elements have to be given a format with channels and a rate before a state is
            // built from them.
            for (std::size_t i = old; i < count; ++i)
                sm.elements[i].format = m.defaultFormat;
            if (m.initialized) {
                if (Status s = publish(false); s != status::ok) {
                    // Undoes either direction. From 4 to 2 it keeps two and appends the two saved;
                    // from 2 to 4 it drops the new ones and appends nothing.
                    sm.elements.resize(std::min<std::size_t>(count, old));
                    sm.elements.insert(sm.elements.end(), saved.begin(), saved.end());
                    return s;
                }
            } else {
                publish(false); // drops callbacks of removed elements
            }
            // A removed input may have had a callback that a render is still calling.
            synchronizeAfter = count < old;
            break;
        }
        case property::maximumFramesPerSlice: {
            std::uint32_t frames = 0;
            if (Status s = readIn(frames, data, size); s != status::ok)
                return s;
            if (frames == 0 || frames > maxFramesLimit)
                return status::invalidPropertyValue;
            const std::uint32_t old = m.maxFrames;
            // The storage depends on the slice length, so an initialised unit gets new buffers and
            // a new kernel from this, and the old length returns if that fails.
            m.maxFrames = frames;
            if (m.initialized) {
                if (Status s = publish(false); s != status::ok) {
                    m.maxFrames = old;
                    return s;
                }
            } else {
                publish(false);
            }
            break;
        }
        case property::channelLayout: {
            auto& el = m.scope(scope).elements[element];
            // No data means that the layout is to be removed, after which reading it answers
            // propertyNotInUse.
            if (!data || size == 0) {
                el.layout.clear();
                break;
            }
            if (size < ChannelLayout::headerSize)
                return status::badArgument;
            std::uint32_t header[3];
            // The header is read first because it holds the number of descriptions, and only that
            // tells how long the whole layout has to be.
            std::memcpy(header, data, ChannelLayout::headerSize);
            const std::uint32_t descriptions = header[2];
            const std::size_t need = ChannelLayout::sizeFor(descriptions);
            // The data must hold all the descriptions the header announces, as that many bytes are
            // copied below.
            if (descriptions > maxChannelsPerElement || size < need)
                return status::badArgument;
            // Stored in 4-byte words, rounded up, so the copy is aligned for reading as a layout
            // even if the caller's data was not.
            layouts::LayoutBytes bytes((need + 3) / 4, 0);
            std::memcpy(bytes.data(), data, need);
            const ChannelLayout& layout = *layouts::view(bytes);
            const auto& tags = m.scope(scope).layoutTags;
            // Layouts that spell out their channels need not be listed. The discrete tag is
            // compared without its low 16 bits, which hold the channel count, so each count of it
            // is accepted.
            const bool tagOK = layout.tag == layoutTag::useChannelDescriptions ||
                               layout.tag == layoutTag::useChannelBitmap ||
                               std::find(tags.begin(), tags.end(), layout.tag) != tags.end() ||
                               (layout.tag & 0xFFFF0000u) == layoutTag::discreteInOrder;
            // The layout has to describe exactly the channels of the element's present format, so
            // the format must be set before the layout.
            if (!tagOK || layouts::channelCount(layout) != el.format.channelsPerFrame)
                return status::invalidPropertyValue;
            el.layout = std::move(bytes);
            break;
        }
        case property::elementName: {
            const core::Value* value = nullptr;
            if (Status s = readIn(value, data, size); s != status::ok)
                return s;
            if (!value || value->type() != core::ValueType::String)
                return status::invalidPropertyValue;
            m.scope(scope).elements[element].name = static_cast<const core::String*>(value)->utf8();
            break;
        }
        case property::bypassEffect: {
            std::uint32_t on = 0;
            if (Status s = readIn(on, data, size); s != status::ok)
                return s;
            // No state is published for this: renders read the flag directly. Flat runs do not
            // pass through renderOutput(), so the gate has to be closed for them as well.
            bypass_.store(on != 0, std::memory_order_relaxed);
            setFlatGate(flatClosedBypassed, on != 0 ? flatClosedBypassed : 0);
            break;
        }
        case property::setRenderCallback: {
            RenderCallbackStruct cb;
            if (Status s = readIn(cb, data, size); s != status::ok)
                return s;
            auto& el = m.scope(Scope::input).elements[element];
            // Setting the same pair again replaces nothing, and the host is spared the wait for
            // running renders.
            const bool removing = el.callback.proc && (el.callback.proc != cb.proc || el.callback.refCon != cb.refCon);
            // A null procedure clears the reference pointer too, so none is kept for an input
            // without a callback.
            el.callback = cb.proc ? cb : RenderCallbackStruct{};
            publish(false);
            synchronizeAfter = removing;
            break;
        }
        case property::hostCallbacks: {
            if (!data && size)
                return status::badArgument;
            HostCallbackInfo info;
            // Accepts a shorter structure than this one; the members it does not reach keep what a
            // new HostCallbackInfo has. A longer one is cut to the members known here.
            std::memcpy(&info, data, std::min<std::size_t>(size, sizeof info));
            // Any of the three procedures may be in use by a render, so one being set is reason
            // enough to wait.
            const bool removing = m.host.beatAndTempo || m.host.musicalTimeLocation || m.host.transportState;
            m.host = info;
            publish(false);
            synchronizeAfter = removing;
            break;
        }
        case property::midiOutputCallback: {
            MIDIOutputCallbackStruct cb;
            if (Status s = readIn(cb, data, size); s != status::ok)
                return s;
            const bool removing = m.midiOut.proc != nullptr;
            m.midiOut = cb;
            publish(false);
            synchronizeAfter = removing;
            break;
        }
        case property::presentPreset: {
            Preset p;
            if (Status s = readIn(p, data, size); s != status::ok)
                return s;
            // Records number and name only; no parameter is moved here.
            m.presetNumber = p.number;
            m.presetName = p.name ? p.name->utf8() : std::string();
            break;
        }
        case property::hostIdentifier: {
            HostIdentifier h;
            if (Status s = readIn(h, data, size); s != status::ok)
                return s;
            m.hostName = h.name ? h.name->utf8() : std::string();
            break;
        }
        case property::addParameterMIDIMapping:
        case property::removeParameterMIDIMapping: {
            // Takes one or more records in a row, so the size has to be a whole number of them.
            if (!data || size < sizeof(ParameterMIDIMapping) || size % sizeof(ParameterMIDIMapping))
                return status::badArgument;
            const auto* records = static_cast<const ParameterMIDIMapping*>(data);
            for (std::size_t i = 0; i < size / sizeof(ParameterMIDIMapping); ++i) {
                ParameterMIDIMapping r;
                std::memcpy(&r, &records[i], sizeof r);
                // Shared by both properties: a removal is done with this, and an added mapping
                // thereby replaces the one its parameter element had.
                std::erase_if(m.mappings, [&](const ParameterMIDIMapping& e) {
                    return e.scope == r.scope && e.element == r.element && e.parameterID == r.parameterID;
                });
                if (id == property::addParameterMIDIMapping) {
                    if (!m.findParam(r.parameterID, Scope(r.scope)))
                        return status::invalidParameter;
                    // Status 0 is no MIDI message, so adding such a record only clears the
                    // existing mapping.
                    if (r.status)
                        m.mappings.push_back(r);
                } else if (m.hotMapRequest.scope == r.scope && m.hotMapRequest.element == r.element &&
                           m.hotMapRequest.parameterID == r.parameterID) {
                    // Removing the mapping a learn is waiting for (or has just made)
                    // cancels the learn: nothing more is learned, and what it learned
                    // neither joins the list nor reads back.
                    m.hotMapArmed.store(false, std::memory_order_release);
                    m.hotMapLearned.store(false, std::memory_order_release);
                }
            }
            // Once for all the records, so renders go from the old list to the new in one step.
            publish(false);
            break;
        }
        case property::hotMapParameterMIDIMapping: {
            ParameterMIDIMapping r;
            if (Status s = readIn(r, data, size); s != status::ok)
                return s;
            if (!m.findParam(r.parameterID, Scope(r.scope)))
                return status::invalidParameter;
            // The request and the cleared result come before the arming, whose release order makes
            // them visible to the sender that claims the learn. A learn still waiting is replaced
            // by this one.
            m.hotMapRequest = r;
            m.hotMapLearned.store(false, std::memory_order_relaxed);
            m.hotMapAbsorbed = false;
            m.hotMapArmed.store(true, std::memory_order_release);
            break;
        }
        default:
            result = status::invalidProperty;
            break;
        }
    }
    if (result != status::ok)
        return result;
    // Done without the model lock, which a render waited for here might need in one of the
    // getters.
    if (synchronizeAfter)
        RenderDomain::synchronize(); // a removed procedure can no longer be running
    else
        RenderDomain::poll();
    // The rate is part of the stream format, so those who watch only the format hear of it too.
    if (id == property::sampleRate)
        propertyChanged(property::streamFormat, scope, element);
    if (id != property::hotMapParameterMIDIMapping) // its change event means "learned"
        propertyChanged(id, scope, element);
    // The list has no setter of its own, so its watchers are told when a mapping was added or
    // removed.
    if (id == property::addParameterMIDIMapping || id == property::removeParameterMIDIMapping)
        propertyChanged(property::allParameterMIDIMappings, Scope::global, 0);
    return status::ok;
}

} // namespace korvo::au
