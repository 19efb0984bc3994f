#pragma once
// The process-wide URI <-> integer map handed to every plug-in instance.
//
//   URIDMap& m = URIDMap::shared();
//   LV2_URID id = m.map("http://lv2plug.in/ns/ext/atom#Sequence");
//   const char* uri = m.unmap(id);                       // stable for the process
//
// map() takes a lock (plug-ins map while they are instantiated); unmap() does
// not, so a plug-in may call it while it runs. IDs start at 1 and are never
// reused; 0 stands for "no URI".

#include <lv2/urid/urid.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvo::lv2 {

class URIDMap {
public:
    static URIDMap& shared();

    URIDMap();
    ~URIDMap();
    URIDMap(const URIDMap&) = delete;
    URIDMap& operator=(const URIDMap&) = delete;

    LV2_URID map(std::string_view uri);
    // Null for 0 or an ID never handed out.
    const char* unmap(LV2_URID id) const noexcept;

    // The feature records (their handles point at this map).
    LV2_URID_Map* mapFeature() noexcept { return &map_; }
    LV2_URID_Unmap* unmapFeature() noexcept { return &unmap_; }

private:
    static constexpr std::size_t chunkSize = 1024;
    static constexpr std::size_t chunkCount = 1024;

    std::mutex mutex_;
    std::unordered_map<std::string, LV2_URID> ids_;
    std::deque<std::string> texts_; // stable addresses
    std::unique_ptr<std::atomic<const char*>[]> chunks_[chunkCount];
    std::atomic<std::uint32_t> next_{1};
    LV2_URID_Map map_;
    LV2_URID_Unmap unmap_;
};

} // namespace korvo::lv2
