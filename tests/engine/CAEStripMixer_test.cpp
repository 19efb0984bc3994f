// The track and return mixers: numbering of tracks and send buses, removal and
// renumbering, solo, and the dictionary form.

#include "support/MixerTestSupport.h"

#include "engine/CAEAUManager.h"
#include "engine/CAEAUSource.h"
#include "engine/CAETrackSource.h"
#include "platform/audiounit/Graph.h"
#include "tests/support/units/TestUnits.h"

#include <cstdio>
#include <cstdlib>

#include <cmath>
#include <string>
#include <vector>

namespace {

using korvo::au::Scope;
using mixertest::MixerSession;
namespace core = korvo::core;

std::string Name(const CAEffectStripBase* strip)
{
    return strip && strip->GetName() ? strip->GetName()->utf8() : std::string("<none>");
}

class CAEStripMixerTest : public MixerSession {};

TEST_F(CAEStripMixerTest, TracksAndBusesAreNumberedByTheirPlaceOnTheMixers)
{
    Make();
    EXPECT_EQ(ElementCount(TrackUnit(), Scope::input), 1u); // a fresh track mixer

    CAETrack* first = AddDCTrack(1);
    CAETrack* second = AddDCTrack(2);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(Name(first), "Track 1");
    EXPECT_EQ(Name(second), "Track 2");
    EXPECT_EQ(first->GetTailElement(), 0u);
    EXPECT_EQ(second->GetTailElement(), 1u);
    // Two and not three: the first track took over the single input that the empty mixer already
    // had, and only the second needed a new one.
    EXPECT_EQ(ElementCount(TrackUnit(), Scope::input), 2u);
    EXPECT_EQ(Channels(TrackUnit(), Scope::input, 1), 2u);
    EXPECT_EQ(Tracks()->GetTrack(1), second);
    EXPECT_EQ(first->GetSource()->GetTrack(0), first);

    CAEffectStrip* bus = AddBus(2);
    ASSERT_TRUE(bus);
    EXPECT_EQ(Name(bus), "Bus 1");
    // Output 0 of the track mixer carries the main mix, so the first bus lands on element 1
    // although it is strip 0 of the return mixer.
    EXPECT_EQ(bus->GetHeadElement(), 1u); // track mixer output 1
    EXPECT_EQ(bus->GetTailElement(), 1u); // return mixer input 1
    EXPECT_EQ(ElementCount(TrackUnit(), Scope::output), 2u);
    EXPECT_EQ(Channels(TrackUnit(), Scope::output, 1), 2u);
    EXPECT_EQ(Returns()->GetStripForHeadElement(1), bus);
    EXPECT_EQ(Returns()->GetTrack(0), nullptr); // a bus is no track

    // Refusals: too wide, an element that feeds something already.
    CAEffectStripBase* none = nullptr;
    EXPECT_EQ(Returns()->AddBus(mSession->GetMaxChannels() + 1, &none), -1);
    CAETrack* again = nullptr;
    EXPECT_EQ(Tracks()->AddTrack(first->GetSource(), 0, &again), -10861);
    // Still the two tracks from above: the refused AddTrack left no half-built strip on the mixer.
    EXPECT_EQ(Tracks()->GetNumberStrips(), 2u);
}

TEST_F(CAEStripMixerTest, RemovingASendBusRenumbersTheBusesAfterIt)
{
    Make();
    // The widths 1, 2, 1 differ between the two buses that stay, so a channel count left behind on
    // the old element is noticed. Removing the first moves the stereo bus from element 2 to 1 and
    // the last mono bus from 3 to 2.
    CAEffectStrip* buses[] = {AddBus(1), AddBus(2), AddBus(1)};
    StartSession();
    ASSERT_EQ(ElementCount(TrackUnit(), Scope::output), 4u);

    ASSERT_EQ(Returns()->RemoveStrip(buses[0]), 0);
    ASSERT_EQ(Returns()->GetNumberStrips(), 2u);
    // A bus keeps the name it was given when added. "Bus 2" is now strip 0 on element 1, so its
    // name no longer tells its place.
    EXPECT_EQ(Name(Returns()->GetStrip(0)), "Bus 2");
    EXPECT_EQ(Name(Returns()->GetStrip(1)), "Bus 3");
    // Here k is both the index into the array and the element expected after the move: buses[1]
    // was on element 2 and is now on 1.
    for (std::uint32_t k = 1; k <= 2; ++k) {
        EXPECT_EQ(buses[k]->GetHeadElement(), k);
        EXPECT_EQ(buses[k]->GetTailElement(), k);
    }
    EXPECT_EQ(ElementCount(TrackUnit(), Scope::output), 3u);
    EXPECT_EQ(ElementCount(ReturnUnit(), Scope::input), 3u);
    // Each track mixer output keeps the channel count of the bus it now feeds.
    EXPECT_EQ(Channels(TrackUnit(), Scope::output, 1), 2u);
    EXPECT_EQ(Channels(TrackUnit(), Scope::output, 2), 1u);
    EXPECT_EQ(Channels(ReturnUnit(), Scope::input, 1), 2u);
    EXPECT_EQ(Channels(ReturnUnit(), Scope::input, 2), 1u);
    const auto connections = sessiontest::Connections(*mSession);
    // The graph connections have to follow the elements at both ends. A bus renumbered on only one
    // of the mixers would show up here as output k feeding an input other than k.
    for (std::uint32_t k = 1; k <= 2; ++k)
        EXPECT_NE(std::find(connections.begin(), connections.end(),
                            sessiontest::NamedConnection{"track mixer", k, "return mixer", k}),
                  connections.end())
            << "bus on element " << k;
    EXPECT_EQ(Returns()->RemoveStrip(buses[0]), -1); // gone already
    Cycle();
}

TEST_F(CAEStripMixerTest, RemovingTracksRenumbersTheRestAndTheLastLeavesOneInput)
{
    Make();
    // The tracks start at channels 0, 2 and 3. With the mono one in the middle gone, the last must
    // move down by one element and one channel, to element 1 and channel 2.
    CAETrack* tracks[] = {AddDCTrack(2), AddDCTrack(1), AddDCTrack(2)};
    StartSession();
    // Fetched before the removal, because the track must not be asked afterwards. The source
    // outlives its track and then reports that it feeds none.
    CAETrackSource* source = tracks[1]->GetSource();

    ASSERT_EQ(Tracks()->RemoveTrack(tracks[1]), 0);
    EXPECT_EQ(source->GetNumberTracks(), 0u);
    EXPECT_EQ(tracks[2]->GetTailElement(), 1u);
    EXPECT_EQ(Channels(TrackUnit(), Scope::input, 1), 2u);
    EXPECT_EQ(tracks[2]->GetStartChannel(), 2u); // after track 1's two channels
    EXPECT_EQ(ElementCount(TrackUnit(), Scope::input), 2u);

    ASSERT_EQ(Tracks()->RemoveTrack(tracks[0]), 0);
    ASSERT_EQ(Tracks()->RemoveTrack(tracks[2]), 0);
    EXPECT_EQ(Tracks()->GetNumberStrips(), 0u);
    // The input count does not fall to zero with the last track; the mixer is back at the one
    // input it has when fresh.
    EXPECT_EQ(ElementCount(TrackUnit(), Scope::input), 1u);
    Cycle();
}

TEST_F(CAEStripMixerTest, ManyTracksOfASourceAreOneBatchOfEditsAndSoundRightAfterIt)
{
    // A generator of 8 mono outputs added to a running session with two
    // tracks, every channel at 0.1: the output grows with the tracks heard.
    Make();
    AddDCTrack(1, 0.1f);
    AddDCTrack(1, 0.1f);
    StartSession();
    Cycle();
    const float two = Output(0);
    ASSERT_GT(two, 0.0f);

    int synchronous = 0, asynchronous = 0;
    CAESession::GraphHooks hooks;
    // The hook stands in for the graph's own update, so it has to pass the call on and return its
    // status; otherwise the edits would be counted but not carried out.
    hooks.update = [&](korvo::au::Graph& graph, bool sync) {
        ++(sync ? synchronous : asynchronous);
        return graph.update(sync);
    };
    mSession->SetGraphHooks(hooks);
    // The counter is a running total that already includes the first two tracks, so only the
    // difference from this value is compared below.
    const std::uint64_t configured = Tracks()->GetStripsConfigured();

    CAEAUSource* source = nullptr;
    const CAComponent dc(korvo::testunits::dc.type, korvo::testunits::dc.subType, korvo::testunits::dc.manufacturer);
    ASSERT_EQ(mSession->GetAUSourceManager()->AddSource(dc, &source), 0);
    CAAudioUnit unit = source->GetUnit();
    // Set on the source's unit before any track is attached, so all eight outputs play at the same
    // level as the two earlier tracks.
    ASSERT_EQ(unit.SetParameter(korvo::testunits::param::level, Scope::global, 0, 0.1f), 0);
    const std::vector<std::uint32_t> channels(8, 1);
    std::vector<CAETrack*> tracks(channels.size());
    ASSERT_EQ(Tracks()->AddTracksForSource(source, std::uint32_t(channels.size()), channels.data(), tracks.data()), 0);
    // The hook holds references to the local counters, so it is taken out before they go out of
    // scope. Later updates are then not counted either.
    mSession->SetGraphHooks({});

    // Only the output's suspension waited for the render; every other edit
    // landed with the batch. The mixer configured its strips in one pass at
    // the end (a new strip configures itself as it comes).
    EXPECT_EQ(synchronous, 1);
    // Ten is the two old strips plus the eight new ones. Reconfiguring every strip after each
    // added track would come to 3 + 4 + ... + 10 = 52.
    EXPECT_LE(Tracks()->GetStripsConfigured() - configured, std::uint64_t(10));
    for (std::uint32_t i = 0; i < tracks.size(); ++i) {
        ASSERT_TRUE(tracks[i]);
        // Elements and channels 0 and 1 belong to the first two tracks. Since every track is mono,
        // the element and the start channel stay the same number.
        EXPECT_EQ(tracks[i]->GetTailElement(), i + 2);
        EXPECT_EQ(tracks[i]->GetStartChannel(), i + 2);
    }
    Cycle();
    // Ten tracks at 0.1 now sound where two did, hence five times the earlier output. A new track
    // left unconnected or disabled would make the sum too small.
    EXPECT_NEAR(Output(0), two * 5.0f, 1e-5);
}

TEST_F(CAEStripMixerTest, SoloSilencesTheOtherTracks)
{
    Make();
    // Mono tracks at 0.1, 0.2 and 0.4: the output tells which ones sound.
    CAETrack* tracks[] = {AddDCTrack(1, 0.1f), AddDCTrack(1, 0.2f), AddDCTrack(1, 0.4f)};
    StartSession();
    Cycle();
    const float all = Output(0);
    ASSERT_GT(all, 0.0f);
    // Reads the enable switches on the mixer unit itself, while sounding() checks what reaches the
    // output. Together they show that solo works by switching off the inputs of the other tracks.
    auto enables = [&] {
        std::vector<float> e;
        for (std::uint32_t i = 0; i < 3; ++i)
            e.push_back(InputEnable(TrackUnit(), i));
        return e;
    };
    // All three tracks together make 0.7, so a sum of 0.3 is expected at 3/7 of the full output.
    // The cycle comes first, so that the latest solo or mute is in the output that is read.
    auto sounding = [&](float sum) {
        Cycle();
        EXPECT_NEAR(Output(0), all * sum / 0.7f, 1e-5);
    };

    tracks[0]->SetSolo(true);
    EXPECT_TRUE(Tracks()->IsAnyStripSoloed());
    EXPECT_EQ(enables(), (std::vector<float>{1, 0, 0}));
    sounding(0.1f);

    tracks[1]->SetSolo(true);
    EXPECT_EQ(enables(), (std::vector<float>{1, 1, 0}));
    sounding(0.3f);

    // Un-soloing one of two silences only that one.
    tracks[0]->SetSolo(false);
    EXPECT_EQ(enables(), (std::vector<float>{0, 1, 0}));
    // Track 0 was never muted; it is inaudible only because track 1 is still soloed.
    EXPECT_FALSE(tracks[0]->IsAudible());
    sounding(0.2f);

    // Clearing the last solo: every unmuted, active track sounds again.
    ASSERT_EQ(tracks[2]->SetMute(true), 0);
    tracks[1]->SetSolo(false);
    EXPECT_FALSE(Tracks()->IsAnyStripSoloed());
    EXPECT_EQ(enables(), (std::vector<float>{1, 1, 0}));
    sounding(0.3f);
    ASSERT_EQ(tracks[2]->SetMute(false), 0);
    sounding(0.7f);
}

TEST_F(CAEStripMixerTest, SoloOnTheReturnMixerDoesNotCountAsTrackSolo)
{
    Make();
    CAEffectStrip* buses[] = {AddBus(2), AddBus(2)};
    StartSession();
    buses[0]->SetSolo(true);
    EXPECT_TRUE(buses[0]->IsSoloed());
    // Bus 0 is soloed and says so itself, yet the return mixer's answer stays false, unlike the
    // track mixer's in the test above.
    EXPECT_FALSE(Returns()->IsAnyStripSoloed());
    EXPECT_FALSE(buses[1]->IsAudible()); // the solo logic still ran among the buses
    buses[0]->SetSolo(false);
    EXPECT_TRUE(buses[1]->IsAudible());
}

TEST_F(CAEStripMixerTest, DictionaryForm)
{
    Make();
    core::Ref<core::MutableDictionary> saved;
    ASSERT_EQ(Tracks()->Save(saved), 0);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->empty()); // no strips, nothing saved
    // An empty dictionary is a valid saved form with no strips, so restoring it succeeds, while a
    // value that is no dictionary is refused.
    EXPECT_EQ(Tracks()->Restore(saved.get()), 0);
    EXPECT_EQ(Returns()->Restore(core::Number::fromSInt32(1).get()), -1);

    AddBus(1);
    AddBus(2);
    ASSERT_EQ(Returns()->Save(saved), 0);
    const auto* strips = saved->get<core::Array>("strips");
    ASSERT_TRUE(strips);
    ASSERT_EQ(strips->count(), 2u);
    // Entry 1 is the second bus, the stereo one. The first is mono, so entries saved in the wrong
    // order would give 1 here.
    const auto* channels = strips->get<core::Dictionary>(1)->get<core::Number>("source number channels");
    ASSERT_TRUE(channels);
    EXPECT_EQ(channels->sint32(), 2);
    EXPECT_EQ(Returns()->Restore(saved.get()), -1); // the mixer has strips already

    // Send buses are restored only while the graph is not initialised.
    CAESession* other = nullptr;
    const std::uint32_t buses[] = {2};
    ASSERT_EQ(CAESession::Create(1, buses, mDevice->id(), &other), 0);
    ASSERT_EQ(other->InitializeGraph(), 0);
    EXPECT_EQ(other->GetReturnMixer()->Restore(saved.get()), -1);
    other->UninitializeGraph();
    // The same dictionary is now accepted. A mixer that has strips refuses to restore, so this
    // also shows that the refused attempt added none.
    EXPECT_EQ(other->GetReturnMixer()->Restore(saved.get()), 0);
    ASSERT_EQ(other->GetReturnMixer()->GetNumberStrips(), 2u);
    std::uint32_t restored = 0;
    EXPECT_EQ(other->GetReturnMixer()->GetStrip(1)->GetSourceNumberChannels(&restored), 0);
    EXPECT_EQ(restored, 2u);
    EXPECT_EQ(Name(other->GetReturnMixer()->GetStrip(1)), "Bus 2");
    // This session was created here and is not the fixture's mSession, so the test disposes of it
    // itself.
    CAESession::Dispose(other);
}

} // namespace

namespace {

TEST_F(CAEStripMixerTest, AUStripOfASourceBecomesNewTracks)
{
    Make();
    CAETrack* track = AddDCTrack(2);
    ASSERT_TRUE(track);
    auto* source = AsAUSource(track->GetSource());
    ASSERT_TRUE(source);
    core::Ref<core::MutableDictionary> auStrip;
    ASSERT_EQ(source->CopyAUStripDictionary(auStrip), 0);

    CAEAUSource* copy = nullptr;
    ASSERT_EQ(Tracks()->AddAUStrip(auStrip.get(), &copy), 0);
    ASSERT_TRUE(copy);
    // The strip is rebuilt on a source of its own; the original source does not simply get another
    // track.
    EXPECT_NE(copy, source);
    ASSERT_EQ(copy->GetNumberTracks(), 1u);
    EXPECT_EQ(Tracks()->GetNumberStrips(), 2u);
    EXPECT_EQ(copy->GetTrack(0)->GetTailElement(), 1u);
    EXPECT_EQ(Channels(TrackUnit(), Scope::input, 1), 2u);

    // Not an AU strip of a source: nothing is added.
    EXPECT_EQ(Tracks()->AddAUStrip(core::MutableDictionary::create().get(), &copy), -1);
    // The dictionary is the valid one used above, but the return mixer refuses it: tracks fed by a
    // source go on the track mixer only.
    EXPECT_EQ(Returns()->AddAUStrip(auStrip.get(), &copy), -1);
    EXPECT_EQ(Tracks()->GetNumberStrips(), 2u);
}

TEST_F(CAEStripMixerTest, SideChainTracksGoOnlyWithTheirSource)
{
    Make();
    CAETrack* owner = AddDCTrack(2);
    ASSERT_TRUE(owner);
    const auto& d = korvo::testunits::twoToDynamic;
    ASSERT_EQ(owner->InsertEffect(0, CAComponent(d.type, d.subType, d.manufacturer), 2, 2), 0);
    CAAudioUnit insert = *owner->GetInsert(0);
    // A second output of the insert feeds a track of its own.
    ASSERT_EQ(insert.SetElementCount(Scope::output, 2), 0);
    CAStreamBasicDescription format = mSession->GetFormat();
    format.mChannelsPerFrame = 2;
    ASSERT_EQ(insert.SetFormat(Scope::output, 1, format), 0);
    CAEAUManager* sideChains = mSession->GetSideChainManager();
    CAEAUSource* source = nullptr;
    ASSERT_EQ(sideChains->AddSideChainSource(owner, insert, &source), 0);
    CAETrack* fed = nullptr;
    ASSERT_EQ(Tracks()->AddTrack(source, 1, &fed), 0);

    EXPECT_EQ(Tracks()->RemoveTrack(fed), -1); // it goes with the insert
    EXPECT_EQ(Tracks()->GetNumberStrips(), 2u);
    // Removing the source takes the track it feeds along, which RemoveTrack refused to do. The
    // count drops from 2 to 1, and fed must not be used after this.
    ASSERT_EQ(sideChains->RemoveSource(&source), 0);
    EXPECT_EQ(Tracks()->GetNumberStrips(), 1u);
    EXPECT_EQ(Tracks()->GetTrack(0), owner);
}

TEST_F(CAEStripMixerTest, DumpNamesTheStripsSourcesAndSends)
{
    Make();
    CAETrack* track = AddDCTrack(1);
    CAEffectStrip* bus = AddBus(2);
    TrackSendInfo* send = nullptr;
    ASSERT_EQ(track->AddSend(bus, &send), 0);
    ASSERT_EQ(send->SetVolume(0.5f), 0);
    ASSERT_EQ(send->SetPostFader(true), 0);

    char* text = nullptr;
    std::size_t size = 0;
    FILE* file = open_memstream(&text, &size);
    ASSERT_TRUE(file);
    Tracks()->PrintMixer(file);
    Returns()->PrintSummary(file);
    // The stream has to be closed before text and size are read, since open_memstream brings them
    // up to date only on a flush or close. The buffer then belongs to the caller, who copies it
    // and frees it.
    std::fclose(file);
    const std::string dump(text, size);
    std::free(text);
    // Each piece is looked for on its own, so other lines and their order may change without
    // failing the test. The send line shows the volume with six decimals and the flags as T or F.
    for (const char* expected : {"\t1 Tracks\n", "\n# # Track 1\n", "\tSrc El = 0\n", "\t1 Track Sends\n",
                                 "\t\tVolume=0.500000, Mute=F, Post Fader=T, SendStrip=Bus 1\n", "\t1 Send Buses\n"})
        EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\nin:\n" << dump;
}

} // namespace
