// Documents on a session of the virtual device (manual clock): the default
// content of a new document, the file written and read back (the same text, the
// same sound), the refusals of documents this version can't or must not open,
// and patches.

#include "support/DocumentTestSupport.h"
#include "engine/CAEAUManager.h"

#include "Sources/Model/Document/AppDeviceManager.h"
#include "Sources/Model/Document/AudioDeviceFunctions.h"
#include "Sources/Model/Document/DocumentServices.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "engine/CAEAUSource.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAESession.h"
#include "platform/midi/Midi.h"
#include "engine/CAEReturnMixer.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "Sources/Model/SourceEditors/AUConfigurationData.h"
#include "tests/platform/lv2/Lv2TestSupport.h"
#include "tests/support/units/TestUnits.h"
#include "platform/app/Localization.h"
#include "platform/core/File.h"
#include "platform/core/PropertyList.h"

#include <unistd.h>

#include <cctype>
#include <clocale>

#include <filesystem>
#include <functional>
#include <set>
#include <fstream>
#include <sstream>

namespace {

namespace core = korvo::core;
namespace mn = modelnotification;
using bustest::NotificationLog;

// A virtual MIDI source of this process, under a fresh name.
class MidiSource {
public:
    MidiSource()
    {
        // The lambda runs once, on the first construction, so every MidiSource of the process
        // hangs off the same client. The destructor gives back only the endpoint and leaves the
        // client in place for the next source.
        static korvo::midi::ClientRef client = [] {
            korvo::midi::ClientRef c = 0;
            korvo::midi::createClient("document test", {}, c);
            return c;
        }();
        // Counted up before use, so the first source is "document source 1" and the second
        // "document source 2"; no two sources of a run share a name.
        static int counter = 0;
        EXPECT_EQ(korvo::midi::createSource(client, "document source " + std::to_string(++counter), endpoint), 0);
    }
    // The endpoint belongs to this object alone. DocumentTest therefore holds it through a
    // unique_ptr; a copy of the object would dispose the same endpoint a second time.
    ~MidiSource() { korvo::midi::disposeEndpoint(endpoint); }
    MIDIEndpointRef endpoint = 0;
};

using namespace documenttest;

// Fixture of all tests here. It adds to DocumentSession a builder for side-chain buses and a MIDI
// source that can outlive the function which made it.
class DocumentTest : public DocumentSession {
protected:
    void TearDown() override
    {
        // The order counts: a document may hold strip mappings on a controller of the MIDI
        // endpoint, so the documents go first, then the endpoint, and the base fixture's own
        // teardown comes last.
        mDocuments.clear();
        mMidiSource.reset();
        DocumentSession::TearDown();
    }

    // A side-chain bus of two tracks (outputs 1 and 2 of an insert on a generator track).
    std::shared_ptr<SideChainBus> AddSideChain(TrackDocument& d)
    {
        // The insert needs a track to sit on, so this helper also adds a generator bus. A document
        // that went through it has two input buses, the generator and the side chain, which
        // matters to tests that count buses.
        auto source = AddGenerator(d, 0.5f);
        auto owner = source->inputTrackAtIndex(0);
        EXPECT_EQ(owner->insertEffect(*bustest::Entry(korvo::testunits::twoToDynamic), 0, 2, 2), 0);
        CAETrack* track = owner->itsTrack();
        CAAudioUnit insert = *track->GetInsert(0);
        // The begin and end calls bracket the whole change of the unit's layout. In between, the
        // unit is uninitialized before its output elements are altered and initialized again
        // before the edit is closed; each step is checked because the later ones build on it.
        EXPECT_EQ(track->BeginSideChainEdit(insert), 0);
        EXPECT_EQ(insert.Uninitialize(), 0);
        // Three output elements: 0 stays the insert's main output, 1 and 2 become the side-chain
        // outputs. The loop below starts at 1, so only the added elements get their channel count
        // set to 2.
        EXPECT_EQ(insert.SetElementCount(korvo::au::Scope::output, 3), 0);
        for (std::uint32_t e = 1; e < 3; ++e)
            EXPECT_EQ(insert.SetNumberChannels(korvo::au::Scope::output, e, 2), 0);
        EXPECT_EQ(insert.Initialize(), 0);
        EXPECT_EQ(track->EndSideChainEdit(insert, nullptr, nullptr), 0);
        AUConfigurationData data;
        data.setProfile(AUChannelConfigurationProfile::initWithAudioUnit(insert, false));
        // Marks elements 1 and 2 as sources of a track, named "Side 1" and "Side 2". These two
        // entries are what makes the bus below come out with two tracks.
        for (const std::int64_t e : {1, 2}) {
            data.setTypeOfDataObject(AUConfigurationData::kTrackSource, e, false);
            data.setDataObjectName("Side " + std::to_string(e), e, false);
        }
        // Starts at a value other than 0, so the check after the call passes only if the call
        // itself reported success.
        korvo::Status status = -1;
        auto chain = SideChainBus::initWithAudioUnit(insert, data, owner.get(), d.firstMasterBus(), &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(chain->numTracks(), 2);
        d.addInputBus(chain);
        return chain;
    }
    // Held by the fixture and not by the function that makes it, since the mapping on it must
    // still have its endpoint when the document is written and opened again, after that function
    // has returned.
    std::unique_ptr<MidiSource> mMidiSource;
};

// A session with no source doesn't run: it starts when the first bus is added and stops when the
// last is deleted. The bus also enters and leaves the default patch along the way.
TEST_F(DocumentTest, NewDocumentWithoutInputsStartsWithItsFirstSourceAndStopsBeforeItsLastGoes)
{
    auto document = NewDocument();
    ASSERT_TRUE(document);
    EXPECT_EQ(document->inputBusCount(), 0);
    EXPECT_EQ(document->firstMasterBus()->name(), "Master Out");
    ASSERT_EQ(document->data().numPatches(), 1);
    EXPECT_EQ(document->data().patchAtIndex(0)->name(), "Default Patch");
    EXPECT_EQ(document->data().patchAtIndex(0)->numItems(), 0u);
    EXPECT_FALSE(document->isSessionRunning());

    auto bus = AddGenerator(*document, 0.5f);
    ASSERT_TRUE(bus);
    EXPECT_TRUE(document->isSessionRunning());
    EXPECT_EQ(document->data().auBusCount(), 1);
    EXPECT_TRUE(document->data().patchAtIndex(0)->isSourceInPatch(PatchSource(static_cast<Bus*>(bus.get()))));

    // Made only after the bus was added, so it holds nothing but what the deletion posts. The
    // comparison is of the whole list in order: the session must announce its stop before the
    // track is announced as going.
    NotificationLog log({mn::kSessionWillStop, mn::kTrackWillBeRemoved});
    document->deleteSelectedTrack(bus.get());
    EXPECT_EQ((log.names()), (std::vector<std::string>{mn::kSessionWillStop, mn::kTrackWillBeRemoved}));
    EXPECT_FALSE(document->isSessionRunning());
    EXPECT_EQ(document->inputBusCount(), 0);
    EXPECT_EQ(document->data().auBusCount(), 0);
    EXPECT_EQ(document->data().numPatchSources(), 0);
}

// The number of input buses follows the tracks of the input profile, not the channels of the
// device. All three buses are active, yet only the bus at index 0 becomes a member of the default
// patch.
TEST_F(DocumentTest, NewDocumentMakesOneActiveDeviceInputBusPerInputTrackAndItsDefaultPatchHoldsTheFirst)
{
    auto inputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
    // Clears the input tracks the profile came with, so that the three mono ones added next are
    // the only ones. The profile has to be handed to the device manager before NewDocument, which
    // builds the buses from it.
    inputs->removeTracksForInput(true);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(inputs->addTrackWithNumChannels(1, true));
    mDeviceManager.setInputProfile(inputs);
    auto document = NewDocument();
    ASSERT_TRUE(document);
    ASSERT_EQ(document->inputBusCount(), 3);
    EXPECT_EQ(document->data().audioBusCount(), 3);
    for (std::int64_t i = 0; i < 3; ++i)
        EXPECT_TRUE(document->inputBusAtIndex(i)->isActive());
    const KRVPatch* first = document->data().patchAtIndex(0);
    ASSERT_EQ(first->numItems(), 1u);
    EXPECT_EQ(first->activeSources()[0].bus, document->inputBusAtIndex(0));
}

// A first-run assistant that was given more inputs than the device has
// channels made what it could and told the user nothing of the others.
TEST_F(DocumentTest, ANewDocumentWithMoreInputsThanTheDeviceHasNamesThoseNotMade)
{
    const auto channels = std::int64_t(GetDeviceInputChannelCount(mDevice->id()));
    ASSERT_GE(channels, 1);
    // With 0 extra the profile just fills the device, which must pass without an alert; with 2
    // extra the same buses are made and one alert names both leftovers.
    for (const std::int64_t extra : {0, 2}) {
        SCOPED_TRACE(extra);
        auto inputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
        inputs->removeTracksForInput(true);
        for (std::int64_t i = 0; i < channels + extra; ++i)
            ASSERT_TRUE(inputs->addTrackWithNumChannels(1, true));
        // The assistant's channel view parks what finds no room on the device
        // in its unused box, at channel 255 - 1 for a mono input.
        for (std::int64_t i = channels; i < channels + extra; ++i)
            inputs->trackConfigAtIndex(i, true)->setStartChannel(254);
        mDeviceManager.setInputProfile(inputs);
        // Made anew in each round, so the count of alerts below covers this document only.
        bustest::RecordedAlerts alerts;
        auto document = NewDocument();
        ASSERT_TRUE(document);
        EXPECT_EQ(document->inputBusCount(), channels);
        if (extra == 0) {
            EXPECT_TRUE(alerts.alerts.empty());
            continue;
        }
        ASSERT_EQ(alerts.alerts.size(), 1u);
        // Inputs are numbered from 1 across the profile, so the first one without room is channels
        // + 1. On a device with 8 input channels the text would read "Audio 9, Audio 10".
        const std::string missing =
            "Audio " + std::to_string(channels + 1) + ", Audio " + std::to_string(channels + 2);
        EXPECT_EQ(alerts.alerts[0].message, "There was an error creating a source for " + missing + ": -50");
        EXPECT_EQ(alerts.alerts[0].informativeText, "The audio inputs can not be created: the device \"" +
                                                        GetDeviceName(mDevice->id()).value_or("") + "\" has " +
                                                        std::to_string(channels) + " input channels.");
    }
}

// --- the file ---------------------------------------------------------------------------------

struct RoundTripCase {
    // Labels failures and also picks the case that gets an extra check on its saved text, so
    // renaming "MIDI mappings" here means renaming it in the loop as well.
    const char* name;
    // Fills a fresh, empty document. An ASSERT that fails inside leaves only this function: the
    // failure is recorded, but the loop goes on to save and compare whatever was built.
    std::function<void(TrackDocument&)> build;
};

// Each case is built, rendered, saved, opened, saved again and rendered again. Comparing the two
// files finds what the reader drops or changes; comparing the sound finds what never reached the
// first file, which the two texts alone could not show.
TEST_F(DocumentTest, SaveOpenSaveGivesTheSameFileAndTheSameSound)
{
    const std::vector<RoundTripCase> cases = {
        {"generator", [this](TrackDocument& d) { AddGenerator(d, 0.25f); }},
        {"device input",
         [this](TrackDocument& d) {
             auto inputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
             inputs->removeTracksForInput(true);
             inputs->addTrackWithNumChannels(2, true);
             d.addInputBus(AudioInputBus::initWithDeviceProfile(*inputs, 0, d.firstMasterBus()));
             AddGenerator(d, 0.5f);
         }},
        {"send bus, colours and collapse flags",
         [this](TrackDocument& d) {
             auto source = AddGenerator(d, 0.5f, 0.125f);
             auto send = SendBus::initWithNumChannels(2, d.firstMasterBus());
             d.data().addSendBus(send);
             source->inputTrackAtIndex(0)->addSend(*send);
             source->inputTrackAtIndex(0)->trackSendForBus(*send)->setVolume(0.5f);
             source->setName("Tone");
             mColors.manager().setCustomColor(korvo::core::Color::calibratedRGB(0.25, 0.5, 0.75), *source);
             // The collapse flag is entered under the bus's name, so it has to be the name given
             // to the bus just above.
             mServices.collapsed.insert("Tone");
         }},
        {"instrument",
         [this](TrackDocument& d) {
             korvo::Status status = -1;
             auto bus = MidiInputBus::initWithDeviceProfile(*InstrumentProfile(korvo::testunits::instrument, {2}),
                                                            d.firstMasterBus(), true, &status);
             ASSERT_TRUE(bus);
             d.addInputBus(bus);
             AddGenerator(d, 0.25f);
         }},
        {"insert with state",
         [this](TrackDocument& d) {
             auto source = AddGenerator(d, 0.5f, 0.25f);
             auto track = source->inputTrackAtIndex(0);
             ASSERT_EQ(track->insertEffect(*bustest::Entry(korvo::testunits::gain), 0, 2, 2), 0);
             CAAudioUnit insert = *track->itsTrack()->GetInsert(0);
             // Set on the unit itself after it was inserted, so the value has to travel as the
             // insert's saved state. If it were lost, the reopened document would play at the
             // unit's initial gain.
             ASSERT_EQ(insert.SetParameter(korvo::testunits::param::gain, korvo::au::Scope::global, 0, 0.5f), 0);
         }},
        {"side-chain bus", [this](TrackDocument& d) { AddSideChain(d); }},
        {"MIDI mappings",
         [this](TrackDocument& d) {
             auto source = AddGenerator(d, 0.5f);
             mMidiSource = std::make_unique<MidiSource>();
             // The controller is looked up by its endpoint, so the virtual source must exist
             // before this call.
             CAEMIDIController* controller = CAEMIDIControllerList::Get().GetControllerForEndpoint(mMidiSource->endpoint);
             ASSERT_TRUE(controller);
             // In MIDI terms 0xB0 is a control change on the first channel and 7 is the channel
             // volume controller; it is mapped to the volume of the generator's strip.
             ASSERT_EQ(controller->MapStripEvent(source->inputTrackAtIndex(0)->itsTrack(), CAEMIDIAction::kStripVolume,
                                                 0xB0, 7),
                       0);
         }},
        {"patches",
         [this](TrackDocument& d) {
             auto a = AddGenerator(d, 0.25f);
             auto b = AddGenerator(d, 0.125f);
             // Only b joins this patch, which is made active below, so a is saved inactive and
             // must come back silent. The second patch stays without members, to show that an
             // empty one survives too. The buses are renamed last, after the memberships were
             // made.
             KRVPatch* patch = d.createPatch();
             d.setSource(PatchSource(static_cast<Bus*>(b.get())), patch, true);
             d.createPatch()->setName("Empty");
             d.setActivePatch(patch);
             a->setName("A");
             b->setName("B");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = NewDocument();
        ASSERT_TRUE(document);
        c.build(*document);
        const auto played = Render(*document);
        ASSERT_TRUE(document->writeToFile(Path("first.trak")));
        // Each document's session is stopped before another document is opened or made, as all of
        // them use the same virtual device.
        document->stopSession();

        auto reopened = Open(Path("first.trak"));
        ASSERT_TRUE(reopened);
        ASSERT_TRUE(reopened->writeToFile(Path("second.trak")));
        EXPECT_EQ(readText(Path("first.trak")), readText(Path("second.trak")));
        // Two files that both lack the mappings would also be equal, so this case asks for the key
        // by name.
        if (std::string(c.name) == "MIDI mappings") {
            EXPECT_NE(readText(Path("second.trak")).find("<key>midi sources used</key>"), std::string::npos);
        }
        const auto again = Render(*reopened);
        ASSERT_EQ(again.size(), played.size());
        for (std::size_t i = 0; i < played.size(); ++i)
            ASSERT_NEAR(again[i], played[i], 1e-6) << "sample " << i;
        // Alerts aren't cleared between the cases, so this covers every save and open up to this
        // point.
        EXPECT_TRUE(mAlerts.alerts.empty());
        reopened->stopSession();
        mDocuments.clear();
    }
}

// Every input bus of a reopened document used to keep the colour it had when
// saved as a colour of its own, so that no other colour scheme reached it; a
// colour the user chose must stay the bus's own all the same (a send bus's
// too, which used to follow the scheme after a reopen, and the output bus's,
// which used to be replaced by the scheme's as the document opened).
TEST_F(DocumentTest, ReopenedBusesWhoseColourWasNotChosenFollowTheColourScheme)
{
    KRVColorManager& colors = mColors.manager();
    // Given to the second input, the second send and the output bus. The others keep the scheme's
    // shade, so both kinds occur among the inputs and among the sends.
    const core::Color chosen = core::Color::calibratedRGB(0.25, 0.5, 0.75);
    auto inputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
    inputs->removeTracksForInput(true);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(inputs->addTrackWithNumChannels(1, true));
    mDeviceManager.setInputProfile(inputs);
    auto document = NewDocument();
    ASSERT_TRUE(document);
    ASSERT_EQ(document->inputBusCount(), 3);
    ASSERT_TRUE(colors.setCustomColor(chosen, *document->inputBusAtIndex(1)));
    ASSERT_TRUE(document->addSendBusWithNumChannels(2, document->firstMasterBus()));
    ASSERT_TRUE(colors.setCustomColor(chosen, *document->addSendBusWithNumChannels(2, document->firstMasterBus())));
    ASSERT_TRUE(colors.setCustomColor(chosen, *document->firstMasterBus()));
    ASSERT_TRUE(document->writeToFile(Path("colours.trak")));
    document->stopSession();
    mDocuments.clear();
    {
        // The first send bus as an earlier version saved a bus renamed in its
        // sheet: its shade through the colour well, each component to 16 bits.
        auto file = core::valueCast<core::Dictionary>(core::readPropertyListFile(Path("colours.trak")));
        ASSERT_TRUE(file);
        // Each level is copied, changed and put back into its parent: the entry into the array,
        // the array into the dictionary. Without the two set calls at the end the file would be
        // written as it was.
        auto top = file->mutableCopy();
        auto sends = top->get<core::Array>("Send Bus Info")->mutableCopy();
        auto first = sends->get<core::Dictionary>(0)->mutableCopy();
        const core::Color shade = *core::Color::fromArchive(first->get<core::Data>("Color")->bytes());
        // Rounds to the nearest of 65535 steps. For example 0.25 gives 16383.75, which becomes
        // 16384 and reads back as about 0.2500038: near the shade but no longer equal to it.
        const auto well = [](double v) { return std::round(v * 65535.0) / 65535.0; };
        // The colour space is kept as saved, so the rounding of the components is the only
        // difference.
        const core::Color rounded =
            shade.space() == core::ColorSpace::DeviceRGB
                ? core::Color::deviceRGB(well(shade.red()), well(shade.green()), well(shade.blue()), well(shade.alpha()))
                : core::Color::calibratedRGB(well(shade.red()), well(shade.green()), well(shade.blue()),
                                             well(shade.alpha()));
        // If the shade survived the rounding unchanged, the edited file would equal the saved one
        // and this part would test nothing.
        ASSERT_FALSE(rounded == shade);
        first->set("Color", core::Data::create(rounded.archived()));
        sends->set(0, first);
        top->set("Send Bus Info", sends);
        ASSERT_TRUE(core::writePropertyListFile(Path("colours.trak"), *top));
    }

    auto reopened = Open(Path("colours.trak"));
    ASSERT_TRUE(reopened);
    ASSERT_EQ(reopened->inputBusCount(), 3);
    ASSERT_EQ(reopened->sendBusCount(), 2);
    // Inputs, then sends, then the output bus. The flags in the next vector go by the same
    // positions: the buses at 1, 4 and 5 have a colour of their own.
    std::vector<Bus*> buses{reopened->inputBusAtIndex(0), reopened->inputBusAtIndex(1), reopened->inputBusAtIndex(2),
                            reopened->sendBusAtIndex(0), reopened->sendBusAtIndex(1), reopened->firstMasterBus()};
    const std::vector<bool> own{false, true, false, false, true, true};
    // Two schemes in turn, so a bus that took on a colour once and then kept it fails in the
    // second round.
    for (const char* scheme : {"Blues", "Bright Colors"}) {
        SCOPED_TRACE(scheme);
        colors.setCurrentColorScheme(scheme);
        for (std::size_t i = 0; i < buses.size(); ++i) {
            SCOPED_TRACE(buses[i]->name());
            const KRVColorInfo* info = colors.colorInfo(*buses[i]);
            ASSERT_NE(info, nullptr);
            if (own[i]) {
                EXPECT_FALSE(colors.followsScheme(*buses[i]));
                EXPECT_EQ(buses[i]->color(), chosen);
            } else {
                EXPECT_TRUE(colors.followsScheme(*buses[i]));
                // The expected shade comes from the bus's type and the index it is registered
                // under, the same pair the colour manager keeps for it.
                EXPECT_EQ(buses[i]->color(), colors.schemeColor(buses[i]->typeKey(), info->index()));
            }
        }
    }
    // The default scheme goes by its localized name, while the two above are selected by fixed
    // names.
    colors.setCurrentColorScheme(korvo::app::localizedString("Default Scheme"));
    reopened->stopSession();
    mDocuments.clear();
}

// A send bus keeps the shade it was given when made; made after another send
// bus that was deleted since, it stands first and its shade is the second. It
// showed that shade when reopened, but was registered again at its place and
// saved the first shade the next time: a save after a reopen changed its colour.
TEST_F(DocumentTest, AReopenedSendBusKeepsTheShadeItShowed)
{
    KRVColorManager& colors = mColors.manager();
    auto document = NewDocument();
    ASSERT_TRUE(document);
    const auto first = document->addSendBusWithNumChannels(2, document->firstMasterBus());
    const auto second = document->addSendBusWithNumChannels(2, document->firstMasterBus());
    ASSERT_TRUE(first && second);
    const core::Color shade = second->color();
    // The test rests on the two shades being different; with equal ones a bus that went back to
    // the first shade would not be noticed.
    ASSERT_FALSE(shade == first->color());
    document->deleteSelectedTrack(first.get());
    ASSERT_EQ(document->sendBusCount(), 1);
    ASSERT_TRUE(document->writeToFile(Path("shade.trak")));
    // Kept as text for the comparison after the reopen, where the second save must match it to the
    // last character.
    const std::string saved = readText(Path("shade.trak"));
    document->stopSession();
    mDocuments.clear();

    auto reopened = Open(Path("shade.trak"));
    ASSERT_TRUE(reopened);
    ASSERT_EQ(reopened->sendBusCount(), 1);
    SendBus* bus = reopened->sendBusAtIndex(0);
    EXPECT_TRUE(colors.followsScheme(*bus));
    EXPECT_EQ(bus->color(), shade);
    ASSERT_TRUE(reopened->writeToFile(Path("shade-again.trak")));
    EXPECT_EQ(readText(Path("shade-again.trak")), saved);
    // And the scheme's other shade of that place, under another scheme.
    colors.setCurrentColorScheme("Blues");
    EXPECT_EQ(bus->color(), colors.schemeColor(bus->typeKey(), colors.colorInfo(*bus)->index()));
    // The bus stands at place 0 of the list but was made second, so its index must not have become
    // 0. A reader that numbered the buses by their place would fail here.
    EXPECT_NE(colors.colorInfo(*bus)->index(), 0);
    colors.setCurrentColorScheme(korvo::app::localizedString("Default Scheme"));
    reopened->stopSession();
    mDocuments.clear();
}

// A plug-in insert tells its latency once it runs (an LV2 plug-in's latency
// output). Reopened, the document shows the track latency it showed live (the
// latency window's figure) and its session the same processing latency.
TEST_F(DocumentTest, AReopenedPlugInInsertCountsInItsTrackLatencyAsItDidLive)
{
    const korvo::au::Component* limiter = korvo::lv2::test::componentFor(korvo::lv2::test::x42LimiterStereo);
    ASSERT_TRUE(limiter) << "scripts/setup.sh installs it";
    auto document = NewDocument();
    ASSERT_TRUE(document);
    auto bus = AddGenerator(*document, 0.25f);
    ASSERT_TRUE(bus);
    ASSERT_EQ(bus->trackAtIndex(0)->addInsertEffect(*bustest::Entry(limiter->description()), 0, 2, 2), 0);
    // The latency is read only after a render, because the insert reports it once it has run. The
    // reopened document gets the same render before its figures are compared.
    Render(*document);
    const std::uint64_t live = bus->trackAtIndex(0)->trackLatency();
    // A latency of 0 on both sides would also compare as equal, so the live figure must be a real
    // one.
    ASSERT_GT(live, 0u);
    const std::uint32_t liveProcessing = document->firstMasterBus()->getSession()->GetProcessingLatency();
    // This track is the only one in the document, so the session's processing latency has to be
    // exactly the track's.
    EXPECT_EQ(liveProcessing, live);
    ASSERT_TRUE(document->writeToFile(Path("latent.trak")));
    document->stopSession();
    mDocuments.clear();
    // The fixture's list and this variable both let go of the document, so the figures below come
    // from the reopened one.
    document.reset();

    auto reopened = Open(Path("latent.trak"));
    ASSERT_TRUE(reopened);
    Render(*reopened);
    ASSERT_EQ(reopened->inputBusCount(), 1);
    const auto track = reopened->inputBusAtIndex(0)->trackAtIndex(0);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->trackLatency(), live);
    EXPECT_EQ(reopened->firstMasterBus()->getSession()->GetProcessingLatency(), liveProcessing);
    EXPECT_TRUE(mAlerts.alerts.empty());
}

// Changes the two limiting entries in the text of a real saved file and checks each side of the
// limits: what still opens must do so without an alert, what doesn't must give exactly one.
TEST_F(DocumentTest, VersionAndChannelLimits)
{
    auto document = NewDocument();
    AddGenerator(*document, 0.5f);
    ASSERT_TRUE(document->writeToFile(Path("saved.trak")));
    document->stopSession();
    const std::string saved = readText(Path("saved.trak"));
    // These strings have to match the writer's output exactly, tab and line breaks included, or
    // the replacements below have nothing to replace.
    const std::string versionKey = "<key>DocumentVersionCompatibilityKey</key>\n\t<real>1</real>\n";
    const std::string channelsKey = "<key>DocumentMaxChannelsKey</key>\n\t<integer>2</integer>\n";
    struct Case {
        const char* name;
        std::string text;
        bool opens;
        std::string message;
    };
    // The untouched file is the control, and a file without a version entry opens as well. The
    // limits lie between 1.0 and 1.01 for the version and between 8 and 9 for the channels.
    const std::vector<Case> cases = {
        {"1.0", saved, true, ""},
        {"absent", replaced(saved, versionKey, ""), true, ""},
        {"1.01", replaced(saved, versionKey, "<key>DocumentVersionCompatibilityKey</key><real>1.01</real>"), false,
         "The document you are opening appears to have been created in a newer version of Korvo."},
        {"8 channels", replaced(saved, channelsKey, "<key>DocumentMaxChannelsKey</key><integer>8</integer>"), true,
         ""},
        {"9 channels", replaced(saved, channelsKey, "<key>DocumentMaxChannelsKey</key><integer>9</integer>"), false,
         "The document you are opening contains a multichannel track with 9 chanels."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mAlerts.alerts.clear();
        writeText(Path("case.trak"), c.text);
        auto opened = Open(Path("case.trak"));
        EXPECT_EQ(bool(opened), c.opens);
        if (c.opens) {
            EXPECT_TRUE(mAlerts.alerts.empty());
        } else {
            ASSERT_EQ(mAlerts.alerts.size(), 1u);
            EXPECT_EQ(mAlerts.alerts[0].message, c.message);
        }
        if (c.name == std::string("1.01")) {
            EXPECT_EQ(mAlerts.alerts[0].informativeText, "Please open it in Korvo version 1.01 or later");
        }
        mDocuments.clear();
    }
    // A version number is written with a point whatever the user's language:
    // it read "1,01" under German, as the C library writes numbers there.
    for (const char* comma : {"de_DE.UTF-8", "fr_FR.UTF-8"}) {
        // Copied into a string at once, since the pointer setlocale returns may be overwritten by
        // the next call to it.
        const std::string before = std::setlocale(LC_NUMERIC, nullptr);
        // A null result means the locale isn't there and the current one was left as it is, so
        // there is nothing to restore before going on.
        if (!std::setlocale(LC_NUMERIC, comma))
            continue; // not installed on this machine
        mAlerts.alerts.clear();
        // Index 2 is the "1.01" case; a case put in before it would make this loop open a
        // different file.
        writeText(Path("case.trak"), cases[2].text);
        const bool opened = bool(Open(Path("case.trak")));
        // Restored before any check, because a failing ASSERT returns from the test and would
        // leave the comma locale to the tests that follow.
        std::setlocale(LC_NUMERIC, before.c_str());
        EXPECT_FALSE(opened) << comma;
        ASSERT_EQ(mAlerts.alerts.size(), 1u) << comma;
        EXPECT_EQ(mAlerts.alerts[0].informativeText, "Please open it in Korvo version 1.01 or later") << comma;
        mDocuments.clear();
    }
}

// The device identifier in a saved file is replaced by one that doesn't exist, and the file is
// opened twice: once with the dialog cancelled, once with the present device chosen as the
// substitute.
TEST_F(DocumentTest, AMissingDeviceGoesThroughTheRemapDialog)
{
    auto document = NewDocument();
    AddGenerator(*document, 0.5f);
    ASSERT_TRUE(document->writeToFile(Path("saved.trak")));
    document->stopSession();
    const std::string uid = GetDeviceUID(mDevice->id()).value();
    writeText(Path("moved.trak"), replaced(readText(Path("saved.trak")), "<string>" + uid + "</string>",
                                           "<string>gone-device</string>"));

    // Cancelled: refused, and the user is told which device it was saved with.
    mServices.remapAnswer = kRunAbortedResponse;
    EXPECT_FALSE(Open(Path("moved.trak")));
    ASSERT_EQ(mServices.remapAsked.size(), 1u);
    EXPECT_EQ(mServices.remapAsked[0], "Device " + uid);
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    EXPECT_EQ(mAlerts.alerts[0].message, "The document could not be opened because its audio device is not available.");
    EXPECT_NE(mAlerts.alerts[0].informativeText.find("\"Device " + uid + "\""), std::string::npos);
    // Emptied so that the last check of the test speaks for the second opening only.
    mAlerts.alerts.clear();

    mServices.remapAnswer = kRunStoppedResponse;
    mServices.remapDevice = mDevice->id();
    auto opened = Open(Path("moved.trak"));
    ASSERT_TRUE(opened);
    // The session must run on the device picked in the dialog, although the file still names the
    // missing one.
    EXPECT_EQ(opened->firstMasterBus()->getSession()->GetOutputDevice(), mDevice->id());
    EXPECT_TRUE(mAlerts.alerts.empty());
}

TEST_F(DocumentTest, AMissingUnitIsNamedAndRefused)
{
    auto document = NewDocument();
    AddGenerator(*document, 0.5f);
    ASSERT_TRUE(document->writeToFile(Path("saved.trak")));
    document->stopSession();
    // The generator's subtype code as the session stores it, changed to one nobody has.
    std::string text = readText(Path("saved.trak"));
    const std::string code = "<integer>" + std::to_string(korvo::testunits::dc.subType) + "</integer>";
    int changed = 0;
    // Searches from the start after every replacement and ends when no match is left; this works
    // because the text put in doesn't contain the code searched for. Every place that stores the
    // number is changed, wherever the session keeps it.
    for (auto at = text.find(code); at != std::string::npos; at = text.find(code), ++changed)
        text.replace(at, code.size(), "<integer>1</integer>");
    // Without a change the file would open normally and the refusal below would fail for a
    // misleading reason.
    ASSERT_GT(changed, 0);
    writeText(Path("missing.trak"), text);
    EXPECT_FALSE(Open(Path("missing.trak")));
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    EXPECT_EQ(mAlerts.alerts[0].message,
              "The document could not be loaded because it contains the following audio units that cannot be found:");
    EXPECT_EQ(mAlerts.alerts[0].informativeText, "Korvo Test: DC \n");
}

// Each case spoils one thing in a file that is otherwise good. The document must be refused with a
// single alert, however far the reader got, and the device must not be left running.
TEST_F(DocumentTest, DamagedFilesAreRefusedWithOneMessageAndLeaveNothingBehind)
{
    // Two generators, so the file holds the identifiers "AU 0 0" and "AU 1 0", which the cases
    // below alter one at a time.
    auto document = NewDocument();
    auto a = AddGenerator(*document, 0.5f);
    auto b = AddGenerator(*document, 0.25f);
    ASSERT_TRUE(document->writeToFile(Path("saved.trak")));
    document->stopSession();
    const std::string saved = readText(Path("saved.trak"));
    // The opening half of 300 nested arrays under a key the file already uses; the loops close as
    // many as they open, so the text is well formed and only its depth is unusual.
    std::string deep = "<key>User Data</key>";
    for (int i = 0; i < 300; ++i)
        deep += "<array>";
    for (int i = 0; i < 300; ++i)
        deep += "</array>";
    struct Case {
        const char* name;
        std::string text;
    };
    // Where a value gets the wrong type, the new value is put after the real key and the old one
    // is passed on to a key named "unused". The property list stays valid, so the refusal comes
    // from the type and not from broken XML. "missing group" leaves position 0 unfilled, and the
    // number in "huge position" is too large for 64 bits.
    const std::vector<Case> cases = {
        {"truncated", saved.substr(0, saved.size() / 2)},
        {"not a dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
        {"wrong type", replaced(saved, "<key>Input Bus Info</key>", "<key>Input Bus Info</key><string>x</string><key>unused</key>")},
        {"wrong entry type", replaced(saved, "<key>Bus Name</key>", "<key>Bus Name</key><integer>3</integer><key>unused</key>")},
        {"short identifier", replaced(saved, "<string>AU 1 0</string>", "<string>AU 1</string>")},
        {"unknown kind", replaced(saved, "<string>AU 1 0</string>", "<string>Tape 1 0</string>")},
        {"missing group", replaced(saved, "<string>AU 0 0</string>", "<string>AU 2 0</string>")},
        {"huge position", replaced(saved, "<string>AU 1 0</string>", "<string>AU 99999999999999999999 0</string>")},
        {"no session", replaced(saved, "<key>Session Data</key>", "<key>Old Session Data</key>")},
        {"deep nesting", replaced(saved, "<key>User Data</key>", deep + "<key>unused</key>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mAlerts.alerts.clear();
        writeText(Path("damaged.trak"), c.text);
        // Checked with EXPECT and not ASSERT, so one damaged file that opens doesn't keep the
        // later cases from being tried.
        EXPECT_FALSE(Open(Path("damaged.trak")));
        EXPECT_EQ(mAlerts.alerts.size(), 1u);
        // The device runs no session of a refused document.
        EXPECT_FALSE(mDevice->device().isRunning());
    }
}

// A bus whose last track went (a configuration that feeds no track) has no
// strip to say where it was: it was saved with a gap in the bus positions and
// the reader refused the program's own file as damaged; with the bus last it
// was lost, its source left in the engine with no bus to remove it.
TEST_F(DocumentTest, BusesWithoutTracksReadBackWhereTheyWere)
{
    // Four levels, each half the one before, so a bus that is lost or swapped shows in the
    // rendered sound as well as in the names.
    auto document = NewDocument();
    AddGenerator(*document, 0.5f)->setName("First");
    auto middle = AddGenerator(*document, 0.25f);
    middle->setName("Middle");
    AddGenerator(*document, 0.125f)->setName("Third");
    auto last = AddGenerator(*document, 0.0625f);
    last->setName("Last");
    // One bus loses its track between two others and one at the end. The first would leave a gap
    // in the positions, the second has no later bus that could reveal it is missing.
    ASSERT_EQ(middle->removeTrackAtIndex(0), 0);
    ASSERT_EQ(last->removeTrackAtIndex(0), 0);
    // Rendered after the tracks were removed, so this is the sound of "First" and "Third", and the
    // reference for all comparisons below.
    const auto played = Render(*document);
    ASSERT_TRUE(document->writeToFile(Path("saved.trak")));
    document->stopSession();
    mDocuments.clear();

    auto opened = Open(Path("saved.trak"));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(mAlerts.alerts.empty());
    ASSERT_EQ(opened->inputBusCount(), 4);
    const std::pair<const char*, std::int64_t> expected[] = {{"First", 1}, {"Middle", 0}, {"Third", 1}, {"Last", 0}};
    for (std::int64_t i = 0; i < 4; ++i) {
        EXPECT_EQ(opened->inputBusAtIndex(i)->name(), expected[i].first);
        EXPECT_EQ(opened->inputBusAtIndex(i)->numTracks(), expected[i].second);
    }
    EXPECT_EQ(opened->auBusCount(), 4);
    // Used after the reopen and again after the deletions. Both times the sound must be that of
    // the saved document, since the buses taken out feed no track.
    const auto same = [&](const std::vector<float>& sound) {
        ASSERT_EQ(sound.size(), played.size());
        for (std::size_t i = 0; i < sound.size(); ++i)
            ASSERT_NEAR(sound[i], played[i], 1e-6) << "sample " << i;
    };
    same(Render(*opened));
    ASSERT_TRUE(opened->writeToFile(Path("again.trak")));
    EXPECT_EQ(readText(Path("again.trak")), readText(Path("saved.trak")));

    // Removing a bus without tracks takes its source out of the engine.
    CAEAUManager* sources = opened->firstMasterBus()->getAUManager();
    // A bus without tracks still has its source in the engine, so all four are counted before the
    // deletions.
    ASSERT_EQ(sources->GetNumberSources(), 4u);
    // The higher index goes first: deleting the bus at 1 would move "Last" from 3 to 2, and index
    // 3 would no longer name it.
    opened->deleteSelectedTrack(opened->inputBusAtIndex(3));
    opened->deleteSelectedTrack(opened->inputBusAtIndex(1));
    EXPECT_EQ(sources->GetNumberSources(), 2u);
    same(Render(*opened));
}

// A file saved before buses without tracks were described: the bus is left
// out (its entry in "Input Bus Info" keeps the others in their places) rather
// than the whole document refused.
TEST_F(DocumentTest, AnOlderFileWithAGapOpensWithoutTheBusThatHadNoTracks)
{
    auto document = NewDocument();
    AddGenerator(*document, 0.5f)->setName("First");
    // The middle bus loses its only track, so its position is the one no strip speaks for.
    ASSERT_EQ(AddGenerator(*document, 0.25f)->removeTrackAtIndex(0), 0);
    AddGenerator(*document, 0.125f)->setName("Third");
    ASSERT_TRUE(document->writeToFile(Path("saved.trak")));
    document->stopSession();
    mDocuments.clear();
    std::string text = readText(Path("saved.trak"));
    // Each key with the value that follows it, and the blanks before the key.
    auto removeEntries = [](std::string s, const std::string& key, const std::string& value) {
        // Walks over each occurrence of the key, skips the blanks after it and removes the pair
        // only if the given value follows. With the key for "Source Index" and the value 1, an
        // entry holding 0 or 2 stays.
        for (std::size_t at = s.find(key); at != std::string::npos; at = s.find(key, at)) {
            std::size_t end = at + key.size();
            // The cast is needed because isspace is undefined for negative values, which a plain
            // char can hold for bytes above 127.
            while (end < s.size() && std::isspace(static_cast<unsigned char>(s[end])))
                ++end;
            if (s.compare(end, value.size(), value) != 0) {
                // Moves past this key before the next search; starting again at the same place
                // would find it forever.
                at = end;
                continue;
            }
            end += value.size();
            // Takes the indentation and line break before the key out too, so no blank line is
            // left behind, then the search goes on from where the hole was closed.
            std::size_t start = at;
            while (start > 0 && std::isspace(static_cast<unsigned char>(s[start - 1])))
                --start;
            s.erase(start, end - start);
            at = start;
        }
        return s;
    };
    text = removeEntries(text, "<key>Bus Type</key>", "<string>AU</string>");
    text = removeEntries(text, "<key>Source Index</key>", "<integer>1</integer>");
    // Also shows that each bus type in the file was "AU"; an entry with another value would have
    // been left in and fail here.
    ASSERT_EQ(text.find("Bus Type"), std::string::npos);
    writeText(Path("older.trak"), text);

    auto opened = Open(Path("older.trak"));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(mAlerts.alerts.empty());
    ASSERT_EQ(opened->inputBusCount(), 2);
    EXPECT_EQ(opened->inputBusAtIndex(0)->name(), "First");
    EXPECT_EQ(opened->inputBusAtIndex(1)->name(), "Third");
}

// --- patches --------------------------------------------------------------------------------------

TEST_F(DocumentTest, PatchesAreNamedDeletedAndSwitched)
{
    // Every generator joins the default patch as it is added, which is why a is active again
    // further down once that patch takes over.
    auto document = NewDocument();
    auto a = AddGenerator(*document, 0.5f);
    auto b = AddGenerator(*document, 0.5f);
    auto c = AddGenerator(*document, 0.5f);
    DocumentData& data = document->data();
    const PatchSource A(static_cast<Bus*>(a.get())), B(static_cast<Bus*>(b.get())), C(static_cast<Bus*>(c.get()));

    KRVPatch* ab = data.createPatch();
    KRVPatch* bc = data.createPatch();
    // The default patch counts as the first, so the three made here are "Patch 2", "Patch 3" and
    // "Patch 4".
    EXPECT_EQ(ab->name(), "Patch 2");
    EXPECT_EQ(data.createPatch()->name(), "Patch 4");
    data.setSource(A, ab, true);
    data.setSource(B, ab, true);
    data.setSource(B, bc, true);
    data.setSource(C, bc, true);

    data.setActivePatch(ab);
    EXPECT_TRUE(a->isActive());
    EXPECT_TRUE(b->isActive());
    EXPECT_FALSE(c->isActive());
    // Started once ab is active, so it sees only the switch to bc. That turns a off and c on; b is
    // in both patches and must not be announced.
    NotificationLog log({mn::kBusActivationChanged});
    data.setActivePatch(bc);
    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(log.entries()[0].object, a.get());
    EXPECT_EQ(log.entries()[1].object, c.get());
    EXPECT_FALSE(a->isActive());
    EXPECT_TRUE(b->isActive());
    EXPECT_TRUE(c->isActive());

    // Deleting the active patch makes the default patch active first.
    data.deletePatch(bc);
    EXPECT_EQ(data.activePatchIndex(), 0);
    EXPECT_TRUE(a->isActive());
    EXPECT_EQ(data.numPatches(), 3);
    // Deleting a patch before the active one keeps the active one.
    data.setActivePatch(data.patchAtIndex(2));
    data.deletePatch(ab);
    EXPECT_EQ(data.activePatchIndex(), 1);
    EXPECT_EQ(data.patchAtIndex(1)->name(), "Patch 4");
}

// The patch drawer lists a device-input bus's tracks one by one: a track added
// to such a bus is announced to the document's observers, with the track.
TEST_F(DocumentTest, AnAddedAudioTrackIsAnnouncedToTheDocument)
{
    auto document = NewDocument();
    auto inputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
    inputs->removeTracksForInput(true);
    inputs->addTrackWithNumChannels(1, true);
    auto audio = AudioInputBus::initWithDeviceProfile(*inputs, 0, document->firstMasterBus());
    document->addInputBus(audio);
    // Set up after the bus was added, so only the track added later is counted.
    NotificationLog log({kAudioTrackAddedNotification});
    std::uint64_t announced = 0;
    log.onPost([&](const korvo::app::Notification& n) {
        // The track travels as a number holding its address. If the entry is missing, announced
        // becomes 0, which can't equal the address of a real track and so fails the last check.
        const auto* track = n.userInfo ? n.userInfo->get<korvo::core::Number>(kNotificationTrackKey) : nullptr;
        announced = track ? track->uint64() : 0;
    });
    auto track = audio->addAudioTrackWithTrackConfig(*inputs->trackConfigAtIndex(0, true));
    ASSERT_TRUE(track);
    ASSERT_EQ(log.entries().size(), 1u);
    // The notification is posted on the document and not on the bus, so an observer of the
    // document hears it.
    EXPECT_EQ(log.entries()[0].object, document.get());
    EXPECT_EQ(announced, std::uint64_t(reinterpret_cast<std::uintptr_t>(track.get())));
}

TEST_F(DocumentTest, PatchMembershipOfTracks)
{
    auto document = NewDocument();
    auto inputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
    inputs->removeTracksForInput(true);
    inputs->addTrackWithNumChannels(1, true);
    auto audio = AudioInputBus::initWithDeviceProfile(*inputs, 0, document->firstMasterBus());
    document->addInputBus(audio);
    // The bus came with one track from this configuration; adding the same configuration again
    // gives it the second one the test needs.
    ASSERT_TRUE(audio->addAudioTrackWithTrackConfig(*inputs->trackConfigAtIndex(0, true)));
    ASSERT_EQ(audio->numTracks(), 2);
    auto generator = AddGenerator(*document, 0.5f);
    Track* first = audio->trackAtIndex(0).get();
    Track* second = audio->trackAtIndex(1).get();

    // A patch on its own, not one of the document's, so nothing here touches the activation of the
    // buses.
    KRVPatch patch("P");
    patch.addTrackToPatch(first);
    patch.addTrackToPatch(second);
    EXPECT_EQ(patch.numItems(), 2u);
    // The bus takes the place of its two separate tracks, so the count falls from 2 to 1. Its
    // tracks still count as members, and adding one of them again changes nothing.
    patch.addBusToPatch(audio.get());
    ASSERT_EQ(patch.numItems(), 1u);
    EXPECT_TRUE(patch.isSourceInPatch(PatchSource(first)));
    patch.addTrackToPatch(first);
    EXPECT_EQ(patch.numItems(), 1u);
    // A generator track joins through its bus.
    patch.addTrackToPatch(generator->trackAtIndex(0).get());
    EXPECT_EQ(patch.numItems(), 2u);
    EXPECT_TRUE(patch.isSourceInPatch(PatchSource(static_cast<Bus*>(generator.get()))));
    // One track of a member bus taken out: the other stays in by itself.
    patch.removeTrackFromPatch(first);
    EXPECT_FALSE(patch.isSourceInPatch(PatchSource(first)));
    EXPECT_TRUE(patch.isSourceInPatch(PatchSource(second)));
    EXPECT_FALSE(patch.isSourceInPatch(PatchSource(static_cast<Bus*>(audio.get()))));
}

} // namespace

namespace {

// A proposed name that is free is returned as it is. A taken one is replaced by "Bus" and a
// number, counted up from the number of send buses plus one until the name is free.
TEST_F(DocumentTest, SendBusNamesAreMadeUnique)
{
    auto document = NewDocument();
    auto first = document->addSendBusWithNumChannels(2, document->firstMasterBus());
    auto second = document->addSendBusWithNumChannels(2, document->firstMasterBus());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->name(), "Bus 1");
    EXPECT_EQ(second->name(), "Bus 2");
    // Leaves the names "Bus 1" and "Bus 3". With two buses the search starts at 3, so "Bus 2"
    // isn't offered although it is free again.
    second->setName("Bus 3");
    // "Bus 3" (send bus count + 1) is taken: the next one is "Bus 4".
    EXPECT_EQ(document->uniqueSendNameBasedOnProposedName("Bus 1"), "Bus 4");
    EXPECT_EQ(document->uniqueSendNameBasedOnProposedName("Reverb"), "Reverb");
    // Deleting a send bus takes it out of the engine.
    document->deleteSelectedTrack(first.get());
    EXPECT_EQ(document->sendBusCount(), 1);
    EXPECT_EQ(document->firstMasterBus()->getReturnMixer()->GetNumberStrips(), 1u);
}

} // namespace

namespace {

// A refused send bus must leave no entry in the document, no strip in the engine, no notification
// and no used-up number, so the next bus still becomes "Bus 1".
TEST_F(DocumentTest, ASendBusTheEngineRefusesLeavesNothingBehind)
{
    auto document = NewDocument();
    int announced = 0;
    auto observation = korvo::app::NotificationCenter::defaultCenter().observe(
        kDocumentBusAddNotification, document.get(), [&](const korvo::app::Notification&) { ++announced; });
    // Starts as ok, so the check for a failure holds only if the refused call wrote its status;
    // the successful call later has to set it back to ok.
    korvo::Status status = korvo::status::ok;
    // More channels than the session has: the engine makes no strip.
    EXPECT_EQ(document->addSendBusWithNumChannels(4096, document->firstMasterBus(), &status), nullptr);
    EXPECT_NE(status, korvo::status::ok);
    EXPECT_EQ(document->sendBusCount(), 0);
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(document->firstMasterBus()->getReturnMixer()->GetNumberStrips(), 0u);
    // The next bus is the first one.
    auto bus = document->addSendBusWithNumChannels(2, document->firstMasterBus(), &status);
    ASSERT_TRUE(bus);
    EXPECT_EQ(status, korvo::status::ok);
    EXPECT_EQ(bus->name(), "Bus 1");
    EXPECT_EQ(announced, 1);
}

// While another track remains, only the track asked for is removed; when the last one goes, the
// bus goes with it. The two cases are told apart by the notification posted.
TEST_F(DocumentTest, RemovingTheSideChainOfATrackTakesTheTrackOrTheWholeBus)
{
    auto document = NewDocument();
    auto chain = AddSideChain(*document);
    ASSERT_EQ(chain->numTracks(), 2);
    // The engine's tracks are fetched before anything is removed, because the indices into the bus
    // shift once its first track has gone.
    CAETrack* first = chain->inputTrackAtIndex(0)->itsTrack();
    CAETrack* second = chain->inputTrackAtIndex(1)->itsTrack();
    EXPECT_EQ(document->sideChainBusForTrack(first), chain.get());
    // A count taken beforehand, as the generator's own strip is in this mixer too; the check below
    // asks only for one strip fewer.
    const auto strips = document->firstMasterBus()->getTrackMixer()->GetNumberStrips();

    NotificationLog log({"KRV_DocumentSidechainTrackRemovalNotificaiton", "KRV_DocumentSidechainBusRemovalNotificaiton"});
    document->removeSideChainBusForTrack(first);
    EXPECT_EQ(log.names(), (std::vector<std::string>{"KRV_DocumentSidechainTrackRemovalNotificaiton"}));
    EXPECT_EQ(chain->numTracks(), 1);
    EXPECT_EQ(document->firstMasterBus()->getTrackMixer()->GetNumberStrips(), strips - 1);
    document->removeSideChainBusForTrack(second);
    EXPECT_EQ(log.count("KRV_DocumentSidechainBusRemovalNotificaiton"), 1u);
    EXPECT_EQ(document->data().sideChainBusCount(), 0);
    // What remains is the generator bus that AddSideChain made to carry the insert.
    EXPECT_EQ(document->inputBusCount(), 1);
    // What is left still saves and opens.
    ASSERT_TRUE(document->writeToFile(Path("left.trak")));
    document->stopSession();
    EXPECT_TRUE(Open(Path("left.trak")));
}

} // namespace
