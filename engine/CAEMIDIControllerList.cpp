#include "engine/CAEMIDIControllerList.h"

#include "engine/CAEMIDIController.h"

#include <atomic>

namespace {
std::atomic<CAEMIDIControllerList*> gList{nullptr};
}

CAEMIDIControllerList& CAEMIDIControllerList::Get()
{
    // Main thread only; the list lives until the process ends.
    CAEMIDIControllerList* list = gList.load(std::memory_order_acquire);
    if (!list) {
        list = new CAEMIDIControllerList;
        gList.store(list, std::memory_order_release);
    }
    return *list;
}

bool CAEMIDIControllerList::Exists() { return gList.load(std::memory_order_acquire) != nullptr; }

CAEMIDIController* CAEMIDIControllerList::GetController(std::uint32_t index) const
{
    return index < mSources.size() ? mSources[index].get() : nullptr;
}
