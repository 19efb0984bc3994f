#pragma once
// A track source for an instrument (music device): a CAEAUSource with the
// instrument's MIDI input and audio inputs, each input element fed by a run of
// device input channels (a CAEAudioSource of the session's input manager).
//
// Main thread only. The MIDI input is fed on the MIDI thread and drained on the
// render thread.

#include "engine/CAEAUSource.h"

#include <cstdint>
#include <vector>

class CAEMIDIAU;

class CAESynthSource : public CAEAUSource {
public:
    // One audio input of the instrument.
    struct AudioSource {
        std::int32_t element = 0;          // input element of the instrument
        CAETrackSource* source = nullptr;  // what feeds it
    };

    // As CAEAUSource, no audio inputs, with the MIDI input built for the unit.
    CAESynthSource(CAESession* session, const CAAudioUnit& unit);
    // Deactivates and destroys the MIDI input first.
    ~CAESynthSource() override;

    // "CAESynthSource:%p, IsActive=%d, Num Tracks:%d\n", the unit, the MIDI
    // input and the audio inputs.
    void PrintInfo(FILE* file) const override;
    // The MIDI input, then the unit (as CAEAUSource), then every device-audio
    // input; the first failure is returned.
    korvo::Status SetActive(bool active) override;
    // Deactivates the MIDI input, gives every device-audio input back to the
    // input manager, then removes the tracks.
    korvo::Status RemoveAllTracks() override;
    // "midi" (the MIDI input's dictionary) and, unless auStripForm, "inputs".
    korvo::Status SaveExtra(CFDictionaryWrapper& dict, bool auStripForm) const override;

    // The instrument's MIDI input (null until it could be built).
    CAEMIDIAU* GetMIDIInput() const { return mMIDIInput; }

    std::uint32_t GetNumberAudioInputs() const { return std::uint32_t(mAudioSources.size()); }
    // Null out of range.
    const AudioSource* GetAudioInput(std::uint32_t index) const;

    // Feeds input element `element` from device channels [start, start + count):
    // -50 without device input or for a range the device can't deliver; -1 when
    // the element is already fed or its channel count differs from `count` (the
    // device source is given back then). Restoring a saved input, a range the
    // device can't deliver is kept, silent (CAEAudioInputManager::RestoreDeviceAudioSource).
    korvo::Status AddAudioInput(std::uint32_t startChannel, std::uint32_t numChannels, std::int32_t element,
                                bool restoring = false);
    // 0 when no audio input uses the element; else disconnects it and gives a
    // device source back to the input manager.
    korvo::Status RemoveAudioInput(std::int32_t element);
    // After the input manager renumbered its buses: every device-audio input is
    // connected again on its current bus. -1 when the instrument has fewer input
    // elements than audio inputs.
    korvo::Status ReconnectAudioInputs();
    // Reads the "inputs" dictionary of a saved instrument: each key a decimal
    // input element, each "audio source" entry {"start channel", "number
    // channels"} becomes an audio input, each "au source" entry connects a
    // generator's output element. The first failure ends the restore (-1 for an
    // entry that lacks a key or a malformed key).
    korvo::Status RestoreInputs(const korvo::core::Value* inputs);
    // Feeds input element `inputElement` from output element `sourceElement` of
    // another source: -50 when that source is an instrument; -1 when the input
    // element is already fed or the channel counts differ.
    korvo::Status AddAUSourceInput(CAETrackSource* source, std::uint32_t sourceElement, std::int32_t inputElement);

protected:
    std::vector<AudioSource> mAudioSources;
    CAEMIDIAU* mMIDIInput = nullptr; // owned

private:
    // Connects a source output to an input element (the checks of AddAudioInput).
    korvo::Status ConnectInput(const CAAudioUnit& sourceUnit, std::uint32_t sourceElement, std::uint32_t numChannels,
                               std::int32_t element, CAETrackSource* source);
};
