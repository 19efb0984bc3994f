#pragma once
// Support of the auxiliary windows' suites: documents on the model's
// virtual-device session (manual clock), a virtual MIDI source to play
// from, and pumping the main loop until a condition holds.

#include "support/DocumentTestSupport.h"
#include "tests/Sources/MixerView/support/FakeLearnListener.h"

#include "Sources/MixerView/Learn/HotMapLearn.h"
#include "Sources/MixerView/Learn/KRVStripLearn.h"
#include "platform/app/MainThread.h"
#include "platform/app/NotificationCenter.h"

#include "engine/CAEMIDIControllerList.h"
#include "platform/app/RunLoop.h"
#include "platform/midi/Midi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvo::auxtest {

// A virtual MIDI source of this process, with a fresh name.
class VirtualSource {
public:
    explicit VirtualSource(const std::string& stem = "aux source")
    {
        static std::atomic<int> counter{0};
        name_ = stem + " " + std::to_string(++counter);
        EXPECT_EQ(midi::createSource(client(), name_, source_), 0);
    }
    ~VirtualSource()
    {
        if (source_)
            midi::disposeEndpoint(source_);
    }
    VirtualSource(const VirtualSource&) = delete;
    VirtualSource& operator=(const VirtualSource&) = delete;

    midi::EndpointRef endpoint() const { return source_; }
    const std::string& name() const { return name_; }
    // Sends the packets (bytes, time stamp) as one list and waits until the MIDI thread handled them.
    void send(const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>& packets) const
    {
        midi::PacketListBuffer<4096> list;
        for (const auto& [stamp, bytes] : packets)
            EXPECT_TRUE(list.add(stamp, bytes));
        EXPECT_EQ(midi::received(source_, list.list()), 0);
        midi::drain();
    }
    void sendBytes(std::vector<std::uint8_t> bytes) const { send({{1000, std::move(bytes)}}); }

private:
    static midi::ClientRef client()
    {
        static midi::ClientRef c = [] {
            midi::ClientRef made = 0;
            midi::createClient("aux windows test", {}, made);
            return made;
        }();
        return c;
    }
    std::string name_;
    midi::EndpointRef source_ = 0;
};

// The process's learn replaced, for the test's life, by one whose listener
// the test makes report; notifications on the default centre, ends on the main loop.
class ScopedManualLearn {
public:
    ScopedManualLearn() : previous_(KRVStripLearn::shared()) { KRVStripLearn::setShared(&adapter_); }
    ~ScopedManualLearn() { KRVStripLearn::setShared(previous_); }
    ScopedManualLearn(const ScopedManualLearn&) = delete;
    ScopedManualLearn& operator=(const ScopedManualLearn&) = delete;

    learn::HotMapLearn& learn() { return learn_; }
    learn::testing::ManualListener& listener() { return *listener_; }

private:
    std::shared_ptr<learn::testing::ManualListener> listener_ = std::make_shared<learn::testing::ManualListener>();
    learn::HotMapLearn learn_{
        [l = listener_] { return std::make_unique<learn::testing::ListenerProxy>(l); },
        [](const char* name, const void* object) { app::NotificationCenter::defaultCenter().post(name, object); },
        [](std::function<void()> fn) { app::performOnMainThread(std::move(fn)); }};
    KRVStripLearnAdapter<learn::HotMapLearn> adapter_{learn_};
    KRVStripLearn* previous_;
};

// Runs the main loop until the condition holds (at most `limit`).
inline bool pumpUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        app::runFor(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace korvo::auxtest
