#pragma once
// MIDI learn ("hot map") of interface controls: the one pending learn of the
// process, its start, cancel and completion, and the three notifications.
//
// A start cancels any pending learn (the cancel notification is posted while
// the old learn is still in place, so its owner recognises it), sets the
// pending event id, posts the begin notification and starts a listener. The
// listener reports the first usable MIDI message on the MIDI thread; the
// completion stores the mapping (a message the engine refuses, such as CC 6,
// ends the learn without one) and then posts the end notification on the main
// thread, where the interface lives.
//
// The pending learn is handed over atomically: a completion on the MIDI thread
// and a cancel on the main thread that meet end it exactly once, and the loser
// does nothing. A context (document or track) that goes away cancels its
// pending learn and drops an end notification still on its way; so does the
// document a learn was started in (a learn of one of its strips, or of its
// transport). Either returns only once no store of such a learn is running on
// the MIDI thread, so that the engine objects a store names may go afterwards.
//
// Threads. Everything on the main thread, except the listener's report
// (complete()), which runs on the MIDI thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace korvo::learn {

inline constexpr const char* kBeginMIDIHotMapNotification = "KRV_BeginMIDIHotMapNotification";
inline constexpr const char* kCancelMIDIHotMapNotification = "KRV_CancelMIDIHotMapNotification";
inline constexpr const char* kEndMIDIHotMapNotification = "KRV_EndMIDIHotMapNotification";

// Event ids are the engine's strip and session action codes (CAEMIDIAction).
namespace hotmap {
// The id an end or cancel handler compares with: start/stop reads as toggle
// transport, mute as toggle mute, solo as toggle solo, and every output
// assignment as toggle output 0 (CAEMIDIAction::kStripToggleOutputAssign).
int foldedEventID(int eventID);
} // namespace hotmap

// The object of the begin notification (valid while it is posted).
struct HotMapBeginInfo {
    const void* control = nullptr;
    int eventID = 0;
    const void* document = nullptr;
};

// A MIDI listener for one learn. start() connects the sources and arms it;
// its report may come on any thread, once. stop() ends it: called from its own
// report it returns at once; from another thread it returns only when no
// report is running and none will start. A second stop() does nothing.
class LearnListener {
public:
    using Report = std::function<void(std::uintptr_t source, std::uint8_t status, std::uint8_t data1)>;
    virtual ~LearnListener() = default;
    virtual void start(Report report) = 0;
    virtual void stop() = 0;
};

// How the owner of a learn stores the learned message (MIDI thread): the
// context, the pending event id, the source and the message. The answer (false
// when the engine refused the message) ends the learn the same way.
using StoreMapping = std::function<bool(void* context, int eventID, std::uintptr_t source, std::uint8_t status,
                                        std::uint8_t data1)>;

class HotMapLearn {
public:
    using ListenerFactory = std::function<std::unique_ptr<LearnListener>()>;
    using Poster = std::function<void(const char* name, const void* object)>;
    // Queues a call for the main thread.
    using MainThreadQueue = std::function<void(std::function<void()>)>;

    // `post` posts a notification (on the calling thread), `toMain` queues a
    // call for the main thread. The object outlives every listener it made.
    HotMapLearn(ListenerFactory listeners, Poster post, MainThreadQueue toMain);
    ~HotMapLearn(); // cancels a pending learn without notifications
    HotMapLearn(const HotMapLearn&) = delete;
    HotMapLearn& operator=(const HotMapLearn&) = delete;

    // Starts a learn of the event for the clicked control, owned by the
    // context; `document` goes into the begin notification.
    void begin(const void* control, int eventID, void* context, const void* document, StoreMapping store);
    // Cancels the pending learn when its context is this one and `accept`
    // (given the pending event id) agrees; answers whether it did.
    bool cancelIfOwner(void* context, const std::function<bool(int eventID)>& accept = {});
    // Cancels whatever learn is pending (the mappings window's cancel); posts
    // the cancel notification.
    void cancel();
    // The context is going away: its pending learn is cancelled, an end
    // notification for it still on its way is dropped, and a completion of its
    // learn still storing on the MIDI thread is waited for.
    void contextWillGo(void* context);
    // The document is going away (closed, or read again from its file): as
    // contextWillGo for every learn begun with it as `document`. A pending one
    // is cancelled with the cancel notification (posted while it is still in
    // place), so that its control and every mappings window end their look.
    void documentWillGo(const void* document);

    bool isPending() const { return pending_.load(std::memory_order_acquire) != nullptr; }
    void* pendingContext() const;
    int pendingEventID() const { return eventID_.load(std::memory_order_acquire); }
    // The control of the last start (main thread). Like the event id it keeps
    // its value once the learn is over, so that an end or cancel handler ends
    // the look of the control that began the learn.
    const void* pendingControl() const { return control_; }

private:
    struct Learn;
    void report(Learn* learn, std::uintptr_t source, std::uint8_t status, std::uint8_t data1); // MIDI thread
    void finish(Learn* learn);                       // main thread, after a completion
    void discard(Learn* learn);                      // main thread, after a cancel took it
    bool take(Learn* learn);
    // Marks the learns that `gone` names as gone and waits for a store of one of
    // them still running on the MIDI thread.
    void forget(const std::function<bool(const Learn&)>& gone);

    ListenerFactory listeners_;
    Poster post_;
    MainThreadQueue toMain_;
    std::atomic<Learn*> pending_{nullptr};
    std::atomic<int> eventID_{0};
    const void* control_ = nullptr; // main thread
    std::vector<std::unique_ptr<Learn>> learns_; // main thread: every learn not yet retired
};

} // namespace korvo::learn
