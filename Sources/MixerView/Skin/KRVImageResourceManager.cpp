#include "Sources/MixerView/Skin/KRVImageResourceManager.h"

KRVImageResourceManager& KRVImageResourceManager::shared()
{
    static KRVImageResourceManager* manager = new KRVImageResourceManager; // lives as long as the process
    return *manager;
}

skin::Picture KRVImageResourceManager::imageWithName(std::string_view name) const
{
    const auto it = mImages.find(name);
    return it == mImages.end() ? skin::Picture{} : it->second;
}

skin::Picture KRVImageResourceManager::loadImageWithName(const std::string& name, const std::filesystem::path& folder)
{
    // A name is a file in the list's folder, never a path out of it.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return {};
    skin::Picture picture = skin::loadPicture(folder / name);
    if (picture.isNull())
        return {};
    mImages.insert_or_assign(name, picture);
    return picture;
}
