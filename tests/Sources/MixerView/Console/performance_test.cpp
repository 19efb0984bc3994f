// A performance's membership lists against a small set of buses: outputs by
// column, send and input buses by identity, the announcements, and members
// that go away.
#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "Sources/MixerView/Console/KRVPerformance.h"
#include "platform/app/NotificationCenter.h"
#include "platform/core/Value.h"

#include <gtest/gtest.h>

namespace {

// Checks how a performance keeps its members, both buses and output tracks. The fixture gives the
// performance a callable that hands out the output bus, then listens for the added and removed
// notifications that have this performance as sender. Each announcement is logged in posts as a
// name and a bus address, in order of arrival. One test adds and removes buses and compares that
// log with the stored counts; the other swaps the tracks of the output bus and expects membership
// to survive by column.
class Performance : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two tracks give columns 0 and 1, so the column test has a member and a non-member to
        // tell apart.
        outputs->setTracks({std::make_shared<Track>(outputs.get()), std::make_shared<Track>(outputs.get())});
        for (const char* name : {kBusAddedToPerformanceNotification, kBusRemovedFromPerformanceNotification})
            korvo::app::NotificationCenter::defaultCenter().addObserver(
                this, name, &performance, [this](const korvo::app::Notification& n) {
                    // The bus arrives in the user info as an integer that holds its address, so it
                    // is cast back to a pointer and compared by identity. A post without a "Bus"
                    // entry is logged with null.
                    const auto* bus = n.userInfo ? n.userInfo->get<korvo::core::Number>("Bus") : nullptr;
                    posts.emplace_back(n.name, bus ? reinterpret_cast<const Bus*>(std::uintptr_t(bus->sint64())) : nullptr);
                });
    }
    // The default centre outlives the fixture and the observer lambda captures this, so a
    // registration left behind would call into a destroyed object.
    void TearDown() override { korvo::app::NotificationCenter::defaultCenter().removeObserver(this); }

    std::shared_ptr<Bus> outputs = Bus::init();
    KRVPerformance performance{[this] { return outputs.get(); }, "Live"};
    std::vector<std::pair<std::string, const Bus*>> posts;
};

TEST_F(Performance, BusesByKindWithAnnouncements)
{
    auto send = std::make_shared<SendBus>(nullptr);
    auto input = std::make_shared<InputBus>(nullptr);
    EXPECT_EQ(performance.numInputBuses(), 0);
    EXPECT_FALSE(performance.isInputBusInPerformance(input.get()));

    performance.addBus(send.get());
    // The second add stores nothing new, so the count stays 1, but it is announced again.
    performance.addBus(send.get());
    performance.addBus(input.get());
    performance.addBus(outputs.get()); // not stored, still announced
    // Null is neither stored nor announced: five calls leave four posts.
    performance.addBus(nullptr);
    EXPECT_EQ(performance.numSendBuses(), 1);
    EXPECT_EQ(performance.numInputBuses(), 1);
    EXPECT_TRUE(performance.isBusInPerformance(send.get()));
    EXPECT_TRUE(performance.isBusInPerformance(input.get()));
    EXPECT_FALSE(performance.isBusInPerformance(outputs.get()));
    EXPECT_EQ(posts, (std::vector<std::pair<std::string, const Bus*>>{
                         {kBusAddedToPerformanceNotification, send.get()},
                         {kBusAddedToPerformanceNotification, send.get()},
                         {kBusAddedToPerformanceNotification, input.get()},
                         {kBusAddedToPerformanceNotification, outputs.get()}}));

    performance.removeBus(send.get());
    EXPECT_EQ(performance.numSendBuses(), 0);
    EXPECT_EQ(posts.back(), (std::pair<std::string, const Bus*>{kBusRemovedFromPerformanceNotification, send.get()}));

    // A member bus that has gone answers null, never a stale pointer.
    EXPECT_EQ(performance.inputBusAtIndex(0), input);
    // This drops the test's owning reference, so the null below also shows that membership does
    // not keep a bus alive.
    input.reset();
    EXPECT_EQ(performance.inputBusAtIndex(0), nullptr);
}

TEST_F(Performance, OutputsAreKeptByColumn)
{
    performance.addOutputTrack(outputs->trackAtIndex(1).get());
    performance.addOutputTrack(outputs->trackAtIndex(1).get());
    EXPECT_EQ(performance.numOutputTracks(), 1);
    // The output bus rebuilds its tracks: the member is the new track in that column.
    outputs->setTracks({std::make_shared<Track>(outputs.get()), std::make_shared<Track>(outputs.get())});
    EXPECT_EQ(performance.outputAtIndex(0), outputs->trackAtIndex(1));
    EXPECT_TRUE(performance.isOutputTrackInPerformance(outputs->trackAtIndex(1).get()));
    EXPECT_FALSE(performance.isOutputTrackInPerformance(outputs->trackAtIndex(0).get()));
    // The track added was from the old set, yet removing the new one works, since both stand for
    // column 1.
    performance.removeOutputTrack(outputs->trackAtIndex(1).get());
    EXPECT_EQ(performance.numOutputTracks(), 0);
    EXPECT_EQ(performance.outputAtIndex(0), nullptr);
}

} // namespace
