// Tracks and their sends: the send crosspoints on the track mixer, pre- and
// post-fader sends heard on the output, and that no track feeds a bus it has
// no send to, whatever is removed or changes its channel count.

#include "support/MixerTestSupport.h"

#include "engine/CAEAUManager.h"
#include "engine/CAEAUSource.h"
#include "engine/CAEAudioInputManager.h"
#include "engine/CAEAudioSource.h"
#include "engine/CAETrackSource.h"
#include "engine/utility/CFDictionaryWrapper.h"
#include "platform/audiounit/Graph.h"
#include "platform/core/PropertyList.h"
#include "tests/support/units/TestUnits.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using korvo::au::Scope;
using mixertest::MixerSession;
namespace core = korvo::core;

class CAETrackTest : public MixerSession {
protected:
    // The track's channel i to the session channel count + offset j (the first
    // send bus's outputs start right after the main mix).
    float SendGain(const CAETrack* track, const TrackSendInfo* send, std::uint32_t i, std::uint32_t j) const
    {
        return Gain(TrackUnit(), ((track->GetStartChannel() + i) << 16) | (send->GetStartChannel() + j));
    }

    // Takes the track off every output bus: what it adds to the output comes
    // only through its sends.
    void OnlyThroughSends(CAETrack* track)
    {
        for (std::uint32_t bus = 0; bus < 8; ++bus)
            track->SetOutputAssignment(bus, false);
    }
};

TEST_F(CAETrackTest, SendCrosspointsFollowTheChannelCounts)
{
    struct Case {
        std::uint32_t trackChannels, busChannels;
        std::vector<std::vector<float>> gains; // [track channel][bus channel] at send volume 0.5
    };
    const Case cases[] = {
        {1, 2, {{0.5f, 0.5f}}},
        {2, 2, {{0.5f, 0.0f}, {0.0f, 0.5f}}},
        {2, 1, {{0.5f}, {0.5f}}},
    };
    Make();
    StartSession();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.trackChannels << " -> " << c.busChannels);
        CAETrack* track = AddDCTrack(c.trackChannels);
        CAEffectStrip* bus = AddBus(c.busChannels);
        ASSERT_TRUE(track && bus);
        TrackSendInfo* send = nullptr;
        ASSERT_EQ(track->AddSend(bus, &send), 0);
        ASSERT_TRUE(send);
        EXPECT_EQ(send->GetBus(), bus->GetHeadElement());
        EXPECT_EQ(send->GetNumberChannels(), c.busChannels);
        EXPECT_EQ(Gain(TrackUnit(), 0xFFFF0000u | send->GetStartChannel()), 1.0f); // the bus's outputs are on
        ASSERT_EQ(send->SetVolume(0.5f), 0);
        for (std::uint32_t i = 0; i < c.trackChannels; ++i)
            for (std::uint32_t j = 0; j < c.busChannels; ++j)
                EXPECT_EQ(SendGain(track, send, i, j), c.gains[i][j]) << i << "," << j;

        // Muting writes 0 and keeps the volume; unmuting restores it.
        ASSERT_EQ(send->SetMute(true), 0);
        EXPECT_EQ(SendGain(track, send, 0, 0), 0.0f);
        EXPECT_EQ(send->GetVolume(), 0.5f);
        ASSERT_EQ(send->SetMute(false), 0);
        EXPECT_EQ(SendGain(track, send, 0, 0), 0.5f);
    }
    // The first bus's outputs follow the main mix on the track mixer.
    EXPECT_EQ(Tracks()->GetTrack(0)->GetSend(0)->GetStartChannel(), mSession->GetFormat().mChannelsPerFrame);
}

TEST_F(CAETrackTest, PostFaderSendFollowsTheTrackVolumePreFaderDoesNot)
{
    Make();
    CAETrack* track = AddDCTrack(1);
    CAEffectStrip* bus = AddBus(1);
    StartSession();
    OnlyThroughSends(track);
    TrackSendInfo* send = nullptr;
    ASSERT_EQ(track->AddSend(bus, &send), 0);
    ASSERT_EQ(send->SetVolume(0.5f), 0);

    // Pre fader: the bus hears the send level whatever the track's volume.
    Cycle();
    const float pre = Output(0);
    ASSERT_GT(pre, 0.0f);
    ASSERT_EQ(track->SetVolume(0.8f), 0);
    EXPECT_EQ(SendGain(track, send, 0, 0), 0.5f);
    Cycle();
    EXPECT_NEAR(Output(0), pre, 1e-6);
    ASSERT_EQ(track->SetVolume(0.0f), 0);
    Cycle();
    EXPECT_NEAR(Output(0), pre, 1e-6);

    // Post fader: send level x track volume, rewritten when the volume changes.
    ASSERT_EQ(track->SetVolume(0.8f), 0);
    ASSERT_EQ(send->SetPostFader(true), 0);
    EXPECT_FLOAT_EQ(SendGain(track, send, 0, 0), 0.4f);
    Cycle();
    EXPECT_NEAR(Output(0), pre * 0.8f, 1e-6);
    ASSERT_EQ(track->SetVolume(0.25f), 0);
    EXPECT_FLOAT_EQ(SendGain(track, send, 0, 0), 0.125f);
    Cycle();
    EXPECT_NEAR(Output(0), pre * 0.25f, 1e-6);
}

TEST_F(CAETrackTest, AddingASendTwiceHandsOutTheSameSend)
{
    Make();
    CAETrack* track = AddDCTrack(2);
    CAEffectStrip* bus = AddBus(2);
    TrackSendInfo* first = nullptr;
    TrackSendInfo* second = nullptr;
    ASSERT_EQ(track->AddSend(bus, &first), 0);
    ASSERT_EQ(track->AddSend(bus, &second), 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(track->GetNumberSends(), 1u);
    EXPECT_EQ(track->FindSend(bus), first);

    // Only a send bus can be fed; a send that is not the track's can't be deleted.
    TrackSendInfo* none = nullptr;
    EXPECT_EQ(track->AddSend(track, &none), -50);
    EXPECT_EQ(none, nullptr);
    CAETrack* other = AddDCTrack(2);
    EXPECT_EQ(other->DeleteSend(first), -1);
}

TEST_F(CAETrackTest, DeletingOneOfTwoSendsKeepsTheBusOnForTheOther)
{
    Make();
    CAETrack* tracks[] = {AddDCTrack(1), AddDCTrack(1)};
    CAEffectStrip* bus = AddBus(1);
    StartSession();
    TrackSendInfo* sends[2] = {};
    for (int t = 0; t < 2; ++t) {
        ASSERT_EQ(tracks[t]->AddSend(bus, &sends[t]), 0);
        ASSERT_EQ(sends[t]->SetVolume(0.5f), 0);
    }
    ASSERT_EQ(tracks[0]->DeleteSend(sends[0]), 0);
    EXPECT_EQ(tracks[0]->GetNumberSends(), 0u);
    EXPECT_EQ(Gain(TrackUnit(), (0u << 16) | 2), 0.0f);
    EXPECT_EQ(Gain(TrackUnit(), (1u << 16) | 2), 0.5f);
    EXPECT_EQ(Gain(TrackUnit(), 0xFFFF0000u | 2), 1.0f);
}

// Closing a document deletes every track's sends one by one while the session
// is still initialised. Each deletion used to reconfigure every strip of the
// track mixer, so that closing n tracks with sends configured n x n strips
// (37.7 s of processor time at 1024). A deletion now touches only the sends
// to its bus; what is heard stays right at every step.
TEST_F(CAETrackTest, QuadraticCloseOfManyTracksWithSends)
{
    Make();
    constexpr int n = 24;
    std::vector<CAETrack*> tracks;
    for (int t = 0; t < n; ++t)
        tracks.push_back(AddDCTrack(1, 0.01f * float(t + 1)));
    CAEffectStrip* buses[] = {AddBus(1), AddBus(1)};
    StartSession();
    std::vector<std::vector<TrackSendInfo*>> sends(n);
    float sending = 0.0f; // the sum of the levels of the tracks with sends
    for (int t = 0; t < n; ++t) {
        OnlyThroughSends(tracks[std::size_t(t)]);
        for (CAEffectStrip* bus : buses) {
            TrackSendInfo* send = nullptr;
            ASSERT_EQ(tracks[std::size_t(t)]->AddSend(bus, &send), 0);
            ASSERT_EQ(send->SetVolume(0.5f), 0);
            sends[std::size_t(t)].push_back(send);
        }
        sending += 0.01f * float(t + 1);
    }
    Cycle();
    // What one unit of track level sends to the output through both buses.
    const float perLevel = Output(0) / sending;
    ASSERT_GT(perLevel, 0.0f);

    const std::uint64_t configured = Tracks()->GetStripsConfigured() + Returns()->GetStripsConfigured();
    for (int t = 0; t < n; ++t) {
        for (TrackSendInfo* send : sends[std::size_t(t)])
            ASSERT_EQ(tracks[std::size_t(t)]->DeleteSend(send), 0);
        sending -= 0.01f * float(t + 1);
        if (t % 8 == 0 || t == n - 1) {
            // The buses stay on while other tracks feed them, and go quiet after the last.
            Cycle();
            EXPECT_NEAR(Output(0), std::max(sending, 0.0f) * perLevel, 1e-5) << "after the sends of track " << t;
            EXPECT_EQ(Gain(TrackUnit(), 0xFFFF0000u | 2), t == n - 1 ? 0.0f : 1.0f);
        }
    }
    EXPECT_EQ(Tracks()->GetStripsConfigured() + Returns()->GetStripsConfigured(), configured);
}

TEST_F(CAETrackTest, RemovedBusesAndTracksLeaveNoSendBehind)
{
    Make();
    // Track 0 feeds bus 0, track 1 bus 1; their levels tell them apart.
    CAETrack* tracks[] = {AddDCTrack(1, 0.1f), AddDCTrack(1, 0.2f)};
    CAEffectStrip* buses[] = {AddBus(1), AddBus(1)};
    StartSession();
    for (int t = 0; t < 2; ++t) {
        OnlyThroughSends(tracks[t]);
        TrackSendInfo* send = nullptr;
        ASSERT_EQ(tracks[t]->AddSend(buses[t], &send), 0);
        ASSERT_EQ(send->SetVolume(1.0f), 0);
    }
    Cycle();
    const float both = Output(0);
    ASSERT_GT(both, 0.0f);

    // Bus 1 takes bus 0's place on the track mixer; track 0's send goes with bus 0.
    ASSERT_EQ(Returns()->RemoveStrip(buses[0]), 0);
    EXPECT_EQ(tracks[0]->GetNumberSends(), 0u);
    ASSERT_EQ(tracks[1]->GetNumberSends(), 1u);
    EXPECT_EQ(tracks[1]->GetSend(0)->GetBus(), 1u);
    Cycle();
    EXPECT_NEAR(Output(0), both * 0.2f / 0.3f, 1e-6);

    // Track 1 takes track 0's place on the track mixer and keeps its own send.
    ASSERT_EQ(Tracks()->RemoveTrack(tracks[0]), 0);
    Cycle();
    EXPECT_NEAR(Output(0), both * 0.2f / 0.3f, 1e-6);
    // Now the other way round: the remaining track has no send, the removed one had.
    CAETrack* silent = AddDCTrack(1, 0.4f);
    OnlyThroughSends(silent);
    ASSERT_EQ(Tracks()->RemoveTrack(tracks[1]), 0);
    Cycle();
    EXPECT_NEAR(Output(0), 0.0f, 1e-6);

    // A track whose bus went away still saves.
    core::Ref<core::MutableDictionary> saved;
    EXPECT_EQ(Tracks()->Save(saved), 0);
}

// What each track alone adds to every device output channel, per track: each
// track's generator plays its own level while the others are at 0.
std::vector<std::vector<float>> HeardPerTrack(CAESession& session, const std::vector<float>& levels,
                                              const std::function<std::vector<float>()>& cycle)
{
    CAETrackMixer* tracks = session.GetTrackMixer();
    auto play = [&](std::uint32_t only) {
        for (std::uint32_t t = 0; t < tracks->GetNumberStrips(); ++t) {
            CAAudioUnit unit = tracks->GetTrack(t)->GetSource()->GetUnit();
            const float level = t == only ? levels[t] : 0.0f;
            EXPECT_EQ(unit.SetParameter(korvo::testunits::param::level, Scope::global, 0, level), 0);
        }
    };
    std::vector<std::vector<float>> heard;
    for (std::uint32_t t = 0; t < tracks->GetNumberStrips(); ++t) {
        play(t);
        heard.push_back(cycle());
    }
    return heard;
}

// Switching a send bus between mono and stereo moves the track mixer outputs of
// every bus after it; changing a track's channel count moves the inputs of the
// tracks after it. Each send is written at its new crosspoints, and none may
// stay behind at the old ones, which now belong to another bus or track: after
// every such edit each track is heard only through its own sends (muting the
// buses it does not feed changes nothing), and exactly as the same session
// sounds once saved and restored.
TEST_F(CAETrackTest, ASendBusSwitchedBetweenMonoAndStereoLeftItsOldGainsOnTheNextBus)
{
    Make();
    // "Fresh" then "Ren2", both stereo; track 0 sends post-fader to Fresh,
    // track 2 to Ren2, track 1 to neither. Each plays its own level.
    const std::vector<float> levels = {0.5f, 0.25f, 0.125f};
    AddDCTrack(1);
    AddDCTrack(2);
    AddDCTrack(1);
    AddBus(2);
    AddBus(2);
    const std::vector<std::vector<std::uint32_t>> feeds = {{0}, {}, {1}};
    for (std::uint32_t t = 0; t < 3; ++t)
        for (std::uint32_t bus : feeds[t]) {
            TrackSendInfo* send = nullptr;
            ASSERT_EQ(Tracks()->GetTrack(t)->AddSend(Returns()->GetStrip(bus), &send), 0);
            ASSERT_EQ(send->SetVolume(bus == 0 ? 0.5f : 0.75f), 0);
            ASSERT_EQ(send->SetPostFader(true), 0);
        }
    StartSession();

    std::uint32_t deviceChannels = 0;
    for (std::uint32_t channels : mConfig.outputStreams)
        deviceChannels += channels;
    auto cycle = [&] {
        Cycle();
        Cycle();
        std::vector<float> out;
        for (std::uint32_t c = 0; c < deviceChannels; ++c)
            out.push_back(Output(c));
        return out;
    };
    auto expectSame = [](const std::vector<std::vector<float>>& heard,
                         const std::vector<std::vector<float>>& expected, const char* what) {
        ASSERT_EQ(heard.size(), expected.size());
        for (std::size_t t = 0; t < heard.size(); ++t)
            for (std::size_t c = 0; c < heard[t].size(); ++c)
                EXPECT_NEAR(heard[t][c], expected[t][c], 1e-6) << what << ": track " << t << ", channel " << c;
    };
    auto check = [&] {
        const auto heard = HeardPerTrack(*mSession, levels, cycle);
        for (std::uint32_t t = 0; t < 3; ++t) {
            bool heardAtAll = false;
            for (float sample : heard[t])
                heardAtAll = heardAtAll || sample > 0.0f;
            EXPECT_TRUE(heardAtAll) << "track " << t;
        }
        // Each track alone with the buses it does not feed muted.
        std::vector<std::vector<float>> ownSendsOnly = heard;
        for (std::uint32_t t = 0; t < 3; ++t) {
            for (std::uint32_t bus = 0; bus < 2; ++bus)
                if (std::find(feeds[t].begin(), feeds[t].end(), bus) == feeds[t].end()) {
                    ASSERT_EQ(Returns()->GetStrip(bus)->SetMute(true), 0);
                }
            ownSendsOnly[t] = HeardPerTrack(*mSession, levels, cycle)[t];
            for (std::uint32_t bus = 0; bus < 2; ++bus)
                ASSERT_EQ(Returns()->GetStrip(bus)->SetMute(false), 0);
        }
        expectSame(heard, ownSendsOnly, "with the other buses muted");

        // The same session saved and restored: built from what the model says.
        // (The next step goes on from the restored session.)
        core::Ref<core::MutableDictionary> saved;
        ASSERT_EQ(mSession->Save(saved), 0);
        const std::string document = core::writeXmlPropertyList(*saved);
        CAESession::Dispose(mSession);
        mSession = nullptr;
        ASSERT_EQ(CAESession::CreateFromDictionary(core::readXmlPropertyList(document).get(), &mSession), 0);
        StartSession();
        expectSame(HeardPerTrack(*mSession, levels, cycle), heard, "restored");
    };

    // Each step's edit takes the strip it changes: a send bus's or a track's
    // channel count, or a mono-to-stereo insert in front of a strip (which
    // widens its input on the mixer) and its removal.
    const CAComponent oneToTwo(korvo::testunits::oneToTwo.type, korvo::testunits::oneToTwo.subType,
                               korvo::testunits::oneToTwo.manufacturer);
    auto channels = [](std::uint32_t n) {
        return [n](CAEffectStripBase& strip) { return strip.SetNumberChannels(n, false); };
    };
    auto widen = [&](CAEffectStripBase& strip) { return strip.InsertEffect(0, oneToTwo, 1, 2); };
    auto narrow = [](CAEffectStripBase& strip) { return strip.RemoveInsert(0); };
    struct Step {
        const char* what;
        bool bus;              // else a track
        std::uint32_t index;   // of the bus or track
        std::function<korvo::Status(CAEffectStripBase&)> edit;
        bool stopped;          // made while the graph is not initialised
    };
    const Step steps[] = {
        {"as made", true, 0, nullptr, false},
        {"Fresh switched to mono", true, 0, channels(1), false},
        {"Fresh switched back to stereo", true, 0, channels(2), false},
        {"track 0 made stereo", false, 0, channels(2), false},
        {"track 0 made mono again", false, 0, channels(1), false},
        {"track 0 widened by an insert", false, 0, widen, false},
        {"track 0's widening insert removed", false, 0, narrow, false},
        {"Fresh switched to mono while stopped", true, 0, channels(1), true},
        {"Fresh widened by an insert", true, 0, widen, false},
        {"track 0 made stereo while stopped", false, 0, channels(2), true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        CAEffectStripBase* strip = Tracks()->GetTrack(step.index);
        if (step.bus)
            strip = Returns()->GetStrip(step.index);
        ASSERT_TRUE(strip);
        if (step.stopped) {
            ASSERT_EQ(mSession->Stop(), 0);
            mSession->UninitializeGraph();
        }
        if (step.edit) {
            ASSERT_EQ(step.edit(*strip), 0);
        }
        if (step.stopped)
            StartSession();
        check();
        if (HasFatalFailure())
            return;
    }
}

// After any sequence of adding and removing tracks, buses and sends (some of
// it while the graph is not initialised), every crosspoint from a track's
// channel to a send bus output holds exactly the level of that track's send to
// that bus, and 0 where it has none.
TEST_F(CAETrackTest, NoTrackFeedsABusItHasNoSendTo)
{
    Make();
    StartSession();
    std::mt19937 random(20261214);
    auto pick = [&](std::size_t n) { return std::size_t(std::uniform_int_distribution<std::size_t>(0, n - 1)(random)); };
    const std::uint32_t mainChannels = mSession->GetFormat().mChannelsPerFrame;

    auto check = [&](int step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        std::uint32_t inputs = 0, outputs = 0;
        for (std::uint32_t e = 0; e < ElementCount(TrackUnit(), Scope::input); ++e)
            inputs += Channels(TrackUnit(), Scope::input, e);
        for (std::uint32_t e = 0; e < ElementCount(TrackUnit(), Scope::output); ++e)
            outputs += Channels(TrackUnit(), Scope::output, e);
        std::vector<std::vector<float>> expected(inputs, std::vector<float>(outputs, 0.0f));
        for (std::uint32_t t = 0; t < Tracks()->GetNumberStrips(); ++t) {
            const CAETrack* track = Tracks()->GetTrack(t);
            for (std::uint32_t s = 0; s < track->GetNumberSends(); ++s) {
                const TrackSendInfo* send = track->GetSend(s);
                ASSERT_TRUE(send->IsValid());
                const std::uint32_t n = track->GetNumberChannels(), m = send->GetNumberChannels();
                for (std::uint32_t i = 0; i < n; ++i)
                    for (std::uint32_t j = 0; j < m; ++j)
                        expected[track->GetStartChannel() + i][send->GetStartChannel() + j] =
                            n != m || i == j ? send->GetVolume() : 0.0f;
            }
        }
        for (std::uint32_t i = 0; i < inputs; ++i)
            for (std::uint32_t j = mainChannels; j < outputs; ++j)
                ASSERT_EQ(Gain(TrackUnit(), (i << 16) | j), expected[i][j]) << "crosspoint " << i << " -> " << j;
    };

    for (int step = 0; step < 120; ++step) {
        const std::uint32_t tracks = Tracks()->GetNumberStrips();
        const std::uint32_t buses = Returns()->GetNumberStrips();
        switch (pick(7)) {
        case 0:
            if (tracks < 5)
                AddDCTrack(std::uint32_t(1 + pick(2)));
            break;
        case 1:
            if (tracks > 0) {
                ASSERT_EQ(Tracks()->RemoveTrack(Tracks()->GetTrack(std::uint32_t(pick(tracks)))), 0);
            }
            break;
        case 2:
            if (buses < 4)
                AddBus(std::uint32_t(1 + pick(2)));
            break;
        case 3:
            if (buses > 0) {
                ASSERT_EQ(Returns()->RemoveStrip(Returns()->GetStrip(std::uint32_t(pick(buses)))), 0);
            }
            break;
        case 4:
        case 5:
            if (tracks > 0 && buses > 0) {
                CAETrack* track = Tracks()->GetTrack(std::uint32_t(pick(tracks)));
                CAEffectStrip* bus = Returns()->GetStrip(std::uint32_t(pick(buses)));
                if (TrackSendInfo* existing = track->FindSend(bus); existing && pick(2) == 0) {
                    ASSERT_EQ(track->DeleteSend(existing), 0);
                } else {
                    TrackSendInfo* send = nullptr;
                    ASSERT_EQ(track->AddSend(bus, &send), 0);
                    ASSERT_EQ(send->SetVolume(float(1 + pick(9)) / 10.0f), 0);
                }
            }
            break;
        case 6:
            // Edits made while the graph is not initialised are written when it
            // is initialised again.
            if (mSession->IsInitialized()) {
                ASSERT_EQ(mSession->Stop(), 0);
                mSession->UninitializeGraph();
            } else {
                StartSession();
            }
            break;
        }
        if (!mSession->IsInitialized())
            continue;
        check(step);
        if (HasFatalFailure())
            return;
    }
}

TEST_F(CAETrackTest, SendsInTheStripDictionary)
{
    Make();
    CAETrack* track = AddDCTrack(2);
    CAEffectStrip* buses[] = {AddBus(2), AddBus(2)};
    TrackSendInfo* send = nullptr;
    ASSERT_EQ(track->AddSend(buses[1], &send), 0);
    ASSERT_EQ(send->SetVolume(0.25f), 0 /* stored; the graph is not initialised */);
    ASSERT_EQ(send->SetPostFader(true), 0);

    for (bool auStripForm : {false, true}) {
        SCOPED_TRACE(auStripForm ? "AU strip form" : "full form");
        auto dict = core::MutableDictionary::create();
        CFDictionaryWrapper wrapper(dict.get(), false, true);
        ASSERT_EQ(track->SaveExtra(wrapper, auStripForm), 0);
        EXPECT_EQ(dict->contains("au source"), !auStripForm);
        const auto* sends = dict->get<core::Array>("sends");
        ASSERT_TRUE(sends);
        ASSERT_EQ(sends->count(), 1u);
        const auto* entry = sends->get<core::Dictionary>(0);
        EXPECT_EQ(entry->get<core::Number>("bus")->sint32(), 1); // the second send bus
        EXPECT_EQ(entry->get<core::Number>("volume")->float32(), 0.25f);
        EXPECT_EQ(entry->get<core::Number>("post fader")->sint32(), 1);
        EXPECT_EQ(entry->get<core::Number>("mute")->sint32(), 0);
    }
}

} // namespace

namespace {

class CAETrackSourceTest : public MixerSession {
protected:
    // Every device input channel c carries `values[c]` for the next cycle.
    void Inject(const std::vector<float>& values)
    {
        for (std::uint32_t c = 0; c < values.size(); ++c) {
            const std::vector<float> samples(512, values[c]);
            ASSERT_EQ(mDevice->injectInput(c, samples), 0);
        }
    }
};

TEST_F(CAETrackSourceTest, DeviceInputTracksMoveToOtherChannels)
{
    Make();
    CAETrack* track = nullptr;
    CAEAudioSource* source = nullptr;
    EXPECT_EQ(Tracks()->AddDeviceInputTrack(0, mSession->GetMaxChannels() + 1, &track, &source), -1);
    ASSERT_EQ(Tracks()->AddDeviceInputTrack(0, 1, &track, &source), 0);
    ASSERT_TRUE(track && source);
    EXPECT_EQ(track->GetSource(), source);
    EXPECT_EQ(track->GetSourceLatency(), 0.0);
    EXPECT_EQ(track->SetSourceElement(0), -1); // device input is chosen by channels
    StartSession();

    Inject({0.25f, 0.5f});
    Cycle();
    const float first = Output(0);
    ASSERT_GT(first, 0.0f);

    CAEAudioSource* moved = nullptr;
    ASSERT_EQ(track->MoveToDeviceChannels(1, 1, &moved), 0);
    ASSERT_TRUE(moved);
    EXPECT_EQ(track->GetSource(), moved);
    EXPECT_EQ(mSession->GetAudioInputManager()->GetNumberSources(), 1u); // the old one was given back
    Inject({0.25f, 0.5f});
    Cycle();
    EXPECT_NEAR(Output(0), 2.0f * first, 1e-6);

    ASSERT_EQ(Tracks()->RemoveTrack(track), 0);
    EXPECT_EQ(mSession->GetAudioInputManager()->GetNumberSources(), 0u);
}

TEST_F(CAETrackSourceTest, NoDeviceInputTrackWithoutDeviceInput)
{
    mConfig.inputStreams = {};
    Make();
    CAETrack* track = nullptr;
    EXPECT_EQ(Tracks()->AddDeviceInputTrack(0, 1, &track), -50);
    track = AddDCTrack(1);
    EXPECT_EQ(track->MoveToDeviceChannels(0, 1), -50);
}

TEST_F(CAETrackSourceTest, ChangeSourceFeedsTheTrackFromAnotherUnit)
{
    Make();
    CAETrack* track = AddDCTrack(1, 0.1f);
    CAETrack* other = AddDCTrack(1, 0.3f);

    StartSession();
    ASSERT_EQ(other->SetMute(true), 0);
    Cycle();
    const float before = Output(0);
    ASSERT_GT(before, 0.0f);

    CAETrackSource* mine = track->GetSource();
    CAETrackSource* theirs = other->GetSource();
    EXPECT_EQ(track->ChangeSource(mine, 0), -1);
    EXPECT_EQ(track->ChangeSource(theirs, 0), -10861); // that element feeds the other track
    ASSERT_EQ(Tracks()->RemoveTrack(other), 0);
    ASSERT_EQ(track->ChangeSource(theirs, 0), 0);
    EXPECT_EQ(track->GetSource(), theirs);
    EXPECT_EQ(theirs->GetTrack(0), track);
    EXPECT_EQ(mine->GetNumberTracks(), 0u);
    Cycle();
    EXPECT_NEAR(Output(0), 3.0f * before, 1e-6);
}

} // namespace

namespace {

TEST_F(CAETrackTest, SavedTrackComesBackOnItsSourceWithItsSends)
{
    Make();
    CAETrack* track = AddDCTrack(2);
    CAEffectStrip* buses[] = {AddBus(2), AddBus(1)};
    TrackSendInfo* send = nullptr;
    ASSERT_EQ(track->AddSend(buses[1], &send), 0);
    ASSERT_EQ(send->SetVolume(0.75f), 0);
    ASSERT_EQ(send->SetMute(true), 0);
    CAETrackSource* source = track->GetSource();

    core::Ref<core::MutableDictionary> saved;
    ASSERT_EQ(Tracks()->Save(saved), 0);
    ASSERT_EQ(Tracks()->RemoveTrack(track), 0);
    ASSERT_EQ(Tracks()->Restore(saved.get()), 0);

    ASSERT_EQ(Tracks()->GetNumberStrips(), 1u);
    CAETrack* restored = Tracks()->GetTrack(0);
    EXPECT_EQ(restored->GetSource(), source);
    EXPECT_EQ(restored->GetHeadElement(), 0u);
    EXPECT_EQ(source->GetTrack(0), restored);
    ASSERT_EQ(restored->GetNumberSends(), 1u);
    const TrackSendInfo* back = restored->GetSend(0);
    EXPECT_EQ(back->GetBusStrip(), buses[1]);
    EXPECT_EQ(back->GetBus(), 2u);
    EXPECT_EQ(back->GetVolume(), 0.75f);
    EXPECT_TRUE(back->IsMuted());
    EXPECT_FALSE(back->IsPostFader());

    // A reference to a source that does not exist fails.
    auto bad = core::MutableDictionary::create();
    auto strips = core::MutableArray::create();
    auto strip = core::MutableDictionary::create();
    auto ref = core::MutableDictionary::create();
    ref->set("source index", core::Number::fromSInt32(7));
    ref->set("source elementID", core::Number::fromSInt32(0));
    strip->set("au source", ref);
    strips->append(strip);
    bad->set("strips", strips);
    CAESession* other = nullptr;
    const std::uint32_t outputs[] = {2};
    ASSERT_EQ(CAESession::Create(1, outputs, mDevice->id(), &other), 0);
    EXPECT_EQ(other->GetTrackMixer()->Restore(bad.get()), -1);
    EXPECT_EQ(other->GetTrackMixer()->GetNumberStrips(), 0u);
    CAESession::Dispose(other);
}

} // namespace

namespace {

// Tracks restored from saved references: one generator track (the owner)
// whose insert has a free second output for a side-chain track, a generator
// without tracks and a send bus.
class CAETrackRestoreTest : public MixerSession {
protected:
    using Entries = std::vector<std::pair<const char*, std::int64_t>>;

    void MakeOwnerAndSpareSource()
    {
        Make();
        mOwner = AddDCTrack(2);
        ASSERT_TRUE(mOwner);
        const auto& d = korvo::testunits::twoToDynamic;
        ASSERT_EQ(mOwner->InsertEffect(0, CAComponent(d.type, d.subType, d.manufacturer), 2, 2), 0);
        CAAudioUnit insert = *mOwner->GetInsert(0);
        ASSERT_EQ(insert.SetElementCount(Scope::output, 2), 0);
        CAStreamBasicDescription format = mSession->GetFormat();
        format.mChannelsPerFrame = 2;
        ASSERT_EQ(insert.SetFormat(Scope::output, 1, format), 0);
        const auto& dc = korvo::testunits::dc;
        CAEAUSource* spare = nullptr;
        ASSERT_EQ(mSession->GetAUSourceManager()->AddSource(CAComponent(dc.type, dc.subType, dc.manufacturer), &spare),
                  0);
        ASSERT_TRUE(AddBus(2));

        // The owner's mixing state, without its inserts and source reference:
        // what every full-form track carries besides its source.
        ASSERT_EQ(mOwner->Save(mState, false), 0);
        for (const char* key : {"effects", "au source", "name"})
            mState->remove(key);
    }

    // A full-form track dictionary with that source reference (and sends with
    // those bus numbers).
    core::Ref<core::MutableDictionary> Track(const char* key, const Entries& reference,
                                             const std::vector<std::int64_t>& buses = {}) const
    {
        auto dict = mState->mutableCopy();
        auto ref = core::MutableDictionary::create();
        for (const auto& [name, value] : reference)
            ref->set(name, core::Number::fromSInt64(value));
        dict->set(key, ref);
        if (!buses.empty()) {
            auto sends = core::MutableArray::create();
            for (std::int64_t bus : buses) {
                auto send = core::MutableDictionary::create();
                send->set("bus", core::Number::fromSInt64(bus));
                send->set("volume", core::Number::fromFloat32(0.5f));
                send->set("post fader", core::Number::fromSInt32(0));
                send->set("mute", core::Number::fromSInt32(0));
                sends->append(send);
            }
            dict->set("sends", sends);
        }
        return dict;
    }

    std::uint32_t Nodes() const { return mSession->GetGraph()->nodeCount(); }
    std::uint32_t SideChainSources() const { return mSession->GetSideChainManager()->GetNumberSources(); }
    std::uint32_t DeviceSources() const
    {
        const CAEAudioInputManager* manager = mSession->GetAudioInputManager();
        return manager ? manager->GetNumberSources() : 0;
    }

    CAETrack* mOwner = nullptr;
    core::Ref<core::MutableDictionary> mState;
};

TEST_F(CAETrackRestoreTest, OutOfRangeReferencesAreRefusedBeforeAnythingIsBuilt)
{
    MakeOwnerAndSpareSource();
    ASSERT_FALSE(HasFatalFailure());
    // Past 32 bits: these would read as small, valid numbers if cut to 32 bits.
    const std::int64_t wide = std::int64_t(1) << 32;
    struct Case {
        const char* key;
        Entries reference;
        std::vector<std::int64_t> buses;
        int code;
    };
    const Case cases[] = {
        {"au source", {{"source index", -1}, {"source elementID", 0}}, {}, -1},
        {"au source", {{"source index", 2}, {"source elementID", 0}}, {}, -1},
        {"au source", {{"source index", wide + 1}, {"source elementID", 0}}, {}, -1},
        {"au source", {{"source index", 1}, {"source elementID", -1}}, {}, -1},
        {"au source", {{"source index", 1}, {"source elementID", wide}}, {}, -1},
        {"au source", {{"source index", 1}, {"source elementID", 1024}}, {}, -1},
        {"synth source", {{"source index", 0}, {"source elementID", 0}}, {}, -1},
        {"sc source", {{"track index", -1}, {"effect index", 0}, {"source elementID", 1}}, {}, -1},
        {"sc source", {{"track index", 1}, {"effect index", 0}, {"source elementID", 1}}, {}, -1},
        {"sc source", {{"track index", wide}, {"effect index", 0}, {"source elementID", 1}}, {}, -1},
        {"sc source", {{"track index", 0}, {"effect index", -1}, {"source elementID", 1}}, {}, -1},
        {"sc source", {{"track index", 0}, {"effect index", 1}, {"source elementID", 1}}, {}, -1},
        {"sc source", {{"track index", 0}, {"effect index", wide}, {"source elementID", 1}}, {}, -1},
        {"sc source", {{"track index", 0}, {"effect index", 0}, {"source elementID", wide + 1}}, {}, -1},
        {"audio source", {{"start channel", -1}, {"number channels", 1}}, {}, -50},
        {"audio source", {{"start channel", wide}, {"number channels", 1}}, {}, -50},
        {"audio source", {{"start channel", 0}, {"number channels", wide + 1}}, {}, -50},
        // A good reference with a bad send: the send bus numbers are bounded too.
        {"au source", {{"source index", 1}, {"source elementID", 0}}, {-2}, -1},
        {"au source", {{"source index", 1}, {"source elementID", 0}}, {0, wide}, -1},
        {"au source", {{"source index", 1}, {"source elementID", 0}}, {1023}, -1},
    };
    const std::uint32_t nodes = Nodes();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " " << c.reference[0].second << " "
                                        << c.reference.back().second << " sends " << c.buses.size());
        EXPECT_EQ(Tracks()->NewStrip(Track(c.key, c.reference, c.buses).get()), c.code);
        EXPECT_EQ(Tracks()->GetNumberStrips(), 1u);
        EXPECT_EQ(SideChainSources(), 0u);
        EXPECT_EQ(DeviceSources(), 0u);
        EXPECT_EQ(Nodes(), nodes);
        EXPECT_EQ(mOwner->GetNumberInserts(), 1u);
    }

    // The same references within range are taken.
    ASSERT_EQ(Tracks()->NewStrip(Track("au source", {{"source index", 1}, {"source elementID", 0}}, {0}).get()), 0);
    EXPECT_EQ(Tracks()->GetTrack(1)->GetNumberSends(), 1u);
    ASSERT_EQ(Tracks()->NewStrip(
                  Track("sc source", {{"track index", 0}, {"effect index", 0}, {"source elementID", 1}}).get()),
              0);
    EXPECT_EQ(SideChainSources(), 1u);
    ASSERT_EQ(Tracks()->NewStrip(Track("audio source", {{"start channel", 1}, {"number channels", 1}}).get()), 0);
    EXPECT_EQ(DeviceSources(), 1u);
    EXPECT_EQ(Tracks()->GetNumberStrips(), 4u);
}

TEST_F(CAETrackRestoreTest, SideChainTrackThatCantBeAttachedLeavesNoSourceBehind)
{
    MakeOwnerAndSpareSource();
    ASSERT_FALSE(HasFatalFailure());
    const std::uint32_t nodes = Nodes();
    auto sideChainTrack = [&](std::int64_t element) {
        return Track("sc source", {{"track index", 0}, {"effect index", 0}, {"source elementID", element}});
    };

    // Output 0 of the insert feeds the owner's chain; output 2 does not exist.
    EXPECT_EQ(Tracks()->NewStrip(sideChainTrack(0).get()), -10861);
    EXPECT_NE(Tracks()->NewStrip(sideChainTrack(2).get()), 0);
    EXPECT_EQ(SideChainSources(), 0u);
    EXPECT_EQ(Nodes(), nodes);
    EXPECT_EQ(Tracks()->GetNumberStrips(), 1u);
    EXPECT_EQ(mOwner->GetNumberInserts(), 1u);

    // A source that was there before the failed restore stays, with its track.
    ASSERT_EQ(Tracks()->NewStrip(sideChainTrack(1).get()), 0);
    ASSERT_EQ(SideChainSources(), 1u);
    CAEAUSource* source = mSession->GetSideChainManager()->GetSource(0);
    EXPECT_EQ(Tracks()->NewStrip(sideChainTrack(1).get()), -10861);
    EXPECT_EQ(mSession->GetSideChainManager()->GetSource(0), source);
    ASSERT_EQ(source->GetNumberTracks(), 1u);
    EXPECT_EQ(source->GetTrack(0), Tracks()->GetTrack(1));
    EXPECT_EQ(Tracks()->GetNumberStrips(), 2u);
    EXPECT_EQ(Nodes(), nodes);
}

} // namespace
