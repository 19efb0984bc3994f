#pragma once
// Device input of a session. The output unit delivers the device's input on its
// element 1; the manager takes it into a matrix mixer of its own, the
// device-input mixer (created with the first device audio source), whose input
// element 0 carries the used device channels in ascending order and whose
// output element k is source k. Sources are kept ordered by start channel.
// A change of the sources (one added, removed, or a track's moved as a new one
// added before the old one goes) renumbers the mixer's channels; its gains are
// then written anew by ApplyGains, which also clears those left from before.
//
// Main thread only; the silence callback runs on the I/O thread during the
// start pre-roll.

#include "engine/utility/CAAudioUnit.h"
#include "platform/core/Status.h"

#include <cstdint>
#include <cstdio>
#include <vector>

class CAESession;
class CAEMixer;
class CAEAudioSource;
class CAEInputDeviceChannels;

class CAEAudioInputManager {
public:
    // Throws -1 when the session's output unit has no input channels (input
    // scope, element 1) or they can't be read.
    explicit CAEAudioInputManager(CAESession* session);
    CAEAudioInputManager(const CAEAudioInputManager&) = delete;
    CAEAudioInputManager& operator=(const CAEAudioInputManager&) = delete;
    // The device channels, the sources, then the mixer object (its node stays
    // in the graph).
    ~CAEAudioInputManager();

    // A new source for device channels [start, start + count), placed by its
    // start channel. -50, with nothing changed, for an empty range, one ending
    // beyond 256 or one the device can't deliver; else the first failing step.
    korvo::Status NewDeviceAudioSource(std::uint32_t startChannel, std::uint32_t numChannels, CAEAudioSource** out);
    // The same for a source read from a saved session, except that a range the
    // device can't deliver (within 256 channels) is kept: it is not counted,
    // stays silent and takes no channel from other sources, as after a change
    // to a smaller device, and is counted when a device change brings its
    // channels (ReapplySources).
    korvo::Status RestoreDeviceAudioSource(std::uint32_t startChannel, std::uint32_t numChannels,
                                           CAEAudioSource** out);
    // Disconnects the source from what it feeds, deletes it (the pointer is
    // cleared) and rebuilds the mixer's outputs. -1 for a source it does not hold.
    korvo::Status RemoveAudioSource(CAEAudioSource** source);
    // The same for the source at the index; -50 when there is none.
    korvo::Status RemoveAudioSourceAt(std::uint32_t index);
    // After a device change: the use counts and the mixer outputs again.
    korvo::Status ReapplySources();
    // While a session is restored (its graph not initialised): a new source
    // gets its own mixer output, but the outputs of the sources after it are
    // put in order once, at the end. Rebuilding every output for each new
    // source costs the square of the source count per source, and the mixer
    // lays itself out again on every change of an output. End answers the
    // rebuild's status (0 when nothing was deferred); when the first failure is
    // a source whose track (or consumer) can't take its output, `refusedBy`
    // (when given) names that source, else it is null.
    void BeginDeferredRebuild() { ++mDeferRebuilds; }
    korvo::Status EndDeferredRebuild(CAEAudioSource** refusedBy = nullptr);
    // Around the start pre-roll: silence in place of the device input.
    korvo::Status DisableInput();
    korvo::Status EnableInput();
    // The mixer's fixed gains (0 without mixer, while the graph is not
    // initialised or when no channel is in use). Each source's channels get a
    // crosspoint from their device channel; every crosspoint an earlier pass
    // wrote that the sources no longer use is zeroed first (when its channels
    // still exist, else once they do again).
    korvo::Status ApplyGains();
    // The Enable parameter of the source's output: -1 without mixer or for a
    // source it does not hold; 0 while the graph is not initialised.
    korvo::Status SetSourceEnabled(CAEAudioSource* source, bool enabled);

    CAESession* GetSession() const { return mSession; }
    std::uint32_t GetNumberSources() const { return std::uint32_t(mSources.size()); }
    // Null out of range.
    CAEAudioSource* GetSource(std::uint32_t index) const;
    // -1 when absent.
    std::int32_t GetSourceIndex(const CAEAudioSource* source) const;
    // The source's first output channel on the mixer (the channels of the sources
    // before it); -1 when absent.
    std::int32_t GetSourceFirstChannel(const CAEAudioSource* source) const;
    // The device channels in use: those this device delivers.
    std::uint32_t GetNumberUsedChannels() const;
    // The device channels the sources ask for, each once, delivered or not: on
    // a device that has them all, the channels in use. What the session needs
    // of a device; a source this device can't deliver still asks for its range.
    std::uint32_t GetNumberWantedChannels() const;
    CAEInputDeviceChannels* GetDeviceChannels() const { return mDeviceChannels; }
    // The device-input mixer and its unit; null without mixer.
    CAEMixer* GetMixer() const { return mInputMixer; }
    const CAAudioUnit* GetMixerUnit() const;

    void Print(FILE* file) const;

    // Fills every buffer with zeros (the pre-roll's input).
    static korvo::Status InputSilenceRenderCallback(void* refCon, korvo::au::RenderFlags* flags,
                                                    const korvo::TimeStamp* timeStamp, korvo::au::Element bus,
                                                    std::uint32_t frames, korvo::BufferList* data);

private:
    // The bracket around a change of the mixer's shape while the graph is
    // initialised (see the .cpp).
    korvo::Status BeginChange(bool wasInitialized, bool mixerConnected);
    korvo::Status EndChange(bool wasInitialized);
    // Every source on its output again; the first source whose track or
    // consumer refused its output goes to `refusedBy`, when given.
    korvo::Status RebuildMixerOutputs(CAEAudioSource** refusedBy = nullptr);
    korvo::Status AddDeviceAudioSource(std::uint32_t startChannel, std::uint32_t numChannels, bool keepUndelivered,
                                       CAEAudioSource** out);
    korvo::Status NewDeferredSource(std::uint32_t startChannel, std::uint32_t numChannels, bool counted,
                                    CAEAudioSource** out);
    korvo::Status CreateMixer();
    // Counts the source's channels when the device can deliver them.
    korvo::Status CountSource(CAEAudioSource* source);

    CAESession* mSession;
    CAEMixer* mInputMixer = nullptr;
    CAEInputDeviceChannels* mDeviceChannels = nullptr;
    std::vector<CAEAudioSource*> mSources;
    // The crosspoints ApplyGains has set to 1 and not zeroed since, each
    // (input channel << 16) | output channel, in ascending order. The mixer
    // keeps them across every change of its shape.
    std::vector<std::uint32_t> mHeldCrosspoints;
    std::uint32_t mDeferRebuilds = 0;
    bool mRebuildPending = false;
};
