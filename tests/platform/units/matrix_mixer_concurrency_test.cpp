// The matrix mixer's gains, enables and meters are shared between the render
// thread and parameter callers on other threads without a lock; its element
// layout may change while it renders. Run under the thread sanitizer.

#include "platform/units/MatrixMixer.h"

#include "UnitsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace korvo;
using namespace korvo::au;
using korvo::units::MatrixMixer;
using namespace korvo::units::testing;

namespace {

constexpr double rate = 48000;

TEST(MatrixMixerConcurrencyTest, ParametersMetersAndLayoutChangeWhileRendering)
{
    MatrixMixer mixer;
    ConstantSource first{{0.5f, 0.5f}};
    ASSERT_EQ(mixer.setElementCount(Scope::input, 2), status::ok);
    ASSERT_EQ(mixer.setFormat(Scope::input, 0, canonicalFormat(rate, 2)), status::ok);
    ASSERT_EQ(mixer.setFormat(Scope::input, 1, canonicalFormat(rate, 2)), status::ok);
    ASSERT_EQ(mixer.setRenderCallback(0, first.callback()), status::ok);
    ASSERT_EQ(mixer.setFormat(Scope::output, 0, canonicalFormat(rate, 2)), status::ok);
    ASSERT_EQ(mixer.set(property::maximumFramesPerSlice, Scope::global, 0, std::uint32_t(256)), status::ok);
    ASSERT_EQ(mixer.set(property::meteringMode, Scope::input, 0, std::uint32_t(1)), status::ok);
    ASSERT_EQ(mixer.set(property::meteringMode, Scope::output, 0, std::uint32_t(1)), status::ok);
    ASSERT_EQ(mixer.initialize(), status::ok);

    std::atomic<bool> stop{false};
    std::atomic<int> renderFailures{0};
    std::thread render([&] {
        // Only the render thread touches the source's pull counter.
        for (double t = 0; !stop.load(); t += 64) {
            std::vector<float> a(64), b(64);
            AudioBuffer buffers[2] = {{1, 256, a.data()}, {1, 256, b.data()}};
            BufferList list{2, buffers};
            RenderFlags flags = 0;
            if (mixer.render(&flags, sampleTimeStamp(t), 0, 64, list) != status::ok)
                renderFailures.fetch_add(1);
        }
    });
    std::thread writer([&] {
        // A MIDI-thread-like writer: gains, enables and meter reads.
        for (int n = 0; n < 20000; ++n) {
            const float g = float(n % 10) / 10.0f;
            mixer.setParameter(parameter::matrixVolume, Scope::global, MatrixMixer::crosspointElement(n % 4, n % 2), g);
            mixer.setParameter(parameter::matrixVolume, Scope::global, MatrixMixer::inputVolumeElement(n % 4), g);
            mixer.setParameter(parameter::matrixVolume, Scope::global, MatrixMixer::masterElement, g);
            mixer.setParameter(parameter::matrixEnable, Scope::input, n % 2, float(n % 3 != 0));
            float level = 0;
            mixer.getParameter(parameter::matrixPostAveragePower, Scope::global,
                               MatrixMixer::crosspointElement(n % 4, n % 2), level);
            mixer.getParameter(parameter::matrixPostPeakHoldLevel, Scope::global,
                               MatrixMixer::outputVolumeElement(n % 2), level);
        }
    });
    // The main thread reshapes the inputs meanwhile, as the engine does when a
    // track comes and goes.
    for (int n = 0; n < 200; ++n) {
        EXPECT_EQ(mixer.setElementCount(Scope::input, 2 + std::uint32_t(n % 3)), status::ok);
        EXPECT_EQ(mixer.setFormat(Scope::input, 1, canonicalFormat(rate, 1 + std::uint32_t(n % 2))), status::ok);
        mixer.reset();
    }
    writer.join();
    stop = true;
    render.join();
    EXPECT_EQ(renderFailures.load(), 0);
}

} // namespace
