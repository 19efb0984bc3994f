#pragma once
// Small units for the tests of the unit handle and its channel negotiation,
// registered under the manufacturer 'cutl' so they never meet other suites' units.

#include "platform/audiounit/Registry.h"
#include "platform/audiounit/UnitBase.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

namespace cautl {

using namespace korvo;
using namespace korvo::au;

inline constexpr FourCC kManufacturer = fourcc("cutl");

// Instances alive and closed, for the ownership tests.
inline std::atomic<int> gClosed{0};

struct UnitOptions {
    std::uint32_t inputs = 1;
    std::uint32_t outputs = 1;
    bool publishChannels = false;
    std::vector<ChannelInfo> channels;
    bool dynamicInput = false;
    bool dynamicOutput = false;
    Status renderResult = status::ok;
    float outputValue = 0; // a generator's constant output
};

inline UnitOptions Shape(std::uint32_t inputs, std::uint32_t outputs)
{
    UnitOptions o;
    o.inputs = inputs;
    o.outputs = outputs;
    return o;
}

// A unit that copies input 0 to every output element (or writes a constant when
// it has no input), records the render callbacks it is given, and counts its
// own destruction.
class TestUnit : public UnitBase {
public:
    TestUnit(const ComponentDescription& d, UnitOptions options)
        : UnitBase(d, options.inputs, options.outputs), mOptions(std::move(options))
    {
        if (mOptions.publishChannels)
            setSupportedNumChannels(mOptions.channels);
        if (mOptions.dynamicInput)
            setScopeDynamic(Scope::input, 16);
        if (mOptions.dynamicOutput)
            setScopeDynamic(Scope::output, 16);
        ParameterDef level;
        level.name = "Level";
        level.maxValue = 2;
        level.defaultValue = 1;
        addParameter(0, Scope::global, level);
    }
    ~TestUnit() override { ++gClosed; }

    // Every render callback set on input 0: true for an install, false for a removal.
    std::vector<bool> callbackChanges;
    std::atomic<int> renders{0};
    std::atomic<int> resets{0};
    bool inputWasSilent = false;

    Status setProperty(PropertyID id, Scope scope, Element element, const void* data, std::uint32_t size) override
    {
        if (id == property::setRenderCallback && size >= sizeof(RenderCallbackStruct) && data)
            callbackChanges.push_back(static_cast<const RenderCallbackStruct*>(data)->proc != nullptr);
        return UnitBase::setProperty(id, scope, element, data, size);
    }

protected:
    Status process(RenderContext& ctx) override
    {
        ++renders;
        if (mOptions.renderResult != status::ok)
            return mOptions.renderResult;
        if (ctx.inputCount() > 0 && ctx.inputHasSource(0)) {
            BufferList* in = nullptr;
            if (Status s = ctx.pullInput(0, in))
                return s;
            inputWasSilent = true;
            for (std::uint32_t c = 0; c < in->count; ++c)
                for (std::uint32_t i = 0; i < ctx.frames; ++i)
                    if (in->channel(c)[i] != 0)
                        inputWasSilent = false;
            for (std::uint32_t c = 0; c < ctx.output.count; ++c)
                std::memcpy(ctx.output.channel(c), in->channel(c < in->count ? c : 0), ctx.frames * 4);
            return status::ok;
        }
        for (std::uint32_t c = 0; c < ctx.output.count; ++c)
            for (std::uint32_t i = 0; i < ctx.frames; ++i)
                ctx.output.channel(c)[i] = mOptions.outputValue;
        return status::ok;
    }
    void onReset() override { ++resets; }

private:
    UnitOptions mOptions;
};

// Registers (once) a component of the given description and name.
inline const Component* RegisterTestUnit(ComponentDescription d, const char* name, UnitOptions options = {},
                                         std::optional<std::uint32_t> version = std::nullopt)
{
    Registry& r = Registry::shared();
    if (const Component* c = r.find(d); c && c->description() == d)
        return c;
    return r.add(
        d, name, [d, options](const Component&) -> std::unique_ptr<Unit> { return std::make_unique<TestUnit>(d, options); },
        version, "A unit of the utility tests");
}

inline std::unique_ptr<TestUnit> MakeTestUnit(FourCC type, UnitOptions options)
{
    return std::make_unique<TestUnit>(ComponentDescription{type, fourcc("tst1"), kManufacturer}, std::move(options));
}

} // namespace cautl
