#pragma once
// The session's manager of instrument sources ('aumu'): its sources are
// CAESynthSources, and a saved instrument brings back its MIDI input and its
// audio inputs.

#include "engine/CAEAUManager.h"

class CAESynthManager : public CAEAUManager {
public:
    using CAEAUManager::CAEAUManager;
    ~CAESynthManager() override;

    OSType GetComponentType() const override { return componentType::musicDevice; }
    // A CAESynthSource on the unit.
    CAEAUSource* NewSource(const CAAudioUnit& unit) override;
    // -1 for a source that is not a CAESynthSource; "midi" restores the MIDI
    // input, "inputs" the audio inputs; the first failure is returned.
    korvo::Status RestoreSourceExtra(CAEAUSource* source, const korvo::core::Dictionary* dict) override;
};
