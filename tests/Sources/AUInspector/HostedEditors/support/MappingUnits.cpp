/*
 * Supplies small audio units with fixed parameter sets, so that tests can open a unit that has
 * parameter MIDI mappings or one that lacks them. The two effect classes hand rendering to one
 * shared pass-through helper, while the instrument writes silence itself. No parameter value is
 * read while rendering, so changing one never alters the sound. Opening goes through the shared
 * registry: registration comes first, then the lookup by description, then creation by the factory
 * stored there.
 */
#include "MappingUnits.h"

#include <cstring>

namespace hostedtest {

using namespace korvo::au;
using korvo::BufferList;
using korvo::Status;
namespace status = korvo::status;

namespace {

// Input 0 to the output, silence where it has no channel.
Status passThrough(UnitBase::RenderContext& ctx)
{
    BufferList* in = nullptr;
    // A failed pull returns before the output is touched, so its buffers keep whatever they held.
    if (Status s = ctx.pullInput(0, in); s != status::ok)
        return s;
    for (std::uint32_t c = 0; c < ctx.output.count; ++c) {
        // With a mono input and a stereo output, channel 0 is copied and channel 1 is zeroed.
        // memmove stays correct even if input and output share memory.
        if (in && c < in->count)
            std::memmove(ctx.output.channel(c), in->channel(c), ctx.frames * sizeof(float));
        else
            std::memset(ctx.output.channel(c), 0, ctx.frames * sizeof(float));
    }
    return status::ok;
}

// One class serves both registered effects, and the constructor flag alone decides whether
// mappings exist. Only input 0 is pulled; input 1 is there to carry parameters.
class MapUnit final : public UnitBase {
public:
    MapUnit(const ComponentDescription& d, bool mappings) : UnitBase(d, 2, 1)
    {
        setSupportedNumChannels({{-1, -1}});
        ParameterDef cutoff;
        cutoff.name = "Cutoff";
        cutoff.unit = parameterUnit::hertz;
        cutoff.minValue = 20;
        cutoff.maxValue = 20000;
        cutoff.defaultValue = 1000;
        addParameter(param::cutoff, Scope::global, cutoff);
        ParameterDef level;
        level.name = "Level";
        level.unit = parameterUnit::decibels;
        level.minValue = -96;
        level.maxValue = 12;
        // Shares ID 0 with Cutoff; the scope tells them apart, so lookups need both.
        addParameter(param::level, Scope::input, level, 2);
        ParameterDef steps;
        steps.name = "Steps";
        steps.unit = parameterUnit::indexed;
        steps.maxValue = 4;
        steps.defaultValue = 2;
        addParameter(param::steps, Scope::input, steps, 2);
        if (mappings)
            enableParameterMIDIMappings();
    }

protected:
    Status process(RenderContext& ctx) override { return passThrough(ctx); }
};

class MusicEffect final : public UnitBase {
public:
    explicit MusicEffect(const ComponentDescription& d) : UnitBase(d, 1, 1)
    {
        setSupportedNumChannels({{-1, -1}});
        ParameterDef depth;
        depth.name = "Depth";
        addParameter(0, Scope::global, depth);
        enableParameterMIDIMappings();
    }

protected:
    Status process(RenderContext& ctx) override { return passThrough(ctx); }
};

class MappableInstrument final : public UnitBase {
public:
    explicit MappableInstrument(const ComponentDescription& d) : UnitBase(d, 0, 1)
    {
        setSupportedNumChannels({{0, 2}});
        ParameterDef volume;
        volume.name = "Volume";
        addParameter(0, Scope::global, volume);
        enableParameterMIDIMappings();
    }

protected:
    Status process(RenderContext& ctx) override
    {
        // With no input to pull, the buffers must be cleared here, or stale samples would be
        // heard.
        for (std::uint32_t c = 0; c < ctx.output.count; ++c)
            std::memset(ctx.output.channel(c), 0, ctx.frames * sizeof(float));
        return status::ok;
    }
};

} // namespace

void registerUnits()
{
    Registry::shared().ensureRegistered("hosted-editor-test-units", [](Registry& r) {
        r.add(mappable, "Hosted Test: Mappable",
              [](const Component& c) { return std::make_unique<MapUnit>(c.description(), true); }, 0x10000);
        r.add(unmappable, "Hosted Test: Unmappable",
              [](const Component& c) { return std::make_unique<MapUnit>(c.description(), false); }, 0x10000);
        r.add(musicEffect, "Hosted Test: Music Effect",
              [](const Component& c) { return std::make_unique<MusicEffect>(c.description()); }, 0x10000);
        r.add(mappableInstrument, "Hosted Test: Mappable Instrument",
              [](const Component& c) { return std::make_unique<MappableInstrument>(c.description()); }, 0x10000);
    });
}

std::unique_ptr<Unit> open(const ComponentDescription& description)
{
    registerUnits();
    std::unique_ptr<Unit> unit;
    // An unknown description leaves the pointer empty, so callers should check for null.
    if (const Component* c = Registry::shared().find(description))
        c->open(unit);
    return unit;
}

} // namespace hostedtest
