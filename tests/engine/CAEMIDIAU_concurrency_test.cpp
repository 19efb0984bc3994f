// MIDI into an instrument with the three threads at work: the thru on a MIDI
// thread, delivery on a render thread, settings changes on the main thread.
#include "engine/CAEMIDIDestination.h"

#include "platform/core/HostTime.h"
#include "tests/engine/support/MIDIAUTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

namespace midi = korvo::midi;
using midiautest::BareInstrument;
using midiautest::Packets;

// Settings are swapped and delivery switched while packet lists go through the
// thru and cycles render: no settings block is freed while the thru may read
// it, and every replaced block is freed once the thru lets go.
TEST(MIDIThruConcurrency, SettingsChangeWhileThruAndRenderRun)
{
    BareInstrument instrument;
    CAEMIDIDestination destination("thru", instrument.Unit(), nullptr, false);
    auto first = midiautest::DefaultThru(2, 1);
    auto second = midiautest::DefaultThru(1, 0);
    second.params().noteNumber = {midi::TransformType::add, 7};
    second.params().controlTransforms()[0] = {midi::ControlType::sevenBit, midi::ControlType::sevenBit, 1,
                                              midi::TransformType::mapControl, 2};
    destination.SetThruParams(&first.params());
    destination.SetEnabled(true);

    std::atomic<bool> stop{false};
    std::thread midiThread([&] {
        std::uint8_t note = 0;
        while (!stop.load()) {
            const std::uint8_t n = std::uint8_t(36 + note++ % 48);
            Packets list({{0x90, n, 100}, {0xB0, 1, 64}, {0x80, n, 0}, {0xE0, 0, 70}}, korvo::core::hostTime());
            destination.ThruPacketList(list.List(), nullptr);
        }
    });
    std::thread renderThread([&] {
        while (!stop.load())
            instrument.Render(korvo::core::hostTime());
    });
    for (int i = 0; i < 300; ++i) {
        destination.SetThruParams(i % 3 == 2 ? nullptr : (i % 2 ? &second.params() : &first.params()));
        if (i % 25 == 0)
            destination.SetEnabled(!destination.IsEnabled());
    }
    stop = true;
    midiThread.join();
    renderThread.join();
    destination.SetThruParams(&first.params());
    EXPECT_EQ(destination.GetRetiredSettingsCount(), 0u);
}

// Notes go through the thru while the main thread ends what the instrument
// plays again and again (as it does when a sender goes): no packet list is
// lost to a settings change under way, every note reaches the instrument.
TEST(MIDIThruConcurrency, NoNoteIsLostWhileTheMainThreadEndsWhatSounds)
{
    BareInstrument instrument;
    CAEMIDIDestination destination("thru", instrument.Unit(), nullptr, false);
    auto thru = midiautest::DefaultThru();
    destination.SetThruParams(&thru.params());
    destination.SetEnabled(true);
    instrument.NewEvents();

    constexpr int kNotes = 600; // within the test instrument's log
    std::atomic<bool> sent{false}, stop{false};
    std::atomic<std::uint64_t> renders{0};
    std::thread midiThread([&] {
        for (int i = 0; i < kNotes; ++i) {
            const std::uint8_t key = std::uint8_t(i % 128), velocity = std::uint8_t(1 + i / 128);
            Packets list({{0x90, key, velocity}, {0x80, key, 0}}, korvo::core::hostTime());
            const std::uint64_t before = renders.load();
            destination.ThruPacketList(list.List(), nullptr);
            // Paced by the render thread, which takes the note before the next is sent:
            // a full queue refuses by design, and a loaded machine may hold the render
            // thread back for any time (a pause of the sender's own would not do).
            while (renders.load() < before + 2)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        sent = true;
    });
    std::thread renderThread([&] {
        while (!stop.load()) {
            instrument.Render(korvo::core::hostTime() + 10'000'000'000ull);
            renders.fetch_add(1);
        }
    });
    while (!sent.load()) {
        destination.EndWhatSounds();
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    midiThread.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    renderThread.join();
    int heard = 0;
    for (const auto& e : instrument.Instance()->delivered())
        heard += e.status == 0x90 && e.data2 > 0;
    EXPECT_EQ(heard, kNotes);
}

// One producer and one consumer: everything arrives, in order; a full queue
// refuses at once.
TEST(MIDIThruConcurrency, QueueKeepsOrderBetweenTwoThreads)
{
    CAEMIDIDestination::Queue queue;
    constexpr std::uint64_t kEvents = 200000;
    std::atomic<std::uint64_t> refusals{0};
    std::thread producer([&] {
        for (std::uint64_t i = 0; i < kEvents; ++i) {
            while (!queue.Push({i, 0x90, 1, 1})) {
                refusals.fetch_add(1, std::memory_order_relaxed);
                std::this_thread::yield();
            }
        }
    });
    std::uint64_t next = 0;
    CAEMIDIDestination::CAEMIDIEvent e;
    while (next < kEvents) {
        if (queue.Pop(e)) {
            ASSERT_EQ(e.mTimeStamp, next);
            ++next;
        }
    }
    producer.join();
    EXPECT_FALSE(queue.Pop(e));
}

} // namespace
