// The model's view of the engine's MIDI controller list: the MIDI sources on
// offer, the controller behind a source profile, and moving a unit that takes
// MIDI between sources.

#include "support/BusTestSupport.h"

#include "Sources/Model/Document/AppDeviceManager.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/DataObjects/SourceProfiles.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAEffectStrip.h"
#include "platform/midi/Midi.h"
#include "tests/support/units/TestUnits.h"

#include <algorithm>
#include <atomic>

namespace {

namespace midi = korvo::midi;
namespace testunits = korvo::testunits;

// A virtual source of this process, under a fresh name.
class Source {
public:
    Source()
    {
        static midi::ClientRef client = [] {
            midi::ClientRef c = 0;
            midi::createClient("model midi test", {}, c);
            return c;
        }();
        static std::atomic<int> counter{0};
        EXPECT_EQ(midi::createSource(client, "model source " + std::to_string(++counter), endpoint), 0);
    }
    ~Source() { midi::disposeEndpoint(endpoint); }
    MIDIEndpointRef endpoint = 0;
};

bool Offers(const std::vector<std::shared_ptr<MidiEndpointProfile>>& profiles, MIDIEndpointRef endpoint)
{
    return std::any_of(profiles.begin(), profiles.end(), [&](const auto& p) { return p->endpoint() == endpoint; });
}

TEST(MidiSources, ANewSourceIsOfferedWithItsController)
{
    Source source;
    const auto offered = AppDeviceManager::availableMIDIEndpoints();
    EXPECT_TRUE(Offers(offered, source.endpoint));
    for (const auto& profile : offered)
        EXPECT_FALSE(profile->isAny());

    const auto profile = MidiEndpointProfile::initWithEndpoint(source.endpoint);
    CAEMIDIController* controller = profile->sourceController();
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->GetSource(), source.endpoint);
    EXPECT_EQ(profile->endpointName(), controller->CopyName()->utf8());
    EXPECT_TRUE(profile->isOnline());
    EXPECT_EQ(MusicDeviceProfile::initWithEndpointProfile(profile)->sourceController(), controller);

    // Any source and a source never found have no controller.
    const auto any = MidiEndpointProfile::initWithAny();
    EXPECT_EQ(any->sourceController(), nullptr);
    EXPECT_EQ(any->endpointName(), "Any");
    const auto missing = MidiEndpointProfile::initWithEndpoint(0);
    EXPECT_EQ(missing->sourceController(), nullptr);
    EXPECT_FALSE(missing->endpointName());
    EXPECT_FALSE(missing->isOnline());
}

class MidiEffectSourceTest : public bustest::ModelSession {};

TEST_F(MidiEffectSourceTest, AUnitMovesBetweenNoSourceASourceAndAnySource)
{
    MakeMaster({{0, 1}});
    auto bus = MakeSourceBus(1, 2);
    auto track = bus->trackAtIndex(0);
    // A unit that takes MIDI is announced to the document as it comes and goes.
    bustest::NotificationLog log({modelnotification::kMIDIEffectChanged});
    ASSERT_EQ(track->insertEffect(*bustest::Entry(testunits::instrument), 0, 2, 2), 0);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].object, static_cast<BusDocument*>(&mDocument));
    const CAAudioUnit unit = *track->insertEffectAtIndex(0);
    const AudioUnit au = unit.GetAudioUnit();
    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    Source source;
    CAEMIDIController* controller = list.GetControllerForEndpoint(source.endpoint);
    ASSERT_TRUE(controller);

    struct Where {
        CAEMIDIController* source;
        bool any, none;
    };
    const auto where = [&] {
        Where w{nullptr, false, false};
        w.source = list.FindSourceOfUnit(au, &w.any, &w.none);
        return w;
    };

    // A unit on no source at all is put on the none entry on the way.
    ASSERT_EQ(SetMIDIEffectSource(unit, *track, nullptr, false), 0);
    EXPECT_TRUE(list.IsUnitOnNoSource(au));

    ASSERT_EQ(SetMIDIEffectSource(unit, *track, controller, false), 0);
    EXPECT_EQ(where().source, controller);
    EXPECT_FALSE(list.IsUnitOnNoSource(au));

    ASSERT_EQ(SetMIDIEffectSource(unit, *track, controller, true), 0); // to any, whatever the source
    EXPECT_TRUE(where().any);

    ASSERT_EQ(SetMIDIEffectSource(unit, *track, controller, false), 0);
    EXPECT_EQ(where().source, controller);

    ASSERT_EQ(SetMIDIEffectSource(unit, *track, nullptr, false), 0);
    const Where none = where();
    EXPECT_TRUE(none.none);
    EXPECT_FALSE(none.source);
    EXPECT_TRUE(list.IsUnitOnNoSource(au));

    ASSERT_EQ(SetMIDIEffectSource(unit, *track, nullptr, true), 0);
    EXPECT_TRUE(where().any);
    ASSERT_EQ(SetMIDIEffectSource(unit, *track, nullptr, false), 0);
    EXPECT_TRUE(where().none);

    EXPECT_TRUE(track->removeInsertEffectAtIndex(0));
    EXPECT_EQ(log.entries().size(), 2u);
}

} // namespace
