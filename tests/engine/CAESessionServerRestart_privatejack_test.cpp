// A running session whose JACK server stops and starts again (a musician
// restarting the server under the console). The test starts a private
// `jackd -d dummy` of its own and restarts it, so that the server the other
// tests share is never touched; the process's device system opens on it.
#include "engine/CAESession.h"

#include "engine/CAEMIDIAU.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAESessionOutput.h"
#include "engine/CAETrackMixer.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/audiodevice/JackDevice.h"
#include "support/MIDIAUTestSupport.h"
#include "support/PrivateServerTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/JackMidiPeer.h"
#include "tests/support/ProcessorLoad.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

// Another client of the server: the loudest sample that reached each of its
// two inputs since it opened.
class PortListener {
public:
    PortListener()
    {
        mClient = jack_client_open("korvo-test-listener", JackNoStartServer, nullptr);
        if (!mClient)
            return;
        jack_set_process_callback(mClient, &PortListener::Process, this);
        for (int i = 0; i < 2; ++i)
            mPorts[i] = jack_port_register(mClient, ("in_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsInput, 0);
        if (!mPorts[0] || !mPorts[1] || jack_activate(mClient) != 0) {
            jack_client_close(mClient);
            mClient = nullptr;
        }
    }
    ~PortListener()
    {
        if (mClient) {
            jack_deactivate(mClient);
            jack_client_close(mClient);
        }
    }
    PortListener(const PortListener&) = delete;
    PortListener& operator=(const PortListener&) = delete;

    bool ok() const { return mClient != nullptr; }
    bool Connect(const std::string& source, int input)
    {
        return jack_connect(mClient, source.c_str(), jack_port_name(mPorts[input])) == 0;
    }
    float Peak(int input) const { return mPeaks[input].load(); }

private:
    static int Process(jack_nframes_t frames, void* arg)
    {
        auto* self = static_cast<PortListener*>(arg);
        for (int i = 0; i < 2; ++i) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(self->mPorts[i], frames));
            float peak = self->mPeaks[i].load(std::memory_order_relaxed);
            for (jack_nframes_t f = 0; f < frames; ++f)
                peak = std::max(peak, std::fabs(in[f]));
            self->mPeaks[i].store(peak, std::memory_order_relaxed);
        }
        return 0;
    }

    jack_client_t* mClient = nullptr;
    jack_port_t* mPorts[2] = {nullptr, nullptr};
    std::atomic<float> mPeaks[2] = {0.0f, 0.0f};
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

// The server comes back with one playback port, then with two again at the
// same rate: both of the console's outputs play again, as after any other
// restart. The output unit takes the single port on a rate change, or when the
// session starts on it.
TEST_F(SessionServerRestart, ASecondOutputCameBackSilentAfterTheServerReturnedAtAnotherRateWithOnePort)
{
    ASSERT_TRUE(started_) << "could not start a private jackd";
    struct Server {
        int rate, ports;
    };
    // The session starts on the first server; each next one replaces the last.
    const std::vector<std::vector<Server>> cases = {
        {{48000, 2}, {44100, 1}, {44100, 2}},
        {{48000, 1}, {48000, 2}},
    };
    auto jack = device::DeviceSystem::shared().jackDevice();
    ASSERT_TRUE(jack);
    const auto restart = [&](const Server& s) {
        server_->kill();
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return !jack->isAlive(); })) << "the device outlived its server";
        ASSERT_TRUE(server_->start(s.rate, 256, korvo::test::PrivateJackServer::Probe::inProcess, s.ports))
            << "could not start the private jackd again";
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return jack->isAlive(); }, std::chrono::seconds(20)))
            << "the device did not come back with its server";
    };
    for (const std::vector<Server>& servers : cases) {
        SCOPED_TRACE(testing::Message() << "from " << servers.front().rate << " Hz, " << servers.front().ports
                                        << " ports");
        ASSERT_NO_FATAL_FAILURE(restart(servers.front()));
        CAAudioUnit dc;
        ASSERT_NO_FATAL_FAILURE(StartDCSession(jack, dc, 0.5f));
        for (std::size_t k = 1; k < servers.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "to " << servers[k].rate << " Hz, " << servers[k].ports << " ports");
            ASSERT_NO_FATAL_FAILURE(restart(servers[k]));
            ASSERT_TRUE(sessiontest::PumpUntil([&] {
                return mSession->IsOutputRunning() && mSession->GetFormat().mSampleRate == servers[k].rate;
            })) << "the session does not run again";
        }
        PortListener listener;
        ASSERT_TRUE(listener.ok());
        for (int k = 0; k < 2; ++k) {
            const std::string port = jack->clientName() + ":out_" + std::to_string(k + 1);
            EXPECT_TRUE(sessiontest::PumpUntil([&] { return listener.Connect(port, k); })) << "no port " << port;
            EXPECT_TRUE(sessiontest::PumpUntil([&] { return listener.Peak(k) > 0.25f; }))
                << port << " plays a peak of " << listener.Peak(k);
        }
        EXPECT_EQ(mSession->Stop(), 0);
        CAESession::Dispose(mSession);
        mSession = nullptr;
    }
}

// The server killed (as a crash kills it) and started again, over and over, on
// a loaded machine, with a keyboard program on it (jack_midiseq, started again
// with the server) playing the instrument of a track: after every restart the
// console renders again and the keyboard's notes are heard. Every other
// restart comes a while after the kill, so that the console tries to reach
// the server in vain first. Each restart is bounded in time; the whole takes
// about 3 s a restart on a quiet machine, up to 14 s on one loaded by others too.
TEST_F(SessionServerRestart, AfterEveryKillAndRestartUnderLoadItRendersAndANoteIsHeard)
{
    ASSERT_TRUE(started_) << "could not start a private jackd";
    const korvo::test::ScopedEnv noStart("JACK_NO_START_SERVER", "1"); // the keyboard never starts a server of its own
    const std::string keys = "korvo-kill-keys:out";
    korvo::test::ChildProcess keyboard;
    // A C held for a quarter of every half second.
    const auto startKeyboard = [&] {
        return keyboard.start({"jack_midiseq", "korvo-kill-keys", "24000", "0", "60", "12000"});
    };
    ASSERT_TRUE(startKeyboard()) << "cannot run jack_midiseq (jackd2's example clients)";

    auto jack = device::DeviceSystem::shared().jackDevice();
    ASSERT_TRUE(jack);
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return jack->isAlive(); }));
    const std::uint32_t buses[] = {2};
    ASSERT_EQ(CAESession::Create(1, buses, jack->id(), &mSession), 0);
    CAAudioUnit instrument;
    ASSERT_EQ(mSession->AddNode(testunits::instrument, instrument), 0);
    ASSERT_EQ(instrument.SetFormat(Scope::output, 0, mSession->GetFormat()), 0);
    CAAudioUnit track = mSession->GetTrackMixer()->GetMixerUnit();
    ASSERT_EQ(track.SetFormat(Scope::input, 0, mSession->GetFormat()), 0);
    ASSERT_EQ(mSession->ConnectNodeInput(instrument, 0, track, 0), 0);
    ASSERT_EQ(mSession->InitializeGraph(), 0);
    for (std::uint32_t k = 0; k < 2; ++k)
        ASSERT_EQ(track.SetParameter(0, Scope::global, (k << 16) | k, 1.0f), 0);
    CycleCount count;
    ASSERT_EQ(mSession->GetOutputUnit().GetAudioUnit()->addRenderNotify(&CycleCount::Notify, &count), 0);

    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    MIDIEndpointRef source = 0;
    ASSERT_TRUE(sessiontest::PumpUntil([&] {
        source = korvo::test::JackMidiPeer::sourceNamed(keys);
        return source && list.HasSource(source);
    })) << "the keyboard is not seen";
    CAEMIDIAU input(mSession, instrument);
    auto thru = midiautest::DefaultThru();
    ASSERT_EQ(input.SetThruParams(&thru.params(), nullptr), 0);
    CAEMIDIController* controller = list.GetControllerForEndpoint(source);
    ASSERT_EQ(input.SetMIDISource(controller), 0);
    ASSERT_EQ(input.SetActive(true), 0);
    ASSERT_EQ(mSession->Start(), 0);
    // The keyboard's note at 64 of 127: about -6 dB.
    const auto noteHeard = [&] { return OutputLevel() > -12.0f; };
    ASSERT_TRUE(sessiontest::PumpUntil(noteHeard)) << "the keyboard is not heard before any restart";

    korvo::test::ProcessorLoad load;
    constexpr int kRestarts = 20;
    // Seconds from the server answering to the first listing of each client's
    // ports.
    std::vector<double> audioBack, midiBack;
    const auto since = [](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    };
    for (int restart = 1; restart <= kRestarts; ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart));
        server_->kill();
        keyboard.stop(SIGKILL);
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return !jack->isAlive(); }, std::chrono::seconds(10)))
            << "the device outlived its server";
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return OutputLevel() < -100.0f; }));
        if (restart % 2 == 0)
            sessiontest::Pump(std::chrono::milliseconds(400));
        ASSERT_TRUE(server_->start(48000, 256, korvo::test::PrivateJackServer::Probe::otherProcess))
            << "could not start the private jackd again";
        const auto back = std::chrono::steady_clock::now();
        // Meanwhile the user lists the server's ports now and then (short-lived
        // clients coming and going while the console comes back), which shows
        // when each of the console's clients is back: the first listing with a
        // port of the audio client ("korvo:") and of the MIDI client
        // ("korvo-midi:", the instrument's own port).
        std::atomic<bool> listing{true};
        std::atomic<double> audioListed{-1}, midiListed{-1};
        std::thread lister([&] {
            while (listing.load()) {
                const std::string ports = korvo::test::ChildProcess::output({"jack_lsp"}, std::chrono::seconds(5));
                if (audioListed.load() < 0 && ports.find("\nkorvo:") != std::string::npos)
                    audioListed.store(since(back));
                if (midiListed.load() < 0 && ports.find("\nkorvo-midi:") != std::string::npos)
                    midiListed.store(since(back));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        struct StopListing {
            std::atomic<bool>& flag;
            std::thread& thread;
            ~StopListing()
            {
                flag.store(false);
                thread.join();
            }
        } stopListing{listing, lister};
        ASSERT_TRUE(startKeyboard());
        // A client left stuck by libjack is found and opened again within
        // seconds; on a machine loaded by others too that can take a while.
        bool audio = false, midi = false;
        ASSERT_TRUE(sessiontest::PumpUntil(
            [&] {
                audio = jack->isAlive();
                midi = controller->IsOnline();
                return audio && midi;
            },
            std::chrono::seconds(20)))
            << (audio ? "" : "the audio device did not come back with its server; ")
            << (midi ? "" : "the keyboard's port is not seen again (the MIDI client did not come back)");
        const std::uint64_t before = count.cycles.load();
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return count.cycles.load() > before + 10; }, std::chrono::seconds(10)))
            << "the device is back but the session renders nothing";
        ASSERT_TRUE(sessiontest::PumpUntil(noteHeard, std::chrono::seconds(10)))
            << "the keyboard is not heard after the restart (output " << OutputLevel() << " dB); the server's "
            << "connections:\n"
            << [] {
                   const std::string listed =
                       korvo::test::ChildProcess::output({"jack_lsp", "-c"}, std::chrono::seconds(5));
                   return listed.empty() ? std::string("(jack_lsp gave no answer)") : listed;
               }();
        // Listed by then, unless the listings were slow: a figure, no condition.
        if (audioListed.load() >= 0 && midiListed.load() >= 0) {
            audioBack.push_back(audioListed.load());
            midiBack.push_back(midiListed.load());
        }
    }
    const auto shown = [](std::vector<double> v) {
        if (v.empty())
            return std::string("-");
        std::sort(v.begin(), v.end());
        char text[80];
        std::snprintf(text, sizeof text, "%.2f-%.2f s (median %.2f)", v.front(), v.back(), v[v.size() / 2]);
        return std::string(text);
    };
    std::printf("after %d restarts: the audio client's ports listed %s, the MIDI client's %s after the server "
                "answered (%zu restarts listed)\n",
                kRestarts, shown(audioBack).c_str(), shown(midiBack).c_str(), audioBack.size());
    mSession->GetOutputUnit().GetAudioUnit()->removeRenderNotify(&CycleCount::Notify, &count);
    EXPECT_EQ(mSession->Stop(), 0);
}

} // namespace
