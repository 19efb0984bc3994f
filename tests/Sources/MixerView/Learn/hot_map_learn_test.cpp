// MIDI learn coordination: replacing a pending learn, completion with and
// without a mapping, cancels by the owner, and a context that goes away.

#include "Sources/MixerView/Learn/HotMapLearn.h"
#include "engine/CAEMIDIController.h"
#include "support/FakeLearnListener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvo::learn {
namespace {

using testing::MainQueue;
using testing::ManualListener;
using testing::Posted;

struct Fixture {
    std::vector<Posted> posted;
    std::vector<std::shared_ptr<ManualListener>> listeners;
    MainQueue main;
    struct Stored {
        void* context;
        int eventID;
        std::uint8_t status, data1;
    };
    std::vector<Stored> stored;
    HotMapLearn learn{[this] {
                          listeners.push_back(std::make_shared<ManualListener>());
                          return std::make_unique<testing::ListenerProxy>(listeners.back());
                      },
                      [this](const char* name, const void* object) {
                          int id = -1;
                          if (std::string(name) == kBeginMIDIHotMapNotification)
                              id = static_cast<const HotMapBeginInfo*>(object)->eventID;
                          // The old learn is still in place while a cancel is posted.
                          if (std::string(name) == kCancelMIDIHotMapNotification)
                              pendingAtCancel.push_back(learn.pendingContext());
                          posted.push_back({name, object, id});
                      },
                      [this](std::function<void()> fn) { main.push(std::move(fn)); }};
    std::vector<void*> pendingAtCancel;

    // The engine refuses a control change on controller 6.
    StoreMapping store()
    {
        return [this](void* context, int eventID, std::uintptr_t, std::uint8_t status, std::uint8_t data1) {
            if ((status & 0xF0) == 0xB0 && data1 == 6)
                return false;
            stored.push_back({context, eventID, status, data1});
            return true;
        };
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> n;
        for (auto& p : posted)
            n.push_back(p.name);
        return n;
    }
};

int doc, trackA, trackB, fader, knob;

TEST(HotMapLearn, FoldedEventIDs)
{
    struct Case {
        int id, folded;
    } cases[] = {{9, 10}, {10, 10}, {3, 5}, {4, 6}, {1, 1}, {999, 999}, {1000, 10000}, {10002, 10000}};
    for (auto c : cases)
        EXPECT_EQ(hotmap::foldedEventID(c.id), c.folded) << c.id;
}

TEST(HotMapLearn, SecondLearnCancelsTheFirst)
{
    Fixture f;
    f.learn.begin(&fader, CAEMIDIAction::kStripVolume, &trackA, &doc, f.store());
    ASSERT_EQ(f.listeners.size(), 1u);
    EXPECT_TRUE(f.listeners[0]->started);
    EXPECT_EQ(f.names(), (std::vector<std::string>{kBeginMIDIHotMapNotification}));
    EXPECT_EQ(f.posted[0].eventID, CAEMIDIAction::kStripVolume);

    f.learn.begin(&knob, CAEMIDIAction::kStripPan, &trackB, &doc, f.store());
    EXPECT_EQ(f.names(), (std::vector<std::string>{kBeginMIDIHotMapNotification, kCancelMIDIHotMapNotification,
                                                   kBeginMIDIHotMapNotification}));
    EXPECT_EQ(f.pendingAtCancel, (std::vector<void*>{&trackA}));
    EXPECT_TRUE(f.listeners[0]->stopped);
    EXPECT_FALSE(f.listeners[1]->stopped);
    EXPECT_EQ(f.learn.pendingContext(), &trackB);
    EXPECT_EQ(f.learn.pendingEventID(), CAEMIDIAction::kStripPan);

    f.listeners[0]->deliver(1, 0xB0, 7); // the old listener is dead
    f.listeners[1]->deliver(2, 0xB1, 10);
    EXPECT_FALSE(f.learn.isPending());
    ASSERT_EQ(f.stored.size(), 1u);
    EXPECT_EQ(f.stored[0].context, &trackB);
    EXPECT_EQ(f.stored[0].eventID, CAEMIDIAction::kStripPan);
    EXPECT_EQ(f.main.drain(), 1u);
    EXPECT_EQ(f.posted.back().name, kEndMIDIHotMapNotification);
    EXPECT_EQ(f.posted.back().object, &trackB);
}

TEST(HotMapLearn, CC6EndsTheLearnWithoutAMapping)
{
    Fixture f;
    f.learn.begin(&fader, CAEMIDIAction::kTapTempo, &doc, &doc, f.store());
    f.listeners[0]->deliver(1, 0xB0, 6);
    EXPECT_TRUE(f.stored.empty());
    EXPECT_FALSE(f.learn.isPending());
    EXPECT_TRUE(f.listeners[0]->stopped);
    f.main.drain();
    EXPECT_EQ(f.posted.back().name, kEndMIDIHotMapNotification);
    EXPECT_EQ(f.posted.back().object, &doc);
    EXPECT_EQ(f.learn.pendingEventID(), CAEMIDIAction::kTapTempo); // the id outlives the learn
}

TEST(HotMapLearn, CancelOnlyByTheOwner)
{
    Fixture f;
    f.learn.begin(&fader, CAEMIDIAction::kStripVolume, &trackA, &doc, f.store());
    EXPECT_FALSE(f.learn.cancelIfOwner(&trackB));                                        // not its context
    EXPECT_FALSE(f.learn.cancelIfOwner(&trackA, [](int id) { return id == CAEMIDIAction::kStripPan; })); // not its control
    EXPECT_TRUE(f.learn.cancelIfOwner(&trackA, [](int id) { return id == CAEMIDIAction::kStripVolume; }));
    EXPECT_FALSE(f.learn.isPending());
    EXPECT_TRUE(f.listeners[0]->stopped);
    EXPECT_FALSE(f.learn.cancelIfOwner(&trackA)); // nothing pending

    f.learn.cancel(); // with nothing pending it only notifies
    EXPECT_EQ(f.posted.back().name, kCancelMIDIHotMapNotification);
    EXPECT_EQ(f.main.drain(), 0u);
}

TEST(HotMapLearn, ContextThatGoesAwayGetsNoEnd)
{
    Fixture f;
    // Completed on the MIDI thread, its end still queued when the track goes.
    f.learn.begin(&fader, CAEMIDIAction::kStripToggleMute, &trackA, &doc, f.store());
    f.listeners[0]->deliver(1, 0xB0, 9);
    f.learn.contextWillGo(&trackA);
    f.main.drain();
    EXPECT_NE(f.names().back(), kEndMIDIHotMapNotification);

    // Pending when its track goes: cancelled.
    f.learn.begin(&fader, CAEMIDIAction::kStripToggleMute, &trackB, &doc, f.store());
    f.learn.contextWillGo(&trackB);
    EXPECT_FALSE(f.learn.isPending());
    EXPECT_TRUE(f.listeners[1]->stopped);
}

// A document that goes (closed or read again) takes every learn begun in it:
// a strip's (context its track) and its transport's (context the document).
TEST(HotMapLearn, EveryLearnBegunInADocumentThatGoesEnds)
{
    int otherDoc = 0;
    const struct {
        const char* what;
        void* context;
        int eventID;
    } learns[] = {{"strip", &trackA, CAEMIDIAction::kStripVolume}, {"transport", &doc, CAEMIDIAction::kTempo}};
    for (const auto& l : learns) {
        SCOPED_TRACE(l.what);
        Fixture f;
        // Pending: cancelled with the cancel notification, the learn still in place while it is posted.
        f.learn.begin(&fader, l.eventID, l.context, &doc, f.store());
        f.learn.documentWillGo(&doc);
        EXPECT_FALSE(f.learn.isPending());
        EXPECT_EQ(f.names().back(), kCancelMIDIHotMapNotification);
        EXPECT_EQ(f.pendingAtCancel, std::vector<void*>{l.context});
        EXPECT_TRUE(f.listeners[0]->stopped);
        f.listeners[0]->deliver(1, 0xB0, 7); // too late: nothing is stored
        EXPECT_TRUE(f.stored.empty());

        // Completed, its end still queued when the document goes: dropped.
        f.learn.begin(&fader, l.eventID, l.context, &doc, f.store());
        f.listeners[1]->deliver(1, 0xB0, 9);
        const std::size_t before = f.posted.size();
        f.learn.documentWillGo(&doc);
        EXPECT_EQ(f.main.drain(), 1u);
        EXPECT_EQ(f.posted.size(), before); // neither a cancel nor an end

        // Another document going leaves the learn alone.
        f.learn.begin(&fader, l.eventID, l.context, &doc, f.store());
        f.learn.documentWillGo(&otherDoc);
        f.learn.documentWillGo(nullptr);
        EXPECT_EQ(f.learn.pendingContext(), l.context);
        EXPECT_FALSE(f.listeners[2]->stopped);
    }
}

} // namespace
} // namespace korvo::learn
