#pragma once
// The built-in matrix mixer ('aumx' 'mxmx' 'nrva'): any number of input and
// output elements, each with its own channel count, and a gain at every
// crossing of an input channel with an output channel.
//
// Channels are numbered across the elements of a scope in element order. All
// gains are parameter 0 (volume) in the global scope, addressed by element:
//
//   crosspoint              (inputChannel << 16) | outputChannel
//   input-channel volume    (inputChannel << 16) | 0xFFFF
//   output-channel volume   0xFFFF0000 | outputChannel
//   master volume           0xFFFFFFFF
//
//   out[j] = master x outVol[j] x enable(out element of j)
//            x sum over i of enable(in element of i) x inVol[i] x cross[i][j] x in[i]
//
// Parameter 1 (enable) exists per element in the input and output scopes. A
// disabled input element is not pulled; a disabled output element renders
// silence. Crosspoints default to 0, every volume and enable to 1. Values keep
// their index across initialise, uninitialise and element-count changes; a
// value can be written once its channel exists. Gains apply from the next
// render on, for the whole slice and without a ramp (the buffer offset of a
// parameter change is not used).
//
// Metering (property 3007, MeteringMode, UInt32, input or output scope, element
// 0) switches the level meters of that side on or off. Parameters 3000
// (average power) and 4000 (peak-hold level), in dB, global scope, are read at:
// a crosspoint element (input metering: the input channel's level after its
// volume, times the crosspoint gain), an input-channel element (input
// metering: after enable and volume) and an output-channel element (output
// metering: the channel's output). Silence reads meterFloorDB. A meter that
// nobody has read for meterIdleSeconds of rendered audio stops measuring and
// falls to the floor; the next read of it (answering the floor) starts it
// again, and from the following render on it rises as a meter just switched on.
//
// Properties 3009 (MatrixDimensions: UInt32 input and output channel totals)
// and 3006 (MatrixLevels: (I + 1) x (O + 1) Float32; row r < I holds the
// crosspoints of input channel r followed by its input volume, the last row the
// output volumes followed by the master volume) are read-only.
//
// Rendering: several consumers may pull different output elements in one
// cycle. The first pull for a time stamp (its sample time, else its host time)
// pulls every enabled input once and computes every output element; later
// pulls for the same time stamp and slice length copy from that computation. A
// reset, or a time stamp with neither time valid, starts a new computation. An
// input without a connection or callback, or whose source fails, is mixed as
// silence, so one failing source does not silence the whole mix.
//
// Layout generation: layoutGeneration() is odd while the channel numbering may
// be changing (an element count or stream format being set) and grows by two
// with every such change. A writer on another thread that addresses gains by
// channel numbers learnt earlier reads it before and after its writes: the
// numbers still hold when both reads give the even value it learnt them at.
//
// Cost: a render keeps a copy of the gains, refreshed only where a gain was
// written since (per output channel for crosspoints), and mixes each output
// channel from its non-zero crosspoints only. An output channel that is one
// input at unity gain is handed on from the input's buffer without a mix.
// An input behind which a chain of units can run flat (Unit::flatReady, such
// as in-place LV2 inserts) is pulled by running that chain in the input's
// buffer (UnitBase::RenderContext::pullInputFlat); a one-channel input fed by
// its render callback by calling the callback straight
// (UnitBase::RenderContext::pullFedMono). How each input is pulled and which
// function mixes each output channel are chosen when the plan, the render
// state or the gains change, not every cycle.

#include "platform/audiounit/UnitBase.h"
#include "platform/units/MixerTables.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace korvo::units {

class MatrixMixer final : public au::UnitBase {
public:
    static constexpr au::ComponentDescription componentDescription{au::componentType::mixer, fourcc("mxmx"),
                                                                   au::builtInManufacturer};
    static constexpr const char* componentName = "Norva: MatrixMixer";

    // Limits of one scope.
    static constexpr std::uint32_t maxElements = 1024;
    static constexpr std::uint32_t maxChannels = 4096;

    static constexpr au::Element masterElement = 0xFFFFFFFFu;
    static constexpr au::Element crosspointElement(std::uint32_t in, std::uint32_t out)
    {
        return (in << 16) | out;
    }
    static constexpr au::Element inputVolumeElement(std::uint32_t in) { return (in << 16) | 0xFFFFu; }
    static constexpr au::Element outputVolumeElement(std::uint32_t out) { return 0xFFFF0000u | out; }

    static constexpr float meterFloorDB = -120.0f;
    // Meter ballistics: the average power follows the signal's power with this
    // time constant; a peak is held this long and then falls with the release
    // time constant.
    static constexpr double averageTimeConstant = 0.3;
    static constexpr double peakHoldSeconds = 1.0;
    static constexpr double peakReleaseTimeConstant = 0.5;
    static constexpr double meterIdleSeconds = 5.0;

    explicit MatrixMixer(const au::ComponentDescription& description = componentDescription);
    ~MatrixMixer() override;

    Status getPropertyInfo(au::PropertyID id, au::Scope scope, au::Element element, std::uint32_t* size,
                           bool* writable) override;
    Status getProperty(au::PropertyID id, au::Scope scope, au::Element element, void* data,
                       std::uint32_t* size) override;
    Status setProperty(au::PropertyID id, au::Scope scope, au::Element element, const void* data,
                       std::uint32_t size) override;
    Status getParameter(au::ParameterID id, au::Scope scope, au::Element element, au::Float32& value) override;
    // Any thread, lock-free.
    std::uint32_t layoutGeneration() const noexcept { return tables_.layoutGeneration.load(std::memory_order_seq_cst); }
    // The check a writer makes after its writes: a read-modify-write that leaves
    // the value as it is, so a layout change later in the counter's order also
    // comes after those writes.
    std::uint32_t layoutGenerationAfterWrites() noexcept
    {
        return tables_.layoutGeneration.fetch_add(0, std::memory_order_seq_cst);
    }
    Status setParameter(au::ParameterID id, au::Scope scope, au::Element element, au::Float32 value,
                        std::uint32_t bufferOffset = 0) override;

    // One channel's meter state, written by the render thread.
    struct Meter {
        std::atomic<float> power{0};   // mean square, smoothed
        std::atomic<float> peak{0};    // held peak magnitude
        std::atomic<std::uint32_t> holdFrames{0};
        std::atomic<std::uint32_t> idleFrames{0}; // rendered since the last read
        std::atomic<bool> read{false};            // read since the render last looked
        // Back to silence, and measuring.
        void clear() noexcept
        {
            power.store(0, std::memory_order_relaxed);
            peak.store(0, std::memory_order_relaxed);
            holdFrames.store(0, std::memory_order_relaxed);
            idleFrames.store(0, std::memory_order_relaxed);
        }
    };

    using GainRow = detail::GainRow<64, maxChannels>;
    using ElementRow = detail::GainRow<64, maxElements>;
    using CrossMatrix = detail::GainMatrix<64, maxChannels, maxChannels>;
    using MeterRow = detail::ChunkedTable<Meter, 64, maxChannels>;
    using VersionRow = detail::ChunkedTable<std::atomic<std::uint32_t>, 64, maxChannels>;

    // Everything the render thread shares with parameter callers.
    struct Tables {
        CrossMatrix cross{0.0f};
        GainRow inputVolume{1.0f};
        GainRow outputVolume{1.0f};
        ElementRow inputEnable{1.0f};
        ElementRow outputEnable{1.0f};
        std::atomic<float> master{1.0f};
        MeterRow inputMeters;
        MeterRow outputMeters;
        std::atomic<bool> inputMetering{false};
        std::atomic<bool> outputMetering{false};
        std::atomic<std::uint32_t> resetGeneration{0};
        // Bumped after anything that can wake a sleeping meter (a read, a
        // reset, metering switched on, meters made), so that a render skips
        // its meters while all of them sleep and this stays the same.
        mutable std::atomic<std::uint32_t> meterWakes{0};
        // Bumped after every gain write, so that a render refreshes its copy of
        // the gains only where they changed: crosspoints per output channel
        // (and in all), volumes, enables and master together.
        VersionRow columnVersions;
        std::atomic<std::uint32_t> crossVersion{0};
        std::atomic<std::uint32_t> levelsVersion{0};
        // The current layout, for addressing checks.
        std::atomic<std::uint32_t> inputChannels{0};
        std::atomic<std::uint32_t> outputChannels{0};
        std::atomic<std::uint32_t> inputElements{0};
        std::atomic<std::uint32_t> outputElements{0};
        std::atomic<std::uint32_t> layoutGeneration{0};
    };

protected:
    Status process(RenderContext& ctx) override;
    // Every request after the first of a cycle hands on what that one computed.
    const float* const* heldOutput(Kernel* kernel, au::Element output, const TimeStamp& timeStamp,
                                   std::uint32_t frames) const noexcept override;
    Status createKernel(const Configuration& config, std::unique_ptr<Kernel>& kernel) override;
    void onReset() override;
    Status validateFormat(au::Scope scope, au::Element element, const StreamDescription& format) const override;

private:
    class MixKernel;

    void layoutChanged();
    // Makes the channels and elements of a layout addressable in the tables.
    void ensureTables(std::uint32_t inChannels, std::uint32_t outChannels, std::uint32_t inElements,
                      std::uint32_t outElements);
    std::uint32_t channelTotal(au::Scope scope) const;
    Status readLevel(au::ParameterID id, au::Element element, au::Float32& value) const;

    Tables tables_;
    // Channel counts of the elements as last stored, per side, for checks made
    // while the base holds its own lock.
    mutable std::mutex widthsMutex_;
    std::vector<std::uint32_t> inputWidths_;
    std::vector<std::uint32_t> outputWidths_;
};

} // namespace korvo::units
