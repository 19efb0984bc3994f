/*
 * Plays MIDI into a GMInstrument and checks the samples, status codes and saved state that come
 * back. Most tests build units with make(), send events that wait in the unit until the next
 * render, pull the output elements through render(), and judge the result by its peak, its first
 * audible frame or a sample-by-sample comparison with a second unit. The order matters throughout:
 * format, reverb setting and slice limit come before initialize(), and a cycle must be rendered
 * before class info is read for programs sent as MIDI. The tests in the fixture need a SoundFont
 * and are skipped without one, while the registration test at the end runs regardless.
 */
#include "platform/units/GMInstrument.h"

#include "platform/audiounit/Registry.h"
#include "platform/core/Log.h"
#include "platform/core/PropertyList.h"
#include "platform/core/Value.h"
#include "platform/units/BuiltInUnits.h"

#include "UnitsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace korvo;
using namespace korvo::au;
using korvo::units::GMInstrument;
using namespace korvo::units::testing;

namespace {

constexpr double rate = 48000;
// The slice limit make() gives its units. The tests render at most this many frames at a time,
// except for the one request of 513 frames that must be refused.
constexpr std::uint32_t maxFrames = 512;
// An amplitude of 1e-6 is -120 dB relative to full scale: 20 * log10(1e-6) = -120.
constexpr float silence = 1e-6f;

// One output element as rendered over several cycles: left and right.
struct Signal {
    // Both channels must stay equally long: peak() and onset() take their bounds from left and
    // index right with the same number.
    std::vector<float> left, right;

    // The range is half open and its end is cut to the signal's length, so the default reaches to
    // the last frame. An empty range gives 0, which passes any check for silence, so a caller must
    // be sure that the frames it names were rendered.
    float peak(std::size_t from = 0, std::size_t to = SIZE_MAX) const
    {
        float p = 0;
        to = std::min(to, left.size());
        for (std::size_t i = from; i < to; ++i)
            p = std::max({p, std::fabs(left[i]), std::fabs(right[i])});
        return p;
    }
    // First frame louder than `threshold`, or -1.
    long onset(float threshold = silence) const
    {
        for (std::size_t i = 0; i < left.size(); ++i)
            if (std::fabs(left[i]) > threshold || std::fabs(right[i]) > threshold)
                return long(i);
        // Frame 0 is a valid onset, so silence needs a value outside the frame numbers.
        return -1;
    }
};

class GMInstrumentTest : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so the fixture's tests may take it for
    // granted that findSoundFont() gives a path.
    void SetUp() override
    {
        if (GMInstrument::findSoundFont().empty())
            GTEST_SKIP() << "no General MIDI SoundFont installed (scripts/setup.sh installs timgm6mb-soundfont)";
    }

    // An instrument with internal reverb on (one element) or off (two).
    static std::unique_ptr<GMInstrument> make(bool internalReverb = true, bool initialise = true)
    {
        auto unit = std::make_unique<GMInstrument>();
        // EXPECT rather than ASSERT, here and in the other helpers that return a value: ASSERT
        // leaves the function by a plain return and compiles only where the return type is void.
        EXPECT_EQ(unit->setFormat(Scope::output, 0, canonicalFormat(rate, 2)), status::ok);
        // Has to come before initialize(): an initialised unit answers a change of this property
        // with status::initialized.
        EXPECT_EQ(unit->set(property::usesInternalReverb, Scope::global, 0, std::uint32_t(internalReverb)),
                  status::ok);
        EXPECT_EQ(unit->set(property::maximumFramesPerSlice, Scope::global, 0, maxFrames), status::ok);
        if (initialise) {
            EXPECT_EQ(unit->initialize(), status::ok);
        }
        return unit;
    }

    static std::uint32_t outputs(Unit& unit)
    {
        std::uint32_t n = 0;
        EXPECT_EQ(unit.getElementCount(Scope::output, n), status::ok);
        return n;
    }

    // Renders `cycles` cycles of `frames` frames, pulling every output element
    // in each cycle, and appends them to `perElement` (one per element). `sampleTime`
    // runs on from call to call.
    static void render(Unit& unit, std::vector<Signal>& perElement, std::uint32_t cycles, std::uint32_t frames,
                       double& sampleTime)
    {
        const std::uint32_t n = outputs(unit);
        // Resizing keeps the samples of earlier calls, so a test can render, send another event
        // and render on into the same signals. Frame numbers then count from the first call.
        perElement.resize(n);
        // The time moves on after all elements of a cycle were pulled, so they share one time
        // stamp and belong to the same stretch of sound.
        for (std::uint32_t k = 0; k < cycles; ++k, sampleTime += frames) {
            for (std::uint32_t e = 0; e < n; ++e) {
                Rendered r = renderElement(unit, e, 2, sampleTimeStamp(sampleTime), frames);
                // ASSERT leaves this helper but not the test that called it; after a failure the
                // signals are shorter than asked for.
                ASSERT_EQ(r.status, status::ok);
                perElement[e].left.insert(perElement[e].left.end(), r.channels[0].begin(), r.channels[0].end());
                perElement[e].right.insert(perElement[e].right.end(), r.channels[1].begin(), r.channels[1].end());
            }
        }
    }

    // The same, with time stamps that never repeat in this test.
    std::vector<Signal> render(Unit& unit, std::uint32_t cycles, std::uint32_t frames = 256)
    {
        std::vector<Signal> perElement;
        render(unit, perElement, cycles, frames, clock_);
        return perElement;
    }

    // Shared by all units a test renders through the shorter overload. When two units are rendered
    // one after the other, the second starts at the sample time where the first stopped, so
    // comparing them also requires that the sound does not depend on the time stamp's value.
    double clock_ = 0;

    static core::Ref<core::Dictionary> classInfo(Unit& unit)
    {
        core::Ref<core::Value> state;
        EXPECT_EQ(unit.getClassInfo(state), status::ok);
        return core::valueCast<core::Dictionary>(state);
    }

    // Gives -1 where the list is missing or holds no number at the index. Programs and banks are
    // not negative, so a missing entry fails the comparison instead of passing for program 0.
    static std::int32_t entry(const core::Dictionary& state, const char* key, std::size_t index)
    {
        const core::Array* list = state.get<core::Array>(key);
        const core::Number* n = list ? list->get<core::Number>(index) : nullptr;
        return n ? n->sint32() : -1;
    }
};

// A note-on sounds from its offset on (within half of the synthesiser's block
// of 64 frames, plus the first frames of its attack) and is silent before it.
TEST_F(GMInstrumentTest, NoteOnSoundsFromItsOffsetInTheCycle)
{
    // On and off the multiples of 64. An event at 100 may move to the block start at 128, one at
    // 470 back to 448; both stay within 32 frames of what was asked.
    const std::uint32_t offsets[] = {0, 64, 100, 192, 300, 470};
    // The accepted windows of neighbouring offsets overlap, 32 to 104 for offset 64 and 68 to 140
    // for offset 100, so the order of the onsets is checked separately.
    long previous = -1;
    for (std::uint32_t offset : offsets) {
        SCOPED_TRACE(offset);
        // A new unit for each offset, so that no earlier note is still sounding when the onset is
        // looked for.
        auto unit = make();
        ASSERT_EQ(unit->midiEvent(0x90, 60, 110, offset), status::ok);
        // The second cycle gives a note that starts near the end of the first, such as the one at
        // 470, time to reach the level asked for below.
        const Signal out = render(*unit, 2, maxFrames)[0];
        const long onset = out.onset();
        ASSERT_GE(onset, 0) << "the note never sounded";
        EXPECT_GE(onset, long(offset) - 32);
        EXPECT_LE(onset, long(offset) + 32 + 8);
        EXPECT_LT(out.peak(0, std::size_t(onset)), silence);
        EXPECT_GT(out.peak(std::size_t(onset)), 1e-2f);
        EXPECT_GT(onset, previous) << "a later event must land later";
        previous = onset;
    }
}

// Two notes in one cycle, on different channels: the second one joins at its own offset.
TEST_F(GMInstrumentTest, LaterEventInTheSameCycleJoinsLater)
{
    // Both units play the same low note, so their outputs agree until the extra note of the second
    // unit starts. The first differing frame is therefore that note's onset, even though the low
    // note is already sounding.
    auto alone = make();
    auto both = make();
    ASSERT_EQ(alone->midiEvent(0x90, 48, 100, 0), status::ok);
    ASSERT_EQ(both->midiEvent(0x91, 72, 100, 320), status::ok); // sent first, plays later
    ASSERT_EQ(both->midiEvent(0x90, 48, 100, 0), status::ok);
    const Signal a = render(*alone, 1, maxFrames)[0];
    const Signal b = render(*both, 1, maxFrames)[0];
    long differs = -1;
    for (std::size_t i = 0; i < a.left.size() && differs < 0; ++i)
        if (a.left[i] != b.left[i] || a.right[i] != b.right[i])
            differs = long(i);
    // The accepted range is 288 to 360. If the outputs never differ, the -1 fails here.
    EXPECT_GE(differs, 320 - 32);
    EXPECT_LE(differs, 320 + 32 + 8);
}

// Rendering in slices that are not multiples of the synthesiser's block gives the same sound.
TEST_F(GMInstrumentTest, SliceLengthDoesNotChangeTheSound)
{
    auto whole = make();
    auto sliced = make();
    ASSERT_EQ(whole->midiEvent(0x90, 64, 100, 0), status::ok);
    ASSERT_EQ(sliced->midiEvent(0x90, 64, 100, 0), status::ok);
    // Both render 1500 frames. Neither 500 (7 * 64 + 52) nor 100 (64 + 36) ends on a block
    // boundary, so the rest of a block has to carry over into the next slice for the samples to
    // match exactly.
    const Signal a = render(*whole, 3, 500)[0];
    const Signal b = render(*sliced, 15, 100)[0];
    ASSERT_EQ(a.left.size(), b.left.size());
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    EXPECT_GT(a.peak(), 1e-3f);

    // Sample time 1500 continues this unit's three slices of 500; what is wrong with the request
    // is its length, one frame above the limit.
    Rendered r = renderElement(*whole, 0, 2, sampleTimeStamp(1500), maxFrames + 1);
    EXPECT_EQ(r.status, status::tooManyFramesToProcess);
}

// A held organ note (program 19) sounds on; released, it dies away. Without
// internal reverb the dry element carries no reverb tail.
TEST_F(GMInstrumentTest, NoteOffEndsTheNote)
{
    auto held = make(false);
    auto released = make(false);
    for (Unit* u : {static_cast<Unit*>(held.get()), static_cast<Unit*>(released.get())}) {
        // The program has to be set before the note starts, because a program change applies to
        // notes begun after it.
        ASSERT_EQ(u->midiEvent(0xC0, 19, 0, 0), status::ok);
        ASSERT_EQ(u->midiEvent(0x90, 60, 100, 0), status::ok);
    }
    std::vector<Signal> h, r;
    // A clock for each unit, so that both run through the same sample times although they are
    // rendered in turn.
    double th = 0, tr = 0;
    render(*held, h, 40, 256, th);
    render(*released, r, 40, 256, tr);
    ASSERT_EQ(released->midiEvent(0x80, 60, 0, 0), status::ok);
    render(*held, h, 400, 256, th); // about two seconds
    render(*released, r, 400, 256, tr);

    const std::size_t end = h[1].left.size();
    // 440 cycles of 256 frames were rendered, 112640 in all, so this is frame 112384. Element 1 is
    // the dry one, so a reverb tail cannot hide that the voice has ended.
    const std::size_t lastCycle = end - 256;
    EXPECT_GT(h[1].peak(lastCycle), 1e-2f) << "the held note must still sound";
    EXPECT_LT(r[1].peak(lastCycle), 1e-4f) << "the released note must have ended";
    // Frames 10240 to 10495 are the first cycle after the note-off. They must still be loud, which
    // rules out a voice that is cut off at once.
    EXPECT_GT(r[1].peak(40 * 256, 41 * 256), 1e-2f) << "the release starts from the note's level";
}

// Plays the same note with program 0 and program 19 and compares the summed squares of the
// difference with those of the piano. Measuring against the piano's own energy keeps the threshold
// of a tenth independent of how loud the SoundFont is.
TEST_F(GMInstrumentTest, ProgramChangeChangesTheSound)
{
    auto piano = make();
    auto organ = make();
    ASSERT_EQ(organ->midiEvent(0xC0, 19, 0, 0), status::ok);
    ASSERT_EQ(piano->midiEvent(0x90, 60, 100, 0), status::ok);
    ASSERT_EQ(organ->midiEvent(0x90, 60, 100, 0), status::ok);
    const Signal p = render(*piano, 20)[0];
    const Signal o = render(*organ, 20)[0];
    double difference = 0, energy = 0;
    for (std::size_t i = 0; i < p.left.size(); ++i) {
        difference += double(p.left[i] - o.left[i]) * (p.left[i] - o.left[i]);
        energy += double(p.left[i]) * p.left[i];
    }
    // Needed beside the next check: a silent organ would make the difference equal to the piano's
    // energy and pass it.
    EXPECT_GT(o.peak(), 1e-3f);
    EXPECT_GT(difference, 0.1 * energy);

    auto state = classInfo(*organ);
    ASSERT_TRUE(state);
    EXPECT_EQ(entry(*state, "programs", 0), 19);
    EXPECT_EQ(entry(*state, "banks", 0), 0);
    EXPECT_EQ(entry(*state, "programs", 1), 0);
    // Index 9 is MIDI channel 10, the percussion channel of General MIDI, which has its own bank
    // without any bank select being sent.
    EXPECT_EQ(entry(*state, "banks", 9), std::int32_t(GMInstrument::percussionBank));
}

// Property 1005 decides the output elements: on, one element (the mix); off,
// two (element 0 wet, element 1 dry). The count itself is not writable, the
// elements carry no names, and the property changes only while uninitialised.
TEST_F(GMInstrumentTest, InternalReverbChoosesOneOrTwoOutputElements)
{
    // Any value other than 0 switches the reverb on: 7 gives one element and reads back as 1.
    const struct {
        std::uint32_t value;
        std::uint32_t elements;
    } cases[] = {{1, 1}, {0, 2}, {7, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto unit = make(true, false);
        ASSERT_EQ(unit->set(property::usesInternalReverb, Scope::global, 0, c.value), status::ok);
        EXPECT_EQ(outputs(*unit), c.elements);
        // Starts at a value the property does not return, so that a get() which leaves it alone is
        // noticed.
        std::uint32_t readBack = 99;
        ASSERT_EQ(unit->get(property::usesInternalReverb, Scope::global, 0, readBack), status::ok);
        EXPECT_EQ(readBack, c.value ? 1u : 0u);

        bool writable = true;
        ASSERT_EQ(unit->getPropertyInfo(property::elementCount, Scope::output, 0, nullptr, &writable), status::ok);
        EXPECT_FALSE(writable);
        // 3 - elements is the other of the two legal counts, 2 for 1 and 1 for 2, so the refusal
        // is about writing the count and not about its value.
        EXPECT_EQ(unit->setElementCount(Scope::output, 3 - c.elements), status::propertyNotWritable);
        for (Element e = 0; e < c.elements; ++e) {
            StreamDescription f;
            ASSERT_EQ(unit->getFormat(Scope::output, e, f), status::ok);
            EXPECT_EQ(f.sampleRate, rate);
            EXPECT_EQ(f.channelsPerFrame, 2u);
            EXPECT_EQ(unit->getPropertyInfo(property::elementName, Scope::output, e, nullptr, nullptr),
                      status::invalidProperty);
        }

        ASSERT_EQ(unit->initialize(), status::ok);
        // The comparison yields the opposite setting: with two elements (reverb off) it asks for
        // 1, with one element for 0.
        EXPECT_EQ(unit->set(property::usesInternalReverb, Scope::global, 0, std::uint32_t(c.elements == 2)),
                  status::initialized);
        // Setting what already holds is accepted while initialised. For the value 7 this shows
        // that the settings are compared as on or off, not as raw numbers.
        EXPECT_EQ(unit->set(property::usesInternalReverb, Scope::global, 0, c.value), status::ok);
        EXPECT_EQ(outputs(*unit), c.elements);
        EXPECT_EQ(render(*unit, 1).size(), c.elements);
        ASSERT_EQ(unit->uninitialize(), status::ok);
        ASSERT_EQ(unit->set(property::usesInternalReverb, Scope::global, 0, std::uint32_t(c.elements == 2)),
                  status::ok);
        EXPECT_EQ(outputs(*unit), 3 - c.elements);
    }

    auto unit = make(true, false);
    EXPECT_EQ(unit->set(property::usesInternalReverb, Scope::output, 0, std::uint32_t(1)), status::invalidScope);
    EXPECT_EQ(unit->setFormat(Scope::output, 0, canonicalFormat(rate, 1)), status::formatNotSupported);
    EXPECT_EQ(unit->setFormat(Scope::output, 0, canonicalFormat(192000, 2)), status::formatNotSupported);
}

// The wet element carries the reverb and chorus returns, the dry element the
// voices alone, and together they are the single element's mix. The effect
// sends (controllers 91 and 93) change the wet element only.
TEST_F(GMInstrumentTest, WetAndDryElementsAddUpToTheMix)
{
    const std::uint32_t sends[] = {0, 127};
    // Index 0 holds the run with both sends at 0, index 1 the run with both at 127.
    std::vector<Signal> wet, dry;
    for (std::uint32_t send : sends) {
        SCOPED_TRACE(send);
        auto mix = make(true);
        auto split = make(false);
        for (Unit* u : {static_cast<Unit*>(mix.get()), static_cast<Unit*>(split.get())}) {
            ASSERT_EQ(u->midiEvent(0xC0, 19, 0, 0), status::ok);
            ASSERT_EQ(u->midiEvent(0xB0, 91, send, 0), status::ok);
            ASSERT_EQ(u->midiEvent(0xB0, 93, send, 0), status::ok);
            ASSERT_EQ(u->midiEvent(0x90, 67, 120, 0), status::ok);
        }
        const std::vector<Signal> m = render(*mix, 60);
        const std::vector<Signal> s = render(*split, 60);
        ASSERT_EQ(m.size(), 1u);
        ASSERT_EQ(s.size(), 2u);
        float worst = 0;
        for (std::size_t i = 0; i < m[0].left.size(); ++i) {
            worst = std::max(worst, std::fabs(m[0].left[i] - (s[0].left[i] + s[1].left[i])));
            worst = std::max(worst, std::fabs(m[0].right[i] - (s[0].right[i] + s[1].right[i])));
        }
        // A small tolerance rather than equality, because the test adds two separately rounded
        // floats where the mix was summed inside the unit.
        EXPECT_LT(worst, 1e-6f);
        wet.push_back(s[0]);
        dry.push_back(s[1]);
    }
    EXPECT_GT(dry[0].peak(), 1e-2f);
    // Exact equality: the sends must not touch the dry samples at all. The peak check before it
    // makes sure that two silences are not being compared.
    EXPECT_EQ(dry[0].left, dry[1].left);
    EXPECT_EQ(dry[0].right, dry[1].right);
    EXPECT_GT(wet[1].peak(), 1e-3f);
    // A factor of 4 is about 12 dB, so the wet element must clearly follow the sends.
    EXPECT_GT(wet[1].peak(), 4 * wet[0].peak());
}

// Class info carries the programs, the reverb setting, the volume and the
// SoundFont's name; a second instance restored from it (here through the XML
// form documents use) plays the same input identically.
TEST_F(GMInstrumentTest, ClassInfoRoundTripsIntoASecondInstance)
{
    auto first = make(false);
    ASSERT_EQ(first->midiEvent(0xC0, 19, 0, 0), status::ok);
    ASSERT_EQ(first->midiEvent(0xB1, 0, 0, 0), status::ok);
    ASSERT_EQ(first->midiEvent(0xC1, 40, 0, 0), status::ok);
    ASSERT_EQ(first->midiEvent(0xC9, 25, 0, 0), status::ok);
    ASSERT_EQ(first->setParameter(GMInstrument::volumeParameter, Scope::global, 0, -6.0f), status::ok);
    // The program changes wait in the unit until a cycle is rendered; without this one the class
    // info would be read before they are applied.
    render(*first, 1);

    auto state = classInfo(*first);
    ASSERT_TRUE(state);
    const core::Number* type = state->get<core::Number>("type");
    const core::Number* subtype = state->get<core::Number>("subtype");
    const core::Number* manufacturer = state->get<core::Number>("manufacturer");
    ASSERT_TRUE(type && subtype && manufacturer);
    EXPECT_EQ(std::uint32_t(type->sint32()), fourcc("aumu"));
    EXPECT_EQ(std::uint32_t(subtype->sint32()), fourcc("dls "));
    EXPECT_EQ(std::uint32_t(manufacturer->sint32()), fourcc("nrva"));
    EXPECT_NE(state->get<core::String>("name"), nullptr);
    const core::Number* reverb = state->get<core::Number>("usesInternalReverb");
    ASSERT_NE(reverb, nullptr);
    EXPECT_EQ(reverb->sint32(), 0);
    EXPECT_EQ(entry(*state, "programs", 0), 19);
    EXPECT_EQ(entry(*state, "programs", 1), 40);
    EXPECT_EQ(entry(*state, "programs", 9), 25);
    EXPECT_EQ(entry(*state, "banks", 9), 128);
    const core::String* font = state->get<core::String>("soundfont");
    ASSERT_NE(font, nullptr);
    // canonical() resolves symbolic links, so the stored name is that of the file itself and not
    // of a link to it.
    EXPECT_EQ(font->utf8(),
              std::filesystem::canonical(GMInstrument::findSoundFont()).filename().string());

    std::string error;
    core::Ref<core::Value> stored = core::readXmlPropertyList(core::writeXmlPropertyList(*state), &error);
    ASSERT_TRUE(stored) << error;

    // Starts with the reverb on, the opposite of the stored state, so that the two elements below
    // can come only from restoring. It is left uninitialised because an initialised unit refuses
    // another reverb setting.
    auto second = make(true, false);
    ASSERT_EQ(second->setClassInfo(*stored), status::ok);
    EXPECT_EQ(outputs(*second), 2u);
    float volume = 0;
    ASSERT_EQ(second->getParameter(GMInstrument::volumeParameter, Scope::global, 0, volume), status::ok);
    EXPECT_EQ(volume, -6.0f);
    ASSERT_EQ(second->initialize(), status::ok);

    // The first instance starts afresh too (its programs survive initialising anew).
    ASSERT_EQ(first->uninitialize(), status::ok);
    ASSERT_EQ(first->initialize(), status::ok);

    // Three notes on the three channels whose programs were set, at offsets 0, 100 and 200 within
    // the first cycle of 256 frames, so each restored program is heard.
    auto play = [this](Unit& u) {
        EXPECT_EQ(u.midiEvent(0x90, 60, 100, 0), status::ok);
        EXPECT_EQ(u.midiEvent(0x91, 67, 90, 100), status::ok);
        EXPECT_EQ(u.midiEvent(0x99, 38, 120, 200), status::ok);
        return render(u, 20);
    };
    const std::vector<Signal> a = play(*first);
    const std::vector<Signal> b = play(*second);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    for (std::size_t e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        EXPECT_EQ(a[e].left, b[e].left);
        EXPECT_EQ(a[e].right, b[e].right);
    }
    EXPECT_GT(a[1].peak(), 1e-3f);

    // The counter-check: the same notes on a unit with default programs and volume must sound
    // different, or the equality above would prove nothing.
    auto plain = make(false);
    const std::vector<Signal> c = play(*plain);
    EXPECT_NE(a[1].left, c[1].left) << "the restored state must matter";
}

// Restoring while initialised: programs apply from the next cycle; another
// reverb setting is refused, since it changes the output elements.
TEST_F(GMInstrumentTest, ClassInfoWhileInitialised)
{
    auto source = make(true);
    ASSERT_EQ(source->midiEvent(0xC0, 19, 0, 0), status::ok);
    render(*source, 1);
    auto state = classInfo(*source);
    ASSERT_TRUE(state);

    auto target = make(true);
    // Accepted although the unit is initialised, because source and target have the same reverb
    // setting and the elements stay as they are.
    ASSERT_EQ(target->setClassInfo(*state), status::ok);
    render(*target, 1);
    EXPECT_EQ(entry(*classInfo(*target), "programs", 0), 19);

    auto other = make(false);
    EXPECT_EQ(other->setClassInfo(*state), status::initialized);
    EXPECT_EQ(outputs(*other), 2u);
}

// Compares two units playing the same note, one of them with its volume set, frame by frame, so
// that the gain itself is checked and not just a change in loudness.
TEST_F(GMInstrumentTest, VolumeScalesTheOutput)
{
    // The ratio is 10^(dB / 20): -6 gives 0.501187 and 6 gives 1.995262. At -120 it would be 1e-6,
    // which is below the tolerance of 1e-5, so 0 is expected.
    const struct {
        float db;
        float ratio;
    } cases[] = {{-6.0f, 0.501187f}, {6.0f, 1.995262f}, {-120.0f, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db);
        auto reference = make();
        auto scaled = make();
        ASSERT_EQ(scaled->setParameter(GMInstrument::volumeParameter, Scope::global, 0, c.db), status::ok);
        for (Unit* u : {static_cast<Unit*>(reference.get()), static_cast<Unit*>(scaled.get())})
            ASSERT_EQ(u->midiEvent(0x90, 60, 100, 0), status::ok);
        const Signal r = render(*reference, 8)[0];
        const Signal s = render(*scaled, 8)[0];
        // The first cycle ramps to the new volume; later ones hold it.
        for (std::size_t i = 256; i < r.left.size(); ++i)
            ASSERT_NEAR(s.left[i], r.left[i] * c.ratio, 1e-5f) << i;
    }
}

// Its volume can be mapped to a controller: the controller moves the volume.
TEST_F(GMInstrumentTest, AMappedControllerMovesTheVolume)
{
    auto unit = make();
    // Maps controller 7 on the first channel. The controller's lowest value, 0, must land on the
    // lowest volume.
    ParameterMIDIMapping m;
    m.parameterID = GMInstrument::volumeParameter;
    m.status = 0xB0;
    m.data1 = 7;
    ASSERT_EQ(unit->set(property::addParameterMIDIMapping, Scope::global, 0, m), status::ok);
    ASSERT_EQ(unit->midiEvent(0xB0, 7, 0, 0), status::ok);
    render(*unit, 1);
    Float32 volume = 0;
    ASSERT_EQ(unit->getParameter(GMInstrument::volumeParameter, Scope::global, 0, volume), status::ok);
    EXPECT_FLOAT_EQ(volume, GMInstrument::minVolumeDB);
}

// The synthesiser runs at the output's sample rate; a rate change while
// initialised starts a synthesiser at the new rate that keeps the programs.
TEST_F(GMInstrumentTest, SampleRateFollowsTheOutputFormat)
{
    auto switched = make();
    ASSERT_EQ(switched->midiEvent(0xC0, 19, 0, 0), status::ok);
    // Applies the program change at 48000 before the rate changes, so that the new synthesiser has
    // to take the program over from the old one.
    render(*switched, 1);
    ASSERT_EQ(switched->setFormat(Scope::output, 0, canonicalFormat(44100, 2)), status::ok);
    ASSERT_TRUE(switched->isInitialized());

    // Built without make(), which would fix the rate at 48000. This is the unit that ran at 44100
    // from the start, and the switched one must match it sample for sample.
    auto fresh = std::make_unique<GMInstrument>();
    ASSERT_EQ(fresh->setFormat(Scope::output, 0, canonicalFormat(44100, 2)), status::ok);
    ASSERT_EQ(fresh->initialize(), status::ok);
    ASSERT_EQ(fresh->midiEvent(0xC0, 19, 0, 0), status::ok);

    for (Unit* u : {static_cast<Unit*>(switched.get()), static_cast<Unit*>(fresh.get())})
        ASSERT_EQ(u->midiEvent(0x90, 69, 100, 0), status::ok);
    const Signal a = render(*switched, 10)[0];
    const Signal b = render(*fresh, 10)[0];
    EXPECT_GT(a.peak(), 1e-2f);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

// Events and SysEx reach the synthesiser through the unit's queue from another
// thread and from the render thread itself (a render notification), landing in
// the next cycle.
TEST_F(GMInstrumentTest, MIDIFromOtherThreadsAndFromTheRenderThread)
{
    auto unit = make();
    std::thread midiThread([&] {
        EXPECT_EQ(unit->midiEvent(0xC0, 19, 0, 0), status::ok);
        const std::uint8_t tuning[] = {0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x00, 0xF7}; // ignored
        EXPECT_EQ(unit->sysEx(tuning), status::ok);
    });
    // Joining before the render makes the order certain: the events are queued by the time the
    // cycle starts.
    midiThread.join();
    render(*unit, 1);
    EXPECT_EQ(entry(*classInfo(*unit), "programs", 0), 19);

    // General MIDI System On resets the programs.
    const std::uint8_t gmOn[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    // The check before this showed program 19, so a 0 after the next cycle can come only from this
    // message.
    std::thread sysExThread([&] { EXPECT_EQ(unit->sysEx(gmOn), status::ok); });
    sysExThread.join();
    render(*unit, 1);
    EXPECT_EQ(entry(*classInfo(*unit), "programs", 0), 0);

    // Sends one note from inside the render call. It waits for the notification after the render,
    // when this cycle's events have already been taken, so the note has to wait for the next
    // cycle.
    struct Sender {
        Unit* unit = nullptr;
        int cycles = 0;
        static Status notify(void* refCon, RenderFlags* flags, const TimeStamp*, Element, std::uint32_t,
                             BufferList*)
        {
            auto* self = static_cast<Sender*>(refCon);
            // The counter moves only on the notification after a render, because the flag is
            // tested first. The note is therefore sent once, after the first cycle.
            if ((*flags & renderFlags::postRender) && self->cycles++ == 0)
                return self->unit->midiEvent(0x90, 60, 100, 0);
            return status::ok;
        }
    } sender{unit.get()};
    ASSERT_EQ(unit->addRenderNotify(&Sender::notify, &sender), status::ok);
    std::vector<Signal> out;
    render(*unit, out, 1, 256, clock_);
    EXPECT_LT(out[0].peak(), silence) << "sent during this cycle: plays in the next";
    render(*unit, out, 1, 256, clock_);
    EXPECT_GT(out[0].peak(256), 1e-3f);
    // The second cycle starts at frame 256 of the joined signal, so the note begins at its start,
    // give or take the attack.
    EXPECT_LE(out[0].onset(), 256 + 8);
    // The unit holds a pointer to sender, which is destroyed before the unit is, so the
    // notification has to go first.
    ASSERT_EQ(unit->removeRenderNotify(&Sender::notify, &sender), status::ok);
}

// Reset silences every voice and the reverb at once and keeps the programs.
TEST_F(GMInstrumentTest, ResetSilencesAndKeepsPrograms)
{
    auto unit = make();
    ASSERT_EQ(unit->midiEvent(0xC0, 19, 0, 0), status::ok);
    // Full reverb send, so that there is a tail which the reset has to clear along with the voice.
    ASSERT_EQ(unit->midiEvent(0xB0, 91, 127, 0), status::ok);
    ASSERT_EQ(unit->midiEvent(0x90, 60, 100, 0), status::ok);
    std::vector<Signal> out;
    render(*unit, out, 10, 256, clock_);
    // Looks at the tenth cycle, frames 2304 to 2559, to prove that the note is still loud right
    // before the reset. The cycles after it start at frame 2560.
    ASSERT_GT(out[0].peak(9 * 256), 1e-2f);
    ASSERT_EQ(unit->midiEvent(0x90, 64, 100, 0), status::ok); // dropped by the reset
    ASSERT_EQ(unit->reset(), status::ok);
    render(*unit, out, 4, 256, clock_);
    EXPECT_LT(out[0].peak(10 * 256), silence);
    EXPECT_EQ(entry(*classInfo(*unit), "programs", 0), 19);
}

// Without a SoundFont initialise fails with a status that says so, and a log line.
TEST_F(GMInstrumentTest, InitialiseFailsWithoutAUsableSoundFont)
{
    const std::filesystem::path junk = std::filesystem::temp_directory_path() / "korvo-gm-not-a-soundfont.sf2";
    {
        // The inner scope closes the stream, so the text is written out before a unit tries to
        // load the file.
        std::ofstream out(junk);
        out << "this is not a SoundFont";
    }
    const char* previous = std::getenv(GMInstrument::soundFontVariable);
    // Copied because setenv() may invalidate the pointer getenv() gave. That pointer is used later
    // just to tell an unset variable from an empty one.
    const std::string saved = previous ? previous : "";
    const struct {
        std::string path;
        Status expected;
        const char* logged;
    } cases[] = {
        {"/nonexistent/korvo/none.sf2", status::fileNotFound, "does not exist"},
        {junk.string(), status::invalidFile, "cannot load the SoundFont"},
    };
    // The checks in this loop are EXPECTs, so a failure does not leave the test before the
    // variable is restored; the tests run afterwards in this process look their SoundFont up
    // through it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ::setenv(GMInstrument::soundFontVariable, c.path.c_str(), 1);
        // The variable's path is returned as it stands, even where no file exists; the missing
        // file shows up in initialize().
        EXPECT_EQ(GMInstrument::findSoundFont(), c.path);
        // One capture per case, so a line logged for the first path cannot satisfy the second
        // case.
        core::LogCapture log;
        auto unit = make(true, false);
        EXPECT_EQ(unit->initialize(), c.expected);
        EXPECT_FALSE(unit->isInitialized());
        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_TRUE(log.contains(c.path));
        // A failed initialize() leaves the unit uninitialised, and a render must say so rather
        // than hand out silence.
        Rendered r = renderElement(*unit, 0, 2, sampleTimeStamp(0), 256);
        EXPECT_EQ(r.status, status::uninitialized);
    }
    if (previous)
        ::setenv(GMInstrument::soundFontVariable, saved.c_str(), 1);
    else
        ::unsetenv(GMInstrument::soundFontVariable);
    std::filesystem::remove(junk);
}

// With the variable set the path need not be one of the candidates, so the comparison would have
// no meaning and the test is skipped.
TEST_F(GMInstrumentTest, PicksTheLargestKnownSoundFont)
{
    if (std::getenv(GMInstrument::soundFontVariable))
        GTEST_SKIP() << "the SoundFont is chosen by " << GMInstrument::soundFontVariable;
    const std::string chosen = GMInstrument::findSoundFont();
    const auto candidates = GMInstrument::soundFontCandidates();
    ASSERT_NE(std::find(candidates.begin(), candidates.end(), chosen), candidates.end());
    const auto size = std::filesystem::file_size(chosen);
    for (const char* path : candidates) {
        // Candidates that are not installed are passed over, since file_size() throws for a
        // missing file. Equal sizes are allowed, which also covers the chosen file itself.
        if (std::filesystem::exists(path)) {
            EXPECT_LE(std::filesystem::file_size(path), size) << path;
        }
    }
}

// Finds the instrument the way a host does, by its component description, and opens it through the
// registry. It uses TEST and not the fixture because nothing is initialised, so no SoundFont is
// needed.
TEST(GMInstrumentRegistration, RegisteredAsTheBuiltInDLSInstrument)
{
    Registry registry;
    korvo::units::registerBuiltIns(registry);
    const ComponentDescription wanted{fourcc("aumu"), fourcc("dls "), fourcc("nrva")};
    // Exactly one: registering the unit twice would fail here, although find() might still
    // succeed.
    EXPECT_EQ(registry.count(wanted), 1u);
    const Component* c = registry.find(wanted);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->name(), "Norva: DLSMusicDevice");
    std::unique_ptr<Unit> unit;
    ASSERT_EQ(registry.open(*c, unit), status::ok);
    EXPECT_NE(dynamic_cast<GMInstrument*>(unit.get()), nullptr);
    EXPECT_EQ(unit->description(), wanted);
    std::uint32_t inputs = 99;
    ASSERT_EQ(unit->getElementCount(Scope::input, inputs), status::ok);
    EXPECT_EQ(inputs, 0u);
}

} // namespace
