// MIDI into instruments: thru settings, the event queue, placement inside the
// cycle, source selection and the saved form.
#include "engine/CAEMIDIAU.h"

#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "platform/core/HostTime.h"
#include "tests/engine/support/MIDIAUTestSupport.h"
#include "tests/engine/support/MIDIControllerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

namespace core = korvo::core;
namespace midi = korvo::midi;
using midiautest::BareInstrument;
using midiautest::Bytes;
using midiautest::Packets;
using Msg = std::vector<std::uint8_t>;

constexpr std::uint64_t kSecond = 1'000'000'000;

// Everything due: a render time stamp well after the messages.
std::uint64_t Later() { return korvo::core::hostTime() + 10 * kSecond; }

std::vector<std::uint8_t> Flatten(const std::vector<Msg>& messages)
{
    std::vector<std::uint8_t> out;
    for (const Msg& m : messages) {
        out.insert(out.end(), m.begin(), m.end());
        if (m.size() == 2)
            out.push_back(0);
    }
    return out;
}

// Sends the messages through a destination with the settings and gives what
// the instrument received.
std::vector<std::uint8_t> Through(const midi::ThruParams& settings, std::initializer_list<Msg> in)
{
    BareInstrument instrument;
    CAEMIDIDestination destination("thru", instrument.Unit(), nullptr, false);
    destination.SetThruParams(&settings);
    destination.SetEnabled(true);
    destination.ThruPacketList(Packets(in, korvo::core::hostTime()).List(), nullptr);
    instrument.Render(Later());
    return Bytes(instrument.NewEvents());
}

// A key zone with a transposition, and the channel map: notes reach the
// instrument only inside the zone, at the transposed pitch, on the mapped
// channel; a note off passes only for a note that was sent.
TEST(MIDIThru, KeyZoneTranspositionAndChannelMap)
{
    struct Row {
        const char* what;
        std::uint8_t low, high;
        std::int16_t transpose;
        std::initializer_list<Msg> in;
        std::vector<Msg> out;
    };
    const Row rows[] = {
        {"inside the zone", 36, 60, 12, {{0x90, 48, 100}}, {{0x92, 60, 100}}},
        {"zone edges", 36, 60, 12, {{0x90, 36, 1}, {0x90, 60, 127}}, {{0x92, 48, 1}, {0x92, 72, 127}}},
        {"above the zone", 36, 60, 12, {{0x90, 72, 100}, {0x90, 61, 100}}, {}},
        {"below the zone", 36, 60, 12, {{0x90, 35, 100}}, {}},
        {"note off of a sent note", 36, 60, 12, {{0x90, 40, 90}, {0x80, 40, 0}}, {{0x92, 52, 90}, {0x82, 52, 0}}},
        {"note off of a note never sent", 36, 60, 12, {{0x80, 50, 64}}, {}},
        {"note on of velocity 0 ends the note", 36, 60, -12, {{0x90, 60, 100}, {0x90, 60, 0}},
         {{0x92, 48, 100}, {0x82, 48, 0}}},
        {"a filtered channel", 36, 60, 12, {{0x91, 48, 100}}, {}},
        {"transposition clamps at the top", 36, 127, 12, {{0x90, 120, 100}}, {{0x92, 127, 100}}},
        {"wrapped zone passes the ends", 60, 48, 0, {{0x90, 48, 1}, {0x90, 60, 2}, {0x90, 0, 3}, {0x90, 127, 4}},
         {{0x92, 48, 1}, {0x92, 60, 2}, {0x92, 0, 3}, {0x92, 127, 4}}},
        {"wrapped zone drops the middle", 60, 48, 0, {{0x90, 49, 1}, {0x90, 59, 2}}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto thru = midiautest::DefaultThru();
        midi::ThruParams& p = thru.params();
        p.channelMap[0] = 2;
        p.channelMap[1] = midi::ThruParams::channelFiltered;
        p.lowNote = row.low;
        p.highNote = row.high;
        if (row.transpose != 0)
            p.noteNumber = {midi::TransformType::add, row.transpose};
        EXPECT_EQ(Through(p, row.in), Flatten(row.out));
    }
}

TEST(MIDIThru, VelocityRangesAndTransforms)
{
    struct Row {
        std::uint8_t low, high;
        midi::ValueTransform transform;
        std::uint8_t in;
        int out; // -1: dropped
    };
    const Row rows[] = {
        {64, 64, {}, 64, 64},  {64, 64, {}, 63, -1},  {64, 64, {}, 65, -1},   // only the one velocity
        {0, 0, {}, 1, 1},      {0, 0, {}, 127, 127},                          // everything
        {20, 100, {}, 20, 20}, {20, 100, {}, 100, 100}, {20, 100, {}, 19, -1}, {20, 100, {}, 101, -1},
        {30, 10, {}, 30, 30},  {30, 10, {}, 20, -1},                          // low above high: only low
        {0, 0, {midi::TransformType::add, -20}, 10, 0},                       // clamped, not wrapped
        {0, 0, {midi::TransformType::scale, 2048}, 100, 50},                  // x 0.5
        {0, 0, {midi::TransformType::maxValue, 90}, 120, 90},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.low) << "/" << int(row.high) << " in " << int(row.in));
        auto thru = midiautest::DefaultThru();
        thru.params().lowVelocity = row.low;
        thru.params().highVelocity = row.high;
        thru.params().velocity = row.transform;
        const auto out = Through(thru.params(), {{0x90, 64, row.in}});
        const std::vector<std::uint8_t> expected =
            row.out < 0 ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>{0x90, 64, std::uint8_t(row.out)};
        EXPECT_EQ(out, expected);
    }
}

TEST(MIDIThru, ControllerTransforms)
{
    using midi::ControlType;
    using midi::TransformType;
    struct Row {
        const char* what;
        midi::ControlTransform transform;
        std::initializer_list<Msg> in;
        std::vector<Msg> out;
    };
    const Row rows[] = {
        {"controller 1 becomes NRPN 0x123",
         {ControlType::sevenBit, ControlType::sevenBitNRPN, 1, TransformType::mapControl, 0x0123},
         {{0xB0, 1, 100}},
         {{0xB2, 99, 2}, {0xB2, 98, 35}, {0xB2, 6, 100}}},
        {"a 14-bit transform on 7 also takes 39",
         {ControlType::fourteenBit, ControlType::fourteenBit, 7, TransformType::add, 0},
         {{0xB0, 7, 100}, {0xB0, 39, 5}},
         {{0xB2, 7, 100}, {0xB2, 39, 0}, {0xB2, 7, 100}, {0xB2, 39, 5}}},
        {"a 7-bit value counts x 128",
         {ControlType::sevenBit, ControlType::sevenBit, 7, TransformType::maxValue, 64 * 128},
         {{0xB0, 7, 100}, {0xB0, 7, 10}},
         {{0xB2, 7, 64}, {0xB2, 7, 10}}},
        {"filter out", {ControlType::sevenBit, ControlType::sevenBit, 64, TransformType::filterOut, 0},
         {{0xB0, 64, 127}, {0xB0, 1, 3}}, {{0xB2, 1, 3}}},
        {"an untransformed RPN keeps its selects",
         {ControlType::sevenBit, ControlType::sevenBit, 1, TransformType::filterOut, 0},
         {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 2}},
         {{0xB2, 101, 0}, {0xB2, 100, 0}, {0xB2, 6, 2}}},
        {"an RPN remapped to a controller",
         {ControlType::sevenBitRPN, ControlType::sevenBit, 0, TransformType::mapControl, 20},
         {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 2}},
         {{0xB2, 20, 2}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto thru = midiautest::DefaultThru(1);
        thru.params().channelMap[0] = 2;
        thru.params().controlTransforms()[0] = row.transform;
        EXPECT_EQ(Through(thru.params(), row.in), Flatten(row.out));
    }
}

// What sounds is ended (note offs, sustain off) before messages under new
// settings, and the old settings go only once the thru cannot hold them.
TEST(MIDIThru, ChangingSettingsEndsWhatSounds)
{
    BareInstrument instrument;
    CAEMIDIDestination destination("thru", instrument.Unit(), nullptr, false);
    auto first = midiautest::DefaultThru();
    destination.SetThruParams(&first.params());
    destination.SetEnabled(true);
    destination.ThruPacketList(
        Packets({{0x90, 48, 100}, {0x90, 50, 100}, {0xB0, 64, 127}}, korvo::core::hostTime()).List(), nullptr);
    instrument.Render(Later());
    EXPECT_EQ(instrument.NewEvents().size(), 3u);

    auto second = midiautest::DefaultThru();
    second.params().noteNumber = {midi::TransformType::add, 1};
    destination.SetThruParams(&second.params());
    EXPECT_EQ(destination.GetRetiredSettingsCount(), 0u);
    destination.ThruPacketList(Packets({{0x90, 48, 100}}, korvo::core::hostTime()).List(), nullptr);
    instrument.Render(Later());
    EXPECT_EQ(Bytes(instrument.NewEvents()),
              Flatten({{0x80, 48, 64}, {0x80, 50, 64}, {0xB0, 64, 0}, {0x90, 49, 100}}));

    // Switching delivery off ends the note too, although no render notification
    // runs any more.
    destination.SetEnabled(false);
    instrument.Render(Later());
    EXPECT_EQ(Bytes(instrument.NewEvents()), Flatten({{0x80, 49, 64}}));
}

// The queue holds 511 waiting events; the 512th is dropped, and a full queue
// refuses at once instead of waiting.
TEST(MIDIThru, QueueHolds511Events)
{
    CAEMIDIDestination::Queue queue;
    for (std::uint32_t i = 0; i < 511; ++i)
        ASSERT_TRUE(queue.Push({i, 0x90, 1, 1})) << i;
    EXPECT_EQ(queue.Count(), 511u);
    EXPECT_FALSE(queue.Push({511, 0x90, 1, 1}));
    CAEMIDIDestination::CAEMIDIEvent e;
    ASSERT_TRUE(queue.Pop(e));
    EXPECT_EQ(e.mTimeStamp, 0u);
    EXPECT_TRUE(queue.Push({511, 0x90, 1, 1}));
    for (std::uint64_t i = 1; i <= 511; ++i) {
        ASSERT_TRUE(queue.Pop(e));
        EXPECT_EQ(e.mTimeStamp, i);
    }
    EXPECT_FALSE(queue.Pop(e));

    // Through the thru: 600 messages in one pass leave 511 waiting.
    BareInstrument instrument;
    CAEMIDIDestination destination("thru", instrument.Unit(), nullptr, false);
    auto thru = midiautest::DefaultThru();
    destination.SetThruParams(&thru.params());
    destination.SetEnabled(true);
    for (int round = 0; round < 6; ++round) {
        midi::PacketListBuffer<4096> list;
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(list.add(korvo::core::hostTime(), std::vector<std::uint8_t>{0xA0, 60, std::uint8_t(i)}));
        destination.ThruPacketList(&list.list(), nullptr);
    }
    EXPECT_EQ(destination.GetQueue().Count(), 511u);
}

// Placement inside the cycle: the render time stamp `now` is when the cycle's
// first frame is due at the output; a cycle delivers what is stamped up to its
// beginning (now - period), and what is stamped in (now - 2 period, now - period]
// keeps its place in that window, so a later event lands on a later frame.
TEST(MIDIThru, LaterEventsAreDeliveredAtLaterOffsets)
{
    const double rate = BareInstrument::kRate;
    const std::uint32_t frames = BareInstrument::kFrames;
    const std::uint64_t period = std::uint64_t(frames / rate * 1e9);
    const std::uint64_t now = 1000 * kSecond;
    const std::uint64_t start = now - 2 * period;
    struct Row {
        std::uint64_t time;
        std::uint32_t offset;
    };
    const Row rows[] = {
        {start - period, 0}, {start, 0},         {start + period / 4, 64}, {start + period / 2, 128},
        {start + period * 3 / 4, 192},           {now - period, 255},      {now, 255},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CAEMIDIDestination::FrameOffset(row.time, now, period, rate, frames), row.offset)
            << (std::int64_t(row.time) - std::int64_t(start));
    std::uint32_t last = 0;
    for (std::uint64_t t = start - period; t <= now; t += period / 32) {
        const std::uint32_t offset = CAEMIDIDestination::FrameOffset(t, now, period, rate, frames);
        EXPECT_GE(offset, last);
        if (t > start && t < now - period) {
            EXPECT_GT(offset, last);
        }
        last = offset;
    }

    // Delivered into the instrument: increasing offsets for increasing stamps,
    // and an event stamped after the cycle's beginning held for the next cycle.
    BareInstrument instrument;
    CAEMIDIDestination destination("thru", instrument.Unit(), nullptr, false);
    for (std::uint8_t k = 0; k < 8; ++k)
        ASSERT_TRUE(destination.GetQueue().Push({start + k * period / 8, 0x90, std::uint8_t(40 + k), 100}));
    ASSERT_TRUE(destination.GetQueue().Push({now - period / 2, 0x90, 60, 100}));
    destination.DeliverEvents(now, period, rate, frames);
    EXPECT_EQ(destination.GetHeldEventCount(), 1u);
    instrument.Render(now);
    const auto events = instrument.NewEvents();
    ASSERT_EQ(events.size(), 8u);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(events[k].data1, 40 + k);
        EXPECT_EQ(events[k].offset, k * frames / 8);
    }
    destination.DeliverEvents(now + period, period, rate, frames);
    EXPECT_EQ(destination.GetHeldEventCount(), 0u);
    instrument.Render(now + period);
    const auto held = instrument.NewEvents();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].data1, 60);
    EXPECT_EQ(held[0].offset, frames / 2);
}

// The order in which an instrument plays the events it was given: by cycle,
// then by frame offset, equal places keeping the order they came in (as the
// instruments sort each cycle's events).
std::vector<std::uint8_t> PlayedOrder(std::vector<korvo::testunits::InstrumentUnit::Delivered> events)
{
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
        return a.cycle != b.cycle ? a.cycle < b.cycle : a.offset < b.offset;
    });
    return Bytes(events);
}

// A destination that passes everything on to a bare instrument, enabled.
struct OrderRig {
    OrderRig()
    {
        destination.SetThruParams(&thru.params());
        destination.SetEnabled(true);
    }
    BareInstrument instrument;
    CAEMIDIDestination destination{"order", instrument.Unit(), nullptr, false};
    decltype(midiautest::DefaultThru()) thru = midiautest::DefaultThru();
};

// A source's messages are played in the order they were sent although the
// estimate of the source's delay falls between them: after a reset, a first
// delivery that came late leaves a high estimate, and the prompt deliveries that
// follow make it fall, so that the messages sent next once had earlier times
// than the ones before them. A chord's note offs were played before its note
// ons (the chord stayed), a note before the program change sent just ahead of
// it (the note had the previous program).
TEST(MIDIThru, ANoteOffSentAfterItsNoteOnWasPlayedBeforeIt)
{
    std::vector<Msg> noteOns, noteOffs;
    for (std::uint8_t key = 36; key < 86; ++key) {
        noteOns.push_back({0x90, key, 100});
        noteOffs.push_back({0x80, key, 0});
    }
    struct Row {
        const char* what;
        std::vector<Msg> first, then;
    };
    const Row rows[] = {
        {"a chord, then its note offs", noteOns, noteOffs},
        {"a program change, then a note", {{0xC0, 16}}, {{0x90, 69, 100}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        OrderRig rig;
        BareInstrument& instrument = rig.instrument;
        CAEMIDIDestination& destination = rig.destination;
        // The first delivery since the reset came ten seconds late.
        const std::uint64_t start = core::hostTime();
        destination.GetTimeFilter().Update(start - 10 * kSecond, start);

        // Sent "now" (stamp 0): due at now plus the estimate of ten seconds.
        midi::PacketListBuffer<1024> first;
        for (const Msg& m : row.first)
            ASSERT_TRUE(first.add(0, m));
        destination.ThruPacketList(&first.list(), nullptr);
        // Sent next, stamped and delivered at once: the estimate falls to a
        // few seconds for the first message, to nearly nothing for the rest.
        midi::PacketListBuffer<1024> then;
        const std::uint64_t stamp = core::hostTime();
        for (const Msg& m : row.then)
            ASSERT_TRUE(then.add(stamp, m));
        destination.ThruPacketList(&then.list(), nullptr);

        instrument.Render(start + 7 * kSecond);
        instrument.Render(start + 30 * kSecond);
        std::vector<Msg> sent = row.first;
        sent.insert(sent.end(), row.then.begin(), row.then.end());
        EXPECT_EQ(PlayedOrder(instrument.NewEvents()), Flatten(sent));
    }
}

// The order is kept per source: a source whose messages wait for their time
// holds back nothing of another source, and what ends the notes of a source
// (a settings change, the source going away) comes after what the source sent,
// although the two are timed with different estimates.
TEST(MIDIThru, SourcesInterleaveByTimeAndEndingsComeAfterWhatTheyEnd)
{
    struct Row {
        const char* what;
        void (*end)(CAEMIDIDestination&, CAEMIDIController*);
    };
    const Row rows[] = {
        {"a settings change", [](CAEMIDIDestination& d, CAEMIDIController*) { d.EndWhatSounds(); }},
        {"the source going away", [](CAEMIDIDestination& d, CAEMIDIController* c) { d.EndWhatSoundsFrom(c); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        OrderRig rig;
        BareInstrument& instrument = rig.instrument;
        CAEMIDIDestination& destination = rig.destination;
        // A source (standing for one the destination is attached to) whose
        // delay is estimated at ten seconds: what it sends now is due then.
        CAEMIDIController late(0, true);
        const std::uint64_t start = core::hostTime();
        late.GetTimeFilter().Update(start - 10 * kSecond, start);
        destination.ThruPacketList(Packets({{0x90, 60, 100}}, 0).List(), &late);
        // Sent after it to the destination itself, delivered at once: played first.
        destination.ThruPacketList(Packets({{0x90, 64, 100}}, core::hostTime()).List(), nullptr);
        row.end(destination, &late);

        instrument.Render(start + 5 * kSecond);
        const auto early = instrument.NewEvents();
        ASSERT_FALSE(early.empty());
        EXPECT_EQ(Bytes({early[0]}), Flatten({{0x90, 64, 100}}));
        instrument.Render(start + 30 * kSecond);
        auto events = early;
        const auto rest = instrument.NewEvents();
        events.insert(events.end(), rest.begin(), rest.end());
        // The note of the late source sounds, then ends.
        std::vector<std::uint8_t> fromLate;
        const auto played = PlayedOrder(events);
        for (auto m = played.begin(); played.end() - m >= 3; m += 3)
            if (m[1] == 60)
                fromLate.insert(fromLate.end(), m, m + 3);
        EXPECT_EQ(fromLate, Flatten({{0x90, 60, 100}, {0x80, 60, 64}}));
    }
}

// With no room left to hold events that are not due yet, what waits is played
// at once, in the order it came: an event that found the room full was played
// ahead of the 512 held before it.
TEST(MIDIThru, EventsThatFindNoRoomToWaitKeepTheirOrder)
{
    const double rate = BareInstrument::kRate;
    const std::uint32_t frames = BareInstrument::kFrames;
    const std::uint64_t period = std::uint64_t(frames / rate * 1e9);
    const std::uint64_t now = 1000 * kSecond;
    BareInstrument instrument;
    CAEMIDIDestination destination("thru", instrument.Unit(), nullptr, false);
    const std::uint32_t count = CAEMIDIDestination::kHeldEventCapacity + 1;
    auto event = [&](std::uint32_t i) {
        // All due a second from now, in the order of i.
        return CAEMIDIDestination::CAEMIDIEvent{now + kSecond + i, 0xA0, std::uint8_t(i / 128), std::uint8_t(i % 128)};
    };
    std::uint32_t i = 0;
    std::vector<korvo::testunits::InstrumentUnit::Delivered> played;
    for (std::uint64_t cycle = now; i < count; cycle += period) {
        for (std::uint32_t n = 0; n < 300 && i < count; ++n, ++i)
            ASSERT_TRUE(destination.GetQueue().Push(event(i)));
        destination.DeliverEvents(cycle, period, rate, frames);
        instrument.Render(cycle);
        const auto events = instrument.NewEvents();
        played.insert(played.end(), events.begin(), events.end());
    }
    const std::uint64_t due = now + 2 * kSecond;
    destination.DeliverEvents(due, period, rate, frames);
    instrument.Render(due);
    const auto events = instrument.NewEvents();
    played.insert(played.end(), events.begin(), events.end());
    const auto order = PlayedOrder(played);
    ASSERT_EQ(order.size(), 3u * count);
    for (std::uint32_t k = 0; k < count; ++k)
        ASSERT_EQ(order[3 * k + 1] * 128 + order[3 * k + 2], int(k)) << k;
}

// The stored byte order of thru settings, and data shorter than its own counts.
TEST(MIDIThruStoredForm, ByteOrderRoundTripAndShortData)
{
    for (std::size_t controls : {1u, 2u}) {
        SCOPED_TRACE(controls);
        midi::ThruParamsBuffer thru(controls, 1);
        midi::ThruParams& p = thru.params();
        p.version = 0x01020304;
        p.sourceCount = 1;
        p.sources[0] = {0xAABBCCDD, 7};
        p.noteNumber = {midi::TransformType::add, -20};
        p.controlTransforms()[0] = {midi::ControlType::sevenBit, midi::ControlType::sevenBitNRPN, 7,
                                    midi::TransformType::mapControl, 0x0123};
        const auto raw = thru.bytes();
        const std::span<const std::uint8_t> host(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
        core::Ref<core::Data> stored = CopyMIDIThruParamsToStoredForm(host);
        ASSERT_TRUE(stored);
        ASSERT_EQ(stored->size(), 204u + 8 * controls + 128);
        const std::uint8_t* b = stored->bytes().data();
        EXPECT_EQ(Msg(b, b + 4), (Msg{1, 2, 3, 4}));                 // version big-endian
        EXPECT_EQ(Msg(b + 4, b + 8), (Msg{1, 0, 0, 0}));             // count in host order
        EXPECT_EQ(Msg(b + 8, b + 16), (Msg{0, 0, 0, 0, 7, 0, 0, 0})); // listed reference written as 0
        EXPECT_EQ(Msg(b + 160, b + 164), (Msg{0, 8, 0xFF, 0xEC}));   // transforms big-endian
        EXPECT_EQ(Msg(b + 192, b + 194), (Msg{std::uint8_t(controls), 0}));
        // The first control transform is swapped only for an odd count.
        const Msg first(b + 204, b + 212);
        const Msg expectedFirst = controls == 1 ? Msg{0, 4, 0, 7, 0, 2, 0x01, 0x23} : Msg{0, 4, 7, 0, 2, 0, 0x23, 0x01};
        EXPECT_EQ(first, expectedFirst);

        core::Ref<core::Data> back = CopyMIDIThruParamsFromStoredForm(stored->bytes());
        ASSERT_TRUE(back);
        midi::ThruParams expected = p;
        expected.sources[0].endpoint = 0;
        EXPECT_EQ(std::memcmp(back->bytes().data(), &expected, 204), 0);
        EXPECT_EQ(std::memcmp(back->bytes().data() + 204, raw.data() + 204, raw.size() - 204), 0);

        // Shorter than its counts declare (one byte, a whole map, or the fixed part).
        for (std::size_t cut : {std::size_t(1), std::size_t(128), stored->size() - 100}) {
            EXPECT_FALSE(CopyMIDIThruParamsFromStoredForm(stored->bytes().first(stored->size() - cut))) << cut;
            EXPECT_FALSE(CopyMIDIThruParamsToStoredForm(host.first(host.size() - cut))) << cut;
        }
    }
}

class MIDIInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sessiontest::PrepareProcess(); }
};

// Thru data read from a document is used only when it holds its own counts.
TEST_F(MIDIInput, RestoreRefusesShortThruData)
{
    BareInstrument instrument;
    CAEMIDIAU input(nullptr, instrument.Unit());
    midi::ThruParamsBuffer thru(2, 0);
    const auto raw = thru.bytes();
    auto stored = CopyMIDIThruParamsToStoredForm(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    for (std::size_t size : {std::size_t(0), std::size_t(100), std::size_t(204), stored->size() - 1}) {
        SCOPED_TRACE(size);
        core::Ref<core::MutableDictionary> thruDict = core::MutableDictionary::create();
        thruDict->set("midi thru data", core::Data::create(stored->bytes().first(size)));
        core::Ref<core::MutableDictionary> dict = core::MutableDictionary::create();
        dict->set("midi thru connection", thruDict);
        EXPECT_EQ(input.Restore(dict.get()), -1);
        EXPECT_EQ(input.GetThruParams(), nullptr);
        EXPECT_EQ(input.SetThruParams(std::as_bytes(stored->bytes().first(size)), nullptr), -1);
    }
    core::Ref<core::MutableDictionary> dict = core::MutableDictionary::create();
    dict->set("midi source uid", core::String::create("seven"));
    EXPECT_EQ(input.Restore(dict.get()), -1);
}

// Choosing where the instrument's MIDI comes from; notes from the chosen
// source reach the instrument through its thru settings.
TEST_F(MIDIInput, SourceSelectionAndDelivery)
{
    midictltest::VirtualSource a("midiau a"), b("midiau b");
    CAEMIDIController* ca = a.Controller();
    CAEMIDIController* cb = b.Controller();
    ASSERT_TRUE(ca && cb);
    BareInstrument instrument;
    CAEMIDIAU input(nullptr, instrument.Unit());
    EXPECT_NE(input.GetDestination().GetEndpoint(), 0u);

    // Without thru settings an instrument receives nothing.
    ASSERT_EQ(input.SetMIDISource(ca), 0);
    ASSERT_EQ(input.SetActive(true), 0);
    EXPECT_FALSE(ca->HasDestination(&input.GetDestination()));
    a.Send({0x90, 60, 100});
    instrument.Render(Later());
    EXPECT_TRUE(instrument.NewEvents().empty());

    auto thru = midiautest::DefaultThru();
    thru.params().lowNote = 36;
    thru.params().highNote = 72;
    thru.params().noteNumber = {midi::TransformType::add, 5};
    ASSERT_EQ(input.SetThruParams(&thru.params(), core::String::create("Split").get()), 0);
    EXPECT_TRUE(ca->HasDestination(&input.GetDestination()));
    EXPECT_TRUE(input.GetDestination().IsEnabled());
    a.Send({0x90, 60, 100});
    a.Send({0x90, 80, 100}); // outside the zone
    b.Send({0x90, 61, 100}); // another source
    instrument.Render(Later());
    EXPECT_EQ(Bytes(instrument.NewEvents()), Flatten({{0x90, 65, 100}}));

    // Inactive: detached; active again: attached.
    ASSERT_EQ(input.SetActive(false), 0);
    EXPECT_FALSE(ca->HasDestination(&input.GetDestination()));
    instrument.Render(Later());
    EXPECT_EQ(Bytes(instrument.NewEvents()), Flatten({{0x80, 65, 64}})); // what sounded is ended
    ASSERT_EQ(input.SetActive(true), 0);

    // Any source: every source, also one that appears later; one source again.
    ASSERT_EQ(input.SetAnyMIDISource(true), 0);
    EXPECT_EQ(input.GetMIDISource(), nullptr);
    EXPECT_TRUE(ca->HasDestination(&input.GetDestination()));
    EXPECT_TRUE(cb->HasDestination(&input.GetDestination()));
    midictltest::VirtualSource c("midiau c");
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return c.Controller() != nullptr; }));
    sessiontest::PumpUntil([&] { return c.Controller()->HasDestination(&input.GetDestination()); });
    EXPECT_TRUE(c.Controller()->HasDestination(&input.GetDestination()));
    ASSERT_EQ(input.SetMIDISource(cb), 0);
    EXPECT_FALSE(input.IsAnyMIDISource());
    EXPECT_FALSE(ca->HasDestination(&input.GetDestination()));
    EXPECT_TRUE(cb->HasDestination(&input.GetDestination()));
    EXPECT_TRUE(input.GetDestination().IsEnabled());
    b.Send({0x90, 40, 1});
    instrument.Render(Later());
    EXPECT_EQ(Bytes(instrument.NewEvents()), Flatten({{0x90, 45, 1}}));

    // Saved form, and restored into another input.
    core::Ref<core::MutableDictionary> saved;
    ASSERT_EQ(input.Save(nullptr, saved), 0);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->get<core::Number>("midi source uid")->sint32(), cb->GetUniqueID());
    const core::Dictionary* thruDict = saved->get<core::Dictionary>("midi thru connection");
    ASSERT_TRUE(thruDict);
    EXPECT_EQ(thruDict->get<core::String>("name")->utf8(), "Split");
    BareInstrument other;
    {
        CAEMIDIAU restored(nullptr, other.Unit());
        ASSERT_EQ(restored.Restore(saved.get()), 0);
        EXPECT_EQ(restored.GetMIDISource(), cb);
        ASSERT_TRUE(restored.GetThruParams());
        EXPECT_EQ(std::memcmp(restored.GetThruParams(), &thru.params(), 204), 0);
        EXPECT_EQ(restored.GetThruName()->utf8(), "Split");
    }

    // "any midi source" and "none midi source".
    ASSERT_EQ(input.SetAnyMIDISource(true), 0);
    ASSERT_EQ(input.Save(nullptr, saved), 0);
    EXPECT_EQ(saved->get<core::String>("name")->utf8(), "any midi source");
    EXPECT_FALSE(saved->contains("midi source uid"));
    ASSERT_EQ(input.SetMIDISource(nullptr), 0);
    ASSERT_EQ(input.SetAnyMIDISource(false), 0);
    ASSERT_EQ(input.SetThruParams(nullptr, nullptr), 0);
    ASSERT_EQ(input.Save(nullptr, saved), 0);
    EXPECT_EQ(saved->get<core::String>("name")->utf8(), "none midi source");
    EXPECT_FALSE(saved->contains("midi thru connection"));
    EXPECT_FALSE(cb->HasDestination(&input.GetDestination()));
}

} // namespace
