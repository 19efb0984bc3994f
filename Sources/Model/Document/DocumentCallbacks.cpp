#include "Sources/Model/Document/DocumentCallbacks.h"

#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/Document/DocumentServices.h"
#include "Sources/Model/Document/DocumentWindowController.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "platform/app/NotificationCenter.h"
#include "platform/core/Log.h"

#include <chrono>
#include <optional>

namespace {

constexpr korvo::au::PropertyID kRunningStateProperty = 2001;
constexpr korvo::au::PropertyID kOverloadProperty = 0x6F766572; // 'over'
constexpr korvo::au::PropertyID kStreamFormatProperty = korvo::au::property::streamFormat;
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
    } else if (event.property == kStreamFormatProperty) {
        if (auto* document = static_cast<TrackDocument*>(object))
            document->handleDeviceFormatUpdate();
    } else if (event.property == kOverloadProperty) {
        const double t = now();
        if (!lastOverload()) {
            lastOverload() = t;
            overloadsSinceAnnounced() = 0;
            center.post(kAudioOverloadNotification, object);
            return;
        }
        ++overloadsSinceAnnounced();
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
    using namespace CAEMIDIAction;
    switch (action) {
    case kStripMute:
    case kStripToggleMute: return KRVControlAction::kMute;
    case kStripSolo:
    case kStripToggleSolo: return KRVControlAction::kSolo;
    case kStripOutputAssign:
    case kStripToggleOutputAssign: return KRVControlAction::kOutputAssign;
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
    using namespace CAEMIDIAction;
    // Strip and output actions (volume to record, and the output assignments
    // the engine reports by their base code).
    if ((action >= kStripVolume && action <= kOutputRecord) || action == kStripOutputAssign
        || action == kStripToggleOutputAssign) {
        korvo::app::performOnMainThread(document->lifetimeGuard(), [document, action, strip, outputIndex] {
            // The engine's output mute was set on the MIDI thread: the output
            // track takes it as its own, or a mute made while the session is
            // stopped would be heard once it runs under a button showing none.
            if (action == kOutputMute || action == kOutputToggleMute)
                if (MasterBus* master = document->firstMasterBus())
                    if (auto output = std::dynamic_pointer_cast<OutputTrack>(master->trackAtIndex(outputIndex)))
                        output->takeEngineMute();
            document->updateControlsMappedToMidiAction(action, strip, outputIndex);
        });
        return;
    }
    void (TransportWindowController::*update)() = nullptr;
    switch (action) {
    case kTempo: update = &TransportWindowController::updateClockTempo; break;
    case kStartStop:
    case kToggleTransport: update = &TransportWindowController::updateClockStopStart; break;
    case kReturnToZero: update = &TransportWindowController::updateClockReset; break;
    case kTapTempo: update = &TransportWindowController::updateTapTempo; break;
    default: return;
    }
    korvo::app::performOnMainThread(document->lifetimeGuard(), [document, update] {
        if (TransportWindowController* transport = DocumentServices::current().transportWindowForDocument(*document))
            (transport->*update)();
    });
}
