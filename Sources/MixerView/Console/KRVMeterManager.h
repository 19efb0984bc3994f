#pragma once
// The meter groups of one console: the sections that announced, with
// "KRVMeterGroupAddedNotification", that their meters are live, and that
// belong to this console. On every "metersNeedUpdatingNotification" of the
// console's document each group reads its levels, then the console redraws
// the meters that changed.
//
//   KRVMeterManager meters;
//   meters.setOwner(console);      // groups of this console only
//   meters.setDocument(document);  // ticks of this document only
//
// While the console cannot draw (its window hidden or minimised) the groups
// read their levels on every fifth tick only: nothing is seen, and the engine
// holds a peak for a second, so an over still lights its clip light. The
// first tick after the console can draw again reads at once.
//
// A group is listed once however often it is announced. Every section
// announces its removal when it is destroyed (KRVSectionView's destructor),
// so the list never holds a section that is gone.
//
// Threads. Main thread only.

#include "Sources/MixerView/Sections/KRVSectionView.h"
#include "platform/app/NotificationCenter.h"

#include <memory>
#include <string_view>
#include <vector>

class KRVSectionView;
class MixerView;

class KRVMeterManager {
public:
    KRVMeterManager() = default;
    ~KRVMeterManager();
    KRVMeterManager(const KRVMeterManager&) = delete;
    KRVMeterManager& operator=(const KRVMeterManager&) = delete;

    // Observes group announcements (kept when they belong to the console).
    void setOwner(MixerView* console);
    // Follows the ticks of this document only (null: none).
    void setDocument(const void* document);
    // The object of an announcement is the section (KRVSectionView*).
    void meterGroupAdded(const void* group);
    void meterGroupRemoved(const void* group);
    // One tick: every group reads its levels, then the console draws.
    void updateMeters();
    const std::vector<KRVSectionView*>& meterGroups() const { return mMeterGroups; }
    // The ticks of a console that cannot draw between two reads: at the
    // fastest meter rate (60 a second) reads come every 83 ms, at the slowest
    // (10) every half second, both well within the engine's peak hold.
    static constexpr unsigned kUnseenTickStride = 5;

private:
    MixerView* mOwner = nullptr;
    unsigned mUnseenTicks = 0; // ticks since the console last could draw
    std::vector<KRVSectionView*> mMeterGroups; // not owned
    korvo::app::NotificationCenter::Observation mAdded;
    korvo::app::NotificationCenter::Observation mRemoved;
    korvo::app::NotificationCenter::Observation mTick;
};
