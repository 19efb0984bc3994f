// Parameter listeners while another thread (as the MIDI thread does) sets
// parameters: main-loop listeners are called only on the main thread and end up
// with the last value; no listener is called once its registration or the
// listener itself is gone, also while calls run on the setting thread.
#include "platform/audiounit/ParameterListener.h"

#include "platform/app/RunLoop.h"
#include "platform/audiounit/Registry.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace korvo;
using namespace korvo::au;
namespace tu = korvo::testunits;
using namespace std::chrono_literals;
using Dispatch = ParameterListener::Dispatch;

namespace {

struct Watch {
    std::thread::id main = std::this_thread::get_id();
    std::atomic<bool> gone{false}; // set once the registration or listener is removed
    std::atomic<int> calls{0};
    std::atomic<int> late{0};
    std::atomic<int> offMain{0};
    std::atomic<float> last{-1};
    bool mainOnly = false;
};

void watch(void* refCon, void*, const ParameterAddress&, Float32 value)
{
    auto* w = static_cast<Watch*>(refCon);
    if (w->gone.load())
        ++w->late;
    if (w->mainOnly && std::this_thread::get_id() != w->main)
        ++w->offMain;
    w->last.store(value);
    ++w->calls;
}

} // namespace

TEST(ParameterListenerConcurrency, SetsFromAnotherThreadStopAtRemovalAndDestruction)
{
    tu::registerTestUnits();
    std::unique_ptr<Unit> unit;
    ASSERT_EQ(Registry::shared().open(tu::gain, unit), status::ok);
    const ParameterAddress gain{unit.get(), tu::param::gain, Scope::global, 0};

    Watch onMain, removedOnMain, immediate, destroyed;
    onMain.mainOnly = removedOnMain.mainOnly = destroyed.mainOnly = true;
    std::unique_ptr<ParameterListener> mainLoop, mainLoopRemoved, direct, mainLoopDestroyed;
    ASSERT_EQ(ParameterListener::create(&watch, &onMain, Dispatch::mainRunLoop, 0.001, mainLoop), status::ok);
    ASSERT_EQ(ParameterListener::create(&watch, &removedOnMain, Dispatch::mainRunLoop, 0, mainLoopRemoved),
              status::ok);
    ASSERT_EQ(ParameterListener::create(&watch, &immediate, Dispatch::immediate, 0, direct), status::ok);
    ASSERT_EQ(ParameterListener::create(&watch, &destroyed, Dispatch::mainRunLoop, 0, mainLoopDestroyed),
              status::ok);
    int object = 0;
    ASSERT_EQ(mainLoop->addParameter(&object, gain), status::ok);
    ASSERT_EQ(mainLoopRemoved->addParameter(&object, gain), status::ok);
    ASSERT_EQ(direct->addParameter(&object, gain), status::ok);
    ASSERT_EQ(mainLoopDestroyed->addParameter(&object, gain), status::ok);

    // The setter also adds and removes a registration of its own as it goes.
    std::unique_ptr<ParameterListener> churn;
    Watch churned;
    std::thread([&] { ParameterListener::create(&watch, &churned, Dispatch::immediate, 0, churn); }).join();
    ASSERT_NE(churn, nullptr);

    // Sets until told to stop, then one last value.
    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    std::thread setter([&] {
        for (int i = 1; !stop.load(); ++i) {
            if (i % 64 == 0)
                churn->addParameter(&object, gain);
            setParameterAndNotify(nullptr, nullptr, gain, float(i % 4000) / 1000.0f);
            if (i % 64 == 32)
                churn->removeParameter(&object, gain);
            done.store(i);
        }
        setParameterAndNotify(nullptr, nullptr, gain, 3.5f);
    });
    // Main thread: pump, and take listeners away while the setter runs.
    auto setsMore = [&](int count) {
        const int from = done.load();
        return app::runUntil([&] { return done.load() >= from + count; }, 20s);
    };
    ASSERT_TRUE(app::runUntil([&] { return onMain.calls.load() > 0 && immediate.calls.load() > 0; }, 20s));
    ASSERT_EQ(direct->removeParameter(&object, gain), status::ok);
    immediate.gone.store(true);
    ASSERT_EQ(mainLoopRemoved->removeParameter(&object, gain), status::ok);
    removedOnMain.gone.store(true);
    ASSERT_TRUE(setsMore(2000));
    mainLoopDestroyed.reset();
    destroyed.gone.store(true);
    direct.reset();
    ASSERT_TRUE(setsMore(2000));
    stop.store(true);
    setter.join();
    EXPECT_TRUE(app::runUntil([&] { return onMain.last.load() == 3.5f; }, 5s));
    app::runFor(20ms);

    EXPECT_GT(churned.calls.load(), 0);
    for (const Watch* w : {&onMain, &removedOnMain, &immediate, &destroyed, &churned}) {
        EXPECT_EQ(w->late.load(), 0);
        EXPECT_EQ(w->offMain.load(), 0);
    }
    EXPECT_EQ(onMain.last.load(), 3.5f);
    mainLoop.reset();
    churn.reset();
}

// A render thread moves a mapped parameter over and over (a controller turned
// while the unit plays) while the main loop announces the moves and a second
// listener comes and goes: announcements arrive on the main thread only, end
// with the last value, and none reaches a registration once it is removed.
TEST(ParameterListenerConcurrency, MovesMadeInRendersOnAnotherThreadAreAnnouncedOnTheMainThread)
{
    std::unique_ptr<Unit> fx;
    ASSERT_EQ(tu::openMappedStateUnit(7, fx), status::ok);
    const ParameterAddress amount{fx.get(), tu::param::amount, Scope::global, 0};

    Watch steady, coming;
    steady.mainOnly = coming.mainOnly = true;
    std::unique_ptr<ParameterListener> listener, other;
    ASSERT_EQ(ParameterListener::create(&watch, &steady, Dispatch::mainRunLoop, 0.005, listener), status::ok);
    int object = 0;
    ASSERT_EQ(listener->addParameter(&object, amount), status::ok);

    std::atomic<bool> stop{false};
    std::atomic<int> renders{0};
    std::thread renderer([&] {
        AudioBuffer buffer{};
        BufferList list{1, &buffer};
        TimeStamp ts;
        auto play = [&](std::uint32_t value) {
            fx->midiEvent(0xB0, 7, value, 0);
            buffer.data = nullptr;
            RenderFlags flags = 0;
            ts.sampleTime = double(renders.load()) * 64;
            ts.flags = timeStampFlags::sampleTimeValid;
            fx->render(&flags, ts, 0, 64, list);
            ++renders;
        };
        for (std::uint32_t i = 0; !stop.load(); ++i)
            play(i % 127);
        play(127);
    });
    auto rendersMore = [&](int count) {
        const int from = renders.load();
        return app::runUntil([&] { return renders.load() >= from + count; }, 20s);
    };
    for (int round = 0; round < 10; ++round) {
        ASSERT_EQ(ParameterListener::create(&watch, &coming, Dispatch::mainRunLoop, 0, other), status::ok);
        coming.gone.store(false);
        ASSERT_EQ(other->addParameter(&object, amount), status::ok);
        const int heard = coming.calls.load();
        ASSERT_TRUE(app::runUntil([&] { return coming.calls.load() > heard; }, 20s));
        other.reset();
        coming.gone.store(true);
        ASSERT_TRUE(rendersMore(200));
    }
    stop.store(true);
    renderer.join();
    EXPECT_TRUE(app::runUntil([&] { return steady.last.load() == 1.0f; }, 5s));

    EXPECT_GT(steady.calls.load(), 0);
    EXPECT_GT(coming.calls.load(), 0);
    for (const Watch* w : {&steady, &coming}) {
        EXPECT_EQ(w->late.load(), 0);
        EXPECT_EQ(w->offMain.load(), 0);
    }
    listener.reset();
    ASSERT_EQ(fx->uninitialize(), status::ok);
}
