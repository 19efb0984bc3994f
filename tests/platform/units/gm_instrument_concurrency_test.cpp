// The General MIDI instrument is played from a MIDI thread while a render
// thread renders it and the main thread saves and restores its state, changes
// its volume and resets it. Only the render thread may touch the synthesiser.
// Run under the thread sanitizer.

#include "platform/units/GMInstrument.h"

#include "platform/core/Value.h"

#include "UnitsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace korvo;
using namespace korvo::au;
using korvo::units::GMInstrument;
using namespace korvo::units::testing;

#if defined(__SANITIZE_THREAD__)
// FluidSynth loads a SoundFont's samples on an OpenMP thread pool, whose
// synchronisation the thread sanitizer cannot see (the runtime is not
// instrumented): its allocations on those threads are not ours to check.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libgomp.so.1\n";
}
#endif

namespace {

TEST(GMInstrumentConcurrencyTest, PlayedSavedAndRestoredWhileRendering)
{
    if (GMInstrument::findSoundFont().empty())
        GTEST_SKIP() << "no General MIDI SoundFont installed";
    GMInstrument unit;
    ASSERT_EQ(unit.setFormat(Scope::output, 0, canonicalFormat(48000, 2)), status::ok);
    ASSERT_EQ(unit.set(property::usesInternalReverb, Scope::global, 0, std::uint32_t(0)), status::ok);
    ASSERT_EQ(unit.set(property::maximumFramesPerSlice, Scope::global, 0, std::uint32_t(256)), status::ok);
    ASSERT_EQ(unit.initialize(), status::ok);

    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> cycles{0};
    std::thread render([&] {
        std::vector<float> a(256), b(256);
        for (double t = 0; !stop.load(); t += 256) {
            for (Element e = 0; e < 2; ++e) {
                AudioBuffer buffers[2] = {{1, 1024, a.data()}, {1, 1024, b.data()}};
                BufferList list{2, buffers};
                RenderFlags flags = 0;
                if (unit.render(&flags, sampleTimeStamp(t), e, 256, list) != status::ok)
                    failures.fetch_add(1);
            }
            cycles.fetch_add(1);
        }
    });
    std::thread midi([&] {
        const std::uint8_t gmOn[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
        for (int n = 0; n < 3000; ++n) {
            const std::uint32_t channel = std::uint32_t(n % 16);
            unit.midiEvent(0xC0 | channel, std::uint32_t(n % 128), 0, 0);
            unit.midiEvent(0x90 | channel, 40 + std::uint32_t(n % 40), 100, std::uint32_t(n % 256));
            unit.midiEvent(0xB0 | channel, 91, std::uint32_t(n % 128), 10);
            unit.midiEvent(0x80 | channel, 40 + std::uint32_t((n + 20) % 40), 0, 200);
            if (n % 500 == 0)
                unit.sysEx(gmOn);
            if (n % 50 == 0)
                std::this_thread::yield();
        }
    });
    for (int n = 0; n < 200; ++n) {
        core::Ref<core::Value> state;
        EXPECT_EQ(unit.getClassInfo(state), status::ok);
        if (state) {
            EXPECT_EQ(unit.setClassInfo(*state), status::ok);
        }
        unit.setParameter(GMInstrument::volumeParameter, Scope::global, 0, float(-(n % 12)));
        if (n % 40 == 0) {
            EXPECT_EQ(unit.reset(), status::ok);
        }
    }
    midi.join();
    while (cycles.load() < 20)
        std::this_thread::yield();
    stop.store(true);
    render.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
