// A learn completing on the MIDI thread against a cancel on the main thread:
// exactly one of them ends it, the listener is stopped once it is over, and
// an end notification follows a completion only.

#include "Sources/MixerView/Learn/HotMapLearn.h"
#include "engine/CAEMIDIController.h"
#include "support/FakeLearnListener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvo::learn {
namespace {

using testing::ListenerProxy;
using testing::MainQueue;
using testing::ThreadedListener;

TEST(HotMapLearnConcurrency, CompletionAgainstCancel)
{
    int track = 0;
    MainQueue main;
    std::vector<std::shared_ptr<ThreadedListener>> listeners;
    std::atomic<int> mapped{0};
    int ends = 0;
    HotMapLearn learn(
        [&] {
            listeners.push_back(std::make_shared<ThreadedListener>(ThreadedListener::Message{7, 0xB0, 1}));
            return std::make_unique<ListenerProxy>(listeners.back());
        },
        [&](const char* name, const void*) { ends += std::string(name) == kEndMIDIHotMapNotification; },
        [&](std::function<void()> fn) { main.push(std::move(fn)); });

    int cancelled = 0;
    constexpr int kRounds = 300;
    for (int i = 0; i < kRounds; ++i) {
        learn.begin(&track, CAEMIDIAction::kStripVolume, &track, nullptr,
                    [&](void*, int, std::uintptr_t, std::uint8_t, std::uint8_t) {
                        mapped.fetch_add(1, std::memory_order_relaxed);
                        return true;
                    });
        ThreadedListener& l = *listeners.back();
        l.release(); // the MIDI thread reports now ...
        if (i % 3 != 0)
            std::this_thread::yield();
        const bool cancel = learn.cancelIfOwner(&track); // ... while the owner cancels
        cancelled += cancel;
        if (!cancel) // the completion won: its end comes to the main thread
            while (main.drain() == 0)
                std::this_thread::yield();
        // Whichever won, the learn is over and its listener stopped.
        EXPECT_FALSE(learn.isPending());
        EXPECT_TRUE(l.stopped());
        EXPECT_EQ(ends, mapped.load());
    }
    listeners.clear(); // joins the MIDI threads
    main.drain();
    RecordProperty("cancelled", cancelled); // how the races fell, for the record
    EXPECT_EQ(cancelled + mapped.load(), kRounds);
    EXPECT_EQ(ends, mapped.load());
}

// The completion has taken the learn and is storing on the MIDI thread when
// the document goes: the document's engine objects may go once documentWillGo
// (or contextWillGo) has returned, so it returns only after the store has.
TEST(HotMapLearnConcurrency, AContextGoingWaitsForAStoreOfItsLearnStillRunning)
{
    enum class Goes { document, context };
    for (const Goes goes : {Goes::document, Goes::context}) {
        SCOPED_TRACE(goes == Goes::document ? "document" : "context");
        int document = 0, track = 0, fader = 0;
        MainQueue main;
        std::vector<std::shared_ptr<ThreadedListener>> listeners;
        std::atomic<bool> storing{false}, going{false}, stored{false};
        int ends = 0;
        HotMapLearn learn(
            [&] {
                listeners.push_back(std::make_shared<ThreadedListener>(ThreadedListener::Message{7, 0xB0, 1}));
                return std::make_unique<ListenerProxy>(listeners.back());
            },
            [&](const char* name, const void*) { ends += std::string(name) == kEndMIDIHotMapNotification; },
            [&](std::function<void()> fn) { main.push(std::move(fn)); });
        learn.begin(&fader, CAEMIDIAction::kStripVolume, &track, &document,
                    [&](void*, int, std::uintptr_t, std::uint8_t, std::uint8_t) {
                        storing.store(true, std::memory_order_release);
                        // Still storing when the main thread lets the document go.
                        while (!going.load(std::memory_order_acquire))
                            std::this_thread::yield();
                        for (int i = 0; i < 1000; ++i)
                            std::this_thread::yield();
                        stored.store(true, std::memory_order_release);
                        return true;
                    });
        listeners.back()->release();
        while (!storing.load(std::memory_order_acquire))
            std::this_thread::yield();
        going.store(true, std::memory_order_release);
        if (goes == Goes::document)
            learn.documentWillGo(&document);
        else
            learn.contextWillGo(&track);
        EXPECT_TRUE(stored.load(std::memory_order_acquire));
        EXPECT_FALSE(learn.isPending());
        main.drain();
        EXPECT_EQ(ends, 0); // nobody is left to end a look for
        listeners.clear();
    }
}

} // namespace
} // namespace korvo::learn
