/*
 * Plays General MIDI through FluidSynth as an audio unit with one or two stereo outputs. Queued
 * MIDI and SysEx wait in the kernel until the first output pull of a cycle, which applies them,
 * renders every output element into storage and scales the result by the volume; later pulls of
 * the same cycle only copy. Control threads never call a published synthesiser: they store
 * programs in atomics and bump generation counters, which the render thread compares at the start
 * of a cycle. The unit and its kernel share ownership of the synthesiser, so either may let go
 * first. The output count doubles as the internal reverb setting: one element holds the full mix,
 * two hold effects and dry sound apart.
 */
#include "platform/units/GMInstrument.h"

#include "platform/audiounit/RenderDomain.h"
#include "platform/core/Log.h"
#include "platform/core/Value.h"

#include <fluidsynth.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace korvo::units {

using namespace au;

namespace {

// The order matters only between files of equal size, since findSoundFont() picks the largest one
// present.
constexpr const char* candidates[] = {
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf3/default-GM.sf3",
};

// Capacities of the kernel's fixed queues. Whatever arrives after a queue is full is dropped until
// the next computed cycle empties it.
constexpr std::uint32_t maxPendingEvents = 1024;
constexpr std::uint32_t maxPendingSysEx = 8;

// Set while this unit changes its own output element count (the property is
// read-only for everyone else).
thread_local bool changingOutputs = false;

// Scope guard, so the flag is cleared on early error returns too. It doesn't nest: the inner
// guard's destructor would clear the flag for the outer one.
struct ChangingOutputs {
    ChangingOutputs() { changingOutputs = true; }
    ~ChangingOutputs() { changingOutputs = false; }
    ChangingOutputs(const ChangingOutputs&) = delete;
    ChangingOutputs& operator=(const ChangingOutputs&) = delete;
};

// The low seven bits hold the program and the rest the bank, so one atomic word carries both and a
// reader never sees half an update. Bank 1 with program 5 packs to 133; 133 >> 7 gives 1 and 133 &
// 0x7F gives 5.
std::uint32_t packProgram(std::uint32_t bank, std::uint32_t program) { return (bank << 7) | (program & 0x7F); }
std::uint32_t bankOf(std::uint32_t packed) { return packed >> 7; }
std::uint32_t programOf(std::uint32_t packed) { return packed & 0x7F; }

// Channels count from zero here, so 9 is MIDI channel 10, the General MIDI percussion channel.
std::uint32_t defaultProgram(std::uint32_t channel)
{
    return packProgram(channel == 9 ? GMInstrument::percussionBank : 0, 0);
}

// FluidSynth's messages go to the system log, except on the render path, where
// nothing may lock or block: there they are dropped.
void logFromSynth(int level, const char* message, void*)
{
    if (RenderDomain::inSection())
        return;
    core::systemLog("General MIDI instrument: FluidSynth %s: %s", level <= FLUID_ERR ? "error" : "warning",
                    message);
}

void routeSynthLog()
{
    // FluidSynth's log functions are global to the process, so one registration serves every
    // instrument instance.
    static std::once_flag once;
    std::call_once(once, [] {
        fluid_set_log_function(FLUID_PANIC, logFromSynth, nullptr);
        fluid_set_log_function(FLUID_ERR, logFromSynth, nullptr);
        fluid_set_log_function(FLUID_WARN, logFromSynth, nullptr);
        fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
        fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
    });
}

// Expects the body with F0 already removed: byte 0 is the universal ID, byte 1 the device and byte
// 2 the sub-ID. The length test must come first, as shorter messages have no byte 2.
bool isTuningMessage(std::span<const std::uint8_t> body)
{
    // Universal real-time or non-real-time, sub-ID 8 (MIDI tuning).
    return body.size() >= 3 && (body[0] == 0x7E || body[0] == 0x7F) && body[2] == 0x08;
}

float linearGain(float db)
{
    // The bottom of the range is true silence rather than a very small gain. Writing the test as a
    // negated comparison sends NaN here as well.
    if (!(db > GMInstrument::minVolumeDB))
        return 0.0f;
    // Decibels to amplitude: 0 dB gives 1.0 and -20 dB gives 0.1. Values above the maximum are
    // held at it.
    return std::pow(10.0f, std::min(db, GMInstrument::maxVolumeDB) / 20.0f);
}

} // namespace

// ---------------------------------------------------------------------------
// State the render thread shares with the unit.

struct GMInstrument::Shared {
    // The program of each MIDI channel, (bank << 7) | program: kept by the render
    // thread as programs change, written by a restore.
    std::array<std::atomic<std::uint32_t>, midiChannels> programs;
    // The bump comes after the program stores and releases them, so a render thread that acquires
    // the new count also sees the programs, although those are stored relaxed.
    std::atomic<std::uint32_t> programGeneration{0}; // bumped by a restore
    // Only a difference from the last seen value matters, so several resets between two cycles act
    // as one.
    std::atomic<std::uint32_t> resetGeneration{0};   // bumped by reset()

    Shared()
    {
        for (std::uint32_t c = 0; c < midiChannels; ++c)
            programs[c].store(defaultProgram(c), std::memory_order_relaxed);
    }
};

// One FluidSynth instance with its SoundFont. Created and destroyed on a
// non-render thread; between publication and retirement only the render thread
// touches it.
struct GMInstrument::Synth {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    int fontID = -1;
    double rate = 0;
    std::string path;

    // Render thread only.
    bool fresh = true;              // programs not yet applied
    std::uint32_t seenPrograms = 0; // programGeneration applied
    std::uint32_t seenResets = 0;   // resetGeneration applied
    // Lives here and not in the kernel because the position within a block belongs to the
    // synthesiser: a new kernel that reuses this instance must carry on from the same phase.
    std::uint64_t consumed = 0;     // frames taken from the synthesiser so far
    float gain = 1.0f;              // output gain at the end of the last cycle

    Synth() = default;
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;
    // The synthesiser goes before the settings it was created from. The null checks cover an
    // instance that create() abandoned halfway.
    ~Synth()
    {
        if (synth)
            delete_fluid_synth(synth);
        if (settings)
            delete_fluid_settings(settings);
    }

    // Sets `out` only on success. On every failure the local pointer frees whatever was built, and
    // the caller's pointer stays as it was.
    static Status create(double sampleRate, std::shared_ptr<Synth>& out)
    {
        const char* variable = std::getenv(soundFontVariable);
        // A variable that is set but empty counts as unset.
        const bool named = variable && *variable;
        const std::string file = named ? std::string(variable) : findSoundFont();
        if (file.empty()) {
            core::systemLog("General MIDI instrument: no General MIDI SoundFont is installed (install a package "
                            "such as timgm6mb-soundfont or fluid-soundfont-gm, or name one in %s)",
                            soundFontVariable);
            return status::fileNotFound;
        }
        // Passing an error code keeps the file check from throwing; a path that can't be examined
        // is treated like a missing file.
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error)) {
            if (named)
                core::systemLog("General MIDI instrument: the SoundFont %s named by %s does not exist", file.c_str(),
                                soundFontVariable);
            else
                core::systemLog("General MIDI instrument: the SoundFont %s does not exist", file.c_str());
            return status::fileNotFound;
        }
        // A cheap test of the file before any synthesiser is built, which also lets the log tell a
        // wrong file type from a failed load.
        if (!fluid_is_soundfont(file.c_str())) {
            core::systemLog("General MIDI instrument: cannot load the SoundFont %s (not a SoundFont file)",
                            file.c_str());
            return status::invalidFile;
        }
        routeSynthLog();
        auto s = std::make_shared<Synth>();
        s->rate = sampleRate;
        s->path = file;
        s->settings = new_fluid_settings();
        if (!s->settings)
            return status::memoryFull;
        // These settings must be in place before new_fluid_synth(), which reads them while
        // building the instance.
        fluid_settings_setnum(s->settings, "synth.sample-rate", sampleRate);
        // Turns off FluidSynth's own API locking, so calls on one instance must never overlap. The
        // handover from the creating thread to the render thread provides that.
        fluid_settings_setint(s->settings, "synth.threadsafe-api", 0);
        // One core means rendering stays on the calling thread, without helper threads.
        fluid_settings_setint(s->settings, "synth.cpu-cores", 1);
        // Samples are loaded together with the SoundFont, so a program change during rendering
        // doesn't have to read them from disk.
        fluid_settings_setint(s->settings, "synth.dynamic-sample-loading", 0);
        fluid_settings_setint(s->settings, "synth.audio-channels", 1);
        fluid_settings_setint(s->settings, "synth.audio-groups", 1);
        fluid_settings_setint(s->settings, "synth.effects-groups", 1);
        fluid_settings_setint(s->settings, "synth.midi-channels", int(midiChannels));
        fluid_settings_setint(s->settings, "synth.reverb.active", 1);
        fluid_settings_setint(s->settings, "synth.chorus.active", 1);
        s->synth = new_fluid_synth(s->settings);
        if (!s->synth) {
            core::systemLog("General MIDI instrument: cannot create the synthesiser at %g Hz", sampleRate);
            return status::failedInitialization;
        }
        // The last argument makes the channels look up their presets again with the new font in
        // place. The returned ID is kept because applyPrograms() selects presets by font.
        s->fontID = fluid_synth_sfload(s->synth, file.c_str(), 1);
        if (s->fontID == FLUID_FAILED) {
            core::systemLog("General MIDI instrument: cannot load the SoundFont %s", file.c_str());
            return status::invalidFile;
        }
        out = std::move(s);
        return status::ok;
    }
};

// ---------------------------------------------------------------------------
// Render-thread state of one configuration.

class GMInstrument::SynthKernel final : public Kernel {
public:
    // All sample memory is allocated here, so rendering needs no allocation. Two elements at 512
    // frames take 2 * 2 * 512 = 2048 floats.
    SynthKernel(std::shared_ptr<Synth> synth, std::shared_ptr<Shared> shared, std::uint32_t elements,
                std::uint32_t maxFrames)
        : synth_(std::move(synth)), shared_(std::move(shared)), elements_(elements), maxFrames_(maxFrames),
          storage_(std::size_t(elements) * 2 * maxFrames, 0.0f)
    {
    }

    // Events are stored as they arrive; compute() sorts them by offset later.
    void queue(const MIDIEvent& event) noexcept
    {
        if (eventCount_ < events_.size())
            events_[eventCount_++] = event;
    }

    void queue(std::span<const std::uint8_t> message) noexcept
    {
        // The synthesiser takes the body without F0 and F7.
        if (!message.empty() && message.front() == 0xF0)
            message = message.subspan(1);
        if (!message.empty() && message.back() == 0xF7)
            message = message.first(message.size() - 1);
        // Tested after stripping, so a bare F0 F7 pair is ignored as empty and isTuningMessage()
        // sees the layout it expects.
        if (message.empty() || isTuningMessage(message) || sysExCount_ >= sysEx_.size())
            return;
        SysEx& slot = sysEx_[sysExCount_++];
        // The length is capped at the slot size, which keeps the copy inside the fixed buffer.
        slot.length = std::uint32_t(std::min<std::size_t>(message.size(), sizeof slot.bytes));
        std::memcpy(slot.bytes, message.data(), slot.length);
    }

    // Called once for each output element pulled. The first call of a cycle consumes the queues
    // and fills all elements, so the elements stay in step and no event is applied twice.
    Status render(RenderContext& ctx, float volumeDB) noexcept
    {
        if (!sameCycle(ctx.timeStamp, ctx.frames))
            compute(ctx, volumeDB);
        // Checked after compute(), so a pull of an element that doesn't exist still advances the
        // cycle and empties the queues.
        if (ctx.element >= elements_)
            return status::invalidElement;
        const float* left = channel(ctx.element, 0);
        const float* right = channel(ctx.element, 1);
        std::memcpy(ctx.output.channel(0), left, ctx.frames * sizeof(float));
        // With a single output buffer only the left channel is delivered.
        if (ctx.output.count > 1)
            std::memcpy(ctx.output.channel(1), right, ctx.frames * sizeof(float));
        return status::ok;
    }

private:
    struct SysEx {
        std::uint32_t length = 0;
        std::uint8_t bytes[UnitBase::maxSysExBytes] = {};
    };

    float* channel(std::uint32_t element, std::uint32_t c) noexcept
    {
        // Channels are spaced by maxFrames, not by the current frame count, so offsets stay fixed
        // when a cycle is shorter. With maxFrames 512, the right channel of element 1 starts at (1
        // * 2 + 1) * 512 = 1536.
        return storage_.data() + (std::size_t(element) * 2 + c) * maxFrames_;
    }

    // Sample time decides when the new stamp has it, and host time only when it doesn't. A stamp
    // with neither can't be matched, so each such pull renders afresh, as does a changed frame
    // count.
    bool sameCycle(const TimeStamp& ts, std::uint32_t frames) const noexcept
    {
        if (!valid_ || frames != frames_)
            return false;
        if (ts.flags & timeStampFlags::sampleTimeValid)
            return (flags_ & timeStampFlags::sampleTimeValid) && ts.sampleTime == sampleTime_;
        if (ts.flags & timeStampFlags::hostTimeValid)
            return (flags_ & timeStampFlags::hostTimeValid) && ts.hostTime == hostTime_;
        return false;
    }

    void compute(RenderContext& ctx, float volumeDB) noexcept
    {
        Synth& s = *synth_;
        const std::uint32_t frames = ctx.frames;
        // Must precede the queued messages: pending resets and restored programs take effect
        // first, and this cycle's events then build on them.
        prepare(s);

        // The synthesiser adds to these buffers, so the previous cycle's sound has to be cleared.
        for (std::uint32_t e = 0; e < elements_; ++e)
            for (std::uint32_t c = 0; c < 2; ++c)
                std::fill_n(channel(e, c), frames, 0.0f);

        // SysEx carries no offset here: all of it is applied at the start of the cycle, before any
        // channel event.
        if (sysExCount_) {
            for (std::uint32_t i = 0; i < sysExCount_; ++i) {
                int handled = 0;
                fluid_synth_sysex(s.synth, reinterpret_cast<const char*>(sysEx_[i].bytes), int(sysEx_[i].length),
                                  nullptr, nullptr, &handled, 0);
            }
            sysExCount_ = 0;
            // A SysEx message such as a system reset can alter programs on several channels, so
            // all are read back.
            for (std::uint32_t c = 0; c < midiChannels; ++c)
                publishProgram(s, c);
        }

        // Events in offset order (stable: equal offsets keep their order).
        for (std::uint32_t i = 1; i < eventCount_; ++i) {
            // An insertion sort works in place without allocating and does little when events
            // already arrive in order. Offsets 10, 5, 10 become 5, 10, 10, with the two tens in
            // their original order.
            const MIDIEvent e = events_[i];
            std::uint32_t j = i;
            for (; j > 0 && events_[j - 1].offsetSampleFrame > e.offsetSampleFrame; --j)
                events_[j] = events_[j - 1];
            events_[j] = e;
        }

        // The synthesiser takes an event at the start of the next block it
        // renders: render up to the block boundary nearest to each event.
        const std::uint64_t base = s.consumed;
        std::uint32_t done = 0;
        for (std::uint32_t i = 0; i < eventCount_; ++i) {
            const MIDIEvent& e = events_[i];
            // Offsets beyond the cycle count as its last frame; the test for zero frames keeps
            // `frames - 1` from wrapping.
            const std::uint32_t offset = frames ? std::min(e.offsetSampleFrame, frames - 1) : 0;
            // Rounds the event's absolute position to the nearest multiple of blockFrames. With
            // blocks of 64 and base 0, offset 20 gives (20 + 32) / 64 * 64 = 0 and offset 40 gives
            // 64. With base 100 and offset 0 the result is 128, so 28 more frames are rendered
            // first.
            const std::uint64_t boundary = (base + offset + blockFrames / 2) / blockFrames * blockFrames;
            // Converts back to a frame within this cycle. A boundary at or before the start means
            // no rendering first; one beyond the end means the whole cycle is rendered and the
            // event sounds from the next one.
            const std::uint64_t until = boundary > base ? std::min<std::uint64_t>(boundary - base, frames) : 0;
            // Sorted events give boundaries that never go backwards, and those sharing a boundary
            // are applied together without rendering between them.
            if (until > done) {
                renderSpan(s, done, std::uint32_t(until) - done);
                done = std::uint32_t(until);
            }
            apply(s, e);
        }
        eventCount_ = 0;
        if (done < frames)
            renderSpan(s, done, frames - done);

        // Runs once over the finished cycle, so the ramp is continuous across the spans rendered
        // between events.
        applyGain(s, linearGain(volumeDB), frames);

        // Recorded last, so later pulls with this stamp and frame count find finished samples in
        // storage.
        valid_ = true;
        frames_ = frames;
        flags_ = ctx.timeStamp.flags;
        sampleTime_ = ctx.timeStamp.sampleTime;
        hostTime_ = ctx.timeStamp.hostTime;
    }

    // Programs after creation or a restore; a reset.
    void prepare(Synth& s) noexcept
    {
        const std::uint32_t resets = shared_->resetGeneration.load(std::memory_order_acquire);
        // Read before the programs themselves. If a restore lands while they are being applied,
        // its new count is still unseen and the next cycle applies them again.
        const std::uint32_t restores = shared_->programGeneration.load(std::memory_order_acquire);
        if (s.fresh) {
            s.fresh = false;
            // A new synthesiser has nothing sounding, so earlier resets are marked as seen without
            // silencing.
            s.seenResets = resets;
            applyPrograms(s);
            s.seenPrograms = restores;
            return;
        }
        if (resets != s.seenResets) {
            s.seenResets = resets;
            // Comes before applyPrograms() because a system reset also puts the channels' programs
            // back to defaults. Applying the recorded programs covers a pending restore too, hence
            // seenPrograms is updated here.
            silence(s);
            applyPrograms(s);
            s.seenPrograms = restores;
        } else if (restores != s.seenPrograms) {
            s.seenPrograms = restores;
            applyPrograms(s);
        }
    }

    // Controllers to their defaults, reverb and chorus cleared, every voice
    // stopped at once (in this order: a system reset alone lets voices ring on).
    static void silence(Synth& s) noexcept
    {
        fluid_synth_system_reset(s.synth);
        // Channel -1 addresses all channels.
        fluid_synth_all_sounds_off(s.synth, -1);
    }

    void applyPrograms(Synth& s) noexcept
    {
        for (std::uint32_t c = 0; c < midiChannels; ++c) {
            const std::uint32_t packed = shared_->programs[c].load(std::memory_order_relaxed);
            const int bank = int(bankOf(packed)), program = int(programOf(packed));
            // Selecting by font ID demands exactly this preset and fails if the font lacks it.
            if (fluid_synth_program_select(s.synth, int(c), s.fontID, bank, program) != FLUID_OK) {
                // Not in this SoundFont: let the synthesiser choose its substitute,
                // and keep the wanted program on record.
                fluid_synth_bank_select(s.synth, int(c), bank);
                // The bank must be set first, since the program change looks up its preset in the
                // channel's current bank. Nothing is published here, so saveState() still writes
                // the program that was asked for.
                fluid_synth_program_change(s.synth, int(c), program);
            }
        }
    }

    // Copies the synthesiser's current program into the shared record for saveState(). The
    // generation isn't bumped, so the render thread doesn't re-apply its own change. If the query
    // fails, the old entry stays.
    void publishProgram(Synth& s, std::uint32_t c) noexcept
    {
        int font = 0, bank = 0, program = 0;
        if (fluid_synth_get_program(s.synth, int(c), &font, &bank, &program) == FLUID_OK && bank >= 0 &&
            program >= 0)
            shared_->programs[c].store(packProgram(std::uint32_t(bank), std::uint32_t(program)),
                                       std::memory_order_relaxed);
    }

    void apply(Synth& s, const MIDIEvent& e) noexcept
    {
        // The low four bits of a channel message's status are the channel, the high four its kind.
        const int chan = e.status & 0x0F;
        switch (e.status & 0xF0) {
        case 0x80:
            fluid_synth_noteoff(s.synth, chan, e.data1);
            break;
        case 0x90:
            fluid_synth_noteon(s.synth, chan, e.data1, e.data2); // velocity 0 is a note off
            break;
        case 0xA0:
            fluid_synth_key_pressure(s.synth, chan, e.data1, e.data2);
            break;
        case 0xB0:
            // Bank select arrives here as a controller and is not published by itself; the record
            // follows at the next program change.
            fluid_synth_cc(s.synth, chan, e.data1, e.data2);
            break;
        case 0xC0:
            fluid_synth_program_change(s.synth, chan, e.data1);
            publishProgram(s, std::uint32_t(chan));
            break;
        case 0xD0:
            fluid_synth_channel_pressure(s.synth, chan, e.data1);
            break;
        case 0xE0:
            // Joins two 7-bit halves, low half in data1. Data bytes 0 and 64 give 64 << 7 = 8192,
            // the centre position.
            fluid_synth_pitch_bend(s.synth, chan, (e.data2 << 7) | e.data1);
            break;
        default:
            // 0xFF masks to 0xF0 and so ends up in the default branch; other system messages are
            // ignored.
            if (e.status == 0xFF) { // System Reset
                // Unlike a reset of the unit, this keeps the programs the reset leaves behind and
                // publishes them instead of re-applying the recorded ones.
                silence(s);
                for (std::uint32_t c = 0; c < midiChannels; ++c)
                    publishProgram(s, c);
            }
            break;
        }
    }

    // Renders `count` frames from frame `from` into the element buffers (the
    // synthesiser adds to them).
    void renderSpan(Synth& s, std::uint32_t from, std::uint32_t count) noexcept
    {
        if (!count)
            return;
        if (elements_ == 1) {
            float* mix[2] = {channel(0, 0) + from, channel(0, 1) + from};
            // FluidSynth expects a left and right pair for reverb and another for chorus. Pointing
            // both pairs at the dry buffers mixes everything into one stereo output.
            float* fx[4] = {mix[0], mix[1], mix[0], mix[1]}; // reverb, chorus
            fluid_synth_process(s.synth, int(count), 4, fx, 2, mix);
        } else {
            // With two elements, reverb and chorus share element 0 and the dry sound goes to
            // element 1.
            float* wet[4] = {channel(0, 0) + from, channel(0, 1) + from, channel(0, 0) + from,
                             channel(0, 1) + from};
            float* dry[2] = {channel(1, 0) + from, channel(1, 1) + from};
            fluid_synth_process(s.synth, int(count), 4, wet, 2, dry);
        }
        // Every rendered frame must be counted here, or compute() would misjudge where the next
        // block begins.
        s.consumed += count;
    }

    // Moves linearly from the gain that ended the last cycle to the new one, which avoids a click
    // when the volume changes. From 1 to 0 over four frames the factors are 0.75, 0.5, 0.25 and 0,
    // so the last frame lands on the target.
    void applyGain(Synth& s, float target, std::uint32_t frames) noexcept
    {
        const float start = s.gain;
        s.gain = target;
        if (start == 1.0f && target == 1.0f)
            return;
        // An empty cycle has nothing to ramp; the guard prevents a division by zero, and the new
        // gain simply becomes the next start.
        const float step = frames ? (target - start) / float(frames) : 0.0f;
        for (std::uint32_t e = 0; e < elements_; ++e) {
            for (std::uint32_t c = 0; c < 2; ++c) {
                float* data = channel(e, c);
                if (start == target) {
                    for (std::uint32_t i = 0; i < frames; ++i)
                        data[i] *= target;
                } else {
                    for (std::uint32_t i = 0; i < frames; ++i)
                        data[i] *= start + step * float(i + 1);
                }
            }
        }
    }

    // This share keeps the synthesiser alive for as long as the kernel exists, even after the unit
    // has dropped or replaced its own.
    std::shared_ptr<Synth> synth_;
    std::shared_ptr<Shared> shared_;
    const std::uint32_t elements_;
    const std::uint32_t maxFrames_;
    std::vector<float> storage_; // per element, left then right, maxFrames each

    std::array<MIDIEvent, maxPendingEvents> events_{};
    std::uint32_t eventCount_ = 0;
    std::array<SysEx, maxPendingSysEx> sysEx_{};
    std::uint32_t sysExCount_ = 0;

    // The cycle held in storage_.
    bool valid_ = false;
    std::uint32_t frames_ = 0;
    std::uint32_t flags_ = 0;
    double sampleTime_ = 0;
    std::uint64_t hostTime_ = 0;
};

// ---------------------------------------------------------------------------
// The unit

GMInstrument::GMInstrument(const ComponentDescription& description)
    : UnitBase(description, 0, 1), shared_(std::make_shared<Shared>())
{
    setDefaultFormat(canonicalFormat(44100, 2));
    // The output element count follows property 1005; only this unit changes it.
    setScopeDynamic(Scope::output, 2);
    // No input channels and two output channels is the one supported layout.
    setSupportedNumChannels({{0, 2}});

    ParameterDef volume;
    volume.name = "Volume";
    volume.unit = parameterUnit::decibels;
    volume.minValue = minVolumeDB;
    volume.maxValue = maxVolumeDB;
    volume.defaultValue = 0.0f;
    addParameter(volumeParameter, Scope::global, volume);
    enableParameterMIDIMappings();
}

GMInstrument::~GMInstrument() = default;

std::span<const char* const> GMInstrument::soundFontCandidates() { return candidates; }

// A file named in the environment wins without being checked here; create() reports it if it is
// missing. Otherwise the largest installed candidate is chosen, with ties going to the earlier
// entry and empty files never chosen. Returns an empty string when there is none.
std::string GMInstrument::findSoundFont()
{
    if (const char* variable = std::getenv(soundFontVariable); variable && *variable)
        return variable;
    std::string best;
    std::uintmax_t bestSize = 0;
    for (const char* path : candidates) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) // follows links
            continue;
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        if (!error && size > bestSize) {
            best = path;
            bestSize = size;
        }
    }
    return best;
}

// Names the loaded font, or the one that would be loaded if no synthesiser exists yet. The lock
// covers only the copy of the path, so the file lookups run without it.
std::string GMInstrument::soundFontName() const
{
    std::string path;
    {
        std::lock_guard lock(synthMutex_);
        if (synth_)
            path = synth_->path;
    }
    if (path.empty())
        path = findSoundFont();
    if (path.empty())
        return {};
    std::error_code error;
    // Following links gives the real file's name rather than that of a generic default link. If
    // resolving fails, the unresolved path supplies the name.
    const std::filesystem::path resolved = std::filesystem::canonical(path, error);
    return (error ? std::filesystem::path(path) : resolved).filename().string();
}

// -- Properties -----------------------------------------------------------------

Status GMInstrument::getPropertyInfo(PropertyID id, Scope scope, Element element, std::uint32_t* size,
                                     bool* writable)
{
    if (id == property::usesInternalReverb) {
        if (scope != Scope::global)
            return status::invalidScope;
        if (size)
            *size = sizeof(std::uint32_t);
        if (writable)
            *writable = true;
        return status::ok;
    }
    Status s = UnitBase::getPropertyInfo(id, scope, element, size, writable);
    // The flag is thread-local, so while setInternalReverb() changes the count, callers on other
    // threads still see it as read-only.
    if (s == status::ok && id == property::elementCount && writable && !changingOutputs)
        *writable = false;
    return s;
}

Status GMInstrument::getProperty(PropertyID id, Scope scope, Element element, void* data, std::uint32_t* size)
{
    if (id == property::usesInternalReverb) {
        if (scope != Scope::global)
            return status::invalidScope;
        if (!data || !size || *size < sizeof(std::uint32_t))
            return status::badArgument;
        // There is no separate reverb flag to keep in step: the setting is read from the number of
        // outputs.
        const std::uint32_t on = elementCount(Scope::output) == 1 ? 1 : 0;
        std::memcpy(data, &on, sizeof on);
        *size = sizeof on;
        return status::ok;
    }
    return UnitBase::getProperty(id, scope, element, data, size);
}

Status GMInstrument::setProperty(PropertyID id, Scope scope, Element element, const void* data, std::uint32_t size)
{
    if (id == property::usesInternalReverb) {
        if (scope != Scope::global)
            return status::invalidScope;
        std::uint32_t on = 0;
        if (!data || size < sizeof on)
            return status::badArgument;
        // Copied by bytes, so the caller's data needs no particular alignment. Any nonzero value
        // means on.
        std::memcpy(&on, data, sizeof on);
        return setInternalReverb(on != 0);
    }
    return UnitBase::setProperty(id, scope, element, data, size);
}

// One output element means internal reverb, two mean separate effects and dry outputs. Asking for
// the current setting succeeds even while initialized.
Status GMInstrument::setInternalReverb(bool on)
{
    {
        std::lock_guard lock(reverbMutex_);
        const std::uint32_t wanted = on ? 1 : 2;
        const std::uint32_t current = elementCount(Scope::output);
        if (current != wanted) {
            // A kernel fixes its element count when it is created, so the count can change only
            // while the unit is uninitialized.
            if (isInitialized())
                return status::initialized;
            ChangingOutputs guard;
            if (Status s = setElementCount(Scope::output, wanted); s != status::ok)
                return s;
            if (wanted == 2) {
                // The added element takes the format of the first, so both outputs run at the same
                // sample rate.
                if (Status s = setFormat(Scope::output, 1, format(Scope::output, 0)); s != status::ok)
                    return s;
            }
        }
    }
    // Sent after the mutex is released, so a listener that sets the property again doesn't
    // deadlock. It is sent even when the value was already the wanted one.
    propertyChanged(property::usesInternalReverb, Scope::global, 0);
    return status::ok;
}

Status GMInstrument::validateFormat(Scope scope, Element, const StreamDescription& format) const
{
    if (scope != Scope::output)
        return status::formatNotSupported;
    if (format.channelsPerFrame != 2 || format.sampleRate < minSampleRate || format.sampleRate > maxSampleRate)
        return status::formatNotSupported;
    return status::ok;
}

// -- Life cycle -------------------------------------------------------------------

Status GMInstrument::createKernel(const Configuration& config, std::unique_ptr<Kernel>& kernel)
{
    if (config.outputs.empty())
        return status::failedInitialization;
    // The first output's rate sets the rate of the one synthesiser that feeds all outputs.
    const double rate = config.outputs[0].format.sampleRate;
    std::shared_ptr<Synth> synth;
    {
        std::lock_guard lock(synthMutex_);
        // Loading a SoundFont is costly, so an instance at the right rate is reused. The lock is
        // held through a load, which makes soundFontName() wait for it.
        if (!synth_ || synth_->rate != rate) {
            std::shared_ptr<Synth> made;
            // A failure returns before synth_ is replaced, so the unit keeps the instance it had.
            if (Status s = Synth::create(rate, made); s != status::ok)
                return s;
            synth_ = std::move(made);
        }
        synth = synth_;
    }
    kernel = std::make_unique<SynthKernel>(std::move(synth), shared_, std::uint32_t(config.outputs.size()),
                                           config.maxFrames);
    return status::ok;
}

void GMInstrument::onUninitialize()
{
    std::lock_guard lock(synthMutex_);
    // This releases only the unit's share; a kernel that still holds one delays the actual
    // destruction.
    synth_.reset(); // no render reaches it any more
}

// Only leaves a request: the render thread silences the voices and re-applies the programs when it
// next computes a cycle.
void GMInstrument::onReset() { shared_->resetGeneration.fetch_add(1, std::memory_order_acq_rel); }

// -- Rendering ----------------------------------------------------------------------

Status GMInstrument::process(RenderContext& ctx)
{
    auto* kernel = ctx.kernel<SynthKernel>();
    if (!kernel)
        return status::uninitialized;
    // The volume is passed on every pull, but only the pull that computes the cycle uses it.
    return kernel->render(ctx, parameterValue(volumeParameter));
}

void GMInstrument::handleMIDIEvent(RenderContext& ctx, const MIDIEvent& event)
{
    if (auto* kernel = ctx.kernel<SynthKernel>())
        kernel->queue(event);
}

void GMInstrument::handleSysEx(RenderContext& ctx, std::span<const std::uint8_t> message)
{
    if (auto* kernel = ctx.kernel<SynthKernel>())
        kernel->queue(message);
}

// -- Class info ---------------------------------------------------------------------

Status GMInstrument::saveState(core::MutableDictionary& state) const
{
    // Programs and banks go into parallel arrays indexed by channel, which restoreState() reads
    // back by the same index.
    auto programs = core::MutableArray::create();
    auto banks = core::MutableArray::create();
    for (std::uint32_t c = 0; c < midiChannels; ++c) {
        const std::uint32_t packed = shared_->programs[c].load(std::memory_order_relaxed);
        programs->append(core::Number::fromSInt32(std::int32_t(programOf(packed))));
        banks->append(core::Number::fromSInt32(std::int32_t(bankOf(packed))));
    }
    state.set("programs", programs);
    state.set("banks", banks);
    state.set("usesInternalReverb", core::Number::fromSInt32(elementCount(Scope::output) == 1 ? 1 : 0));
    const std::string font = soundFontName();
    if (!font.empty())
        state.set("soundfont", core::String::create(font));
    return status::ok;
}

// Accepts partial state: missing entries leave the current values alone.
Status GMInstrument::restoreState(const core::Dictionary& state)
{
    const core::Array* programs = state.get<core::Array>("programs");
    const core::Array* banks = state.get<core::Array>("banks");
    bool changed = false;
    for (std::uint32_t c = 0; c < midiChannels; ++c) {
        const core::Number* p = programs ? programs->get<core::Number>(c) : nullptr;
        const core::Number* b = banks ? banks->get<core::Number>(c) : nullptr;
        // A channel with only one of the two values takes the other from its current program, so
        // either array may be absent.
        if (!p && !b)
            continue;
        const std::uint32_t current = shared_->programs[c].load(std::memory_order_relaxed);
        const std::int64_t program = p ? p->sint64() : std::int64_t(programOf(current));
        const std::int64_t bank = b ? b->sint64() : std::int64_t(bankOf(current));
        // The checks run on 64-bit values before narrowing, so a huge number can't wrap into
        // range. Programs have 7 bits and banks 14.
        if (program < 0 || program > 127 || bank < 0 || bank > 16383)
            continue; // not a program: keep the channel's
        shared_->programs[c].store(packProgram(std::uint32_t(bank), std::uint32_t(program)),
                                   std::memory_order_relaxed);
        changed = true;
    }
    // One bump after all the stores lets the render thread pick up the whole set together.
    if (changed)
        shared_->programGeneration.fetch_add(1, std::memory_order_acq_rel);

    if (const core::String* font = state.get<core::String>("soundfont")) {
        // A different font is only reported; the restored programs are then looked up in the font
        // in use.
        const std::string ours = soundFontName();
        if (!ours.empty() && font->utf8() != ours)
            core::systemLog("General MIDI instrument: the state was made with the SoundFont %s; playing %s",
                            font->utf8().c_str(), ours.c_str());
    }

    // Done last because it can fail, for instance when the count would have to change while
    // initialized. The programs are already restored by then and stay so.
    if (const core::Number* reverb = state.get<core::Number>("usesInternalReverb"))
        return setInternalReverb(reverb->sint64() != 0);
    return status::ok;
}

} // namespace korvo::units
