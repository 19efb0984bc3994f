// Insert edits on the main thread while another thread renders the session:
// the edited strip may glitch while its chain is respliced, every other strip
// must play on sample-exact.

#include "engine/CAEffectStripBase.h"

#include "tests/engine/support/StripTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace au = korvo::au;
namespace testunits = korvo::testunits;
using au::Scope;

namespace {

class CAEffectStripConcurrency : public striptest::StripSession {
protected:
    static void SetUpTestSuite() { sessiontest::PrepareProcess(); }
    void SetUp() override
    {
        StripSession::SetUp();
        mConfig.bufferFrameSize = 64;
    }
};

TEST_F(CAEffectStripConcurrency, InsertEditsWhileRenderingLeaveOtherStripsExact)
{
    CreateFedSession({2, 2});
    StartSession();
    CAEffectStripBase* edited = BusStrip(0);

    // The render thread: cycles as fast as it can and checks bus 1 (device
    // channels 2 and 3) in every cycle.
    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0}, wrongCycles{0}, failedCycles{0};
    std::thread render([&] {
        while (!stop.load(std::memory_order_acquire)) {
            if (mDevice->cycle() != 0)
                failedCycles.fetch_add(1);
            bool exact = true;
            for (std::uint32_t c : {2u, 3u}) {
                const float expected = 0.1f * float(c + 1);
                const std::vector<float> samples = mDevice->capturedOutput(c);
                for (float s : samples)
                    exact = exact && s == expected;
                exact = exact && !samples.empty();
            }
            mDevice->clearCapturedOutput();
            if (!exact)
                wrongCycles.fetch_add(1);
            cycles.fetch_add(1);
        }
    });

    const CAComponent gain = Component(testunits::gain);
    const CAComponent biquad = Component(testunits::biquad);
    for (std::uint32_t i = 0; i < 1000; ++i) {
        const std::uint32_t n = edited->GetNumberInserts();
        ASSERT_EQ(edited->InsertEffect(i % (n + 1), i % 2 ? gain : biquad, 2), 0) << i;
        if (n >= 1) {
            ASSERT_EQ(edited->MoveInsert(0, n), 0) << i;
        }
        if (i % 7 == 3) {
            ASSERT_EQ(edited->ReplaceInsert(i % (n + 1), gain), 0) << i;
        }
        if (n >= 3) {
            ASSERT_EQ(edited->RemoveInsert((i * 5) % (n + 1)), 0) << i;
        }
        ASSERT_EQ(edited->GetInsert(0)->SetParameter(testunits::param::gain, Scope::global, 0, 0.5f), 0);
    }
    EXPECT_EQ(Chain(*edited), ExpectedChain(*edited));
    ASSERT_EQ(edited->RemoveAllInserts(true), 0);
    EXPECT_EQ(Chain(*edited), ExpectedChain(*edited));

    // A few more cycles after the last edit, then stop.
    const int seen = cycles.load();
    while (cycles.load() < seen + 10)
        std::this_thread::yield();
    stop.store(true, std::memory_order_release);
    render.join();

    EXPECT_GT(cycles.load(), 100);
    EXPECT_EQ(failedCycles.load(), 0);
    EXPECT_EQ(wrongCycles.load(), 0);
    EXPECT_EQ(mSession->GetOutputSuspendCount(), 0);
    Cycle();
    ExpectDeviceChannel(0, 0.1f);
    ExpectDeviceChannel(1, 0.2f);
    ExpectDeviceChannel(2, 0.3f);
}

} // namespace
