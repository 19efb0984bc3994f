// Saved documents kept with the tests (tests/Sources/Model/fixtures): each opens on a
// device of the same UID, plays what the document it was saved from played, and
// saves again to the same text. The one value that differs per run is the
// device's run-time ID under "device ID" (the file stores it; opening finds the
// device by its UID): the comparison puts the live ID into the kept text.
// Hand-written ones hold what a saved document never does, and are refused
// with the reason they show.
//
// KORVO_WRITE_FIXTURES=1 writes the fixtures again from the builders below
// (after a deliberate change of the file format).

#include "support/DocumentTestSupport.h"

#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "engine/CAEAUSource.h"
#include "engine/CAEAudioSource.h"
#include "engine/CAEAudioInputManager.h"
#include "engine/CAESession.h"
#include "engine/CAESynthSource.h"
#include "platform/units/GMInstrument.h"
#include "platform/units/SideChainUnits.h"
#include "support/ModelTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace core = korvo::core;
using namespace documenttest;

const std::filesystem::path kFixtures = std::filesystem::path(KORVO_SOURCE_DIR) / "tests/Sources/Model/fixtures";

// The text with the value under "device ID" set to the ID.
std::string withDeviceID(std::string text, korvo::device::DeviceID id)
{
    const auto key = text.find("<key>device ID</key>");
    const auto open = text.find("<integer>", key);
    const auto close = text.find("</integer>", open);
    EXPECT_NE(key, std::string::npos);
    if (key == std::string::npos || open == std::string::npos || close == std::string::npos)
        return text;
    const auto first = open + std::string("<integer>").size();
    return text.replace(first, close - first, std::to_string(id));
}

// The General MIDI fixture was saved playing this SoundFont (the one
// scripts/setup.sh installs); the instrument takes the largest one it finds, so
// on a machine with another the fixture would play and save differently.
constexpr const char* kFixtureSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

class DocumentFixtureTest : public DocumentSession {
protected:
    DocumentFixtureTest()
    {
        mDeviceUID = "korvo-fixture-device";
        ::setenv(korvo::units::GMInstrument::soundFontVariable, kFixtureSoundFont, 1);
    }
    ~DocumentFixtureTest() override
    {
        if (mSoundFontBefore)
            ::setenv(korvo::units::GMInstrument::soundFontVariable, mSoundFontBefore->c_str(), 1);
        else
            ::unsetenv(korvo::units::GMInstrument::soundFontVariable);
    }

    // What the device's inputs carry while a fixture plays.
    void FeedInputs()
    {
        std::vector<float> ramp(3 * 256); // what Render plays: three cycles of 256 frames
        for (std::size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = float(i % 64) / 128.0f;
        for (std::uint32_t c = 0; c < 4; ++c)
            mDevice->device().injectInput(c, ramp);
    }
    std::shared_ptr<AUInputBus> Generator(TrackDocument& d, float level, const std::string& name)
    {
        auto bus = AddGenerator(d, level, 0.125f);
        bus->setName(name);
        return bus;
    }

    // A device-input track of that many channels with a Splitter in its first
    // slot, as the insert menu's side-chain section puts it there: nothing is
    // connected to the Splitter's second output.
    void SplitterOnDeviceInput(TrackDocument& d, std::int64_t channels)
    {
        auto inputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
        inputs->removeTracksForInput(true);
        inputs->addTrackWithNumChannels(channels, true);
        auto bus = AudioInputBus::initWithDeviceProfile(*inputs, 0, d.firstMasterBus());
        d.addInputBus(bus);
        bus->setName("Split");
        ASSERT_EQ(bus->trackAtIndex(0)->insertEffect(*bustest::Entry(korvo::units::Splitter::componentDescription),
                                                     0, channels, channels),
                  0);
    }

    struct Fixture {
        const char* file;
        std::function<void(TrackDocument&)> build;
    };
    std::vector<Fixture> Fixtures()
    {
        return {
            {"device-input.trak",
             [this](TrackDocument& d) {
                 auto inputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
                 inputs->removeTracksForInput(true);
                 inputs->addTrackWithNumChannels(2, true);
                 auto bus = AudioInputBus::initWithDeviceProfile(*inputs, 0, d.firstMasterBus());
                 d.addInputBus(bus);
                 bus->setName("Microphones");
                 bus->trackAtIndex(0)->setName("Room");
                 bus->trackAtIndex(0)->setVolume(0.5f);
             }},
            {"instrument-general-midi.trak",
             [this](TrackDocument& d) {
                 korvo::Status status = -1;
                 auto bus = MidiInputBus::initWithDeviceProfile(*InstrumentProfile(modeltest::generalMIDI, {2}),
                                                                d.firstMasterBus(), true, &status);
                 ASSERT_TRUE(bus);
                 d.addInputBus(bus);
                 Generator(d, 0.25f, "Drone");
             }},
            {"instrument-general-midi-send.trak",
             [this](TrackDocument& d) {
                 // Two outputs: the internal reverb off, its return on the second ("Send").
                 korvo::Status status = -1;
                 auto bus = MidiInputBus::initWithDeviceProfile(
                     *InstrumentProfile(modeltest::generalMIDI, {2, 2}), d.firstMasterBus(), true, &status);
                 ASSERT_TRUE(bus);
                 d.addInputBus(bus);
                 Generator(d, 0.25f, "Drone");
             }},
            {"send-bus.trak",
             [this](TrackDocument& d) {
                 auto source = Generator(d, 0.5f, "Voice");
                 auto send = d.addSendBusWithNumChannels(2, d.firstMasterBus());
                 send->setName("Plate");
                 source->inputTrackAtIndex(0)->addSend(*send);
                 source->inputTrackAtIndex(0)->trackSendForBus(*send)->setVolume(0.25f);
                 mColors.manager().setCustomColor(core::Color::calibratedRGB(0.25, 0.5, 0.75), *source);
                 mServices.collapsed.insert("Plate");
             }},
            {"splitter-second-output-unused-mono.trak", [this](TrackDocument& d) { SplitterOnDeviceInput(d, 1); }},
            {"splitter-second-output-unused-stereo.trak", [this](TrackDocument& d) { SplitterOnDeviceInput(d, 2); }},
            {"patches.trak",
             [this](TrackDocument& d) {
                 auto a = Generator(d, 0.25f, "A");
                 auto b = Generator(d, 0.125f, "B");
                 auto c = Generator(d, 0.0625f, "C");
                 KRVPatch* ab = d.createPatch();
                 ab->setName("Verse");
                 d.setSource(PatchSource(static_cast<Bus*>(a.get())), ab, true);
                 d.setSource(PatchSource(static_cast<Bus*>(b.get())), ab, true);
                 KRVPatch* bc = d.createPatch();
                 bc->setName("Chorus");
                 d.setSource(PatchSource(static_cast<Bus*>(b.get())), bc, true);
                 d.setSource(PatchSource(static_cast<Bus*>(c.get())), bc, true);
                 d.setActivePatch(bc);
             }},
        };
    }

    // What the freshly built document plays, and (when asked) the fixture written from it.
    std::vector<float> Build(const Fixture& fixture)
    {
        auto document = NewDocument();
        fixture.build(*document);
        FeedInputs();
        const auto played = Render(*document);
        if (std::getenv("KORVO_WRITE_FIXTURES")) {
            EXPECT_TRUE(document->writeToFile(kFixtures / fixture.file));
            if (std::string(fixture.file) == "patches.trak") {
                const auto text = document->dataRepresentation();
                std::ofstream(kFixtures / "patches-text-form.trak", std::ios::binary)
                    .write(reinterpret_cast<const char*>(text.data()), std::streamsize(text.size()));
            }
        }
        document->stopSession();
        mDocuments.clear();
        return played;
    }

private:
    static std::optional<std::string> environment(const char* name)
    {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    std::optional<std::string> mSoundFontBefore = environment(korvo::units::GMInstrument::soundFontVariable);
};

TEST_F(DocumentFixtureTest, KeptDocumentsOpenPlayAndSaveToTheSameText)
{
    for (const auto& fixture : Fixtures()) {
        SCOPED_TRACE(fixture.file);
        const auto expected = Build(fixture);
        EXPECT_GT(*std::max_element(expected.begin(), expected.end()), 0.01f);
        auto opened = Open(kFixtures / fixture.file);
        ASSERT_TRUE(opened);
        EXPECT_TRUE(mAlerts.alerts.empty());
        FeedInputs();
        const auto played = Render(*opened);
        ASSERT_EQ(played.size(), expected.size());
        for (std::size_t i = 0; i < played.size(); ++i)
            ASSERT_NEAR(played[i], expected[i], 1e-6) << "sample " << i;
        ASSERT_TRUE(opened->writeToFile(Path("again.trak")));
        EXPECT_EQ(readText(Path("again.trak")), withDeviceID(readText(kFixtures / fixture.file), mDevice->id()));
        opened->stopSession();
        mDocuments.clear();
    }
}

// The General MIDI instrument with its reverb on a second output ("Send": a dry
// and a wet bus) was refused as damaged when its document was opened again.
// Reopened, both buses are there, and the wet one plays the reverb of a note.
TEST_F(DocumentFixtureTest, AGeneralMIDIInstrumentSendingItsReverbReopensAndPlaysTheReverb)
{
    if (!std::filesystem::is_regular_file(kFixtureSoundFont))
        GTEST_SKIP() << "the fixture's SoundFont " << kFixtureSoundFont << " is not installed";
    auto opened = Open(kFixtures / "instrument-general-midi-send.trak");
    ASSERT_TRUE(opened);
    EXPECT_TRUE(mAlerts.alerts.empty());
    auto* instrument = dynamic_cast<MidiInputBus*>(opened->data().inputBusAtIndex(0));
    ASSERT_TRUE(instrument);
    ASSERT_TRUE(instrument->synthSource());
    ASSERT_EQ(instrument->numTracks(), 2);
    EXPECT_EQ(instrument->trackAtIndex(0)->name(), "Dry Bus");
    EXPECT_EQ(instrument->trackAtIndex(1)->name(), "Wet Bus");
    CAAudioUnit unit = instrument->synthSource()->GetUnit();
    std::uint32_t internalReverb = 1, size = sizeof internalReverb;
    ASSERT_EQ(unit.GetProperty(korvo::au::property::usesInternalReverb, korvo::au::Scope::global, 0,
                               &internalReverb, &size),
              0);
    EXPECT_EQ(internalReverb, 0u);

    // Only the wet bus is heard: the dry bus and the drone are muted.
    instrument->trackAtIndex(0)->mute(true);
    opened->data().inputBusAtIndex(1)->trackAtIndex(0)->mute(true);
    opened->startSession();
    const auto silent = Render(*opened); // before any note
    for (const float sample : silent)
        ASSERT_LT(std::abs(sample), 1e-6f);
    ASSERT_EQ(unit.GetAudioUnit()->midiEvent(0x90, 60, 100, 0), 0);
    float wet[2] = {0, 0};
    for (int cycle = 0; cycle < 40; ++cycle) { // 0.2 s: the reverb has built up
        mDevice->device().clearCapturedOutput();
        ASSERT_EQ(mDevice->device().cycle(), 0);
        for (std::uint32_t c = 0; c < 2; ++c)
            for (const float sample : mDevice->device().capturedOutput(c))
                wet[c] = std::max(wet[c], std::abs(sample));
    }
    EXPECT_GT(wet[0], 1e-3f);
    EXPECT_GT(wet[1], 1e-3f);
    opened->stopSession();
}

// A Splitter in a slot of a track, with its second output feeding nothing, made
// its document impossible to open again ("its audio engine could not be set
// up", -10868): only the elements that were connected are saved with their
// formats, and the second output came back with the unit's own stereo format,
// which a Splitter on one channel does not take. The documents here are what
// the program saves for such a track, on one and on two channels. Each opens,
// the Splitter's outputs have the track's width at the session's rate, and every
// channel of the track reaches the output through it.
TEST_F(DocumentFixtureTest, ASplitterWhoseSecondOutputFeedsNothingReopensAndPlaysThroughIt)
{
    using korvo::au::Scope;
    struct Case {
        const char* file;
        std::uint32_t channels;
    };
    for (const Case& c : {Case{"splitter-second-output-unused-mono.trak", 1},
                          Case{"splitter-second-output-unused-stereo.trak", 2}}) {
        SCOPED_TRACE(c.file);
        auto opened = Open(kFixtures / c.file);
        ASSERT_TRUE(opened);
        EXPECT_TRUE(mAlerts.alerts.empty());
        Track* track = opened->data().inputBusAtIndex(0)->trackAtIndex(0).get();
        ASSERT_EQ(track->insertEffectsCount(), 1);
        CAAudioUnit* splitter = track->insertEffectAtIndex(0);
        ASSERT_TRUE(splitter);
        EXPECT_EQ(splitter->Desc().componentSubType, korvo::fourcc("splt"));
        const double rate = opened->firstMasterBus()->getSession()->GetFormat().mSampleRate;
        for (std::uint32_t element : {0u, 1u}) {
            CAStreamBasicDescription format;
            ASSERT_EQ(splitter->GetFormat(Scope::output, element, format), 0);
            EXPECT_EQ(format.mChannelsPerFrame, c.channels) << "output " << element;
            EXPECT_EQ(format.mSampleRate, rate) << "output " << element;
        }

        // Each device input carries its own level; the track takes the first
        // `channels` of them, through the Splitter.
        constexpr float kLevels[] = {0.25f, -0.5f, 0.75f, 1.0f};
        for (std::uint32_t channel = 0; channel < 4; ++channel)
            mDevice->device().injectInput(channel, std::vector<float>(3 * 256, kLevels[channel]));
        const auto played = Render(*opened);
        ASSERT_EQ(played.size(), 3u * 2u * 256u);
        // The last cycle: output 0 then output 1.
        const std::size_t frames = 256;
        const float left = played[played.size() - 2 * frames];
        const float right = played[played.size() - frames];
        for (std::size_t i = 0; i < frames; ++i) {
            ASSERT_EQ(played[played.size() - 2 * frames + i], left) << "output 1, frame " << i;
            ASSERT_EQ(played[played.size() - frames + i], right) << "output 2, frame " << i;
        }
        if (c.channels == 1) {
            // The one channel, panned to the middle: heard alike on both outputs.
            EXPECT_GT(left, 0.05f);
            EXPECT_FLOAT_EQ(right, left);
        } else {
            // Each channel on its own side, at its own level and sign.
            EXPECT_GT(left, 0.05f);
            EXPECT_FLOAT_EQ(right, -2.0f * left);
        }
        opened->stopSession();
        mDocuments.clear();
    }
}

// A document whose device input lies beyond the device's input channels (saved
// on a larger device) was refused as damaged. The device is offered for a
// replacement, as a missing one is; the document opens on the device chosen,
// where the device input it lacks stays silent. Cancelled, the document is not
// opened, and the user is told it is the device, not the file.
TEST_F(DocumentFixtureTest, DeviceInputsBeyondTheDeviceAreOfferedARemapNotCalledDamaged)
{
    // Unchanged, the fixture opens on its device without a question.
    auto unchanged = Open(kFixtures / "device-input.trak");
    ASSERT_TRUE(unchanged);
    EXPECT_TRUE(mServices.remapAsked.empty());
    unchanged->stopSession();
    mDocuments.clear();

    // Its stereo device input moved from channels 1-2 to 4-5 of the 4-channel device.
    std::string text = readText(kFixtures / "device-input.trak");
    const auto key = text.find("<key>start channel</key>");
    ASSERT_NE(key, std::string::npos);
    const std::string zero = "<integer>0</integer>";
    const auto value = text.find(zero, key);
    ASSERT_NE(value, std::string::npos);
    text.replace(value, zero.size(), "<integer>3</integer>");
    writeText(Path("beyond.trak"), text);

    mServices.remapAnswer = kRunAbortedResponse;
    EXPECT_FALSE(Open(Path("beyond.trak")));
    ASSERT_EQ(mServices.remapAsked.size(), 1u);
    EXPECT_EQ(mServices.remapAsked[0], "Device korvo-fixture-device");
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    EXPECT_EQ(mAlerts.alerts[0].message, "The document could not be opened because its audio device is not available.");
    EXPECT_FALSE(mDevice->device().isRunning());
    mAlerts.alerts.clear();

    mServices.remapAnswer = kRunStoppedResponse;
    mServices.remapDevice = mDevice->id();
    auto opened = Open(Path("beyond.trak"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(mServices.remapAsked.size(), 2u);
    EXPECT_TRUE(mAlerts.alerts.empty());
    CAESession* session = opened->firstMasterBus()->getSession();
    EXPECT_EQ(session->GetOutputDevice(), mDevice->id());
    ASSERT_TRUE(session->GetAudioInputManager());
    EXPECT_EQ(session->GetAudioInputManager()->GetNumberSources(), 1u);
    EXPECT_EQ(session->GetAudioInputManager()->GetNumberUsedChannels(), 0u);
    // Every device input carries a signal; the track plays none of it.
    FeedInputs();
    const auto played = Render(*opened);
    EXPECT_EQ(*std::max_element(played.begin(), played.end()), 0.0f);
    EXPECT_EQ(*std::min_element(played.begin(), played.end()), 0.0f);
    // Saved again, it keeps its device input where it was, and the input
    // channels it asks for, though no device channel is in use here.
    ASSERT_TRUE(opened->writeToFile(Path("again.trak")));
    EXPECT_EQ(readText(Path("again.trak")), withDeviceID(text, mDevice->id()));
    opened->stopSession();
}

// A document saved with a stereo device input on inputs 1-2, opened on its
// device restarted with one input (the user chose it in the device dialog),
// showed the track as "<device> 1-2" though it played nothing, not even input
// 1; saved, it said it used no input ("in channels" 0), so that a later open
// no longer asked for a device with inputs for it. The track reads as unused,
// and the document saves what it needs: the same text, which opens and plays
// on the device with its inputs back.
TEST_F(DocumentFixtureTest, ADocumentOnADeviceWithFewerInputsSavesTheInputsItNeedsAndShowsTheTrackUnused)
{
    const std::string fixture = readText(kFixtures / "device-input.trak");
    ASSERT_NE(fixture.find("<key>in channels</key>\n\t\t\t<integer>2</integer>"), std::string::npos);
    ASSERT_EQ(mDevice->device().setStreams(korvo::device::Direction::input, {1}), 0);

    mServices.remapAnswer = kRunStoppedResponse;
    mServices.remapDevice = mDevice->id();
    auto opened = Open(kFixtures / "device-input.trak");
    ASSERT_TRUE(opened);
    EXPECT_EQ(mServices.remapAsked, std::vector<std::string>{"Device korvo-fixture-device"});
    EXPECT_TRUE(mAlerts.alerts.empty());
    auto* track = dynamic_cast<AudioInputTrack*>(opened->inputBusAtIndex(0)->trackAtIndex(0).get());
    ASSERT_NE(track, nullptr);
    ASSERT_TRUE(track->audioSource());
    EXPECT_EQ(track->audioSource()->GetStartChannel(), 0u);
    EXPECT_EQ(track->audioSource()->GetNumberChannels(), 2u);
    EXPECT_EQ(track->sourceName(), "Device korvo-fixture-device (Unused)");
    // Input 1, which the device has, carries a signal; the track plays none of it.
    FeedInputs();
    const auto silent = Render(*opened);
    EXPECT_EQ(*std::max_element(silent.begin(), silent.end()), 0.0f);
    EXPECT_EQ(*std::min_element(silent.begin(), silent.end()), 0.0f);

    ASSERT_TRUE(opened->writeToFile(Path("fewer.trak")));
    EXPECT_EQ(readText(Path("fewer.trak")), withDeviceID(fixture, mDevice->id()));
    opened->stopSession();
    mDocuments.clear();

    // With its inputs back, the saved document opens without a question and plays.
    ASSERT_EQ(mDevice->device().setStreams(korvo::device::Direction::input, {4}), 0);
    auto reopened = Open(Path("fewer.trak"));
    ASSERT_TRUE(reopened);
    EXPECT_EQ(mServices.remapAsked.size(), 1u);
    auto* back = dynamic_cast<AudioInputTrack*>(reopened->inputBusAtIndex(0)->trackAtIndex(0).get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->sourceName(), "Device korvo-fixture-device 1-2");
    FeedInputs();
    const auto played = Render(*reopened);
    EXPECT_GT(*std::max_element(played.begin(), played.end()), 0.01f);
    reopened->stopSession();
}

// Older documents in the text form keep unit type codes under "type": they
// were once read back as text, and the document was refused as damaged.
TEST_F(DocumentFixtureTest, TextFormDocumentKeepsItsUnitTypeCodes)
{
    auto opened = Open(kFixtures / "patches-text-form.trak");
    ASSERT_TRUE(opened);
    EXPECT_TRUE(mAlerts.alerts.empty());
    EXPECT_EQ(opened->data().activePatch()->name(), "Chorus");
    ASSERT_TRUE(opened->writeToFile(Path("from-text.trak")));
    EXPECT_EQ(readText(Path("from-text.trak")), withDeviceID(readText(kFixtures / "patches.trak"), mDevice->id()));
}

// A document whose insert cannot take the channels of its strip's device input
// (a plug-in that takes only mono, on a stereo track: a hand-edited document,
// or one from another program) is refused, as before; the refusal says which
// strip and which insert, not that the device inputs could not be set up.
TEST_F(DocumentFixtureTest, AnInsertRefusingItsStripsChannelsIsNamedNotTheDeviceInputs)
{
    EXPECT_FALSE(Open(kFixtures / "mono-insert-on-stereo-device-input.trak"));
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    EXPECT_EQ(mAlerts.alerts[0].message, "The document could not be opened because it is damaged.");
    EXPECT_EQ(mAlerts.alerts[0].informativeText,
              "The saved session can't be read: \"track mixer\", strip 1, insert 1: the unit does not take the 2 "
              "channels of the strip's device input.");
    // The device runs no session of the refused document.
    EXPECT_FALSE(mDevice->device().isRunning());
}

} // namespace
