#include "Sources/MixerView/Learn/EngineLearnListener.h"

#include "Sources/MixerView/Learn/KRVStripLearn.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "engine/CAEMIDILearn.h"
#include "platform/app/MainThread.h"
#include "platform/app/NotificationCenter.h"

namespace korvo::learn {

EngineLearnListener::EngineLearnListener()
    : listener_(std::make_unique<CAEHotMapListener>(
          [](void* refCon, MIDIEndpointRef source, std::uint8_t status, std::uint8_t data1, std::uint8_t) {
              auto* self = static_cast<EngineLearnListener*>(refCon);
              if (self->report_)
                  self->report_(static_cast<std::uintptr_t>(source), status, data1);
          },
          this))
{
}

EngineLearnListener::~EngineLearnListener() { stop(); }

void EngineLearnListener::start(Report report)
{
    report_ = std::move(report);
    // A listener that cannot make its port or connect a source stays unarmed:
    // the learn waits until it is cancelled or replaced.
    (void)listener_->Begin();
}

void EngineLearnListener::stop() { (void)listener_->End(); }

HotMapLearn& sharedHotMapLearn()
{
    static auto* learn = new HotMapLearn(
        [] { return std::make_unique<EngineLearnListener>(); },
        [](const char* name, const void* object) { app::NotificationCenter::defaultCenter().post(name, object); },
        [](std::function<void()> fn) { app::performOnMainThread(std::move(fn)); });
    // A learn ends before what it would map goes: a track taken out of its bus
    // (its strip is deleted next), a document closed or read again (its session
    // and every strip of it are). Whatever view started the learn may be gone
    // by then.
    auto& centre = app::NotificationCenter::defaultCenter();
    static const auto trackGoes = centre.observe(
        modelnotification::kTrackWillBeRemoved, nullptr,
        [](const app::Notification& n) { learn->contextWillGo(const_cast<void*>(n.object)); });
    static const auto documentGoes = centre.observe(
        kDocumentWillBeRemovedNotification, nullptr,
        [](const app::Notification& n) { learn->documentWillGo(n.object); });
    // The strip sections start their learns through the same coordinator.
    static auto* strips = new KRVStripLearnAdapter<HotMapLearn>(*learn);
    if (!KRVStripLearn::shared())
        KRVStripLearn::setShared(strips);
    return *learn;
}

} // namespace korvo::learn
