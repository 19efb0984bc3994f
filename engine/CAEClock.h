#pragma once
// The transport clock of a session: tempo, metre, start and stop, position in
// beats, offered to hosted units through the host callbacks.
//
// What is here: the clock's life with its session (created on demand, told when
// the session starts and stops) and the three host callbacks, which answer
// -10863 (no transport values yet). Tempo, metre, transport and sync are still
// to come.

#include "platform/audiounit/Types.h"
#include "platform/core/Status.h"

class CAESession;

class CAEClock {
public:
    // Throws the status of a failed step.
    explicit CAEClock(CAESession* session);
    CAEClock(const CAEClock&) = delete;
    CAEClock& operator=(const CAEClock&) = delete;
    ~CAEClock();

    // The session started or stopped its graph.
    void SessionStarted();
    void SessionStopped();

    CAESession* GetSession() const { return mSession; }

private:
    CAESession* mSession;
};

korvo::Status CAEClockBeatAndTempoProc(void* userData, double* currentBeat, double* currentTempo);
korvo::Status CAEClockMusicalTimeLocationProc(void* userData, std::uint32_t* deltaSampleOffsetToNextBeat,
                                              float* timeSigNumerator, std::uint32_t* timeSigDenominator,
                                              double* currentMeasureDownBeat);
korvo::Status CAEClockTransportStateProc(void* userData, bool* isPlaying, bool* transportStateChanged,
                                         double* currentSampleInTimeLine, bool* isCycling, double* cycleStartBeat,
                                         double* cycleEndBeat);
