#pragma once
// A track: an effect strip on the track mixer whose head is the unit of a track
// source (device input, instrument, generator or side-chain source), with any
// number of sends.
//
// A send feeds the track's channels to a send bus. On the track mixer each send
// bus has an output element of its own (element k + 1 for send bus k), and the
// bus's strip on the return mixer takes that element as its head; a send is a
// block of crosspoint gains on the track mixer, from the track's input channels
// to the bus's output channels:
//   equal channel counts: channel i -> channel i at the send level, 0 across
//   different counts:     every track channel -> every bus channel at the level
// The level is 0 while muted, volume x the track's volume when post fader, else
// the volume.
//
//   CAETrack* track = nullptr;
//   trackMixer->AddTrack(source, 0, &track);
//   TrackSendInfo* send = nullptr;
//   track->AddSend(busStrip, &send);
//   send->SetVolume(0.5f);
//
// Main thread only (send setters write mixer parameters, which are atomic).

#include "engine/CAEffectStrip.h"

#include <cstdint>
#include <vector>

class CAETrack;
class CAETrackMixer;
class CAEReturnMixer;
class CAETrackSource;
class CAEAudioSource;

// One send of a track. Owned by the track; the model keeps a raw pointer to it.
class TrackSendInfo {
public:
    TrackSendInfo(CAETrack* track, CAEReturnMixer* returnMixer, CAEffectStrip* busStrip);
    TrackSendInfo(const TrackSendInfo&) = delete;
    TrackSendInfo& operator=(const TrackSendInfo&) = delete;

    // Each stores the value (0 when unchanged) and writes the send's gains; -1
    // when the send is not connected (the value stays stored and takes effect
    // when the send is next applied).
    korvo::Status SetVolume(float volume);
    korvo::Status SetMute(bool muted);
    korvo::Status SetPostFader(bool postFader);

    float GetVolume() const { return mVolume; }
    bool IsMuted() const { return mIsMuted; }
    bool IsPostFader() const { return mIsPostFader; }
    // Connected, and the bus strip is still a strip of the return mixer.
    bool IsValid() const;
    bool IsConnected() const { return mReturnMixer != nullptr; }
    CAEffectStrip* GetBusStrip() const { return mBusStrip; }
    CAETrack* GetTrack() const { return mTrack; }
    // The track mixer output element feeding the bus, and its channel range.
    std::uint32_t GetBus() const { return mBus; }
    std::uint32_t GetStartChannel() const { return mStartChannel; }
    std::uint32_t GetNumberChannels() const { return mNumChannels; }

    void Print(FILE* file) const;

private:
    friend class CAETrack;

    std::uint32_t mBus = 0xFFFFFFFFu;
    float mVolume = 0.0f;
    std::uint32_t mStartChannel = 0;
    std::uint32_t mNumChannels = 0;
    bool mIsPostFader = false;
    bool mIsMuted = false;
    CAEReturnMixer* mReturnMixer; // null: not connected
    CAETrack* mTrack;
    CAEffectStrip* mBusStrip;
};

class CAETrack : public CAEffectStrip {
public:
    // A track headed by the source's unit at that output element; no sends.
    CAETrack(CAETrackMixer* mixer, CAETrackSource* source, std::uint32_t sourceElement);
    // For a restore: no source, no sends.
    explicit CAETrack(CAETrackMixer* mixer);
    // Deletes the send objects without touching the graph.
    ~CAETrack() override;

    // The strip's configuration, then every send refreshed and re-applied (last
    // first); a send whose bus is gone is marked not connected. Returns 0.
    korvo::Status ConfigureAt(std::uint32_t startChannel) override;
    // Full form: the source reference and the mixing state; both forms: "sends".
    // -1 when a send's bus can't be named.
    korvo::Status SaveExtra(CFDictionaryWrapper& dictionary, bool auStripForm) const override;
    // Finds the source (full form) and attaches the track, then the mixing state
    // and the sends.
    korvo::Status RestoreExtra(const CFDictionaryWrapper& dictionary, bool auStripForm) override;
    void PrintExtra(FILE* file) const override;
    // The source's activity follows its tracks while the graph runs; inactive
    // while it does not. Then the inserts' sounding state goes to the MIDI controllers.
    korvo::Status ApplySoundState() override;
    // The source unit's latency in seconds; 0 for device input.
    double GetSourceLatency() const override;
    // When `apply`, re-writes the level of every post-fader send.
    korvo::Status ApplySends(bool apply) override;

    // -- Sends -------------------------------------------------------------------------
    // A new send to a bus strip of the return mixer, or the existing send to it.
    // -50 when the strip is not a send bus.
    korvo::Status AddSend(CAEffectStrip* busStrip, TrackSendInfo** out);
    // Silences and removes the send; -1 when it is not one of the track's. The
    // bus's outputs stay switched on while another track still feeds it (its
    // sends to the bus are refreshed and applied again); no other strip changes.
    korvo::Status DeleteSend(TrackSendInfo* send);
    // Every send, last first, with the same care for buses that other tracks feed.
    korvo::Status RemoveAllSends();
    // The send to that bus strip, or null.
    TrackSendInfo* FindSend(const CAEffectStripBase* busStrip) const;
    std::uint32_t GetNumberSends() const { return std::uint32_t(mSends.size()); }
    // Null when the index is out of range.
    TrackSendInfo* GetSend(std::uint32_t index) const;

    // Writes the send's crosspoints (0 while the graph is not initialised).
    korvo::Status ApplySendLevel(TrackSendInfo* send);
    // The track mixer's output-channel volumes of the send's bus: 1 or 0. On a
    // failure the send is marked not connected.
    korvo::Status EnableSendOutputs(TrackSendInfo* send, bool on);
    // Re-reads a valid send's bus element and channel range; -50 for an invalid send.
    korvo::Status RefreshSend(TrackSendInfo* send);
    // Zeroes every crosspoint from the track's channels to the outputs of its sends
    // (the track is leaving its input element, which another track will take).
    korvo::Status SilenceSends();
    // Zeroes the crosspoints last written for each send that moves: the track's
    // input channels are now `numChannels` from `startChannel`, and the mixer's
    // output element e starts at outputStarts[e] (the last entry the total).
    // A send whose track and bus channels stay where they were is not written.
    // For the mixer's pass over all its tracks before they write their sends
    // anew (a zeroed old place may be another send's new one).
    void SilenceMovedSends(std::uint32_t startChannel, std::uint32_t numChannels,
                           const std::vector<std::uint32_t>& outputStarts);
    // What Configure does for the track's send to that bus strip, if it has one:
    // refreshed, its level applied and the bus outputs switched on; marked not
    // connected when it can't be refreshed.
    void ReapplySendTo(const CAEffectStripBase* busStrip);
    // Silences and deletes the sends to a bus strip that leaves the return mixer.
    void ForgetSendsTo(const CAEffectStripBase* busStrip);

    // -- Source -------------------------------------------------------------------------
    CAETrackSource* GetSource() const { return mSource; }
    // Used by the mixer and the sources while the source is exchanged; no graph change.
    void SetSource(CAETrackSource* source) { mSource = source; }
    CAETrackMixer* GetTrackMixer() const { return mTrackMixer; }
    // -1 for device input; else the strip's head element.
    korvo::Status SetSourceElement(std::uint32_t element);
    // Feeds the track from a new device audio source of those device input
    // channels; -50 without device input, -1 when the track is not on its mixer.
    korvo::Status MoveToDeviceChannels(std::uint32_t startChannel, std::uint32_t numChannels,
                                       CAEAudioSource** out = nullptr);
    // Feeds the track from another source's output element; -1 when the track is
    // not on its mixer or the source is the current one, -10861 when that element
    // already feeds something.
    korvo::Status ChangeSource(CAETrackSource* source, std::uint32_t element);

protected:
    // A device-input track's source element on the input mixer.
    bool GetLiveSource(LiveSource& source) const override;
    void RestoreLiveSource() override;

private:
    // Detaches the current source; the track keeps no source afterwards.
    korvo::Status ReleaseSource();
    // Makes the source the track's and heads the strip with (unit, element).
    korvo::Status TakeSource(CAETrackSource* source, const CAAudioUnit& unit, std::uint32_t element);

    std::vector<TrackSendInfo*> mSends;
    CAETrackSource* mSource = nullptr;
    CAETrackMixer* mTrackMixer;
};
