#include "Sources/MixerView/Console/KRVMeterManager.h"

#include "Sources/Model/Document/DocumentRecording.h"
#include "Sources/MixerView/Sections/KRVSectionView.h"
#include "Sources/MixerView/Console/MixerView.h"

#include <algorithm>

KRVMeterManager::~KRVMeterManager() = default;

void KRVMeterManager::setOwner(MixerView* console)
{
    auto& center = korvo::app::NotificationCenter::defaultCenter();
    mOwner = console;
    mAdded = center.observe(kMeterGroupAddedNotification, nullptr,
                            [this](const korvo::app::Notification& n) { meterGroupAdded(n.object); });
    mRemoved = center.observe(kMeterGroupRemovedNotification, nullptr,
                              [this](const korvo::app::Notification& n) { meterGroupRemoved(n.object); });
}

void KRVMeterManager::setDocument(const void* document)
{
    mTick.reset();
    if (!document)
        return;
    mTick = korvo::app::NotificationCenter::defaultCenter().observe(
        kMetersNeedUpdatingNotification, document, [this](const korvo::app::Notification&) { updateMeters(); });
}

void KRVMeterManager::meterGroupAdded(const void* group)
{
    auto* section = const_cast<KRVSectionView*>(static_cast<const KRVSectionView*>(group));
    if (!section || !mOwner || section->_view() != mOwner)
        return;
    if (std::find(mMeterGroups.begin(), mMeterGroups.end(), section) == mMeterGroups.end())
        mMeterGroups.push_back(section);
}

void KRVMeterManager::meterGroupRemoved(const void* group)
{
    std::erase(mMeterGroups, static_cast<const KRVSectionView*>(group));
}

void KRVMeterManager::updateMeters()
{
    // A console that cannot draw (hidden, minimised) still reads, for its
    // clip lights, but only on every kUnseenTickStride-th tick; the first
    // tick it can draw again reads at once.
    if (mOwner && !mOwner->canDraw()) {
        if (mUnseenTicks++ % kUnseenTickStride != 0)
            return;
    } else {
        mUnseenTicks = 0;
    }
    const auto groups = mMeterGroups;
    for (KRVSectionView* group : groups) {
        // A group that an earlier one removed during this tick is skipped.
        if (std::find(mMeterGroups.begin(), mMeterGroups.end(), group) != mMeterGroups.end())
            group->updateMeters();
    }
    if (mOwner)
        mOwner->drawMeters();
}
