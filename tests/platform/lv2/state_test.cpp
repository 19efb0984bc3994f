// Plug-in state as class info, factory presets, and state carried across a
// new instance.
#include "Lv2TestSupport.h"

#include "platform/core/PropertyList.h"
#include "platform/core/Value.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace korvo::lv2::test {
namespace {

using core::Ref;

// Takes a hosted plug-in's state as a class info dictionary, optionally edits it or passes it
// through XML, and restores it into the same or another instance. classInfo reads the snapshot,
// viaXml makes the trip through text, and setClassInfo applies the result. The effect is judged by
// port values read with parameter, or by samples that playNote renders, so a value that only sits
// in the dictionary is not enough. Units are initialized before anything is rendered from them.
// Refused input is checked by its exact status.
Ref<core::Dictionary> classInfo(Unit& unit)
{
    Ref<core::Value> info;
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function with a
    // result cannot do.
    EXPECT_EQ(unit.getClassInfo(info), status::ok);
    return core::valueCast<core::Dictionary>(info);
}

// Through the XML form, as a saved document carries it.
Ref<core::Dictionary> viaXml(const core::Dictionary& d)
{
    std::string error;
    // The parser fills error, so a null result is logged with the reason the text was not
    // accepted.
    auto back = core::valueCast<core::Dictionary>(core::readXmlPropertyList(core::writeXmlPropertyList(d), &error));
    EXPECT_TRUE(back) << error;
    return back;
}

// A mono 16-bit WAV file of the samples (each a multiple of 1/32768).
std::string writeWav(const std::string& name, const std::vector<float>& samples)
{
    // The directory has to exist, since ofstream creates only the file. A file left by an earlier
    // run under the same name is truncated.
    const char* dir = std::getenv("KORVO_TEST_TMPDIR");
    const std::string path = std::string(dir ? dir : "/tmp") + "/" + name;
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    // Two bytes a sample: 129 samples make 258 bytes of data.
    const auto bytes = std::uint32_t(samples.size() * 2);
    f.write("RIFF", 4);
    // The RIFF size counts what follows its own field: 4 bytes of "WAVE", 24 of format chunk and 8
    // of data header make 36, so 258 bytes of data give 294.
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    // Length of the format fields below: 2 + 2 + 4 + 4 + 2 + 2 bytes.
    u32(16);
    u16(1);     // PCM
    u16(1);     // mono
    u32(44100); // rate
    u32(44100 * 2);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    // 0.25 becomes 8192 and 0.5 becomes 16384, both exact, so the tests can expect the same floats
    // back. Samples have to stay below 1.0, which would scale to 32768, one more than 16 bits
    // hold.
    for (float s : samples)
        u16(std::uint16_t(std::int16_t(std::lround(s * 32768.0f))));
    return path;
}

// Holds note 60 from the first frame and releases it at offset 10 of the block that starts at
// frame 2048. A render of 1024 frames never gets there, so its note is still held at the end.
Signal playNote(Unit& unit, std::uint32_t frames = 4096)
{
    return render(unit, frames, 256, [&](std::uint64_t frame) {
        if (frame == 0) {
            EXPECT_EQ(unit.midiEvent(0x90, 60, 100, 0), status::ok);
        }
        if (frame == 2048) {
            EXPECT_EQ(unit.midiEvent(0x80, 60, 0, 10), status::ok);
        }
    });
}

TEST(LV2State, FactoryPresetsLoadTheirPortValues)
{
    auto jx10 = openPlugin(mdaJX10);
    ASSERT_TRUE(jx10);
    const core::Value* presets = nullptr;
    // The property's value is a pointer to the array, so the size passed in is that of a pointer.
    std::uint32_t size = sizeof presets;
    ASSERT_EQ(jx10->getProperty(property::factoryPresets, Scope::global, 0, &presets, &size), status::ok);
    const auto* list = static_cast<const core::Array*>(presets);
    ASSERT_EQ(list->count(), 52u);
    const auto* first = list->get<core::Dictionary>(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->get<core::String>("name")->utf8(), "303 Saw Bass"); // sorted by name
    EXPECT_EQ(first->get<core::Number>("number")->sint32(), 0);
    // list and first point into this array, so the reference is given up only after their last
    // use.
    presets->release();

    ASSERT_EQ(jx10->set(property::presentPreset, Scope::global, 0, Preset{0, nullptr}), status::ok);
    const struct {
        ParameterID id;
        float value;
    } expected[] = {{0, 0.0f}, {3, 0.83f}, {6, 0.55f}, {7, 0.75f}, {22, 0.07f}, {23, 0.5f}};
    for (const auto& e : expected)
        EXPECT_FLOAT_EQ(parameter(*jx10, e.id), e.value) << e.id;
    // The name read back comes with a reference that is released below, once it has been compared.
    Preset present;
    ASSERT_EQ(jx10->get(property::presentPreset, Scope::global, 0, present), status::ok);
    EXPECT_EQ(present.number, 0);
    ASSERT_NE(present.name, nullptr);
    EXPECT_EQ(present.name->utf8(), "303 Saw Bass");
    static_cast<const core::Value*>(present.name)->release();

    // With 52 presets the numbers run from 0 to 51, so 52 is the first one out of range.
    EXPECT_EQ(jx10->set(property::presentPreset, Scope::global, 0, Preset{52, nullptr}), status::invalidPropertyValue);
    EXPECT_EQ(openPlugin(swhAmp)->getPropertyInfo(property::factoryPresets, Scope::global, 0, nullptr, nullptr),
              status::invalidProperty);
}

TEST(LV2State, ClassInfoCarriesControlValuesToASecondInstance)
{
    auto a = openPlugin(mdaJX10);
    auto b = openPlugin(mdaJX10);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->set(property::presentPreset, Scope::global, 0, Preset{2, nullptr}), status::ok);
    // Set after the preset, which would otherwise overwrite it. The state then has to carry the
    // port values, as the preset's number alone would not restore 0.3.
    ASSERT_EQ(a->setParameter(6, Scope::global, 0, 0.3f), status::ok);
    const auto info = classInfo(*a);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->get<core::String>("lv2-uri")->utf8(), mdaJX10);
    EXPECT_EQ(info->get<core::Number>("type")->sint32(), std::int32_t(componentType::musicDevice));

    ASSERT_EQ(b->setClassInfo(*viaXml(*info)), status::ok);
    // Compared exactly and not with FLOAT_EQ: the XML form may not lose a single bit of a
    // control's value.
    for (ParameterID id = 0; id < 24; ++id)
        EXPECT_EQ(parameter(*b, id), parameter(*a, id)) << id;
    ASSERT_EQ(a->initialize(), status::ok);
    ASSERT_EQ(b->initialize(), status::ok);
    const Signal outA = playNote(*a);
    const Signal outB = playNote(*b);
    // Without this, two silent instances would pass the comparison that follows.
    EXPECT_GT(peak(outA[0]), 0.01f);
    EXPECT_EQ(outA, outB);
}

TEST(LV2State, PluginStateTravelsInClassInfoAndSurvivesANewInstance)
{
    auto a = openPlugin(egSampler);
    auto b = openPlugin(egSampler);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->initialize(), status::ok);
    ASSERT_EQ(b->initialize(), status::ok);

    // The sampler's state names its sample file (the bundle's click by default).
    auto info = classInfo(*a)->mutableCopy();
    // Points into info, so it is used only until the edited array replaces "lv2-state" there.
    const auto* state = info->get<core::Array>("lv2-state");
    ASSERT_NE(state, nullptr);
    Ref<core::MutableArray> edited = core::MutableArray::create();
    bool found = false;
    // Two flat steps of 64 frames and a closing zero, 129 in all: a wrong file, offset or level
    // shows at a known index.
    std::vector<float> custom(64, 0.25f);
    custom.insert(custom.end(), 64, 0.5f);
    custom.push_back(0.0f); // the sampler stops before a sample's last frame
    const std::string path = writeWav("sample.wav", custom);
    for (const auto& v : state->values()) {
        auto entry = core::valueCast<core::Dictionary>(v)->mutableCopy();
        if (entry->get<core::String>("key")->utf8() == "http://lv2plug.in/plugins/eg-sampler#sample") {
            found = true;
            EXPECT_EQ(entry->get<core::String>("type")->utf8(), "http://lv2plug.in/ns/ext/atom#Path");
            const std::string old = entry->get<core::String>("value")->utf8();
            // The last nine characters are the file name; the directory before it depends on where
            // the bundle is installed.
            EXPECT_EQ(old.substr(old.size() - 9), "click.wav");
            entry->set("value", core::String::create(path));
        }
        // Entries that were not edited are appended too, so the rest of the state is kept.
        edited->append(entry);
    }
    ASSERT_TRUE(found);
    info->set("lv2-state", edited);

    // Restored into a running instance: its next note plays the new sample.
    ASSERT_EQ(b->setClassInfo(*viaXml(*info)), status::ok);
    // Expects output frame i to be file frame i from the very start of the note, and silence from
    // index 128 on.
    auto expectCustom = [&](Unit& unit) {
        const auto out = playNote(unit, 1024)[0];
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_FLOAT_EQ(out[i], i < custom.size() ? custom[i] : 0.0f) << i;
    };
    expectCustom(*b);

    // Saved from that instance into the first: both play the same.
    ASSERT_EQ(a->setClassInfo(*classInfo(*b)), status::ok);
    EXPECT_EQ(playNote(*a), playNote(*b));

    // A new rate makes a new instance, which keeps the plug-in's state.
    ASSERT_EQ(b->uninitialize(), status::ok);
    setRate(*b, 48000);
    ASSERT_EQ(b->initialize(), status::ok);
    // Shows that the new rate is in force; the sound check below could pass at the old rate as
    // well.
    EXPECT_EQ(b->instanceSampleRate(), 48000.0);
    // The same frames are expected at 48000 although the file says 44100: a sample converted to
    // the new rate would stretch the first step past 64 frames.
    expectCustom(*b);
}

TEST(LV2State, ClassInfoOfAnotherPluginIsRefused)
{
    auto amp = openPlugin(swhAmp);
    auto info = classInfo(*amp)->mutableCopy();
    // Only the URI is changed, so the refusal cannot come from anything else in the dictionary.
    info->set("lv2-uri", core::String::create(swhDelay));
    EXPECT_EQ(amp->setClassInfo(*info), status::invalidPropertyValue);
    EXPECT_EQ(amp->setClassInfo(*classInfo(*openPlugin(mdaDelay))), status::invalidPropertyValue);
}

TEST(LV2State, APlugInTakingMIDIMapsItsControlsAndKeepsTheMappingsInItsState)
{
    auto jx10 = openPlugin(mdaJX10);
    ASSERT_TRUE(jx10);
    ASSERT_EQ(jx10->getPropertyInfo(property::allParameterMIDIMappings, Scope::global, 0, nullptr, nullptr), status::ok);
    EXPECT_EQ(openPlugin(swhAmp)->getPropertyInfo(property::allParameterMIDIMappings, Scope::global, 0, nullptr, nullptr),
              status::invalidProperty);
    ParameterMIDIMapping m;
    m.parameterID = 0; // "osc_mix", 0..1
    // Control change on the first channel; data1 picks controller 1. Its value of 0 to 127 is
    // spread over the control's range.
    m.status = 0xB0;
    m.data1 = 1;
    ASSERT_EQ(jx10->set(property::addParameterMIDIMapping, Scope::global, 0, m), status::ok);
    ASSERT_EQ(jx10->initialize(), status::ok);
    render(*jx10, 256, 256, [&](std::uint64_t) { EXPECT_EQ(jx10->midiEvent(0xB0, 1, 0, 0), status::ok); });
    EXPECT_FLOAT_EQ(parameter(*jx10, 0), 0.0f);

    auto other = openPlugin(mdaJX10);
    // This instance is never given the mapping directly, so the controller can move its control
    // only if the class info brought the mapping along.
    ASSERT_EQ(other->setClassInfo(*viaXml(*classInfo(*jx10))), status::ok);
    EXPECT_FLOAT_EQ(parameter(*other, 0), 0.0f);
    ASSERT_EQ(other->initialize(), status::ok);
    // The restored value is 0, so the opposite end of the range shows that the event did the work.
    render(*other, 256, 256, [&](std::uint64_t) { EXPECT_EQ(other->midiEvent(0xB0, 1, 127, 0), status::ok); });
    EXPECT_FLOAT_EQ(parameter(*other, 0), 1.0f);
}

// Regression: a pitch-bend mapping was kept but never moved its control, while
// a controller mapped at the same time did.
TEST(LV2State, APitchBendMappedOnAControlMovesItBesideAMappedController)
{
    auto jx10 = openPlugin(mdaJX10);
    ASSERT_TRUE(jx10);
    ParameterMIDIMapping bend;
    bend.parameterID = 6; // "vcf_freq", 0..1
    bend.status = 0xE0;
    ParameterMIDIMapping controller;
    controller.parameterID = 7; // "vcf_reso", 0..1
    controller.status = 0xB0;
    controller.data1 = 74;
    ASSERT_EQ(jx10->set(property::addParameterMIDIMapping, Scope::global, 0, bend), status::ok);
    ASSERT_EQ(jx10->set(property::addParameterMIDIMapping, Scope::global, 0, controller), status::ok);
    ASSERT_EQ(jx10->initialize(), status::ok);
    render(*jx10, 256, 256, [&](std::uint64_t) {
        // A bend carries its low seven bits first, then the high seven: 0x10 * 128 + 0 = 2048 of
        // at most 16383, about 0.125.
        EXPECT_EQ(jx10->midiEvent(0xE0, 0x00, 0x10, 0), status::ok);
        EXPECT_EQ(jx10->midiEvent(0xB0, 74, 100, 0), status::ok);
    });
    EXPECT_FLOAT_EQ(parameter(*jx10, 6), 2048 / 16383.0f);
    EXPECT_FLOAT_EQ(parameter(*jx10, 7), 100 / 127.0f);
    // 0x78 * 128 = 15360, about 0.94: the control follows a second bend, sent without the
    // controller.
    render(*jx10, 256, 256, [&](std::uint64_t) { EXPECT_EQ(jx10->midiEvent(0xE0, 0x00, 0x78, 0), status::ok); });
    EXPECT_FLOAT_EQ(parameter(*jx10, 6), 15360 / 16383.0f);
}

} // namespace
} // namespace korvo::lv2::test

namespace korvo::lv2::test {
namespace {

// Regression: a document edited by hand (or damaged) can give a state value of
// a fixed-size type (a float, an integer) another size; it reached the plug-in,
// which read a float where one byte lay. Such a value is left out, as if the
// state lacked it: the sampler's gain, given five bytes that begin with +12 dB,
// stays where it was.
TEST(LV2State, AStateValueOfTheWrongSizeReachedThePlugIn)
{
    auto reference = openPlugin(egSampler);
    auto edited = openPlugin(egSampler);
    ASSERT_TRUE(reference && edited);
    ASSERT_EQ(reference->initialize(), status::ok);
    ASSERT_EQ(edited->initialize(), status::ok);
    const std::string gainKey = "http://lv2plug.in/ns/ext/parameters#gain";
    // Starts from the reference's state on each call, so one edit does not build on the one
    // before, and replaces only the gain's bytes.
    const auto withGain = [&](std::vector<std::uint8_t> bytes) {
        auto info = classInfo(*reference)->mutableCopy();
        Ref<core::MutableArray> state = core::MutableArray::create();
        bool found = false;
        for (const auto& v : info->get<core::Array>("lv2-state")->values()) {
            auto entry = core::valueCast<core::Dictionary>(v)->mutableCopy();
            if (entry->get<core::String>("key")->utf8() == gainKey) {
                found = true;
                entry->set("value", core::Data::create(bytes));
            }
            state->append(entry);
        }
        EXPECT_TRUE(found) << "the sampler keeps its gain in its state";
        info->set("lv2-state", state);
        return info;
    };
    const float loud = 12.0f;
    std::vector<std::uint8_t> fourBytes(sizeof loud);
    std::memcpy(fourBytes.data(), &loud, sizeof loud);
    // The first four bytes are the valid gain, so the size is all that sets this value apart from
    // the accepted one.
    std::vector<std::uint8_t> fiveBytes = fourBytes;
    fiveBytes.push_back(0);

    ASSERT_EQ(edited->setClassInfo(*viaXml(*withGain(fiveBytes))), status::ok);
    // Both instances play one note for each comparison, which keeps their playing histories alike.
    EXPECT_EQ(playNote(*edited), playNote(*reference)) << "the gain of five bytes was taken";
    // The same gain in four bytes is taken.
    ASSERT_EQ(edited->setClassInfo(*viaXml(*withGain(fourBytes))), status::ok);
    // The counterpart of the check above: +12 dB is a factor of about 4, so this proves that an
    // accepted gain is audible and that the key is the right one.
    EXPECT_NE(playNote(*edited), playNote(*reference));
}

} // namespace
} // namespace korvo::lv2::test
