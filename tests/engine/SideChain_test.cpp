// Side chains of inserts: device input channels routed into the side-chain
// elements of inserts, the two-phase element edit, and the refusals.

#include "support/MixerTestSupport.h"

#include "engine/CAEAUManager.h"
#include "engine/CAEAUSource.h"
#include "engine/CAEAudioInputManager.h"
#include "engine/CAEAudioSource.h"
#include "engine/CAERestoreRefusal.h"
#include "engine/CAEffectStrip.h"
#include "engine/CAESession.h"
#include "engine/UnitConnectionInfo.h"
#include "platform/audiounit/Registry.h"
#include "platform/core/PropertyList.h"
#include "platform/lv2/Plugins.h"
#include "platform/lv2/World.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using korvo::au::Scope;
namespace testunits = korvo::testunits;

// Distinct powers of two on the device's input channels, so that any sum of
// them tells which channels were added.
constexpr float kInput[] = {0.01f, 0.02f, 0.04f, 0.08f};

class SideChainTest : public mixertest::MixerSession {
protected:
    void SetUp() override
    {
        MixerSession::SetUp();
        mConfig.inputStreams = {4};
    }

    // The side-chain unit inserted into the track (element 0 as wide as the
    // track); its handle.
    CAAudioUnit InsertSideChainUnit(CAETrack* track)
    {
        const CAComponent component(testunits::sideChain.type, testunits::sideChain.subType,
                                    testunits::sideChain.manufacturer);
        std::uint32_t channels = 0;
        EXPECT_EQ(track->GetSourceNumberChannels(&channels), 0);
        EXPECT_EQ(track->InsertEffect(0, component, channels, channels), 0);
        const CAAudioUnit* unit = track->GetInsert(0);
        return unit ? *unit : CAAudioUnit();
    }

    // Gives the insert's side-chain element another channel count through the
    // two-phase edit.
    void SetSideChainChannels(CAETrack* track, CAAudioUnit unit, std::uint32_t channels)
    {
        ASSERT_EQ(track->BeginSideChainEdit(unit), 0);
        ASSERT_EQ(unit.Uninitialize(), 0);
        ASSERT_EQ(unit.SetNumberChannels(Scope::input, 1, channels), 0);
        ASSERT_EQ(unit.Initialize(), 0);
        ASSERT_EQ(track->EndSideChainEdit(unit, nullptr, nullptr), 0);
    }

    // Injects one cycle of the input values and renders it.
    void CycleWithInput()
    {
        for (std::uint32_t c = 0; c < 4; ++c)
            ASSERT_EQ(mDevice->injectInput(c, std::vector<float>(512, kInput[c])), 0);
        Cycle();
    }

    void ExpectChannel(std::uint32_t channel, float value) const
    {
        const std::vector<float> samples = LastCycle(channel);
        ASSERT_FALSE(samples.empty());
        for (float s : samples)
            ASSERT_NEAR(s, value, 1e-6f) << "device channel " << channel;
    }

    std::uint32_t DeviceSources() const
    {
        const CAEAudioInputManager* manager = mSession->GetAudioInputManager();
        return manager ? manager->GetNumberSources() : 0;
    }
};

struct Routed {
    std::uint32_t trackChannels;
    std::uint32_t sideChannels; // channels of the side-chain element
    std::uint32_t start;        // device input channels routed into it
};

TEST_F(SideChainTest, DeviceInputReachesExactlyTheSideChainsItIsRoutedTo)
{
    const std::vector<std::vector<Routed>> cases = {
        {{1, 1, 0}},
        {{1, 1, 3}},
        {{2, 2, 1}},
        {{2, 1, 2}},            // mono side chain of a stereo insert: the left channel only
        {{2, 2, 0}, {1, 1, 1}}, // two inserts sharing device channel 1
        {{2, 2, 2}, {2, 2, 1}}, // overlapping stereo selections
    };
    for (const std::vector<Routed>& routes : cases) {
        SCOPED_TRACE(::testing::Message() << routes.size() << " track(s), first " << routes[0].trackChannels
                                          << " ch, side chain " << routes[0].sideChannels << " ch from "
                                          << routes[0].start);
        Make({2});
        std::vector<CAETrack*> tracks;
        for (const Routed& route : routes) {
            CAETrack* track = AddDCTrack(route.trackChannels, 1.0f);
            ASSERT_NE(track, nullptr);
            CAAudioUnit unit = InsertSideChainUnit(track);
            if (route.sideChannels != route.trackChannels)
                SetSideChainChannels(track, unit, route.sideChannels);
            ASSERT_EQ(track->ConnectDeviceInputToInsert(unit, 1, route.start, route.sideChannels), 0);
            tracks.push_back(track);
        }
        StartSession();
        CycleWithInput();
        CycleWithInput();

        float expected[2] = {0.0f, 0.0f};
        for (std::size_t t = 0; t < routes.size(); ++t)
            for (std::uint32_t c = 0; c < routes[t].trackChannels; ++c) {
                const float side = c < routes[t].sideChannels ? kInput[routes[t].start + c] : 0.0f;
                for (std::uint32_t j = 0; j < 2; ++j)
                    expected[j] += tracks[t]->GetPanner().GetPanValues(c)[j] * (1.0f + side);
            }
        ExpectChannel(0, expected[0]);
        ExpectChannel(1, expected[1]);

        // The insert lists what feeds its side chain.
        for (std::size_t t = 0; t < routes.size(); ++t) {
            UnitConnectionInfo* raw = nullptr;
            ASSERT_EQ(tracks[t]->GetInputSideChains(*tracks[t]->GetInsert(0), &raw), 0);
            std::unique_ptr<UnitConnectionInfo> info(raw);
            ASSERT_EQ(info->GetCount(), 1u);
            const UnitConnectionInfo::Entry* entry = info->GetEntry(0);
            EXPECT_EQ(entry->mKind, UnitConnectionInfo::kDeviceChannels);
            EXPECT_EQ(entry->mElement, 1u);
            EXPECT_EQ(entry->mStartChannel, routes[t].start);
            EXPECT_EQ(entry->mNumChannels, routes[t].sideChannels);
            EXPECT_EQ(tracks[t]->CountSideChainInputs(*tracks[t]->GetInsert(0)), 1u);
        }
        TearDown();
    }
}

TEST_F(SideChainTest, RefusedConnectionsTakeNothing)
{
    Make({2});
    CAETrack* track = AddDCTrack(1, 1.0f);
    CAAudioUnit unit = InsertSideChainUnit(track);
    CAAudioUnit other;
    ASSERT_EQ(mSession->AddNode(testunits::sideChain, other), 0);
    const std::vector<sessiontest::NamedConnection> before = sessiontest::Connections(*mSession);

    struct Refusal {
        const char* what;
        const CAAudioUnit* unit;
        std::uint32_t element, start, count;
    };
    const Refusal refusals[] = {
        {"element 0", &unit, 0, 0, 1},
        {"two channels into a mono side chain", &unit, 1, 0, 2},
        {"a unit that is not an insert", &other, 1, 0, 1},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(track->ConnectDeviceInputToInsert(*r.unit, r.element, r.start, r.count), -50);
        EXPECT_EQ(DeviceSources(), 0u);
        EXPECT_EQ(sessiontest::Connections(*mSession), before);
    }
    // An element already fed is refused too, and the first source stays the only one.
    ASSERT_EQ(track->ConnectDeviceInputToInsert(unit, 1, 0, 1), 0);
    EXPECT_EQ(track->ConnectDeviceInputToInsert(unit, 1, 1, 1), -50);
    EXPECT_EQ(DeviceSources(), 1u);

    EXPECT_EQ(track->DisconnectInputSideChain(unit, 0), -50);
    ASSERT_EQ(track->DisconnectInputSideChain(unit, 1), 0);
    EXPECT_EQ(DeviceSources(), 0u);
    EXPECT_EQ(track->DisconnectInputSideChain(unit, 1), -50);
    EXPECT_EQ(track->CountSideChainInputs(unit), 0u);
}

// A document saved on a device with more inputs, whose insert's side chain
// takes a device input this device lacks, was refused as damaged ("a value
// can't be read") after its device was offered for a replacement: the side
// chain's source is now kept, silent, as a strip's device input is.
TEST_F(SideChainTest, ASideChainFromADeviceInputBeyondTheDeviceWasRefusedOnRestore)
{
    Make({2});
    CAETrack* track = AddDCTrack(1, 1.0f);
    CAAudioUnit unit = InsertSideChainUnit(track);
    ASSERT_EQ(track->ConnectDeviceInputToInsert(unit, 1, 3, 1), 0);
    korvo::core::Ref<korvo::core::MutableDictionary> saved;
    ASSERT_EQ(mSession->Save(saved), 0);
    // Device input 3 (of 0-3) becomes 5, as saved on a six-input device.
    std::string text = korvo::core::writeXmlPropertyList(*saved);
    std::size_t at = text.find("<key>input side chains</key>");
    ASSERT_NE(at, std::string::npos);
    at = text.find("<key>start channel</key>", at);
    ASSERT_NE(at, std::string::npos);
    const std::size_t value = text.find("<integer>3</integer>", at);
    ASSERT_NE(value, std::string::npos);
    text.replace(value, std::strlen("<integer>3</integer>"), "<integer>5</integer>");
    const auto moved = korvo::core::valueCast<korvo::core::Dictionary>(korvo::core::readXmlPropertyList(text));
    ASSERT_TRUE(moved);

    CAESession::Dispose(mSession);
    mSession = nullptr;
    ASSERT_EQ(CAESession::CreateFromDictionary(moved.get(), &mSession), 0) << CAERestoreRefusal::Text();
    ASSERT_EQ(DeviceSources(), 1u);
    EXPECT_FALSE(mSession->GetAudioInputManager()->GetSource(0)->IsCounted());
    CAETrack* restored = Tracks()->GetTrack(0);
    ASSERT_NE(restored, nullptr);
    ASSERT_NE(restored->GetInsert(0), nullptr);
    EXPECT_EQ(restored->CountSideChainInputs(*restored->GetInsert(0)), 1u);

    // The track plays; its side chain adds nothing (device input 3 is not it).
    StartSession();
    CycleWithInput();
    CycleWithInput();
    for (std::uint32_t j = 0; j < 2; ++j)
        ExpectChannel(j, restored->GetPanner().GetPanValues(0)[j]);

    // It is saved as it was read.
    korvo::core::Ref<korvo::core::MutableDictionary> again;
    ASSERT_EQ(mSession->Save(again), 0);
    EXPECT_NE(korvo::core::writeXmlPropertyList(*again).find("<integer>5</integer>"), std::string::npos);
}

// The edit silences a running strip; its end lets it sound as its mute and
// solo say at that moment, whatever they were when the edit began.
TEST_F(SideChainTest, EndingAnEditFollowsTheCurrentMuteAndSolo)
{
    enum During { Nothing, Mute, Unmute, SoloOther };
    struct Case {
        const char* what;
        bool mutedBefore;
        During during;
        bool heard;
    };
    const Case cases[] = {
        {"untouched", false, Nothing, true},
        {"muted during the edit", false, Mute, false},
        {"unmuted during the edit", true, Unmute, true},
        {"another track soloed during the edit", false, SoloOther, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Make({2});
        CAETrack* track = AddDCTrack(1, 1.0f);
        CAETrack* other = AddDCTrack(1, 0.0f);
        CAAudioUnit unit = InsertSideChainUnit(track);
        StartSession();
        ASSERT_EQ(track->SetMute(c.mutedBefore), 0);

        ASSERT_EQ(track->BeginSideChainEdit(unit), 0);
        Cycle();
        ExpectChannel(0, 0.0f);
        switch (c.during) {
        case Nothing: break;
        case Mute: ASSERT_EQ(track->SetMute(true), 0); break;
        case Unmute: ASSERT_EQ(track->SetMute(false), 0); break;
        case SoloOther: other->SetSolo(true); break;
        }
        ASSERT_EQ(track->EndSideChainEdit(unit, nullptr, nullptr), 0);
        Cycle();
        const float centre = track->GetPanner().GetPanValues(0)[0];
        ExpectChannel(0, c.heard ? centre : 0.0f);
        ExpectChannel(1, c.heard ? centre : 0.0f);
        TearDown();
    }
}

TEST_F(SideChainTest, EditRefusalsAndAFailedEndKeepTheStripPlaying)
{
    Make({2});
    CAETrack* track = AddDCTrack(1, 1.0f);
    CAAudioUnit first = InsertSideChainUnit(track);
    const CAComponent gain(testunits::gain.type, testunits::gain.subType, testunits::gain.manufacturer);
    ASSERT_EQ(track->InsertEffect(1, gain, 1, 1), 0);
    CAAudioUnit second = *track->GetInsert(1);
    StartSession();
    const float centre = track->GetPanner().GetPanValues(0)[0];

    // Ending an edit of another insert than the one begun.
    ASSERT_EQ(track->BeginSideChainEdit(first), 0);
    EXPECT_EQ(track->EndSideChainEdit(second, nullptr, nullptr), -50);
    ASSERT_EQ(track->EndSideChainEdit(first, nullptr, nullptr), 0);
    EXPECT_EQ(track->BeginSideChainEdit(mSession->GetOutputUnit()), -50);

    // Element 0 made stereo between mono neighbours: the insert can't go back,
    // its neighbours are joined around it and the track goes on sounding.
    ASSERT_EQ(track->BeginSideChainEdit(first), 0);
    ASSERT_EQ(first.Uninitialize(), 0);
    ASSERT_EQ(first.SetNumberChannels(Scope::input, 0, 2), 0);
    ASSERT_EQ(first.SetNumberChannels(Scope::output, 0, 2), 0);
    ASSERT_EQ(first.Initialize(), 0);
    EXPECT_EQ(track->EndSideChainEdit(first, nullptr, nullptr), -1);
    Cycle();
    ExpectChannel(0, centre);
    ExpectChannel(1, centre);
    EXPECT_FALSE(mSession->IsNodeConnected(first));
}

// An insert with extra output elements feeds tracks of its own.
TEST_F(SideChainTest, OutputSideChainsFeedTracksThatGoWithTheirInsert)
{
    Make({2});
    CAETrack* track = AddDCTrack(2, 1.0f);
    const CAComponent component(testunits::twoToDynamic.type, testunits::twoToDynamic.subType,
                                testunits::twoToDynamic.manufacturer);
    ASSERT_EQ(track->InsertEffect(0, component, 2, 2), 0);
    CAAudioUnit unit = *track->GetInsert(0);
    ASSERT_EQ(track->BeginSideChainEdit(unit), 0);
    ASSERT_EQ(unit.Uninitialize(), 0);
    ASSERT_EQ(unit.SetElementCount(Scope::output, 3), 0);
    for (std::uint32_t e = 1; e < 3; ++e)
        ASSERT_EQ(unit.SetNumberChannels(Scope::output, e, 2), 0);
    ASSERT_EQ(unit.Initialize(), 0);
    ASSERT_EQ(track->EndSideChainEdit(unit, nullptr, nullptr), 0);

    CAEAUSource* source = nullptr;
    ASSERT_EQ(mSession->GetSideChainManager()->AddSideChainSource(track, unit, &source), 0);
    CAETrack* fed = nullptr;
    ASSERT_EQ(Tracks()->AddTrack(source, 1, &fed), 0);
    UnitConnectionInfo* raw = nullptr;
    ASSERT_EQ(track->GetOutputSideChains(unit, &raw), 0);
    std::unique_ptr<UnitConnectionInfo> listed(raw);
    ASSERT_EQ(listed->GetCount(), 1u);
    EXPECT_EQ(listed->GetEntry(0)->mKind, UnitConnectionInfo::kTrack);
    EXPECT_EQ(listed->GetEntry(0)->mElement, 1u);
    EXPECT_EQ(listed->GetEntry(0)->mTrack, fed);

    // An edit that hands the track another element.
    UnitConnectionInfo moved(&unit, Scope::output);
    moved.AddTrack(2, fed);
    ASSERT_EQ(track->BeginSideChainEdit(unit), 0);
    ASSERT_EQ(track->EndSideChainEdit(unit, nullptr, &moved), 0);
    EXPECT_EQ(fed->GetHeadElement(), 2u);
    EXPECT_TRUE(mSession->IsElementConnected(unit, Scope::output, 2));
    EXPECT_FALSE(mSession->IsElementConnected(unit, Scope::output, 1));

    // Entries of the wrong kind are refused; the insert is back in its chain all the same.
    UnitConnectionInfo wrong(&unit, Scope::output);
    wrong.AddDeviceChannels(1, 0, 2);
    ASSERT_EQ(track->BeginSideChainEdit(unit), 0);
    EXPECT_EQ(track->EndSideChainEdit(unit, nullptr, &wrong), -1);
    EXPECT_TRUE(mSession->IsElementConnected(unit, Scope::input, 0));
    EXPECT_TRUE(mSession->IsElementConnected(unit, Scope::output, 0));

    EXPECT_EQ(track->RemoveOutputSideChain(unit, 0), -50);
    ASSERT_EQ(track->RemoveOutputSideChain(unit, 2), 0);
    EXPECT_EQ(Tracks()->GetNumberStrips(), 1u);
    EXPECT_EQ(source->GetNumberTracks(), 0u);

    // Removing the insert takes its side-chain source and that source's tracks along.
    ASSERT_EQ(Tracks()->AddTrack(source, 1, &fed), 0);
    ASSERT_EQ(Tracks()->GetNumberStrips(), 2u);
    ASSERT_EQ(track->RemoveInsert(0), 0);
    EXPECT_EQ(Tracks()->GetNumberStrips(), 1u);
    EXPECT_EQ(mSession->GetSideChainManager()->GetNumberSources(), 0u);
}

// The tests' own LV2 plug-in with a stereo main input and a mono side chain
// (output k = main input k + its key), registered once; null when its bundle
// is not there.
const korvo::lv2::PluginDescription* StereoEchoWithMonoKey()
{
    static const std::shared_ptr<korvo::lv2::World> world = [] {
        auto w = korvo::lv2::World::load(KORVO_TEST_LV2_PATH);
        korvo::lv2::registerPlugins(korvo::au::Registry::shared(), w);
        return w;
    }();
    return world->find("urn:korvo:test:sidechain-echo#stereo-mono-key");
}

// The fault: a strip gives an insert's side chain as many channels as its main
// input, and an LV2 plug-in's side chain took only its own port count, so a
// stereo effect keyed in mono was refused with -10868 and could never be
// inserted. Now it is, its side chain is stereo, and a stereo device input
// keys it (the plug-in reads the mean of the two channels).
TEST_F(SideChainTest, AStereoPlugInWithAMonoSideChainCouldNotBeInsertedOnAStereoTrack)
{
    const korvo::lv2::PluginDescription* echo = StereoEchoWithMonoKey();
    ASSERT_NE(echo, nullptr) << "the tests' bundle is not in " << KORVO_TEST_LV2_PATH;
    Make({2});
    CAETrack* track = AddDCTrack(2, 1.0f);
    ASSERT_NE(track, nullptr);
    const auto& d = echo->description;
    ASSERT_EQ(track->InsertEffect(0, CAComponent(d.type, d.subType, d.manufacturer), 2, 2), 0);
    CAAudioUnit unit = *track->GetInsert(0);
    std::uint32_t sideChannels = 0;
    ASSERT_EQ(unit.GetNumberChannels(Scope::input, 1, &sideChannels), 0);
    EXPECT_EQ(sideChannels, 2u);
    ASSERT_EQ(track->ConnectDeviceInputToInsert(unit, 1, 1, 2), 0);
    StartSession();
    CycleWithInput();
    CycleWithInput();

    const float key = (kInput[1] + kInput[2]) / 2;
    float expected[2] = {0.0f, 0.0f};
    for (std::uint32_t c = 0; c < 2; ++c)
        for (std::uint32_t j = 0; j < 2; ++j)
            expected[j] += track->GetPanner().GetPanValues(c)[j] * (1.0f + key);
    ExpectChannel(0, expected[0]);
    ExpectChannel(1, expected[1]);

    // Saved and read again, it sounds the same, keyed from the same inputs.
    korvo::core::Ref<korvo::core::MutableDictionary> saved;
    ASSERT_EQ(mSession->Save(saved), 0);
    CAESession::Dispose(mSession);
    mSession = nullptr;
    ASSERT_EQ(CAESession::CreateFromDictionary(saved.get(), &mSession), 0) << CAERestoreRefusal::Text();
    CAETrack* restored = Tracks()->GetTrack(0);
    ASSERT_NE(restored, nullptr);
    ASSERT_NE(restored->GetInsert(0), nullptr);
    EXPECT_EQ(restored->CountSideChainInputs(*restored->GetInsert(0)), 1u);
    StartSession();
    CycleWithInput();
    CycleWithInput();
    ExpectChannel(0, expected[0]);
    ExpectChannel(1, expected[1]);
}

// Every installed effect with a side chain (where there is one) goes on a
// track as wide as its main input, as the catalogue offers it, whatever the
// width of its side chain: the side chain gets the track's width.
TEST_F(SideChainTest, EveryInstalledEffectWithASideChainGoesOnATrackOfItsMainInputsWidth)
{
    korvo::lv2::registerInstalledPlugins();
    std::size_t tried = 0;
    for (const korvo::lv2::PluginDescription& p : korvo::lv2::World::installed()->plugins()) {
        const auto& d = p.description;
        const std::uint32_t in = std::uint32_t(p.audioInputs.size()), out = std::uint32_t(p.audioOutputs.size());
        if (p.sideChainInputs.empty() || d.type != korvo::au::componentType::effect || in == 0 || in > 2 ||
            out < in || out > 2)
            continue;
        SCOPED_TRACE(p.uri);
        ++tried;
        Make({2});
        CAETrack* track = AddDCTrack(in, 1.0f);
        ASSERT_NE(track, nullptr);
        ASSERT_EQ(track->InsertEffect(0, CAComponent(d.type, d.subType, d.manufacturer), in, out), 0);
        CAAudioUnit unit = *track->GetInsert(0);
        std::uint32_t sideChannels = 0;
        ASSERT_EQ(unit.GetNumberChannels(Scope::input, 1, &sideChannels), 0);
        EXPECT_EQ(sideChannels, in);
        EXPECT_EQ(track->ConnectDeviceInputToInsert(unit, 1, 0, in), 0);
        StartSession();
        CycleWithInput();
        TearDown();
    }
    if (tried == 0)
        GTEST_SKIP() << "no effect with a side chain is installed";
}

} // namespace
