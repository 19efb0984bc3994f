#include "platform/audiounit/ParameterListener.h"

#include "platform/app/MainThread.h"
#include "platform/app/RunLoop.h"
#include "platform/app/Timer.h"
#include "platform/audiounit/Unit.h"
#include "platform/core/Value.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <tuple>
#include <utility>
#include <vector>

namespace korvo::au {

namespace {

struct Registration {
    const ParameterListener* owner = nullptr;
    ParameterListener::Core* core = nullptr; // valid while registered, and during a call into it
    void* object = nullptr;
    ParameterAddress address;
    std::atomic<bool> removed{false};
    std::atomic<bool> pending{false};        // main-loop delivery: a value waits
    std::atomic<Float32> value{0};           // main-loop delivery: the latest value
    std::atomic<std::uint32_t> calls{0};     // calls into the procedure in progress
};

using RegistrationPtr = std::shared_ptr<Registration>;

using Key = std::tuple<std::uintptr_t, ParameterID, std::uint32_t, Element>;

Key keyOf(const ParameterAddress& p)
{
    return {reinterpret_cast<std::uintptr_t>(p.unit), p.id, static_cast<std::uint32_t>(p.scope), p.element};
}

// Every registration of every listener, by parameter, in the order added.
struct Table {
    std::mutex mutex;
    std::map<Key, std::vector<RegistrationPtr>> byParameter;

    void erase(const RegistrationPtr& r)
    {
        const auto it = byParameter.find(keyOf(r->address));
        if (it == byParameter.end())
            return;
        std::erase(it->second, r);
        if (it->second.empty())
            byParameter.erase(it);
    }
};

// Never destroyed: threads that outlive static destruction (MIDI) may still notify.
Table& table()
{
    static Table* shared = new Table;
    return *shared;
}

// The calls into procedures running on this thread, innermost first, so that a
// removal from inside a procedure does not wait for itself.
struct CallFrame {
    const Registration* registration;
    CallFrame* outer;
};
thread_local CallFrame* innermostCall = nullptr;

// Main thread: the poll for parameters units changed while rendering runs
// while any main-loop listener exists.
void renderedChangesPollAcquire();
void renderedChangesPollRelease();

bool skipped(const Registration& r, const ParameterListener* sender, const void* senderObject)
{
    return sender && r.owner == sender && (!senderObject || r.object == senderObject);
}

// Blocks until no call into `r` runs on another thread. `r` is already marked
// removed, so no new call begins.
void waitForCalls(Registration& r)
{
    std::uint32_t mine = 0;
    for (const CallFrame* f = innermostCall; f; f = f->outer)
        if (f->registration == &r)
            ++mine;
    for (;;) {
        const std::uint32_t n = r.calls.load();
        if (n <= mine)
            return;
        r.calls.wait(n);
    }
}

} // namespace

struct ParameterListener::Core : std::enable_shared_from_this<ParameterListener::Core> {
    Proc proc = nullptr;
    void* refCon = nullptr;
    Dispatch dispatch = Dispatch::mainRunLoop;
    double interval = 0;

    app::LifetimeGuard guard;          // queued calls to arm() die with the listener
    std::unique_ptr<app::Timer> timer; // main thread; main-loop delivery with an interval only

    std::vector<RegistrationPtr> registrations; // in the order added; guarded by table().mutex
    std::atomic<bool> scheduled{false};

    // Calls the procedure for `r` unless it has been removed. The count of calls
    // in progress is raised before `removed` is read, and a removal marks
    // `removed` before it reads the count: one of them sees the other.
    static void call(Registration& r, Float32 value)
    {
        r.calls.fetch_add(1);
        if (!r.removed.load()) {
            CallFrame frame{&r, innermostCall};
            innermostCall = &frame;
            r.core->proc(r.core->refCon, r.object, r.address, value);
            innermostCall = frame.outer;
        }
        r.calls.fetch_sub(1);
        r.calls.notify_all();
    }

    // With the table locked: a value waits for main-loop delivery.
    void schedule()
    {
        if (scheduled.exchange(true))
            return;
        app::performOnMainThread(guard, [self = shared_from_this()] { self->arm(); });
    }

    // Main thread: delivers after the interval (at once for an interval of 0).
    void arm()
    {
        if (!timer) {
            deliver();
            return;
        }
        if (!timer->isActive())
            timer->start();
    }

    // Main thread.
    void deliver()
    {
        // A procedure may destroy the listener; the core stays until the sweep ends.
        const std::shared_ptr<Core> self = shared_from_this();
        // From here on a new value schedules another delivery; this sweep may
        // take it already, and that delivery then finds nothing to do.
        scheduled.store(false);
        std::vector<RegistrationPtr> snapshot;
        {
            std::lock_guard lock(table().mutex);
            snapshot = registrations;
        }
        for (const RegistrationPtr& r : snapshot) {
            if (!r->pending.exchange(false, std::memory_order_acquire))
                continue;
            call(*r, r->value.load(std::memory_order_relaxed));
        }
    }
};

ParameterListener::ParameterListener(Proc proc, void* refCon, Dispatch dispatch, double interval)
    : core_(std::make_shared<Core>())
{
    core_->proc = proc;
    core_->refCon = refCon;
    core_->dispatch = dispatch;
    core_->interval = interval;
    if (dispatch == Dispatch::mainRunLoop && interval > 0) {
        Core* core = core_.get(); // the timer belongs to the core and goes before it
        core_->timer = std::make_unique<app::Timer>(app::Timer::Interval(interval), app::Timer::Mode::oneShot,
                                                    [core] { core->deliver(); });
    }
}

Status ParameterListener::create(Proc proc, void* refCon, Dispatch dispatch, double interval,
                                 std::unique_ptr<ParameterListener>& out)
{
    if (!proc || !std::isfinite(interval) || interval < 0)
        return status::badArgument;
    if (dispatch != Dispatch::mainRunLoop && dispatch != Dispatch::immediate)
        return status::badArgument;
    if (dispatch == Dispatch::mainRunLoop && !app::isMainThread())
        return status::cannotDoInCurrentContext;
    out.reset(new ParameterListener(proc, refCon, dispatch, interval));
    if (dispatch == Dispatch::mainRunLoop)
        renderedChangesPollAcquire();
    return status::ok;
}

ParameterListener::~ParameterListener()
{
    core_->guard.invalidate();
    core_->timer.reset();
    std::vector<RegistrationPtr> all;
    {
        std::lock_guard lock(table().mutex);
        all.swap(core_->registrations);
        for (const RegistrationPtr& r : all) {
            r->removed.store(true);
            table().erase(r);
        }
    }
    for (const RegistrationPtr& r : all)
        waitForCalls(*r);
    if (core_->dispatch == Dispatch::mainRunLoop)
        renderedChangesPollRelease();
}

Status ParameterListener::addParameter(void* object, const ParameterAddress& parameter)
{
    if (!parameter.unit)
        return status::badArgument;
    auto r = std::make_shared<Registration>();
    r->owner = this;
    r->core = core_.get();
    r->object = object;
    r->address = parameter;
    std::lock_guard lock(table().mutex);
    for (const RegistrationPtr& existing : core_->registrations)
        if (existing->object == object && existing->address == parameter)
            return status::ok;
    core_->registrations.push_back(r);
    table().byParameter[keyOf(parameter)].push_back(std::move(r));
    return status::ok;
}

Status ParameterListener::removeParameter(void* object, const ParameterAddress& parameter)
{
    RegistrationPtr r;
    {
        std::lock_guard lock(table().mutex);
        auto& list = core_->registrations;
        const auto it = std::find_if(list.begin(), list.end(), [&](const RegistrationPtr& e) {
            return e->object == object && e->address == parameter;
        });
        if (it == list.end())
            return status::badArgument;
        r = *it;
        list.erase(it);
        r->removed.store(true);
        table().erase(r);
    }
    waitForCalls(*r);
    return status::ok;
}

ParameterListener::Dispatch ParameterListener::dispatch() const noexcept { return core_->dispatch; }
double ParameterListener::interval() const noexcept { return core_->interval; }

// ---------------------------------------------------------------------------

namespace {

// Notifies the registrations of `parameter` (of the whole unit for anyParameter)
// but the sender's. `value` null: each registration's current value.
Status notify(const ParameterListener* sender, const void* senderObject, const ParameterAddress& parameter,
              const Float32* value)
{
    if (!parameter.unit)
        return status::badArgument;
    // Immediate deliveries run after the table is unlocked, so that a procedure
    // may set parameters and add or remove registrations itself.
    std::vector<std::pair<RegistrationPtr, Float32>> now;
    {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        auto visit = [&](const std::vector<RegistrationPtr>& list) {
            for (const RegistrationPtr& r : list) {
                if (skipped(*r, sender, senderObject))
                    continue;
                Float32 v = 0;
                if (value)
                    v = *value;
                else if (r->address.unit->getParameter(r->address.id, r->address.scope, r->address.element, v) !=
                         status::ok)
                    continue;
                if (r->core->dispatch == ParameterListener::Dispatch::immediate) {
                    now.emplace_back(r, v);
                } else {
                    r->value.store(v, std::memory_order_relaxed);
                    r->pending.store(true, std::memory_order_release);
                    r->core->schedule();
                }
            }
        };
        if (parameter.id == anyParameter) {
            const auto unitKey = reinterpret_cast<std::uintptr_t>(parameter.unit);
            for (auto it = t.byParameter.lower_bound(Key{unitKey, 0, 0, 0});
                 it != t.byParameter.end() && std::get<0>(it->first) == unitKey; ++it)
                visit(it->second);
        } else if (const auto it = t.byParameter.find(keyOf(parameter)); it != t.byParameter.end()) {
            visit(it->second);
        }
    }
    for (auto& [r, v] : now)
        ParameterListener::Core::call(*r, v);
    return status::ok;
}

} // namespace

Status setParameterAndNotify(const ParameterListener* sender, const void* senderObject,
                             const ParameterAddress& parameter, Float32 value, std::uint32_t bufferOffset)
{
    if (!parameter.unit)
        return status::badArgument;
    if (const Status s =
            parameter.unit->setParameter(parameter.id, parameter.scope, parameter.element, value, bufferOffset);
        s != status::ok)
        return s;
    // Everyone hears the value the unit took, which may not be the one given
    // (a toggle takes one of its ends, a stepped control a whole step).
    Float32 held = value;
    if (parameter.unit->getParameter(parameter.id, parameter.scope, parameter.element, held) == status::ok)
        value = held;
    return notify(sender, senderObject, parameter, &value);
}

Status notifyParameterListeners(const ParameterListener* sender, const void* senderObject,
                                const ParameterAddress& parameter)
{
    return notify(sender, senderObject, parameter, nullptr);
}

// ---------------------------------------------------------------------------
// Parameters changed while rendering: a unit marks them (it may tell nobody
// on the render thread), and this poll takes the marks of every unit that has
// registrations and notifies each parameter once with its current value.

namespace {

constexpr app::Timer::Interval kRenderedChangesPollInterval{0.04};

struct RenderedChangesPoll {
    int mainLoopListeners = 0;
    std::unique_ptr<app::Timer> timer;
};

// Main thread only. Never destroyed, as the table.
RenderedChangesPoll& renderedChangesPoll()
{
    static RenderedChangesPoll* shared = new RenderedChangesPoll;
    return *shared;
}

void sweepRenderedChanges()
{
    struct Taken {
        Unit* unit = nullptr;
        std::vector<ParameterAddress> addresses;
    } taken;
    {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        Unit* previous = nullptr;
        // The table is ordered by unit: each unit's registrations are adjacent.
        for (const auto& [key, list] : t.byParameter) {
            if (list.empty() || list.front()->address.unit == previous)
                continue;
            previous = taken.unit = list.front()->address.unit;
            taken.unit->takeRenderedParameterChanges(
                [](void* context, ParameterID id, Scope scope, Element element) {
                    auto* into = static_cast<Taken*>(context);
                    into->addresses.push_back({into->unit, id, scope, element});
                },
                &taken);
        }
    }
    for (const ParameterAddress& a : taken.addresses)
        notify(nullptr, nullptr, a, nullptr);
}

void renderedChangesPollAcquire()
{
    RenderedChangesPoll& poll = renderedChangesPoll();
    if (poll.mainLoopListeners++ == 0)
        poll.timer = app::Timer::repeating(kRenderedChangesPollInterval, &sweepRenderedChanges);
}

void renderedChangesPollRelease()
{
    RenderedChangesPoll& poll = renderedChangesPoll();
    if (--poll.mainLoopListeners == 0)
        poll.timer.reset();
}

} // namespace

// ---------------------------------------------------------------------------

namespace {

constexpr double eMinusOne = std::numbers::e - 1.0;

} // namespace

Float32 parameterValueFromLinear(Float32 linear, const ParameterInfo& info) noexcept
{
    const double lo = info.minValue;
    const double hi = info.maxValue;
    if (!(hi > lo) || !(linear > 0))
        return info.minValue;
    if (linear >= 1)
        return info.maxValue;
    const double x = linear;
    double n = x;
    switch (info.flags & parameterDisplay::mask) {
    case parameterDisplay::squareRoot:
        n = x * x;
        break;
    case parameterDisplay::squared:
        n = std::sqrt(x);
        break;
    case parameterDisplay::cubed:
        n = std::cbrt(x);
        break;
    case parameterDisplay::cubeRoot:
        n = x * x * x;
        break;
    case parameterDisplay::exponential:
        n = std::log1p(x * eMinusOne);
        break;
    case parameterDisplay::logarithmic:
        if (lo > 0)
            return static_cast<Float32>(std::clamp(lo * std::pow(hi / lo, x), lo, hi));
        n = std::expm1(x) / eMinusOne;
        break;
    default:
        break;
    }
    return static_cast<Float32>(std::clamp(lo + n * (hi - lo), lo, hi));
}

Float32 parameterValueToLinear(Float32 value, const ParameterInfo& info) noexcept
{
    const double lo = info.minValue;
    const double hi = info.maxValue;
    if (!(hi > lo) || !(value > info.minValue))
        return 0;
    if (value >= info.maxValue)
        return 1;
    const double v = value;
    const double n = (v - lo) / (hi - lo);
    double x = n;
    switch (info.flags & parameterDisplay::mask) {
    case parameterDisplay::squareRoot:
        x = std::sqrt(n);
        break;
    case parameterDisplay::squared:
        x = n * n;
        break;
    case parameterDisplay::cubed:
        x = n * n * n;
        break;
    case parameterDisplay::cubeRoot:
        x = std::cbrt(n);
        break;
    case parameterDisplay::exponential:
        x = std::expm1(n) / eMinusOne;
        break;
    case parameterDisplay::logarithmic:
        x = lo > 0 ? std::log(v / lo) / std::log(hi / lo) : std::log1p(n * eMinusOne);
        break;
    default:
        break;
    }
    return static_cast<Float32>(std::clamp(x, 0.0, 1.0));
}

namespace {

bool readInfo(const ParameterAddress& p, ParameterInfo& info)
{
    return p.unit && parameterInfo(*p.unit, p.scope, p.id, info);
}

} // namespace

Float32 parameterValueFromLinear(Float32 linear, const ParameterAddress& parameter)
{
    ParameterInfo info;
    return readInfo(parameter, info) ? parameterValueFromLinear(linear, info) : linear;
}

Float32 parameterValueToLinear(Float32 value, const ParameterAddress& parameter)
{
    ParameterInfo info;
    return readInfo(parameter, info) ? parameterValueToLinear(value, info) : value;
}

} // namespace korvo::au
