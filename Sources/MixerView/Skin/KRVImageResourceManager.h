#pragma once
// The application-wide cache of skin sheets: each sheet is loaded once, by
// its name alone (the folder it came from is not part of the key), and shared
// by every element that names it. Sheets are never evicted.
//
//   auto& cache = KRVImageResourceManager::shared();
//   skin::Picture sheet = cache.imageWithName("PushButton.png");
//   if (sheet.isNull())
//       sheet = cache.loadImageWithName("PushButton.png", folder);
//
// Threads. Main thread only; no lock.

#include "Sources/MixerView/Skin/SkinResources.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

class KRVImageResourceManager {
public:
    KRVImageResourceManager() = default;
    KRVImageResourceManager(const KRVImageResourceManager&) = delete;
    KRVImageResourceManager& operator=(const KRVImageResourceManager&) = delete;

    // The one the application keeps for its whole run.
    static KRVImageResourceManager& shared();

    // The cached sheet, or a null one.
    skin::Picture imageWithName(std::string_view name) const;
    // Loads <folder>/<name> (with its @2x form), caches it under the name,
    // replacing an earlier entry, and answers it. A file that cannot be read
    // is not cached and answers a null sheet.
    skin::Picture loadImageWithName(const std::string& name, const std::filesystem::path& folder);

private:
    std::map<std::string, skin::Picture, std::less<>> mImages;
};
