#pragma once
// Helpers of the LV2 unit tests: opening installed plug-ins by URI through the
// shared registry, and rendering blocks through a unit from a fixed input.

#include "platform/audiounit/Registry.h"
#include "platform/core/AudioTypes.h"
#include "platform/lv2/LV2Unit.h"
#include "platform/lv2/Plugins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvo::lv2::test {

using namespace korvo::au;

inline constexpr const char* swhAmp = "http://plugin.org.uk/swh-plugins/amp";
inline constexpr const char* swhDelay = "http://plugin.org.uk/swh-plugins/delay_n";
inline constexpr const char* swhSC3 = "http://plugin.org.uk/swh-plugins/sc3";
inline constexpr const char* swhLookahead = "http://plugin.org.uk/swh-plugins/lookaheadLimiterConst";
inline constexpr const char* swhLookaheadVariable = "http://plugin.org.uk/swh-plugins/lookaheadLimiter";
inline constexpr const char* mdaDelay = "http://drobilla.net/plugins/mda/Delay";
inline constexpr const char* mdaJX10 = "http://drobilla.net/plugins/mda/JX10";
inline constexpr const char* egSampler = "http://lv2plug.in/plugins/eg-sampler";
inline constexpr const char* egMetro = "http://lv2plug.in/plugins/eg-metro";
inline constexpr const char* egMidiGate = "http://lv2plug.in/plugins/eg-midigate";
inline constexpr const char* x42Limiter = "http://gareus.org/oss/lv2/dpl#mono";
inline constexpr const char* x42LimiterStereo = "http://gareus.org/oss/lv2/dpl#stereo";

// The registered component of an installed plug-in (registers them first).
inline const Component* componentFor(const std::string& uri)
{
    registerInstalledPlugins();
    const PluginDescription* p = World::installed()->find(uri);
    if (!p)
        return nullptr;
    return Registry::shared().find(p->description);
}

// Opens an installed plug-in as a unit; fails the test when it is not there.
inline std::unique_ptr<LV2Unit> openPlugin(const std::string& uri)
{
    const Component* c = componentFor(uri);
    EXPECT_NE(c, nullptr) << uri << " is not installed (scripts/setup.sh installs it)";
    if (!c)
        return nullptr;
    std::unique_ptr<Unit> unit;
    EXPECT_EQ(c->open(unit), status::ok);
    return std::unique_ptr<LV2Unit>(static_cast<LV2Unit*>(unit.release()));
}

// Sets every element of the unit to `rate`.
inline void setRate(Unit& unit, double rate)
{
    for (Scope scope : {Scope::input, Scope::output}) {
        std::uint32_t count = 0;
        unit.getElementCount(scope, count);
        for (Element e = 0; e < count; ++e)
            ASSERT_EQ(unit.set(property::sampleRate, scope, e, rate), status::ok);
    }
}

using Signal = std::vector<std::vector<float>>; // channels x frames

// An input element fed from a fixed signal (silence past its end).
class Feed {
public:
    explicit Feed(Signal signal) : signal_(std::move(signal)) {}
    void attach(Unit& unit, Element input) { ASSERT_EQ(unit.setRenderCallback(input, {&Feed::proc, this}), status::ok); }
    std::size_t position = 0;

private:
    static Status proc(void* refCon, RenderFlags*, const TimeStamp*, Element, std::uint32_t frames, BufferList* data)
    {
        auto* self = static_cast<Feed*>(refCon);
        for (std::uint32_t c = 0; c < data->count; ++c) {
            float* out = data->channel(c);
            const auto& in = self->signal_[std::min<std::size_t>(c, self->signal_.size() - 1)];
            for (std::uint32_t i = 0; i < frames; ++i) {
                const std::size_t at = self->position + i;
                out[i] = at < in.size() ? in[at] : 0.0f;
            }
        }
        self->position += frames;
        return status::ok;
    }
    Signal signal_;
};

// Renders `total` frames of output element 0 in blocks of `block`;
// `beforeBlock(frame)` runs before each block (to send MIDI, say).
inline Signal render(Unit& unit, std::uint32_t total, std::uint32_t block = 256,
                     const std::function<void(std::uint64_t)>& beforeBlock = {}, double* sampleTime = nullptr)
{
    StreamDescription f;
    unit.getFormat(Scope::output, 0, f);
    Signal out(f.channelsPerFrame);
    double localTime = 0;
    double& time = sampleTime ? *sampleTime : localTime;
    std::vector<AudioBuffer> buffers(f.channelsPerFrame);
    // Our own memory: a unit's memory may be replaced once its render returns.
    Signal memory(f.channelsPerFrame, std::vector<float>(block));
    for (std::uint32_t done = 0; done < total;) {
        const std::uint32_t n = std::min(block, total - done);
        if (beforeBlock)
            beforeBlock(done);
        for (std::size_t c = 0; c < buffers.size(); ++c)
            buffers[c] = AudioBuffer{1, n * 4, memory[c].data()};
        BufferList list{std::uint32_t(buffers.size()), buffers.data()};
        TimeStamp ts;
        ts.sampleTime = time;
        ts.flags = timeStampFlags::sampleTimeValid;
        RenderFlags flags = 0;
        const Status s = unit.render(&flags, ts, 0, n, list);
        EXPECT_EQ(s, status::ok);
        if (s != status::ok)
            return out;
        for (std::uint32_t c = 0; c < list.count; ++c)
            out[c].insert(out[c].end(), list.channel(c), list.channel(c) + n);
        done += n;
        time += n;
    }
    return out;
}

inline float peak(const std::vector<float>& v, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    float p = 0;
    for (std::size_t i = from; i < std::min(to, v.size()); ++i)
        p = std::max(p, std::fabs(v[i]));
    return p;
}

// Parameter value of a unit (0 when it cannot be read).
inline float parameter(Unit& unit, ParameterID id)
{
    Float32 v = 0;
    EXPECT_EQ(unit.getParameter(id, Scope::global, 0, v), status::ok);
    return v;
}

// A global parameter's info; fails the test when it cannot be read.
inline ParameterInfo parameterInfo(Unit& unit, ParameterID id)
{
    ParameterInfo info;
    std::uint32_t size = sizeof info;
    EXPECT_EQ(unit.getProperty(property::parameterInfo, Scope::global, id, &info, &size), status::ok);
    return info;
}

} // namespace korvo::lv2::test
