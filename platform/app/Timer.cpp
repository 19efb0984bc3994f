/*
 * Wraps a QTimer in a heap block that can outlive the Timer owning it. Each timeout counts itself
 * in while the callback runs; a Timer destroyed during that time only marks the block as orphaned,
 * and the outermost timeout frees it on its way out.
 */
#include "platform/app/Timer.h"

#include <QTimer>

#include <cmath>
#include <utility>

namespace korvo::app {

struct Timer::Impl {
    QTimer timer;
    std::function<void()> callback;
    Interval interval;
    Mode mode;
    int firing = 0;        // depth of callbacks in progress (nested loops may fire again)
    bool orphaned = false; // the Timer was destroyed while a callback ran
};

namespace {
// Rounds to whole milliseconds, so 0.0166 s gives 17. The negated test also sends NaN to 0, and
// the upper limit is applied before the cast because converting an out-of-range double to int is
// undefined.
int toMilliseconds(Timer::Interval interval)
{
    const double ms = std::round(interval.count() * 1000.0);
    if (!(ms > 0))
        return 0;
    if (ms > 2147483647.0)
        return 2147483647;
    return int(ms);
}
} // namespace

Timer::Timer(Interval interval, Mode mode, std::function<void()> callback) : impl_(new Impl)
{
    impl_->callback = std::move(callback);
    impl_->interval = interval;
    impl_->mode = mode;
    impl_->timer.setTimerType(Qt::PreciseTimer);
    impl_->timer.setSingleShot(mode == Mode::oneShot);
    impl_->timer.setInterval(toMilliseconds(interval));
    // The lambda captures the block, not the Timer, which may be gone when the callback returns.
    Impl* impl = impl_;
    QObject::connect(&impl_->timer, &QTimer::timeout, [impl] {
        ++impl->firing;
        if (impl->callback)
            impl->callback();
        // With a nested firing the depth is 2: the inner return brings it to 1 and frees nothing,
        // the outer one reaches 0 and deletes.
        if (--impl->firing == 0 && impl->orphaned)
            delete impl; // the owner went away during the callback
    });
}

Timer::~Timer()
{
    impl_->timer.stop();
    if (impl_->firing > 0)
        impl_->orphaned = true;
    else
        delete impl_;
}

std::unique_ptr<Timer> Timer::repeating(Interval interval, std::function<void()> callback)
{
    auto timer = std::make_unique<Timer>(interval, Mode::repeating, std::move(callback));
    timer->start();
    return timer;
}

std::unique_ptr<Timer> Timer::oneShot(Interval interval, std::function<void()> callback)
{
    auto timer = std::make_unique<Timer>(interval, Mode::oneShot, std::move(callback));
    timer->start();
    return timer;
}

void Timer::start()
{
    impl_->timer.start();
}

void Timer::stop()
{
    impl_->timer.stop();
}

bool Timer::isActive() const
{
    return impl_->timer.isActive();
}

Timer::Interval Timer::interval() const
{
    // The seconds as given, not the rounded milliseconds the QTimer runs with.
    return impl_->interval;
}

void Timer::setInterval(Interval interval)
{
    impl_->interval = interval;
    impl_->timer.setInterval(toMilliseconds(interval));
}

Timer::Mode Timer::mode() const
{
    return impl_->mode;
}

} // namespace korvo::app
