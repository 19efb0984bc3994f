#include "Sources/MixerView/Learn/HotMapLearn.h"

#include "engine/CAEMIDIController.h"

#include <algorithm>

namespace korvo::learn {

int hotmap::foldedEventID(int eventID)
{
    using namespace CAEMIDIAction;
    switch (eventID) {
    case kStartStop:
        return kToggleTransport;
    case kStripMute:
        return kStripToggleMute;
    case kStripSolo:
        return kStripToggleSolo;
    default:
        return eventID >= int(kStripOutputAssign) ? int(kStripToggleOutputAssign) : eventID;
    }
}

struct HotMapLearn::Learn {
    std::unique_ptr<LearnListener> listener;
    void* context = nullptr;
    const void* document = nullptr;
    int eventID = 0;
    StoreMapping store;
    bool contextGone = false; // main thread
};

HotMapLearn::HotMapLearn(ListenerFactory listeners, Poster post, MainThreadQueue toMain)
    : listeners_(std::move(listeners)), post_(std::move(post)), toMain_(std::move(toMain))
{
}

HotMapLearn::~HotMapLearn()
{
    if (Learn* l = pending_.exchange(nullptr, std::memory_order_acq_rel))
        l->listener->stop();
    for (auto& l : learns_)
        if (l->listener)
            l->listener->stop();
}

void* HotMapLearn::pendingContext() const
{
    Learn* l = pending_.load(std::memory_order_acquire);
    return l ? l->context : nullptr; // main thread: only the main thread retires learns
}

bool HotMapLearn::take(Learn* learn)
{
    Learn* expected = learn;
    return learn && pending_.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

void HotMapLearn::begin(const void* control, int eventID, void* context, const void* document, StoreMapping store)
{
    if (pending_.load(std::memory_order_acquire)) {
        // Observers see the old learn still in place and end their look.
        post_(kCancelMIDIHotMapNotification, nullptr);
        if (Learn* old = pending_.load(std::memory_order_acquire); take(old))
            discard(old);
    }
    eventID_.store(eventID, std::memory_order_release);
    control_ = control;
    const HotMapBeginInfo info{control, eventID, document};
    post_(kBeginMIDIHotMapNotification, &info);

    auto learn = std::make_unique<Learn>();
    learn->listener = listeners_ ? listeners_() : nullptr;
    learn->context = context;
    learn->document = document;
    learn->eventID = eventID;
    learn->store = std::move(store);
    Learn* l = learn.get();
    learns_.push_back(std::move(learn));
    // Pending before it can hear anything, so that its report finds it.
    pending_.store(l, std::memory_order_release);
    if (l->listener)
        l->listener->start([this, l](std::uintptr_t source, std::uint8_t status, std::uint8_t data1) {
            report(l, source, status, data1);
        });
}

void HotMapLearn::report(Learn* learn, std::uintptr_t source, std::uint8_t status, std::uint8_t data1)
{
    // A cancel that got here first owns the learn; this report is void.
    if (!take(learn))
        return;
    if (learn->store)
        (void)learn->store(learn->context, learn->eventID, source, status, data1); // refused: no mapping, same end
    learn->listener->stop(); // from its own report: returns at once
    toMain_([this, learn] { finish(learn); });
}

void HotMapLearn::finish(Learn* learn)
{
    auto it = std::find_if(learns_.begin(), learns_.end(), [&](auto& l) { return l.get() == learn; });
    if (it == learns_.end())
        return;
    std::unique_ptr<Learn> done = std::move(*it);
    learns_.erase(it);
    if (!done->contextGone)
        post_(kEndMIDIHotMapNotification, done->context);
}

void HotMapLearn::discard(Learn* learn)
{
    if (learn->listener)
        learn->listener->stop(); // waits for a report still running
    std::erase_if(learns_, [&](auto& l) { return l.get() == learn; });
}

bool HotMapLearn::cancelIfOwner(void* context, const std::function<bool(int)>& accept)
{
    Learn* l = pending_.load(std::memory_order_acquire);
    if (!l || l->context != context || (accept && !accept(eventID_.load(std::memory_order_acquire))))
        return false;
    if (!take(l))
        return false; // the completion got there first
    discard(l);
    return true;
}

void HotMapLearn::cancel()
{
    post_(kCancelMIDIHotMapNotification, nullptr);
    if (Learn* l = pending_.load(std::memory_order_acquire); take(l))
        discard(l);
}

void HotMapLearn::forget(const std::function<bool(const Learn&)>& gone)
{
    for (auto& l : learns_) {
        if (!gone(*l))
            continue;
        l->contextGone = true;
        // A completion that took the learn may still be storing: stopping its
        // listener returns once its report has.
        if (l->listener)
            l->listener->stop();
    }
}

void HotMapLearn::contextWillGo(void* context)
{
    cancelIfOwner(context);
    forget([context](const Learn& l) { return l.context == context; });
}

void HotMapLearn::documentWillGo(const void* document)
{
    if (!document)
        return;
    const auto ofDocument = [document](const Learn& l) { return l.document == document; };
    if (Learn* l = pending_.load(std::memory_order_acquire); l && ofDocument(*l)) {
        // Its owner recognises it and ends its look; the mappings windows end theirs.
        post_(kCancelMIDIHotMapNotification, nullptr);
        if (Learn* still = pending_.load(std::memory_order_acquire); still && ofDocument(*still) && take(still))
            discard(still);
    }
    forget(ofDocument);
}

} // namespace korvo::learn
