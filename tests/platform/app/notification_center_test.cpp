/*
 * Checks the notification center, which calls observers by notification name and, if they asked
 * for one, by sender. Delivery takes place inside post(), on the posting thread and in the order
 * of registration, so the tests can look at their records as soon as post() returns. Callbacks may
 * add or remove observers or post again while a delivery is under way. An observation ends through
 * its observer's identity, its id or the destruction of its handle.
 */
#include "platform/app/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using korvo::app::Notification;
using korvo::app::NotificationCenter;
namespace core = korvo::core;

namespace {
const char* const kName = "KRV_TestNotification";
} // namespace

TEST(NotificationCenter, DeliversToTheSenderItObservesOrToAnySender)
{
    NotificationCenter center;
    // Only the addresses matter, as sender identities; the values are not read.
    int x = 0, y = 0;
    std::vector<std::string> calls;
    auto record = [&](std::string who) { return [&calls, who](const Notification&) { calls.push_back(who); }; };
    center.addObserver(nullptr, kName, &x, record("fromX"));
    // Registered between the two sender-bound observers, so the expected lists also prove the
    // order: a post from x gives fromX, fromAny and one from y gives fromAny, fromY.
    center.addObserver(nullptr, kName, nullptr, record("fromAny"));
    center.addObserver(nullptr, kName, &y, record("fromY"));
    center.addObserver(nullptr, "KRV_OtherNotification", nullptr, record("other"));

    struct Case {
        const char* name;
        const void* sender;
        std::vector<std::string> expected;
    };
    // A post without a sender reaches only the observer that named none; a null sender does not
    // match x or y.
    const Case cases[] = {
        {kName, &x, {"fromX", "fromAny"}},
        {kName, &y, {"fromAny", "fromY"}},
        {kName, nullptr, {"fromAny"}},
        {"KRV_OtherNotification", &x, {"other"}},
        {"KRV_Unobserved", &x, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.sender == &x ? " from x" : c.sender == &y ? " from y" : " from none"));
        calls.clear();
        center.post(c.name, c.sender);
        EXPECT_EQ(calls, c.expected);
    }
}

TEST(NotificationCenter, ObserversSeeTheNotificationAndMayFillItsUserInfo)
{
    NotificationCenter center;
    int sender = 0;
    std::string seenName;
    const void* seenObject = nullptr;
    std::string seenValue;
    // The dictionary is shared between the poster and all observers, so a value written here is
    // seen by the next observer and by the poster afterwards.
    center.addObserver(nullptr, kName, nullptr, [&](const Notification& n) {
        seenName = n.name;
        seenObject = n.object;
        if (auto* s = n.userInfo->get<core::String>("string"))
            seenValue = s->utf8();
        if (auto* info = core::valueCast<core::MutableDictionary>(n.userInfo.get()))
            info->set("answer", core::Number::fromSInt32(1));
    });
    center.addObserver(nullptr, kName, nullptr, [&](const Notification& n) {
        // Observers later in the delivery see what earlier ones added.
        if (auto* info = core::valueCast<core::MutableDictionary>(n.userInfo.get()))
            if (auto* answer = info->get<core::Number>("answer"))
                info->set("answer", core::Number::fromSInt32(answer->sint32() + 1));
    });

    auto info = core::MutableDictionary::create();
    info->set("string", core::String::create("Scanning Reverb"));
    center.post(kName, &sender, info);

    EXPECT_EQ(seenName, kName);
    EXPECT_EQ(seenObject, &sender);
    EXPECT_EQ(seenValue, "Scanning Reverb");
    // The first observer stores 1 and the second raises it to 2, so 2 proves both the order and
    // the sharing.
    ASSERT_NE(info->get<core::Number>("answer"), nullptr);
    EXPECT_EQ(info->get<core::Number>("answer")->sint32(), 2);

    // Without userInfo observers get a null dictionary, not a crash.
    NotificationCenter plain;
    bool nullInfo = false;
    plain.addObserver(nullptr, kName, nullptr, [&](const Notification& n) { nullInfo = !n.userInfo; });
    plain.post(kName);
    EXPECT_TRUE(nullInfo);
}

TEST(NotificationCenter, ObserversMayRemoveAndAddObserversDuringADelivery)
{
    NotificationCenter center;
    std::vector<std::string> calls;
    int self = 0, third = 0, late = 0;
    // Zero means that no late observer was added yet, so the second callback adds it on the first
    // post only.
    NotificationCenter::ObservationId lateId = 0;

    // 1 removes itself (by observer identity) and observer 3; 2 adds a new
    // observer; 4 is left alone.
    center.addObserver(&self, kName, nullptr, [&](const Notification&) {
        calls.push_back("1");
        center.removeObserver(&self);
        // Observer 3 is still waiting for its turn in this delivery. Its removal must count at
        // once, not from the next post on.
        center.removeObserver(&third);
    });
    center.addObserver(nullptr, kName, nullptr, [&](const Notification&) {
        calls.push_back("2");
        if (!lateId)
            lateId = center.addObserver(&late, kName, nullptr, [&](const Notification&) { calls.push_back("5"); });
    });
    center.addObserver(&third, kName, nullptr, [&](const Notification&) { calls.push_back("3"); });
    center.addObserver(nullptr, kName, nullptr, [&](const Notification&) { calls.push_back("4"); });

    center.post(kName);
    // 3 was removed before its turn and 5 was added too late for this delivery, although both
    // changes came from callbacks within it.
    EXPECT_EQ(calls, (std::vector<std::string>{"1", "2", "4"}));

    calls.clear();
    center.post(kName);
    // The late observer joins at the end of the order; 1 and 3 stay away.
    EXPECT_EQ(calls, (std::vector<std::string>{"2", "4", "5"}));

    // The observation added during the delivery is removed by its id.
    calls.clear();
    center.removeObservation(lateId);
    center.removeObservation(lateId); // twice is harmless
    center.post(kName);
    EXPECT_EQ(calls, (std::vector<std::string>{"2", "4"}));
}

TEST(NotificationCenter, AnObserverMayPostFromItsCallback)
{
    NotificationCenter center;
    std::vector<std::string> calls;
    center.addObserver(nullptr, kName, nullptr, [&](const Notification&) {
        calls.push_back("outer");
        // The inner post is delivered in full before it returns, hence "inner" between the two
        // outer entries. A center that held a plain lock while calling observers would hang here.
        center.post("KRV_Inner");
        calls.push_back("outer done");
    });
    center.addObserver(nullptr, "KRV_Inner", nullptr, [&](const Notification&) { calls.push_back("inner"); });
    center.post(kName);
    EXPECT_EQ(calls, (std::vector<std::string>{"outer", "inner", "outer done"}));
}

TEST(NotificationCenter, RemovingAnObserverRemovesAllItsObservationsOnly)
{
    NotificationCenter center;
    int observer = 0, other = 0;
    std::vector<std::string> calls;
    center.addObserver(&observer, kName, nullptr, [&](const Notification&) { calls.push_back("a"); });
    // Same observer under a second name: one removeObserver call has to end both observations,
    // while the one of the other observer stays.
    center.addObserver(&observer, "KRV_Second", nullptr, [&](const Notification&) { calls.push_back("b"); });
    center.addObserver(&other, kName, nullptr, [&](const Notification&) { calls.push_back("c"); });
    center.removeObserver(&observer);
    center.removeObserver(nullptr); // no identity: removes nothing
    center.post(kName);
    center.post("KRV_Second");
    EXPECT_EQ(calls, (std::vector<std::string>{"c"}));
}

TEST(NotificationCenter, ObservationHandleRemovesWhenDestroyed)
{
    NotificationCenter center;
    int calls = 0;
    {
        NotificationCenter::Observation outer;
        {
            auto handle = center.observe(kName, nullptr, [&](const Notification&) { ++calls; });
            EXPECT_TRUE(handle.active());
            outer = std::move(handle);
            // The handle that was moved from must let go of the observation. Otherwise its
            // destruction at the end of this inner block would remove what outer now holds.
            EXPECT_FALSE(handle.active());
        }
        center.post(kName);
        EXPECT_EQ(calls, 1) << "moving the handle keeps the observation";
    }
    // outer is gone by now, so the count stays at 1.
    center.post(kName);
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, PostingFromAnotherThreadDeliversOnThatThreadBeforeReturning)
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    EXPECT_EQ(&center, &NotificationCenter::defaultCenter());
    std::thread::id deliveredOn;
    // The default center outlives this test. The handle takes the callback out again before the
    // locals it refers to disappear.
    auto handle = center.observe(kName, nullptr, [&](const Notification&) { deliveredOn = std::this_thread::get_id(); });
    std::thread::id poster;
    bool deliveredBeforeReturn = false;
    std::thread([&] {
        poster = std::this_thread::get_id();
        center.post(kName);
        // Read on the posting thread straight after post(), so it is true only if the callback has
        // already run there. A queued delivery would leave deliveredOn at its empty value.
        deliveredBeforeReturn = deliveredOn == poster;
    }).join();
    // join() has made the worker's writes visible to this thread.
    EXPECT_TRUE(deliveredBeforeReturn);
    EXPECT_NE(deliveredOn, std::this_thread::get_id());
}
