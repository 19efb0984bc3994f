#pragma once
// A session's manager of unit sources: the generator manager ('augn') and the
// side-chain manager are CAEAUManagers, the synth manager a CAESynthManager.
//
// What is here: the source list as the session walks it. Adding, removing,
// saving and restoring sources are still to come; a manager holds no source yet.

#include "engine/utility/CAComponentDescription.h"

#include <cstdint>
#include <cstdio>
#include <vector>

class CAESession;
class CAEAUSource;

class CAEAUManager {
public:
    explicit CAEAUManager(CAESession* session) : mSession(session) {}
    CAEAUManager(const CAEAUManager&) = delete;
    CAEAUManager& operator=(const CAEAUManager&) = delete;
    virtual ~CAEAUManager();

    // The component type of the units it creates.
    virtual OSType GetComponentType() const { return componentType::generator; }

    std::uint32_t GetNumberSources() const { return std::uint32_t(mSources.size()); }
    // Null when out of range.
    CAEAUSource* GetSource(std::uint32_t index) const;
    bool ContainsSource(const CAEAUSource* source) const;

    // Every source's dump; nothing when empty.
    void Print(FILE* file) const;

protected:
    CAESession* mSession;
    std::vector<CAEAUSource*> mSources;
};
