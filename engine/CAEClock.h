#pragma once
// The transport clock of a session: tempo, metre, start and stop, position in
// beats, and sync to the session's audio output (internal) or to the MIDI beat
// clock of one source. It wraps a korvo::clock::Clock whose timebase is the
// session's output unit (fed from that unit's pre-render notification).
//
// Clients: hosted units (the three host callbacks below, render thread), the
// session's MIDI actions 8-12 (MIDI thread: SetTempo, Start, Stop, ReturnToZero,
// TapTempo) and the transport window (main thread; it sets the client callback
// and follows the clock through it).
//
// Saved form (the session's "clock" dictionary): "type" (UInt32, 1 with a MIDI
// sync source), "midi source uid" (SInt32) and "name" (with a sync source),
// "tempo" (Float64), "metre numer" and "metre denom" (UInt32).

#include "platform/audiounit/Types.h"
#include "platform/clock/Clock.h"
#include "platform/clock/Timebase.h"
#include "platform/core/Status.h"
#include "platform/core/Value.h"
#include "platform/midi/MidiTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CAESession;

// Tempo from taps: the average spacing of the taps of one series.
class TapTempoDetector {
public:
    // A tap at host time `hostTime`: true and the tempo (40..240 BPM) when the
    // tap continues a series, false when it starts one (the previous tap was
    // more than mTimeoutTime seconds ago).
    bool Tap(std::uint64_t hostTime, double* tempo);

    std::uint64_t mFirstTapTime = 0;
    std::uint64_t mLastTapTime = 0;
    std::int32_t mNumberOfTaps = 0;
    double mTimeoutTime = 1.0;
};

// (user data, message code, parameter): 'STRT' / 'STOP' when the session starts
// or stops, 'strt', 'stop', 'stim' as the clock reports them.
using CAEClockClientCallback = void (*)(void* userData, std::uint32_t code, const void* parameter);

class CAEClock {
public:
    static constexpr double kMinimumTapTempo = 40;
    static constexpr double kMaximumTapTempo = 240;
    static constexpr std::uint16_t kSubbeatDivisor = 480;
    // The largest tempo, and end of the tempo range, the transport takes; a
    // saved tempo above it is not restored.
    static constexpr std::uint32_t kLargestTempo = 0xFFFF;
    // The client callback's messages for the session's start and stop (the
    // clock's own are korvo::clock::message::started, stopped, startTimeSet).
    static constexpr korvo::FourCC kSessionStartedMessage = korvo::fourcc("STRT");
    static constexpr korvo::FourCC kSessionStoppedMessage = korvo::fourcc("STOP");

    // Throws the status of a failed clock property.
    explicit CAEClock(CAESession* session);
    CAEClock(const CAEClock&) = delete;
    CAEClock& operator=(const CAEClock&) = delete;
    // Removes the render notification and disposes of the platform clock.
    ~CAEClock();

    // -- Tempo and metre ------------------------------------------------------
    void SetTempo(double bpm);
    // While running with a MIDI sync source, the clock's measured tempo; else the set tempo.
    double GetCurrentTempo() const;
    double GetTempo() const { return mTempo.load(std::memory_order_relaxed); }
    void SetMetre(std::uint16_t numerator, std::uint16_t denominator);
    std::uint16_t GetMetreNumerator() const { return mMetreNumerator.load(std::memory_order_relaxed); }
    std::uint16_t GetMetreDenominator() const { return mMetreDenominator.load(std::memory_order_relaxed); }
    // The tempo range a MIDI controller maps to (defaults 40 and 220; the
    // minimum stays below the maximum, at least 1; the maximum at least 2).
    void SetMinimumTempo(std::uint32_t bpm);
    void SetMaximumTempo(std::uint32_t bpm);
    std::uint32_t GetMinimumTempo() const { return mMinimumTempo.load(std::memory_order_relaxed); }
    std::uint32_t GetMaximumTempo() const { return mMaximumTempo.load(std::memory_order_relaxed); }

    // -- Transport --------------------------------------------------------------
    void Start();
    void Stop();
    korvo::Status ReturnToZero();
    // A tap now (or at the given host time).
    void TapTempo();
    void TapTempo(std::uint64_t hostTime);
    bool IsRunning() const { return mRunning.load(std::memory_order_acquire); }
    bool WillStartWithSession() const { return mStartWithSession.load(std::memory_order_acquire); }
    double GetStoppedPosition() const { return mStoppedPosition.load(std::memory_order_relaxed); }
    double GetStartTime() const { return mStartTime.load(std::memory_order_relaxed); }

    // -- Sync ---------------------------------------------------------------------
    korvo::Status UseInternalSync();
    korvo::Status SyncToMIDIClock(korvo::midi::EndpointRef source);
    bool IsInternalSync() const { return mInternalSync.load(std::memory_order_relaxed); }
    korvo::midi::EndpointRef GetSyncSource() const { return mSyncSource.load(std::memory_order_relaxed); }

    // -- Positions (bars and beats count from 1; 480 sub-beats a beat) -----------
    void GetCurrentBarBeat(std::uint32_t* bar, std::uint16_t* beat, std::uint16_t* subbeat) const;
    void GetStartBarBeat(std::uint32_t* bar, std::uint16_t* beat, std::uint16_t* subbeat) const;
    void BeatsToBarBeat(double beats, std::uint32_t* bar, std::uint16_t* beat, std::uint16_t* subbeat) const;

    // -- The session's start and stop ---------------------------------------------
    void SessionStarted();
    void SessionStopped();

    // -- Save and restore -----------------------------------------------------------
    // 0, or -1 when a value cannot be stored.
    korvo::Status Save(CAESession* session, korvo::core::Ref<korvo::core::MutableDictionary>& out) const;
    void Restore(const korvo::core::Dictionary* dictionary);

    // -- Render cycle (render thread) -------------------------------------------------
    // The values the host callbacks give for this cycle.
    void UpdateRenderInfo(double sampleRate);
    // Bar position of `beat`: the first beat of its bar and the frames from it to
    // the next whole beat at `tempo` and `sampleRate` (0 for a tempo not above 0).
    static void ComputeBarPosition(double beat, double tempo, std::uint16_t numerator, double sampleRate,
                                   double* downbeat, std::uint32_t* framesToNextBeat);

    CAESession* GetSession() const { return mSession; }
    korvo::clock::Clock* GetPlatformClock() const { return mClock.get(); }

    // The transport window's callback. It may be called on the main thread or
    // the MIDI thread, while another thread sets or clears it: the callback
    // and its user data are read as one pair (the user data first stored
    // stays valid for as long as the callback may still be called with it).
    void SetClientCallback(CAEClockClientCallback callback, void* userData);
    CAEClockClientCallback GetClientCallback() const { return mClientCallback.load(std::memory_order_acquire); }
    void* GetClientUserData() const { return mClientUserData.load(std::memory_order_acquire); }

private:
    friend korvo::Status CAEClockBeatAndTempoProc(void*, double*, double*);
    friend korvo::Status CAEClockMusicalTimeLocationProc(void*, std::uint32_t*, float*, std::uint32_t*, double*);
    friend korvo::Status CAEClockTransportStateProc(void*, bool*, bool*, double*, bool*, double*, double*);

    static korvo::Status RenderNotify(void* refCon, korvo::au::RenderFlags* flags, const korvo::TimeStamp* timeStamp,
                                      korvo::au::Element bus, std::uint32_t frames, korvo::BufferList* data);
    void Listener(korvo::FourCC message, const void* parameter);
    void ApplyTempo(double bpm);
    double CurrentBeats() const;

    CAESession* mSession;
    std::unique_ptr<korvo::clock::Clock> mClock;
    korvo::clock::RenderTimebase mTimebase;
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mInternalSync{false};
    std::atomic<korvo::midi::EndpointRef> mSyncSource{0};
    std::atomic<bool> mStartWithSession{false};
    std::atomic<double> mStartTime{0};
    std::atomic<double> mStoppedPosition{0};
    std::atomic<double> mStoppedSample{0};
    std::atomic<double> mTempo{120};
    std::atomic<std::uint16_t> mMetreNumerator{4};
    std::atomic<std::uint16_t> mMetreDenominator{4};
    // Render cycle: written by UpdateRenderInfo and the host callbacks (render thread).
    std::atomic<bool> mBarPositionAsked{false};
    std::atomic<bool> mTransportStateAsked{false};
    bool mBarPositionValid = false;
    bool mTransportStateValid = false;
    double mCurrentBeat = 0;
    double mCurrentTempo = 120;
    double mDownbeat = 0;
    std::uint32_t mFramesToNextBeat = 0;
    bool mTransportChanged = false;
    std::atomic<bool> mChanged{false};
    double mSamplePosition = 0;
    TapTempoDetector mTapDetector;
    std::atomic<std::uint32_t> mMinimumTempo{40};
    std::atomic<std::uint32_t> mMaximumTempo{220};

    // Calls the client callback when one is set; false when none is.
    bool CallClient(std::uint32_t code, const void* parameter) const;

    std::atomic<CAEClockClientCallback> mClientCallback{nullptr};
    std::atomic<void*> mClientUserData{nullptr};
    int mListenerId = 0;
    bool mNotifyInstalled = false;
};

korvo::Status CAEClockBeatAndTempoProc(void* userData, double* currentBeat, double* currentTempo);
korvo::Status CAEClockMusicalTimeLocationProc(void* userData, std::uint32_t* deltaSampleOffsetToNextBeat,
                                              float* timeSigNumerator, std::uint32_t* timeSigDenominator,
                                              double* currentMeasureDownBeat);
korvo::Status CAEClockTransportStateProc(void* userData, bool* isPlaying, bool* transportStateChanged,
                                         double* currentSampleInTimeLine, bool* isCycling, double* cycleStartBeat,
                                         double* cycleEndBeat);
