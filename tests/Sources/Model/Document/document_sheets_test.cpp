// Buses added through the document's sheets (scripted) and from saved strips:
// each addition is heard or present, and every failed or cancelled one leaves
// the engine and the saved document exactly as they were.

#include "support/DocumentTestSupport.h"

#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/TrackConfiguration.h"
#include "Sources/Model/SourceEditors/AUConfigurationData.h"
#include "engine/CAEAUSource.h"
#include "engine/CAEReturnMixer.h"
#include "engine/CAESession.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "tests/support/units/TestUnits.h"

#include <algorithm>
#include <cmath>

namespace {

namespace core = korvo::core;
using namespace documenttest;

// The data an add-source sheet holds for a unit of one stereo element: one track.
std::shared_ptr<AUConfigurationData> OneTrackData()
{
    // Nothing here names a unit. The two Script methods below pair this data with a generator or
    // an instrument profile, so the same description serves both sheets.
    auto data = AUConfigurationData::init();
    auto profile = std::make_shared<AUChannelConfigurationProfile>();
    profile->addElementWithNumChannels(2);
    data->setProfile(profile);
    data->setTypeOfDataObject(AUConfigurationData::kTrack, 0, false);
    return data;
}

// Largest distance from zero, so a signal that only goes negative counts too: -0.5 and 0.25 give
// 0.5. An empty buffer gives 0, which fails any "is heard" check.
float Peak(const std::vector<float>& samples)
{
    float peak = 0;
    for (const float s : samples)
        peak = std::max(peak, std::fabs(s));
    return peak;
}

class DocumentSheetTest : public DocumentSession {
protected:
    void SetUp() override
    {
        // The base set-up runs first, so the answers written below cannot be overwritten by it.
        DocumentSession::SetUp();
        // Device inputs 0-1 in the add-inputs sheet, as a user would choose them.
        mServices.editAudioProfile = [](std::shared_ptr<AudioDeviceProfile> profile) {
            // Whatever input tracks the profile arrives with are dropped first, so the stereo one
            // added next is the only one the sheet hands back.
            profile->removeTracksForInput(true);
            profile->addTrackWithNumChannels(2, true);
            return profile;
        };
        // The name the audio input sheet returns. The first test looks for it on the new bus's
        // track.
        mServices.audioResult.userString = "Vocal";
    }

    // A generator answering the add-generator sheet with the DC unit.
    void ScriptGenerator(const korvo::au::ComponentDescription& unit)
    {
        // sourceResult is a single slot shared with ScriptInstrument: the later call wins, so
        // script right before the addition that should read it. The 2 here matches the channel
        // count in OneTrackData.
        mServices.sourceResult = {OneTrackData(), GeneratorProfile(unit, {2}), core::Color::calibratedRGB(1, 0, 0)};
    }
    void ScriptInstrument(const korvo::au::ComponentDescription& unit)
    {
        // This green is looked up again through the colour manager in the first test, so change
        // both together.
        mServices.sourceResult = {OneTrackData(), InstrumentProfile(unit, {2}), core::Color::calibratedRGB(0, 1, 0)};
    }
    // The AU strip of a DC generator bus at that level, made in a document of its own.
    core::Ref<core::MutableDictionary> DCStrip(float level)
    {
        // A separate document keeps the bus made here out of the bus counts and snapshots of the
        // document under test.
        auto donor = NewDocument();
        auto bus = AddGenerator(*donor, level);
        core::Ref<core::MutableDictionary> strip;
        // EXPECT, because a gtest ASSERT returns void and cannot be used in a function that
        // returns a value. After a failed copy the test is marked failed but still goes on with
        // whatever strip holds.
        EXPECT_EQ(bus->auSource()->CopyAUStripDictionary(strip), 0);
        donor->stopSession();
        return strip;
    }
};

// Runs each way of adding a bus on a fresh, empty document, then checks the notification, the
// change count, the session state and, where sound is expected, the rendered output.
TEST_F(DocumentSheetTest, EachAdditionIsPresentAndTheFirstSourceStartsTheSession)
{
    struct Case {
        const char* name;
        std::function<void(TrackDocument&)> add;
        const char* kind; // the kind of input bus added, or "send"
        bool heard;
    };
    const std::vector<Case> cases = {
        {"instrument",
         [this](TrackDocument& d) {
             // The answer has to be in place before the add call, because the sheet is answered
             // from it while that call runs.
             ScriptInstrument(korvo::testunits::instrument);
             d.addMidiTrack();
         },
         "MIDI", false},
        {"generator",
         [this](TrackDocument& d) {
             ScriptGenerator(korvo::testunits::dc);
             d.addAUSource();
         },
         "AU", true},
        {"audio input", [](TrackDocument& d) { d.addAudioTrack(); }, "Audio", true},
        {"strip", [this](TrackDocument& d) { EXPECT_EQ(d.addStrip(DCStrip(0.5f).get()), 0); },
         "AU", true},
        {"send bus",
         [this](TrackDocument& d) {
             // Name, colour and channel count, in that order. The single channel differs from the
             // stereo used elsewhere, so the check on numChannels below shows that the sheet's
             // value was taken.
             mServices.sendResult = {"Reverb", core::Color::calibratedRGB(0, 0, 1), 1};
             d.addSendTrack();
         },
         "send", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 1 accepts a sheet and 0 cancels it.
        mServices.sheetAnswer = 1;
        // The fixture is shared by all the rows, and the send row compares the whole list, so
        // entries from earlier rows must go.
        mServices.sheetsShown.clear();
        auto document = NewDocument();
        ASSERT_TRUE(document);
        const auto before = Snapshot(*document);
        // The log has to exist before the addition, or the notification would be missed.
        bustest::NotificationLog log({"KRV_DocumentBusAddNotification"});
        const int changes = document->changeCount();
        // Gives the audio input row something to hear: 0.25 is well above the 0.1 the peak check
        // asks for.
        mDevice->device().injectInput(0, std::vector<float>(4096, 0.25f));
        c.add(*document);
        EXPECT_TRUE(mAlerts.alerts.empty());
        EXPECT_NE(Snapshot(*document), before);
        const auto& posted = log.entries();
        // Only notifications from this document are counted. The strip row builds its strip in a
        // donor document while the log is listening, and a bus added there must not count here.
        EXPECT_EQ(std::count_if(posted.begin(), posted.end(), [&](const auto& e) { return e.object == document.get(); }),
                  1);
        EXPECT_GT(document->changeCount(), changes);
        // Compared as std::string, since == on two const char pointers would compare addresses
        // instead of text.
        if (std::string(c.kind) == "send") {
            ASSERT_EQ(document->sendBusCount(), 1);
            // The entry recorded for the sheet reads "Bus 1", while the bus ends up as "Reverb":
            // the scripted name is applied once the sheet has been answered.
            EXPECT_EQ(mServices.sheetsShown, std::vector<std::string>{"send Bus 1"});
            EXPECT_EQ(document->firstMasterBus()->getReturnMixer()->GetNumberStrips(), 1u);
            SendBus* send = document->sendBusAtIndex(0);
            EXPECT_EQ(send->name(), "Reverb");
            EXPECT_EQ(send->numChannels(), 1);
            // A send bus brings no source of its own, so unlike the input buses it leaves the
            // session stopped.
            EXPECT_FALSE(document->isSessionRunning());
        } else {
            // ASSERT, because the lines below take the bus at index 0 and need it to exist.
            ASSERT_EQ(document->inputBusCount(), 1);
            InputBus* bus = document->inputBusAtIndex(0);
            EXPECT_EQ(bus->typeString(), c.kind);
            EXPECT_GT(Snapshot(*document).nodes, before.nodes);
            EXPECT_TRUE(document->isSessionRunning());
            EXPECT_EQ(document->data().patchAtIndex(0)->numItems(), 1u);
            // The instrument row is not rendered: no note is sent to it here, so silence would
            // prove nothing.
            if (c.heard) {
                EXPECT_GT(Peak(Render(*document)), 0.1f);
            }
        }
        if (std::string(c.name) == "audio input") {
            EXPECT_EQ(document->inputBusAtIndex(0)->trackAtIndex(0)->name(), "Vocal");
        }
        if (std::string(c.name) == "instrument") {
            // A colour other than the scheme's is kept as the bus's own.
            EXPECT_TRUE(mColors.manager().colorForObject(*document->inputBusAtIndex(0)).sameRGB(
                core::Color::calibratedRGB(0, 1, 0)));
        }
        document->stopSession();
        mDocuments.clear();
    }
}

// Starts each row from a document that already plays one generator, so a failed addition has a
// running session and an existing bus that it could disturb.
TEST_F(DocumentSheetTest, FailedAndCancelledAdditionsLeaveTheSessionAsItWas)
{
    struct Case {
        const char* name;
        std::function<void(TrackDocument&)> add;
        // How many alerts the row should raise. A unit that cannot be made tells the user once;
        // the cancelled sheets, the audio input rows and the strip rows stay silent.
        std::size_t alerts;
    };
    // The type is a valid one, but no unit is expected under this subtype, so the failure comes
    // after the sheet was accepted. The instrument description below works the same way.
    const korvo::au::ComponentDescription nowhere{korvo::au::componentType::generator, korvo::fourcc("none"),
                                                  korvo::fourcc("krvt")};
    const korvo::au::ComponentDescription noInstrument{korvo::au::componentType::musicDevice, korvo::fourcc("none"),
                                                       korvo::fourcc("krvt")};
    const std::vector<Case> cases = {
        {"instrument cancelled",
         [this](TrackDocument& d) {
             ScriptInstrument(korvo::testunits::instrument);
             // The loop sets the answer to 1 before calling add, so a row that cancels must set 0
             // in here and not earlier.
             mServices.sheetAnswer = 0;
             d.addMidiTrack();
         },
         0},
        {"instrument refused",
         [&, this](TrackDocument& d) {
             ScriptInstrument(noInstrument);
             d.addMidiTrack();
         },
         1},
        {"generator cancelled",
         [this](TrackDocument& d) {
             ScriptGenerator(korvo::testunits::dc);
             mServices.sheetAnswer = 0;
             d.addAUSource();
         },
         0},
        {"generator refused",
         [&, this](TrackDocument& d) {
             ScriptGenerator(nowhere);
             d.addAUSource();
         },
         1},
        {"audio input cancelled",
         [this](TrackDocument& d) {
             mServices.sheetAnswer = 0;
             d.addAudioTrack();
         },
         0},
        {"audio input without inputs",
         [this](TrackDocument& d) {
             // The sheet is accepted but returns a profile with no input tracks. That counts as
             // nothing to add: no bus and no alert.
             mServices.editAudioProfile = [](std::shared_ptr<AudioDeviceProfile> profile) {
                 profile->removeTracksForInput(true);
                 return profile;
             };
             d.addAudioTrack();
         },
         0},
        {"audio input the engine refuses",
         [this](TrackDocument& d) {
             mServices.editAudioProfile = [](std::shared_ptr<AudioDeviceProfile> profile) {
                 profile->removeTracksForInput(true);
                 // The sheet accepts a range that the engine then turns down, so this row covers
                 // undoing the work after the user's part went through.
                 profile->addTrack(TrackConfiguration::trackConfigurationWithRangeFrom(0, 9), true);
                 return profile;
             };
             d.addAudioTrack();
         },
         0},
        {"send bus cancelled",
         [this](TrackDocument& d) {
             mServices.sheetAnswer = 0;
             d.addSendTrack();
         },
         0},
        {"strip that is not a strip",
         [](TrackDocument& d) {
             // A string object where a strip dictionary is expected. The refusal is reported
             // through the returned status, not through an alert.
             const auto text = core::String::create("strip");
             EXPECT_NE(d.addStrip(text.get()), 0);
         },
         0},
        {"strip whose second track fails",
         [this](TrackDocument& d) {
             // Rewrites a valid strip so that only its second entry is bad. The first track can
             // then be made before the failure, and the snapshot matches only if that track is
             // taken away again.
             auto strip = DCStrip(0.5f);
             auto strips = strip->get<core::Array>("strips")->mutableCopy();
             // A copy of its own, so that changing the element ID leaves the first entry as it
             // was.
             auto second = strips->get<core::Dictionary>(0)->mutableCopy();
             // The unit behind this strip is described with one element, number 0, so element 1
             // gives the second track nothing to connect to.
             second->set("source elementID", core::Number::fromSInt64(1));
             strips->append(second);
             strip->set("strips", strips);
             EXPECT_NE(d.addStrip(strip.get()), 0);
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier rows change both the answer and the profile editor, so both are put back to the
        // accepting set-up before every row.
        mServices.sheetAnswer = 1;
        mServices.editAudioProfile = [](std::shared_ptr<AudioDeviceProfile> profile) {
            profile->removeTracksForInput(true);
            profile->addTrackWithNumChannels(2, true);
            return profile;
        };
        mAlerts.alerts.clear();
        auto document = NewDocument();
        ASSERT_TRUE(document);
        AddGenerator(*document, 0.5f);
        // Taken after the generator is added, so the comparison covers that bus and its nodes as
        // well as the absence of new ones.
        const auto before = Snapshot(*document);
        const std::int64_t buses = document->inputBusCount();
        c.add(*document);
        EXPECT_EQ(mAlerts.alerts.size(), c.alerts);
        // Compares the whole recorded state. The bus counts below check the document's own lists
        // separately.
        EXPECT_EQ(Snapshot(*document), before);
        EXPECT_EQ(document->inputBusCount(), buses);
        EXPECT_EQ(document->sendBusCount(), 0);
        document->stopSession();
        mDocuments.clear();
    }
}

// A cancelled "Add Bus..." sheet used to leave its return strip in the
// session: saved, it came back as an extra send bus at the next open.
TEST_F(DocumentSheetTest, CancelledSendSheetDoesNotComeBackAsASendBusWhenReopened)
{
    auto document = NewDocument();
    AddGenerator(*document, 0.5f);
    mServices.sheetAnswer = 0;
    document->addSendTrack();
    // Cancelled twice, so that leftovers would add up and a second attempt is shown to work from
    // the state the first one left.
    document->addSendTrack();
    // Checks the live mixer before saving. The reopened document then checks the same thing
    // through the file.
    EXPECT_EQ(document->firstMasterBus()->getReturnMixer()->GetNumberStrips(), 0u);
    ASSERT_TRUE(document->writeToFile(Path("cancelled.trak")));
    document->stopSession();
    auto reopened = Open(Path("cancelled.trak"));
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->sendBusCount(), 0);
}

// A strip's "name" entry becomes the bus name, and a strip without one gets "Strip". The second
// half checks what the side-chain editor's two answers do to the change count.
TEST_F(DocumentSheetTest, StripNamesAndTheSideChainEditorsEnd)
{
    auto document = NewDocument();
    auto named = DCStrip(0.25f);
    named->set("name", core::String::create("Pad"));
    ASSERT_EQ(document->addStrip(named.get()), 0);
    auto unnamed = DCStrip(0.25f);
    unnamed->remove("name");
    ASSERT_EQ(document->addStrip(unnamed.get()), 0);
    ASSERT_EQ(document->inputBusCount(), 2);
    EXPECT_EQ(document->inputBusAtIndex(0)->name(), "Pad");
    EXPECT_EQ(document->inputBusAtIndex(1)->name(), "Strip");
    // The strips' tracks belong to their buses: the document saves and opens again.
    ASSERT_TRUE(document->writeToFile(Path("strips.trak")));

    // A reference into the open document, used only until the session is stopped below.
    Track& track = *document->inputBusAtIndex(0)->trackAtIndex(0);
    const CAAudioUnit unit;
    for (const int answer : {0, 1}) {
        mServices.sheetAnswer = answer;
        const int changes = document->changeCount();
        document->editSideChainsForTrack(track, unit);
        // Cancelling adds no change and accepting adds exactly one: from a count of 5, answer 0
        // leaves 5 and answer 1 gives 6. The count is read again on every pass.
        EXPECT_EQ(document->changeCount(), changes + answer);
    }
    document->stopSession();
    EXPECT_TRUE(Open(Path("strips.trak")));
}

TEST_F(DocumentSheetTest, ASheetEndingAfterItsDocumentClosedDoesNothing)
{
    // Held sheets do not finish during the add call. Their ending is kept in pendingSheetEnd for
    // the test to run later.
    mServices.holdSheets = true;
    mServices.sheetAnswer = 1;
    ScriptGenerator(korvo::testunits::dc);
    for (const bool send : {false, true}) {
        SCOPED_TRACE(send ? "send bus" : "generator");
        auto document = NewDocument();
        AddGenerator(*document, 0.5f);
        if (send)
            document->addSendTrack();
        else
            document->addAUSource();
        // Shows that the sheet really is still open. Without a held ending, the call below would
        // have nothing to run.
        ASSERT_TRUE(mServices.pendingSheetEnd);
        document->stopSession();
        // Both the fixture's list and the local pointer must let go of the document. If either
        // kept it, the sheet would end with its document still there and the case would not be
        // tested.
        mDocuments.clear();
        document.reset();
        mServices.pendingSheetEnd();
        // Cleared so that the next pass cannot meet the ASSERT above with this pass's ending.
        mServices.pendingSheetEnd = nullptr;
        EXPECT_TRUE(mAlerts.alerts.empty());
    }
}

} // namespace

namespace {

// A send bus that never joins the document, because the engine made no strip
// for it or its sheet was cancelled, leaves nothing of what making it set up:
// no colour-manager entry, and the console's send meters off again (they
// stayed on). The test session's engine refuses a strip only for more
// channels than it has, which the sheet never asks for: that refusal is shown
// through the bus made without a sheet, which goes the same way.
TEST_F(DocumentSheetTest, AddSendTrackLeavesNoColourEntryOrSendMetersWhenItsBusIsNotAdded)
{
    struct Case {
        const char* name;
        std::function<void(TrackDocument&)> add;
        // Sheets expected during the failing step: none for the direct call, one for the cancelled
        // sheet.
        std::size_t sheets;
    };
    const Case cases[] = {
        {"the engine refuses the strip",
         [](TrackDocument& d) {
             // Starts as ok, so the error checked two lines down can only have been written by the
             // call.
             korvo::Status status = korvo::status::ok;
             EXPECT_EQ(d.addSendBusWithNumChannels(4096, d.firstMasterBus(), &status), nullptr);
             EXPECT_NE(status, korvo::status::ok);
         },
         0},
        {"the sheet is cancelled",
         [this](TrackDocument& d) {
             mServices.sheetAnswer = 0;
             d.addSendTrack();
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = NewDocument();
        ASSERT_TRUE(document);
        // Read once the document exists, so anything its creation registered is already in the
        // baseline.
        const std::size_t clients = mColors.manager().numberOfClients();
        const CAEReturnMixer& returns = *document->firstMasterBus()->getReturnMixer();
        // Metering must be off at the start, or the checks after the failure and after the success
        // would say nothing about the additions.
        ASSERT_FALSE(returns.IsInputMeteringEnabled());
        mServices.sheetsShown.clear();
        c.add(*document);
        EXPECT_EQ(mServices.sheetsShown.size(), c.sheets);
        EXPECT_EQ(document->sendBusCount(), 0);
        EXPECT_EQ(mColors.manager().numberOfClients(), clients);
        EXPECT_FALSE(returns.IsInputMeteringEnabled());
        // The bus made for the next sheet is the first one again, and stays.
        mServices.sheetAnswer = 1;
        mServices.sendResult = {"Reverb", core::Color::calibratedRGB(0, 0, 1), 2};
        document->addSendTrack();
        ASSERT_EQ(document->sendBusCount(), 1);
        // Exactly one more than before the failed attempt. An entry left behind by that attempt
        // would make it two.
        EXPECT_EQ(mColors.manager().numberOfClients(), clients + 1);
        // The counterpart to the check above: a send bus that does join turns the meters on, so
        // their being off after a failure is not simply how they always are.
        EXPECT_TRUE(returns.IsInputMeteringEnabled());
        document->stopSession();
        mDocuments.clear();
    }
}

} // namespace
