// Input buses on a session of the virtual device: the kind words and strip
// identifiers, the General MIDI instrument with one or two outputs (and a note
// heard through it), device-input tracks carrying exactly their channels,
// generator tracks and their names, and failures that leave the engine as it
// was.

#include "support/InputBusTestSupport.h"

#include "Sources/Model/Document/AudioDeviceFunctions.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/SourceEditors/AddSourceConfigurationData.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/TrackConfiguration.h"
#include "Sources/Model/SourceEditors/AUConfigurationData.h"
#include "engine/CAEAUManager.h"
#include "engine/CAEMIDIAU.h"
#include "engine/CAESynthManager.h"
#include "engine/CAESynthSource.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "platform/audiounit/Types.h"
#include "platform/lv2/Plugins.h"
#include "platform/lv2/World.h"
#include "platform/units/GMInstrument.h"
#include "tests/support/units/TestUnits.h"

#include <cmath>

namespace {

namespace mn = modelnotification;
namespace testunits = korvo::testunits;
using korvo::au::Scope;
using bustest::NotificationLog;
using sourcetest::EngineSnapshot;

// Adds nothing to the session fixture but a suite name of its own; the members the tests use, such
// as mMaster, mSources, mBuses and mDevice, are inherited. Googletest builds a new fixture for
// each test, so counts set in one don't reach the next.
class InputBusTest : public sourcetest::SourceSession {};

// Reads the identifier from the user data of the track's effect strip, where writeUserInfoForIndex
// leaves it. A missing entry gives an empty string, so a comparison fails without a null access.
std::string identifier(const Track& track)
{
    const auto* text = track.effectStrip()->GetUserData()->get<korvo::core::String>(InputBus::kTrackIdentifierKey);
    return text ? text->utf8() : std::string();
}

std::uint32_t internalReverb(const CAAudioUnit& unit)
{
    // Starts at 99, which is neither of the expected values 0 and 1, so a read that writes nothing
    // can't pass for a setting.
    std::uint32_t value = 99, size = sizeof value;
    EXPECT_EQ(unit.GetProperty(korvo::au::property::usesInternalReverb, Scope::global, 0, &value, &size), 0);
    return value;
}

TEST(InputBusKinds, TypeWordsChooseTheClasses)
{
    // The words are matched with their case: "MIDI" chooses the instrument bus, while "Midi" and
    // the empty word fall back to the plain input class.
    struct Row {
        const char* word;
        InputBusClass bus;
    } const rows[] = {{"Audio", InputBusClass::audio},   {"MIDI", InputBusClass::midi},
                      {"AU", InputBusClass::au},         {"Sidechain", InputBusClass::sideChain},
                      {"Midi", InputBusClass::input},    {"", InputBusClass::input}};
    for (const auto& row : rows)
        EXPECT_EQ(InputBus::classForType(row.word), row.bus) << row.word;
    EXPECT_EQ(CapitalizedString("dry bus"), "Dry Bus");
    // Capitalizing also lowers the letters after the first, which is how "MIX" becomes "Mix".
    EXPECT_EQ(CapitalizedString("MIX"), "Mix");
}

// The General MIDI instrument: two outputs give the dry track first and no
// internal reverb; one output gives a single "Mix" track with the reverb on.
TEST_F(InputBusTest, GeneralMIDIInstrumentWithTwoOrOneOutputs)
{
    MakeOutput();
    const auto& gm = korvo::units::GMInstrument::componentDescription;
    // The elements are listed in track order. With two outputs the first track plays element 1 and
    // the second element 0, so track position and element number must not be taken for each other.
    struct Row {
        std::vector<std::int64_t> outputs;
        std::vector<std::string> names;
        std::vector<std::uint32_t> elements;
        std::uint32_t reverb;
    } const rows[] = {{{2, 2}, {"Dry Bus", "Wet Bus"}, {1, 0}, 0}, {{2}, {"Mix"}, {0}, 1}};
    for (const auto& row : rows) {
        // Taken before the bus is made and compared after its removal, for each row, so whatever
        // the first bus left behind would show.
        const EngineSnapshot before = Snapshot();
        // Starts as a failure, so the check for 0 passes only if the call reports success itself.
        korvo::Status status = -1;
        bustest::RecordedAlerts alerts;
        auto bus = MidiInputBus::initWithDeviceProfile(*InstrumentProfile(gm, row.outputs), mMaster.get(), true,
                                                       &status);
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(bus);
        EXPECT_TRUE(alerts.alerts.empty());
        EXPECT_EQ(bus->name(), "Midi Device");
        EXPECT_EQ(bus->typeString(), "MIDI");
        EXPECT_EQ(bus->sourceName(), "Any");
        EXPECT_TRUE(bus->endpointIsAny());
        ASSERT_EQ(bus->numTracks(), std::int64_t(row.names.size()));
        for (std::size_t i = 0; i < row.names.size(); ++i) {
            auto track = std::dynamic_pointer_cast<MidiInputTrack>(bus->trackAtIndex(std::int64_t(i)));
            ASSERT_TRUE(track);
            EXPECT_EQ(track->name(), row.names[i]);
            EXPECT_EQ(track->element(), row.elements[i]);
            // The marker is the element number counted from 1: the dry track on element 1 shows
            // "2" although it comes first.
            EXPECT_EQ(track->marker(), std::to_string(row.elements[i] + 1));
            EXPECT_EQ(track->volume(), 1.0f);
        }
        EXPECT_EQ(internalReverb(bus->synthSource()->GetUnit()), row.reverb);
        // The bus's profile describes what it plays now.
        const auto profile = bus->profile();
        ASSERT_TRUE(profile);
        EXPECT_TRUE(profile->endpointIsAny());
        EXPECT_TRUE(profile->deviceIsDLSSynth());
        // The profile is asked of the running bus and not taken from the one it was made with, so
        // it has to report as many output elements as were requested.
        EXPECT_EQ(profile->getOutputConfiguration()->numElements(), std::int64_t(row.outputs.size()));

        // As the fourth input bus of a document: "MIDI 3 <position>".
        bus->writeUserInfoForIndex(3);
        // The last number is the track's position in the bus, not its element: the dry track on
        // element 1 gets "MIDI 3 0".
        for (std::int64_t i = 0; i < bus->numTracks(); ++i)
            EXPECT_EQ(identifier(*bus->trackAtIndex(i)), "MIDI 3 " + std::to_string(i));

        // Created only now, so it records the removal and nothing from the setup.
        NotificationLog log({mn::kMidiSourceChanged, mn::kTrackWillBeRemoved});
        ASSERT_EQ(bus->removeFromSession(), 0);
        // One notice goes out for each track, and the change of source comes last, when the tracks
        // have been announced.
        EXPECT_EQ(log.count(mn::kTrackWillBeRemoved), row.names.size());
        EXPECT_EQ(log.names().back(), mn::kMidiSourceChanged);
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(InputBusTest, NoteSentToTheInstrumentIsHeard)
{
    MakeOutput();
    korvo::Status status = -1;
    auto bus = MidiInputBus::initWithDeviceProfile(
        *InstrumentProfile(korvo::units::GMInstrument::componentDescription, {2}), mMaster.get(), true, &status);
    ASSERT_EQ(status, 0);
    mBuses.push_back(bus);
    Start();
    Run(4);
    // Silence before the note is what ties the later peak to the note and not to something already
    // playing.
    EXPECT_LT(std::abs(Output(0)), 1e-4f);

    CAEMIDIAU* input = bus->synthSource()->GetMIDIInput();
    ASSERT_TRUE(input);
    // A note-on for the first MIDI channel: status 0x90, note 60 (middle C), velocity 110.
    input->GetDestination().QueueEvent(nullptr, 0x90, 60, 110);
    float peak = 0;
    // The peak is collected over all samples of 16 cycles, because a tone passes through zero and
    // builds up over time, so a single sample could be near 0 while the note sounds.
    for (int i = 0; i < 16; ++i) {
        Cycle();
        for (float s : mDevice->device().capturedOutput(0))
            peak = std::max(peak, std::abs(s));
    }
    EXPECT_GT(peak, 0.01f);
}

// A track of device channels 2-3 carries those two input channels and no
// other; halving its gain halves what is heard.
TEST_F(InputBusTest, DeviceInputTrackCarriesItsChannels)
{
    MakeOutput();
    // One device-input bus is counted already, which makes the new one "Audio Input 2".
    mSources.audioBuses = 1;
    auto profile = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
    // The input list is emptied first so that the added range is the only one and the bus gets
    // exactly one track.
    profile->removeTracksForInput(true);
    profile->addTrack(TrackConfiguration::initWithRangeFrom(2, 4), true);
    korvo::Status status = -1;
    auto bus = AudioInputBus::initWithDeviceProfile(*profile, 0, mMaster.get(), &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(bus);
    mBuses.push_back(bus);
    EXPECT_EQ(bus->name(), "Audio Input 2");
    ASSERT_EQ(bus->numTracks(), 1);
    auto track = std::dynamic_pointer_cast<AudioInputTrack>(bus->trackAtIndex(0));
    ASSERT_TRUE(track);
    EXPECT_EQ(track->name(), "Audio 1");
    EXPECT_EQ(track->numChannels(), 2);
    EXPECT_EQ(bus->numActiveInputChannels(), 2);
    // The range from 2 to 4 counts from 0 and leaves out its end; the name counts from 1, hence
    // "3-4".
    EXPECT_EQ(track->sourceName(), *GetDeviceName(mDevice->id()) + " 3-4");

    Start();
    // Each input channel has a level of its own, so the output tells which channel it came from.
    // Any leak from channels 0 and 1 would add 0.9 or 0.7 and miss the narrow tolerance.
    const float levels[] = {0.9f, 0.7f, 0.25f, -0.5f};
    // A failed ASSERT inside the lambda leaves only the lambda; the test goes on and reports the
    // levels as well.
    auto inject = [&] {
        for (std::uint32_t c = 0; c < 4; ++c) {
            const std::vector<float> samples(256, levels[c]);
            ASSERT_EQ(mDevice->device().injectInput(c, samples), 0);
        }
    };
    // Input is supplied before each cycle, so that the cycle has samples to read. The levels are
    // checked after four cycles, and nothing is claimed about the first ones.
    for (int i = 0; i < 4; ++i) {
        inject();
        Cycle();
    }
    // Input channels 2 and 3 arrive at outputs 0 and 1 at unchanged level and with their sign.
    EXPECT_NEAR(Output(0), 0.25f, 1e-6);
    EXPECT_NEAR(Output(1), -0.5f, 1e-6);

    track->setVolume(0.5f);
    for (int i = 0; i < 4; ++i) {
        inject();
        Cycle();
    }
    // Half of 0.25 and half of -0.5: the gain scales both channels of the track alike.
    EXPECT_NEAR(Output(0), 0.125f, 1e-6);
    EXPECT_NEAR(Output(1), -0.25f, 1e-6);
    double level = 0, peak = 0;
    EXPECT_TRUE(track->getMeterValuesForInput(0, &level, &peak));
}

// Four outputs of which the data marks 0 and 2: two tracks named after the
// second generator bus, counting the tracks made.
TEST_F(InputBusTest, GeneratorTracksForTheMarkedElements)
{
    MakeOutput();
    // One generator bus is counted already, so this is the second and its tracks are named
    // "Generator 2:".
    mSources.auBuses = 1;
    auto profile = GeneratorProfile(sourcetest::fourOutputs, {2, 2, 2, 2});
    AUConfigurationData data;
    data.setProfile(profile->getOutputConfiguration());
    // Elements 0 and 2 are marked for a track, 1 and 3 for none. The last argument picks the
    // output side.
    for (std::int64_t e = 0; e < 4; ++e)
        data.setTypeOfDataObject(e % 2 == 0 ? AUConfigurationData::kTrack : AUConfigurationData::kNone, e, false);
    korvo::Status status = -1;
    auto bus = AUInputBus::initWithProfile(*profile, data, mMaster.get(), &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(bus);
    mBuses.push_back(bus);
    EXPECT_EQ(bus->name(), "AU Source");
    EXPECT_EQ(bus->sourceDisplayName(), "AU Source");
    ASSERT_EQ(bus->numTracks(), 2);
    const char* names[] = {"Generator 2:1", "Generator 2:2"};
    // Names count the tracks made, 1 and 2, while markers give the element counted from 1, so
    // element 2 is track "2:2" with marker "3".
    const char* markers[] = {"1", "3"};
    for (int i = 0; i < 2; ++i) {
        auto track = std::dynamic_pointer_cast<AUInputTrack>(bus->trackAtIndex(i));
        ASSERT_TRUE(track);
        EXPECT_EQ(track->name(), names[i]);
        EXPECT_EQ(track->marker(), markers[i]);
        EXPECT_EQ(track->sourceName(), "Generator");
    }
    bus->writeUserInfoForIndex(1);
    // Bus index 1 and track position 1; the track's element is 2 and plays no part in the
    // identifier.
    EXPECT_EQ(identifier(*bus->trackAtIndex(1)), "AU 1 1");
    // Generator buses follow the device-input and instrument buses in the document.
    mSources.audioBuses = 2;
    // Two device-input buses and one instrument bus now come before the generators. A document
    // position of 4 therefore gives colour 4 - 3 = 1, and position 5 gives 2.
    mSources.midiBuses = 1;
    EXPECT_EQ(bus->colorIndex(), 1); // not in the document: the generator count
    mSources.positions[bus.get()] = 4;
    EXPECT_EQ(bus->colorIndex(), 1);
    mSources.positions[bus.get()] = 5;
    EXPECT_EQ(bus->colorIndex(), 2);
    const auto rebuilt = bus->profile();
    ASSERT_TRUE(rebuilt);
    // The rebuilt profile describes all four elements of the unit, including the two that got no
    // track.
    EXPECT_EQ(rebuilt->getOutputConfiguration()->numElements(), 4);
    EXPECT_EQ(bus->auName(), "Four Outputs");

    // One unnamed element is named after the bus alone.
    mSources.auBuses = 4;
    auto single = AUInputBus::initWithDeviceProfile(*GeneratorProfile(testunits::dc, {2}), mMaster.get(), true,
                                                    &status);
    ASSERT_TRUE(single);
    mBuses.push_back(single);
    // The sheet's data names it first.
    EXPECT_EQ(single->trackAtIndex(0)->name(), "Generator " + std::to_string(AddAUSourceGeneratorNumber()));
}

// Every failure after the engine source was made takes it out again with the
// tracks made for it: one alert, no bus, the session as it was.
TEST_F(InputBusTest, FailedSourcesLeaveTheSessionAsItWas)
{
    MakeOutput();
    // With a bus in place, the comparison also catches a cleanup that removes too much, not just
    // one that removes too little.
    auto dc = MakeDCBus(0.5f); // something in the session already
    ASSERT_TRUE(dc);
    const EngineSnapshot before = Snapshot();

    // Each row holds a function that tries to make a bus and the beginning of the alert it should
    // cause. The functions capture the fixture by reference and run only in the loop below.
    struct Row {
        const char* what;
        std::function<std::shared_ptr<Bus>(korvo::Status*)> make;
        const char* message;
    } const rows[] = {
        {"generator whose second element can't take 3 channels",
         [&](korvo::Status* s) -> std::shared_ptr<Bus> {
             // The first element's two channels are acceptable and the second's three are not, so
             // the failure comes when part of the configuration is already done.
             return AUInputBus::initWithDeviceProfile(*GeneratorProfile(sourcetest::fourOutputs, {2, 3}),
                                                      mMaster.get(), true, s);
         },
         "There was an error configuring the source for: "},
        {"generator of an instrument unit",
         [&](korvo::Status* s) -> std::shared_ptr<Bus> {
             // The unit is of the wrong kind for a generator bus, so this fails while the source
             // is being created, and its alert differs from the configuration failures.
             return AUInputBus::initWithDeviceProfile(*GeneratorProfile(testunits::instrument, {2}), mMaster.get(),
                                                      true, s);
         },
         "There was an error creating a source for: "},
        {"instrument whose audio input lies past the device",
         [&](korvo::Status* s) -> std::shared_ptr<Bus> {
             auto profile = InstrumentProfile(testunits::instrument, {2});
             auto in = std::make_shared<AUChannelConfigurationProfile>();
             in->addElementWithNumChannels(2);
             profile->setInputConfiguration(in);
             AUConfigurationData data;
             data.setProfile(profile->getOutputConfiguration());
             data.setTypeOfDataObject(AUConfigurationData::kTrack, 0, false);
             // Places the two channels of input element 0 at device channel 8. The output is
             // marked for a track as usual, which leaves the input as the reason for the failure.
             data.setDataObjectStartChannel(8, 2, 0, true);
             return MidiInputBus::initWithDeviceProfile(*profile, data, mMaster.get(), s);
         },
         "There was an error configuring the source for "},
        {"General MIDI instrument with three outputs asked of one track each",
         [&](korvo::Status* s) -> std::shared_ptr<Bus> {
             auto profile = InstrumentProfile(korvo::units::GMInstrument::componentDescription, {2, 2});
             auto in = std::make_shared<AUChannelConfigurationProfile>();
             in->addElementWithNumChannels(2);
             in->addElementWithNumChannels(2);
             profile->setInputConfiguration(in);
             AUConfigurationData data;
             data.setDataObjectStartChannel(0, 2, 0, true);
             return MidiInputBus::initWithDeviceProfile(*profile, data, mMaster.get(), s);
         },
         "There was an error configuring the source for"},
    };
    // All rows run on the same session one after the other, so each attempt starts from what the
    // previous failure left.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        bustest::RecordedAlerts alerts;
        // Starts as success, so the failing call has to write an error itself.
        korvo::Status status = 0;
        const auto bus = row.make(&status);
        EXPECT_FALSE(bus);
        EXPECT_NE(status, 0);
        // Stops the test unless there is exactly one alert, because the next line reads the first
        // entry.
        ASSERT_EQ(alerts.alerts.size(), 1u);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test; what follows the prefix, such as a name, is left open.
        EXPECT_EQ(alerts.alerts[0].message.rfind(row.message, 0), 0u) << alerts.alerts[0].message;
        EXPECT_EQ(Snapshot(), before);
        // The one strip left belongs to the bus made before the loop.
        EXPECT_EQ(mMaster->getTrackMixer()->GetNumberStrips(), 1u);
    }
    // No instrument source survived any attempt, and the one generator source is that of the first
    // bus.
    EXPECT_EQ(mMaster->getSynthManager()->GetNumberSources(), 0u);
    EXPECT_EQ(mMaster->getAUManager()->GetNumberSources(), 1u);
}

} // namespace

namespace {

// The first installed LV2 plug-in of the type with one or two output channels, if any.
const korvo::lv2::PluginDescription* installedPlugin(std::uint32_t type)
{
    // Static, so the installed plug-ins are looked up once and the pointers handed out stay usable
    // after the function returns.
    static const auto world = korvo::lv2::World::installed();
    // Comes before any description is handed out, since the callers open units and build buses
    // from it.
    korvo::lv2::registerInstalledPlugins();
    for (const auto& p : world->plugins())
        if (p.description.type == type && !p.audioOutputs.empty() && p.audioOutputs.size() <= 2)
            return &p;
    // Null tells the caller to leave out its part of the test, as an installed plug-in can't be
    // taken for granted.
    return nullptr;
}

// The instruments and generators of this machine's LV2 packages become buses
// whose tracks carry their outputs, and go without a trace.
TEST_F(InputBusTest, InstalledInstrumentsAndGeneratorsBecomeBuses)
{
    MakeOutput();
    // Serves both parts below: each bus has to restore this state before the next is made.
    const EngineSnapshot before = Snapshot();
    bool any = false;
    if (const auto* p = installedPlugin(korvo::au::componentType::musicDevice)) {
        SCOPED_TRACE(p->uri);
        any = true;
        const CAAudioUnit unit = modeltest::openUnit(p->description);
        auto profile = MusicDeviceProfile::initWithEndpointProfile(MidiEndpointProfile::initWithAny());
        profile->setDevice(MusicDevice::musicDeviceWithComponent(unit.Comp(), false));
        // The output layout is read from the opened unit, because the test can't know in advance
        // what an installed plug-in offers.
        profile->setOutputConfiguration(AUChannelConfigurationProfile::initWithAudioUnit(unit, false));
        korvo::Status status = -1;
        auto bus = MidiInputBus::initWithDeviceProfile(*profile, mMaster.get(), true, &status);
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(bus);
        EXPECT_EQ(bus->name(), "Midi Device");
        // Only a lower bound is checked, as the number of tracks depends on the plug-in found.
        EXPECT_GE(bus->numTracks(), 1);
        EXPECT_TRUE(bus->endpointIsAny());
        ASSERT_EQ(bus->removeFromSession(), 0);
        EXPECT_EQ(Snapshot(), before);
    }
    if (const auto* p = installedPlugin(korvo::au::componentType::generator)) {
        SCOPED_TRACE(p->uri);
        any = true;
        korvo::Status status = -1;
        auto bus = AUInputBus::initWithDeviceProfile(*GeneratorProfile(p->description), mMaster.get(), true, &status);
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(bus);
        EXPECT_GE(bus->numTracks(), 1);
        // Removal has to succeed before the snapshots are compared, or a difference would only
        // repeat the failed removal.
        ASSERT_EQ(bus->removeFromSession(), 0);
        EXPECT_EQ(Snapshot(), before);
    }
    // Without any plug-in neither part ran, so the test is reported as skipped and not as passed.
    if (!any)
        GTEST_SKIP() << "no LV2 instrument or generator is installed";
}

} // namespace
