#include "platform/app/RunLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <thread>

namespace korvo::app {

namespace {
// Static initialisation runs on the thread that starts the program.
const std::thread::id startThread = std::this_thread::get_id();
} // namespace

bool isMainThread()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return std::this_thread::get_id() == startThread;
}

int run()
{
    if (!QCoreApplication::instance())
        return -1;
    return QCoreApplication::exec();
}

void quit(int code)
{
    QCoreApplication::exit(code);
}

void runFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    // Wakes the loop every millisecond, so that a condition set by another
    // thread without posting an event is still seen.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(1);
    while (!condition()) {
        if (clock.elapsed() >= timeout.count())
            return condition();
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void processPendingEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace korvo::app
