// Unit events through the event listener: delivery on the main loop, coalescing
// within the interval, matching by (unit, property, scope, element), parameter
// gestures, and no call after an event type or the listener is removed.
#include "platform/audiounit/EventListener.h"

#include "platform/app/RunLoop.h"
#include "platform/audiounit/Registry.h"
#include "platform/core/HostTime.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace korvo;
using namespace korvo::au;
namespace tu = korvo::testunits;
using namespace std::chrono_literals;

namespace {

constexpr PropertyID rate = fourcc("nsrt");
constexpr PropertyID frames = fourcc("fsiz");

struct Delivery {
    void* refCon;
    void* object;
    UnitEvent event;
    std::uint64_t hostTime;
    Float32 value;
    std::thread::id thread;
};

class EventListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tu::registerTestUnits();
        ASSERT_EQ(Registry::shared().open(tu::gain, unit), status::ok);
        ASSERT_EQ(Registry::shared().open(tu::gain, other), status::ok);
    }

    static void record(void* refCon, void* object, const UnitEvent& event, std::uint64_t hostTime, Float32 value)
    {
        auto* self = static_cast<EventListenerTest*>(refCon);
        self->log.push_back({refCon, object, event, hostTime, value, std::this_thread::get_id()});
        if (self->onDelivery)
            self->onDelivery(event);
    }

    std::unique_ptr<EventListener> make(double interval = 0.01)
    {
        std::unique_ptr<EventListener> l;
        EXPECT_EQ(EventListener::create(&record, this, interval, 1.0, l), status::ok);
        return l;
    }

    // Pumps the main loop until `count` deliveries were seen.
    bool waitFor(std::size_t count) { return app::runUntil([&] { return log.size() >= count; }, 5s); }

    UnitEvent event(PropertyID id, Scope scope = Scope::output, Element element = 0)
    {
        return UnitEvent::propertyChange(unit.get(), id, scope, element);
    }

    std::unique_ptr<Unit> unit, other;
    std::vector<Delivery> log;
    std::function<void(const UnitEvent&)> onDelivery;
    int objectA = 0, objectB = 0;
};

TEST_F(EventListenerTest, CreationChecksItsArguments)
{
    std::unique_ptr<EventListener> l;
    EXPECT_EQ(EventListener::create(nullptr, this, 0.1, 0.1, l), status::badArgument);
    EXPECT_EQ(EventListener::create(&record, this, -0.1, 0.1, l), status::badArgument);
    EXPECT_EQ(EventListener::create(&record, this, 0.1, -1, l), status::badArgument);
    EXPECT_EQ(EventListener::create(&record, this, std::nan(""), 0.1, l), status::badArgument);
    EXPECT_FALSE(l);
    ASSERT_EQ(EventListener::create(&record, this, 0.01, 1.0, l), status::ok);
    EXPECT_EQ(l->interval(), 0.01);
    EXPECT_EQ(l->granularity(), 1.0);

    EXPECT_EQ(l->addEventType(&objectA, UnitEvent::propertyChange(nullptr, rate, Scope::output, 0)),
              status::badArgument);
    UnitEvent parameter = event(rate);
    parameter.kind = EventKind::parameterValueChange;
    EXPECT_EQ(l->addEventType(&objectA, parameter), status::badArgument);
    EXPECT_EQ(l->removeEventType(&objectA, event(rate)), status::badArgument); // never added

    std::thread worker([&] {
        std::unique_ptr<EventListener> off;
        EXPECT_EQ(EventListener::create(&record, this, 0.01, 1.0, off), status::cannotDoInCurrentContext);
    });
    worker.join();
}

TEST_F(EventListenerTest, RepeatedChangesWithinTheIntervalArriveOnceOnTheMainLoop)
{
    auto listener = make(0.05);
    ASSERT_EQ(listener->addEventType(&objectA, event(rate)), status::ok);
    ASSERT_EQ(listener->addEventType(&objectA, event(rate)), status::ok); // the same registration again
    ASSERT_EQ(listener->addEventType(&objectB, event(frames)), status::ok);

    const std::uint64_t before = core::hostTime();
    for (int i = 0; i < 5; ++i)
        unit->propertyChanged(rate, Scope::output, 0);
    unit->propertyChanged(frames, Scope::output, 0);
    EXPECT_TRUE(log.empty()) << "delivered on the announcing thread";

    ASSERT_TRUE(waitFor(2));
    app::runFor(100ms); // nothing more is coming
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].event, event(rate)); // registration order
    EXPECT_EQ(log[0].object, &objectA);
    EXPECT_EQ(log[0].refCon, this);
    EXPECT_GE(log[0].hostTime, before);
    EXPECT_LE(log[0].hostTime, core::hostTime());
    EXPECT_EQ(log[0].value, 0.0f);
    EXPECT_EQ(log[0].thread, std::this_thread::get_id());
    EXPECT_EQ(log[1].event, event(frames));
    EXPECT_EQ(log[1].object, &objectB);

    // A later change is a new batch.
    unit->propertyChanged(rate, Scope::output, 0);
    ASSERT_TRUE(waitFor(3));
    EXPECT_EQ(log[2].event, event(rate));
}

TEST_F(EventListenerTest, OnlyTheRegisteredUnitPropertyScopeAndElementAreDelivered)
{
    auto listener = make(0);
    ASSERT_EQ(listener->addEventType(&objectA, event(rate, Scope::output, 0)), status::ok);
    ASSERT_EQ(listener->addEventType(&objectB, event(rate, Scope::output, 0)), status::ok); // second object

    const struct {
        Unit* unit;
        PropertyID id;
        Scope scope;
        Element element;
    } misses[] = {
        {unit.get(), rate, Scope::global, 0},
        {unit.get(), rate, Scope::input, 0},
        {unit.get(), rate, Scope::output, 1},
        {unit.get(), frames, Scope::output, 0},
        {other.get(), rate, Scope::output, 0},
    };
    for (const auto& m : misses)
        m.unit->propertyChanged(m.id, m.scope, m.element);
    app::runFor(50ms);
    EXPECT_TRUE(log.empty());

    unit->propertyChanged(rate, Scope::output, 0);
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(log[0].object, &objectA);
    EXPECT_EQ(log[1].object, &objectB);
}

// A unit that reports another latency while it renders (a plug-in reporting it
// from its run) may tell nobody there: the main loop announces it soon after
// to the registrations of its latency, once however often it changed, and to
// no other; the same latency again is no change.
TEST_F(EventListenerTest, ALatencyReportedWhileRenderingReachesItsRegistrationsOnTheMainLoop)
{
    std::unique_ptr<Unit> latent;
    ASSERT_EQ(Registry::shared().open(tu::latent, latent), status::ok);
    auto silence = [](void*, RenderFlags*, const TimeStamp*, Element, std::uint32_t count, BufferList* data) {
        for (std::uint32_t c = 0; c < data->count; ++c)
            std::fill_n(data->channel(c), count, 0.0f);
        return status::ok;
    };
    ASSERT_EQ(latent->setRenderCallback(0, {silence, nullptr}), status::ok);
    ASSERT_EQ(latent->initialize(), status::ok);
    const UnitEvent latency = UnitEvent::propertyChange(latent.get(), property::latency, Scope::global, 0);
    const UnitEvent tail = UnitEvent::propertyChange(latent.get(), property::tailTime, Scope::global, 0);
    auto listener = make(0.01);
    ASSERT_EQ(listener->addEventType(&objectA, latency), status::ok);
    ASSERT_EQ(listener->addEventType(&objectB, tail), status::ok);
    double sample = 0;
    auto render = [&](Float32 milliseconds) {
        ASSERT_EQ(latent->setParameter(tu::param::latencyMs, Scope::global, 0, milliseconds), status::ok);
        std::vector<std::vector<float>> out;
        ASSERT_EQ(tu::renderToVectors(*latent, 0, 2, 64, sample, out), status::ok);
        sample += 64;
    };

    render(5); // as it reported already
    app::runFor(150ms);
    EXPECT_TRUE(log.empty());

    render(20);
    render(30);
    ASSERT_TRUE(waitFor(1));
    app::runFor(150ms); // nothing more is coming
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].event, latency);
    EXPECT_EQ(log[0].object, &objectA);
    EXPECT_EQ(log[0].thread, std::this_thread::get_id());
    Float64 seconds = 0;
    ASSERT_EQ(latent->get(property::latency, Scope::global, 0, seconds), status::ok);
    EXPECT_EQ(seconds, 0.03);

    render(10); // a later report is announced again
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(log[1].event, latency);
    listener.reset();
    ASSERT_EQ(latent->uninitialize(), status::ok);
}

TEST_F(EventListenerTest, TheIntervalDelaysDelivery)
{
    auto listener = make(0.5);
    ASSERT_EQ(listener->addEventType(&objectA, event(rate)), status::ok);
    unit->propertyChanged(rate, Scope::output, 0);
    app::processPendingEvents();
    EXPECT_TRUE(log.empty()) << "delivered before the interval passed";
    ASSERT_TRUE(waitFor(1));
}

TEST_F(EventListenerTest, NothingIsDeliveredAfterRemovalOrDestruction)
{
    const struct {
        const char* name;
        std::function<void(std::unique_ptr<EventListener>&)> drop;
    } cases[] = {
        {"remove", [&](std::unique_ptr<EventListener>& l) { ASSERT_EQ(l->removeEventType(&objectA, event(rate)), status::ok); }},
        {"destroy", [](std::unique_ptr<EventListener>& l) { l.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto listener = make(0);
        ASSERT_EQ(listener->addEventType(&objectA, event(rate)), status::ok);
        unit->propertyChanged(rate, Scope::output, 0); // pending, not yet delivered
        c.drop(listener);
        unit->propertyChanged(rate, Scope::output, 0); // no registration any more
        app::runFor(50ms);
        EXPECT_TRUE(log.empty());
        if (listener) {
            EXPECT_EQ(listener->removeEventType(&objectA, event(rate)), status::badArgument);
        }
    }
}

// The gestures of a parameter, announced by whoever holds its control on any
// thread, reach the registrations of exactly that gesture of that parameter
// on the main loop; a begin and an end within one interval both arrive, the
// begin first; nothing arrives once the registration is removed.
TEST_F(EventListenerTest, ParameterGesturesReachTheirRegistrations)
{
    auto listener = make(0.05);
    const UnitEvent begin = UnitEvent::beginGesture(unit.get(), 1, Scope::global, 0);
    const UnitEvent end = UnitEvent::endGesture(unit.get(), 1, Scope::global, 0);
    ASSERT_EQ(listener->addEventType(&objectA, begin), status::ok);
    ASSERT_EQ(listener->addEventType(&objectA, end), status::ok);
    EXPECT_EQ(notifyParameterGesture(event(rate)), status::badArgument);
    EXPECT_EQ(notifyParameterGesture(UnitEvent::beginGesture(nullptr, 1, Scope::global, 0)), status::badArgument);

    for (const UnitEvent& miss : {UnitEvent::beginGesture(unit.get(), 2, Scope::global, 0),
                                  UnitEvent::beginGesture(unit.get(), 1, Scope::global, 1),
                                  UnitEvent::beginGesture(other.get(), 1, Scope::global, 0)})
        EXPECT_EQ(notifyParameterGesture(miss), status::ok);
    app::runFor(100ms);
    EXPECT_TRUE(log.empty());

    std::thread([&] {
        EXPECT_EQ(notifyParameterGesture(begin), status::ok); // pressed
        EXPECT_EQ(notifyParameterGesture(end), status::ok);   // and let go at once
    }).join();
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(log[0].event, begin);
    EXPECT_EQ(log[0].object, &objectA);
    EXPECT_EQ(log[0].thread, std::this_thread::get_id());
    EXPECT_EQ(log[1].event, end);

    ASSERT_EQ(listener->removeEventType(&objectA, begin), status::ok);
    notifyParameterGesture(begin);
    app::runFor(100ms);
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(EventListenerTest, AProcedureMayRemoveOtherEventsOrDestroyTheListener)
{
    auto listener = make(0);
    ASSERT_EQ(listener->addEventType(&objectA, event(rate)), status::ok);
    ASSERT_EQ(listener->addEventType(&objectA, event(frames)), status::ok);

    // The first delivery removes the second event, which is pending in the same batch.
    onDelivery = [&](const UnitEvent&) { EXPECT_EQ(listener->removeEventType(&objectA, event(frames)), status::ok); };
    unit->propertyChanged(rate, Scope::output, 0);
    unit->propertyChanged(frames, Scope::output, 0);
    ASSERT_TRUE(waitFor(1));
    app::runFor(50ms);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].event, event(rate));

    // A procedure destroys its own listener.
    onDelivery = [&](const UnitEvent&) { listener.reset(); };
    unit->propertyChanged(rate, Scope::output, 0);
    ASSERT_TRUE(waitFor(2));
    EXPECT_FALSE(listener);
    unit->propertyChanged(rate, Scope::output, 0);
    app::runFor(50ms);
    EXPECT_EQ(log.size(), 2u);
}

} // namespace
