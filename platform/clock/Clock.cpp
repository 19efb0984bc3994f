/*
 * Counts a musical position in beats, driven either by a timebase's sample time or by MIDI clock
 * ticks. In internal mode the position is not advanced by a timer: it is worked out on demand from
 * a stored position, an anchor sample and the tempo, so code that changes one of these while
 * running must first fold in the elapsed beats. In MIDI clock mode each tick moves the stored
 * position. State changes are made as load, modify, store under writeMutex_, while the getters
 * load a copy without it. Listeners are told after that mutex is released, so they may call back
 * into the clock.
 */
#include "platform/clock/Clock.h"

#include "platform/core/HostTime.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace korvo::clock {

namespace {
// Depth of notify() calls on this thread, shared by all Clock objects. removeListener() reads it
// to know that waiting would block on its own caller.
thread_local int tInListener = 0;
constexpr std::size_t kTempoWindow = 24;                // tick intervals averaged for the tempo
// In nanoseconds, so one second. At 24 ticks per beat that spacing is 2.5 BPM, and anything slower
// counts as a pause and gives no tempo.
constexpr midi::TimeStamp kTickGap = 1'000'000'000;     // a longer pause between ticks starts anew
} // namespace

Clock::Clock() = default;

Clock::~Clock()
{
    // No read procedure of the sync port runs once the client is gone.
    if (midiClient_)
        midi::disposeClient(midiClient_);
}

void Clock::setTimebase(const Timebase* timebase)
{
    std::lock_guard lock(writeMutex_);
    State s = state_.load();
    // Only a running internal clock has an anchor in use; a stopped one takes a fresh anchor in
    // start().
    if (s.running && s.mode == SyncMode::internal) {
        // Keep the position; count on from the new timebase's time.
        s.position = beatsAt(s);
        timebase_.store(timebase);
        TimebaseTime t;
        s.anchorSample = timebaseTime(t) ? t.sampleTime : 0;
        state_.store(s);
        return;
    }
    timebase_.store(timebase);
}

// False without a timebase, when its read fails, or when the sample rate is not positive.
// beatsAt() divides by that rate and relies on this check.
bool Clock::timebaseTime(TimebaseTime& time) const
{
    const Timebase* tb = timebase_.load();
    return tb && tb->read(time) && time.sampleRate > 0;
}

double Clock::beatsAt(const State& s) const
{
    if (!s.running || s.mode != SyncMode::internal)
        return s.position;
    TimebaseTime t;
    // With no readable time, or a time before the anchor, the position holds instead of running
    // backwards.
    if (!timebaseTime(t) || t.sampleTime < s.anchorSample)
        return s.position;
    // For example, 48000 samples past the anchor at 48000 Hz is one second, which at 120 BPM adds
    // 2 beats.
    return s.position + (t.sampleTime - s.anchorSample) / t.sampleRate * s.tempo / 60.0;
}

// --- Maps and sync -------------------------------------------------------------

Status Clock::setTempoMap(std::span<const TempoEntry> map)
{
    // Only a constant tempo is accepted: exactly one entry, at beat 0. Writing !(bpm > 0) also
    // rejects NaN, which bpm <= 0 would let through.
    if (map.size() != 1 || map[0].beat != 0 || !(map[0].bpm > 0) || !std::isfinite(map[0].bpm))
        return status::badArgument;
    return setCurrentTempo(map[0].bpm);
}

Status Clock::setMeterMap(std::span<const MeterEntry> map)
{
    if (map.size() != 1 || map[0].beat != 0 || map[0].numerator == 0 || map[0].denominator == 0)
        return status::badArgument;
    std::lock_guard lock(writeMutex_);
    State s = state_.load();
    s.numerator = map[0].numerator;
    s.denominator = map[0].denominator;
    state_.store(s);
    return status::ok;
}

TempoEntry Clock::tempoMap() const
{
    return {0, state_.load().tempo};
}

MeterEntry Clock::meterMap() const
{
    const State s = state_.load();
    return {0, s.numerator, s.denominator};
}

Status Clock::setSyncMode(SyncMode mode)
{
    if (mode != SyncMode::internal && mode != SyncMode::midiClock)
        return status::badArgument;
    std::lock_guard lock(writeMutex_);
    State s = state_.load();
    if (s.mode == mode)
        return status::ok;
    // Must come before the mode and running flags change, because beatsAt() looks at both and
    // would otherwise return the old stored position without the elapsed beats.
    s.position = beatsAt(s);
    s.mode = mode;
    s.running = false; // a change of sync stops the clock
    s.armed = false;
    s.measuredTempo = 0;
    state_.store(s);
    // Zero means no tick seen yet, so the next tick only sets a starting point and yields no
    // interval.
    lastTick_ = 0;
    intervals_.clear();
    nextInterval_ = 0;
    return status::ok;
}

SyncMode Clock::syncMode() const
{
    return state_.load().mode;
}

Status Clock::setSyncSource(midi::EndpointRef source)
{
    // Not under writeMutex_: a disconnection waits for the read procedure, which takes it.
    std::lock_guard lock(syncMutex_);
    const midi::EndpointRef old = syncSource_.load();
    if (old == source)
        return status::ok;
    if (!midiClient_) {
        Status err = midi::createClient("Korvo Clock", nullptr, midiClient_);
        if (err == status::ok)
            err = midi::createInputPort(midiClient_, "Clock sync port",
                                        [this](const midi::PacketList& list, void*) { handleMidi(list); }, midiPort_);
        if (err != status::ok)
            return err;
    }
    // The new source is connected before the old one is dropped, so a failed connection returns
    // with the old source still in place.
    if (source) {
        const Status err = midi::connectSource(midiPort_, source, nullptr);
        if (err != status::ok)
            return err;
    }
    if (old)
        midi::disconnectSource(midiPort_, old); // waits for a read procedure that runs now
    syncSource_.store(source);
    std::lock_guard stateLock(writeMutex_);
    // An interval from the old source's last tick to the new source's first would falsify the
    // tempo, so the measurement starts empty.
    lastTick_ = 0;
    intervals_.clear();
    nextInterval_ = 0;
    State s = state_.load();
    s.measuredTempo = 0;
    state_.store(s);
    return status::ok;
}

midi::EndpointRef Clock::syncSource() const
{
    return syncSource_.load();
}

// --- Listeners -------------------------------------------------------------------

int Clock::addListener(Listener listener)
{
    std::lock_guard lock(listenersMutex_);
    const int id = nextListenerId_++;
    // Held by shared_ptr so that a notify() already under way can finish calling a listener that
    // is removed meanwhile.
    listeners_.emplace_back(id, std::make_shared<Listener>(std::move(listener)));
    return id;
}

void Clock::removeListener(int id)
{
    std::unique_lock lock(listenersMutex_);
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [&](const auto& l) { return l.first == id; }),
                     listeners_.end());
    // Waits until no notify() is running, so the caller may then destroy what the listener uses.
    // Inside a listener the wait is skipped, since that notify() cannot end before this returns.
    // The caller must hold no lock that a listener needs, or the two block each other.
    if (tInListener == 0)
        listenersIdle_.wait(lock, [&] { return listenersRunning_ == 0; });
}

void Clock::notify(FourCC message)
{
    std::vector<std::shared_ptr<Listener>> calls;
    {
        // The list is copied and the count raised under one lock: a removal either comes first and
        // is left out of the copy, or sees the count and waits. The calls run unlocked, so
        // listeners can add or remove listeners.
        std::lock_guard lock(listenersMutex_);
        for (const auto& l : listeners_)
            calls.push_back(l.second);
        ++listenersRunning_;
    }
    ++tInListener;
    for (const auto& call : calls)
        (*call)(message, nullptr);
    --tInListener;
    {
        std::lock_guard lock(listenersMutex_);
        --listenersRunning_;
    }
    listenersIdle_.notify_all();
}

// --- Transport -------------------------------------------------------------------

Status Clock::start()
{
    {
        std::lock_guard lock(writeMutex_);
        State s = state_.load();
        // Here start() only arms; the clock runs, and listeners hear of it, when the master sends
        // start or continue.
        if (s.mode == SyncMode::midiClock) {
            s.armed = true;
            state_.store(s);
            return status::ok;
        }
        if (s.running)
            return status::ok;
        TimebaseTime t;
        s.anchorSample = timebaseTime(t) ? t.sampleTime : 0;
        s.startBeat = s.position;
        s.running = true;
        state_.store(s);
    }
    notify(message::started);
    return status::ok;
}

Status Clock::arm()
{
    return start();
}

Status Clock::stop()
{
    bool wasRunning = false;
    {
        std::lock_guard lock(writeMutex_);
        State s = state_.load();
        wasRunning = s.running;
        // Fixes the position while running is still true; afterwards beatsAt() would no longer add
        // the elapsed beats.
        s.position = beatsAt(s);
        s.running = false;
        // Disarming makes the clock ignore the master's start until start() is called again,
        // unlike a stop sent by the master, which leaves it armed.
        s.armed = false;
        state_.store(s);
    }
    if (wasRunning)
        notify(message::stopped);
    return status::ok;
}

bool Clock::isRunning() const
{
    return state_.load().running;
}

bool Clock::isArmed() const
{
    return state_.load().armed;
}

Status Clock::setCurrentTempo(double bpm)
{
    if (!(bpm > 0) || !std::isfinite(bpm))
        return status::badArgument;
    std::lock_guard lock(writeMutex_);
    State s = state_.load();
    // Beats so far are counted at the old tempo. Without this, two seconds played at 120 BPM (4
    // beats) would turn into 2 beats on a change to 60.
    if (s.running && s.mode == SyncMode::internal) {
        s.position = beatsAt(s);
        TimebaseTime t;
        s.anchorSample = timebaseTime(t) ? t.sampleTime : 0;
    }
    s.tempo = bpm;
    state_.store(s);
    return status::ok;
}

double Clock::currentTempo() const
{
    const State s = state_.load();
    // A measured tempo of 0 means none yet, so the set tempo stands in until two ticks have been
    // timed.
    return s.mode == SyncMode::midiClock && s.measuredTempo > 0 ? s.measuredTempo : s.tempo;
}

Status Clock::setCurrentTime(double beats)
{
    if (!std::isfinite(beats))
        return status::badArgument;
    {
        std::lock_guard lock(writeMutex_);
        State s = state_.load();
        s.position = beats;
        s.startBeat = beats;
        TimebaseTime t;
        // Moves the anchor to now, or the time since the old anchor would be added on top of the
        // new position.
        if (s.running && s.mode == SyncMode::internal)
            s.anchorSample = timebaseTime(t) ? t.sampleTime : 0;
        state_.store(s);
    }
    notify(message::startTimeSet);
    return status::ok;
}

Status Clock::currentBeats(double& beats) const
{
    beats = beatsAt(state_.load());
    return status::ok;
}

Status Clock::currentSamples(double& samples) const
{
    const State s = state_.load();
    TimebaseTime t;
    if (!timebaseTime(t)) {
        samples = 0;
        return status::cannotDoInCurrentContext;
    }
    // Converts as if the set tempo had held since beat 0: 4 beats at 120 BPM and 48000 Hz give
    // 96000 samples.
    samples = beatsAt(s) * 60.0 / s.tempo * t.sampleRate;
    return status::ok;
}

Status Clock::startTime(double& beats) const
{
    beats = state_.load().startBeat;
    return status::ok;
}

BarBeatTime Clock::beatsToBarBeat(double beats, std::uint16_t subbeatDivisor) const
{
    const State s = state_.load();
    BarBeatTime out;
    out.subbeatDivisor = subbeatDivisor ? subbeatDivisor : kSubbeatDivisor;
    if (!std::isfinite(beats))
        return out;
    const double whole = std::floor(beats);
    const auto index = static_cast<std::int64_t>(whole);
    const std::int64_t n = s.numerator;
    // Rounds down for negative beats too, where plain division would round towards zero. In 4/4,
    // beat -1 gives bar index -1, shown as bar 0, beat 4; beat 5 gives index 1, shown as bar 2,
    // beat 2.
    const std::int64_t bar = index >= 0 ? index / n : -((-index + n - 1) / n);
    out.bar = std::int32_t(bar + 1);
    out.beat = std::uint16_t(index - bar * n + 1);
    const auto sub = static_cast<std::int64_t>((beats - whole) * out.subbeatDivisor);
    // For a tiny negative position the fraction can round up to 1.0, which would give a subbeat
    // equal to the divisor; the clamp keeps it in range.
    out.subbeat = std::uint16_t(std::clamp<std::int64_t>(sub, 0, out.subbeatDivisor - 1));
    return out;
}

// --- MIDI clock sync (MIDI thread) ----------------------------------------------

void Clock::handleMidi(const midi::PacketList& list)
{
    for (const midi::Packet& p : list) {
        const std::uint8_t* data = p.data();
        const std::uint8_t* end = p.end();
        for (const std::uint8_t* m = data; m < end;) {
            // Stops at any other status byte, so a timing clock tick sent in the middle of a SysEx
            // is still handled; the data after it is skipped on the next pass.
            if (*m < 0x80 || *m == 0xF0) { // SysEx, or its continuation: skip to the next status byte
                ++m;
                while (m < end && (*m < 0x80 || *m == 0xF7))
                    ++m;
                continue;
            }
            std::size_t length = 1;
            const unsigned kind = *m & 0xF0;
            if (kind == 0xC0 || kind == 0xD0 || *m == 0xF1 || *m == 0xF3)
                length = 2;
            else if (kind < 0xF0 || *m == 0xF2)
                length = 3;
            // A message cut off by the packet's end is passed on short, so the handler must check
            // length before reading data bytes.
            length = std::min<std::size_t>(length, std::size_t(end - m));
            handleMidiMessage(m, length, p.timeStamp);
            m += length;
        }
    }
}

void Clock::handleMidiMessage(const std::uint8_t* m, std::size_t length, midi::TimeStamp stamp)
{
    // Stays 0 for ticks, which move the position without telling listeners.
    FourCC message = 0;
    {
        std::lock_guard lock(writeMutex_);
        State s = state_.load();
        if (s.mode != SyncMode::midiClock)
            return;
        switch (m[0]) {
        case 0xF8: { // timing clock
            // Ticks whose stamp equals or precedes the last one add no interval.
            if (lastTick_ && stamp > lastTick_ && stamp - lastTick_ > kTickGap) {
                intervals_.clear(); // the master paused its clock: measure afresh
                nextInterval_ = 0;
            } else if (lastTick_ && stamp > lastTick_) {
                const double interval = double(stamp - lastTick_);
                if (intervals_.size() < kTempoWindow) {
                    intervals_.push_back(interval);
                } else {
                    // Once the window is full, nextInterval_ points at the oldest interval, which
                    // is replaced.
                    intervals_[nextInterval_] = interval;
                    nextInterval_ = (nextInterval_ + 1) % kTempoWindow;
                }
                const double mean = std::accumulate(intervals_.begin(), intervals_.end(), 0.0) / double(intervals_.size());
                // Stamps are in nanoseconds: a mean of 20,833,333 between ticks gives 120 BPM.
                // This is measured while stopped as well.
                s.measuredTempo = 60e9 / (mean * kTicksPerBeat);
            }
            lastTick_ = stamp;
            if (s.running) {
                // Counted in whole ticks from where the position was last set
                // (by the master or by anyone else): a sum of 1/24ths drifts
                // below the beat (96 ticks made 3.9999999999999942, shown as
                // the bar before's last beat).
                if (s.position != tickedPosition_) {
                    tickBase_ = s.position;
                    ticks_ = 0;
                }
                ++ticks_;
                s.position = tickBase_ + double(ticks_) / kTicksPerBeat;
                tickedPosition_ = s.position;
            }
            break;
        }
        case 0xFA: // start
        case 0xFB: // continue
            // Returning here drops the local copy, so the stored state stays as it was.
            if (!s.armed || s.running)
                return;
            // Continue skips this and resumes from the current position.
            if (m[0] == 0xFA)
                s.position = 0;
            s.startBeat = s.position;
            s.running = true;
            message = message::started;
            break;
        case 0xFC: // stop
            if (!s.running)
                return;
            s.running = false;
            message = message::stopped;
            break;
        case 0xF2: // song position, in sixteenths
            if (length < 3)
                return;
            // Two 7-bit halves, low one first: bytes 0x10 0x00 make 16 sixteenths, which is beat
            // 4.
            s.position = double((m[1] & 0x7F) | ((m[2] & 0x7F) << 7)) / 4.0;
            s.startBeat = s.position;
            message = message::startTimeSet;
            break;
        default:
            return;
        }
        state_.store(s);
    }
    if (message)
        notify(message);
}

} // namespace korvo::clock
