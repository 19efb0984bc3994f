// The session on the JACK backend, against the server named by
// $JACK_DEFAULT_SERVER (the test command starts a `jackd -d dummy`; these tests
// fail when no server answers).
#include "engine/CAESession.h"

#include "engine/CAESessionOutput.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/audiodevice/JackDevice.h"
#include "platform/core/HostTime.h"
#include "support/SessionTestSupport.h"
#include "tests/platform/lv2/Lv2TestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

using korvo::au::Scope;
namespace device = korvo::device;
namespace testunits = korvo::testunits;

class CAESessionJack : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sessiontest::PrepareProcess(true); }
    void TearDown() override { CAESession::Dispose(mSession); }

    std::shared_ptr<device::JackDevice> JackDevice()
    {
        auto jack = device::DeviceSystem::shared().jackDevice();
        if (jack)
            sessiontest::PumpUntil([&] { return jack->isAlive(); });
        return jack;
    }

    CAESession* mSession = nullptr;
};

// The latency ranges of the server's ports, as another client reads them back.
class PortLatencies {
public:
    using Range = std::pair<std::uint32_t, std::uint32_t>;

    explicit PortLatencies(const char* server)
        : mReader(jack_client_open("korvo-session-latency-reader",
                                   jack_options_t(JackNoStartServer | (server ? JackServerName : 0)), nullptr,
                                   server))
    {
    }
    ~PortLatencies()
    {
        if (mReader)
            jack_client_close(mReader);
    }
    PortLatencies(const PortLatencies&) = delete;
    PortLatencies& operator=(const PortLatencies&) = delete;

    bool IsOpen() const { return mReader != nullptr; }
    Range Of(const std::string& port, jack_latency_callback_mode_t mode) const
    {
        jack_latency_range_t r{0, 0};
        if (jack_port_t* p = jack_port_by_name(mReader, port.c_str()))
            jack_port_get_latency_range(p, mode, &r);
        const std::uint32_t lo = r.min, hi = r.max; // packed fields
        return Range(lo, hi);
    }
    // The range of the first physical port with these flags.
    Range Physical(unsigned long flags, jack_latency_callback_mode_t mode) const
    {
        const char** names = jack_get_ports(mReader, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flags);
        const Range r = names && names[0] ? Of(names[0], mode) : Range{};
        if (names)
            jack_free(names);
        return r;
    }

private:
    jack_client_t* mReader;
};

TEST_F(CAESessionJack, RunsOnTheServer)
{
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    auto jack = JackDevice();
    ASSERT_TRUE(jack && jack->isAlive()) << "no JACK server '" << (server ? server : "default")
                                         << "' answers; start one with jackd -n <name> -d dummy";
    const std::uint32_t buses[] = {2};
    ASSERT_EQ(CAESession::Create(1, buses, jack->id(), &mSession), 0);
    EXPECT_EQ(mSession->GetOutputDevice(), jack->id());
    EXPECT_EQ(mSession->GetFormat().mSampleRate, jack->nominalSampleRate());
    EXPECT_EQ(mSession->GetFrameSize(), jack->bufferFrameSize());
    EXPECT_EQ(mSession->DeviceHasInput(), jack->channelCount(device::Direction::input) > 0);
    EXPECT_EQ(sessiontest::Connections(*mSession).size(), 3u);

    // A DC generator (0.2 on both channels) on the main mix.
    CAAudioUnit dc;
    ASSERT_NO_FATAL_FAILURE(sessiontest::PlayDCOnTheMainMix(*mSession, 0.2f, dc));
    EXPECT_TRUE(mSession->IsRunning());

    // The server's process thread renders the graph: the output mixer's meters
    // settle at the generator's level (20 log10 0.2 dB).
    const float expected = 20.0f * std::log10(0.2f);
    float average = -200, peak = -200;
    EXPECT_TRUE(sessiontest::PumpUntil([&] {
        mSession->GetSessionOutput()->GetChannelLevels(1, &average, &peak);
        return std::fabs(average - expected) < 0.2f && std::fabs(peak - expected) < 0.2f;
    })) << "average " << average << " dB, peak " << peak << " dB";
    EXPECT_GT(mSession->GetCPULoad().GetMaxLoad(), 0.0f);

    // Latency: one buffer and the device's safety offset.
    const double rate = jack->nominalSampleRate();
    const auto ticks = [&](double frames) {
        return korvo::core::nanosToHostTime(std::uint64_t(std::llround(frames / rate * 1e9)));
    };
    EXPECT_EQ(mSession->GetBufferPeriodHostTime(), ticks(jack->bufferFrameSize()));
    EXPECT_EQ(mSession->GetSafetyOffsetHostTime(), ticks(jack->safetyOffset(device::Direction::output)));

    // A bus muted while the server runs: its channels fall silent (the meter
    // falls at its own pace).
    ASSERT_EQ(mSession->GetSessionOutput()->SetMute(0, true), 0);
    EXPECT_TRUE(sessiontest::PumpUntil([&] {
        mSession->GetSessionOutput()->GetChannelLevels(1, &average, &peak);
        return average < expected - 20.0f;
    })) << "average " << average << " dB";

    EXPECT_EQ(mSession->Stop(), 0);
    EXPECT_FALSE(mSession->IsRunning());
}

// What the session's own processing delays (here an insert of a track that
// reports latency) is part of the latency ranges the device's ports report:
// another client reads them back from the server. Without the insert, and once
// the session is gone, the ranges are the physical ports' again.
TEST_F(CAESessionJack, PortsReportTheSessionsOwnLatencyToTheServer)
{
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    auto jack = JackDevice();
    ASSERT_TRUE(jack && jack->isAlive()) << "no JACK server '" << (server ? server : "default") << "' answers";
    const PortLatencies latencies(server);
    ASSERT_TRUE(latencies.IsOpen());
    using Range = PortLatencies::Range;
    const auto range = [&](const std::string& port, jack_latency_callback_mode_t mode) {
        return latencies.Of(port, mode);
    };
    const Range captured = latencies.Physical(JackPortIsOutput, JackCaptureLatency);
    const Range played = latencies.Physical(JackPortIsInput, JackPlaybackLatency);
    const std::string out = jack->portNames(device::Direction::output).at(0);
    const std::string in = jack->portNames(device::Direction::input).at(0);
    const auto reportsExtra = [&](std::uint32_t frames) {
        return sessiontest::PumpUntil([&] {
            return range(out, JackCaptureLatency) == Range(captured.first + frames, captured.second + frames) &&
                   range(in, JackPlaybackLatency) == Range(played.first + frames, played.second + frames);
        });
    };

    const std::uint32_t buses[] = {2};
    ASSERT_EQ(CAESession::Create(1, buses, jack->id(), &mSession), 0);
    ASSERT_EQ(mSession->InitializeGraph(), 0);
    ASSERT_EQ(mSession->Start(), 0);
    CAETrack* track = nullptr;
    ASSERT_EQ(mSession->GetTrackMixer()->AddDeviceInputTrack(0, 1, &track), 0);
    EXPECT_EQ(mSession->GetProcessingLatency(), 0u);
    EXPECT_TRUE(reportsExtra(0));

    const CAComponent latent(CAComponentDescription(testunits::latent), nullptr);
    ASSERT_EQ(track->InsertEffect(0, latent, 1), 0);
    const auto frames = std::uint32_t(testunits::latentSeconds * mSession->GetFormat().mSampleRate + 0.5);
    EXPECT_EQ(mSession->GetProcessingLatency(), frames);
    EXPECT_TRUE(reportsExtra(frames)) << "output capture latency " << range(out, JackCaptureLatency).second
                                      << ", input playback latency " << range(in, JackPlaybackLatency).second;

    ASSERT_EQ(track->RemoveInsert(0), 0);
    EXPECT_TRUE(reportsExtra(0));
    ASSERT_EQ(track->InsertEffect(0, latent, 1), 0);
    EXPECT_TRUE(reportsExtra(frames));
    CAESession::Dispose(mSession);
    mSession = nullptr;
    EXPECT_TRUE(reportsExtra(0));
}

// A session reopened with a plug-in insert that tells its latency only once it
// runs (an LV2 plug-in's latency output) reports it to the server as the live
// session did.
TEST_F(CAESessionJack, AReopenedSessionReportsThePlugInLatencyToTheServerAsTheLiveOneDid)
{
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    auto jack = JackDevice();
    ASSERT_TRUE(jack && jack->isAlive()) << "no JACK server '" << (server ? server : "default") << "' answers";
    const korvo::au::Component* limiter = korvo::lv2::test::componentFor(korvo::lv2::test::x42Limiter);
    ASSERT_TRUE(limiter) << "scripts/setup.sh installs it";
    const PortLatencies latencies(server);
    ASSERT_TRUE(latencies.IsOpen());
    const PortLatencies::Range played = latencies.Physical(JackPortIsInput, JackPlaybackLatency);
    const std::string in = jack->portNames(device::Direction::input).at(0);
    const auto reportsExtra = [&](std::uint32_t frames) {
        return sessiontest::PumpUntil([&] {
            return latencies.Of(in, JackPlaybackLatency) ==
                   PortLatencies::Range(played.first + frames, played.second + frames);
        });
    };

    const std::uint32_t buses[] = {2};
    ASSERT_EQ(CAESession::Create(1, buses, jack->id(), &mSession), 0);
    ASSERT_EQ(mSession->InitializeGraph(), 0);
    ASSERT_EQ(mSession->Start(), 0);
    CAETrack* track = nullptr;
    ASSERT_EQ(mSession->GetTrackMixer()->AddDeviceInputTrack(0, 1, &track), 0);
    ASSERT_EQ(track->InsertEffect(0, CAComponent(limiter), 1), 0);
    const std::uint32_t live = mSession->GetProcessingLatency();
    ASSERT_GT(live, 0u);
    EXPECT_TRUE(reportsExtra(live));
    korvo::core::Ref<korvo::core::MutableDictionary> saved;
    ASSERT_EQ(mSession->Save(saved), 0);
    CAESession::Dispose(mSession);
    mSession = nullptr;
    EXPECT_TRUE(reportsExtra(0));

    ASSERT_EQ(CAESession::CreateFromDictionary(saved.get(), &mSession), 0);
    ASSERT_EQ(mSession->InitializeGraph(), 0);
    ASSERT_EQ(mSession->Start(), 0);
    EXPECT_EQ(mSession->GetProcessingLatency(), live);
    EXPECT_TRUE(reportsExtra(live)) << "input playback latency " << latencies.Of(in, JackPlaybackLatency).second
                                    << ", the physical port's " << played.second;
}

} // namespace
