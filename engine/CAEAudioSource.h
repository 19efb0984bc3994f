#pragma once
// A run of input channels of the audio device, delivered as one output element
// (its bus) of the session's device-input mixer. It feeds either one track or
// one consumer: an input element of some unit (a side-chain input of an insert,
// or an audio input of an instrument). The input manager creates and releases
// these; its bus is its position in the manager's list.
//
// Main thread only.

#include "engine/CAETrackSource.h"

#include <cstdint>

class CAEAudioInputManager;

class CAEAudioSource : public CAETrackSource {
public:
    // The session is the manager's; `mixerUnit` is the device-input mixer.
    CAEAudioSource(CAEAudioInputManager* manager, const CAAudioUnit& mixerUnit, std::uint32_t startChannel,
                   std::uint32_t numChannels);
    ~CAEAudioSource() override;

    // "CAEAudioSource:%p, SrcBus=%d, IsActive=%d, " then the channels and
    // "Num Tracks:%d\n".
    void PrintInfo(FILE* file) const override;
    // The Enable parameter of the source's output on the device-input mixer.
    korvo::Status SetActive(bool active) override;

    CAEAudioInputManager* GetInputManager() const { return mInputManager; }
    std::uint32_t GetStartChannel() const { return mStartChannel; }
    std::uint32_t GetNumberChannels() const { return mNumChannels; }
    // The source's output element on the device-input mixer (-1 when the
    // manager does not hold it).
    std::int32_t GetBus() const;

    // The unit and input element it feeds when it feeds no track.
    void SetConsumer(const CAAudioUnit& unit, std::uint32_t element);
    const CAAudioUnit& GetConsumer() const { return mConsumer; }
    std::uint32_t GetConsumerElement() const { return mConsumerElement; }
    bool HasConsumer() const { return mConsumer.IsValid(); }

    // Before the manager renumbers its buses: disconnects what the source feeds
    // (no graph update). -1 when it feeds more than one track.
    korvo::Status DisconnectFromBus();
    // After the renumbering: the track is headed by the new bus, or the consumer
    // connected to it. -1 when it feeds more than one track.
    korvo::Status ConnectToBus(std::uint32_t bus);

    // Output levels (dB) of one of its channels on the device-input mixer: -50
    // for a channel at or beyond its count; -1 when the manager does not hold it
    // or has no mixer.
    korvo::Status GetMeterValues(std::uint32_t channel, float* average, float* peak) const;

    // Whether the manager counts the source's channels as used on the current
    // device (a range the device can't deliver is not counted). Manager only.
    bool IsCounted() const { return mIsCounted; }
    void SetCounted(bool counted) { mIsCounted = counted; }

protected:
    CAEAudioInputManager* mInputManager;
    std::uint32_t mStartChannel;
    std::uint32_t mNumChannels;
    CAAudioUnit mConsumer;
    std::uint32_t mConsumerElement = 0;
    bool mIsCounted = false;
};
