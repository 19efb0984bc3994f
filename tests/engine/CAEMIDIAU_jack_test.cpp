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
#include "tests/engine/support/MIDIAUJackTestSupport.h"
#include "tests/engine/support/MIDIAUTestSupport.h"
#include "tests/engine/support/SessionTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/JackMidiPeer.h"
#include "tests/support/ProcessorLoad.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using korvo::au::Scope;
namespace au = korvo::au;
namespace midi = korvo::midi;
using midiautest::OwnPort;
using midiautest::ReceivingPorts;
using midiautest::TimesHeard;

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

// Another program that writes two notes in one cycle of its own: the first a
// quarter of the way through the cycle, the second at three quarters.
class TwoNoteSender {
public:
    explicit TwoNoteSender(const char* name)
    {
        mClient = jack_client_open(name, JackNoStartServer, nullptr);
        if (!mClient)
            return;
        mPort = jack_port_register(mClient, "keys", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(mClient, &TwoNoteSender::Process, this);
        if (!mPort || jack_activate(mClient) != 0) {
            jack_client_close(mClient);
            mClient = nullptr;
        }
    }
    ~TwoNoteSender()
    {
        if (mClient) {
            jack_deactivate(mClient);
            jack_client_close(mClient);
        }
    }
    bool ok() const { return mClient != nullptr; }
    std::string portName() const { return jack_port_name(mPort); }
    jack_nframes_t bufferFrames() const { return jack_get_buffer_size(mClient); }
    // Writes note on `first` at a quarter and `second` at three quarters of one
    // of the next cycles (note offs of both when `on` is false), and waits for it.
    void send(std::uint8_t first, std::uint8_t second, bool on)
    {
        mPending.store(first | second << 8 | (on ? 1 << 16 : 0));
        while (mPending.load() >= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    static int Process(jack_nframes_t frames, void* self)
    {
        auto* s = static_cast<TwoNoteSender*>(self);
        void* buffer = jack_port_get_buffer(s->mPort, frames);
        jack_midi_clear_buffer(buffer);
        const int pending = s->mPending.load();
        if (pending < 0)
            return 0;
        const bool on = pending >> 16;
        const jack_midi_data_t a[3] = {jack_midi_data_t(on ? 0x90 : 0x80), jack_midi_data_t(pending & 0x7F), 100};
        const jack_midi_data_t b[3] = {a[0], jack_midi_data_t((pending >> 8) & 0x7F), 100};
        if (jack_midi_event_write(buffer, frames / 4, a, 3) == 0 &&
            jack_midi_event_write(buffer, frames / 4 * 3, b, 3) == 0)
            s->mPending.store(-1);
        return 0;
    }
    jack_client_t* mClient = nullptr;
    jack_port_t* mPort = nullptr;
    std::atomic<int> mPending{-1};
};

// A note keeps its place in the cycle: of two notes another client writes in
// one cycle half a cycle apart, the second is played half a cycle after the
// first. Where the pair lands in the instrument's cycles depends on the delay
// the engine estimates for its source (how late the clients' threads ran on a
// loaded machine): both notes may fall in one cycle or the second in the next,
// and the distance is counted across the cycles' boundary. A pair that reaches
// the instrument later than that delay is played at once at a cycle's start:
// such pairs are not counted, only the distance between notes played in place.
TEST_F(MIDIIntoInstrumentJack, NotesWrittenHalfACycleApartArePlayedHalfACycleApart)
{
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    auto jack = korvo::device::DeviceSystem::shared().jackDevice();
    if (jack)
        sessiontest::PumpUntil([&] { return jack->isAlive(); });
    ASSERT_TRUE(jack && jack->isAlive()) << "no JACK server '" << (server ? server : "default")
                                         << "' answers; start one with jackd --no-realtime -n <name> -d dummy";
    TwoNoteSender sender("korvo-offset-keys");
    ASSERT_TRUE(sender.ok());

    // The session on the server, the test instrument on the main mix.
    const std::uint32_t buses[] = {2};
    ASSERT_EQ(CAESession::Create(1, buses, jack->id(), &mSession), 0);
    CAAudioUnit instrument;
    ASSERT_EQ(mSession->AddNode(korvo::testunits::instrument, instrument), 0);
    ASSERT_EQ(instrument.SetFormat(Scope::output, 0, mSession->GetFormat()), 0);
    CAAudioUnit track = mSession->GetTrackMixer()->GetMixerUnit();
    ASSERT_EQ(track.SetFormat(Scope::input, 0, mSession->GetFormat()), 0);
    ASSERT_EQ(mSession->ConnectNodeInput(instrument, 0, track, 0), 0);
    ASSERT_EQ(mSession->InitializeGraph(), 0);
    auto* unit = static_cast<korvo::testunits::InstrumentUnit*>(instrument.GetAudioUnit());

    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    MIDIEndpointRef source = 0;
    ASSERT_TRUE(sessiontest::PumpUntil([&] {
        source = korvo::test::JackMidiPeer::sourceNamed(sender.portName());
        return source && list.HasSource(source);
    }));
    CAEMIDIAU input(mSession, instrument);
    auto thru = midiautest::DefaultThru();
    ASSERT_EQ(input.SetThruParams(&thru.params(), nullptr), 0);
    ASSERT_EQ(input.SetMIDISource(list.GetControllerForEndpoint(source)), 0);
    ASSERT_EQ(input.SetActive(true), 0);
    ASSERT_EQ(mSession->Start(), 0);
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return unit->cycles() > 10; }));

    const std::int32_t period = std::int32_t(sender.bufferFrames());
    ASSERT_GT(period, 0);
    // Frames from the first note of each pair to the second, where both were
    // played in place (neither at a cycle's first or last frame), in the same
    // or the next cycle of the instrument.
    std::vector<std::int32_t> distances;
    for (std::uint8_t key = 30; key < 90 && distances.size() < 5; key += 2) {
        sender.send(key, key + 1, true);
        const auto played = [&](std::uint8_t k) -> std::optional<korvo::testunits::InstrumentUnit::Delivered> {
            for (const auto& e : unit->delivered())
                if (e.status == 0x90 && e.data1 == k)
                    return e;
            return std::nullopt;
        };
        const auto inside = [&](std::uint32_t offset) { return offset > 0 && offset + 1 < std::uint32_t(period); };
        if (sessiontest::PumpUntil([&] { return played(key) && played(key + 1); }, std::chrono::milliseconds(1000))) {
            const auto first = *played(key), second = *played(key + 1);
            const std::uint32_t cycles = second.cycle - first.cycle;
            if ((first.cycle <= second.cycle && cycles <= 1) && inside(first.offset) && inside(second.offset))
                distances.push_back(std::int32_t(cycles) * period + std::int32_t(second.offset) -
                                    std::int32_t(first.offset));
        }
        sender.send(key, key + 1, false);
    }
    mSession->Stop();
    ASSERT_GE(distances.size(), 3u) << "too few pairs were played in place";
    std::string shown;
    for (const std::int32_t d : distances)
        shown += std::to_string(d) + " ";
    std::sort(distances.begin(), distances.end());
    EXPECT_NEAR(distances[distances.size() / 2], period / 2, period / 16)
        << "notes written " << period / 2 << " frames apart were played this many frames apart: " << shown;
}

// A keyboard patched straight to the instrument's own port is heard once, with
// no source chosen, with another source chosen and in any-source mode (where
// the keyboard is also one of the sources the instrument hears).
TEST_F(MIDIIntoInstrumentJack, NoteToTheInstrumentsOwnPortSoundsOnce)
{
    if (!korvo::test::JackMidiPeer::serverRunning())
        GTEST_FAIL() << "no JACK server answers; start one with jackd --no-realtime -n <name> -d dummy";
    korvo::test::JackMidiPeer keyboard("korvo-own-port-keys"), other("korvo-own-port-other");
    ASSERT_TRUE(keyboard.ok() && other.ok());
    const std::string keys = keyboard.registerOutput("keys");
    const std::string pads = other.registerOutput("pads");
    ASSERT_FALSE(keys.empty() || pads.empty());

    midiautest::BareInstrument instrument;
    CAEMIDIAU input(nullptr, instrument.Unit());
    const std::string own = OwnPort(keyboard, input);
    ASSERT_FALSE(own.empty());
    ASSERT_EQ(jack_connect(keyboard.client(), keys.c_str(), own.c_str()), 0);

    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    MIDIEndpointRef keysSource = 0, padsSource = 0;
    ASSERT_TRUE(sessiontest::PumpUntil([&] {
        keysSource = korvo::test::JackMidiPeer::sourceNamed(keys);
        padsSource = korvo::test::JackMidiPeer::sourceNamed(pads);
        return keysSource && padsSource && list.HasSource(keysSource) && list.HasSource(padsSource);
    }));

    ASSERT_EQ(input.SetActive(true), 0);
    EXPECT_EQ(TimesHeard(keyboard, instrument, 60), 1) << "no source chosen, no thru settings";

    auto thru = midiautest::DefaultThru();
    ASSERT_EQ(input.SetThruParams(&thru.params(), nullptr), 0);
    ASSERT_EQ(input.SetMIDISource(list.GetControllerForEndpoint(padsSource)), 0);
    EXPECT_EQ(TimesHeard(keyboard, instrument, 61), 1) << "another source chosen";
    EXPECT_EQ(TimesHeard(other, instrument, 62), 1) << "the chosen source";

    ASSERT_EQ(input.SetAnyMIDISource(true), 0);
    ASSERT_TRUE(list.GetControllerForEndpoint(keysSource)->HasDestination(&input.GetDestination()));
    EXPECT_EQ(TimesHeard(keyboard, instrument, 63), 1) << "any source";
    EXPECT_EQ(TimesHeard(other, instrument, 64), 1) << "any source, a sender not patched to the port";

    ASSERT_EQ(input.SetActive(false), 0);
    EXPECT_EQ(TimesHeard(keyboard, instrument, 65), 0) << "an inactive input hears nothing";
}

// What an instrument received, rendered by hand, and questions about it.
class HeardEvents {
public:
    explicit HeardEvents(midiautest::BareInstrument& instrument) : mInstrument(instrument) { instrument.NewEvents(); }
    // Pumps the main loop, delivering what arrives, until `done` holds or the
    // time-out passes; whether `done` held.
    template <class Done>
    bool Until(Done done, std::chrono::milliseconds timeout)
    {
        return sessiontest::PumpUntil(
            [&] {
                Take();
                return done();
            },
            timeout);
    }
    void Take()
    {
        midi::drain();
        mInstrument.Render(korvo::core::hostTime() + 10'000'000'000ull);
        for (const auto& e : mInstrument.NewEvents())
            mGot.push_back(e);
    }
    // Whether a message of the kind (0x80 for any note off) for `key` arrived,
    // with `value` as its second data byte unless -1.
    bool Has(std::uint8_t status, std::uint8_t key, int value) const
    {
        return std::any_of(mGot.begin(), mGot.end(), [&](const auto& e) {
            const bool noteOff = (e.status & 0xF0) == 0x80 || ((e.status & 0xF0) == 0x90 && e.data2 == 0);
            const bool kind = status == 0x80 ? noteOff : (e.status & 0xF0) == status && !noteOff;
            return kind && e.data1 == key && (value < 0 || e.data2 == value);
        });
    }
    // Note ons of `key` so far.
    int NoteOns(std::uint8_t key) const
    {
        return int(std::count_if(mGot.begin(), mGot.end(), [&](const auto& e) {
            return (e.status & 0xF0) == 0x90 && e.data1 == key && e.data2 > 0;
        }));
    }
    // Note ons of `key` not (yet) ended.
    int Held(std::uint8_t key) const
    {
        int held = 0;
        for (const auto& e : mGot) {
            if (e.data1 != key)
                continue;
            if ((e.status & 0xF0) == 0x90 && e.data2 > 0)
                ++held;
            else if (((e.status & 0xF0) == 0x80 || (e.status & 0xF0) == 0x90) && held > 0)
                --held;
        }
        return held;
    }

private:
    midiautest::BareInstrument& mInstrument;
    std::vector<korvo::testunits::InstrumentUnit::Delivered> mGot;
};

// How a keyboard program stops playing an instrument while a key and the
// sustain pedal are down, and how it was patched to it.
enum class Patch { chosenSource, anySourceAndOwnPort, ownPortOnly };
enum class Going { portUnregistered, clientClosed, clientDeactivated, disconnected };
struct SenderGoes {
    const char* name;
    Patch patch;
    Going going;
};
void PrintTo(const SenderGoes& c, std::ostream* os) { *os << c.name; }

class SenderGoesJack : public ::testing::TestWithParam<SenderGoes> {
protected:
    static void SetUpTestSuite() { sessiontest::PrepareProcess(true); }
};

// The keyboard's note offs never come, so the instrument is told to end its
// notes and lift the pedal within a second, and the port that received the
// keyboard goes within a second too; a note still sounding from a keyboard
// that is there is not ended by another program's port coming and going. A
// keyboard program that deactivates its client has gone too, though the server
// lists its port until the client closes (which it may do much later).
TEST_P(SenderGoesJack, ItsHeldNoteAndPedalEndWithinASecond)
{
    const SenderGoes c = GetParam();
    if (!korvo::test::JackMidiPeer::serverRunning())
        GTEST_FAIL() << "no JACK server answers; start one with jackd --no-realtime -n <name> -d dummy";
    const std::string clientName = std::string("korvo-goes-") + c.name;
    auto keyboard = std::make_unique<korvo::test::JackMidiPeer>(clientName.c_str());
    korvo::test::JackMidiPeer observer("korvo-goes-observer");
    ASSERT_TRUE(keyboard->ok() && observer.ok());
    const std::string keys = keyboard->registerOutput("keys");
    ASSERT_FALSE(keys.empty());
    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    MIDIEndpointRef source = 0;
    ASSERT_TRUE(sessiontest::PumpUntil([&] {
        source = korvo::test::JackMidiPeer::sourceNamed(keys);
        return source && list.HasSource(source);
    }));

    midiautest::BareInstrument instrument;
    CAEMIDIAU input(nullptr, instrument.Unit());
    auto thru = midiautest::DefaultThru();
    ASSERT_EQ(input.SetThruParams(&thru.params(), nullptr), 0);
    if (c.patch == Patch::chosenSource) {
        ASSERT_EQ(input.SetMIDISource(list.GetControllerForEndpoint(source)), 0);
    } else if (c.patch == Patch::anySourceAndOwnPort) {
        ASSERT_EQ(input.SetAnyMIDISource(true), 0);
    }
    if (c.patch != Patch::chosenSource) {
        const std::string own = OwnPort(observer, input);
        ASSERT_FALSE(own.empty());
        ASSERT_EQ(jack_connect(observer.client(), keys.c_str(), own.c_str()), 0);
    }
    ASSERT_EQ(input.SetActive(true), 0);
    HeardEvents heard(instrument);
    const auto second = std::chrono::milliseconds(1000);
    bool sent = false;
    for (int attempt = 0; attempt < 4 && !sent; ++attempt) { // the dummy driver may drop a cycle
        keyboard->send(0x90, 60, 100);
        sent = heard.Until([&] { return heard.Has(0x90, 60, -1); }, second);
    }
    ASSERT_TRUE(sent) << "the note never arrived";
    keyboard->waitUntilSent();
    // The sustain pedal down, sent again like the note where a cycle that the
    // overloaded server skipped took it (its log then says "Process error").
    bool pedal = false;
    for (int attempt = 0; attempt < 4 && !pedal; ++attempt) {
        keyboard->send(0xB0, 64, 127);
        pedal = heard.Until([&] { return heard.Has(0xB0, 64, 127); }, second);
    }
    ASSERT_TRUE(pedal) << "the pedal never arrived";
    const std::string receiving = clientName + "/keys";
    if (c.patch != Patch::ownPortOnly) {
        ASSERT_EQ(ReceivingPorts(observer, receiving).size(), 1u);
    }

    // Another program's port coming and going changes nothing here.
    {
        korvo::test::JackMidiPeer other("korvo-goes-other");
        const std::string pads = other.registerOutput("pads");
        ASSERT_FALSE(pads.empty());
        MIDIEndpointRef padsSource = 0;
        ASSERT_TRUE(sessiontest::PumpUntil([&] {
            padsSource = korvo::test::JackMidiPeer::sourceNamed(pads);
            return padsSource && list.HasSource(padsSource);
        }));
    }
    heard.Until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(heard.Has(0x80, 60, -1)) << "the note was ended while its sender is there";
    ASSERT_EQ(heard.Held(60), 1);

    const auto gone = std::chrono::steady_clock::now();
    switch (c.going) {
    case Going::portUnregistered:
        keyboard->unregisterOutput();
        break;
    case Going::clientClosed:
        keyboard.reset(); // jack_deactivate + jack_client_close, as a program that quits
        break;
    case Going::clientDeactivated: // closed only at the end of the test
        keyboard->deactivate();
        break;
    case Going::disconnected:
        for (const std::string& port : observer.inputPortsEndingWith(""))
            jack_disconnect(observer.client(), keys.c_str(), port.c_str());
        break;
    }
    // The last look that still found the note (or the pedal, or the port): it
    // lasted at least that long. A look takes a while on a loaded machine, so
    // the moment it ended is not taken as the look that saw it ended.
    bool ended = false, portGone = false;
    auto lastSeen = gone;
    sessiontest::PumpUntil(
        [&] {
            const auto look = std::chrono::steady_clock::now();
            heard.Take();
            ended = heard.Held(60) == 0 && heard.Has(0xB0, 64, 0);
            portGone = ReceivingPorts(observer, receiving).empty();
            if (!ended || !portGone)
                lastSeen = look;
            return ended && portGone;
        },
        5 * second);
    const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(lastSeen - gone);
    EXPECT_TRUE(ended) << "the held note or the pedal was never ended";
    EXPECT_TRUE(portGone) << "the port that received the sender outlived it";
    EXPECT_LE(lasted.count(), 1000) << "the note or the receiving port was still there " << lasted.count()
                                    << " ms after the sender went";
}

INSTANTIATE_TEST_SUITE_P(
    Senders, SenderGoesJack,
    ::testing::Values(SenderGoes{"unplugs", Patch::chosenSource, Going::portUnregistered},
                      SenderGoes{"quits", Patch::chosenSource, Going::clientClosed},
                      SenderGoes{"quits-any", Patch::anySourceAndOwnPort, Going::clientClosed},
                      SenderGoes{"quits-own-port", Patch::ownPortOnly, Going::clientClosed},
                      SenderGoes{"deactivates", Patch::anySourceAndOwnPort, Going::clientDeactivated},
                      SenderGoes{"disconnected", Patch::ownPortOnly, Going::disconnected}),
    [](const ::testing::TestParamInfo<SenderGoes>& param) {
        std::string name = param.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// A keyboard program patched straight to the instrument's own port that is
// killed with a key down (jack_midiseq, holding its note for all but the last
// frame of a half-second loop): the note ends within a second.
TEST_F(MIDIIntoInstrumentJack, NoteOfAKilledSenderOnTheOwnPortEndsWithinASecond)
{
    if (!korvo::test::JackMidiPeer::serverRunning())
        GTEST_FAIL() << "no JACK server answers; start one with jackd --no-realtime -n <name> -d dummy";
    const korvo::test::ScopedEnv noStart("JACK_NO_START_SERVER", "1"); // the keyboard never starts a server of its own
    korvo::test::JackMidiPeer observer("korvo-killed-observer");
    ASSERT_TRUE(observer.ok());
    midiautest::BareInstrument instrument;
    CAEMIDIAU input(nullptr, instrument.Unit());
    const std::string own = OwnPort(observer, input);
    ASSERT_FALSE(own.empty());
    ASSERT_EQ(input.SetActive(true), 0);
    HeardEvents heard(instrument);

    korvo::test::ChildProcess keyboard;
    ASSERT_TRUE(keyboard.start({"jack_midiseq", "korvo-killed-keys", "24000", "0", "60", "23999"}));
    const std::string keys = "korvo-killed-keys:out";
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return jack_connect(observer.client(), keys.c_str(), own.c_str()) == 0; }))
        << "jack_midiseq's port does not appear";
    ASSERT_TRUE(heard.Until([&] { return heard.Held(60) == 1; }, std::chrono::seconds(5))) << "the note never arrived";

    keyboard.stop(SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    auto lastSeen = killed; // the last look that found the note sounding
    EXPECT_TRUE(sessiontest::PumpUntil(
        [&] {
            const auto look = std::chrono::steady_clock::now();
            heard.Take();
            const bool ended = heard.Held(60) == 0;
            if (!ended)
                lastSeen = look;
            return ended;
        },
        std::chrono::seconds(5)))
        << "the note of the killed keyboard sounds on";
    const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(lastSeen - killed);
    EXPECT_LE(lasted.count(), 1000) << "the note was still sounding " << lasted.count() << " ms after the kill";
}

// How a keyboard program that is killed with keys down plays an instrument:
// through the instrument's MIDI input, with the program's port chosen as its
// source or in any-source mode (the default of a new instrument track); or as
// a unit placed on a MIDI channel (as an insert that takes MIDI is), of the
// program's port or of every source.
enum class Played { chosenSource, anySource, channelOfTheSource, channelOfEverySource };
struct KilledSource {
    const char* name;
    Played played;
};
void PrintTo(const KilledSource& c, std::ostream* os) { *os << c.name; }

class SourceKilledJack : public ::testing::TestWithParam<KilledSource> {
protected:
    static void SetUpTestSuite() { sessiontest::PrepareProcess(true); }

    // Starts jack_midiseq as the client `clientName` (its port "out"), striking
    // each of `keys` at the start of a half-second loop and holding it for all
    // but the loop's last frame.
    static bool StartKeyboard(korvo::test::ChildProcess& keyboard, const std::string& clientName,
                              std::initializer_list<int> keys)
    {
        std::vector<std::string> args = {"jack_midiseq", clientName, "24000"};
        for (const int key : keys)
            args.insert(args.end(), {"0", std::to_string(key), "23999"});
        return keyboard.start(std::move(args));
    }
    // Waits until the port `keys` is a source of the list: the source and its
    // controller.
    static void WaitForSource(const std::string& keys, MIDIEndpointRef& source, CAEMIDIController*& controller)
    {
        CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
        ASSERT_TRUE(sessiontest::PumpUntil(
            [&] {
                source = korvo::test::JackMidiPeer::sourceNamed(keys);
                return source && list.HasSource(source);
            },
            std::chrono::seconds(5)))
            << "jack_midiseq's port does not appear";
        controller = list.GetControllerForEndpoint(source);
        ASSERT_TRUE(controller);
    }
    // Patches the source to the instrument as the case plays it.
    static void Patch(Played played, CAEMIDIController* controller, CAEMIDIAU& input, AudioUnit unit)
    {
        switch (played) {
        case Played::chosenSource:
            ASSERT_EQ(input.SetMIDISource(controller), 0);
            ASSERT_EQ(input.SetActive(true), 0);
            break;
        case Played::anySource:
            ASSERT_EQ(input.SetAnyMIDISource(true), 0);
            ASSERT_EQ(input.SetActive(true), 0);
            break;
        case Played::channelOfTheSource:
            ASSERT_EQ(controller->AddUnit(unit, true, 0), 0);
            break;
        case Played::channelOfEverySource:
            CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
            ASSERT_EQ(list.AddUnitToAllSources(nullptr, unit, 0), 0);
            list.SetUnitActive(unit, true);
            break;
        }
    }
};

// A keyboard program playing an instrument through a MIDI source (not the
// instrument's own port) is killed while it holds three keys (jack_midiseq,
// holding each for all but the last frame of a half-second loop): its note
// offs never come, so the notes are ended within a second. The program
// started again, as the same source, is heard again.
TEST_P(SourceKilledJack, NotesOfASourceKilledMidNoteKeptSounding)
{
    const KilledSource c = GetParam();
    if (!korvo::test::JackMidiPeer::serverRunning())
        GTEST_FAIL() << "no JACK server answers; start one with jackd --no-realtime -n <name> -d dummy";
    const korvo::test::ScopedEnv noStart("JACK_NO_START_SERVER", "1"); // the keyboard never starts a server of its own
    korvo::test::JackMidiPeer observer("korvo-killed-source-observer");
    ASSERT_TRUE(observer.ok());
    const std::string clientName = std::string("korvo-killed-source-") + c.name;
    const std::string keys = clientName + ":out";
    constexpr std::uint8_t kKeys[] = {60, 64, 67};
    korvo::test::ChildProcess keyboard;
    const auto startKeyboard = [&] { return StartKeyboard(keyboard, clientName, {kKeys[0], kKeys[1], kKeys[2]}); };
    ASSERT_TRUE(startKeyboard()) << "cannot run jack_midiseq (jackd2's example clients)";
    MIDIEndpointRef source = 0;
    CAEMIDIController* controller = nullptr;
    ASSERT_NO_FATAL_FAILURE(WaitForSource(keys, source, controller));

    midiautest::BareInstrument instrument;
    const AudioUnit unit = instrument.Unit().GetAudioUnit();
    const midiautest::UnitOffChannelsOnExit offChannels(unit);
    CAEMIDIAU input(nullptr, instrument.Unit());
    auto thru = midiautest::DefaultThru();
    ASSERT_EQ(input.SetThruParams(&thru.params(), nullptr), 0);
    ASSERT_NO_FATAL_FAILURE(Patch(c.played, controller, input, unit));
    HeardEvents heard(instrument);
    const auto allHeld = [&] {
        return std::all_of(std::begin(kKeys), std::end(kKeys), [&](std::uint8_t k) { return heard.Held(k) == 1; });
    };
    ASSERT_TRUE(heard.Until(allHeld, std::chrono::seconds(5))) << "the notes never arrived";

    keyboard.stop(SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    auto lastSeen = killed; // the last look that found a note sounding
    const auto noneHeld = [&] {
        return std::none_of(std::begin(kKeys), std::end(kKeys), [&](std::uint8_t k) { return heard.Held(k) > 0; });
    };
    EXPECT_TRUE(sessiontest::PumpUntil(
        [&] {
            const auto look = std::chrono::steady_clock::now();
            heard.Take();
            const bool ended = noneHeld();
            if (!ended)
                lastSeen = look;
            return ended;
        },
        std::chrono::seconds(5)))
        << "the notes of the killed keyboard sound on";
    const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(lastSeen - killed);
    EXPECT_LE(lasted.count(), 1000) << "a note was still sounding " << lasted.count() << " ms after the kill";

    // The keyboard comes back under the same name, as the same source: heard again.
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return !jack_port_by_name(observer.client(), keys.c_str()); },
                                       std::chrono::seconds(5)))
        << "the killed keyboard's port stays listed";
    int before[std::size(kKeys)];
    for (std::size_t i = 0; i < std::size(kKeys); ++i)
        before[i] = heard.NoteOns(kKeys[i]);
    ASSERT_TRUE(startKeyboard());
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return korvo::test::JackMidiPeer::sourceNamed(keys) == source; },
                                       std::chrono::seconds(5)))
        << "the keyboard started again is not the same source";
    EXPECT_TRUE(heard.Until(
        [&] {
            for (std::size_t i = 0; i < std::size(kKeys); ++i)
                if (heard.NoteOns(kKeys[i]) == before[i])
                    return false;
            return true;
        },
        std::chrono::seconds(5)))
        << "the keyboard started again is not heard";
    keyboard.stop(SIGTERM);
}

// Waits, without running the main loop, until `done` holds; whether it did
// within five seconds.
template <class Done>
bool WaitOffTheMainLoop(Done done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The keyboard program is killed while it holds three keys and started again
// at once, playing other keys, before the main thread looks at the MIDI
// set-up: at that look the source is online, as it was at the one before, yet
// it went away in between and the note offs of the keys it held will never
// come. Those notes are ended all the same; the keys of the program started
// again are heard.
TEST_P(SourceKilledJack, NotesOfASourceKilledAndBackBeforeTheMainThreadLookedKeptSounding)
{
    const KilledSource c = GetParam();
    if (!korvo::test::JackMidiPeer::serverRunning())
        GTEST_FAIL() << "no JACK server answers; start one with jackd --no-realtime -n <name> -d dummy";
    const korvo::test::ScopedEnv noStart("JACK_NO_START_SERVER", "1");
    korvo::test::JackMidiPeer observer("korvo-restarted-source-observer");
    ASSERT_TRUE(observer.ok());
    const std::string clientName = std::string("korvo-restarted-source-") + c.name;
    const std::string keys = clientName + ":out";
    constexpr std::uint8_t kKeys[] = {60, 64, 67};
    constexpr std::uint8_t kLaterKeys[] = {48, 52};
    korvo::test::ChildProcess keyboard;
    ASSERT_TRUE(StartKeyboard(keyboard, clientName, {kKeys[0], kKeys[1], kKeys[2]}))
        << "cannot run jack_midiseq (jackd2's example clients)";
    MIDIEndpointRef source = 0;
    CAEMIDIController* controller = nullptr;
    ASSERT_NO_FATAL_FAILURE(WaitForSource(keys, source, controller));

    midiautest::BareInstrument instrument;
    const AudioUnit unit = instrument.Unit().GetAudioUnit();
    const midiautest::UnitOffChannelsOnExit offChannels(unit);
    CAEMIDIAU input(nullptr, instrument.Unit());
    auto thru = midiautest::DefaultThru();
    ASSERT_EQ(input.SetThruParams(&thru.params(), nullptr), 0);
    ASSERT_NO_FATAL_FAILURE(Patch(c.played, controller, input, unit));
    HeardEvents heard(instrument);
    const auto held = [&](const auto& which) {
        return std::all_of(std::begin(which), std::end(which), [&](std::uint8_t k) { return heard.Held(k) > 0; });
    };
    ASSERT_TRUE(heard.Until([&] { return held(kKeys); }, std::chrono::seconds(5))) << "the notes never arrived";

    // Killed and started again while the main loop does not run: the MIDI
    // layer sees the source go and come back, the main thread only later.
    keyboard.stop(SIGKILL);
    ASSERT_TRUE(WaitOffTheMainLoop([&] {
        std::int32_t offline = 0;
        return midi::getProperty(source, midi::IntegerProperty::offline, offline) == 0 && offline == 1;
    })) << "the killed keyboard's source stays online";
    ASSERT_TRUE(WaitOffTheMainLoop([&] { return !jack_port_by_name(observer.client(), keys.c_str()); }))
        << "the killed keyboard's port stays listed";
    heard.Take();
    ASSERT_TRUE(held(kKeys)) << "the notes ended before the main thread looked";
    ASSERT_TRUE(StartKeyboard(keyboard, clientName, {kLaterKeys[0], kLaterKeys[1]}));
    ASSERT_TRUE(WaitOffTheMainLoop([&] { return korvo::test::JackMidiPeer::sourceNamed(keys) == source; }))
        << "the keyboard started again is not the same source";

    const auto noneHeld = [&] {
        return std::none_of(std::begin(kKeys), std::end(kKeys), [&](std::uint8_t k) { return heard.Held(k) > 0; });
    };
    EXPECT_TRUE(heard.Until(noneHeld, std::chrono::seconds(5))) << "the notes of the killed keyboard sound on";
    EXPECT_TRUE(heard.Until([&] { return held(kLaterKeys); }, std::chrono::seconds(5)))
        << "the keyboard started again is not heard";
    keyboard.stop(SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SourceKilledJack,
    ::testing::Values(KilledSource{"chosen", Played::chosenSource}, KilledSource{"any", Played::anySource},
                      KilledSource{"channel", Played::channelOfTheSource},
                      KilledSource{"channel_of_any", Played::channelOfEverySource}),
    [](const ::testing::TestParamInfo<KilledSource>& param) { return std::string(param.param.name); });

// Another program that plays a run of notes, each written at a frame of its
// own in the sender's cycle and ended three cycles later at another frame.
// Note i is key 36 + i % 60 at velocity 1 + i / 60, so that every note is
// told apart.
class RunOfNotes {
public:
    static constexpr int kNotes = 300;

    explicit RunOfNotes(const char* name)
    {
        mClient = jack_client_open(name, JackNoStartServer, nullptr);
        if (!mClient)
            return;
        mPort = jack_port_register(mClient, "keys", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(mClient, &RunOfNotes::Process, this);
        if (!mPort || jack_activate(mClient) != 0) {
            jack_client_close(mClient);
            mClient = nullptr;
        }
    }
    ~RunOfNotes()
    {
        if (mClient) {
            jack_deactivate(mClient);
            jack_client_close(mClient);
        }
    }
    bool ok() const { return mClient != nullptr; }
    std::string portName() const { return jack_port_name(mPort); }
    void Start() { mRunning.store(true); }
    bool Done() const { return mNext.load() >= kNotes + 1; }
    static std::uint8_t Key(int i) { return std::uint8_t(36 + i % 60); }
    static std::uint8_t Velocity(int i) { return std::uint8_t(1 + i / 60); }

private:
    static int Process(jack_nframes_t frames, void* self)
    {
        auto* s = static_cast<RunOfNotes*>(self);
        void* buffer = jack_port_get_buffer(s->mPort, frames);
        jack_midi_clear_buffer(buffer);
        if (!s->mRunning.load() || ++s->mCycle % 3 != 0)
            return 0;
        const int i = s->mNext.load();
        if (i > kNotes)
            return 0;
        // Events in frame order: the note off of the last note and the next note on.
        const jack_nframes_t offFrame = i > 0 ? jack_nframes_t((i - 1) * 53) % frames : 0;
        const jack_nframes_t onFrame = jack_nframes_t(i * 37) % frames;
        const jack_midi_data_t off[3] = {0x80, Key(i - 1), 64};
        const jack_midi_data_t on[3] = {0x90, Key(i), Velocity(i)};
        const bool offFirst = offFrame <= onFrame;
        if (i > 0 && offFirst)
            jack_midi_event_write(buffer, offFrame, off, 3);
        if (i < kNotes)
            jack_midi_event_write(buffer, onFrame, on, 3);
        if (i > 0 && !offFirst)
            jack_midi_event_write(buffer, offFrame, off, 3);
        s->mNext.store(i + 1);
        return 0;
    }
    jack_client_t* mClient = nullptr;
    jack_port_t* mPort = nullptr;
    std::atomic<bool> mRunning{false};
    std::atomic<int> mNext{0};
    std::uint32_t mCycle = 0; // process thread
};

// Notes written at chosen frames of a sender's cycle, patched to an
// instrument's own port, on a loaded machine while another keyboard is
// patched to the same port and unpatched again and again (each time the
// instrument ends what it plays): every note that reaches the program is
// played, late rather than never. What reaches the program is what a port of
// the MIDI layer connected to the same sender receives: a loaded server may
// lose a sender's cycle before any client reads it (the test's server does not
// run in real time), and the process's MIDI client reads both ports in the
// same cycle. About 6 s.
TEST_F(MIDIIntoInstrumentJack, EveryNoteWrittenAtItsFrameIsPlayedUnderLoad)
{
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    auto jack = korvo::device::DeviceSystem::shared().jackDevice();
    if (jack)
        sessiontest::PumpUntil([&] { return jack->isAlive(); });
    ASSERT_TRUE(jack && jack->isAlive()) << "no JACK server '" << (server ? server : "default")
                                         << "' answers; start one with jackd --no-realtime -n <name> -d dummy";
    RunOfNotes sender("korvo-run-of-notes");
    korvo::test::JackMidiPeer other("korvo-run-other");
    ASSERT_TRUE(sender.ok() && other.ok());
    const std::string otherKeys = other.registerOutput("keys");
    ASSERT_FALSE(otherKeys.empty());

    const std::uint32_t buses[] = {2};
    ASSERT_EQ(CAESession::Create(1, buses, jack->id(), &mSession), 0);
    CAAudioUnit instrument;
    ASSERT_EQ(mSession->AddNode(korvo::testunits::instrument, instrument), 0);
    ASSERT_EQ(instrument.SetFormat(Scope::output, 0, mSession->GetFormat()), 0);
    CAAudioUnit track = mSession->GetTrackMixer()->GetMixerUnit();
    ASSERT_EQ(track.SetFormat(Scope::input, 0, mSession->GetFormat()), 0);
    ASSERT_EQ(mSession->ConnectNodeInput(instrument, 0, track, 0), 0);
    ASSERT_EQ(mSession->InitializeGraph(), 0);
    auto* unit = static_cast<korvo::testunits::InstrumentUnit*>(instrument.GetAudioUnit());
    CAEMIDIAU input(mSession, instrument);
    ASSERT_EQ(input.SetActive(true), 0);
    ASSERT_EQ(mSession->Start(), 0);
    const std::string own = OwnPort(other, input);
    ASSERT_FALSE(own.empty());
    ASSERT_EQ(jack_connect(other.client(), sender.portName().c_str(), own.c_str()), 0);
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return unit->cycles() > 10; }));

    // What the program receives from the sender.
    std::mutex receivedMutex;
    std::vector<int> received; // note numbers (index in the run) of the note ons
    MIDIClientRef client = 0;
    ASSERT_EQ(midi::createClient("run of notes test", nullptr, client), 0);
    MIDIPortRef port = 0;
    ASSERT_EQ(midi::createInputPort(client, "in",
                                    [&](const midi::PacketList& list, void*) {
                                        std::lock_guard lock(receivedMutex);
                                        for (const midi::Packet& p : list)
                                            for (const std::uint8_t* m = p.data(); m + 2 < p.end(); m += 3)
                                                if (m[0] == 0x90)
                                                    received.push_back((m[2] - 1) * 60 + (m[1] - 36));
                                    },
                                    port),
              0);
    MIDIEndpointRef source = 0;
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return (source = korvo::test::JackMidiPeer::sourceNamed(sender.portName())); }));
    ASSERT_EQ(midi::connectSource(port, source, nullptr), 0);

    {
        korvo::test::ProcessorLoad load;
        sender.Start();
        bool patched = false;
        while (!sender.Done()) {
            patched = !patched;
            if (patched)
                jack_connect(other.client(), otherKeys.c_str(), own.c_str());
            else
                jack_disconnect(other.client(), otherKeys.c_str(), own.c_str());
            sessiontest::Pump(std::chrono::milliseconds(40));
        }
        sessiontest::Pump(std::chrono::milliseconds(1000));
    }
    mSession->Stop();
    EXPECT_EQ(midi::disposeClient(client), 0);
    std::vector<int> missing;
    const auto delivered = unit->delivered();
    std::lock_guard lock(receivedMutex);
    for (int i : received)
        if (std::none_of(delivered.begin(), delivered.end(), [&](const auto& e) {
                return e.status == 0x90 && e.data1 == RunOfNotes::Key(i) && e.data2 == RunOfNotes::Velocity(i);
            }))
            missing.push_back(i);
    std::string shown;
    for (int i : missing)
        shown += std::to_string(i) + " ";
    EXPECT_TRUE(missing.empty()) << missing.size() << " of the " << received.size()
                                 << " notes that reached the program were never played: " << shown;
    EXPECT_GE(received.size(), std::size_t(RunOfNotes::kNotes / 2))
        << "the server lost most of the sender's cycles: too few notes to tell";
}

} // namespace
