// Mappings edited on the main thread while the MIDI thread dispatches a steady
// stream of control changes; learns ended from both threads at once; a unit
// leaving and rejoining a channel while the MIDI thread plays notes on it.

#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAEMIDILearn.h"
#include "platform/audiounit/Registry.h"
#include "platform/core/HostTime.h"
#include "platform/midi/Midi.h"
#include "tests/engine/support/MIDIAUTestSupport.h"
#include "tests/engine/support/MIDIControllerTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace midictltest;
namespace au = korvo::au;
namespace midi = korvo::midi;

// Sends control changes 1, 7 and 10 on channel 1 from another thread until stopped.
class Flood {
public:
    explicit Flood(MIDIEndpointRef source)
        : mThread([this, source] {
              std::uint8_t value = 0;
              while (!mStop.load()) {
                  midi::PacketListBuffer<256> list;
                  const std::uint8_t bytes[] = {0xB0, 1, value, 0xB0, 7, value, 0xB0, 10, value};
                  list.add(0, bytes);
                  midi::received(source, list.list());
                  value = std::uint8_t((value + 1) & 0x7F);
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          })
    {
    }
    ~Flood()
    {
        mStop.store(true);
        mThread.join();
        midi::drain();
    }

private:
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

using MIDIControllerConcurrency = ControllerSession;

// Every edit publishes a new table while the MIDI thread reads the old one; a
// unit whose mappings were removed can be deleted at once.
TEST_F(MIDIControllerConcurrency, EditsWhileTheMIDIThreadDispatches)
{
    VirtualSource source;
    CAEMIDIController* c = source.Controller();
    {
        Flood flood(source.Endpoint());
        for (int i = 0; i < 200; ++i) {
            std::unique_ptr<au::Unit> gain;
            ASSERT_EQ(au::Registry::shared().open(korvo::testunits::gain, gain), 0);
            const AUParameter parameter{gain.get(), 0, au::Scope::global, 0};
            ASSERT_EQ(c->MapParameter(0xB0, 1, &parameter), 0);
            ASSERT_EQ(c->MapStripEvent(mTrack, i % 2 ? CAEMIDIAction::kStripVolume : CAEMIDIAction::kStripPan, 0xB0,
                                       i % 2 ? 7 : 10),
                      0);
            ASSERT_EQ(c->MapSessionEvent(mSession, CAEMIDIAction::kOutputVolume, 0, 0xB0, 7), 0);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            CAEMIDIControllerList::Get().RemoveUnit(gain.get());
            gain.reset(); // nothing dispatches to it any more
            if (i % 10 == 0)
                sessiontest::Pump(std::chrono::milliseconds(1)); // strip edits queued by the MIDI thread
        }
        c->RemoveStripEvents(mTrack);
        c->RemoveSessionEvents(mSession);
    }
    EXPECT_EQ(c->GetConnectionCount(), 0);
    EXPECT_FALSE(c->IsConnected());
}

// A unit made inactive and active again, and taken off its channel and placed
// on it again, over and over, while another thread plays notes on the channel
// (each key let go six notes after it was struck): every note the unit was
// sent is ended after it began, by the source or, as the unit leaves, by the
// main thread, whichever thread came first. (A note off of the source whose
// note on came while the unit was away reaches it too, as any message does.)
TEST(MIDIChannelUnitsConcurrency, AUnitLeavingWhileNotesArriveLeavesNoneSounding)
{
    sessiontest::PrepareProcess();
    midiautest::BareInstrument instrument;
    const AudioUnit unit = instrument.Unit().GetAudioUnit();
    const midiautest::UnitOffChannelsOnExit offChannels(unit);
    VirtualSource source("midictl concurrency source");
    CAEMIDIController* c = source.Controller();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->AddUnit(unit, true, 0), 0);
    std::array<int, 128> held{}; // as an instrument holds them: a note off of no note does nothing
    const auto take = [&] {
        instrument.Render(korvo::core::hostTime() + 10'000'000'000ull);
        for (const auto& e : instrument.NewEvents()) {
            if ((e.status & 0xF0) == 0x90 && e.data2 > 0)
                ++held[e.data1];
            else if ((e.status & 0xF0) == 0x80 && held[e.data1] > 0)
                --held[e.data1];
        }
    };
    // Bounded in notes and edits, so that the instrument's log of events
    // (2048) holds all of them.
    std::thread player([&] {
        for (int i = 0; i < 300; ++i) {
            midi::PacketListBuffer<64> list;
            const std::uint8_t on[] = {0x90, std::uint8_t(48 + i % 12), 100};
            const std::uint8_t off[] = {0x80, std::uint8_t(48 + (i + 6) % 12), 0};
            list.add(0, on);
            if (i >= 6)
                list.add(0, off);
            midi::received(source.Endpoint(), list.list());
            std::this_thread::sleep_for(std::chrono::microseconds(700));
        }
    });
    for (int i = 0; i < 120; ++i) {
        if (i % 2) {
            c->SetUnitActive(unit, false);
            c->SetUnitActive(unit, true);
        } else {
            c->RemoveActiveUnit(unit, 0);
            ASSERT_EQ(c->AddUnit(unit, true, 0), 0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300 * (i % 7)));
        take(); // before the unit's queue fills
    }
    c->RemoveUnit(unit);
    player.join();
    midi::drain();
    take();
    for (int key = 0; key < 128; ++key)
        EXPECT_EQ(held[key], 0) << "key " << key << " sounds on";
}

// The learn callback ends its listener on the MIDI thread while the main thread
// cancels the same learn: exactly one of them ends and deletes it.
TEST_F(MIDIControllerConcurrency, LearnEndedFromBothThreads)
{
    VirtualSource source;
    std::atomic<int> endedByCallback{0};
    auto callback = [](void* refCon, MIDIEndpointRef, std::uint8_t, std::uint8_t, std::uint8_t) {
        auto* ended = static_cast<std::atomic<int>*>(refCon);
        if (CAEHotMapListener::EndLearn(CAEHotMapListener::GetPendingLearn()))
            ++*ended;
    };
    int endedByCancel = 0;
    constexpr int kLearns = 100;
    for (int i = 0; i < kLearns; ++i) {
        ASSERT_TRUE(CAEHotMapListener::BeginLearn(callback, &endedByCallback));
        midi::PacketListBuffer<64> list;
        const std::uint8_t bytes[] = {0xB0, 1, std::uint8_t(i & 0x7F)};
        list.add(0, bytes);
        midi::received(source.Endpoint(), list.list());
        if (i % 3)
            std::this_thread::sleep_for(std::chrono::microseconds(50 * (i % 7)));
        if (CAEHotMapListener::CancelLearn())
            ++endedByCancel;
    }
    midi::drain();
    EXPECT_EQ(endedByCallback.load() + endedByCancel, kLearns);
    EXPECT_EQ(CAEHotMapListener::GetPendingLearn(), nullptr);
}

} // namespace
