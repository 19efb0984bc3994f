// Track sources and their managers: adding and removing generators,
// instruments and side-chain sources with their renumbering, refusals, output
// elements for new tracks, activation following the tracks, instrument audio
// inputs, and the saved list with restores that fail cleanly.
#include "engine/CAEAUManager.h"

#include "engine/CAEAUSource.h"
#include "engine/CAEAudioInputManager.h"
#include "engine/CAEAudioSource.h"
#include "engine/CAESession.h"
#include "engine/CAESynthManager.h"
#include "engine/CAESynthSource.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "engine/UnitConnectionInfo.h"
#include "support/SessionTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using korvo::Status;
using korvo::au::Scope;
namespace au = korvo::au;
namespace core = korvo::core;
namespace status = korvo::status;
namespace testunits = korvo::testunits;

// Only the three codes that identify a component are carried over; nothing else in the description
// reaches the CAComponent.
CAComponent Component(const au::ComponentDescription& d) { return CAComponent(d.type, d.subType, d.manufacturer); }

// Fixture for every test here. The helpers go through mSession, so a test has to call
// CreateSession before it uses any of them. They check with EXPECT, which records a failure but
// lets the test run on.
class SourceManagersTest : public sessiontest::SessionOnVirtualDevice {
protected:
    void SetUp() override
    {
        SessionOnVirtualDevice::SetUp();
        // Four input channels, numbered 0 to 3. The audio input tests count on this width:
        // channels 2 and 3 are a valid pair, while a pair starting at 3 runs past the end.
        mConfig.inputStreams = {4};
    }

    // Tests take this count as a baseline and compare it after an operation, which shows whether a
    // unit was left in the graph or taken out by mistake.
    std::uint32_t Nodes() const { return mSession->GetGraph()->nodeCount(); }
    CAEAUManager& Generators() { return *mSession->GetAUSourceManager(); }
    CAESynthManager& Synths() { return *mSession->GetSynthManager(); }

    // Returns null if the manager refuses the component, since the pointer starts null and the
    // EXPECT does not stop the test.
    CAEAUSource* AddGenerator(const au::ComponentDescription& d = testunits::dc)
    {
        CAEAUSource* source = nullptr;
        EXPECT_EQ(Generators().AddSource(Component(d), &source), status::ok);
        return source;
    }
    CAESynthSource* AddInstrument()
    {
        CAESynthSource* source = nullptr;
        EXPECT_EQ(Synths().AddSynthSource(Component(testunits::instrument), &source), status::ok);
        return source;
    }
    // The element is the output element of the source that feeds the new track, not a position in
    // the mixer.
    CAETrack* AddTrack(CAETrackSource* source, std::uint32_t element)
    {
        CAETrack* track = nullptr;
        EXPECT_EQ(mSession->GetTrackMixer()->AddTrack(source, element, &track), status::ok);
        return track;
    }
    // The cast is unchecked, so pass only a source made from testunits::instrument. Any other unit
    // would be read as the wrong type.
    static testunits::InstrumentUnit* Instrument(const CAETrackSource* source)
    {
        return static_cast<testunits::InstrumentUnit*>(source->GetUnit().GetAudioUnit());
    }
};

TEST_F(SourceManagersTest, AddingAndRemovingRenumbersTheSourcesAndTakesTheirNodes)
{
    ASSERT_EQ(CreateSession({2}), status::ok);
    const std::uint32_t nodes = Nodes();

    // Each manager makes sources of its own type only.
    CAEAUSource* refused = nullptr;
    // The component type decides: the instrument is refused by the generator manager and the
    // generator by the synth manager. Both calls share one pointer, so its staying null shows that
    // neither wrote a source.
    EXPECT_EQ(Generators().AddSource(Component(testunits::instrument), &refused), status::generalFailure);
    EXPECT_EQ(Synths().AddSource(Component(testunits::dc), &refused), status::generalFailure);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(Nodes(), nodes);

    CAEAUSource* first = AddGenerator();
    CAEAUSource* second = AddGenerator(testunits::sine);
    CAEAUSource* third = AddGenerator();
    // Each source brings exactly one node while it has no tracks.
    EXPECT_EQ(Nodes(), nodes + 3);
    EXPECT_EQ(Generators().FindSourceForUnit(second->GetUnit()), second);
    EXPECT_TRUE(mSession->IsManagerSource(&Generators(), second->GetUnit()));

    // The call takes the address of the pointer and clears it on success, so the caller is not
    // left holding the removed source.
    ASSERT_EQ(Generators().RemoveSource(&second), status::ok);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(Nodes(), nodes + 2);
    ASSERT_EQ(Generators().GetNumberSources(), 2u);
    EXPECT_EQ(Generators().GetSource(0), first);
    EXPECT_EQ(Generators().GetSource(1), third);
    // The third source moved from index 2 to 1 to close the gap. Index 2 is now one past the end,
    // and asking for it gives null.
    EXPECT_EQ(third->GetIndex(), 1u);
    EXPECT_EQ(Generators().GetSource(2), nullptr);

    // Only its own sources are removed.
    CAESynthSource* instrument = AddInstrument();
    // An instrument source converts to the base pointer, so the compiler accepts the call below
    // and the manager has to refuse it at run time.
    CAEAUSource* asGenerator = instrument;
    EXPECT_EQ(Generators().RemoveSource(&asGenerator), status::generalFailure);
    EXPECT_EQ(Synths().GetAUSource(0), instrument);
    EXPECT_EQ(AsSynthSource(Synths().GetSource(0)), instrument);
    // Index 0 here holds a generator, so the null comes from the type check in AsSynthSource and
    // not from an empty slot.
    EXPECT_EQ(AsSynthSource(Generators().GetSource(0)), nullptr);
    EXPECT_NE(instrument->GetMIDIInput(), nullptr);
}

TEST_F(SourceManagersTest, AFailedRemovalPutsTheSourceBackWhereItWas)
{
    ASSERT_EQ(CreateSession({2}), status::ok);
    AddGenerator();
    CAEAUSource* middle = AddGenerator();
    CAEAUSource* last = AddGenerator();
    AddTrack(middle, 0);
    // A track the track mixer does not hold: its removal fails.
    auto stray = std::make_unique<CAETrack>(mSession->GetTrackMixer());
    // This attaches the track to the source alone, bypassing the mixer. The unique_ptr still owns
    // the track, so it has to be detached again before the test ends.
    middle->AddTrack(stray.get());
    const std::uint32_t nodes = Nodes();

    CAEAUSource* removing = middle;
    // A failed removal must leave everything as it was: the caller's pointer, the order of the
    // list, the indexes on both sides of the gap, the node count and the manager's claim on the
    // unit.
    EXPECT_EQ(Generators().RemoveSource(&removing), status::generalFailure);
    EXPECT_EQ(removing, middle);
    EXPECT_EQ(Generators().GetSource(1), middle);
    EXPECT_EQ(middle->GetIndex(), 1u);
    EXPECT_EQ(last->GetIndex(), 2u);
    EXPECT_EQ(Nodes(), nodes);
    EXPECT_TRUE(mSession->IsManagerSource(&Generators(), middle->GetUnit()));

    // With the stray track gone the same call succeeds, so the earlier failure left the source in
    // a state that can still be removed.
    middle->RemoveTrack(stray.get());
    ASSERT_EQ(Generators().RemoveSource(&removing), status::ok);
    EXPECT_EQ(last->GetIndex(), 1u);
    // The count falls by one, the generator's own node, although the source also had a track on
    // element 0.
    EXPECT_EQ(Nodes(), nodes - 1);
}

TEST_F(SourceManagersTest, FindsTheOutputElementANewTrackCanUse)
{
    ASSERT_EQ(CreateSession({2}), status::ok);
    // The dc generator's outputs are dynamic (at most 8 channels in all); the
    // sine generator's are fixed.
    CAEAUSource* dynamic = AddGenerator(testunits::dc);
    CAEAUSource* fixed = AddGenerator(testunits::sine);
    // Both units start from a stereo element 0. The widths in the table below are chosen against
    // that, so changing it changes the expected elements.
    for (CAEAUSource* source : {dynamic, fixed}) {
        CAAudioUnit unit = source->GetUnit();
        ASSERT_EQ(unit.SetNumberChannels(Scope::output, 0, 2), status::ok);
    }

    // An expected value of -1 means that no element can be offered; 0 is the existing element and
    // 1 is one that would have to be added.
    struct Case {
        const char* what;
        CAEAUSource* source;
        bool elementZeroFeedsATrack;
        std::uint32_t channels;
        std::int32_t expected;
    };
    // The limit of eight is tested from both sides. With two channels in use on element 0, six
    // more make eight and fit on a new element 1, while seven make nine and give -1. The fixed
    // unit cannot grow, so a wrong width or a used element leaves it nothing to offer.
    const Case cases[] = {
        {"free stereo element", dynamic, false, 2, 0},
        {"free element of another width: a new one", dynamic, false, 1, 1},
        {"used element: a new one within the limit", dynamic, true, 6, 1},
        {"used element: beyond the limit", dynamic, true, 7, -1},
        {"fixed scope, free element", fixed, false, 2, 0},
        {"fixed scope, other width", fixed, false, 1, -1},
        {"fixed scope, every element used", fixed, true, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAETrack* track = c.elementZeroFeedsATrack ? AddTrack(c.source, 0) : nullptr;
        // 99 is no valid answer, so a call that forgot to write its result would show up. Finding
        // no element is reported through -1 with an ok status, not as an error.
        std::int32_t element = 99;
        EXPECT_EQ(c.source->FindFreeOutputElement(c.channels, &element), status::ok);
        EXPECT_EQ(element, c.expected);
        // The track has to go before the next case, because later rows expect element 0 to be free
        // again.
        if (track) {
            ASSERT_EQ(mSession->GetTrackMixer()->RemoveTrack(track), status::ok);
        }
    }

    // The built-in General MIDI instrument picks its own element.
    CAESynthSource* gm = nullptr;
    ASSERT_EQ(Synths().AddSynthSource(CAComponent(componentType::musicDevice, korvo::fourcc("dls "),
                                                  au::builtInManufacturer),
                                      &gm),
              status::ok);
    std::int32_t element = 99;
    // This is the same ok status and -1 that a full fixed scope gives above, so a caller cannot
    // tell the two situations apart from the result alone.
    EXPECT_EQ(gm->FindFreeOutputElement(2, &element), status::ok);
    EXPECT_EQ(element, -1);
}

TEST_F(SourceManagersTest, ActivityFollowsTheTracksWhileTheGraphRuns)
{
    ASSERT_EQ(CreateSession({2}), status::ok);
    CAEAUSource* generator = AddGenerator();
    const std::uint32_t channels[] = {2, 2};
    CAETrack* tracks[2] = {};
    // Two stereo tracks on one source are needed to show that activity depends on all of its
    // tracks together.
    ASSERT_EQ(mSession->GetTrackMixer()->AddTracksForSource(generator, 2, channels, tracks), status::ok);
    EXPECT_FALSE(generator->IsActive()); // stopped

    StartSession();
    EXPECT_TRUE(generator->IsActive());
    // One track is still audible, so the source has to keep running. Only when the second is muted
    // too does it go inactive, and unmuting either one would be enough to wake it; here it is the
    // second.
    ASSERT_EQ(tracks[0]->SetMute(true), status::ok);
    EXPECT_TRUE(generator->IsActive());
    ASSERT_EQ(tracks[1]->SetMute(true), status::ok);
    EXPECT_FALSE(generator->IsActive());
    ASSERT_EQ(tracks[1]->SetMute(false), status::ok);
    EXPECT_TRUE(generator->IsActive());
    // The second track is still unmuted at this point, so it is the stop itself that turns the
    // source off.
    ASSERT_EQ(mSession->Stop(), status::ok);
    EXPECT_FALSE(generator->IsActive());
}

TEST_F(SourceManagersTest, ActivatingPrimesATracklessSourceAndResetsOneWithTracks)
{
    ASSERT_EQ(CreateSession({2}), status::ok);
    CAESynthSource* trackless = AddInstrument();
    CAESynthSource* withTrack = AddInstrument();
    // The two instruments differ only in this track, which is what decides between priming and
    // resetting below.
    AddTrack(withTrack, 0);

    // While stopped, activating renders nothing.
    ASSERT_EQ(trackless->SetActive(true), status::ok);
    EXPECT_EQ(Instrument(trackless)->cycles(), 0u);

    StartSession();
    // Read after the start and compared relatively, so cycles rendered by starting the session do
    // not matter. The exact counts below need the device to render nothing between the two
    // readings.
    const std::uint32_t before = Instrument(trackless)->cycles();
    ASSERT_EQ(trackless->SetActive(true), status::ok);
    EXPECT_EQ(Instrument(trackless)->cycles(), before + 1); // one slice of silence
    const std::uint32_t fed = Instrument(withTrack)->cycles();
    // A source with a track gets its render calls through the graph. Priming it here would add a
    // cycle of its own, which the unchanged count rules out.
    ASSERT_EQ(withTrack->SetActive(true), status::ok);
    EXPECT_EQ(Instrument(withTrack)->cycles(), fed); // reset, not rendered
}

TEST_F(SourceManagersTest, ASideChainSourceGoesWithItsTracksAndLeavesItsInsert)
{
    ASSERT_EQ(CreateSession({2}), status::ok);
    CAEAUSource* generator = AddGenerator();
    CAETrack* owner = AddTrack(generator, 0);
    ASSERT_EQ(owner->InsertEffect(0, Component(testunits::anyDynamic), 2, 2), status::ok);
    CAAudioUnit insert = *owner->GetInsert(0);
    const std::uint32_t outputs[] = {2, 2};
    // This gives the insert a second stereo output. Element 1 is the one that feeds the side-chain
    // track further down.
    ASSERT_EQ(insert.ConfigureDynamicScope(Scope::output, 2, outputs, mSession->GetFormat().mSampleRate),
              status::ok);

    CAEAUManager& sideChains = *mSession->GetSideChainManager();
    CAEAUSource* refused = nullptr;
    // The generator's unit is not an insert, which is a general failure. The insert offered with
    // the wrong track is a real one but belongs to another owner, and that is a bad argument.
    EXPECT_EQ(sideChains.AddSideChainSource(owner, generator->GetUnit(), &refused), status::generalFailure);
    CAEAUSource* stranger = AddGenerator(testunits::sine);
    CAETrack* other = AddTrack(stranger, 0);
    EXPECT_EQ(sideChains.AddSideChainSource(other, insert, &refused), status::badArgument);
    EXPECT_EQ(refused, nullptr);

    CAEAUSource* sideChain = nullptr;
    ASSERT_EQ(sideChains.AddSideChainSource(owner, insert, &sideChain), status::ok);
    EXPECT_EQ(sideChain->GetOwnerTrack(), owner);
    // The side-chain source is used like any other track source, but its element 1 is an output of
    // the owner's insert.
    CAETrack* fed = AddTrack(sideChain, 1);
    ASSERT_NE(fed, nullptr);
    UnitConnectionInfo* info = nullptr;
    // The caller owns the returned list and has to delete it. It holds one entry because only one
    // track is fed so far.
    ASSERT_EQ(sideChain->GetOutputConnections(&info), status::ok);
    ASSERT_EQ(info->GetCount(), 1u);
    EXPECT_EQ(info->GetEntry(0)->mKind, UnitConnectionInfo::kTrack);
    EXPECT_EQ(info->GetEntry(0)->mElement, 1u);
    EXPECT_EQ(info->GetEntry(0)->mTrack, fed);
    delete info;

    // Its reference names the owner track and the insert.
    core::Ref<core::MutableDictionary> reference;
    // The second argument is the source element and comes back as the element ID. The track index
    // is 0 because the owner was the first track added, and the effect index is 0 for its insert
    // slot.
    ASSERT_EQ(sideChain->SaveReference(reference, 1), status::ok);
    EXPECT_EQ(reference->get<core::Number>("source elementID")->sint32(), 1);
    EXPECT_EQ(reference->get<core::Number>("track index")->sint32(), 0);
    EXPECT_EQ(reference->get<core::Number>("effect index")->sint32(), 0);

    // The track mixer refuses the fed track while the manager holds its source;
    // removing the source takes the track along and keeps the insert.
    EXPECT_EQ(mSession->GetTrackMixer()->RemoveTrack(fed), status::generalFailure);
    const std::uint32_t nodes = Nodes();
    const std::uint32_t strips = mSession->GetTrackMixer()->GetNumberStrips();
    ASSERT_EQ(sideChains.RemoveSource(&sideChain), status::ok);
    EXPECT_EQ(sideChains.GetNumberSources(), 0u);
    EXPECT_EQ(mSession->GetTrackMixer()->GetNumberStrips(), strips - 1);
    // The node count stays the same because the unit belongs to the owner's insert. Taking its
    // node out here would break the owner track's chain.
    EXPECT_EQ(Nodes(), nodes);
    EXPECT_EQ(owner->GetNumberInserts(), 1u);
}

TEST_F(SourceManagersTest, InstrumentAudioInputsComeFromDeviceChannels)
{
    ASSERT_EQ(CreateSession({2}), status::ok);
    CAESynthSource* instrument = AddInstrument();
    CAEAudioInputManager& inputs = *mSession->GetAudioInputManager();

    // The arguments are the first device channel, the number of channels and the input element of
    // the instrument.
    ASSERT_EQ(instrument->AddAudioInput(0, 2, 0), status::ok);
    ASSERT_EQ(instrument->GetNumberAudioInputs(), 1u);
    CAEAudioSource* device = AsAudioSource(instrument->GetAudioInput(0)->source);
    ASSERT_NE(device, nullptr);
    // The input manager's source records the unit it feeds, so the link can be followed from
    // either end.
    EXPECT_TRUE(device->GetConsumer() == instrument->GetUnit());
    EXPECT_TRUE(mSession->IsElementConnected(instrument->GetUnit(), Scope::input, 0));
    UnitConnectionInfo* info = nullptr;
    ASSERT_EQ(instrument->GetInputConnections(&info), status::ok);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->GetCount(), 1u);
    EXPECT_EQ(info->GetEntry(0)->mSource, device);
    EXPECT_EQ(info->GetEntry(0)->mStartChannel, 0u);
    EXPECT_EQ(info->GetEntry(0)->mNumChannels, 2u);
    delete info;

    // An element already fed, one of another width, and channels the device
    // lacks: refused, and no device source stays behind.
    EXPECT_EQ(instrument->AddAudioInput(2, 2, 0), status::generalFailure);
    EXPECT_EQ(instrument->AddAudioInput(2, 1, 1), status::generalFailure);
    EXPECT_EQ(instrument->AddAudioInput(3, 2, 1), status::badArgument);
    EXPECT_EQ(inputs.GetNumberSources(), 1u);

    ASSERT_EQ(instrument->RemoveAudioInput(0), status::ok);
    EXPECT_EQ(instrument->GetNumberAudioInputs(), 0u);
    EXPECT_EQ(inputs.GetNumberSources(), 0u);
    EXPECT_FALSE(mSession->IsElementConnected(instrument->GetUnit(), Scope::input, 0));
    // Removing an input that is no longer there counts as success, so the call can be repeated
    // without a check first.
    EXPECT_EQ(instrument->RemoveAudioInput(0), status::ok);
}

TEST_F(SourceManagersTest, SavedSourcesRestoreIntoAnotherSession)
{
    ASSERT_EQ(CreateSession({2}), status::ok);
    core::Ref<core::MutableArray> untouched = core::MutableArray::create();
    // Starting from a known array makes the check meaningful: if even an empty list were written,
    // the reference would point to a different object.
    core::Ref<core::MutableArray> out = untouched;
    ASSERT_EQ(Generators().SaveSources(out), status::ok);
    EXPECT_EQ(out, untouched); // an empty manager writes nothing

    CAEAUSource* generator = AddGenerator(testunits::sine);
    generator->SetName(core::String::create("Drone").get());
    AddGenerator();
    CAESynthSource* instrument = AddInstrument();
    // Starting at channel 2 instead of 0 lets the restored start channel be told apart from a
    // default value.
    ASSERT_EQ(instrument->AddAudioInput(2, 2, 0), status::ok);

    core::Ref<core::MutableArray> generators, synths;
    ASSERT_EQ(Generators().SaveSources(generators), status::ok);
    ASSERT_EQ(Synths().SaveSources(synths), status::ok);
    ASSERT_EQ(generators->count(), 2u);
    const core::Dictionary* saved = generators->get<core::Dictionary>(0);
    ASSERT_NE(saved, nullptr);
    EXPECT_TRUE(saved->contains("unit"));
    EXPECT_EQ(saved->get<core::String>("name")->utf8(), "Drone");
    // Inputs are stored under their element number written as text, so element 0 is found under
    // the key "0".
    const core::Dictionary* savedInputs = synths->get<core::Dictionary>(0)->get<core::Dictionary>("inputs");
    ASSERT_NE(savedInputs, nullptr);
    const core::Dictionary* entry = savedInputs->get<core::Dictionary>("0");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->get<core::Dictionary>("audio source")->get<core::Number>("start channel")->sint32(), 2);

    // The AU-strip form has neither the name nor the inputs.
    core::Ref<core::MutableDictionary> stripForm;
    // The second argument selects the AU-strip form; false gives the full form that a restore of
    // the source needs.
    ASSERT_EQ(instrument->Save(stripForm, true), status::ok);
    EXPECT_FALSE(stripForm->contains("inputs"));

    // This ends the first session, so the source pointers taken above must not be used any more.
    // The saved arrays are held by their own references and survive.
    TearDown();
    SetUp();
    ASSERT_EQ(CreateSession({2}), status::ok);
    ASSERT_EQ(Generators().RestoreSources(generators.get()), status::ok);
    ASSERT_EQ(Synths().RestoreSources(synths.get()), status::ok);
    ASSERT_EQ(Generators().GetNumberSources(), 2u);
    EXPECT_EQ(Generators().GetSource(0)->GetName()->utf8(), "Drone");
    // The sine generator was added before the dc one, so finding it at index 0 shows that the
    // order of the list is kept.
    EXPECT_EQ(Generators().GetSource(0)->GetUnit().Desc().componentSubType, testunits::sine.subType);
    EXPECT_EQ(Generators().GetSource(1)->GetIndex(), 1u);
    CAESynthSource* restored = AsSynthSource(Synths().GetSource(0));
    ASSERT_NE(restored, nullptr);
    ASSERT_EQ(restored->GetNumberAudioInputs(), 1u);
    const CAEAudioSource* device = AsAudioSource(restored->GetAudioInput(0)->source);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetStartChannel(), 2u);
    EXPECT_EQ(device->GetNumberChannels(), 2u);

    // A restore into a manager that holds sources, or from something else than
    // an array, is refused.
    EXPECT_EQ(Synths().RestoreSources(synths.get()), status::generalFailure);
    // The refusal neither drops the source already held nor adds a second copy of it.
    EXPECT_EQ(Synths().GetNumberSources(), 1u);
    // A fresh manager holds no sources, so this refusal can only come from being given a
    // dictionary where an array is expected.
    CAEAUManager empty(mSession);
    EXPECT_EQ(empty.RestoreSources(saved), status::generalFailure);
}

TEST_F(SourceManagersTest, AFailedRestoreLeavesNoUnitBehind)
{
    ASSERT_EQ(CreateSession({2}), status::ok);
    CAESynthSource* instrument = AddInstrument();
    core::Ref<core::MutableDictionary> good;
    // The full form is the base for every broken variant below. The baselines that follow already
    // include this first instrument.
    ASSERT_EQ(instrument->Save(good, false), status::ok);
    const std::uint32_t nodes = Nodes();
    const std::uint32_t deviceSources = mSession->GetAudioInputManager()->GetNumberSources();

    // Each variant is a copy with one top-level key replaced, or removed when the value is null,
    // so the good dictionary stays usable for the last restores.
    auto withKey = [&](const char* key, core::Ref<core::Value> value) {
        core::Ref<core::MutableDictionary> d = good->mutableCopy();
        if (value)
            d->set(key, value);
        else
            d->remove(key);
        return d;
    };
    // Builds the same nesting that saving produces: the element number, then "audio source", then
    // the start channel and channel count.
    auto inputsOf = [](std::uint32_t start, std::uint32_t count) {
        auto channels = core::MutableDictionary::create();
        channels->set("start channel", core::Number::fromSInt32(std::int32_t(start)));
        channels->set("number channels", core::Number::fromSInt32(std::int32_t(count)));
        auto entry = core::MutableDictionary::create();
        entry->set("audio source", channels);
        auto inputs = core::MutableDictionary::create();
        inputs->set("0", entry);
        return inputs;
    };
    // All three codes are present and readable, so this gets past the parsing that stops the
    // string variant and fails because there is no such component.
    auto unknownUnit = core::MutableDictionary::create();
    unknownUnit->set("type", core::Number::fromSInt32(std::int32_t(korvo::fourcc("aumu"))));
    unknownUnit->set("subtype", core::Number::fromSInt32(std::int32_t(korvo::fourcc("none"))));
    unknownUnit->set("manufacturer", core::Number::fromSInt32(std::int32_t(korvo::fourcc("none"))));

    struct Case {
        const char* what;
        core::Ref<core::Value> dictionary;
        Status expected;
    };
    const Case cases[] = {
        {"not a dictionary", core::Number::fromSInt32(1), status::generalFailure},
        {"no unit", withKey("unit", nullptr), status::generalFailure},
        {"an unreadable unit", withKey("unit", core::String::create("aumu")), status::badArgument},
        {"a unit that is not installed", withKey("unit", unknownUnit), status::ok /* any failure */},
        {"inputs beyond any device", withKey("inputs", inputsOf(255, 2)), status::badArgument},
        {"inputs that are not a dictionary", withKey("inputs", core::Number::fromSInt32(0)),
         status::generalFailure},
        {"a midi input that is not a dictionary", withKey("midi", core::Number::fromSInt32(0)),
         status::generalFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAEAUSource* out = nullptr;
        const Status result = Synths().RestoreSource(c.dictionary.get(), &out);
        // Here ok stands for "any failure", since the exact status for a component that is not
        // installed is not fixed by this test.
        if (c.expected == status::ok) {
            EXPECT_NE(result, status::ok);
        } else {
            EXPECT_EQ(result, c.expected);
        }
        // Wherever the restore gave up, the result has to be the same: no source handed out, and
        // the node, synth and device source counts back at their baselines.
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(Nodes(), nodes);
        EXPECT_EQ(Synths().GetNumberSources(), 1u);
        EXPECT_EQ(mSession->GetAudioInputManager()->GetNumberSources(), deviceSources);
    }

    // The saved dictionary itself restores.
    CAEAUSource* out = nullptr;
    // Restoring a single source appends it to a manager that already holds one, unlike
    // RestoreSources, which demands an empty manager.
    ASSERT_EQ(Synths().RestoreSource(good.get(), &out), status::ok);
    EXPECT_EQ(Synths().GetSource(1), out);
    EXPECT_EQ(Nodes(), nodes + 1);

    // Inputs the device lacks (saved on a larger device) are kept, silent:
    // they take no device channel.
    CAEAUSource* wider = nullptr;
    // Channels 3 and 4 reach one past this four-channel device and are accepted, while the start
    // of 255 in the table is refused outright.
    ASSERT_EQ(Synths().RestoreSource(withKey("inputs", inputsOf(3, 2)).get(), &wider), status::ok);
    ASSERT_EQ(mSession->GetAudioInputManager()->GetNumberSources(), deviceSources + 1);
    // The count before the restore is also the index of the source it added, as new ones go to the
    // end.
    const CAEAudioSource* kept = mSession->GetAudioInputManager()->GetSource(deviceSources);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->GetStartChannel(), 3u);
    EXPECT_FALSE(kept->IsCounted());
    EXPECT_EQ(mSession->GetAudioInputManager()->GetNumberUsedChannels(), 0u);
}

} // namespace
