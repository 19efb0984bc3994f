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

private:
    MixerView* mOwner = nullptr;
    std::vector<KRVSectionView*> mMeterGroups; // not owned
    korvo::app::NotificationCenter::Observation mAdded;
    korvo::app::NotificationCenter::Observation mRemoved;
    korvo::app::NotificationCenter::Observation mTick;
};
