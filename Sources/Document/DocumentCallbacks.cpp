/*
 * Turns audio unit events and MIDI actions into notifications and calls on the document's windows.
 * The event procedure posts every running-state change but thins out overloads, using state that
 * all documents share: a clock, the time of the last announcement and a count. The MIDI callback
 * touches no window itself; it queues the work on the main thread under the document's lifetime
 * guard, either to the document or to its transport window.
 */
#include "Sources/Document/DocumentCallbacks.h"

#include "Sources/Document/DocumentServices.h"
#include "Sources/Document/DocumentWindowController.h"
#include "Sources/Document/TrackDocument.h"
#include "platform/app/NotificationCenter.h"
#include "platform/core/Log.h"

#include <chrono>
#include <optional>

namespace {

constexpr korvo::au::PropertyID kRunningStateProperty = 2001;
constexpr korvo::au::PropertyID kOverloadProperty = 0x6F766572; // 'over'
constexpr double kOverloadInterval = 2.0;

// Main thread only (the event listener delivers there).
std::function<double()>& overloadClock()
{
    static std::function<double()> clock;
    return clock;
}

std::optional<double>& lastOverload()
{
    static std::optional<double> time;
    return time;
}

// Overloads since the last one announced, the announced one included; the log
// line gives the count, so that a run of them reads as one line every 2 s.
std::uint64_t& overloadsSinceAnnounced()
{
    static std::uint64_t count = 0;
    return count;
}

double now()
{
    // Without a test clock the time comes from steady_clock, which never runs backwards, so a
    // difference is real elapsed time. A test clock must count in seconds too.
    if (overloadClock())
        return overloadClock()();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

void SetOverloadClockForTesting(std::function<double()> clock)
{
    overloadClock() = std::move(clock);
}

void ResetOverloadTimeForTesting()
{
    lastOverload().reset();
    overloadsSinceAnnounced() = 0;
}

void DocumentAUEventListenerProc(void*, void* object, const korvo::au::UnitEvent& event, std::uint64_t,
                                 korvo::au::Float32)
{
    auto& center = korvo::app::NotificationCenter::defaultCenter();
    if (event.property == kRunningStateProperty) {
        center.post(kEngineStateChangeNotification, object);
    } else if (event.property == kOverloadProperty) {
        const double t = now();
        // The first overload, also the first after a reset, is posted at once without a log line
        // and starts the interval.
        if (!lastOverload()) {
            lastOverload() = t;
            overloadsSinceAnnounced() = 0;
            center.post(kAudioOverloadNotification, object);
            return;
        }
        ++overloadsSinceAnnounced();
        // The interval runs from the last announcement, not from the last overload. After one
        // announced at 10.0, overloads at 10.5 and 11.0 only raise the count to 2; one at 12.1
        // logs 3 times in 2.1 s and posts.
        if (t - *lastOverload() < kOverloadInterval)
            return;
        const std::uint64_t count = overloadsSinceAnnounced();
        if (count == 1)
            korvo::core::systemLog("Audio Overload occurred");
        else
            korvo::core::systemLog("Audio Overload occurred (%llu times in %.1f s)", static_cast<unsigned long long>(count),
                                   t - *lastOverload());
        lastOverload() = t;
        overloadsSinceAnnounced() = 0;
        center.post(kAudioOverloadNotification, object);
    }
}

std::uint32_t FoldMIDIAction(std::uint32_t action)
{
    // Codes not listed pass through, and 5, 6 and 8 map to themselves, so folding a folded code
    // changes nothing.
    switch (action) {
    case 3:
    case 5: return 5;
    case 4:
    case 6: return 6;
    case 1000:
    case 10000: return 8;
    default: return action;
    }
}

void DocumentMIDIActionCallback(void* refCon, CAESession*, CAEffectStripBase* strip, std::uint32_t action,
                                std::uint32_t outputIndex)
{
    auto* document = static_cast<TrackDocument*>(refCon);
    if (!document)
        return;
    // Window work goes to the main thread; a document closed before the call's
    // turn drops it.
    if ((action >= 1 && action <= 7) || action == 1000 || action == 10000) {
        korvo::app::performOnMainThread(document->lifetimeGuard(), [document, action, strip, outputIndex] {
            document->updateControlsMappedToMidiAction(action, strip, outputIndex);
        });
        return;
    }
    void (TransportWindowController::*update)() = nullptr;
    switch (action) {
    case 8: update = &TransportWindowController::updateClockTempo; break;
    case 9:
    case 10: update = &TransportWindowController::updateClockStopStart; break;
    case 11: update = &TransportWindowController::updateClockReset; break;
    case 12: update = &TransportWindowController::updateTapTempo; break;
    default: return;
    }
    // The transport window is looked up when the block runs, because the services belong to the
    // main thread; without a window the update is dropped.
    korvo::app::performOnMainThread(document->lifetimeGuard(), [document, update] {
        if (TransportWindowController* transport = DocumentServices::current().transportWindowForDocument(*document))
            (transport->*update)();
    });
}
