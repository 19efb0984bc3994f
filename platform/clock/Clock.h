#pragma once
// The transport clock: a position in beats that advances with a timebase (the
// samples an output unit renders) at the tempo of a one-entry tempo map, or with
// the MIDI beat clock of a chosen source.
//
// - Internal sync ('intr'): start() runs the clock from its current position;
//   the position follows the timebase's sample time at the set tempo. A tempo
//   change while running takes effect from the timebase's latest cycle on.
// - MIDI clock sync ('mclk'): the clock follows the sync source: 0xFA (start)
//   runs it from beat 0, 0xFB (continue) from its position, 0xFC stops it, song
//   position (0xF2) moves it, and every timing clock (0xF8, 24 per beat)
//   advances it by 1/24 beat. The spacing of the ticks' time stamps sets the
//   tempo. The clock reacts only while armed (arm(); start() arms under this
//   sync); the messages are handled on the MIDI thread.
//
// Listeners get 'strt' when the clock starts, 'stop' when it stops and 'stim'
// when its position is set. 'strt' and 'stop' caused by start() and stop() are
// delivered synchronously, on the caller's thread, before those return; those
// caused by MIDI arrive on the MIDI thread.
//
// Reading the position, tempo and state is lock-free and allocates nothing, so
// the render thread may do it. Everything else is for the main and MIDI threads.

#include "platform/clock/Seqlock.h"
#include "platform/clock/Timebase.h"
#include "platform/core/Status.h"
#include "platform/midi/Midi.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace korvo::clock {

namespace message {
inline constexpr FourCC started = fourcc("strt");
inline constexpr FourCC stopped = fourcc("stop");
inline constexpr FourCC startTimeSet = fourcc("stim");
} // namespace message

enum class SyncMode : FourCC {
    internal = fourcc("intr"),
    midiClock = fourcc("mclk"),
};

struct TempoEntry {
    double beat = 0;
    double bpm = 120;
};

struct MeterEntry {
    double beat = 0;
    std::uint16_t numerator = 4;
    std::uint16_t denominator = 4;
};

// A position as bar, beat and sub-beat; bars and beats count from 1. A bar has
// as many beats as the metre's numerator.
struct BarBeatTime {
    std::int32_t bar = 1;
    std::uint16_t beat = 1;
    std::uint16_t subbeat = 0;
    std::uint16_t subbeatDivisor = 480;
};

// (message, parameter); the parameter is null for the three messages above.
using Listener = std::function<void(FourCC message, const void* parameter)>;

class Clock {
public:
    static constexpr std::uint16_t kSubbeatDivisor = 480;
    static constexpr int kTicksPerBeat = 24;

    Clock();
    ~Clock();
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    // The timebase (not owned; it must outlive the clock or be replaced first).
    void setTimebase(const Timebase* timebase);

    // Maps with exactly one entry at beat 0; anything else is badArgument, as
    // are a tempo that is not above 0 and a metre with a 0 in it.
    Status setTempoMap(std::span<const TempoEntry> map);
    Status setMeterMap(std::span<const MeterEntry> map);
    TempoEntry tempoMap() const;
    MeterEntry meterMap() const;

    Status setSyncMode(SyncMode mode);
    SyncMode syncMode() const;
    // The source of MIDI clock sync (0 for none); its packets reach the clock
    // through an input port of the clock's own.
    Status setSyncSource(midi::EndpointRef source);
    midi::EndpointRef syncSource() const;

    // Returns an id for removeListener. removeListener waits while listeners run
    // on another thread (not when called from a listener).
    int addListener(Listener listener);
    void removeListener(int id);

    Status start();  // internal: runs the clock; MIDI clock: arms it
    Status stop();   // stops and disarms
    Status arm();    // MIDI clock: wait for start or continue; internal: start()
    bool isRunning() const;
    bool isArmed() const;

    // The tempo of the map; while running it changes from the latest cycle on.
    Status setCurrentTempo(double bpm);
    // Under MIDI clock sync, the tempo measured from the ticks once there are
    // some; otherwise the map's tempo.
    double currentTempo() const;
    // The speed relative to currentTempo(): always 1 (the measured tempo is
    // reported as the tempo itself).
    double playRate() const { return 1.0; }

    Status setCurrentTime(double beats);
    Status currentBeats(double& beats) const;
    // The position in samples at the tempo of the map and the timebase's rate;
    // cannotDoInCurrentContext while the timebase has not reported a cycle.
    Status currentSamples(double& samples) const;
    // Where the clock last started, or was last moved to.
    Status startTime(double& beats) const;

    BarBeatTime beatsToBarBeat(double beats, std::uint16_t subbeatDivisor = kSubbeatDivisor) const;

private:
    struct State {
        bool running = false;
        bool armed = false;
        SyncMode mode = SyncMode::internal;
        double tempo = 120;       // the map's tempo
        double measuredTempo = 0; // MIDI clock: from the ticks' spacing; 0 = none yet
        double position = 0;      // beats at anchorSample (internal running) or now
        double anchorSample = 0;  // timebase sample time where `position` holds
        double startBeat = 0;
        std::uint16_t numerator = 4;
        std::uint16_t denominator = 4;
    };

    double beatsAt(const State& s) const;
    bool timebaseTime(TimebaseTime& time) const;
    void notify(FourCC message);
    void handleMidi(const midi::PacketList& list);
    void handleMidiMessage(const std::uint8_t* m, std::size_t length, midi::TimeStamp stamp);

    detail::Seqlock<State> state_;
    mutable std::mutex writeMutex_; // serialises writers of state_
    std::atomic<const Timebase*> timebase_{nullptr};

    std::mutex listenersMutex_;
    std::condition_variable listenersIdle_;
    int listenersRunning_ = 0;
    int nextListenerId_ = 1;
    std::vector<std::pair<int, std::shared_ptr<Listener>>> listeners_;

    // MIDI clock sync: set-up under syncMutex_; the tick history under writeMutex_.
    std::mutex syncMutex_;
    midi::ClientRef midiClient_ = 0;
    midi::PortRef midiPort_ = 0;
    std::atomic<midi::EndpointRef> syncSource_{0};
    midi::TimeStamp lastTick_ = 0;
    std::vector<double> intervals_; // the latest tick intervals, in ns
    std::size_t nextInterval_ = 0;
    // The running position in ticks: where counting started, the ticks since,
    // and the position the last tick wrote (another value means it was set).
    double tickBase_ = 0;
    std::int64_t ticks_ = 0;
    double tickedPosition_ = std::numeric_limits<double>::quiet_NaN();
};

} // namespace korvo::clock
