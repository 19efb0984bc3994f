#include "engine/CAEAUManager.h"

#include "engine/CAEAUSource.h"

#include <algorithm>

CAEAUManager::~CAEAUManager()
{
    for (CAEAUSource* source : mSources)
        delete source;
}

CAEAUSource* CAEAUManager::GetSource(std::uint32_t index) const
{
    return index < mSources.size() ? mSources[index] : nullptr;
}

bool CAEAUManager::ContainsSource(const CAEAUSource* source) const
{
    return std::find(mSources.begin(), mSources.end(), source) != mSources.end();
}

void CAEAUManager::Print(FILE* file) const
{
    for (const CAEAUSource* source : mSources)
        std::fprintf(file, "\tSource %u: %p\n", unsigned(source->GetIndex()), static_cast<const void*>(source));
}
