// The session dictionary and the per-unit state dictionary: what is written,
// what reads back, and how saved data of unknown origin is refused.

#include "engine/CAEAUManager.h"
#include "engine/CAEAUSource.h"
#include "engine/CAESession.h"
#include "engine/CAESessionOutput.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "engine/utility/CAPropertyListForms.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/core/Log.h"
#include "platform/core/PropertyList.h"
#include "platform/units/GMInstrument.h"
#include "platform/units/MatrixMixer.h"
#include "tests/engine/support/SessionTestSupport.h"
#include "tests/platform/lv2/Lv2TestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace korvo;
using core::Ref;
using Scope = korvo::au::Scope;

// Saves whole sessions and single units into property-list dictionaries, restores from them, and
// compares the result with what was saved. Most round trips also pass through the XML text form,
// since that is what a document holds. A test first creates the session, then adds nodes or
// tracks, and only then saves or restores; the fixture's helpers work on that one session. The
// refusal tests feed tables of damaged data to the same restore calls, and expect a status code, a
// log line and nothing left behind.
std::set<std::string> Keys(const core::Dictionary* dict)
{
    std::set<std::string> keys;
    if (dict)
        for (const auto& [key, value] : dict->entries())
            keys.insert(key);
    return keys;
}

// Gives a dictionary that a test can alter while the saved one keeps its entries. A value that
// does not cast to a dictionary yields an empty one, so the result can be written to at once.
Ref<core::MutableDictionary> Mutable(const core::Value* value)
{
    const auto* dict = core::valueCast<core::Dictionary>(value);
    return dict ? dict->mutableCopy() : core::MutableDictionary::create();
}

// The session, its configuration and the device come from the base class. Helpers that return a
// value check with EXPECT, because gtest's ASSERT macros return from the function and so compile
// only in void ones.
class SessionPropertyList : public sessiontest::SessionOnVirtualDevice {
protected:
    // A node of the component fed by a new DC generator (one connection into
    // its input element 0).
    CAAudioUnit FedNode(const au::ComponentDescription& description)
    {
        CAAudioUnit dc, unit;
        EXPECT_EQ(mSession->AddNode(CAComponentDescription(testunits::dc), dc), 0);
        EXPECT_EQ(mSession->AddNode(CAComponentDescription(description), unit), 0);
        // This connection is what makes SaveAUState write a "connections" entry for input element
        // 0; a node left unconnected is saved without that key.
        EXPECT_EQ(mSession->ConnectNodeInput(dc, 0, unit, 0), 0);
        EXPECT_EQ(mSession->UpdateGraph(true), 0);
        return unit;
    }

    static testunits::StateUnit& State(const CAAudioUnit& unit)
    {
        // The cast is unchecked, so pass only units opened from testunits::stateful.
        return *static_cast<testunits::StateUnit*>(unit.GetAudioUnit());
    }

    Ref<core::MutableDictionary> SaveSession()
    {
        Ref<core::MutableDictionary> saved;
        EXPECT_EQ(mSession->Save(saved), 0);
        return saved;
    }

    // A stereo track on a new DC generator.
    CAETrack* NewTrack()
    {
        CAEAUSource* source = nullptr;
        EXPECT_EQ(mSession->GetAUSourceManager()->AddSource(CAComponent(CAComponentDescription(testunits::dc), nullptr),
                                                            &source),
                  0);
        CAETrack* track = nullptr;
        const std::uint32_t channels = 2;
        // After a failed AddSource there is nothing to put a track on: the failure is already
        // recorded and the function returns null, which is why callers assert the track before
        // using it.
        if (source) {
            EXPECT_EQ(mSession->GetTrackMixer()->AddTracksForSource(source, 1, &channels, &track), 0);
        }
        return track;
    }

    // The session saved, written out and read back, restored on the device
    // in its place and started as a reopened document starts it.
    void Reopen()
    {
        Ref<core::MutableDictionary> saved = SaveSession();
        Ref<core::Value> document = core::readXmlPropertyList(core::writeXmlPropertyList(*saved));
        // Every track or insert pointer taken from the old session dies here. Callers fetch them
        // again from the new session's track mixer after Reopen returns.
        CAESession::Dispose(mSession);
        // Cleared so that a refused document does not leave the member pointing at the disposed
        // session.
        mSession = nullptr;
        // A fatal failure leaves only this helper, not the test that called it, so callers wrap
        // Reopen in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(CAESession::CreateFromDictionary(document.get(), &mSession), 0);
        StartSession();
    }

    // A strip's figure for its insert: the insert's latency now, in frames.
    std::uint32_t Frames(const CAAudioUnit& insert) const
    {
        // Adding 0.5 before the truncating cast rounds to the nearest frame: 0.005 s at 44100 Hz
        // is 220.5 frames and counts as 221.
        return std::uint32_t(insert.GetLatency() * mSession->GetFormat().mSampleRate + 0.5);
    }
};

// -- Latency of restored inserts --------------------------------------------------------------------

// An LV2 plug-in tells its latency from a control output, which it writes only
// once it runs: after a reopening, that comes after its strip was restored.
// The strip counts it all the same, as the live strip did, and so does the
// processing latency that the session tells its device.
TEST_F(SessionPropertyList, ARestoredPlugInThatReportsItsLatencyOnceRunningCountsAsTheLiveOneDid)
{
    const au::Component* limiter = lv2::test::componentFor(lv2::test::x42LimiterStereo);
    ASSERT_TRUE(limiter) << "scripts/setup.sh installs it";
    ASSERT_EQ(CreateSession({2}), 0);
    CAETrack* track = NewTrack();
    ASSERT_TRUE(track);
    ASSERT_EQ(track->InsertEffect(0, CAComponent(limiter), 2), 0);
    StartSession();
    // Read only after StartSession, since the plug-in has no latency to report before it has run.
    const std::uint32_t live = track->GetLatency();
    // With a latency of 0 the comparisons after the reopening would pass even if the restored
    // insert were never counted.
    ASSERT_GT(live, 0u);
    EXPECT_EQ(live, Frames(*track->GetInsert(0)));
    // The session has a single track with a single insert, so its processing latency is that
    // strip's figure.
    EXPECT_EQ(mSession->GetProcessingLatency(), live);

    ASSERT_NO_FATAL_FAILURE(Reopen());
    // Looked up again because the earlier track pointer went with the disposed session.
    const CAETrack* reopened = mSession->GetTrackMixer()->GetTrack(0);
    ASSERT_TRUE(reopened);
    ASSERT_EQ(reopened->GetNumberInserts(), 1u);
    EXPECT_EQ(reopened->GetLatency(), live);
    EXPECT_EQ(mSession->GetProcessingLatency(), live);
}

// A plug-in that reports another latency from its run (a look-ahead limiter
// given a longer look-ahead) tells it on the render thread: the strip and the
// device's processing latency take it on the main run loop.
TEST_F(SessionPropertyList, ALatencyAPlugInReportsWhileRenderingAfterARestoreReachesItsStripAndTheDevice)
{
    const au::Component* limiter = lv2::test::componentFor(lv2::test::swhLookaheadVariable);
    ASSERT_TRUE(limiter) << "scripts/setup.sh installs it";
    ASSERT_EQ(CreateSession({2}), 0);
    CAETrack* track = NewTrack();
    ASSERT_TRUE(track);
    ASSERT_EQ(track->InsertEffect(0, CAComponent(limiter), 2), 0);
    ASSERT_NO_FATAL_FAILURE(Reopen());
    const CAETrack* reopened = mSession->GetTrackMixer()->GetTrack(0);
    ASSERT_TRUE(reopened);
    const CAAudioUnit& insert = *reopened->GetInsert(0);
    const std::uint32_t before = reopened->GetLatency();
    // The strip and the plug-in have to agree before the change; otherwise a later match would not
    // show that the new figure travelled.
    ASSERT_EQ(before, Frames(insert));

    // Twice: what the plug-in reported while initialised may still be on its
    // way to the session at the first change, not at the second.
    constexpr au::ParameterID kLookahead = 1; // the "delay_s" port, in seconds
    std::uint32_t previous = before;
    for (float seconds : {0.25f, 0.5f}) {
        SCOPED_TRACE(seconds);
        ASSERT_EQ(insert.GetAudioUnit()->setParameter(kLookahead, Scope::global, 0, seconds), 0);
        // The new look-ahead reaches the latency output only when the plug-in runs, so one cycle
        // is rendered before the figure is read.
        ASSERT_NO_FATAL_FAILURE(Cycle());
        const std::uint32_t reported = Frames(insert);
        // If the plug-in still told the old latency, the wait below would succeed at once without
        // anything having been passed on.
        ASSERT_NE(reported, previous) << "the plug-in reported no other latency";
        // The strip is updated from the main run loop, not by the render call, so the loop has to
        // be pumped until the figure arrives.
        EXPECT_TRUE(sessiontest::PumpUntil([&] { return reopened->GetLatency() == reported; }))
            << reopened->GetLatency() << " frames, the plug-in reports " << reported;
        EXPECT_EQ(mSession->GetProcessingLatency(), reported);
        previous = reported;
    }
}

// The same seconds of latency are another number of frames at another rate.
TEST_F(SessionPropertyList, StripLatenciesFollowARateChange)
{
    ASSERT_EQ(CreateSession({2}), 0);
    CAETrack* track = NewTrack();
    ASSERT_TRUE(track);
    ASSERT_EQ(track->InsertEffect(0, CAComponent(CAComponentDescription(testunits::latent), nullptr), 2), 0);
    StartSession();
    // The exact product is 220.5 frames, so this also pins the rounding: plain truncation would
    // give 220.
    EXPECT_EQ(track->GetLatency(), 221u); // 0.005 s at 44.1 kHz

    ASSERT_EQ(mDevice->setNominalSampleRate(48000), 0);
    // The device's new rate gets to the session through the run loop; reading the latency straight
    // after setting the rate could still give the old count.
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return mSession->GetFormat().mSampleRate == 48000; }));
    // 0.005 s × 48000 Hz is exactly 240 frames.
    EXPECT_EQ(track->GetLatency(), 240u);
    EXPECT_EQ(mSession->GetProcessingLatency(), 240u);
}

// -- The per-unit dictionary ---------------------------------------------------------------------

TEST_F(SessionPropertyList, UnitStateCarriesStateBypassAndParameterMappingsToAnotherUnit)
{
    ASSERT_EQ(CreateSession({2}), 0);
    CAAudioUnit original = FedNode(testunits::stateful);
    State(original).setText("saved text");
    original.SetBypass(true);
    au::ParameterMIDIMapping mapping;
    mapping.scope = std::uint32_t(Scope::global);
    mapping.parameterID = testunits::param::amount;
    mapping.status = 0xB0;
    mapping.data1 = 7;
    ASSERT_EQ(original.SetProperty(au::property::addParameterMIDIMapping, Scope::global, 0, &mapping, sizeof mapping),
              0);

    Ref<core::MutableDictionary> saved;
    ASSERT_EQ(mSession->SaveAUState(original, saved, true), 0);
    // The whole key set is compared, so an extra key written by a later change fails here as much
    // as a missing one.
    EXPECT_EQ(Keys(saved.get()),
              (std::set<std::string>{"aupreset", "bypass", "connections", "midi param mappings"}));
    const core::Array* connections = saved->get<core::Array>("connections");
    ASSERT_TRUE(connections);
    ASSERT_EQ(connections->count(), 1u);
    const auto* element = connections->get<core::Dictionary>(0);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->get<core::Number>("element ID")->sint32(), 0);
    // Scope 1 is the input scope, where FedNode made its connection; the output scope is saved as
    // 2.
    EXPECT_EQ(element->get<core::Number>("scope")->sint32(), 1);
    EXPECT_TRUE(element->get<core::Dictionary>("format"));

    // Through the text form a document takes, onto a fresh unit.
    Ref<core::Value> reread = core::readXmlPropertyList(core::writeXmlPropertyList(*saved));
    // Fed like the original, so the copy has a connected input element 0 for the saved format to
    // apply to.
    CAAudioUnit copy = FedNode(testunits::stateful);
    ASSERT_EQ(mSession->RestoreAUState(copy, reread.get()), 0);
    EXPECT_EQ(State(copy).text(), "saved text");
    EXPECT_TRUE(copy.GetBypass());
    // Room for four mappings although one is expected: the call sets size to the bytes it wrote,
    // so a duplicated mapping would show as a larger size below.
    au::ParameterMIDIMapping restored[4];
    std::uint32_t size = sizeof restored;
    ASSERT_EQ(copy.GetProperty(au::property::allParameterMIDIMappings, Scope::global, 0, restored, &size), 0);
    ASSERT_EQ(size, sizeof mapping);
    EXPECT_EQ(restored[0].status, 0xB0);
    EXPECT_EQ(restored[0].data1, 7);

    // "bypass" 0 takes the bypass off again.
    Ref<core::MutableDictionary> unbypassed = Mutable(reread.get());
    unbypassed->set("bypass", core::Number::fromSInt32(0));
    // The copy is still bypassed from the restore above, so a restore that skipped a zero value
    // would leave it on and fail the next check.
    ASSERT_EQ(mSession->RestoreAUState(copy, unbypassed.get()), 0);
    EXPECT_FALSE(copy.GetBypass());
}

// Of a saved format of 44.1 kHz, one channel, big-endian, only the channel count is to survive:
// the rate becomes the session's 48 kHz and the byte order the native one.
TEST_F(SessionPropertyList, SavedElementFormatRestoresAtTheSessionRateInNativeByteOrder)
{
    // Has to be set before CreateSession, which builds the session from this configuration.
    mConfig.sampleRate = 48000;
    ASSERT_EQ(CreateSession({2}), 0);
    CAAudioUnit unit = FedNode(testunits::anyToSame);

    CAStreamBasicDescription saved(korvo::canonicalFormat(44100, 1));
    saved.mFormatFlags |= 2; // big-endian
    DictionaryRef format;
    ASSERT_EQ(SaveStreamFormat(saved, format), 0);
    // The state is put together by hand, one "connections" entry for output element 0, because the
    // session itself would not save a foreign rate or byte order.
    Ref<core::MutableDictionary> element = core::MutableDictionary::create();
    element->set("element ID", core::Number::fromSInt32(0));
    element->set("scope", core::Number::fromSInt32(2));
    element->set("format", format);
    Ref<core::MutableArray> connections = core::MutableArray::create();
    connections->append(element);
    Ref<core::MutableDictionary> state = core::MutableDictionary::create();
    state->set("connections", connections);

    ASSERT_EQ(mSession->RestoreAUState(unit, state.get()), 0);
    CAStreamBasicDescription now;
    ASSERT_EQ(unit.GetFormat(Scope::output, 0, now), 0);
    EXPECT_EQ(now.mSampleRate, 48000);
    EXPECT_EQ(now.mChannelsPerFrame, 1u);
    // Bit 2 is the big-endian flag set on the saved format above.
    EXPECT_EQ(now.mFormatFlags & 2u, 0u);
}

// The General MIDI instrument makes its second output (the reverb's) only
// when its state switches the internal reverb off; it does not take the
// element count. Its saved state came back on one output, and the second
// output's format was refused.
TEST_F(SessionPropertyList, AUnitWhoseOutputsFollowItsStateRestoresAllItsSavedOutputs)
{
    mConfig.sampleRate = 48000;
    ASSERT_EQ(CreateSession({2}), 0);
    const CAComponentDescription gm(units::GMInstrument::componentDescription);
    CAAudioUnit original, mixer;
    ASSERT_EQ(mSession->AddNode(gm, original), 0);
    // Zero switches the internal reverb off, which is what brings the second output into being;
    // the connection from output 1 below depends on it.
    std::uint32_t internalReverb = 0;
    ASSERT_EQ(original.SetProperty(au::property::usesInternalReverb, Scope::global, 0, &internalReverb,
                                   sizeof internalReverb),
              0);
    ASSERT_EQ(mSession->AddNode(CAComponentDescription(units::MatrixMixer::componentDescription), mixer), 0);
    // The mixer needs its second input element before anything can be connected to it.
    ASSERT_EQ(mixer.SetElementCount(Scope::input, 2), 0);
    ASSERT_EQ(mSession->ConnectNodeInput(original, 0, mixer, 0), 0);
    // Both outputs are connected so that both get an entry in the saved "connections", hence the
    // count of 2 below.
    ASSERT_EQ(mSession->ConnectNodeInput(original, 1, mixer, 1), 0);
    Ref<core::MutableDictionary> saved;
    ASSERT_EQ(mSession->SaveAUState(original, saved, false), 0);
    ASSERT_TRUE(saved->get<core::Array>("connections"));
    EXPECT_EQ(saved->get<core::Array>("connections")->count(), 2u);

    // Through the text form, onto a fresh instrument in its default state (one output).
    Ref<core::Value> reread = core::readXmlPropertyList(core::writeXmlPropertyList(*saved));
    CAAudioUnit copy;
    ASSERT_EQ(mSession->AddNode(gm, copy), 0);
    std::uint32_t outputs = 0;
    ASSERT_EQ(copy.GetElementCount(Scope::output, &outputs), 0);
    // Shows that the fresh instrument really starts with one output, so the two found after the
    // restore come from the saved state.
    ASSERT_EQ(outputs, 1u);
    // Order matters inside this call: the unit's own state must be applied before the element
    // formats, because output 1 does not exist until the reverb is switched off.
    ASSERT_EQ(mSession->RestoreAUState(copy, reread.get()), 0);
    ASSERT_EQ(copy.GetElementCount(Scope::output, &outputs), 0);
    EXPECT_EQ(outputs, 2u);
    std::uint32_t size = sizeof internalReverb;
    // Set to the opposite of the expected value, so that the 0 checked below has to have been
    // written by GetProperty.
    internalReverb = 1;
    ASSERT_EQ(copy.GetProperty(au::property::usesInternalReverb, Scope::global, 0, &internalReverb, &size), 0);
    EXPECT_EQ(internalReverb, 0u);
    for (std::uint32_t element : {0u, 1u}) {
        SCOPED_TRACE(element);
        CAStreamBasicDescription format;
        // For element 1 this is the format that used to be refused when the output was not there
        // yet.
        ASSERT_EQ(copy.GetFormat(Scope::output, element, format), 0);
        EXPECT_EQ(format.mChannelsPerFrame, 2u);
        EXPECT_EQ(format.mSampleRate, 48000);
    }
}

// A missing "connections" key is a normal state of an unconnected node, not damage: the save
// leaves it out and the restore has to accept that.
TEST_F(SessionPropertyList, UnitSavedWithoutConnectionsRestores)
{
    ASSERT_EQ(CreateSession({2}), 0);
    CAAudioUnit source;
    ASSERT_EQ(mSession->AddNode(CAComponentDescription(testunits::stateful), source), 0);
    State(source).setText("alone");
    Ref<core::MutableDictionary> saved;
    ASSERT_EQ(mSession->SaveAUState(source, saved, false), 0);
    EXPECT_FALSE(saved->contains("connections"));

    CAAudioUnit copy;
    ASSERT_EQ(mSession->AddNode(CAComponentDescription(testunits::stateful), copy), 0);
    EXPECT_EQ(mSession->RestoreAUState(copy, saved.get()), 0);
    EXPECT_EQ(State(copy).text(), "alone");
}

TEST_F(SessionPropertyList, UnitOutsideTheGraphIsNotSaved)
{
    ASSERT_EQ(CreateSession({2}), 0);
    CAAudioUnit bare;
    // Opened directly and not through AddNode, so the session has no node for this unit.
    ASSERT_EQ(CAAudioUnit::Open(CAComponent(testunits::stateful.type, testunits::stateful.subType,
                                            testunits::stateful.manufacturer),
                                bare),
              0);
    Ref<core::MutableDictionary> saved;
    EXPECT_NE(mSession->SaveAUState(bare, saved, true), 0);
    // A refused save must not hand back a half-filled dictionary; the reference stays null.
    EXPECT_FALSE(saved);
}

TEST_F(SessionPropertyList, MalformedUnitStateIsRefusedWithALogLineAndNoElementsAdded)
{
    ASSERT_EQ(CreateSession({2}), 0);
    CAAudioUnit unit = FedNode(testunits::anyDynamic);
    // Taken before any case runs and compared once after the last, so an element added by any
    // refused state along the way would show.
    std::uint32_t inputsBefore = 0, outputsBefore = 0;
    ASSERT_EQ(unit.GetElementCount(Scope::input, &inputsBefore), 0);
    ASSERT_EQ(unit.GetElementCount(Scope::output, &outputsBefore), 0);

    // Apart from the placeholder for the channel count this describes one 32-bit channel, 4 bytes
    // per frame, so that the cases for element ID and scope carry a plausible format.
    const std::string format = "<key>format</key><dict><key>sample rate</key><real>44100</real>"
                               "<key>format</key><integer>1819304813</integer><key>format flags</key>"
                               "<integer>41</integer><key>packet bytes</key><integer>4</integer>"
                               "<key>frame packets</key><integer>1</integer><key>frame bytes</key>"
                               "<integer>4</integer><key>frame channels</key><integer>%CH%</integer>"
                               "<key>channel bits</key><integer>32</integer></dict>";
    auto element = [&](const std::string& id, const std::string& scope, const std::string& channels) {
        std::string f = format;
        // The 4 is the length of "%CH%". The replacement is made in a copy, so the template keeps
        // its placeholder for the next call.
        f.replace(f.find("%CH%"), 4, channels);
        // An empty id or scope leaves out the key together with its value: element("",
        // "<integer>1</integer>", "1") gives an entry with a scope and a format but no element ID.
        return "<dict>" + (id.empty() ? "" : "<key>element ID</key>" + id) +
               (scope.empty() ? "" : "<key>scope</key>" + scope) + f + "</dict>";
    };
    struct Case {
        const char* what;
        std::string xml;
        Status expected;
    };
    // Each entry damages one thing. The codes differ on purpose: a format that is not a dictionary
    // gives -50, the other cases give -1.
    const Case cases[] = {
        {"not a dictionary", "<array/>", -1},
        {"connections not an array", "<dict><key>connections</key><dict/></dict>", -1},
        {"element without element ID",
         "<dict><key>connections</key><array>" + element("", "<integer>1</integer>", "1") + "</array></dict>", -1},
        {"element without scope",
         "<dict><key>connections</key><array>" + element("<integer>0</integer>", "", "1") + "</array></dict>", -1},
        {"a million elements",
         "<dict><key>connections</key><array>" + element("<integer>1000000</integer>", "<integer>1</integer>", "1") +
             "</array></dict>",
         -1},
        {"element -1",
         "<dict><key>connections</key><array>" + element("<integer>-1</integer>", "<integer>2</integer>", "1") +
             "</array></dict>",
         -1},
        {"scope 3",
         "<dict><key>connections</key><array>" + element("<integer>0</integer>", "<integer>3</integer>", "1") +
             "</array></dict>",
         -1},
        {"a million channels",
         "<dict><key>connections</key><array>" + element("<integer>0</integer>", "<integer>1</integer>", "1000000") +
             "</array></dict>",
         -1},
        {"format not a dictionary",
         "<dict><key>connections</key><array><dict><key>element ID</key><integer>0</integer><key>scope</key>"
         "<integer>1</integer><key>format</key><string>x</string></dict></array></dict>",
         -50},
        {"midi not a dictionary", "<dict><key>midi</key><array/></dict>", -1},
        {"midi param mappings not a dictionary", "<dict><key>midi param mappings</key><string>x</string></dict>", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<core::Value> value = core::readXmlPropertyList("<plist version=\"1.0\">" + c.xml + "</plist>");
        // The XML itself has to parse, so that the refusal comes from RestoreAUState and not from
        // the reader.
        ASSERT_TRUE(value);
        // Made anew for each case, so that the refusal found in it is this case's own.
        core::LogCapture log;
        EXPECT_EQ(mSession->RestoreAUState(unit, value.get()), c.expected);
        EXPECT_TRUE(log.contains("refused"));
    }
    std::uint32_t inputs = 0, outputs = 0;
    ASSERT_EQ(unit.GetElementCount(Scope::input, &inputs), 0);
    ASSERT_EQ(unit.GetElementCount(Scope::output, &outputs), 0);
    EXPECT_EQ(inputs, inputsBefore);
    EXPECT_EQ(outputs, outputsBefore);
}

// -- The session dictionary ---------------------------------------------------------------------

TEST_F(SessionPropertyList, PlainSessionSavesOnlyWhatItHasAndNamesItsDevice)
{
    // The counts 2 and 6 add up to the 8 output channels checked below.
    ASSERT_EQ(CreateSession({2, 6}), 0);
    Ref<core::MutableDictionary> saved = SaveSession();
    // Parts the session does not have must be absent altogether, not written as empty entries.
    EXPECT_EQ(Keys(saved.get()), (std::set<std::string>{"audio device used", "output stage", "track mixer"}));

    const auto* device = saved->get<core::Dictionary>("audio device used");
    ASSERT_TRUE(device);
    EXPECT_EQ(Keys(device), (std::set<std::string>{"audio device uid", "in channels", "io num frames", "name",
                                                   "out channels", "out channels map"}));
    EXPECT_EQ(device->get<core::String>("audio device uid")->utf8(), mDevice->uid());
    EXPECT_EQ(device->get<core::String>("name")->utf8(), mDevice->name());
    EXPECT_EQ(device->get<core::Number>("io num frames")->sint32(), 512);
    EXPECT_EQ(device->get<core::Number>("in channels")->sint32(), 0);
    EXPECT_EQ(device->get<core::Number>("out channels")->sint32(), 8);
    const auto* map = device->get<core::Array>("out channels map");
    ASSERT_TRUE(map);
    // Without a map set by the test, the saved one is the identity: entry i holds i, for every
    // output channel.
    ASSERT_EQ(map->count(), 8u);
    for (std::uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(map->get<core::Number>(i)->sint32(), std::int32_t(i));
}

TEST_F(SessionPropertyList, SessionComesBackOnItsDeviceWithTheSameGraphAndDictionary)
{
    ASSERT_EQ(CreateSession({2, 6}), 0);
    // Swaps channels 0 with 1 and 6 with 7. Being different from the identity, it cannot be
    // matched by a restore that ignores the saved map. The setter gets a bare pointer without a
    // count, so there must be one entry for each of the 8 channels.
    std::vector<std::int32_t> map = {1, 0, 2, 3, 4, 5, 7, 6};
    ASSERT_EQ(mSession->SetOutputChannelMap(map.data()), 0);
    Ref<core::MutableDictionary> saved = SaveSession();
    const auto connections = sessiontest::Connections(*mSession);

    Ref<core::Value> document = core::readXmlPropertyList(core::writeXmlPropertyList(*saved));
    CAESession* restored = nullptr;
    // The first session is not disposed of before this, so both exist at the same time and can be
    // compared.
    ASSERT_EQ(CAESession::CreateFromDictionary(document.get(), &restored), 0);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->GetOutputDevice(), mDevice->id());
    EXPECT_EQ(restored->GetFormat().mChannelsPerFrame, 8u);
    EXPECT_EQ(restored->GetOutputChannelMap(), map);
    EXPECT_EQ(sessiontest::Connections(*restored), connections);
    Ref<core::MutableDictionary> again;
    EXPECT_EQ(restored->Save(again), 0);
    // Saving what was restored has to give an equal dictionary; otherwise a document would change
    // each time it is opened and saved.
    EXPECT_TRUE(core::equal(again.get(), saved.get()));
    // This session is held only by the local pointer, not by the fixture's member, so the test
    // disposes of it itself.
    CAESession::Dispose(restored);
}

TEST_F(SessionPropertyList, DeviceIsFoundByTheGivenOrSavedUIDOrElseTheDefaultIsUsed)
{
    ASSERT_EQ(CreateSession({2}), 0);
    Ref<core::MutableDictionary> saved = SaveSession();
    auto& system = device::DeviceSystem::shared();

    Ref<core::MutableDictionary> unknown = saved->mutableCopy();
    // Only the device entry is copied and altered, then put into a copy of the session dictionary,
    // so everything but the UID stays as saved.
    Ref<core::MutableDictionary> device = Mutable(saved->get("audio device used"));
    device->set("audio device uid", core::String::create("no such device"));
    unknown->set("audio device used", device);
    CAESession* session = nullptr;
    ASSERT_EQ(CAESession::CreateFromDictionary(unknown.get(), &session), 0);
    // An unknown UID is no reason to refuse the document: the session opens on the system's
    // default output instead.
    EXPECT_EQ(session->GetOutputDevice(), system.defaultOutputDevice());
    CAESession::Dispose(session);

    // A UID given by the caller wins over the saved one.
    session = nullptr;
    Ref<core::String> uid = core::String::create(mDevice->uid());
    // The dictionary still carries the unknown UID, so this also shows that a bad saved UID does
    // no harm when the caller names a device.
    ASSERT_EQ(CAESession::CreateFromDictionary(unknown.get(), &session, uid.get()), 0);
    EXPECT_EQ(session->GetOutputDevice(), mDevice->id());
    CAESession::Dispose(session);
}

TEST_F(SessionPropertyList, BadSessionDataIsRefusedWithACodeAndALogLineAndNoSession)
{
    ASSERT_EQ(CreateSession({2}), 0);
    // The base for the cases below, each of which changes or removes one entry in a copy of it.
    Ref<core::MutableDictionary> good = SaveSession();
    auto without = [&](const char* key) {
        Ref<core::MutableDictionary> d = good->mutableCopy();
        d->remove(key);
        return Ref<core::Value>(d);
    };
    auto with = [&](const char* key, Ref<core::Value> value) {
        Ref<core::MutableDictionary> d = good->mutableCopy();
        d->set(key, value);
        return Ref<core::Value>(d);
    };
    // An output stage asking for more buses than a session can carry.
    Ref<core::MutableDictionary> hugeStage = Mutable(good->get("output stage"));
    Ref<core::MutableArray> manyBuses = core::MutableArray::create();
    // One bus more than the limit, so the check is tried right at its edge.
    for (std::uint32_t i = 0; i < CAESessionOutput::kMaxBuses + 1; ++i)
        manyBuses->append(core::Number::fromSInt32(2));
    hugeStage->set("channels", manyBuses);
    // A map of a million entries: only the session's channels are read.
    Ref<core::MutableDictionary> longMap = Mutable(good->get("audio device used"));
    Ref<core::MutableArray> entries = core::MutableArray::create();
    // Unlike the other altered dictionaries this one is expected to be accepted, with status 0: a
    // map that is too long is read only as far as needed.
    for (std::uint32_t i = 0; i < 1000000; ++i)
        entries->append(core::Number::fromSInt32(std::int32_t(i)));
    longMap->set("out channels map", entries);
    Ref<core::MutableDictionary> badMap = Mutable(good->get("audio device used"));
    Ref<core::MutableArray> strings = core::MutableArray::create();
    // The map is still an array, so the wrong type is found only when its entry is read as a
    // number.
    strings->append(core::String::create("left"));
    badMap->set("out channels map", strings);

    // A document nested far deeper than any session.
    std::string deep = "<plist version=\"1.0\">";
    // Opens 5000 dictionaries, puts an empty one innermost and closes them all again. The XML is
    // well formed, so its depth is the only thing wrong with it.
    for (int i = 0; i < 5000; ++i)
        deep += "<dict><key>track mixer</key>";
    deep += "<dict/>";
    for (int i = 0; i < 5000; ++i)
        deep += "</dict>";
    deep += "</plist>";

    struct Case {
        const char* what;
        Ref<core::Value> data;
        Status expected;
    };
    // The first two entries pass on whatever the reader returned, without checking it, so
    // CreateFromDictionary has to cope with the outcome of failed parsing too.
    const Case cases[] = {
        {"truncated XML", core::readXmlPropertyList(core::writeXmlPropertyList(*good).substr(0, 200)), -1},
        {"deep nesting", core::readXmlPropertyList(deep), -1},
        {"not a dictionary", core::Array::create(), -1},
        {"no track mixer", without("track mixer"), -1},
        {"no output stage", without("output stage"), -1},
        {"no audio device used", without("audio device used"), -1},
        {"track mixer of the wrong type", with("track mixer", core::String::create("x")), -1},
        {"output stage of the wrong type", with("output stage", core::Array::create()), -1},
        {"too many buses", with("output stage", hugeStage), -1},
        {"a map entry that is not a number", with("audio device used", badMap), -1},
        {"a long map", with("audio device used", longMap), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core::LogCapture log;
        // Starts as null in each case, so a pointer left over from an accepted document cannot
        // hide a missing result.
        CAESession* session = nullptr;
        EXPECT_EQ(CAESession::CreateFromDictionary(c.data.get(), &session), c.expected);
        if (c.expected == 0) {
            EXPECT_TRUE(session);
        } else {
            EXPECT_FALSE(session);
            EXPECT_TRUE(log.contains("refused"));
        }
        // Also reached after a refusal, when the session is null, so Dispose has to accept a null
        // pointer.
        CAESession::Dispose(session);
    }
}

} // namespace
