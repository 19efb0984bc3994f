// The session rendering on a virtual device's own I/O thread while the main
// thread edits the graph, changes output buses and the channel map, and reads
// the render-time statistics.
#include "engine/CAESession.h"

#include "engine/CAEMixer.h"
#include "engine/CAESessionOutput.h"
#include "engine/CAETrackMixer.h"
#include "engine/CAEffectStripBase.h"
#include "support/SessionTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using korvo::au::Scope;
namespace device = korvo::device;
namespace testunits = korvo::testunits;

// Puts the session on a paced virtual device with a small buffer, so that graph edits made by the
// tests overlap many render cycles. At 44100 Hz, 64 frames last about 1.45 ms.
class CAESessionConcurrency : public sessiontest::SessionOnVirtualDevice {
protected:
    void SetUp() override
    {
        SessionOnVirtualDevice::SetUp();
        mConfig.clock = device::VirtualClock::paced;
        mConfig.bufferFrameSize = 64; // many cycles per second
    }
};

TEST_F(CAESessionConcurrency, EditsWhileTheDeviceRenders)
{
    ASSERT_EQ(CreateSession({2, 2}), 0);
    CAAudioUnit dc;
    ASSERT_EQ(mSession->AddNode(testunits::dc, dc), 0);
    // Four channels, to fill the two stereo buses the session was created with.
    ASSERT_EQ(dc.SetFormat(Scope::output, 0, korvo::canonicalFormat(44100, 4)), 0);
    CAAudioUnit track = mSession->GetTrackMixer()->GetMixerUnit();
    ASSERT_EQ(track.SetFormat(Scope::input, 0, mSession->GetFormat()), 0);
    ASSERT_EQ(mSession->ConnectNodeInput(dc, 0, track, 0), 0);
    ASSERT_EQ(mSession->InitializeGraph(), 0);
    // The element packs a crosspoint as two 16-bit halves, so k = 2 addresses 0x00020002. Only the
    // diagonal is opened: each channel goes to the one with the same index.
    for (std::uint32_t k = 0; k < 4; ++k)
        ASSERT_EQ(track.SetParameter(0, Scope::global, (k << 16) | k, 1.0f), 0);
    ASSERT_EQ(mSession->Start(), 0);

    // Both pointers are fetched once and used in every round, so the edits must leave the output
    // and its strip in place.
    CAESessionOutput* output = mSession->GetSessionOutput();
    CAEffectStripBase* strip = output->GetBusStrip(1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int rounds = 0;
    float loads = 0;
    while (std::chrono::steady_clock::now() < end) {
        ++rounds;
        // A bracket around a node added to a strip's chain and removed again.
        ASSERT_EQ(mSession->SuspendOutput(), 0);
        CAAudioUnit gain;
        ASSERT_EQ(mSession->AddNode(testunits::gain, gain), 0);
        ASSERT_EQ(gain.Initialize(), 0);
        ASSERT_EQ(mSession->InsertUnitIntoChain(strip, 0, gain, nullptr, nullptr), 0);
        ASSERT_EQ(mSession->ResumeOutput(), 0);
        gain.SetParameter(testunits::param::gain, Scope::global, 0, 0.5f);
        // The removal follows ResumeOutput with no bracket of its own, so the chain is changed
        // while output runs. The unit leaves the chain before its node leaves the graph.
        ASSERT_EQ(mSession->RemoveUnitFromChain(strip, gain, nullptr, nullptr), 0);
        ASSERT_EQ(mSession->RemoveNode(gain), 0);

        // Bus gains and the channel map while it plays.
        ASSERT_EQ(output->SetVolume(0, rounds % 2 ? 0.5f : 1.0f), 0);
        // The settings repeat every six rounds: round 1 is unmuted with the swapped map, round 3
        // muted and swapped, round 6 muted and straight.
        ASSERT_EQ(output->SetMute(1, rounds % 3 == 0), 0);
        const std::int32_t straight[] = {0, 1, 2, 3};
        const std::int32_t swapped[] = {1, 0, 3, 2};
        ASSERT_EQ(mSession->SetOutputChannelMap(rounds % 2 ? swapped : straight), 0);
        loads += mSession->GetCPULoad().GetAverageLoad() + mSession->GetCPULoad().GetMaxLoad();
        sessiontest::Pump(std::chrono::milliseconds(2));
    }
    // Eleven rounds are the least that pass, so the first ten have to finish within the 1500 ms,
    // about 150 ms each.
    EXPECT_GT(rounds, 10);
    EXPECT_GT(loads, 0.0f); // the I/O thread measured its renders
    EXPECT_TRUE(mSession->IsRunning());
    EXPECT_EQ(mSession->Stop(), 0);
    // Each SuspendOutput was balanced by its ResumeOutput.
    EXPECT_EQ(mSession->GetOutputSuspendCount(), 0);
}

TEST_F(CAESessionConcurrency, FollowsDeviceChangesWhileRendering)
{
    ASSERT_EQ(CreateSession({2}), 0);
    ASSERT_EQ(mSession->InitializeGraph(), 0);
    ASSERT_EQ(mSession->Start(), 0);
    const double rates[] = {48000, 44100, 48000};
    const std::uint32_t sizes[] = {128, 64, 256};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(mDevice->setNominalSampleRate(rates[i]), 0);
        ASSERT_EQ(mDevice->setBufferFrameSize(sizes[i]), 0);
        // Rate and buffer size are set by separate calls, so the wait ends only when the session
        // shows both new values.
        ASSERT_TRUE(sessiontest::PumpUntil([&] {
            return mSession->GetFormat().mSampleRate == rates[i] && mSession->GetFrameSize() == sizes[i];
        }));
        EXPECT_TRUE(mSession->IsRunning());
        // Leaves time for several cycles at the new settings: 256 frames at 48000 Hz take about
        // 5.3 ms.
        sessiontest::Pump(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(mSession->Stop(), 0);
}

} // namespace
