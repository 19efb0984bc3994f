// Buses and tracks driving a session on the virtual device: names, colours,
// the activation rules, inserts added, replaced and removed (heard on the
// output), output mute and volume, and the order of a bus's removal.

#include "support/BusTestSupport.h"

#include "Sources/Model/Document/ApplicationServices.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/KRVColorManager.h"
#include "Sources/Model/DataObjects/KRVComponentWrapper.h"
#include "engine/CAEAUManager.h"
#include "engine/CAETrackMixer.h"
#include "engine/CAEffectStrip.h"
#include "platform/core/Log.h"
#include "tests/support/units/TestUnits.h"

#include <cmath>

namespace {

namespace mn = modelnotification;
namespace testunits = korvo::testunits;
using bustest::NotificationLog;

// Adds nothing to the session fixture but a suite name. Tests that need strips call MakeMaster
// before MakeSourceBus, and those that measure sound call Start once and then Cycle before they
// read Output.
class BusTrackTest : public bustest::ModelSession {};

TEST_F(BusTrackTest, RenamingPostsOnlyWhenTheNameChanges)
{
    MakeMaster({{0, 1}});
    auto bus = MakeSourceBus(1, 2);
    auto track = bus->trackAtIndex(0);
    NotificationLog log({mn::kSourceNameChanged, mn::kTrackNeedsUpdate});

    bus->setName("Drums");
    // Setting the same name again must be silent, so two calls leave a single entry in the log.
    bus->setName("Drums");
    ASSERT_EQ(log.names(), std::vector<std::string>{mn::kSourceNameChanged});
    // Senders are compared as bare addresses. The cast picks the address of the BusDocument base,
    // which need not be that of the whole document object.
    EXPECT_EQ(log.entries()[0].object, static_cast<BusDocument*>(&mDocument));
    EXPECT_EQ(bus->name(), "Drums");

    // A track's name is its strip's.
    log.clear();
    // Writing back the name the track already has takes the path without a change and posts
    // nothing.
    track->setName(*track->name());
    EXPECT_TRUE(log.entries().empty());
    track->setName("Kick");
    // A track's rename posts twice: first the track's own update, then the source name change.
    EXPECT_EQ(log.names(), (std::vector<std::string>{mn::kTrackNeedsUpdate, mn::kSourceNameChanged}));
    EXPECT_EQ(log.entries()[0].object, track.get());
    EXPECT_EQ(track->trackObject()->GetName()->utf8(), "Kick");

    // Without a strip there is no name to change.
    log.clear();
    // initWithOwner gives a track that has an owner but no strip, so the new name has nowhere to
    // go and name() stays empty.
    auto bare = Track::initWithOwner(bus.get());
    bare->setName("Snare");
    EXPECT_FALSE(bare->name());
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(BusTrackTest, ColoursAreBlueUntilSetAndEveryChangeIsAnnounced)
{
    const auto blue = korvo::core::colors::blue();
    const auto red = korvo::core::Color::calibratedRGB(1, 0, 0);
    bustest::PrivateColorManager services;
    auto bus = Bus::init();
    auto track = Track::initWithOwner(bus.get());
    bus->addTrack(track);
    NotificationLog log({mn::kTrackColorWasUpdated});

    EXPECT_EQ(bus->color(), blue);
    EXPECT_EQ(bus->color(), blue);
    // The first read of an unset colour settles on blue and announces it; the second finds it set.
    // Two reads therefore make one entry, and the explicit setColor below makes the second.
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].object, bus.get());
    bus->setColor(blue); // the same colour is announced too
    EXPECT_EQ(log.entries().size(), 2u);

    EXPECT_EQ(track->color(), blue); // the bus's
    track->setColor(red);
    EXPECT_EQ(track->color(), red);
    // A track's colour change is posted without a sender, unlike the bus's, which names the bus.
    EXPECT_EQ(log.entries().back().object, nullptr);

    // A registered bus takes the colour the manager gives it, and leaves the
    // manager when it goes (a recolouring afterwards must not reach it).
    KRVColorManager& manager = services.manager();
    manager.addObjectToColorManager(*bus);
    EXPECT_EQ(bus->color(), manager.colorForObject(*bus));
    EXPECT_EQ(log.entries().back().object, bus.get());
    const int requests = services.requests;
    // Only the test's handle on the track goes here. The bus still holds the track until it is
    // destroyed itself on the next line.
    track.reset();
    bus.reset();
    // The count rises by exactly one while the bus is destroyed, the sign that its destruction
    // went to the manager.
    EXPECT_EQ(services.requests, requests + 1);
    // There is no expectation here: a bus still registered would be recoloured after its
    // destruction, and the test would fail by touching freed memory.
    manager.refreshColorScheme();
}

TEST_F(BusTrackTest, AddingATrackAtAnIndex)
{
    struct Case {
        std::int64_t index;
        std::int64_t expected; // where the new track lands among three
    };
    // The bus holds two tracks before the insertion. Index 0 puts the new one in front, 1 between
    // them and 2 at the end, while -1 and 7 lie outside the range and append, so both land in
    // column 2.
    for (const Case c : {Case{-1, 2}, Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{7, 2}}) {
        SCOPED_TRACE(c.index);
        auto bus = Bus::init();
        auto other = Bus::init();
        bus->addTrack(Track::initWithOwner(bus.get()));
        bus->addTrack(Track::initWithOwner(bus.get()));
        // The track starts with another owner, so the ownerBus check below proves that addTrack
        // takes it over rather than just listing it.
        auto track = Track::initWithOwner(other.get());
        bus->addTrack(track, c.index);
        EXPECT_EQ(bus->columnOfTrack(track.get()), c.expected);
        EXPECT_EQ(track->ownerBus(), bus.get());
    }
    auto bus = Bus::init();
    // Naming a bus as owner does not add the track to it; a column exists only after addTrack.
    auto stranger = Track::initWithOwner(bus.get());
    EXPECT_EQ(bus->columnOfTrack(stranger.get()), Bus::kNotFound);
}

TEST_F(BusTrackTest, ActivationRules)
{
    MakeMaster({{0, 1}});
    auto bus = MakeSourceBus(2, 1);
    auto first = bus->trackAtIndex(0);
    auto second = bus->trackAtIndex(1);
    // Created after the bus, so posts made while building it are not counted.
    NotificationLog log({mn::kBusActivationChanged});

    // One of two tracks off: the bus stays on, one notification.
    first->setActive(false);
    EXPECT_TRUE(bus->isActive());
    EXPECT_FALSE(first->isActive());
    EXPECT_TRUE(second->isActive());
    // An assertion rather than an expectation, because the next line reads entry 0 and must not
    // run on an empty log.
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].object, bus.get());

    // Both off: the bus goes off, and a track of an inactive bus is inactive.
    second->setActive(false);
    EXPECT_FALSE(bus->isActive());
    EXPECT_FALSE(second->isActive());

    // One back on: the bus comes on by itself, the other track stays off.
    first->setActive(true);
    EXPECT_TRUE(bus->isActive());
    EXPECT_TRUE(first->isActive());
    EXPECT_FALSE(second->isActive());

    // The bus switches every track.
    bus->setActive(false);
    // The second track had been switched off by itself before this. The bus does not remember
    // that: going off and on again brings both tracks back.
    bus->setActive(true);
    EXPECT_TRUE(first->isActive());
    EXPECT_TRUE(second->isActive());

    // A track alone switches its bus.
    auto single = MakeSourceBus(1, 1);
    single->trackAtIndex(0)->setActive(false);
    EXPECT_FALSE(single->isActive());
}

TEST_F(BusTrackTest, InsertsAreAddedReplacedAndRemovedInTheOrderAnnounced)
{
    MakeMaster({{0, 1}});
    auto bus = MakeSourceBus(1, 2, 0.5f);
    auto track = bus->trackAtIndex(0);
    Start();
    Cycle();
    const float base = Output(0);
    // Every later level is compared with this one as a multiple. With a silent base, 0 would equal
    // 0 * 0.5 and the checks would prove nothing.
    ASSERT_GT(base, 0.01f);

    // The MIDI effect name is watched although no step expects it, so a stray post of it would
    // break the exact comparisons of names() below.
    NotificationLog log({mn::kEffectWillBeRemoved, mn::kEffectNeedsUpdate, mn::kMIDIEffectChanged,
                         mn::kBypassEffectChanged});
    // A slot past the end inserts.
    const auto gain = bustest::Entry(testunits::gain);
    // Slot 3 of an empty chain is past the end, so the unit lands in slot 0.
    ASSERT_EQ(track->addInsertEffect(*gain, 3, 2, 2), 0);
    ASSERT_EQ(track->insertEffectsCount(), 1);
    EXPECT_EQ(log.names(), std::vector<std::string>{mn::kEffectNeedsUpdate});
    EXPECT_EQ(log.entries()[0].object, track.get());
    // The number in the name is the slot index plus one: slot 0 reads "(1)".
    EXPECT_EQ(track->insertEffectNameAtIndex(0), "Gain (1)");
    EXPECT_EQ(track->nameOfInsertEffect(*track->insertEffectAtIndex(0)), "Gain (1)");
    EXPECT_FALSE(track->insertEffectNameAtIndex(1));

    // The inserted gain unit is heard.
    ASSERT_EQ(track->insertEffectAtIndex(0)->SetParameter(testunits::param::gain, korvo::au::Scope::global, 0, 0.5f),
              0);
    // A parameter change is heard only in audio rendered afterwards, hence a new cycle before each
    // reading of the output.
    Cycle();
    EXPECT_NEAR(Output(0), base * 0.5f, 1e-6);

    // Bypassed, it passes the signal through.
    ASSERT_TRUE(track->supportsBypassAtIndex(0));
    track->insertEffectSetBypassed(true, 0);
    EXPECT_TRUE(track->insertEffectIsBypassedAtIndex(0));
    Cycle();
    EXPECT_NEAR(Output(0), base, 1e-6);
    // Bypass leaves the unit's gain parameter alone, so the level returns to half of the base
    // without setting it again.
    track->insertEffectSetBypassed(false, 0);
    EXPECT_EQ(log.count(mn::kBypassEffectChanged), 2u);
    Cycle();
    EXPECT_NEAR(Output(0), base * 0.5f, 1e-6);

    // An occupied slot is replaced; the old unit is announced while it is still there.
    log.clear();
    bool oldUnitInPlace = false;
    // The callback runs while the notification is being posted, the one moment at which the chain
    // can be seen between the announcement and the replacement. It compares the announced unit
    // with the one in slot 0 and checks that it is still the gain.
    log.onPost([&](const korvo::app::Notification& n) {
        if (n.name == mn::kEffectWillBeRemoved) {
            const auto* unit = static_cast<const CAAudioUnit*>(n.object);
            oldUnitInPlace = *unit == *track->insertEffectAtIndex(0) &&
                             unit->Desc().componentSubType == testunits::gain.subType;
        }
    });
    const auto pass = bustest::Entry(testunits::anyToSame);
    ASSERT_EQ(track->addInsertEffect(*pass, 0, 2, 2), 0);
    EXPECT_EQ(log.names(), (std::vector<std::string>{mn::kEffectWillBeRemoved, mn::kEffectNeedsUpdate}));
    EXPECT_TRUE(oldUnitInPlace);
    EXPECT_EQ(track->insertEffectsCount(), 1);
    Cycle();
    // The pass-through unit leaves the signal as it is, so a return to the full base level shows
    // that the 0.5 gain is really out of the chain.
    EXPECT_NEAR(Output(0), base, 1e-6);

    // Removed, in the same order.
    log.clear();
    // The callback looks for the gain unit, which slot 0 no longer holds, so it is taken off
    // before the next removal.
    log.onPost(nullptr);
    EXPECT_TRUE(track->removeInsertEffectAtIndex(0));
    EXPECT_EQ(log.names(), (std::vector<std::string>{mn::kEffectWillBeRemoved, mn::kEffectNeedsUpdate}));
    EXPECT_EQ(track->insertEffectsCount(), 0);
    log.clear();
    EXPECT_FALSE(track->removeInsertEffectAtIndex(0));
    EXPECT_TRUE(log.entries().empty());

    // A track without strip does nothing and says so.
    ASSERT_EQ(bus->removeTrackAtIndex(0), 0);
    // The shared pointer keeps the track object alive after the bus has dropped it, now without a
    // strip. Both ways to add must return an error and post nothing.
    EXPECT_NE(track->addInsertEffect(*gain, 0, 2, 2), 0);
    EXPECT_NE(track->insertEffect(*gain, 0, 2, 2), 0);
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(track->insertEffectsCount(), 0);
}

TEST_F(BusTrackTest, InsertsMoveOnlyWhereTheirChannelCountsFit)
{
    MakeMaster({{0, 1}});
    auto track = MakeSourceBus(1, 1)->trackAtIndex(0);
    // Mono in, then stereo: One to Two (1 -> 2), Gain (2 -> 2), Low-pass (2 -> 2).
    ASSERT_EQ(track->insertEffect(*bustest::Entry(testunits::oneToTwo), 0, 1, 2), 0);
    // The last two arguments are the insert's input and output channel counts; each input count
    // has to match what the slot before it puts out.
    ASSERT_EQ(track->insertEffect(*bustest::Entry(testunits::gain), 1, 2, 2), 0);
    ASSERT_EQ(track->insertEffect(*bustest::Entry(testunits::biquad), 2, 2, 2), 0);

    struct Case {
        std::int64_t from, to;
        bool fits;
    };
    // Slots 1 and 2 are both 2 -> 2 and can trade places, and target 9 counts as the end. Moving
    // slot 1 to 0 would put a stereo insert on the mono input, moving slot 0 to 2 would take away
    // the widening the others need, and slot 5 does not exist.
    for (const Case c : {Case{1, 2, true}, Case{2, 1, true}, Case{1, 9, true}, Case{1, 0, false},
                         Case{0, 2, false}, Case{5, 0, false}}) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        EXPECT_EQ(track->canMoveInsertEffectAtIndex(c.from, c.to), c.fits);
    }
    EXPECT_NE(track->moveInsertEffectAtIndex(1, 0), 0);
    // A refused move must leave the chain as it was.
    EXPECT_EQ(track->insertEffectNameAtIndex(0), "One to Two (1)");
    // Moving slot 2 to 1 pushes the gain from 1 to 2. The numbers in the names follow the new
    // slots, so "Low-pass (3)" becomes "Low-pass (2)".
    ASSERT_EQ(track->moveInsertEffectAtIndex(2, 1), 0);
    EXPECT_EQ(track->insertEffectNameAtIndex(1), "Low-pass (2)");
    EXPECT_EQ(track->insertEffectNameAtIndex(2), "Gain (3)");
}

TEST_F(BusTrackTest, AnInsertThatALaterSideChainInsertNeedsIsRefusedWithAnAlert)
{
    struct Case {
        korvo::au::ComponentDescription first; // widens the mono track to stereo
        const char* firstName;
        std::string message, informative;
    };
    const Case cases[] = {
        // The track could be made stereo in front of an insert that takes any count.
        {testunits::anyDynamic, "Any Dynamic",
         "Korvo cannot remove the effect \"Any Dynamic (1)\" because the following effect \"Two to Dynamic (2)\" "
         "has a sidechain.",
         "You may remove the effect \"Any Dynamic (1)\" if you set the source to 2 channel(s)."},
        // ... but not in front of one that takes mono only.
        {testunits::oneToTwo, "One to Two",
         "Korvo cannot remove the effect \"One to Two (1)\" because the following effect \"Two to Dynamic (2)\" "
         "has a sidechain that cannot be reset to 2 channels.",
         "Please fix this problem before removing the \"One to Two (1)\" effect"},
    };
    MakeMaster({{0, 1}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstName);
        auto track = MakeSourceBus(1, 1)->trackAtIndex(0);
        ASSERT_EQ(track->insertEffect(*bustest::Entry(c.first), 0, 1, 2), 0);
        // This insert takes the two channels the first one makes out of mono. Without the first, a
        // single channel would arrive at its stereo input, which is why the removal below is
        // refused.
        ASSERT_EQ(track->insertEffect(*bustest::Entry(testunits::twoToDynamic), 1, 2, 2), 0);

        // Alerts and log are made anew for each case, after both inserts are in place, so they
        // hold only what the refused removal causes.
        bustest::RecordedAlerts alerts;
        NotificationLog log({mn::kEffectWillBeRemoved, mn::kEffectNeedsUpdate});
        EXPECT_FALSE(track->removeInsertEffectAtIndex(0));
        EXPECT_EQ(track->insertEffectsCount(), 2);
        // The refusal comes before anything is announced: listeners never hear of a removal that
        // does not happen.
        EXPECT_TRUE(log.entries().empty());
        ASSERT_EQ(alerts.alerts.size(), 1u);
        EXPECT_EQ(alerts.alerts[0].message, c.message);
        EXPECT_EQ(alerts.alerts[0].informativeText, c.informative);
        EXPECT_EQ(alerts.alerts[0].defaultButton, "OK");
        // The alert only informs, so OK is its one button.
        EXPECT_FALSE(alerts.alerts[0].alternateButton);
    }
}

TEST_F(BusTrackTest, OutputVolumeIsALinearGainAndMuteSilences)
{
    MakeMaster({{0, 1}});
    MakeSourceBus(1, 2, 0.5f);
    Start();
    Cycle();
    const float base = Output(0);
    ASSERT_GT(base, 0.01f);
    auto output = std::dynamic_pointer_cast<OutputTrack>(mMaster->trackAtIndex(0));
    ASSERT_TRUE(output);

    // A fader at 0.5 is the gain 0.25 (-12.04 dB), not 0.5.
    const double fader = 0.5;
    output->setVolume(float(fader * fader));
    EXPECT_FLOAT_EQ(output->volume(), 0.25f);
    Cycle();
    EXPECT_NEAR(Output(0), base * 0.25f, 1e-6);
    // VolumeToDecibels takes the fader position, not the gain: for 0.5 it gives 20 * log10(0.25),
    // about -12.04 dB, the same as the measured ratio.
    EXPECT_NEAR(20 * std::log10(Output(0) / base), VolumeToDecibels(fader), 1e-4);

    NotificationLog log({mn::kTrackMuted});
    output->mute(true);
    EXPECT_TRUE(output->isMuted());
    Cycle();
    // Compared exactly and not within a tolerance: mute must give true silence, on both channels.
    EXPECT_EQ(Output(0), 0.0f);
    EXPECT_EQ(Output(1), 0.0f);
    output->mute(false);
    EXPECT_FALSE(output->isMuted());
    Cycle();
    // Muting keeps the volume, so the level comes back at 0.25 of the base without a new
    // setVolume.
    EXPECT_NEAR(Output(0), base * 0.25f, 1e-6);
    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(log.entries()[0].object, output.get());
}

TEST_F(BusTrackTest, PanAndOutputRouting)
{
    // Output bus 0 has two channels, buses 1 and 2 have six each. The tie for the widest lets the
    // test see that the lower index wins.
    MakeMaster({{0, 1}, {2, 3, 4, 5, 6, 7}, {6, 7, 8, 9, 10, 11}});
    auto track = MakeSourceBus(1, 2)->trackAtIndex(0);
    EXPECT_EQ(track->numOutputBusesInUse(), 3);
    EXPECT_EQ(track->maxOutputBus(), 1); // the first of the widest
    EXPECT_EQ(track->maxOutputBusInUse(), 1);
    ASSERT_EQ(track->trackObject()->SetOutputAssignment(1, false), 0);
    EXPECT_FALSE(track->isOutputBusInUse(1));
    EXPECT_EQ(track->numOutputBusesInUse(), 2);
    // maxOutputBus looks at all output buses and still answers 1 after that bus is switched off;
    // maxOutputBusInUse skips it and moves on to 2, the other one with six channels.
    EXPECT_EQ(track->maxOutputBus(), 1);
    EXPECT_EQ(track->maxOutputBusInUse(), 2);
    EXPECT_TRUE(track->isOutputConstrainedForTrackAtIndex(0)); // stereo pans between its two speakers
    EXPECT_FALSE(track->isOutputConstrainedForTrackAtIndex(1));

    track->setPan(-1.0f, 0.5f, 10.0f);
    // The one-argument call must not reset what the call before it set, so 0.5 and 10 are still
    // expected below.
    track->setPan(0.25f); // keeps distance and elevation
    EXPECT_FLOAT_EQ(track->pan(), 0.25f);
    EXPECT_FLOAT_EQ(track->distance(), 0.5f);
    EXPECT_FLOAT_EQ(track->elevation(), 10.0f);
    track->setPanAngleWidth(0.5f);
    EXPECT_FLOAT_EQ(track->panAngle(), 0.5f);
    track->setPanBypassed(true);
    EXPECT_TRUE(track->isPanBypassed());
    // Bypass is kept in the strip's pan mode, so both values are checked on the strip itself and
    // not only through the track.
    EXPECT_EQ(track->trackObject()->GetPanMode(), 3u);
    track->setPanBypassed(false);
    EXPECT_EQ(track->trackObject()->GetPanMode(), 4u);

    // Without strip every query is neutral and every setter harmless.
    auto bare = Track::initWithOwner(nullptr);
    bare->setPan(1.0f);
    bare->setPanBypassed(true);
    EXPECT_EQ(bare->azimuth(), 0.0f);
    EXPECT_EQ(bare->panAngleWidth(), 1.0f);
    EXPECT_EQ(bare->panAngle(), 0.0f);
    EXPECT_FALSE(bare->isPanBypassed());
    EXPECT_EQ(bare->maxOutputBus(), -1);
    // Neutral does not mean zero for every query: bus indices give -1, the width 1 and the latency
    // the largest 64-bit value, so a caller has to test for these before using them as numbers.
    EXPECT_EQ(bare->maxOutputBusInUse(), -1);
    EXPECT_EQ(bare->numOutputBusesInUse(), 0);
    EXPECT_EQ(bare->trackLatency(), UINT64_MAX);
    EXPECT_EQ(bare->insertEffectAtIndex(0), nullptr);
    double level = 0, peak = 0;
    EXPECT_FALSE(bare->getMeterValuesForChannel(0, &level, &peak));
}

TEST_F(BusTrackTest, ColourAndNameKeptInTheStripAndInTheDictionary)
{
    MakeMaster({{0, 1}});
    auto bus = MakeSourceBus(2, 1);
    auto track = bus->trackAtIndex(0);
    const auto red = korvo::core::Color::calibratedRGB(1, 0, 0);
    track->setColor(red);
    track->setName("Lead");
    track->saveUserInfo();
    // Reads the strip's own storage under the key saveUserInfo writes, to show that the colour is
    // there in archived form and not just in the track object.
    const auto* stored = korvo::core::valueCast<korvo::core::Data>(track->_trackObjectForKey("track color"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(korvo::core::Color::fromArchive(stored->bytes()), red);

    auto copy = bus->trackAtIndex(1);
    // The second track has a strip of its own, so name and colour can only have come through the
    // dictionary.
    copy->initFromDictionary(*track->dictionaryRepresentation());
    EXPECT_EQ(copy->name(), "Lead");
    EXPECT_EQ(copy->color(), red);

    // Nothing to keep it in without strip.
    korvo::core::LogCapture logged;
    auto bare = Track::initWithOwner(bus.get());
    bare->saveUserInfo();
    // saveUserInfo reports the failure only in the log, so the capture has to be in place before
    // the call.
    EXPECT_TRUE(logged.contains("_addTrackObject: Can't add track object for Key \"track color\" because there is no "
                                "track object"));
    EXPECT_EQ(bare->_trackObjectForKey("track color"), nullptr);
}

TEST_F(BusTrackTest, ABusGoesTrackByTrackFromTheLastThenItsSource)
{
    MakeMaster({{0, 1}});
    auto bus = MakeSourceBus(3, 1);
    // The source, the send hooks and the notification callback all append to this one vector,
    // which makes their relative order visible.
    std::vector<std::string>& events = bus->sourceEvents;
    std::vector<const Track*> tracks;
    for (std::int64_t i = 0; i < 3; ++i) {
        auto* track = static_cast<bustest::StripTrack*>(bus->trackAtIndex(i).get());
        tracks.push_back(track);
        CAEffectStrip* strip = track->trackObject();
        // Sends go while the engine track is still on its mixer.
        track->onRemoveSends = [this, &events, strip, i] {
            events.push_back("sends " + std::to_string(i) +
                             (mMaster->getTrackMixer()->ContainsStrip(strip) ? "" : " (strip gone)"));
        };
    }
    NotificationLog log({mn::kTrackWillBeRemoved});
    // The sender's address is matched with the tracks noted above to turn it into an index; the
    // stored pointers serve for identity only.
    log.onPost([&](const korvo::app::Notification& n) {
        for (std::size_t i = 0; i < tracks.size(); ++i)
            if (n.object == tracks[i])
                events.push_back("will remove " + std::to_string(i));
    });

    ASSERT_EQ(bus->removeFromSession(), 0);
    // The source's "take" comes first and its "remove" last. Between them the tracks go from index
    // 2 down to 0, each announced before its sends are removed.
    EXPECT_EQ(events, (std::vector<std::string>{"take", "will remove 2", "sends 2", "will remove 1", "sends 1",
                                                "will remove 0", "sends 0", "remove"}));
    EXPECT_EQ(bus->numTracks(), 0);
    EXPECT_EQ(mMaster->getTrackMixer()->GetNumberStrips(), 0u);
    EXPECT_EQ(mMaster->getAUManager()->GetNumberSources(), 0u);
}

TEST_F(BusTrackTest, ATrackTheEngineKeepsStaysWithItsStrip)
{
    MakeMaster({{0, 1}});
    auto bus = MakeSourceBus(2, 1);
    CAEffectStrip* strip = bus->trackAtIndex(0)->trackObject();

    // The same tracks asked of another session's mixer: that engine refuses.
    modeltest::ScopedVirtualDevice other(modeltest::deviceConfig("bus-test-other", {}, {2}));
    auto otherMaster = MasterBus::initWithDeviceProfile(*AudioDeviceProfile::initWithAudioUnitID(other.id()));
    ASSERT_TRUE(otherMaster);
    // This bus belongs to the second master but is given tracks whose strips sit on the first
    // one's mixer, which makes the engine call fail without faking an error.
    auto stray = std::make_shared<bustest::SourceBus>(otherMaster.get(), nullptr);
    stray->setTracks(bus->tracks());

    korvo::core::LogCapture logged;
    EXPECT_NE(stray->removeFromSession(), 0);
    EXPECT_TRUE(logged.contains("Track removeFromSession- error removing track: "));
    // A failed removal loses nothing: both tracks stay listed, and the first still has the very
    // strip it had before.
    EXPECT_EQ(stray->numTracks(), 2);
    EXPECT_EQ(stray->trackAtIndex(0)->trackObject(), strip);
    // "take" without a following "remove" shows that the removal stopped before it reached the
    // source.
    EXPECT_EQ(stray->sourceEvents, std::vector<std::string>{"take"}); // the source stays with the tracks
    EXPECT_TRUE(mMaster->getTrackMixer()->ContainsStrip(strip));

    // Its own bus removes it.
    bus->setTracks(stray->tracks());
    // The tracks have been handed back, so the stray bus can go before the real removal.
    stray.reset();
    EXPECT_EQ(bus->removeFromSession(), 0);
    // The strip pointer serves only as a key here, since the strip has been removed with its
    // track.
    EXPECT_FALSE(mMaster->getTrackMixer()->ContainsStrip(strip));
}

} // namespace
