#pragma once
// The side-chain converters: a splitter ('aufc' 'splt' 'nrva') and a merger
// ('aufc' 'merg' 'nrva'). In an insert chain, element 0 on both sides carries
// the chain; the other element is the side chain.
//
// Splitter: one input element, two output elements, each output a copy of the
// input. Every element has the input's channel count (published channel
// configuration (-1, -1)); the input is pulled once per time stamp, however many
// of the outputs are pulled.
//
// Merger: two input elements, one output element whose channels are those of
// input 0 followed by those of input 1. The side chain is as wide as the chain
// (published configurations (n, 2n)). An input 1 without a source, or whose
// source fails, contributes silence.

#include "platform/audiounit/UnitBase.h"

#include <atomic>
#include <cstdint>

namespace korvo::units {

class Splitter final : public au::UnitBase {
public:
    static constexpr au::ComponentDescription componentDescription{au::componentType::formatConverter,
                                                                   fourcc("splt"), au::builtInManufacturer};
    static constexpr const char* componentName = "Norva: Splitter";

    explicit Splitter(const au::ComponentDescription& description = componentDescription);

protected:
    Status process(RenderContext& ctx) override;
    Status createKernel(const Configuration& config, std::unique_ptr<Kernel>& kernel) override;
    void onReset() override;

private:
    class CopyKernel;
    std::atomic<std::uint32_t> resetGeneration_{0};
};

class Merger final : public au::UnitBase {
public:
    static constexpr au::ComponentDescription componentDescription{au::componentType::formatConverter,
                                                                   fourcc("merg"), au::builtInManufacturer};
    static constexpr const char* componentName = "Norva: Merger";
    // Widest chain for which (n, 2n) is published.
    static constexpr std::int16_t maxPublishedChannels = 16;

    explicit Merger(const au::ComponentDescription& description = componentDescription);

protected:
    Status process(RenderContext& ctx) override;
    Status createKernel(const Configuration& config, std::unique_ptr<Kernel>& kernel) override;
};

} // namespace korvo::units
