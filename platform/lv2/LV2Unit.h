#pragma once
// An LV2 plug-in hosted as a unit.
//
//   std::unique_ptr<Unit> unit;
//   Registry::shared().open({componentType::effect, subtype, manufacturer}, unit);
//   unit->initialize();                   // instantiates (or re-instantiates) the plug-in
//
// Elements: input 0 carries the main audio inputs, input 1 (named "Side Chain")
// the inputs marked lv2:isSideChain; output 0 the main audio outputs. Input 0
// and output 0 take exactly their port count of channels (property 13
// publishes the one (in, out) pair); an unconnected input counts as silence.
// The side chain starts at its port count and takes any channel count from 1
// up (a strip gives it as many channels as its main input), and its ports are
// fed from what it is given: as many channels as ports, channel by channel;
// fewer channels, port p reads channel p mod the channel count (one channel
// reaches every port); more channels, port p reads the mean of the channels c
// with c mod the port count = p (a mono port reads the mean of them all), so
// that a key equally loud on every channel keeps its level.
//
// Parameters: every control input port, parameter ID = port index, in the
// global scope, with the port's range, default and unit; toggles are boolean,
// integer ports (and enumerations of whole numbers) indexed, ports with scale
// points have value strings (a menu of names when they name every whole number
// of the range), and ports marked logarithmic carry the logarithmic display
// curve (parameterDisplay::logarithmic). Values written to a port are clamped
// into its range (and rounded for integer ports); a toggle takes its minimum or
// maximum, whichever is nearer, as the value of its parameter too.
//
// Bypass (property 21): through the port designated lv2:enabled where the
// plug-in has one (the plug-in keeps running), otherwise in the host (input
// copied to output; the plug-in does not run).
//
// Latency (property 12): the lv2:reportsLatency port, in seconds; read after a
// short run of silence at initialise and after every render.
//
// MIDI (midiEvent, sysEx): delivered to the plug-in's MIDI atom input as
// events with the sent frame offsets (offsets past the cycle go to its last
// frame). Host callbacks (property 27): a time:Position object (frame, speed,
// beat, bar, bar beat, tempo, metre) starts each cycle's sequence on every
// atom input that supports time positions. A plug-in that takes MIDI has
// parameter MIDI mappings (properties 41-44, UnitBase::enableParameterMIDIMappings):
// a mapped message (controller, note, pressure, patch change, pitch bend)
// moves its control, and the message still reaches the plug-in.
//
// Sample rate and maximum frames are fixed per plug-in instance: changed while
// uninitialised they take effect at the next initialize(), which makes a new
// instance and carries the control values and the plug-in's own state across.
// While initialised a different sample rate is refused with -10849, and so is
// a larger maximum frame count.
//
// Class info (property 0): the base keys ("type", "subtype", "manufacturer",
// "name", "version", control values under "data") plus
//   "lv2-uri"    the plug-in URI (a dictionary naming another plug-in is refused)
//   "lv2-state"  the plug-in's state extension data: an array of dictionaries
//                {"key": URI, "type": URI, "flags": number, "value": string (for
//                atom:String, atom:Path and atom:URI values) or data}
// Paths are stored as absolute paths.
//
// Presets: property 24 (factory presets) is an array of dictionaries
// {"name": string, "number": number}, the plug-in's presets sorted by name;
// setting property 36 with such a number loads that preset (port values and
// state), number -1 only renames.
//
// Threads: as every unit. State save runs beside the render thread (the
// plug-in's state interface allows it); state restore, preset loading, reset
// and re-instantiation take the instance away from the render thread for the
// moment (a render meanwhile outputs silence) and wait for a render in progress
// to finish. A plug-in with a worker gets a worker thread per instance (see
// Worker.h): jobs it schedules while it runs are done there and answered after a
// later run() of its render; jobs it schedules elsewhere (while its state is
// restored) are done at once and answered before it renders again.

#include "platform/audiounit/UnitBase.h"
#include "platform/lv2/World.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace korvo::lv2 {

class LV2Unit final : public au::UnitBase {
public:
    LV2Unit(const au::ComponentDescription& description, std::shared_ptr<World> world,
            const PluginDescription& plugin);
    ~LV2Unit() override;

    const PluginDescription& plugin() const noexcept { return plugin_; }
    // Whether a plug-in instance exists now (tests).
    bool hasInstance() const;
    // The sample rate of the current instance, 0 when there is none (tests).
    double instanceSampleRate() const;

    Status getPropertyInfo(au::PropertyID id, au::Scope scope, au::Element element, std::uint32_t* size,
                           bool* writable) override;
    Status getProperty(au::PropertyID id, au::Scope scope, au::Element element, void* data,
                       std::uint32_t* size) override;
    Status setProperty(au::PropertyID id, au::Scope scope, au::Element element, const void* data,
                       std::uint32_t size) override;
    Status setParameter(au::ParameterID id, au::Scope scope, au::Element element, au::Float32 value,
                        std::uint32_t bufferOffset = 0) override;

    // A control input as the plug-in sees it, for the plug-in's own editor: a
    // parameter's value, and for the port designated lv2:enabled 1 while the
    // unit is not bypassed, 0 while it is. Nothing for another port.
    std::optional<float> controlInputValue(std::uint32_t port) const;
    // What the plug-in last wrote to a control output (a level, a gain
    // reduction, a detected pitch), for its own editor: the value after the
    // latest run, nothing before the first or for another port.
    std::optional<float> controlOutputValue(std::uint32_t port) const;
    // The plug-in's control outputs, by port index, ascending.
    const std::vector<std::uint32_t>& controlOutputPorts() const { return outputPorts_; }
    // What the plug-in's own editor writes to the port designated lv2:enabled
    // switches the unit's bypass (property 21; below 0.5 bypasses it). -50
    // for another port (its parameter is set as any other).
    Status setEnabledPort(std::uint32_t port, float value);

    // Own editors: the plug-in's X11 UIs (PluginUI.h), each named after the
    // plug-in ("<name> View", numbered when it has several).
    std::vector<std::string> editorNames() const override;
    Status makeEditor(std::uint32_t index, std::uintptr_t parentWindow, au::UnitEditorCallbacks callbacks,
                      std::unique_ptr<au::UnitEditor>& out) override;

    // The render state (unless the plug-in runs flat), the instance record
    // with its audio ports and the plug-in's own first lines. Real-time safe.
    std::uint32_t renderMemory(const void** regions) const noexcept override;

    // Flat rendering (Unit::runFlat), offered while an instance that runs
    // flat is live (see publishLive). Real-time safe.
    Status runFlat(std::uint32_t frames, std::uint32_t channels, const float* const* input,
                   float* const* output) noexcept final;

    struct Instance; // implementation detail

protected:
    Status process(RenderContext& ctx) override;
    Status createKernel(const Configuration& config, std::unique_ptr<Kernel>& kernel) override;
    Status onInitialize() override;
    void onUninitialize() override;
    void onReset() override;
    Status validateFormat(au::Scope scope, au::Element element, const StreamDescription& format) const override;
    void handleMIDIEvent(RenderContext& ctx, const au::MIDIEvent& event) override;
    void handleSysEx(RenderContext& ctx, std::span<const std::uint8_t> message) override;
    Status saveState(core::MutableDictionary& state) const override;
    Status restoreState(const core::Dictionary& state) override;
    Status stringFromValue(au::ParameterID id, const au::Float32* value, std::string& text) const override;
    Status valueFromString(au::ParameterID id, std::string_view text, au::Float32& value) const override;

private:
    struct Control {
        std::uint32_t port;
        float minimum, maximum;
        bool round;  // lv2:integer
        bool toggle; // lv2:toggled
    };
    // What the plug-in is given for a value written to a control: clamped into
    // its range, rounded for an integer port, and for a toggle the end of its
    // range nearer to it (the middle counts as off), as a check box shows it.
    static float portValue(const Control& control, float value) noexcept; // any thread

    // All with hostMutex_ held.
    Instance* ensureInstance();
    std::unique_ptr<Instance> createInstance(double sampleRate, std::uint32_t maxFrames, bool loadDefaultState);
    void destroyInstance(std::unique_ptr<Instance> instance);
    // Runs f with the instance taken from the render thread and its worker held.
    template <class F>
    Status exclusive(Instance& instance, F&& f);
    Status loadPreset(std::int32_t number);
    void prime(Instance& instance);
    void loadControls(Instance& instance) const noexcept;
    void writeEvents(Instance& instance, const RenderContext& ctx) const noexcept; // render thread
    // What side-chain port `port` reads this cycle when the side chain's
    // channel count differs from its port count (see the top of this file):
    // a channel of `input`, or the mean of several in the instance's own
    // buffer. Null when `input` has no channel.
    float* sideChainChannel(Instance& instance, const BufferList& input, std::uint32_t port,
                            std::uint32_t frames) const noexcept; // render thread
    void reportLatency(Instance& instance) noexcept;                               // render thread
    void publishOutputs(const Instance& instance) noexcept;                        // render thread
    // Both of the above, after each run (a flat run calls it only for a
    // plug-in that has a latency port or control outputs: Instance::readAfterRun).
    [[gnu::noinline]] void readAfterRun(Instance& instance) noexcept;              // render thread
    // A flat run with the plug-in away (its state being restored, or the unit
    // uninitialised): silence, or the status, as a render then gives.
    [[gnu::cold, gnu::noinline]] Status flatAway(std::uint32_t frames, std::uint32_t channels,
                                                 float* const* output) noexcept; // render thread
    const PortDescription* controlPort(au::ParameterID id) const;

    // The instance the render thread uses (the unit's render record: in its
    // first line), null while none. publishLive publishes `in` (not null) to
    // the render thread, offering flat runs for a plug-in that runs flat;
    // withdrawLive takes the live instance away from it (answers it, or
    // null), flat runs first. The base's renderValuesVersion_ counts changes
    // of values_ and of the bypass.
    Instance* live() const noexcept { return static_cast<Instance*>(renderRecord_.load(std::memory_order_acquire)); }
    void publishLive(Instance* in) noexcept;
    Instance* withdrawLive() noexcept;
    const bool flatPlugin_;                            // its instances may run flat (Instance::flat)
    const bool publishesOutputs_;                      // it has control outputs (outputPorts_)

    std::shared_ptr<World> world_;
    const PluginDescription& plugin_;
    // Read by the render thread; the ranges of lv2:sampleRate ports change
    // only in onInitialize, before an instance is published.
    std::vector<Control> controls_;
    double rangeRate_ = 44100; // the sample rate the control ranges are for
    // Gives the controls of lv2:sampleRate ports their range at `rate`.
    void followSampleRate(double rate);
    // The control values again, in controls_ order, for the render thread to
    // read in one sweep; every path that changes a value updates them.
    std::unique_ptr<std::atomic<float>[]> values_;
    void syncValues() noexcept;
    // The control outputs, and what the plug-in wrote to each (in
    // outputPorts_ order) after each run, for the main thread to read.
    std::vector<std::uint32_t> outputPorts_;
    std::unique_ptr<std::atomic<float>[]> outputValues_;
    std::atomic<bool> outputsWritten_{false};

    mutable std::recursive_mutex hostMutex_;
    std::unique_ptr<Instance> instance_;    // guarded by hostMutex_
    std::atomic<bool> disabled_{false};     // bypass through the enabled port
};

} // namespace korvo::lv2
