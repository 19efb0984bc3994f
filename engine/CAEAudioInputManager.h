#pragma once
// Device input of a session: the device-input mixer, created with the first
// device audio source, whose output element k is source k.
//
// What is here: the manager exists only while the device has input channels,
// and the hooks the session calls around its start, its gains and a device
// change. Device audio sources and the device-input mixer are still to come, so
// a manager holds no source and no mixer yet.

#include "platform/core/Status.h"

#include <cstdint>
#include <cstdio>

class CAESession;
class CAEMixer;
class CAAudioUnit;

class CAEAudioInputManager {
public:
    // Throws -1 when the session's output unit has no input channels (input
    // scope, element 1) or they can't be read.
    explicit CAEAudioInputManager(CAESession* session);
    CAEAudioInputManager(const CAEAudioInputManager&) = delete;
    CAEAudioInputManager& operator=(const CAEAudioInputManager&) = delete;
    ~CAEAudioInputManager();

    std::uint32_t GetNumberSources() const { return 0; }
    // The device-input mixer and its unit; null without mixer.
    CAEMixer* GetMixer() const { return mInputMixer; }
    const CAAudioUnit* GetMixerUnit() const;

    // Removes the device audio source at the index; -50 when there is none.
    korvo::Status RemoveAudioSourceAt(std::uint32_t index);

    // Around the start pre-roll: silence in place of the device input.
    korvo::Status DisableInput();
    korvo::Status EnableInput();
    // The mixer's fixed gains (0 without mixer).
    korvo::Status ApplyGains();
    // After a device change: the sources' channels on the new device.
    korvo::Status ReapplySources();

    void Print(FILE* file) const;

private:
    CAESession* mSession;
    CAEMixer* mInputMixer = nullptr;
};
