/*
 * Keeps the list of meter sections of one console and drives them. Sections join and leave by
 * notification, and each metering tick of the current document updates the listed ones and then
 * has the console draw its meters. The list holds weak pointers, so it never keeps a section
 * alive.
 */
#include "Sources/MixerView/KRVMeterManager.h"

#include "Sources/Document/DocumentRecording.h"
#include "Sources/MixerView/KRVSectionView.h"
#include "Sources/MixerView/MixerView.h"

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
    // Dropped before the null check, so that passing null ends the old document's ticks.
    mTick.reset();
    if (!document)
        return;
    mTick = korvo::app::NotificationCenter::defaultCenter().observe(
        kMetersNeedUpdatingNotification, document, [this](const korvo::app::Notification&) { updateMeters(); });
}

void KRVMeterManager::meterGroupAdded(const void* group)
{
    auto* section = const_cast<KRVSectionView*>(static_cast<const KRVSectionView*>(group));
    // The observers take notifications from any sender, so sections of other consoles arrive here
    // too and are turned away.
    if (!section || !mOwner || section->_view() != mOwner)
        return;
    const auto known = std::find_if(mMeterGroups.begin(), mMeterGroups.end(),
                                    [section](const auto& w) { return w.lock().get() == section; });
    if (known != mMeterGroups.end())
        return;
    std::weak_ptr<KRVPseudoViewBase> weak = section->weak_from_this();
    if (auto shared = weak.lock())
        mMeterGroups.push_back(std::static_pointer_cast<KRVSectionView>(shared));
}

void KRVMeterManager::meterGroupRemoved(const void* group)
{
    // Compares addresses without dereferencing the given pointer, and clears out expired entries
    // on the way.
    std::erase_if(mMeterGroups, [group](const auto& w) {
        auto shared = w.lock();
        return !shared || static_cast<const void*>(shared.get()) == group;
    });
}

std::vector<KRVSectionView*> KRVMeterManager::meterGroups() const
{
    // The raw pointers own nothing: they are good just as long as something else holds the
    // sections.
    std::vector<KRVSectionView*> groups;
    for (const auto& w : mMeterGroups) {
        if (auto shared = w.lock())
            groups.push_back(shared.get());
    }
    return groups;
}

void KRVMeterManager::updateMeters()
{
    std::erase_if(mMeterGroups, [](const auto& w) { return w.expired(); });
    // Iterates over a copy, because a section may post added or removed while it updates, which
    // would change the list under the loop.
    const auto groups = mMeterGroups;
    for (const auto& w : groups) {
        if (auto group = w.lock())
            group->updateMeters();
    }
    if (mOwner)
        mOwner->drawMeters();
}
