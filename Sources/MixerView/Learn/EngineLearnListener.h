#pragma once
// The MIDI learn listener of the engine behind the learn coordination (HotMapLearn),
// and the process's one learn on the default notification centre.
//
// Threads. Main thread, except the listener's report (MIDI thread).

#include "Sources/MixerView/Learn/HotMapLearn.h"

#include <memory>

class CAEHotMapListener;

namespace korvo::learn {

// Listens on a port of its own to every MIDI source present when started and
// reports the first control change, channel pressure or pitch bend. Stopping
// disposes of the port, which waits for a report running on another thread.
class EngineLearnListener final : public LearnListener {
public:
    EngineLearnListener();
    ~EngineLearnListener() override;
    void start(Report report) override;
    void stop() override;

private:
    Report report_;
    std::unique_ptr<CAEHotMapListener> listener_;
};

// The process's learn: engine listeners, notifications on the default centre,
// end notifications queued for the main loop. It ends the learn of a track
// that is removed ("KRV_TrackWillBeRemovedNotification") and every learn begun
// in a document that goes ("KRV_documentWillBeRemovedNotification"), before
// their engine strips and session go. Made on first use; never destroyed.
HotMapLearn& sharedHotMapLearn();

} // namespace korvo::learn
