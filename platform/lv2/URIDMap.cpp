/*
 * Gives each distinct URI a small integer and finds its text again without a lock. map() does its
 * work under the mutex and publishes in a fixed order: chunk, text pointer, then next_. unmap()
 * relies on that order.
 */
#include "platform/lv2/URIDMap.h"

namespace korvo::lv2 {

URIDMap& URIDMap::shared()
{
    // Never destroyed: plug-in instances may outlive static destruction order.
    static URIDMap* map = new URIDMap;
    return *map;
}

URIDMap::URIDMap()
{
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
        return uri ? static_cast<URIDMap*>(h)->map(uri) : 0;
    };
    unmap_.handle = this;
    unmap_.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<const URIDMap*>(h)->unmap(id); };
}

URIDMap::~URIDMap() = default;

LV2_URID URIDMap::map(std::string_view uri)
{
    std::lock_guard lock(mutex_);
    if (auto it = ids_.find(std::string(uri)); it != ids_.end())
        return it->second;
    const std::uint32_t id = next_.load(std::memory_order_relaxed);
    // ID 2500 lies in chunk 2 at slot 452.
    const std::size_t chunk = id / chunkSize;
    if (chunk >= chunkCount)
        return 0; // a million URIs: refuse rather than grow without bound
    if (!chunks_[chunk]) {
        chunks_[chunk] = std::make_unique<std::atomic<const char*>[]>(chunkSize);
        for (std::size_t i = 0; i < chunkSize; ++i)
            chunks_[chunk][i].store(nullptr, std::memory_order_relaxed);
    }
    // A deque does not move its elements when it grows at the end, so the pointer stored next
    // stays good.
    const std::string& text = texts_.emplace_back(uri);
    chunks_[chunk][id % chunkSize].store(text.c_str(), std::memory_order_release);
    ids_.emplace(text, id);
    // Stored last: a reader that sees the ID below next_ also sees its chunk and text.
    next_.store(id + 1, std::memory_order_release);
    return id;
}

const char* URIDMap::unmap(LV2_URID id) const noexcept
{
    if (id == 0 || id >= next_.load(std::memory_order_acquire))
        return nullptr;
    const auto& chunk = chunks_[id / chunkSize];
    return chunk ? chunk[id % chunkSize].load(std::memory_order_acquire) : nullptr;
}

} // namespace korvo::lv2
