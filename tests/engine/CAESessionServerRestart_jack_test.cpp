// A running session whose JACK server stops and starts again (a musician
// restarting the server under the console). The test starts a private
// `jackd -d dummy` of its own and restarts it, so that the server the other
// tests share is never touched; the process's device system opens on it.
#include "engine/CAESession.h"

#include "engine/CAESessionOutput.h"
#include "engine/CAETrackMixer.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/audiodevice/JackDevice.h"
#include "support/PrivateServerTest.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>

namespace {

using korvo::au::Scope;
namespace au = korvo::au;
namespace device = korvo::device;
namespace testunits = korvo::testunits;

// Cycles the output unit has rendered.
struct CycleCount {
    std::atomic<std::uint64_t> cycles{0};
    static korvo::Status Notify(void* refCon, au::RenderFlags* flags, const korvo::TimeStamp*, au::Element,
                                std::uint32_t, korvo::BufferList*)
    {
        if (*flags & au::renderFlags::postRender)
            static_cast<CycleCount*>(refCon)->cycles.fetch_add(1);
        return 0;
    }
};

class SessionServerRestart : public sessiontest::PrivateServerTest {
protected:
    void TearDown() override { CAESession::Dispose(mSession); }

    float OutputLevel()
    {
        float average = 0, peak = 0;
        mSession->GetSessionOutput()->GetChannelLevels(0, &average, &peak);
        return std::max(average, peak);
    }

    // A running session on the private server: a DC generator at `level` on
    // both channels of the main mix.
    void StartDCSession(std::shared_ptr<device::JackDevice>& jack, CAAudioUnit& dc, float level)
    {
        ASSERT_TRUE(started_) << "could not start a private jackd";
        jack = device::DeviceSystem::shared().jackDevice();
        ASSERT_TRUE(jack);
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return jack->isAlive(); }));
        const std::uint32_t buses[] = {2};
        ASSERT_EQ(CAESession::Create(1, buses, jack->id(), &mSession), 0);
        sessiontest::PlayDCOnTheMainMix(*mSession, level, dc);
    }

    CAESession* mSession = nullptr;
};

// The meters of a session whose server went away read silence at once, not
// the last level falling for seconds; when the server is back they start from
// silence in its first cycles (the source is silent by then). The session's
// output counts as running only while the device is there.
TEST_F(SessionServerRestart, MetersReadSilenceFromTheFirstCycleAfterARestart)
{
    std::shared_ptr<device::JackDevice> jack;
    CAAudioUnit dc;
    ASSERT_NO_FATAL_FAILURE(StartDCSession(jack, dc, 0.5f));
    CycleCount count;
    ASSERT_EQ(mSession->GetOutputUnit().GetAudioUnit()->addRenderNotify(&CycleCount::Notify, &count), 0);
    const float loud = 20.0f * std::log10(0.5f);
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return std::fabs(OutputLevel() - loud) < 0.5f; }))
        << OutputLevel() << " dB";
    EXPECT_TRUE(mSession->IsOutputRunning());

    server_->stop();
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return !jack->isAlive(); })) << "the device outlived its server";
    // The session still means to run; its output does not.
    EXPECT_TRUE(mSession->IsRunning());
    EXPECT_TRUE(sessiontest::PumpUntil([&] { return !mSession->IsOutputRunning(); }));
    EXPECT_TRUE(sessiontest::PumpUntil([&] { return OutputLevel() < -100.0f; }))
        << "the meters hold " << OutputLevel() << " dB with no server";

    // Silence from now on: the meters must not show the level from before.
    ASSERT_EQ(dc.SetParameter(testunits::param::level, Scope::global, 0, 0.0f), 0);
    ASSERT_TRUE(server_->start()) << "could not start the private jackd again";
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return jack->isAlive(); }, std::chrono::seconds(20)))
        << "the device did not come back with its server";
    const std::uint64_t before = count.cycles.load();
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return count.cycles.load() > before; }, std::chrono::seconds(10)))
        << "the session does not render again";
    EXPECT_LT(OutputLevel(), -100.0f) << "the meters start from the level before the restart";
    EXPECT_TRUE(sessiontest::PumpUntil([&] { return mSession->IsOutputRunning(); }));

    // And they measure again: a level comes back as it is.
    ASSERT_EQ(dc.SetParameter(testunits::param::level, Scope::global, 0, 0.5f), 0);
    EXPECT_TRUE(sessiontest::PumpUntil([&] { return std::fabs(OutputLevel() - loud) < 0.5f; }))
        << OutputLevel() << " dB";
    mSession->GetOutputUnit().GetAudioUnit()->removeRenderNotify(&CycleCount::Notify, &count);
    EXPECT_EQ(mSession->Stop(), 0);
}

// A musician restarts the server with another buffer size or sample rate (the
// usual way to change them): the console plays again at the server's new
// settings, with nothing to do in the program.
TEST_F(SessionServerRestart, ARestartWithOtherSettingsPlaysAgainAtTheServersNewSettings)
{
    struct Settings {
        int rate, frames;
    };
    const Settings restarts[] = {{48000, 128}, {44100, 128}, {48000, 256}};
    std::shared_ptr<device::JackDevice> jack;
    CAAudioUnit dc;
    ASSERT_NO_FATAL_FAILURE(StartDCSession(jack, dc, 0.5f));
    const float loud = 20.0f * std::log10(0.5f);
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return std::fabs(OutputLevel() - loud) < 0.5f; }))
        << OutputLevel() << " dB";
    for (const Settings& k : restarts) {
        SCOPED_TRACE(testing::Message() << k.rate << " Hz, " << k.frames << " frames");
        server_->stop();
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return !mSession->IsOutputRunning(); }));
        ASSERT_TRUE(server_->start(k.rate, k.frames)) << "could not start the private jackd again";
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return jack->isAlive(); }, std::chrono::seconds(20)))
            << "the device did not come back with its server";
        EXPECT_TRUE(sessiontest::PumpUntil([&] { return mSession->IsOutputRunning(); }, std::chrono::seconds(10)))
            << "the session does not run again";
        EXPECT_TRUE(sessiontest::PumpUntil([&] {
            return mSession->GetFrameSize() == std::uint32_t(k.frames) && mSession->GetFormat().mSampleRate == k.rate;
        })) << mSession->GetFrameSize() << " frames, " << mSession->GetFormat().mSampleRate << " Hz";
        EXPECT_TRUE(sessiontest::PumpUntil([&] { return std::fabs(OutputLevel() - loud) < 0.5f; }))
            << "the output is " << OutputLevel() << " dB";
    }
    EXPECT_EQ(mSession->Stop(), 0);
}

} // namespace
