#pragma once
// Helpers for the MIDI layer's tests: waiting for asynchronous delivery, and a
// read procedure that records what it receives.

#include "platform/midi/Midi.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

namespace korvo::midi::test {

// Pumps the MIDI thread and the main loop until pred() holds; false on time-out.
template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        drain();
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct Received {
    std::vector<std::uint8_t> bytes;
    TimeStamp timeStamp = 0;
    void* connectionRef = nullptr;
    bool onMidiThread = false;
};

// Records every packet that its read procedure gets.
class Collector {
public:
    ReadProc proc()
    {
        return [this](const PacketList& list, void* ref) {
            const bool midi = isMidiThread();
            std::lock_guard lock(mutex_);
            for (const Packet& p : list)
                items_.push_back({{p.data(), p.end()}, p.timeStamp, ref, midi});
        };
    }
    std::vector<Received> items() const
    {
        std::lock_guard lock(mutex_);
        return items_;
    }
    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Received> items_;
};

// A packet list of single messages, one packet each.
struct Messages {
    PacketListBuffer<4096> list;
    Messages(std::initializer_list<std::vector<std::uint8_t>> messages, TimeStamp first = 0, TimeStamp step = 0)
    {
        TimeStamp t = first;
        for (const auto& m : messages) {
            list.add(t, m);
            t += step;
        }
    }
};

inline std::int32_t integer(ObjectRef object, IntegerProperty property)
{
    std::int32_t value = -999;
    EXPECT_EQ(getProperty(object, property, value), 0);
    return value;
}

inline bool isListedSource(EndpointRef ref)
{
    for (std::size_t i = 0; i < sourceCount(); ++i)
        if (sourceAt(i) == ref)
            return true;
    return false;
}

} // namespace korvo::midi::test
