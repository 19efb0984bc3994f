#pragma once
// Units for tests and benchmarks, registered under the manufacturer 'test'.
//
//   korvo::testunits::registerTestUnits();            // once per process; later calls do nothing
//   std::unique_ptr<Unit> gain;
//   Registry::shared().open(testunits::gain, gain);
//
//   // a graph rendered block by block:
//   Graph graph;
//   NodeID sine, amp, out;
//   graph.addNode(testunits::sine, &sine);
//   graph.addNode(testunits::gain, &amp);
//   graph.addNode(testunits::capture, &out);
//   graph.connectNodeInput(sine, 0, amp, 0);
//   graph.connectNodeInput(amp, 0, out, 0);
//   graph.initialize();
//   auto* capture = static_cast<testunits::CaptureUnit*>(graph.unit(out));
//   capture->cycle(64);                                  // renders one block
//   capture->channel(0)[i] ...                           // the block's samples
//
// Every unit works on the engine's non-interleaved float format with any
// channel count its supported channel configurations allow.

#include "platform/audiounit/Registry.h"
#include "platform/audiounit/UnitBase.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace korvo::testunits {

using namespace korvo::au;

inline constexpr FourCC manufacturer = fourcc("test");

// Descriptions of the registered units.
inline constexpr ComponentDescription gain{componentType::effect, fourcc("gain"), manufacturer};
inline constexpr ComponentDescription biquad{componentType::effect, fourcc("bqlp"), manufacturer};
inline constexpr ComponentDescription dc{componentType::generator, fourcc("dc  "), manufacturer};
inline constexpr ComponentDescription sine{componentType::generator, fourcc("sine"), manufacturer};
inline constexpr ComponentDescription instrument{componentType::musicDevice, fourcc("inst"), manufacturer};
inline constexpr ComponentDescription sideChain{componentType::effect, fourcc("side"), manufacturer};
inline constexpr ComponentDescription failing{componentType::effect, fourcc("fail"), manufacturer};
inline constexpr ComponentDescription stateful{componentType::effect, fourcc("stat"), manufacturer};
inline constexpr ComponentDescription capture{componentType::output, fourcc("capt"), manufacturer};
// Pass-through effects publishing chosen channel configurations.
inline constexpr ComponentDescription anyToSame{componentType::effect, fourcc("c-11"), manufacturer};   // [(-1,-1)], layouts mono, stereo, quad
inline constexpr ComponentDescription oneToTwo{componentType::effect, fourcc("c1-2"), manufacturer};    // [(1,2)]
inline constexpr ComponentDescription monoOrStereo{componentType::effect, fourcc("c112"), manufacturer}; // [(1,1),(2,2)]
inline constexpr ComponentDescription twoToDynamic{componentType::effect, fourcc("c2-8"), manufacturer}; // [(2,-8)], dynamic outputs
inline constexpr ComponentDescription anyDynamic{componentType::effect, fourcc("c-12"), manufacturer};  // [(-1,-2)], dynamic both
inline constexpr ComponentDescription noConfigs{componentType::effect, fourcc("cnon"), manufacturer};   // no property 13
// Pass-through [(-1,-1)] that reports latentSeconds of latency (without delaying),
// and from each render the latency its parameter then asks for (a plug-in
// reporting its latency from its run).
inline constexpr ComponentDescription latent{componentType::effect, fourcc("latn"), manufacturer};
inline constexpr double latentSeconds = 0.005;

// Registers every unit above (name "Korvo Test: <Name>", version 0x10000).
void registerTestUnits();

// Parameters.
namespace param {
inline constexpr ParameterID gain = 0;           // gain: linear, 0..4, default 1
inline constexpr ParameterID frequency = 0;      // sine (Hz, default 440), biquad cut-off (Hz, default 1000)
inline constexpr ParameterID amplitude = 1;      // sine: default 1
inline constexpr ParameterID q = 1;              // biquad: default 0.7071
inline constexpr ParameterID level = 0;          // dc: default 1
inline constexpr ParameterID channelStep = 1;    // dc: added per channel (across elements), default 0
inline constexpr ParameterID failInitialize = 0; // failing: 1 makes initialize fail with -10875
inline constexpr ParameterID failRender = 1;     // failing: 1 makes render fail with -1
inline constexpr ParameterID amount = 0;         // state: 0..1, default 0.25, shown as "25 %"
inline constexpr ParameterID mode = 1;           // state: indexed 0..2 ("Off", "Low", "High"), clump 3
inline constexpr ParameterID latencyMs = 0;      // latent: ms reported from each render, 0..100, default 5
} // namespace param

// Effect with configurable supported channels: copies input channel c to output
// channel c, zeroing outputs without an input channel.
class PassThroughUnit : public UnitBase {
public:
    PassThroughUnit(const ComponentDescription& d, std::vector<ChannelInfo> configs, bool publishConfigs,
                    bool dynamicInputs, bool dynamicOutputs);

protected:
    Status process(RenderContext& ctx) override;
};

// The latent unit.
class LatentUnit final : public PassThroughUnit {
public:
    explicit LatentUnit(const ComponentDescription& d);

protected:
    Status process(RenderContext& ctx) override;
};

// out = gain x in.
class GainUnit final : public UnitBase {
public:
    explicit GainUnit(const ComponentDescription& d);

protected:
    Status process(RenderContext& ctx) override;
};

// Second-order low-pass filter per channel (a realistic light effect).
class BiquadUnit final : public UnitBase {
public:
    explicit BiquadUnit(const ComponentDescription& d);

protected:
    Status createKernel(const Configuration& config, std::unique_ptr<Kernel>& kernel) override;
    Status process(RenderContext& ctx) override;
};

// Constant output: channel k (counted across output elements) = level + k x step.
class DCUnit final : public UnitBase {
public:
    explicit DCUnit(const ComponentDescription& d);

protected:
    Status process(RenderContext& ctx) override;
};

// amplitude x sin(2 pi f n / rate), n counting frames rendered since initialise
// or reset; every channel the same.
class SineUnit final : public UnitBase {
public:
    explicit SineUnit(const ComponentDescription& d);
    // The expected sample n for a frequency, amplitude and rate.
    static float sample(std::uint64_t n, double frequency, double amplitude, double rate);

protected:
    Status createKernel(const Configuration& config, std::unique_ptr<Kernel>& kernel) override;
    Status process(RenderContext& ctx) override;
};

// Instrument: while a note is held, every output channel carries velocity / 127
// (from the event's frame offset on); one input element that it ignores. It
// counts its renders (cycles, from 1) and logs each delivered event with the
// cycle it arrived in.
class InstrumentUnit final : public UnitBase {
public:
    explicit InstrumentUnit(const ComponentDescription& d);

    struct Delivered {
        std::uint32_t cycle;
        std::uint8_t status, data1, data2;
        std::uint32_t offset;
    };
    // Main thread, while no render runs.
    std::vector<Delivered> delivered() const;
    std::uint32_t sysExCount() const { return sysExCount_.load(); }
    std::uint32_t cycles() const { return cycles_.load(); }

protected:
    Status process(RenderContext& ctx) override;
    void handleMIDIEvent(RenderContext& ctx, const MIDIEvent& event) override;
    void handleSysEx(RenderContext& ctx, std::span<const std::uint8_t> message) override;
    void onReset() override;

private:
    static constexpr std::size_t logCapacity = 2048;
    Delivered log_[logCapacity]{};
    std::atomic<std::uint32_t> logged_{0};
    std::atomic<std::uint32_t> cycles_{0};
    std::atomic<std::uint32_t> sysExCount_{0};
    float level_ = 0;   // render thread
    std::uint8_t note_ = 0;
    float pendingLevel_ = -1; // change at pendingOffset_ in the current block
    std::uint32_t pendingOffset_ = 0;
};

// Two inputs (main, side chain), one output: out = main + side chain; an
// unconnected side chain counts as silence.
class SideChainUnit final : public UnitBase {
public:
    explicit SideChainUnit(const ComponentDescription& d);

protected:
    Status process(RenderContext& ctx) override;
};

// Gain of 1 that fails initialise (-10875) or render (-1) on demand.
class FailingUnit final : public UnitBase {
public:
    explicit FailingUnit(const ComponentDescription& d);

protected:
    Status onInitialize() override;
    Status process(RenderContext& ctx) override;
};

// Pass-through with a piece of state carried in its class info under "test state";
// takes parameter MIDI mappings and claims a custom editor.
class StateUnit final : public UnitBase {
public:
    explicit StateUnit(const ComponentDescription& d);
    void setText(std::string text);
    std::string text() const;

protected:
    Status process(RenderContext& ctx) override;
    Status saveState(core::MutableDictionary& state) const override;
    Status stringFromValue(ParameterID id, const Float32* value, std::string& text) const override;
    Status valueFromString(ParameterID id, std::string_view text, Float32& value) const override;
    Status restoreState(const core::Dictionary& state) override;

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// An output unit for tests: renders its input element 0 one block at a time when
// the test calls cycle(), keeping the block for the caller to read.
class CaptureUnit final : public UnitBase {
public:
    explicit CaptureUnit(const ComponentDescription& d);

    // Renders `frames` frames (sample time advancing from 0) as one render cycle.
    Status cycle(std::uint32_t frames);
    // The last block (valid until the next cycle; same thread as cycle()).
    std::span<const float> channel(std::uint32_t c) const;
    std::uint32_t channels() const { return channels_; }
    double sampleTime() const { return sampleTime_; }
    void setSampleTime(double t) { sampleTime_ = t; }

    Status start() override;
    Status stop() override;
    bool isRunning() const override { return running_.load(); }

protected:
    Status onInitialize() override;
    Status process(RenderContext& ctx) override;

private:
    std::vector<float> storage_;
    std::vector<AudioBuffer> headers_;
    std::uint32_t channels_ = 0;
    std::uint32_t frames_ = 0;
    double sampleTime_ = 0;
    std::atomic<bool> running_{false};
};

// Renders any unit's output element into plain vectors (one per channel), the
// unit supplying the memory. Main-thread helper for tests.
Status renderToVectors(Unit& unit, Element outputBus, std::uint32_t channels, std::uint32_t frames,
                       double sampleTime, std::vector<std::vector<float>>& out);

// The stateful unit opened mono in and out, fed silence, initialised, with
// controller `controller` on MIDI channel 1 mapped onto its amount parameter
// (0..1). Registers the test units first.
Status openMappedStateUnit(std::uint8_t controller, std::unique_ptr<Unit>& out);

} // namespace korvo::testunits
