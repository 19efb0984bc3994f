// The event listener while other threads announce property changes: every call
// runs on the main thread, and none follows the removal of its event type or the
// destruction of the listener.
#include "platform/audiounit/EventListener.h"

#include "platform/app/RunLoop.h"
#include "platform/audiounit/Registry.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace korvo;
using namespace korvo::au;
namespace tu = korvo::testunits;
using namespace std::chrono_literals;

namespace {

constexpr PropertyID kept = fourcc("nsrt");
constexpr PropertyID dropped = fourcc("fsiz");

struct Counts {
    std::thread::id main = std::this_thread::get_id();
    std::atomic<bool> droppedGone{false};
    int kept = 0, dropped = 0, late = 0, offMain = 0;
    bool listenerGone = false;
};

void count(void* refCon, void*, const UnitEvent& event, std::uint64_t, Float32)
{
    auto* c = static_cast<Counts*>(refCon);
    if (std::this_thread::get_id() != c->main)
        ++c->offMain;
    if (c->listenerGone || (event.property == dropped && c->droppedGone.load()))
        ++c->late;
    ++(event.property == kept ? c->kept : c->dropped);
}

TEST(EventListenerConcurrency, ChangesFromOtherThreadsStopAtRemovalAndDestruction)
{
    tu::registerTestUnits();
    std::unique_ptr<Unit> unit;
    ASSERT_EQ(Registry::shared().open(tu::gain, unit), status::ok);

    Counts counts;
    std::unique_ptr<EventListener> listener;
    ASSERT_EQ(EventListener::create(&count, &counts, 0.001, 0.001, listener), status::ok);
    const UnitEvent keptEvent = UnitEvent::propertyChange(unit.get(), kept, Scope::output, 0);
    const UnitEvent droppedEvent = UnitEvent::propertyChange(unit.get(), dropped, Scope::output, 0);
    ASSERT_EQ(listener->addEventType(&counts, keptEvent), status::ok);
    ASSERT_EQ(listener->addEventType(&counts, droppedEvent), status::ok);

    std::atomic<bool> stop{false};
    std::vector<std::thread> announcers;
    for (int t = 0; t < 4; ++t)
        announcers.emplace_back([&] {
            while (!stop.load()) {
                unit->propertyChanged(kept, Scope::output, 0);
                unit->propertyChanged(dropped, Scope::output, 0);
                std::this_thread::yield();
            }
        });

    ASSERT_TRUE(app::runUntil([&] { return counts.kept > 20 && counts.dropped > 20; }, 10s));

    // Removal from another thread while the main loop delivers.
    std::thread remover([&] {
        EXPECT_EQ(listener->removeEventType(&counts, droppedEvent), status::ok);
        counts.droppedGone.store(true);
    });
    ASSERT_TRUE(app::runUntil([&] { return counts.droppedGone.load(); }, 10s));
    remover.join();
    const int keptBefore = counts.kept;
    ASSERT_TRUE(app::runUntil([&] { return counts.kept > keptBefore + 20; }, 10s));

    listener.reset();
    counts.listenerGone = true;
    app::runFor(50ms);
    stop.store(true);
    for (auto& t : announcers)
        t.join();
    app::runFor(20ms);

    EXPECT_EQ(counts.late, 0);
    EXPECT_EQ(counts.offMain, 0);
}

} // namespace
