#pragma once
// The session's manager of instrument sources ('aumu').

#include "engine/CAEAUManager.h"

class CAESynthManager : public CAEAUManager {
public:
    using CAEAUManager::CAEAUManager;
    ~CAESynthManager() override;

    OSType GetComponentType() const override { return componentType::musicDevice; }
};
