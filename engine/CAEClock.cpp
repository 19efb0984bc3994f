/*
 * Drives a session's transport by wrapping a platform clock and mirroring its state in atomics
 * that other threads read without a lock. Control calls act on the platform clock, and its
 * messages come back through Listener, which is where mRunning changes. Each render cycle first
 * advances the timebase and then takes a snapshot, from which the host callbacks answer. Bar
 * position and transport state are computed only when a callback has asked for them since the last
 * snapshot. A start requested while the session is stopped is remembered and carried out from
 * SessionStarted.
 */
#include "engine/CAEClock.h"

#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAESession.h"
#include "engine/utility/CFDictionaryWrapper.h"
#include "platform/core/HostTime.h"

#include <algorithm>
#include <cmath>

using korvo::Status;
namespace status = korvo::status;
namespace core = korvo::core;
namespace clk = korvo::clock;
namespace au = korvo::au;

namespace {

// These keys are the saved form: renaming one makes Restore miss that value in sessions already
// saved.
constexpr const char* kTypeKey = "type";
constexpr const char* kSourceUIDKey = "midi source uid";
constexpr const char* kNameKey = "name";
constexpr const char* kTempoKey = "tempo";
constexpr const char* kNumeratorKey = "metre numer";
constexpr const char* kDenominatorKey = "metre denom";

constexpr korvo::FourCC kSessionStarted = CAEClock::kSessionStartedMessage;
constexpr korvo::FourCC kSessionStopped = CAEClock::kSessionStoppedMessage;

double Seconds(std::uint64_t hostTicks) { return double(core::hostTimeToNanos(hostTicks)) * 1e-9; }

} // namespace

// ---------------------------------------------------------------------------
// Tap tempo

bool TapTempoDetector::Tap(std::uint64_t hostTime, double* tempo)
{
    // The tick counts are unsigned, so a tap older than the stored ones would wrap to a huge
    // interval; it starts a new series instead.
    const bool ordered = hostTime >= mLastTapTime && hostTime >= mFirstTapTime;
    const double s1 = ordered ? Seconds(hostTime - mFirstTapTime) : 0;
    const double s2 = ordered ? Seconds(hostTime - mLastTapTime) : 0;
    const bool first = mLastTapTime == 0 && mFirstTapTime == 0;
    mLastTapTime = hostTime;
    if (first || !ordered || s2 > mTimeoutTime) {
        mNumberOfTaps = 0;
        mFirstTapTime = hostTime;
        return false;
    }
    // This counts intervals rather than taps, since the first tap of a series leaves it at 0. Taps
    // at 10.0, 10.5 and 11.0 s give 60 / (1.0 / 2) = 120 BPM on the third.
    ++mNumberOfTaps;
    // Two taps at the same host time have no spacing to divide by and give the maximum.
    const double bpm = s1 > 0 ? 60.0 / (s1 / mNumberOfTaps) : CAEClock::kMaximumTapTempo;
    if (tempo)
        *tempo = std::clamp(bpm, CAEClock::kMinimumTapTempo, CAEClock::kMaximumTapTempo);
    return true;
}

// ---------------------------------------------------------------------------
// Life

CAEClock::CAEClock(CAESession* session) : mSession(session)
{
    mClock = std::make_unique<clk::Clock>();
    // The timebase is the session's output unit: its pre-render notification
    // feeds mTimebase with every cycle's time stamp.
    mClock->setTimebase(&mTimebase);
    const clk::TempoEntry tempo{0.0, mTempo.load()};
    // Throwing here leaves nothing to undo, as neither the listener nor the render notification is
    // installed yet.
    if (Status err = mClock->setTempoMap({&tempo, 1}); err != status::ok)
        throw err;
    // The listener goes in before the render notification, so the first cycle that drives the
    // clock already finds it in place.
    mListenerId = mClock->addListener([this](korvo::FourCC message, const void* parameter) {
        Listener(message, parameter);
    });
    if (mSession) {
        if (au::Unit* output = mSession->GetOutputUnit().GetAudioUnit();
            output && output->addRenderNotify(&CAEClock::RenderNotify, this) == status::ok)
            mNotifyInstalled = true;
    }
}

CAEClock::~CAEClock()
{
    // The notification goes first because it holds a raw pointer to this object and uses mClock in
    // every cycle. The session is still used here, so it must outlive the clock.
    if (mNotifyInstalled) {
        if (au::Unit* output = mSession->GetOutputUnit().GetAudioUnit())
            output->removeRenderNotify(&CAEClock::RenderNotify, this);
    }
    mBarPositionValid = false;
    mTransportStateValid = false;
    if (mListenerId)
        mClock->removeListener(mListenerId);
    // Members are destroyed in reverse order of declaration, which would end mTimebase before
    // mClock. The explicit reset disposes of the clock while the timebase it points to still
    // exists.
    mClock.reset();
}

// ---------------------------------------------------------------------------
// Tempo and metre

void CAEClock::ApplyTempo(double bpm)
{
    if (bpm == mTempo.load(std::memory_order_relaxed))
        return;
    // Only a running clock is told at once; a stopped one gets the stored tempo from Start. If the
    // running clock refuses the value, mTempo keeps the old one and no change is flagged.
    if (IsRunning() && mClock->setCurrentTempo(bpm) != status::ok)
        return;
    mTempo.store(bpm, std::memory_order_relaxed);
    mChanged.store(true, std::memory_order_release);
}

void CAEClock::SetTempo(double bpm) { ApplyTempo(bpm); }

double CAEClock::GetCurrentTempo() const
{
    // An external source can run the clock at another rate than its tempo map says, hence the
    // product of tempo and play rate.
    if (IsRunning() && GetSyncSource() != 0)
        return mClock->currentTempo() * mClock->playRate();
    return mTempo.load(std::memory_order_relaxed);
}

void CAEClock::SetMetre(std::uint16_t numerator, std::uint16_t denominator)
{
    if (numerator == GetMetreNumerator() && denominator == GetMetreDenominator())
        return;
    const clk::MeterEntry entry{0.0, numerator, denominator};
    // Unlike the tempo, the metre is handed to the clock even while stopped, because bar and beat
    // conversion goes through the clock's own map.
    if (mClock->setMeterMap({&entry, 1}) != status::ok)
        return;
    mMetreNumerator.store(numerator, std::memory_order_relaxed);
    mMetreDenominator.store(denominator, std::memory_order_relaxed);
    mChanged.store(true, std::memory_order_release);
}

void CAEClock::SetMinimumTempo(std::uint32_t bpm)
{
    const std::uint32_t maximum = GetMaximumTempo();
    // A value at or above the maximum is pulled just below it: 300 against a maximum of 220
    // becomes 219.
    const std::uint32_t value = bpm < maximum ? bpm : maximum - 1;
    mMinimumTempo.store(std::max<std::uint32_t>(value, 1), std::memory_order_relaxed);
}

void CAEClock::SetMaximumTempo(std::uint32_t bpm)
{
    const std::uint32_t minimum = GetMinimumTempo();
    // The mirror case: 30 against a minimum of 40 becomes 41. To move the whole range up, set the
    // maximum first, or the new minimum is cut by the old maximum.
    const std::uint32_t value = bpm > minimum ? bpm : minimum + 1;
    mMaximumTempo.store(std::max<std::uint32_t>(value, 2), std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Transport

void CAEClock::Start()
{
    if (IsRunning())
        return;
    // Tempo changes made while stopped reach the platform clock here.
    const clk::TempoEntry tempo{0.0, mTempo.load(std::memory_order_relaxed)};
    if (mClock->setTempoMap({&tempo, 1}) != status::ok)
        return;
    if (mSession && mSession->IsRunning()) {
        // Under internal sync the clock starts now; otherwise it is only armed. Neither call sets
        // mRunning, which waits for the started message in Listener.
        const Status err = IsInternalSync() ? mClock->start() : mClock->arm();
        // The pending request is dropped only on success, so a failed start leaves it for the next
        // SessionStarted.
        if (err == status::ok)
            mStartWithSession.store(false, std::memory_order_release);
    } else {
        mStartWithSession.store(true, std::memory_order_release);
    }
}

void CAEClock::Stop()
{
    if (IsRunning())
        mClock->stop();
}

Status CAEClock::ReturnToZero()
{
    const bool wasRunning = IsRunning();
    if (wasRunning)
        Stop();
    const Status err = mClock->setCurrentTime(0.0);
    // A clock that was not running sends no stopped message for this move, so the stopped position
    // and sample are updated by hand.
    if (err == status::ok && !wasRunning) {
        mStoppedPosition.store(0.0, std::memory_order_relaxed);
        double samples = 0;
        mStoppedSample.store(mClock->currentSamples(samples) == status::ok ? samples : 0.0,
                             std::memory_order_relaxed);
    }
    // The restart happens even if the locate failed, so a running transport is not left stopped by
    // the error. Start may still only arm the clock or defer to the session.
    if (wasRunning)
        Start();
    return err;
}

void CAEClock::TapTempo() { TapTempo(core::hostTime()); }

void CAEClock::TapTempo(std::uint64_t hostTime)
{
    double tempo = 0;
    if (mTapDetector.Tap(hostTime, &tempo))
        ApplyTempo(tempo);
}

void CAEClock::SessionStarted()
{
    if (!WillStartWithSession())
        return;
    // Playback resumes from the beat where the clock last stopped, not from its earlier start
    // time.
    mClock->setCurrentTime(GetStoppedPosition());
    // A client that receives the message takes over the decision to start. Without one, Start runs
    // here, and it only starts the clock if the session already reports itself running.
    if (!CallClient(kSessionStarted, nullptr))
        Start();
}

void CAEClock::SessionStopped()
{
    if (!IsRunning())
        return;
    if (!CallClient(kSessionStopped, nullptr))
        Stop();
    // Set whether the client or this method handled the stop, so that the next session start
    // resumes a transport that was running.
    mStartWithSession.store(true, std::memory_order_release);
}

void CAEClock::Listener(korvo::FourCC message, const void* parameter)
{
    if (message == clk::message::stopped) {
        mRunning.store(false, std::memory_order_release);
        double beats = 0, samples = 0;
        // If the clock can't give its position, the last known start time stands in for it.
        mStoppedPosition.store(mClock->currentBeats(beats) == status::ok ? beats : GetStartTime(),
                               std::memory_order_relaxed);
        mStoppedSample.store(mClock->currentSamples(samples) == status::ok ? samples : 0.0,
                             std::memory_order_relaxed);
    } else if (message == clk::message::started || message == clk::message::startTimeSet) {
        if (message == clk::message::started)
            mRunning.store(true, std::memory_order_release);
        // A start moves the start time as a locate does (a start from where the
        // clock stood, a source's start from zero or its continue): the
        // position shown under internal sync is held at it, never at the one
        // before.
        double beats = 0;
        if (mClock->startTime(beats) == status::ok)
            mStartTime.store(beats, std::memory_order_relaxed);
    }
    mChanged.store(true, std::memory_order_release);
    // The client is called last, so the getters already return the new state when it reads them.
    CallClient(message, parameter);
}

void CAEClock::SetClientCallback(CAEClockClientCallback callback, void* userData)
{
    // Cleared callback first, set user data first: a reader that sees a
    // callback sees user data stored with it or after it.
    if (!callback) {
        mClientCallback.store(nullptr, std::memory_order_release);
        mClientUserData.store(userData, std::memory_order_release);
        return;
    }
    mClientUserData.store(userData, std::memory_order_release);
    mClientCallback.store(callback, std::memory_order_release);
}

bool CAEClock::CallClient(std::uint32_t code, const void* parameter) const
{
    // The callback is loaded before its user data, the reverse of the order in which
    // SetClientCallback stores them. The result tells SessionStarted and SessionStopped whether a
    // client took the message.
    const CAEClockClientCallback callback = mClientCallback.load(std::memory_order_acquire);
    if (!callback)
        return false;
    callback(mClientUserData.load(std::memory_order_acquire), code, parameter);
    return true;
}

// ---------------------------------------------------------------------------
// Sync

Status CAEClock::UseInternalSync()
{
    // mInternalSync starts out false, so the first call on a new clock does reach the platform
    // clock.
    if (IsInternalSync())
        return status::ok;
    const Status err = mClock->setSyncMode(clk::SyncMode::internal);
    if (err == status::ok) {
        mInternalSync.store(true, std::memory_order_relaxed);
        // A source of 0 is what GetCurrentTempo and Save take to mean internal sync, so it has to
        // be cleared along with the mode.
        mSyncSource.store(0, std::memory_order_relaxed);
    }
    return err;
}

Status CAEClock::SyncToMIDIClock(korvo::midi::EndpointRef source)
{
    Status err = mClock->setSyncMode(clk::SyncMode::midiClock);
    if (err != status::ok)
        return err;
    // The flag follows the mode as soon as that has changed, whereas mSyncSource is replaced only
    // once the clock accepts the source.
    mInternalSync.store(false, std::memory_order_relaxed);
    err = mClock->setSyncSource(source);
    if (err == status::ok)
        mSyncSource.store(source, std::memory_order_relaxed);
    return err;
}

// ---------------------------------------------------------------------------
// Positions

void CAEClock::BeatsToBarBeat(double beats, std::uint32_t* bar, std::uint16_t* beat, std::uint16_t* subbeat) const
{
    const clk::BarBeatTime t = mClock->beatsToBarBeat(beats, kSubbeatDivisor);
    if (bar)
        *bar = std::uint32_t(t.bar);
    if (beat)
        *beat = t.beat;
    if (subbeat)
        *subbeat = t.subbeat;
}

double CAEClock::CurrentBeats() const
{
    double beats = 0;
    if (mClock->currentBeats(beats) != status::ok)
        return GetStartTime();
    return beats;
}

void CAEClock::GetCurrentBarBeat(std::uint32_t* bar, std::uint16_t* beat, std::uint16_t* subbeat) const
{
    double beats = CurrentBeats();
    // Under internal sync a clock reading just before its start, say 7.9 for a start at 8, shows
    // as 8. Under MIDI sync the reading is used as it is.
    if (IsInternalSync())
        beats = std::max(beats, GetStartTime());
    BeatsToBarBeat(beats, bar, beat, subbeat);
}

void CAEClock::GetStartBarBeat(std::uint32_t* bar, std::uint16_t* beat, std::uint16_t* subbeat) const
{
    double beats = 0;
    // On failure the outputs are left untouched, so callers should initialise them.
    if (mClock->startTime(beats) == status::ok)
        BeatsToBarBeat(beats, bar, beat, subbeat);
}

// ---------------------------------------------------------------------------
// Render cycle

Status CAEClock::RenderNotify(void* refCon, au::RenderFlags* flags, const korvo::TimeStamp* timeStamp,
                              au::Element bus, std::uint32_t, korvo::BufferList*)
{
    // The notification also arrives after rendering and for other buses; one pass per cycle,
    // before the units render, is enough to advance the timebase.
    if (bus != 0 || !(*flags & au::renderFlags::preRender) || !timeStamp)
        return status::ok;
    auto* self = static_cast<CAEClock*>(refCon);
    const double rate = self->mSession ? self->mSession->GetFormat().mSampleRate : 0.0;
    // The timebase moves first, so that the snapshot below reads the clock at this cycle's time.
    self->mTimebase.renderCycle(timeStamp->sampleTime, timeStamp->hostTime, rate);
    self->UpdateRenderInfo(rate);
    return status::ok;
}

void CAEClock::ComputeBarPosition(double beat, double tempo, std::uint16_t numerator, double sampleRate,
                                  double* downbeat, std::uint32_t* framesToNextBeat)
{
    const double whole = std::floor(beat);
    // A numerator of 0 would divide by zero below, so it counts as one beat per bar.
    const std::int64_t n = numerator > 0 ? numerator : 1;
    const std::int64_t b = std::int64_t(whole);
    // The bar's first beat: a whole number of bars (rounded down).
    const std::int64_t bars = b >= 0 ? b / n : -((-b + n - 1) / n);
    // In 4/4, beat 5.25 lies one whole bar in, with its downbeat at 4. Beat -1.5 floors to -2,
    // which rounds down to bar -1 and a downbeat of -4; plain integer division would have given 0.
    if (downbeat)
        *downbeat = double(bars * n);
    // Beat 5.25 at 120 BPM and 48000 Hz is 0.75 beats from the next, or 18000 frames. Exactly on a
    // beat the distance is a full beat, 24000 frames, not 0.
    if (framesToNextBeat) {
        // No tempo yet (a MIDI clock before its first ticks): no distance.
        if (tempo > 0 && sampleRate > 0)
            *framesToNextBeat = std::uint32_t((whole + 1 - beat) * 60.0 / tempo * sampleRate);
        else
            *framesToNextBeat = 0;
    }
}

void CAEClock::UpdateRenderInfo(double sampleRate)
{
    // Read once, so the beat and the sample position of one snapshot agree on whether the clock
    // runs.
    const bool running = IsRunning();
    mCurrentBeat = running ? CurrentBeats() : GetStoppedPosition();
    mCurrentTempo = GetCurrentTempo();
    // Taking the request also clears it, so a unit has to keep asking in each cycle for the values
    // to stay valid in the next.
    if (mBarPositionAsked.exchange(false, std::memory_order_acq_rel)) {
        ComputeBarPosition(mCurrentBeat, mCurrentTempo, GetMetreNumerator(), sampleRate, &mDownbeat,
                           &mFramesToNextBeat);
        mBarPositionValid = true;
    } else {
        mBarPositionValid = false;
    }
    if (mTransportStateAsked.exchange(false, std::memory_order_acq_rel)) {
        // The change flag is consumed only when somebody asked, so a change made while no unit
        // listens stays pending. Copying it to mTransportChanged lets every unit in the cycle see
        // the same answer.
        mTransportChanged = mChanged.exchange(false, std::memory_order_acq_rel);
        double samples = 0;
        if (running)
            mSamplePosition = mClock->currentSamples(samples) == status::ok ? samples : 0.0;
        else
            mSamplePosition = mStoppedSample.load(std::memory_order_relaxed);
        mTransportStateValid = true;
    } else {
        mTransportStateValid = false;
    }
}

Status CAEClockBeatAndTempoProc(void* userData, double* currentBeat, double* currentTempo)
{
    auto* clock = static_cast<CAEClock*>(userData);
    if (!clock)
        return status::badArgument;
    // These are the plain fields of the current snapshot, unsynchronised because writer and reader
    // share the render thread. Outputs passed as null are skipped.
    if (currentBeat)
        *currentBeat = clock->mCurrentBeat;
    if (currentTempo)
        *currentTempo = clock->mCurrentTempo;
    return status::ok;
}

Status CAEClockMusicalTimeLocationProc(void* userData, std::uint32_t* deltaSampleOffsetToNextBeat,
                                       float* timeSigNumerator, std::uint32_t* timeSigDenominator,
                                       double* currentMeasureDownBeat)
{
    auto* clock = static_cast<CAEClock*>(userData);
    if (!clock)
        return status::badArgument;
    if (timeSigNumerator)
        *timeSigNumerator = float(clock->GetMetreNumerator());
    if (timeSigDenominator)
        *timeSigDenominator = clock->GetMetreDenominator();
    if (deltaSampleOffsetToNextBeat || currentMeasureDownBeat) {
        // The request is renewed before the validity check, so a first call fails in this cycle
        // and succeeds once the next one has computed the values. The metre has already been
        // written by then.
        clock->mBarPositionAsked.store(true, std::memory_order_release);
        if (!clock->mBarPositionValid)
            return status::cannotDoInCurrentContext;
        if (deltaSampleOffsetToNextBeat)
            *deltaSampleOffsetToNextBeat = clock->mFramesToNextBeat;
        if (currentMeasureDownBeat)
            *currentMeasureDownBeat = clock->mDownbeat;
    }
    return status::ok;
}

Status CAEClockTransportStateProc(void* userData, bool* isPlaying, bool* transportStateChanged,
                                  double* currentSampleInTimeLine, bool* isCycling, double*, double*)
{
    auto* clock = static_cast<CAEClock*>(userData);
    if (!clock)
        return status::badArgument;
    // Read live rather than from the snapshot, so it needs no request and works on the first call.
    if (isPlaying)
        *isPlaying = clock->IsRunning();
    if (transportStateChanged || currentSampleInTimeLine) {
        clock->mTransportStateAsked.store(true, std::memory_order_release);
        if (!clock->mTransportStateValid)
            return status::cannotDoInCurrentContext;
        if (transportStateChanged)
            *transportStateChanged = clock->mTransportChanged;
        if (currentSampleInTimeLine)
            *currentSampleInTimeLine = clock->mSamplePosition;
    }
    // Cycling is not offered, and the two cycle bounds are left unwritten.
    if (isCycling)
        *isCycling = false;
    return status::ok;
}

// ---------------------------------------------------------------------------
// Save and restore

Status CAEClock::Save(CAESession* session, core::Ref<core::MutableDictionary>& out) const
{
    core::Ref<core::MutableDictionary> dict = core::MutableDictionary::create();
    bool ok = true;
    const korvo::midi::EndpointRef source = GetSyncSource();
    if (source != 0) {
        // A source without a controller is still saved as type 1, but with nothing to identify it
        // by.
        if (CAEMIDIController* controller = CAEMIDIControllerList::Get().GetControllerForEndpoint(source)) {
            ok &= dict->set(kSourceUIDKey, core::Number::fromSInt32(controller->GetUniqueID()));
            ok &= dict->set(kNameKey, controller->CopyName());
            if (session)
                session->AddUsedController(controller);
        }
    }
    ok &= dict->set(kTypeKey, core::Number::fromUInt32(source != 0 ? 1u : 0u));
    // This is the set tempo, not the one measured from a MIDI source.
    ok &= dict->set(kTempoKey, core::Number::fromFloat64(GetTempo()));
    ok &= dict->set(kNumeratorKey, core::Number::fromUInt32(GetMetreNumerator()));
    ok &= dict->set(kDenominatorKey, core::Number::fromUInt32(GetMetreDenominator()));
    if (!ok)
        return status::generalFailure;
    // The caller's reference changes only when every value was stored.
    out = std::move(dict);
    return status::ok;
}

void CAEClock::Restore(const core::Dictionary* dictionary)
{
    if (!dictionary)
        return;
    CFDictionaryWrapper dict(const_cast<core::Dictionary*>(dictionary), false, false);
    std::uint32_t type = 0;
    dict.GetUInt32(kTypeKey, type);
    if (type != 0) {
        CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
        CAEMIDIController* controller = nullptr;
        std::int32_t uid = 0;
        if (dict.GetSInt32(kSourceUIDKey, uid))
            controller = list.GetControllerForUniqueID(uid);
        core::String* name = nullptr;
        // The name is a fallback for a controller whose unique ID no longer matches.
        if (!controller && dict.GetString(kNameKey, name))
            controller = list.FindControllerByName(name);
        // When the saved controller can't be found or has no source, the present sync setting
        // stays.
        if (controller && controller->GetSource() != 0)
            SyncToMIDIClock(controller->GetSource());
    } else {
        UseInternalSync();
    }
    // What no interface sets stays out and the clock keeps its own: a tempo of
    // 1e300 would reach the units and overflow the bar count, and a metre past
    // 16 bits would be cut to another one.
    double tempo = 0;
    // A NaN fails the first comparison and is left out too.
    if (dict.GetFloat64(kTempoKey, tempo) && tempo > 0 && tempo <= kLargestTempo)
        SetTempo(tempo);
    std::uint32_t numerator = 0, denominator = 0;
    // The metre is restored only as a pair; with one half absent both keep their present values.
    if (dict.GetUInt32(kNumeratorKey, numerator) && dict.GetUInt32(kDenominatorKey, denominator) &&
        numerator <= 0xFFFF && denominator <= 0xFFFF)
        SetMetre(std::uint16_t(numerator), std::uint16_t(denominator));
}
