// An instrument track's MIDI input played by another JACK client, on a session
// that runs on the JACK device of the server named by $JACK_DEFAULT_SERVER (the
// test command starts a `jackd -d dummy`; the test fails when no server answers).

#include "engine/CAEMIDIAU.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAETrackMixer.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/audiodevice/JackDevice.h"
#include "platform/midi/Midi.h"
#include "platform/units/GMInstrument.h"
#include "tests/engine/support/SessionTestSupport.h"
#include "tests/support/JackMidiPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using korvo::au::Scope;
namespace au = korvo::au;
namespace midi = korvo::midi;

// The instrument's output, watched after every render: the server frame time at
// the start of the first cycle that is not silent once armed, and how many
// silent cycles have just gone by.
struct LoudnessWatch {
    jack_client_t* server = nullptr; // any client of the server, for its frame timer
    std::atomic<bool> armed{false};
    std::atomic<jack_nframes_t> firstLoudFrame{0};
    std::atomic<bool> loud{false};
    std::atomic<std::uint32_t> cycles{0};
    std::atomic<std::uint32_t> silentCycles{0};

    static korvo::Status Notify(void* refCon, au::RenderFlags* flags, const korvo::TimeStamp* ts, au::Element bus,
                                std::uint32_t frames, korvo::BufferList* data)
    {
        auto* self = static_cast<LoudnessWatch*>(refCon);
        if (!(*flags & au::renderFlags::postRender) || bus != 0 || !data || !ts)
            return 0;
        self->cycles.fetch_add(1);
        bool sounding = false;
        for (std::uint32_t c = 0; c < data->count && !sounding; ++c) {
            const float* s = static_cast<const float*>(data->buffers[c].data);
            for (std::uint32_t i = 0; s && i < frames && !sounding; ++i)
                sounding = std::fabs(s[i]) > 1e-5f;
        }
        if (!sounding) {
            self->silentCycles.fetch_add(1);
            return 0;
        }
        self->silentCycles.store(0);
        if (self->armed.load() && !self->loud.load()) {
            self->firstLoudFrame.store(jack_last_frame_time(self->server));
            self->loud.store(true);
        }
        return 0;
    }
};

class MIDIIntoInstrumentJack : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sessiontest::PrepareProcess(true); }
    void TearDown() override { CAESession::Dispose(mSession); }
    CAESession* mSession = nullptr;
};

TEST_F(MIDIIntoInstrumentJack, NoteFromAnotherClientSoundsInTheNextCycle)
{
    if (korvo::units::GMInstrument::findSoundFont().empty())
        GTEST_SKIP() << "no General MIDI SoundFont installed (scripts/setup.sh installs one)";
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    auto jack = korvo::device::DeviceSystem::shared().jackDevice();
    if (jack)
        sessiontest::PumpUntil([&] { return jack->isAlive(); });
    ASSERT_TRUE(jack && jack->isAlive()) << "no JACK server '" << (server ? server : "default")
                                         << "' answers; start one with jackd --no-realtime -n <name> -d dummy";
    // Another program on the server, whose port sends notes.
    korvo::test::JackMidiPeer peer("korvo-midiau-peer");
    ASSERT_TRUE(peer.ok());
    const std::string portName = peer.registerOutput("keys");
    ASSERT_FALSE(portName.empty());

    // The session on the server, the General MIDI instrument on the main mix.
    const std::uint32_t buses[] = {2};
    ASSERT_EQ(CAESession::Create(1, buses, jack->id(), &mSession), 0);
    CAAudioUnit gm;
    ASSERT_EQ(mSession->AddNode(korvo::units::GMInstrument::componentDescription, gm), 0);
    ASSERT_EQ(gm.SetFormat(Scope::output, 0, mSession->GetFormat()), 0);
    CAAudioUnit track = mSession->GetTrackMixer()->GetMixerUnit();
    ASSERT_EQ(track.SetFormat(Scope::input, 0, mSession->GetFormat()), 0);
    ASSERT_EQ(mSession->ConnectNodeInput(gm, 0, track, 0), 0);
    ASSERT_EQ(mSession->InitializeGraph(), 0);
    for (std::uint32_t k = 0; k < 2; ++k)
        ASSERT_EQ(track.SetParameter(0, Scope::global, (k << 16) | k, 1.0f), 0);
    LoudnessWatch watch;
    watch.server = peer.client();
    ASSERT_EQ(gm.GetAudioUnit()->addRenderNotify(&LoudnessWatch::Notify, &watch), 0);

    // Its MIDI input takes the peer's port, everything passing.
    MIDIEndpointRef source = 0;
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return (source = peer.sourceNamed(portName)) != 0; }));
    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return list.HasSource(source); }));
    CAEMIDIController* controller = list.GetControllerForEndpoint(source);
    ASSERT_TRUE(controller);
    {
        CAEMIDIAU input(mSession, gm);
        korvo::midi::ThruParamsBuffer thru;
        ASSERT_EQ(input.SetThruParams(&thru.params(), nullptr), 0);
        ASSERT_EQ(input.SetMIDISource(controller), 0);
        ASSERT_EQ(input.SetActive(true), 0);
        ASSERT_EQ(mSession->Start(), 0);
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return watch.cycles.load() > 10; }));
        ASSERT_GT(watch.silentCycles.load(), 10u) << "the instrument sounds before any note";

        // The note, written in the peer's cycle, sounds in the device's next
        // cycle; one more cycle is allowed for the order in which the server
        // runs its clients. Cycles are counted on the server's frame timer. On a
        // loaded machine a cycle can be dropped (and what was written in it) or
        // the MIDI thread can be late, so the best of a few notes counts: each
        // note is played from silence, the instrument reset in between.
        const jack_nframes_t period = peer.bufferFrames();
        ASSERT_GT(period, 0u);
        double best = 1e9;
        int heard = 0;
        for (int attempt = 0; attempt < 6 && best > 2.0; ++attempt) {
            if (attempt > 0) {
                ASSERT_EQ(gm.GetAudioUnit()->reset(), 0);
                ASSERT_TRUE(sessiontest::PumpUntil([&] { return watch.silentCycles.load() > 4; },
                                                   std::chrono::milliseconds(5000)))
                    << "the instrument does not fall silent after a reset";
            }
            watch.loud.store(false);
            watch.armed.store(true);
            peer.send(0x90, std::uint8_t(60 + attempt), 127);
            if (!sessiontest::PumpUntil([&] { return watch.loud.load(); }, std::chrono::milliseconds(1000)))
                continue;
            ++heard;
            const auto cycles = std::int32_t(watch.firstLoudFrame.load() - peer.sentAtFrame()) / double(period);
            best = std::min(best, cycles);
        }
        ASSERT_GT(heard, 0) << "the note never sounded";
        EXPECT_LE(best, 2.0) << "the first sounding cycle began " << best << " cycles after the note was written";
        EXPECT_GE(best, 0.0);
        mSession->Stop();
    }
    gm.GetAudioUnit()->removeRenderNotify(&LoudnessWatch::Notify, &watch);
}

} // namespace
