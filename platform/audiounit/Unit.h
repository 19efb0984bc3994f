#pragma once
// The unit contract: every effect, instrument, generator, mixer and output device
// is a Unit. Callers talk to a unit through properties (by ID, scope and
// element), parameters, initialise/uninitialise/reset, pull rendering and MIDI.
//
//   std::unique_ptr<Unit> unit;
//   Registry::shared().open({componentType::effect, fourcc("gain"), 0}, unit);
//   unit->setFormat(Scope::input, 0, canonicalFormat(48000, 2));
//   unit->setFormat(Scope::output, 0, canonicalFormat(48000, 2));
//   unit->setRenderCallback(0, {&myInputProc, this});     // or a graph connection
//   unit->initialize();
//   unit->setParameter(0, Scope::global, 0, 0.5f);         // any thread, lock-free
//   AudioBuffer buffers[2];                                // null data: the unit supplies memory
//   BufferList list{2, buffers};
//   RenderFlags flags = 0;
//   unit->render(&flags, timeStamp, 0, 256, list);         // render thread
//
// Threads. Properties, initialise/uninitialise and listener or notification
// changes are main-thread (or at least non-render) operations; they may
// allocate and may wait briefly for a render in progress to finish. render(),
// getParameter/setParameter, midiEvent and sysEx are real-time safe: no lock,
// no allocation. Removing a render notification, a render callback or a
// property listener returns only once that procedure can no longer run (when
// called from inside a render, the removal is still safe but cannot wait).
//
// Most units derive from UnitBase (UnitBase.h), which implements the common
// properties; the pure contract here is what graphs, hosts and utility classes
// rely on.

#include "platform/audiounit/Types.h"
#include "platform/audiounit/UnitEditor.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace korvo::core {
template <class T>
class Ref;
} // namespace korvo::core

namespace korvo::au {

class Component;
class Graph;

namespace detail {
struct NotifyList;
struct ListenerList;
} // namespace detail

// Stack that nested renders may use on one thread. The threads that render
// have more: JACK's process thread 512 KiB, the device threads this program
// starts core::kRenderThreadStackSize (platform/core/Thread.h), the main thread
// the process's stack; the rest is room for what runs above the outermost
// render and inside the innermost one (a plug-in's own processing).
inline constexpr std::size_t kRenderStackBudget = std::size_t(256) << 10;

class alignas(64) Unit {
public:
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;
    virtual ~Unit();

    // -- Identity -----------------------------------------------------------
    // The registered component this instance was opened from; null for a unit
    // constructed directly (tests). description() is then the one given to the
    // constructor.
    const Component* component() const noexcept { return component_; }
    const ComponentDescription& description() const noexcept { return description_; }

    // -- Properties ----------------------------------------------------------
    // Byte-based access. getPropertyInfo answers the current size and whether the
    // property can be written (either output pointer may be null); -10879 when the
    // unit does not have the property, -10866 for a scope it does not have, -10877
    // for an element it does not have. getProperty takes the capacity in *size and
    // returns the bytes written there; a capacity below the value's size is -50
    // (records with a variable length copy as much as fits and report it).
    virtual Status getPropertyInfo(PropertyID id, Scope scope, Element element, std::uint32_t* size,
                                   bool* writable) = 0;
    virtual Status getProperty(PropertyID id, Scope scope, Element element, void* data,
                               std::uint32_t* size) = 0;
    // -10865 for a read-only property, -10851 for a value the unit refuses,
    // -10868 for a stream format it cannot take.
    virtual Status setProperty(PropertyID id, Scope scope, Element element, const void* data,
                               std::uint32_t size) = 0;

    // Typed helpers over the byte-based calls, for fixed-size values.
    template <class T>
    Status get(PropertyID id, Scope scope, Element element, T& value)
    {
        std::uint32_t size = sizeof(T);
        return getProperty(id, scope, element, &value, &size);
    }
    template <class T>
    Status set(PropertyID id, Scope scope, Element element, const T& value)
    {
        return setProperty(id, scope, element, &value, sizeof(T));
    }

    Status getFormat(Scope scope, Element element, StreamDescription& format)
    {
        return get(property::streamFormat, scope, element, format);
    }
    Status setFormat(Scope scope, Element element, const StreamDescription& format)
    {
        return set(property::streamFormat, scope, element, format);
    }
    Status getElementCount(Scope scope, std::uint32_t& count) { return get(property::elementCount, scope, 0, count); }
    Status setElementCount(Scope scope, std::uint32_t count) { return set(property::elementCount, scope, 0, count); }
    // Installs (or, with a null proc, removes) the render callback of an input element.
    Status setRenderCallback(Element input, RenderCallbackStruct callback)
    {
        return set(property::setRenderCallback, Scope::input, input, callback);
    }

    // Class info (property 0): the unit's state as a property-list dictionary with
    // at least "type", "subtype", "manufacturer" (numbers) and "name". The byte
    // form carries a `const core::Value*`: reading stores a pointer that holds one
    // reference for the caller; writing borrows the caller's value.
    Status getClassInfo(core::Ref<core::Value>& out);
    Status setClassInfo(const core::Value& state);
    Status setClassInfoFromDocument(const core::Value& state);

    // -- Property listeners ---------------------------------------------------
    // Called on the thread that changed the property, after the change.
    using PropertyListenerProc = void (*)(void* refCon, Unit* unit, PropertyID id, Scope scope, Element element);
    Status addPropertyListener(PropertyID id, PropertyListenerProc proc, void* refCon);
    // Removes every registration of (id, proc, refCon); -50 when there is none.
    Status removePropertyListener(PropertyID id, PropertyListenerProc proc, void* refCon);
    // Tells the listeners of `id` that it changed. Not for the render thread.
    void propertyChanged(PropertyID id, Scope scope, Element element);
    // Properties the unit changed itself while rendering (a plug-in reporting
    // another latency from its run), where it may tell nobody. Calls `visit`
    // once for each property changed so since the last call, however often it
    // changed, and forgets them. Not for a render thread: the event listeners'
    // main-loop poll calls it (EventListener.h).
    using RenderedPropertyVisitor = void (*)(void* context, PropertyID id, Scope scope, Element element);
    virtual void takeRenderedPropertyChanges(RenderedPropertyVisitor, void*) {}

    // -- Parameters ------------------------------------------------------------
    // Lock-free; callable from the main, MIDI and render threads. -10878 for an
    // unknown parameter, -10866/-10877 for a scope or element it is not in.
    virtual Status getParameter(ParameterID id, Scope scope, Element element, Float32& value) = 0;
    virtual Status setParameter(ParameterID id, Scope scope, Element element, Float32 value,
                                std::uint32_t bufferOffset = 0) = 0;
    // Parameters the unit changed itself while rendering (a controller message
    // applied through its parameter MIDI mappings), where it may tell nobody.
    // Calls `visit` once for each parameter changed so since the last call,
    // however often it changed, and forgets them. Not for a render thread: the
    // parameter listeners' main-loop poll calls it (ParameterListener.h).
    using RenderedParameterVisitor = void (*)(void* context, ParameterID id, Scope scope, Element element);
    virtual void takeRenderedParameterChanges(RenderedParameterVisitor, void*) {}

    // -- Life cycle ------------------------------------------------------------
    // initialize() allocates what rendering needs from the current formats and
    // maximum frames per slice; a second call while initialised answers 0.
    // uninitialize() frees it. reset() clears rendering state (delay lines,
    // meters, queued MIDI) and keeps parameter values.
    virtual Status initialize() = 0;
    virtual Status uninitialize() = 0;
    virtual Status reset(Scope scope = Scope::global, Element element = 0) = 0;
    virtual bool isInitialized() const = 0;

    // -- Rendering -------------------------------------------------------------
    // Renders `frames` frames of output element `outputBus` into `data`: one
    // buffer per channel for the engine's non-interleaved format. A buffer whose
    // data pointer is null receives a pointer to memory the unit owns (valid until
    // the unit's next render). Render notifications run before (flags |
    // preRender) and after (flags | postRender, plus postRenderError when the
    // render failed) with this call's arguments. A unit in a graph pulls its
    // inputs from the graph's connections, otherwise from its render callbacks.
    // -10867 when not initialised, -10874 when frames exceed the maximum frames
    // per slice, -10877 for an output element the unit does not have.
    // Pulls nest on the thread's stack: a render that would use more than
    // kRenderStackBudget bytes of stack below the outermost render on its thread
    // (a graph deeper than any console, or one that loops) answers -10863 without
    // rendering, so that no graph can overflow a render thread's stack.
    Status render(RenderFlags* flags, const TimeStamp& timeStamp, Element outputBus, std::uint32_t frames,
                  BufferList& data);

    // The same procedure and refCon may be added once; adding it again answers 0
    // and changes nothing. remove answers -50 when it was not added.
    Status addRenderNotify(RenderProc proc, void* refCon);
    Status removeRenderNotify(RenderProc proc, void* refCon);

    // -- Flat rendering (render thread) -------------------------------------------
    // A unit whose output 0 is one pass over its input 0, in memory the two may
    // share, can run as one step of a chain its caller drives: a mixer renders
    // what feeds the first unit of the chain behind one of its inputs, then
    // runs the units in turn in one buffer of its own, with no pull, render
    // context or plan lookup between them (UnitBase::RenderContext::pullInputFlat).
    // Only output element 0 of a unit with one output element runs so.
    // flatReady: whether such a run may stand for render() of output 0 in this
    // cycle, for `channels` channels in and out and `frames` frames: only while
    // the unit offers it (offerFlat) and is initialised, never with a render
    // notification, MIDI waiting, a bypass, or a configuration of other
    // channel counts or fewer frames. Reads the object's first line only,
    // and asks the processor for the first line of the render record, which
    // a flat run reads next; real-time safe.
    bool flatReady(std::uint32_t channels, std::uint32_t frames) const noexcept
    {
        __builtin_prefetch(renderRecord_.load(std::memory_order_relaxed));
        const std::uint64_t gate = flatGate_.load(std::memory_order_acquire);
        return channels != 0 && (gate >> 32) == channels && frames <= std::uint32_t(gate) &&
               queuedMIDI_.load(std::memory_order_acquire) == 0;
    }
    // heldSamples: for a unit that computed output `output` already in this
    // cycle (the one `timeStamp` names) and only hands its samples on to every
    // later request of the cycle, as a matrix mixer does that feeds several
    // chains: the samples render() would hand on to a request of `channels`
    // channels that takes them (acceptsHandOn), one per channel (null for
    // silence), with render()'s bookkeeping of the cycle done, and without
    // render()'s pull. Null, changing nothing, where render() must run: a
    // render notification, a unit that holds nothing for this cycle, MIDI
    // waiting, a bypass or a request render() would refuse. The samples stay
    // until the unit computes again. Cheap; real-time safe.
    const float* const* heldSamples(const TimeStamp& timeStamp, Element output, std::uint32_t frames,
                                    std::uint32_t channels) noexcept
    {
        return notifications_.load(std::memory_order_acquire) == nullptr
                   ? takeHeld(timeStamp, output, frames, channels)
                   : nullptr;
    }
    // Renders `frames` frames of output 0 from `input` into `output`, `channels`
    // channels each; `output` may be `input`. Only after flatReady answered
    // true in the same cycle; a unit whose state changed since renders as its
    // render() would then (silence while its plug-in is away). Real-time safe.
    virtual Status runFlat(std::uint32_t frames, std::uint32_t channels, const float* const* input,
                           float* const* output) noexcept
    {
        return status::cannotDoInCurrentContext;
    }

    // -- MIDI ------------------------------------------------------------------
    // Queued without a lock and delivered at the start of the unit's next render
    // cycle, in the order sent (per sending thread). -10879 for a unit that takes
    // no MIDI; -10863 when the queue is full.
    virtual Status midiEvent(std::uint32_t status, std::uint32_t data1, std::uint32_t data2,
                             std::uint32_t offsetSampleFrame);
    virtual Status sysEx(std::span<const std::uint8_t> message);
    // Note on and off by note number in a group (the MIDI channel): sent as MIDI
    // note events. startNote hands out a note instance ID for stopNote (the note
    // number).
    Status startNote(std::uint32_t groupID, Float32 pitch, Float32 velocity, std::uint32_t offsetSampleFrame,
                     std::uint32_t* noteInstanceID);
    Status stopNote(std::uint32_t groupID, std::uint32_t noteInstanceID, std::uint32_t offsetSampleFrame);

    // -- Output units ----------------------------------------------------------
    // Output units (type 'auou') start and stop their device; other units answer
    // -10879 (invalid property: they have no such capability).
    virtual Status start();
    virtual Status stop();
    virtual bool isRunning() const { return false; }

    // -- Own editors -------------------------------------------------------------
    // The names of the unit's own editors (property 31 tells whether there are
    // any); none by default.
    virtual std::vector<std::string> editorNames() const { return {}; }
    // Makes own editor `index` as a child of the native window `parentWindow`
    // (main thread). -10879 for an editor the unit does not have; -1 when its
    // plug-in could not make it.
    virtual Status makeEditor(std::uint32_t index, std::uintptr_t parentWindow, UnitEditorCallbacks callbacks,
                              std::unique_ptr<UnitEditor>& out);

    // -- Graph membership -------------------------------------------------------
    // The graph node this unit belongs to, 0 when it belongs to none.
    NodeID graphNode() const noexcept { return node_.load(std::memory_order_acquire); }
    Graph* graph() const noexcept { return graph_.load(std::memory_order_acquire); }

protected:
    explicit Unit(const ComponentDescription& description);

    // The unit's render of one output element, called by render() between the
    // notifications.
    virtual Status renderOutput(RenderFlags& flags, const TimeStamp& timeStamp, Element outputBus,
                                std::uint32_t frames, BufferList& data) = 0;
    // The flat gate, which flatReady reads: the most frames (the low 32 bits)
    // and the channels (bits 32-47) of a flat run, as the subclass publishes
    // them with its configuration, and every reason the unit may not run flat
    // now (a bit from 48 on each): none while it may. Each part is written
    // on its own (setFlatGate: the bits of `mask` become those of `bits`), by
    // whichever thread changes what it stands for. A unit offers flat runs
    // while offerFlat(true) holds; none does at first.
    static constexpr std::uint64_t flatGateShape = 0x0000'FFFF'FFFF'FFFFull;
    static constexpr std::uint64_t flatClosedUninitialized = std::uint64_t(1) << 48;
    static constexpr std::uint64_t flatClosedBypassed = std::uint64_t(1) << 49;
    static constexpr std::uint64_t flatClosedNotified = std::uint64_t(1) << 50;
    static constexpr std::uint64_t flatClosedNotOffered = std::uint64_t(1) << 51;
    void setFlatGate(std::uint64_t mask, std::uint64_t bits) noexcept
    {
        std::uint64_t was = flatGate_.load(std::memory_order_relaxed);
        while (!flatGate_.compare_exchange_weak(was, (was & ~mask) | (bits & mask), std::memory_order_acq_rel))
            ;
    }
    std::uint64_t flatGate() const noexcept { return flatGate_.load(std::memory_order_acquire); }
    void offerFlat(bool offered) noexcept { setFlatGate(flatClosedNotOffered, offered ? 0 : flatClosedNotOffered); }
    // MIDI and SysEx messages pushed and not yet drained (a unit that takes
    // none keeps 0); read by flatReady.
    std::atomic<std::uint32_t> queuedMIDI_{0};
    // Counts the changes of values a subclass's render reads (its parameters,
    // say), so that a render loads them again only after one; a subclass's own.
    std::atomic<std::uint32_t> renderValuesVersion_{0};
    // heldSamples' part of the unit (no render notification installed); null by default.
    virtual const float* const* takeHeld(const TimeStamp& timeStamp, Element output, std::uint32_t frames,
                                         std::uint32_t channels) noexcept
    {
        return nullptr;
    }

    // For a unit whose input is fed by a graph connection: the source unit and its
    // output element for input element `input` in the render plan the current
    // cycle uses. False when the unit is in no graph or the input is not
    // connected. Real-time safe. Inline, in Graph.h.
    inline bool graphSource(Element input, Unit*& source, Element& sourceOutput) const noexcept;
    // The units a render of input element `input` reaches through graph
    // connections, nearest first: its source, the source's first input's
    // source, and so on (at most eight, written to `out`), up to a unit that
    // feeds more than one input. Answers how many: 0 when the input is not
    // connected or its source is such a unit. Real-time safe. Inline, in Graph.h.
    inline std::uint32_t graphChain(Element input, Unit** out) const noexcept;
    // As graphChain, with the output element of each unit that the chain reads
    // (into `outputs`, when not null), and what feeds the last unit of the
    // chain: the source of its input 0 (the unit the chain stopped at), null
    // when nothing does.
    inline std::uint32_t graphChain(Element input, Unit** out, Element* outputs, Unit*& feed,
                                    Element& feedOutput) const noexcept;
    // The units of the graph this unit renders in. Real-time safe. Inline, in Graph.h.
    inline std::uint32_t graphUnitCount() const noexcept;
    // Identifies the render plan of the current cycle (never reused; 0 in no
    // graph): graphSource and graphChain answer the same while it stays the
    // same. Real-time safe. Inline, in Graph.h.
    inline std::uint64_t graphPlanId() const noexcept;

public:
    // Where a render of this unit reads memory besides the object's first
    // line: the starts of the object's other render fields and of what the
    // object points to (its render state, a plug-in's record and instance),
    // each read in its first renderRegionLines 64-byte lines, up to
    // maxRenderRegions of them written to `regions`; answers how
    // many. A caller keeps the list and asks the processor for those lines
    // ahead of a render, so that the render waits less for memory; it lists
    // them again once renderMemorySerial() moved. The default lists none.
    // Render thread, inside a render (what the object points to stays while
    // it runs); never blocks.
    static constexpr std::uint32_t renderRegionLines = 2;
    static constexpr std::uint32_t maxRenderRegions = 7;
    virtual std::uint32_t renderMemory(const void** regions) const noexcept
    {
        (void)regions;
        return 0;
    }
    // Moves whenever some unit's renderMemory may answer otherwise. Real-time
    // safe.
    static std::uint64_t renderMemorySerial() noexcept { return renderMemorySerial_.load(std::memory_order_acquire); }

protected:
    // Called after what renderMemory lists was replaced (not when it only
    // went away: a stale address costs nothing but the asking).
    static void renderMemoryMoved() noexcept { renderMemorySerial_.fetch_add(1, std::memory_order_acq_rel); }

private:
    inline static std::atomic<std::uint64_t> renderMemorySerial_{0};

    friend class Registry;
    friend class Graph;

    // What every render reads first, next to the vtable pointer; the fields
    // subclasses read in their render follow these in the same few lines.
    std::atomic<Graph*> graph_{nullptr};
    std::atomic<std::uint32_t> slot_{0}; // index of this node in the graph's render plans
    std::atomic<NodeID> node_{0};
    std::atomic<detail::NotifyList*> notifications_{nullptr};
    std::atomic<std::uint64_t> flatGate_{flatClosedUninitialized | flatClosedNotOffered};

protected:
    // The record a subclass's render (and flat run) reads first, as the
    // subclass publishes it to the render thread (null while none): here, in
    // the first line beside the gate and renderValuesVersion_, so that a flat
    // run reads that line and the record's own first line of the unit.
    std::atomic<void*> renderRecord_{nullptr};

private:
    // Not read by a render.
    ComponentDescription description_;
    std::atomic<detail::ListenerList*> listeners_{nullptr}; // both lists change under one lock for all units
    const Component* component_ = nullptr;
};

// The parameters a unit lists for a scope and element (property 3); none
// when it lists none or the list cannot be read. Not for a render thread.
std::vector<ParameterID> parameterList(Unit& unit, Scope scope, Element element);
// A parameter's information (property 4) with the name strings it hands out
// copied into *name and *unitName (when asked) and let go, so that the
// record's own string pointers are null. False when it cannot be read.
bool parameterInfo(Unit& unit, Scope scope, ParameterID id, ParameterInfo& info, std::string* name = nullptr,
                   std::string* unitName = nullptr);

} // namespace korvo::au
