#pragma once
// The built-in General MIDI instrument ('aumu' 'dls ' 'nrva', "Norva:
// DLSMusicDevice"): a FluidSynth synthesiser playing a General MIDI SoundFont.
//
//   std::unique_ptr<au::Unit> synth;
//   au::Registry::shared().open(GMInstrument::componentDescription, synth);
//   synth->setFormat(au::Scope::output, 0, canonicalFormat(48000, 2));
//   synth->initialize();                       // loads the SoundFont (-43 when none is installed)
//   synth->midiEvent(0x90, 60, 100, 128);      // any thread: note on, frame 128 of the next cycle
//   synth->render(&flags, timeStamp, 0, 256, buffers);
//
// SoundFont: the file named by $KORVO_GM_SOUNDFONT when that is set and not
// empty, else the largest of the known General MIDI SoundFonts installed
// (soundFontCandidates()). It is loaded by initialise, which fails with -43
// (file not found) when there is none, or -10871 (invalid file) when it cannot
// be loaded, each time with a line in the system log.
//
// Output elements, switched by property 1005 (usesInternalReverb: UInt32,
// global scope, element 0):
//   on (1, the default): one stereo element, the voices with the reverb and
//      chorus returns mixed in;
//   off (0): two stereo elements: element 0 "wet", the reverb and chorus
//      returns only, and element 1 "dry", the voices without effects. Their sum
//      is what the single element plays with the property on.
// The output element count follows the property and is not writable on its
// own. The property changes only while the unit is uninitialised: writing
// another value while initialised answers -10849 (writing the current value
// answers 0). A new element 1 takes element 0's stream format. The elements
// carry no names (property 30 is absent), so that hosts name them. Every output
// element is stereo; the synthesiser runs at output element 0's sample rate
// (8000 to 96000 Hz).
//
// MIDI: channel messages, System Reset (0xFF) and SysEx arrive through the
// unit's lock-free queue (from the MIDI, main or render thread) and are played
// in the next render cycle at their sample offsets (an offset past the cycle
// counts as its last frame; SysEx at the cycle's start). The synthesiser
// renders in blocks of 64 frames and takes events at block boundaries: each
// event lands on the boundary nearest to its offset, so with cycles of a
// multiple of 64 frames an event sounds at most 32 frames from its offset.
// MIDI tuning SysEx is ignored (it would make the synthesiser allocate while
// rendering).
//
// Parameters: volumeParameter (0, global): output volume in dB, -120 (silent)
// to +12, default 0; a change ramps over one cycle. It can be mapped to a MIDI
// message (properties 41-44).
//
// Class info: the common keys plus "usesInternalReverb" (0 or 1), "programs"
// and "banks" (16 numbers each, one per MIDI channel; bank 128 is the
// percussion bank) and "soundfont" (the file name of the SoundFont played, for
// information). Programs restored while initialised apply from the next cycle;
// a different "usesInternalReverb" restored while initialised answers -10849
// after everything else was applied.
//
// Reset stops every voice, clears the reverb and chorus and returns the
// controllers to their defaults; the programs of the channels are kept.
//
// Several consumers may pull both elements in one cycle: the first pull for a
// time stamp (its sample time, else its host time) and slice length renders the
// synthesiser once for both elements, later pulls for the same time stamp copy
// from that rendering. A time stamp with neither time valid renders anew.
//
// The synthesiser is created with its thread-safe API off: the render thread
// alone calls it while the unit is initialised (the main thread creates and
// destroys it, before the render thread can see it and after it can no longer).

#include "platform/audiounit/UnitBase.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace korvo::units {

class GMInstrument final : public au::UnitBase {
public:
    static constexpr au::ComponentDescription componentDescription{au::componentType::musicDevice, fourcc("dls "),
                                                                   au::builtInManufacturer};
    static constexpr const char* componentName = "Norva: DLSMusicDevice";

    static constexpr au::ParameterID volumeParameter = 0;
    static constexpr float minVolumeDB = -120.0f;
    static constexpr float maxVolumeDB = 12.0f;

    static constexpr std::uint32_t midiChannels = 16;
    static constexpr std::uint32_t percussionBank = 128;
    static constexpr std::uint32_t blockFrames = 64; // the synthesiser's event granularity
    static constexpr double minSampleRate = 8000;
    static constexpr double maxSampleRate = 96000;

    // The environment variable that names the SoundFont to play.
    static constexpr const char* soundFontVariable = "KORVO_GM_SOUNDFONT";

    explicit GMInstrument(const au::ComponentDescription& description = componentDescription);
    ~GMInstrument() override;

    // The known General MIDI SoundFont files of the distribution's packages.
    static std::span<const char* const> soundFontCandidates();
    // The SoundFont initialise would load: the variable's value when set, else
    // the largest candidate present; empty when there is none.
    static std::string findSoundFont();

    Status getPropertyInfo(au::PropertyID id, au::Scope scope, au::Element element, std::uint32_t* size,
                           bool* writable) override;
    Status getProperty(au::PropertyID id, au::Scope scope, au::Element element, void* data,
                       std::uint32_t* size) override;
    Status setProperty(au::PropertyID id, au::Scope scope, au::Element element, const void* data,
                       std::uint32_t size) override;

protected:
    Status process(RenderContext& ctx) override;
    Status createKernel(const Configuration& config, std::unique_ptr<Kernel>& kernel) override;
    void onUninitialize() override;
    void onReset() override;
    Status validateFormat(au::Scope scope, au::Element element, const StreamDescription& format) const override;
    void handleMIDIEvent(RenderContext& ctx, const au::MIDIEvent& event) override;
    void handleSysEx(RenderContext& ctx, std::span<const std::uint8_t> message) override;
    Status saveState(core::MutableDictionary& state) const override;
    Status restoreState(const core::Dictionary& state) override;

private:
    class SynthKernel;
    struct Synth;
    struct Shared;

    Status setInternalReverb(bool on);
    std::string soundFontName() const;

    std::shared_ptr<Shared> shared_;
    std::mutex reverbMutex_;              // serialises changes of property 1005
    mutable std::mutex synthMutex_;       // guards synth_
    std::shared_ptr<Synth> synth_;        // the synthesiser of the current configuration
};

} // namespace korvo::units
