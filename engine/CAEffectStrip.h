#pragma once
// An effect strip that feeds a strip mixer (the track mixer or the return
// mixer) and decides how loud it is heard there and where: volume, mute, solo,
// active state and a panner that spreads the strip's channels over the
// session's output buses. Every send bus is one; tracks (CAETrack) derive from it.
//
// All of it ends up in two kinds of matrix-mixer parameter on the tail mixer:
// the crosspoint gains from the strip's input channels to the mixer's output
// channels (pan gain x volume), and the Enable parameter of the strip's input
// element. Mute and solo never touch the crosspoints; they switch the input.
//
//   CAEffectStrip* strip = ...;            // made and attached by its mixer
//   strip->SetVolume(0.5f);                // crosspoints = pan gain x 0.5
//   strip->SetPanPosition(-1, 1, 0);       // hard left
//   strip->SetMute(true);                  // input element switched off
//
// Threads. The strip is a main-thread object: its mixer reshapes it (Configure,
// attach, detach) and walks its neighbours there. MIDI controller actions call
// SetVolume, ApplyGains, SetPanPosition, SetPanAngle, SetPanMode, SetMute,
// SetSolo, SetActive and SetOutputAssignment on the MIDI thread. Called off the
// main thread these setters never touch the mixer, the panner or the strip
// list: they store the request (pan and volume values in their atomic fields,
// mute, solo, active and assignments as pending requests), answer 0 and queue
// ApplyPendingEdits for the main run loop, which performs the edits there in
// the usual way. The getters answer a pending request as the current value, so
// a toggle made twice in a row from MIDI toggles back. Nothing here runs on the
// render thread.
//
// Volume, pan and mute are also heard at once, however busy the main thread is:
// such a setter called off the main thread writes the strip's crosspoints (or
// its input enable) on the tail mixer itself, from the strip's live mix - a copy
// of its place on the mixer and of its panner that the main thread publishes
// whenever they change. Those are the mixer's atomic parameters, which the
// render thread picks up at the start of its next cycle. The live mix is
// guarded by a mutex that the main thread takes only to swap the copy; a write
// is made only while the mixer's layout generation still is the one the copy
// was made at. The main thread's apply then performs the edit as usual and
// writes the strip's gains and input once more from its own state, which thus
// catches up (and wins should the two disagree). Post-fader sends follow the
// volume from there. An unmute written so switches on inserts that kept what
// they held when muted: unlike an unmute on the main thread it does not reset them.

#include "engine/CAEPannerValues.h"
#include "engine/CAEffectStripBase.h"
#include "engine/FaderLaw.h"
#include "platform/app/MainThread.h"
#include "platform/core/Status.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

class CAEStripMixer;

// The widest pan spread ("pan angle"): what the panner's width control gives
// (0 to 1). Restore keeps a saved width within it: beyond it the sound-field
// law of a bus of more than two channels raises every speaker's gain with the
// width, without bound.
inline constexpr float kMaxPanAngle = 1.0f;
// Pan elevation in degrees, from straight down to straight up; restore keeps
// a saved one within it.
inline constexpr float kMaxPanElevation = 90.0f;

class CAEffectStrip : public CAEffectStripBase {
public:
    // Pan modes: 4 pans normally; 3 bypasses the panner (the strip's channels
    // are mapped onto each bus by layout).
    static constexpr std::uint32_t kPanModeNormal = 4;
    static constexpr std::uint32_t kPanModeBypass = 3;

    // A strip of `mixer` fed by output element `headElement` of `head`; the
    // panner is a copy of the session's output-bus table.
    CAEffectStrip(CAEStripMixer* mixer, const CAAudioUnit& head, std::uint32_t headElement);
    // An empty strip of `mixer`, to be restored from a dictionary.
    explicit CAEffectStrip(CAEStripMixer* mixer);
    ~CAEffectStrip() override;

    // -- Overrides of the strip ---------------------------------------------------
    // After the strip was attached, moved on its mixer or its layout changed:
    // start channel and channel count from the tail's input elements, panner
    // input and bus layouts, pan gains, input-channel volumes 1, input enable.
    korvo::Status Configure() override;
    // The same with the start channel already known (the sum of the channel
    // counts of the tail's input elements before the strip's): what a mixer
    // configuring all its strips in order passes, having read each element's
    // channel count once.
    virtual korvo::Status ConfigureAt(std::uint32_t startChannel);
    // Audible (passes solo), not muted and active.
    bool IsSounding() const override;
    // The mixing state in the full strip dictionary ("mute", "solo", "active",
    // "volume", the pan values, "output assignments"); nothing in the AU-strip form.
    korvo::Status SaveExtra(CFDictionaryWrapper& dictionary, bool auStripForm) const override;
    // Reads it back without writing gains (Configure does that); -1 for a value
    // of the wrong type or a volume or pan value that is not finite; the volume
    // is kept within 0 to kMaxVolume, the width within 0 to kMaxPanAngle, the
    // azimuth within -1 to 1, the distance within 0 to 1 and the elevation
    // within +-kMaxPanElevation. Without "output assignments": bus 0 only.
    korvo::Status RestoreExtra(const CFDictionaryWrapper& dictionary, bool auStripForm) override;
    // "Volume:..., M:., S:., A:., Pan: [...] width angle=..., mode=...", then the panner's bus table.
    void PrintExtra(FILE* file) const override;
    // Hook called after the crosspoint gains were written (0 here; a track
    // re-applies its post-fader sends).
    virtual korvo::Status ApplySends(bool applySends);

    CAEStripMixer* GetMixer() const { return mMixer; }
    CAEPannerValues& GetPanner() { return mPanner; }
    const CAEPannerValues& GetPanner() const { return mPanner; }
    std::uint32_t GetStartChannel() const { return mStartChannel; }
    std::uint32_t GetNumberChannels() const { return mNumChannels; }

    // -- Mute, solo, active, audible -------------------------------------------------
    // 0 when unchanged; else stores the flag, applies the sound state and, when
    // the strip's input has to change, switches it (the parameter's status).
    korvo::Status SetMute(bool muted);
    // When the value changes, the mixer's solo logic runs first, then the flag is stored.
    void SetSolo(bool soloed);
    korvo::Status SetActive(bool active);
    // The mixer's solo logic: switches the input to (audible and active), and
    // stores the flag when that worked.
    korvo::Status SetAudible(bool audible);
    // The mixer's solo logic sets the flag of every strip before it switches
    // their inputs (ApplyMixerInputEnable); no mixer change here. Main thread.
    void SetAudibleFlag(bool audible) { mIsAudible.store(audible, std::memory_order_relaxed); }
    // What was asked for last: a request from another thread not yet applied
    // counts (what a control shows).
    bool IsMuted() const;
    bool IsSoloed() const;
    bool IsActive() const;
    // What the strip sounds by now: the applied state, which the mixer's solo
    // logic reads (a request still on its way must not steer it). Main thread.
    bool IsMuteApplied() const { return mIsMuted.load(std::memory_order_relaxed); }
    bool IsSoloApplied() const { return mIsSoloed.load(std::memory_order_relaxed); }
    bool IsAudible() const { return mIsAudible.load(std::memory_order_relaxed); }
    // Switches the strip's input element on the tail (Enable parameter); resets
    // the inserts first when switching on a strip that was silent and
    // resetInserts is set. 0 while the graph is not initialised.
    korvo::Status ApplyMixerInputEnable(bool on, bool wasSounding, bool resetInserts);

    // -- Volume and pan -----------------------------------------------------------------
    // Stores the volume, then ApplyGains(true).
    korvo::Status SetVolume(float volume);
    float GetVolume() const { return mVolume.load(std::memory_order_relaxed); }
    // Crosspoint (start + i, j) = pan gain[i][j] x volume for every strip
    // channel i and output channel j, then ApplySends(applySends). 0 (and no
    // sends) while the graph is not initialised.
    korvo::Status ApplyGains(bool applySends);
    // Panner bypass from the mode, all bus gains recomputed, then ApplyGains.
    korvo::Status RecomputePan(bool applySends);
    // Stores the three values and recomputes (also when nothing changed).
    korvo::Status SetPanPosition(float azimuth, float distance, float elevation);
    // 0 when unchanged; else store and recompute.
    korvo::Status SetPanAngle(float angle);
    korvo::Status SetPanMode(std::uint32_t mode);
    float GetPanAngle() const { return mPanAngle.load(std::memory_order_relaxed); }
    float GetPanAzimuth() const { return mPanAzimuth.load(std::memory_order_relaxed); }
    float GetPanDistance() const { return mPanDistance.load(std::memory_order_relaxed); }
    float GetPanElevation() const { return mPanElevation.load(std::memory_order_relaxed); }
    std::uint32_t GetPanMode() const { return mPanMode.load(std::memory_order_relaxed); }

    // -- Output buses -----------------------------------------------------------------
    // Assigns the strip to an output bus or takes it off; 0 when nothing changed
    // (same value or a bad bus index); else that bus's gains and ApplyGains(true).
    korvo::Status SetOutputAssignment(std::uint32_t bus, bool assigned);
    // Whether the strip is assigned to the bus (a pending request counts); false
    // for a bad index. Any thread.
    bool IsOutputAssigned(std::uint32_t bus) const;

    // -- Metering -------------------------------------------------------------------------
    // The strip's level on one session output channel, summed over its channels
    // (dB; each crosspoint floored at -120 dB). -1 while the graph is not
    // running (or for a strip of no channels), -50 for a bad channel; otherwise
    // the status of the last level read.
    korvo::Status GetMeterValues(std::uint32_t outputChannel, float* averageDB, float* peakDB) const;

    // -- Edits requested from other threads ----------------------------------------
    // Performs the requests stored by setters called off the main thread (the
    // strip queues this itself; tests may call it). Main thread.
    void ApplyPendingEdits();

protected:
    // Fields in the order of the engine's description. The mixing state that
    // other threads read is atomic; the rest belongs to the main thread.
    CAEStripMixer* mMixer;
    std::atomic<float> mVolume{1.0f};
    std::uint32_t mStartChannel = 0;
    std::uint32_t mNumChannels = 0;
    std::atomic<bool> mIsMuted{false};
    std::atomic<bool> mIsSoloed{false};
    std::atomic<bool> mIsActive{true};
    std::atomic<bool> mIsAudible{true};
    std::atomic<float> mPanAngle{1.0f};
    std::atomic<float> mPanAzimuth{0.0f};
    std::atomic<float> mPanDistance{1.0f};
    std::atomic<float> mPanElevation{0.0f};
    std::atomic<std::uint32_t> mPanMode{kPanModeNormal};
    CAEPannerValues mPanner;

    // An output element of a matrix mixer that feeds the strip and is switched
    // off while the strip is silent: a live unmute switches it on with the input.
    struct LiveSource {
        CAAudioUnit mixer;
        std::uint32_t element = 0;
    };
    // Main thread: the strip's such element, if it has one (here the head's
    // output element, when the head is a matrix mixer: a send bus's).
    virtual bool GetLiveSource(LiveSource& source) const;
    // Main thread, after live writes: sets that element as the main thread's
    // state has it (here ApplySoundState).
    virtual void RestoreLiveSource();

private:
    static constexpr std::int8_t kNoRequest = -1;

    // The per-bus request slots and the copy of the assignments.
    void InitAssignments();
    // Keeps the thread-safe copy of the panner's assignments in step.
    void MirrorAssignments();
    // Queues ApplyPendingEdits for the main run loop.
    void PostPendingEdits();
    // Whether the strip's mixer input is switched on in the state the main thread holds.
    bool IsInputWanted() const;

    // Where the strip sits on its tail mixer and its panner, as the main thread
    // last saw them, for the writes made off the main thread.
    struct LiveMix;
    // Main thread: a fresh copy of the strip's place and panner (none while the
    // tail is not a matrix mixer); the old copy is freed here.
    void PublishLiveMix();
    // Off the main thread: writes the crosspoints from the live panner at the
    // present volume, recomputing the panner first with `recomputePan`; false
    // when nothing could be written.
    bool WriteLiveGains(bool recomputePan);
    // Off the main thread: switches the strip's mixer input as a mute request asks.
    bool WriteLiveMute(bool muted);
    // The live mix's generation still holds after a write; else the main thread
    // writes every strip of the mixer again.
    void CheckLiveWrite(const LiveMix& live, std::uint32_t generation);

    // Requests from other threads: -1 none, else 0 or 1.
    std::atomic<std::int8_t> mPendingMute{kNoRequest};
    std::atomic<std::int8_t> mPendingSolo{kNoRequest};
    std::atomic<std::int8_t> mPendingActive{kNoRequest};
    std::atomic<bool> mPendingPan{false};
    std::atomic<bool> mPendingGains{false};
    std::atomic<bool> mApplyQueued{false}; // an ApplyPendingEdits is queued and has not started
    std::uint32_t mNumBuses = 0;
    std::unique_ptr<std::atomic<std::int8_t>[]> mPendingAssignments; // one per bus
    std::unique_ptr<std::atomic<bool>[]> mAssigned;                  // the panner's assignments, per bus
    korvo::app::LifetimeGuard mGuard; // drops queued applies once the strip is gone

    std::mutex mLiveMutex;            // guards mLive; never taken on the render thread
    std::unique_ptr<LiveMix> mLive;
    std::atomic<bool> mLiveWritten{false}; // a live write since the main thread last applied
    std::atomic<bool> mLiveInputOn{false}; // a live write switched the input on
    bool mInputOnLive = false;             // main thread: the apply under way follows such a write
};
