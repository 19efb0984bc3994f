// An instrument track's MIDI input played by another JACK client, on a session
// that runs on the JACK device of the server named by $JACK_DEFAULT_SERVER (the
// test command starts a `jackd -d dummy`; the test fails when no server answers).

#include "engine/CAEMIDIAU.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAETrackMixer.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/audiodevice/JackDevice.h"
#include "platform/core/HostTime.h"
#include "platform/midi/Midi.h"
#include "platform/units/GMInstrument.h"
#include "tests/engine/support/SessionTestSupport.h"
#include "tests/support/JackMidiPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using korvo::au::Scope;
namespace au = korvo::au;
namespace midi = korvo::midi;

// The instrument's output, watched after every render: the render time stamp of
// the first cycle that is not silent.
struct LoudnessWatch {
    std::atomic<std::uint64_t> firstLoud{0};
    std::atomic<std::uint32_t> cycles{0};

    static korvo::Status Notify(void* refCon, au::RenderFlags* flags, const korvo::TimeStamp* ts, au::Element bus,
                                std::uint32_t frames, korvo::BufferList* data)
    {
        auto* self = static_cast<LoudnessWatch*>(refCon);
        if (!(*flags & au::renderFlags::postRender) || bus != 0 || !data || !ts)
            return 0;
        self->cycles.fetch_add(1);
        if (self->firstLoud.load() != 0)
            return 0;
        for (std::uint32_t c = 0; c < data->count; ++c) {
            const float* s = static_cast<const float*>(data->buffers[c].data);
            for (std::uint32_t i = 0; s && i < frames; ++i)
                if (std::fabs(s[i]) > 1e-5f) {
                    self->firstLoud.store(ts->hostTime);
                    return 0;
                }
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
        ASSERT_EQ(watch.firstLoud.load(), 0u) << "the instrument sounds before any note";

        // The dummy driver may drop a cycle (and what was written in it) under
        // load: send again until the instrument sounds.
        for (int attempt = 0; attempt < 5 && watch.firstLoud.load() == 0; ++attempt) {
            peer.send(0x90, std::uint8_t(60 + attempt), 127);
            sessiontest::PumpUntil([&] { return watch.firstLoud.load() != 0; }, std::chrono::milliseconds(1000));
        }
        const std::uint64_t loud = watch.firstLoud.load();
        ASSERT_NE(loud, 0u) << "the note never sounded";

        // The render time stamp is when the cycle's first frame is due at the
        // output, one period after the cycle began. The note, written in the
        // peer's cycle, sounds in the device's next cycle; one more period is
        // allowed for the dummy driver's scheduling.
        const std::uint64_t period = mSession->GetBufferPeriodHostTime();
        ASSERT_GT(period, 0u);
        const std::uint64_t cycleStart = loud - period;
        const std::uint64_t sent = peer.sentAt();
        const double periods = (double(cycleStart) - double(sent)) / double(period);
        EXPECT_LE(periods, 2.0) << "the first sounding cycle began " << periods << " periods after the note was sent";
        EXPECT_GE(periods, -1.0);
        mSession->Stop();
    }
    gm.GetAudioUnit()->removeRenderNotify(&LoudnessWatch::Notify, &watch);
}

} // namespace
