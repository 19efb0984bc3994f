#include "platform/audiounit/EventListener.h"

#include "platform/app/MainThread.h"
#include "platform/app/RunLoop.h"
#include "platform/app/Timer.h"
#include "platform/audiounit/RenderDomain.h"
#include "platform/audiounit/Unit.h"
#include "platform/core/HostTime.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace korvo::au {

namespace {

struct Registration {
    std::shared_ptr<EventListener::Core> core;
    void* object = nullptr;
    UnitEvent event;
    std::atomic<bool> pending{false};
    std::atomic<bool> removed{false};
    std::atomic<std::uint64_t> hostTime{0};
};

// The gesture registrations of every listener: what notifyParameterGesture
// marks. A registration leaves the list (under the lock) before it is freed.
std::mutex& gestureMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::vector<Registration*>& gestureRegistrations()
{
    static std::vector<Registration*> list;
    return list;
}

// The property-change registrations of every listener: what the poll of
// properties changed while rendering walks. A registration leaves the list
// (under the lock) before it is freed, and before the unit it watches may go.
std::mutex& propertyMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::vector<Registration*>& propertyRegistrations()
{
    static std::vector<Registration*> list;
    return list;
}

} // namespace

struct EventListener::Core : std::enable_shared_from_this<EventListener::Core> {
    Proc proc = nullptr;
    void* refCon = nullptr;
    double interval = 0;
    double granularity = 0;

    app::LifetimeGuard guard;          // queued calls to arm() die with the listener
    std::unique_ptr<app::Timer> timer; // main thread; null once the listener is gone

    std::mutex mutex; // guards `registrations`
    std::vector<std::shared_ptr<Registration>> registrations;

    std::recursive_mutex delivery; // held on the main thread while procedures run
    std::atomic<bool> scheduled{false};

    // Any thread but a render thread: a change is waiting.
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
        std::lock_guard hold(delivery);
        // From here on a new change schedules another delivery; the sweep below
        // may take it already, and that delivery then finds nothing to do.
        scheduled.store(false);
        std::vector<std::shared_ptr<Registration>> snapshot;
        {
            std::lock_guard lock(mutex);
            snapshot = registrations;
        }
        for (const auto& r : snapshot) {
            if (r->removed.load() || !r->pending.exchange(false))
                continue;
            proc(refCon, r->object, r->event, r->hostTime.load(std::memory_order_relaxed), 0.0f);
        }
    }

    // Marks the registration changed and schedules its delivery.
    static void announce(Registration& r)
    {
        r.hostTime.store(core::hostTime(), std::memory_order_relaxed);
        r.pending.store(true);
        r.core->schedule();
    }

    // Stops every delivery to `r` (whose entry has left `registrations`).
    void retire(const std::shared_ptr<Registration>& r)
    {
        r->removed.store(true);
        if (r->event.isGesture()) {
            std::lock_guard lock(gestureMutex());
            std::erase(gestureRegistrations(), r.get());
        } else {
            {
                std::lock_guard lock(propertyMutex());
                std::erase(propertyRegistrations(), r.get());
            }
            r->event.unit->removePropertyListener(r->event.property, &Core::unitChanged, r.get());
        }
        // A call into unitChanged that began before the removal may still hold
        // the registration: it is freed once no such call can be running.
        RenderDomain::retire([keep = r] {});
        // A delivery running on the main thread ends before the caller goes on.
        std::lock_guard wait(delivery);
    }

    // The unit's property listener; any thread but a render thread.
    static void unitChanged(void* refCon, Unit*, PropertyID, Scope scope, Element element)
    {
        auto* r = static_cast<Registration*>(refCon);
        if (scope != r->event.scope || element != r->event.element || r->removed.load())
            return;
        announce(*r);
    }
};

// ---------------------------------------------------------------------------
// Properties changed while rendering: a unit marks them (it may tell nobody on
// the render thread), and this poll takes the marks of every unit that has
// property registrations and announces each marked property to them.

namespace {

constexpr app::Timer::Interval kRenderedChangesPollInterval{0.25};

struct RenderedChangesPoll {
    int listeners = 0;
    std::unique_ptr<app::Timer> timer;
};

// Main thread only. Never destroyed.
RenderedChangesPoll& renderedChangesPoll()
{
    static RenderedChangesPoll* shared = new RenderedChangesPoll;
    return *shared;
}

void sweepRenderedChanges()
{
    std::lock_guard lock(propertyMutex());
    const std::vector<Registration*>& list = propertyRegistrations();
    std::vector<Unit*> units;
    units.reserve(list.size());
    for (const Registration* r : list)
        units.push_back(r->event.unit);
    std::sort(units.begin(), units.end());
    units.erase(std::unique(units.begin(), units.end()), units.end());
    // The units are alive: a registration leaves the list before its unit may go.
    for (Unit* unit : units) {
        struct Taken {
            Unit* unit;
            const std::vector<Registration*>* list;
        } taken{unit, &list};
        unit->takeRenderedPropertyChanges(
            [](void* context, PropertyID id, Scope scope, Element element) {
                const auto* t = static_cast<const Taken*>(context);
                for (Registration* r : *t->list)
                    if (r->event.unit == t->unit && r->event.property == id && r->event.scope == scope &&
                        r->event.element == element && !r->removed.load())
                        EventListener::Core::announce(*r);
            },
            &taken);
    }
}

void renderedChangesPollAcquire()
{
    RenderedChangesPoll& poll = renderedChangesPoll();
    if (poll.listeners++ == 0)
        poll.timer = app::Timer::repeating(kRenderedChangesPollInterval, &sweepRenderedChanges);
}

void renderedChangesPollRelease()
{
    RenderedChangesPoll& poll = renderedChangesPoll();
    if (--poll.listeners == 0)
        poll.timer.reset();
}

} // namespace

EventListener::EventListener(Proc proc, void* refCon, double interval, double granularity)
    : core_(std::make_shared<Core>())
{
    core_->proc = proc;
    core_->refCon = refCon;
    core_->interval = interval;
    core_->granularity = granularity;
    if (interval > 0) {
        Core* core = core_.get(); // the timer belongs to the core and dies before it
        core_->timer = std::make_unique<app::Timer>(app::Timer::Interval(interval), app::Timer::Mode::oneShot,
                                                    [core] { core->deliver(); });
    }
    renderedChangesPollAcquire();
}

Status EventListener::create(Proc proc, void* refCon, double interval, double granularity,
                             std::unique_ptr<EventListener>& out)
{
    if (!proc || !(interval >= 0) || !(granularity >= 0) || !std::isfinite(interval) || !std::isfinite(granularity))
        return status::badArgument;
    if (!app::isMainThread())
        return status::cannotDoInCurrentContext;
    out.reset(new EventListener(proc, refCon, interval, granularity));
    return status::ok;
}

EventListener::~EventListener()
{
    core_->guard.invalidate();
    core_->timer.reset();
    std::vector<std::shared_ptr<Registration>> all;
    {
        std::lock_guard lock(core_->mutex);
        all.swap(core_->registrations);
    }
    for (const auto& r : all)
        core_->retire(r);
    renderedChangesPollRelease();
}

Status EventListener::addEventType(void* object, const UnitEvent& event)
{
    if (!event.unit || event.kind == EventKind::parameterValueChange)
        return status::badArgument;
    auto r = std::make_shared<Registration>();
    r->core = core_;
    r->object = object;
    r->event = event;
    {
        std::lock_guard lock(core_->mutex);
        for (const auto& existing : core_->registrations)
            if (existing->object == object && existing->event == event)
                return status::ok;
        core_->registrations.push_back(r);
        if (!event.isGesture()) {
            std::lock_guard properties(propertyMutex());
            propertyRegistrations().push_back(r.get());
        }
    }
    if (event.isGesture()) {
        std::lock_guard lock(gestureMutex());
        gestureRegistrations().push_back(r.get());
        return status::ok;
    }
    const Status s = event.unit->addPropertyListener(event.property, &Core::unitChanged, r.get());
    if (s != status::ok) {
        std::lock_guard lock(core_->mutex);
        std::erase(core_->registrations, r);
        std::lock_guard properties(propertyMutex());
        std::erase(propertyRegistrations(), r.get());
        return s;
    }
    return status::ok;
}

Status EventListener::removeEventType(void* object, const UnitEvent& event)
{
    std::shared_ptr<Registration> r;
    {
        std::lock_guard lock(core_->mutex);
        auto& list = core_->registrations;
        auto it = std::find_if(list.begin(), list.end(), [&](const std::shared_ptr<Registration>& e) {
            return e->object == object && e->event == event;
        });
        if (it == list.end())
            return status::badArgument;
        r = *it;
        list.erase(it);
    }
    core_->retire(r);
    return status::ok;
}

Status notifyParameterGesture(const UnitEvent& event)
{
    if (!event.unit || !event.isGesture())
        return status::badArgument;
    std::lock_guard lock(gestureMutex());
    for (Registration* r : gestureRegistrations())
        if (r->event == event && !r->removed.load())
            EventListener::Core::announce(*r);
    return status::ok;
}

double EventListener::interval() const noexcept { return core_->interval; }
double EventListener::granularity() const noexcept { return core_->granularity; }

} // namespace korvo::au
