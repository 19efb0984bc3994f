// Parameter listeners: set-and-notify reaches every registration of the parameter
// but the sender's, once per batch on the main loop or at once on the setting
// thread; removal and destruction stop calls; linear positions map onto
// parameter values along the display curve.
#include "platform/audiounit/ParameterListener.h"

#include "platform/app/RunLoop.h"
#include "platform/audiounit/Registry.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using namespace korvo;
using namespace korvo::au;
namespace tu = korvo::testunits;
using namespace std::chrono_literals;
using Dispatch = ParameterListener::Dispatch;

namespace {

// One run of record(), kept whole so that a test can check order, address, value and calling
// thread once the calls are over. The object pointer is a borrowed tag.
struct Call {
    void* refCon;
    void* object;
    ParameterAddress parameter;
    Float32 value;
    std::thread::id thread;
};

// Listeners built by make() carry this fixture as their refCon, so they must not outlive it; the
// tests hold them as locals, which die before the fixture does. The calls vector has no lock, so a
// test that sets from another thread joins that thread before it reads the vector.
class ParameterListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tu::registerTestUnits();
        ASSERT_EQ(Registry::shared().open(tu::biquad, unit), status::ok);
        // A second instance of the same unit type: it has the same parameter ids at another unit
        // pointer, which lets a test show that a registration is matched by unit and not by id
        // alone.
        ASSERT_EQ(Registry::shared().open(tu::biquad, other), status::ok);
        cutoff = {unit.get(), tu::param::frequency, Scope::global, 0};
        q = {unit.get(), tu::param::q, Scope::global, 0};
    }

    // Static so that it can serve as a plain procedure; the fixture comes back through refCon. The
    // call is stored before the hook runs, so it is counted even if the hook destroys the
    // listener. The hook receives a reference into calls, valid until the vector next grows, so a
    // hook that causes another recorded call must not use it afterwards.
    static void record(void* refCon, void* object, const ParameterAddress& parameter, Float32 value)
    {
        auto* self = static_cast<ParameterListenerTest*>(refCon);
        self->calls.push_back({refCon, object, parameter, value, std::this_thread::get_id()});
        if (self->onCall)
            self->onCall(self->calls.back());
    }

    // Uses EXPECT because the ASSERT macros need a function returning void. After a failed
    // creation the test goes on with whatever pointer is in l, which starts out null.
    std::unique_ptr<ParameterListener> make(Dispatch dispatch = Dispatch::mainRunLoop, double interval = 0)
    {
        std::unique_ptr<ParameterListener> l;
        EXPECT_EQ(ParameterListener::create(&record, this, dispatch, interval, l), status::ok);
        return l;
    }

    // Stops at the first moment there are enough calls, or after five seconds, so surplus calls go
    // unnoticed here. Tests that need an exact count call settle() next and then compare.
    bool waitFor(std::size_t count) { return app::runUntil([&] { return calls.size() >= count; }, 5s); }
    // Lets anything still queued arrive.
    void settle() { app::runFor(30ms); }

    // The objects in call order, so that one vector comparison checks who was called, how often
    // and in what sequence.
    std::vector<void*> objects() const
    {
        std::vector<void*> out;
        for (const Call& c : calls)
            out.push_back(c.object);
        return out;
    }

    Float32 valueOf(const ParameterAddress& p)
    {
        // Starts below the cut-off's range of 10 to 20000, so a read that leaves v untouched fails
        // the caller's comparison as well.
        Float32 v = -1;
        EXPECT_EQ(p.unit->getParameter(p.id, p.scope, p.element, v), status::ok);
        return v;
    }

    std::unique_ptr<Unit> unit, other;
    ParameterAddress cutoff, q;
    std::vector<Call> calls;
    // Optional extra step inside record(). A hook that captures a test's locals by reference has
    // to be cleared before those locals go out of scope.
    std::function<void(const Call&)> onCall;
    // Used for their addresses, as distinct object tags for registrations; the numbers in them
    // play no part.
    int a1 = 0, a2 = 0, b1 = 0;
};

} // namespace

TEST_F(ParameterListenerTest, CreationAndRegistrationCheckTheirArguments)
{
    struct Case {
        ParameterListener::Proc proc;
        double interval;
    } bad[] = {
        {nullptr, 0},
        {&record, -0.1},
        {&record, std::numeric_limits<double>::quiet_NaN()},
        {&record, std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : bad) {
        // The interval is checked for immediate dispatch too, so each bad pair is tried with both
        // kinds.
        for (Dispatch d : {Dispatch::mainRunLoop, Dispatch::immediate}) {
            std::unique_ptr<ParameterListener> l;
            EXPECT_EQ(ParameterListener::create(c.proc, this, d, c.interval, l), status::badArgument) << c.interval;
            EXPECT_EQ(l, nullptr);
        }
    }

    // Main-loop listeners belong to the main thread; immediate ones to any.
    Status mainLoop = 0, immediate = -1;
    // Both results start at values other than the ones expected, so neither check can pass unless
    // the thread assigned them. The join makes them readable here. The immediate listener is also
    // destroyed on that thread, when the lambda's l goes out of scope.
    std::thread([&] {
        std::unique_ptr<ParameterListener> l;
        mainLoop = ParameterListener::create(&record, this, Dispatch::mainRunLoop, 0, l);
        immediate = ParameterListener::create(&record, this, Dispatch::immediate, 0, l);
    }).join();
    EXPECT_EQ(mainLoop, status::cannotDoInCurrentContext);
    EXPECT_EQ(immediate, status::ok);

    auto l = make(Dispatch::mainRunLoop, 0.25);
    EXPECT_EQ(l->dispatch(), Dispatch::mainRunLoop);
    EXPECT_EQ(l->interval(), 0.25);
    EXPECT_EQ(l->addParameter(&a1, {nullptr, 0, Scope::global, 0}), status::badArgument);
    // Removing something that was not registered is an error, not a silent success.
    EXPECT_EQ(l->removeParameter(&a1, cutoff), status::badArgument);
    EXPECT_EQ(l->addParameter(&a1, cutoff), status::ok);
    EXPECT_EQ(l->addParameter(&a1, cutoff), status::ok); // kept once
    // A registration is the pair of object and address: the same address under another object is
    // not found.
    EXPECT_EQ(l->removeParameter(&a2, cutoff), status::badArgument);
    EXPECT_EQ(l->removeParameter(&a1, cutoff), status::ok);
    // The address was added twice but stored once, so the single removal above used it up and this
    // one fails.
    EXPECT_EQ(l->removeParameter(&a1, cutoff), status::badArgument);

    EXPECT_EQ(setParameterAndNotify(nullptr, nullptr, {nullptr, 0, Scope::global, 0}, 1), status::badArgument);
    EXPECT_EQ(notifyParameterListeners(nullptr, nullptr, {nullptr, 0, Scope::global, 0}), status::badArgument);
}

TEST_F(ParameterListenerTest, EveryRegistrationButTheSendersHearsOncePerSetOnTheMainLoop)
{
    auto a = make();
    auto b = make();
    ASSERT_EQ(a->addParameter(&a1, cutoff), status::ok);
    ASSERT_EQ(a->addParameter(&a2, cutoff), status::ok);
    ASSERT_EQ(b->addParameter(&b1, cutoff), status::ok);
    // The same object on another parameter: if this registration were wrongly reached, an extra a1
    // would turn up in the lists below.
    ASSERT_EQ(a->addParameter(&a1, q), status::ok); // other parameters stay quiet
    ASSERT_EQ(b->addParameter(&b1, {other.get(), tu::param::frequency, Scope::global, 0}), status::ok);

    // Both listeners share one refCon, so the object tags are what tells their calls apart. With
    // sender a and no object, a1 and a2 both drop out and b1 remains; with sender a and object a1,
    // a2 still hears.
    struct Case {
        const ParameterListener* sender;
        const void* senderObject;
        std::vector<void*> heard; // in the order registered
    } cases[] = {
        {nullptr, nullptr, {&a1, &a2, &b1}},
        {a.get(), nullptr, {&b1}},      // every registration of the sending listener is skipped
        {a.get(), &a1, {&a2, &b1}},     // only the sending pair is skipped
        {b.get(), &b1, {&a1, &a2}},
        {nullptr, &a1, {&a1, &a2, &b1}}, // an object without a listener skips nothing
    };
    float value = 100;
    for (const Case& c : cases) {
        calls.clear();
        // Each case sets a different value, 150 for the first up to 350 for the fifth, so a call
        // left over from an earlier case would show by its value.
        value += 50;
        ASSERT_EQ(setParameterAndNotify(c.sender, c.senderObject, cutoff, value), status::ok);
        EXPECT_EQ(valueOf(cutoff), value);
        EXPECT_TRUE(calls.empty()); // never on the setting thread's call
        // Waiting ends as soon as the expected number is reached; the settling after it gives a
        // wrongly notified sender time to show up before the lists are compared.
        ASSERT_TRUE(waitFor(c.heard.size()));
        settle();
        EXPECT_EQ(objects(), c.heard) << value;
        for (const Call& call : calls) {
            EXPECT_EQ(call.refCon, this);
            EXPECT_EQ(call.parameter, cutoff);
            EXPECT_EQ(call.value, value);
            EXPECT_EQ(call.thread, std::this_thread::get_id());
        }
    }

    // A value the unit refuses is not announced.
    calls.clear();
    // The biquad has no parameter 77, so the set fails. The unit's own error is returned, and the
    // notification must not follow.
    EXPECT_EQ(setParameterAndNotify(nullptr, nullptr, {unit.get(), 77, Scope::global, 0}, 1), status::invalidParameter);
    settle();
    EXPECT_TRUE(calls.empty());
}

TEST_F(ParameterListenerTest, SetsWithinABatchArriveOnceWithTheLatestValue)
{
    // Coalescing must hold both with no interval and with one of 20 ms. Four sets are made, 200,
    // 300 and 400 on the cut-off and 2 on q, and two calls come out: the cut-off with 400, then q
    // with 2.
    for (double interval : {0.0, 0.02}) {
        calls.clear();
        auto l = make(Dispatch::mainRunLoop, interval);
        ASSERT_EQ(l->addParameter(&a1, cutoff), status::ok);
        ASSERT_EQ(l->addParameter(&a1, q), status::ok);
        for (float v : {200.0f, 300.0f, 400.0f})
            ASSERT_EQ(setParameterAndNotify(nullptr, nullptr, cutoff, v), status::ok);
        ASSERT_EQ(setParameterAndNotify(nullptr, nullptr, q, 2.0f), status::ok);
        ASSERT_TRUE(waitFor(2));
        settle();
        // An ASSERT, since the lines below index into calls. More than two would mean that the
        // intermediate 200 or 300 had been delivered on its own.
        ASSERT_EQ(calls.size(), 2u) << interval;
        EXPECT_EQ(calls[0].parameter, cutoff);
        EXPECT_EQ(calls[0].value, 400.0f);
        EXPECT_EQ(calls[1].parameter, q);
        EXPECT_EQ(calls[1].value, 2.0f);

        // The next batch is delivered again.
        ASSERT_EQ(setParameterAndNotify(nullptr, nullptr, cutoff, 500.0f), status::ok);
        // Two calls from the first batch plus this one make three, which shows that delivering a
        // batch does not use up the registration.
        ASSERT_TRUE(waitFor(3));
        EXPECT_EQ(calls[2].value, 500.0f);
    }
}

TEST_F(ParameterListenerTest, ImmediateListenersAreCalledOnTheSettingThread)
{
    auto l = make(Dispatch::immediate);
    ASSERT_EQ(l->addParameter(&a1, cutoff), status::ok);
    ASSERT_EQ(l->addParameter(&a2, cutoff), status::ok);
    std::thread::id setter;
    // Taken on the setting thread before it ends. This test does not run the main loop, so calls
    // counted here can only have been made inside the sets themselves.
    std::size_t seenBeforeReturn = 0;
    std::thread([&] {
        setter = std::this_thread::get_id();
        setParameterAndNotify(nullptr, nullptr, cutoff, 250.0f);
        setParameterAndNotify(nullptr, nullptr, cutoff, 260.0f); // not coalesced
        // Names l and a1 as the sender, so a2 alone hears it. The total is 2 + 2 + 1 = 5 calls,
        // with 250 at indexes 0 and 1, 260 at 2 and 3, and 270 at 4.
        setParameterAndNotify(l.get(), &a1, cutoff, 270.0f);
        seenBeforeReturn = calls.size();
    }).join();
    ASSERT_EQ(seenBeforeReturn, 5u);
    EXPECT_EQ(objects(), (std::vector<void*>{&a1, &a2, &a1, &a2, &a2}));
    EXPECT_EQ(calls[2].value, 260.0f);
    EXPECT_EQ(calls[4].value, 270.0f);
    for (const Call& c : calls)
        EXPECT_EQ(c.thread, setter);
}

TEST_F(ParameterListenerTest, RemovalAndDestructionStopCalls)
{
    // Removed while a value is pending: nothing arrives.
    auto l = make();
    ASSERT_EQ(l->addParameter(&a1, cutoff), status::ok);
    ASSERT_EQ(l->addParameter(&a2, cutoff), status::ok);
    ASSERT_EQ(setParameterAndNotify(nullptr, nullptr, cutoff, 300), status::ok);
    // The value is already queued for both objects at this point, so the removal has to take
    // effect at delivery and not just for later sets.
    ASSERT_EQ(l->removeParameter(&a1, cutoff), status::ok);
    ASSERT_TRUE(waitFor(1));
    settle();
    EXPECT_EQ(objects(), std::vector<void*>{&a2});

    // Destroyed while a value is pending: nothing arrives.
    calls.clear();
    ASSERT_EQ(setParameterAndNotify(nullptr, nullptr, cutoff, 310), status::ok);
    l.reset();
    settle();
    EXPECT_TRUE(calls.empty());
    // With its last listener gone, setting the parameter still succeeds; having nobody to tell is
    // not an error.
    EXPECT_EQ(setParameterAndNotify(nullptr, nullptr, cutoff, 320), status::ok);
    settle();
    EXPECT_TRUE(calls.empty());

    // A procedure removing its own registration, or destroying its listener,
    // gets no further call, of either dispatch.
    for (Dispatch d : {Dispatch::mainRunLoop, Dispatch::immediate}) {
        // Four combinations: each dispatch, once with the hook removing a registration and once
        // with it destroying the listener that is calling it at that moment.
        for (bool destroy : {false, true}) {
            calls.clear();
            std::unique_ptr<ParameterListener> self = make(d);
            ASSERT_EQ(self->addParameter(&a1, cutoff), status::ok);
            ASSERT_EQ(self->addParameter(&a2, cutoff), status::ok);
            // Runs within the call for a1, while a2 is still due in the same round. The listener
            // must therefore cope with its registrations, or itself, vanishing before the
            // procedure returns.
            onCall = [&](const Call&) {
                if (destroy)
                    self.reset();
                else
                    self->removeParameter(&a2, cutoff);
            };
            ASSERT_EQ(setParameterAndNotify(nullptr, nullptr, cutoff, 400), status::ok);
            ASSERT_TRUE(waitFor(1));
            // The hook refers to self and destroy, which belong to this pass of the loop, and it
            // must not act again on the second set.
            onCall = nullptr;
            // Shows what is left after the hook: a removed a2 leaves a1 to hear 410 as its second
            // call, while a destroyed listener leaves the list at the single a1 from 400.
            ASSERT_EQ(setParameterAndNotify(nullptr, nullptr, cutoff, 410), status::ok);
            settle();
            // a1 is called first; after it a2 is gone (and, destroyed, so is a1).
            EXPECT_EQ(objects(), destroy ? std::vector<void*>{&a1} : (std::vector<void*>{&a1, &a1}))
                << int(d) << destroy;
            EXPECT_EQ(self == nullptr, destroy);
        }
    }
}

TEST_F(ParameterListenerTest, NotifyingAnyParameterReachesEveryRegistrationOfTheUnit)
{
    auto l = make();
    auto sender = make();
    ASSERT_EQ(l->addParameter(&a1, cutoff), status::ok);
    ASSERT_EQ(l->addParameter(&a2, q), status::ok);
    ASSERT_EQ(l->addParameter(&b1, {other.get(), tu::param::frequency, Scope::global, 0}), status::ok);
    // Registered for the same object and parameter as l. Since the notification names this
    // listener without an object, it is skipped as a whole; if it were not, a1 would appear twice.
    ASSERT_EQ(sender->addParameter(&a1, cutoff), status::ok);
    // Set on the unit itself and not through setParameterAndNotify, so the 1234 and 3 seen below
    // have to be read from the unit by the notification.
    ASSERT_EQ(unit->setParameter(tu::param::frequency, Scope::global, 0, 1234), status::ok);
    ASSERT_EQ(unit->setParameter(tu::param::q, Scope::global, 0, 3), status::ok);

    ASSERT_EQ(notifyParameterListeners(sender.get(), nullptr, {unit.get(), anyParameter, Scope::global, 0}),
              status::ok);
    ASSERT_TRUE(waitFor(2));
    settle();
    ASSERT_EQ(objects(), (std::vector<void*>{&a1, &a2}));
    EXPECT_EQ(calls[0].parameter, cutoff);
    EXPECT_EQ(calls[0].value, 1234.0f);
    EXPECT_EQ(calls[1].parameter, q);
    EXPECT_EQ(calls[1].value, 3.0f);

    // One parameter: its current value, without setting it.
    calls.clear();
    ASSERT_EQ(notifyParameterListeners(nullptr, nullptr, q), status::ok);
    ASSERT_TRUE(waitFor(1));
    settle();
    ASSERT_EQ(objects(), std::vector<void*>{&a2});
    EXPECT_EQ(calls[0].value, 3.0f);
}

// A controller message that a unit's MIDI mapping applies moves the parameter
// during a render, where the unit may tell nobody: the main loop announces it
// soon after to every registration, once however often it moved, with the
// latest value; a message no mapping names announces nothing.
TEST_F(ParameterListenerTest, AParameterMovedByAMappedControllerInARenderIsAnnouncedOnTheMainLoop)
{
    std::unique_ptr<Unit> fx;
    // The 7 is the controller number that the messages below use to move the amount parameter.
    ASSERT_EQ(tu::openMappedStateUnit(7, fx), status::ok);

    const ParameterAddress amount{fx.get(), tu::param::amount, Scope::global, 0};
    const ParameterAddress mode{fx.get(), tu::param::mode, Scope::global, 0};
    auto l = make(Dispatch::mainRunLoop, 0.01);
    ASSERT_EQ(l->addParameter(&a1, amount), status::ok);
    // No message here moves mode, so a call carrying it would mean that the announcement covers
    // more than what changed.
    ASSERT_EQ(l->addParameter(&a1, mode), status::ok);
    ASSERT_EQ(l->addParameter(&a2, amount), status::ok);
    double sample = 0;
    // Sends one message and renders 64 frames, so that the unit applies it within a render, then
    // advances the sample time to keep successive renders contiguous. In a MIDI status byte, 0xB0
    // is a control change on the first channel and 0xB1 one on the second. A failed ASSERT leaves
    // this lambda, not the test.
    auto play = [&](std::uint32_t status, std::uint32_t controller, std::uint32_t value) {
        std::vector<std::vector<float>> out;
        ASSERT_EQ(fx->midiEvent(status, controller, value, 0), status::ok);
        ASSERT_EQ(tu::renderToVectors(*fx, 0, 1, 64, sample, out), status::ok);
        sample += 64;
    };

    for (std::uint32_t v : {10u, 64u, 127u})
        play(0xB0, 7, v);
    // Three moves, two registrations of amount: one call each makes two. The last controller
    // value, 127, is full scale and arrives as 1.0.
    ASSERT_TRUE(waitFor(2));
    // Many times the listener's 10 ms interval, so a repeated announcement would have arrived by
    // the time the calls are compared.
    app::runFor(150ms);
    ASSERT_EQ(objects(), (std::vector<void*>{&a1, &a2}));
    for (const Call& c : calls) {
        EXPECT_EQ(c.parameter, amount);
        EXPECT_EQ(c.value, 1.0f);
    }

    // Another channel and another controller move nothing; the next move is
    // announced again.
    play(0xB1, 7, 0);
    play(0xB0, 8, 0);
    app::runFor(150ms);
    EXPECT_EQ(calls.size(), 2u);
    play(0xB0, 7, 0);
    ASSERT_TRUE(waitFor(4));
    EXPECT_EQ(calls[2].value, 0.0f);
    EXPECT_EQ(calls[3].value, 0.0f);
    // The listener goes first, while the unit it is registered on is still alive and initialised.
    l.reset();
    ASSERT_EQ(fx->uninitialize(), status::ok);
}

TEST(ParameterListenerConversion, LinearPositionsFollowTheDisplayCurve)
{
    const double e = std::exp(1.0);
    // The position is linear on the transformed scale. For the square root curve on 0..4 the
    // transformed ends are 0 and 2, half way is 1, and squaring gives 1. For the cubed one on 0..8
    // the ends are 0 and 512, an eighth is 64, and its cube root is 4. On the logarithmic
    // 20..20000, three decades, a third of the way is one decade up: 200.
    struct Case {
        std::uint32_t flags;
        float minimum, maximum, linear;
        double value;
    } cases[] = {
        {0, -10, 10, 0.25f, -5},
        {0x10000, 0, 4, 0.5f, 1},                          // square root: value = x^2
        {0x20000, 0, 4, 0.25f, 2},                         // squared: value = sqrt(x)
        {0x30000, 0, 8, 0.125f, 4},                        // cubed: value = cbrt(x)
        {0x40000, 0, 8, 0.5f, 1},                          // cube root: value = x^3
        {0x50000, 0, 1, 0.5f, std::log(1 + 0.5 * (e - 1))}, // exponential
        {0x400000, 20, 20000, 0.5f, std::sqrt(20.0 * 20000)}, // logarithmic: geometric
        {0x400000, 20, 20000, 1.0f / 3, 200},
        {0x400000, 0, 1, 0.5f, (std::exp(0.5) - 1) / (e - 1)}, // logarithmic from 0
        {0x60000, 0, 4, 0.5f, 2},                          // other combinations: linear
        {0x410000, 0, 4, 0.5f, 2},
        {0x10000 | parameterFlags::isWritable, 0, 4, 0.5f, 1}, // other flags do not matter
        {0, 0, 1, 1.5f, 1},                                // positions clamp
        {0x400000, 20, 20000, -1, 20},
        {0, 0, 1, std::numeric_limits<float>::quiet_NaN(), 0},
        {0, 5, 5, 0.5f, 5},                                // an empty range gives the minimum
        {0, 5, 1, 0.5f, 5},
    };
    for (const Case& c : cases) {
        ParameterInfo info;
        info.flags = c.flags;
        info.minValue = c.minimum;
        info.maxValue = c.maximum;
        const float v = parameterValueFromLinear(c.linear, info);
        // The tolerance grows with the value, about 0.06 at 632 and 2 at 20000, but does not
        // shrink below 1e-4 for small ones.
        EXPECT_NEAR(v, c.value, 1e-4 * std::max(1.0, std::abs(c.value))) << std::hex << c.flags << " " << c.linear;
        // The way back is checked where it exists: a clamped position or an empty range has lost
        // the input, and a NaN fails both comparisons with linear.
        if (c.maximum > c.minimum && c.linear >= 0 && c.linear <= 1) {
            EXPECT_NEAR(parameterValueToLinear(v, info), c.linear, 1e-5) << std::hex << c.flags;
        }
    }

    // Every curve: exact ends, monotonic both ways, inverse of each other.
    for (std::uint32_t flags : {0x0u, 0x10000u, 0x20000u, 0x30000u, 0x40000u, 0x50000u, 0x400000u}) {
        // The ranges start at zero, cross zero and stay above it, since roots and logarithms treat
        // these differently.
        for (auto [lo, hi] : {std::pair{0.0f, 1.0f}, std::pair{-24.0f, 6.0f}, std::pair{0.1f, 20.0f}}) {
            ParameterInfo info;
            info.flags = flags;
            info.minValue = lo;
            info.maxValue = hi;
            // Compared exactly, because rounding in the curve must not keep a control from
            // reaching its end values.
            EXPECT_EQ(parameterValueFromLinear(0, info), lo) << std::hex << flags;
            EXPECT_EQ(parameterValueFromLinear(1, info), hi) << std::hex << flags;
            EXPECT_EQ(parameterValueToLinear(lo, info), 0.0f) << std::hex << flags;
            EXPECT_EQ(parameterValueToLinear(hi, info), 1.0f) << std::hex << flags;
            // Values outside the range clamp to the nearest end instead of extrapolating.
            EXPECT_EQ(parameterValueToLinear(hi + 100, info), 1.0f);
            EXPECT_EQ(parameterValueToLinear(lo - 100, info), 0.0f);
            float lastValue = lo, lastLinear = 0;
            for (int i = 1; i <= 128; ++i) {
                const float x = float(i) / 128;
                const float v = parameterValueFromLinear(x, info);
                const float back = parameterValueToLinear(v, info);
                // Equal neighbours are allowed, as rounding to float may merge two steps; going
                // backwards is not.
                EXPECT_GE(v, lastValue) << std::hex << flags << " " << x;
                EXPECT_GE(back, lastLinear) << std::hex << flags << " " << x;
                // The round trip is compared in parameter units, with a tolerance scaled to the
                // range: 3e-4 for -24..6.
                EXPECT_NEAR(parameterValueFromLinear(back, info), v, 1e-5 * (hi - lo)) << std::hex << flags << " " << x;
                lastValue = v;
                lastLinear = back;
            }
        }
    }
}

// These overloads take an address and fetch the range from the unit. Half way through 10..20000 is
// 10 + 0.5 * 19990 = 10005.
TEST_F(ParameterListenerTest, ConversionOfAUnitsParameterReadsItsRange)
{
    // Cut-off 10..20000 Hz, linear display; resonance 0.1..20.
    EXPECT_NEAR(parameterValueFromLinear(0.5f, cutoff), 10005.0f, 1e-2);
    EXPECT_EQ(parameterValueFromLinear(1.0f, q), 20.0f);
    EXPECT_NEAR(parameterValueToLinear(10005.0f, cutoff), 0.5f, 1e-6);
    // Without such a parameter the input comes back.
    EXPECT_EQ(parameterValueFromLinear(0.5f, {unit.get(), 99, Scope::global, 0}), 0.5f);
    // A null unit is tolerated here, unlike in setParameterAndNotify, and the 7 is returned
    // without being clamped to 0..1.
    EXPECT_EQ(parameterValueToLinear(7.0f, {nullptr, 0, Scope::global, 0}), 7.0f);
}
