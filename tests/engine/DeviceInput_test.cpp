// Device input of a session: device audio sources on the device-input mixer,
// the use counts of the device's channels and the output unit's input channel
// map, refusals of ranges the device can't deliver, a device change, and the
// signal of each device channel reaching exactly the tracks routed to it.
#include "engine/CAEAudioInputManager.h"

#include "engine/CAEAudioSource.h"
#include "engine/CAEDocumentInspection.h"
#include "engine/CAEInputDeviceChannels.h"
#include "engine/CAESession.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "support/SessionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using korvo::Status;
using korvo::au::Scope;
namespace status = korvo::status;
namespace device = korvo::device;

class DeviceInputTest : public sessiontest::SessionOnVirtualDevice {
protected:
    void SetUp() override
    {
        SessionOnVirtualDevice::SetUp();
        mConfig.inputStreams = {8};
    }
    void TearDown() override
    {
        SessionOnVirtualDevice::TearDown();
        if (mOtherDevice)
            device::DeviceSystem::shared().removeVirtualDevice(mOtherDevice->id());
        mOtherDevice.reset();
    }

    CAEAudioInputManager& Manager() { return *mSession->GetAudioInputManager(); }

    CAEAudioSource* Add(std::uint32_t start, std::uint32_t count)
    {
        CAEAudioSource* source = nullptr;
        EXPECT_EQ(Manager().NewDeviceAudioSource(start, count, &source), status::ok) << start << "+" << count;
        return source;
    }

    // The output unit's input channel map (element 1).
    std::vector<std::int32_t> InputMap() const
    {
        std::uint32_t size = 0;
        bool writable = false;
        const CAAudioUnit& output = mSession->GetOutputUnit();
        if (output.GetPropertyInfo(korvo::au::property::channelMap, Scope::output, 1, &size, &writable) != 0)
            return {};
        std::vector<std::int32_t> map(size / sizeof(std::int32_t));
        output.GetProperty(korvo::au::property::channelMap, Scope::output, 1, map.data(), &size);
        return map;
    }

    std::vector<std::int32_t> UseCounts(std::uint32_t first, std::uint32_t count)
    {
        std::vector<std::int32_t> counts;
        for (std::uint32_t c = first; c < first + count; ++c)
            counts.push_back(Manager().GetDeviceChannels()->GetUseCount(c));
        return counts;
    }

    std::shared_ptr<device::VirtualDevice> mOtherDevice;
};

using Channels = std::vector<std::uint32_t>;
using Counts = std::vector<std::int32_t>;
using Map = std::vector<std::int32_t>;

TEST_F(DeviceInputTest, SourcesAreHeldInStartOrderAndShareChannelsByCount)
{
    ASSERT_EQ(CreateSession({2}), status::ok);
    ASSERT_NE(mSession->GetAudioInputManager(), nullptr);
    EXPECT_EQ(Manager().GetMixer(), nullptr);

    CAEAudioSource* high = Add(2, 2);
    CAEAudioSource* low = Add(0, 2);
    ASSERT_NE(Manager().GetMixer(), nullptr);
    EXPECT_EQ(Manager().GetSource(0), low);
    EXPECT_EQ(Manager().GetSource(1), high);
    EXPECT_EQ(low->GetBus(), 0);
    EXPECT_EQ(high->GetBus(), 1);
    EXPECT_EQ(Manager().GetSourceFirstChannel(high), 2);
    EXPECT_EQ(Manager().GetDeviceChannels()->CopyUsedChannels(), (Channels{0, 1, 2, 3}));
    EXPECT_EQ(InputMap(), (Map{0, 1, 2, 3}));
    std::uint32_t outputs = 0;
    ASSERT_EQ(Manager().GetMixerUnit()->GetElementCount(Scope::output, &outputs), status::ok);
    EXPECT_EQ(outputs, 2u);

    CAEAudioSource* shared = Add(1, 1);
    EXPECT_EQ(UseCounts(0, 4), (Counts{1, 2, 1, 1}));
    EXPECT_EQ(shared->GetBus(), 1); // after 0-1, before 2-3
    ASSERT_EQ(Manager().RemoveAudioSource(&shared), status::ok);
    EXPECT_EQ(shared, nullptr);
    EXPECT_EQ(UseCounts(0, 4), (Counts{1, 1, 1, 1}));
    EXPECT_EQ(InputMap(), (Map{0, 1, 2, 3}));

    CAEAudioSource* stranger = reinterpret_cast<CAEAudioSource*>(&outputs);
    EXPECT_EQ(Manager().RemoveAudioSource(&stranger), status::generalFailure);
    EXPECT_EQ(Manager().RemoveAudioSourceAt(2), status::badArgument);

    ASSERT_EQ(Manager().RemoveAudioSourceAt(0), status::ok);
    EXPECT_EQ(Manager().GetSource(0), high);
    EXPECT_EQ(InputMap(), (Map{2, 3}));
    ASSERT_EQ(Manager().RemoveAudioSource(&high), status::ok);
    // Nothing in use: the map keeps its length, every entry -1.
    EXPECT_EQ(InputMap(), (Map{-1, -1}));
    EXPECT_NE(Manager().GetMixer(), nullptr);
}

TEST_F(DeviceInputTest, RangesTheDeviceCannotDeliverAreRefusedAndChangeNothing)
{
    ASSERT_EQ(CreateSession({2}), status::ok);
    const std::uint32_t nodes = mSession->GetGraph()->nodeCount();
    // Refused before the first source: not even the mixer is made.
    EXPECT_EQ(Manager().NewDeviceAudioSource(7, 2, nullptr), status::badArgument);
    EXPECT_EQ(Manager().GetMixer(), nullptr);
    EXPECT_EQ(mSession->GetGraph()->nodeCount(), nodes);

    StartSession();
    CAEAudioSource* held = Add(6, 2);
    const struct {
        std::uint32_t start, count;
    } refused[] = {{6, 4}, {8, 1}, {5, 0}, {255, 2}, {0xFFFFFFFFu, 2}};
    for (const auto& r : refused) {
        SCOPED_TRACE(std::to_string(r.start) + "+" + std::to_string(r.count));
        CAEAudioSource* out = nullptr;
        EXPECT_EQ(Manager().NewDeviceAudioSource(r.start, r.count, &out), status::badArgument);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(Manager().GetNumberSources(), 1u);
        EXPECT_EQ(UseCounts(4, 4), (Counts{0, 0, 1, 1}));
        EXPECT_EQ(InputMap(), (Map{6, 7}));
    }
    EXPECT_EQ(Manager().GetSource(0), held);
}

TEST_F(DeviceInputTest, TheLastTwoOfTwoHundredFiftySixChannelsCanBeUsed)
{
    mConfig.inputStreams = {256};
    ASSERT_EQ(CreateSession({2}), status::ok);
    Add(254, 2);
    EXPECT_EQ(UseCounts(253, 3), (Counts{0, 1, 1}));
    EXPECT_EQ(InputMap(), (Map{254, 255}));
}

TEST_F(DeviceInputTest, ADeviceChangeRecountsOnlyTheSourcesTheNewDeviceCanDeliver)
{
    ASSERT_EQ(CreateSession({2}), status::ok);
    Add(0, 2);
    CAEAudioSource* wide = Add(3, 2);
    CAEAudioSource* beyond = Add(6, 2);

    device::VirtualDeviceConfig small = mConfig;
    small.inputStreams = {4};
    mOtherDevice = device::DeviceSystem::shared().createVirtualDevice(small);
    ASSERT_TRUE(mOtherDevice);
    ASSERT_EQ(mSession->SetOutputDevice(mOtherDevice->id()), status::ok);
    EXPECT_EQ(Manager().GetNumberSources(), 3u);
    EXPECT_EQ(UseCounts(0, 8), (Counts{1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(InputMap(), (Map{0, 1}));

    // Sources that were not counted give nothing back when they go.
    ASSERT_EQ(Manager().RemoveAudioSource(&wide), status::ok);
    ASSERT_EQ(Manager().RemoveAudioSource(&beyond), status::ok);
    EXPECT_EQ(UseCounts(0, 4), (Counts{1, 1, 0, 0}));
    EXPECT_EQ(InputMap(), (Map{0, 1}));
}

// A saved session whose device input lies beyond the device (saved on a larger
// one) was refused. Restored, the source is kept and silent, takes no channel
// from the others, and plays once a device change brings its channels; a new
// source there is still refused.
TEST_F(DeviceInputTest, ARestoredSourceBeyondTheDeviceIsKeptSilentUntilTheDeviceHasItsChannels)
{
    ASSERT_EQ(CreateSession({1, 2}), status::ok);
    CAETrack* mono = nullptr;
    CAETrack* stereo = nullptr;
    ASSERT_EQ(mSession->GetTrackMixer()->AddDeviceInputTrack(2, 1, &mono), status::ok);
    ASSERT_EQ(mSession->GetTrackMixer()->AddDeviceInputTrack(4, 2, &stereo), status::ok);
    for (std::uint32_t bus = 0; bus < 2; ++bus) {
        ASSERT_EQ(mono->SetOutputAssignment(bus, bus == 0), status::ok);
        ASSERT_EQ(stereo->SetOutputAssignment(bus, bus == 1), status::ok);
    }
    korvo::core::Ref<korvo::core::MutableDictionary> saved;
    ASSERT_EQ(mSession->Save(saved), status::ok);
    // The stereo track's channels moved to 8-9 of the 8-channel device.
    auto* strips = saved->get<korvo::core::Dictionary>("track mixer")->get<korvo::core::Array>("strips");
    ASSERT_TRUE(strips);
    auto* stereoSource = strips->get<korvo::core::Dictionary>(1)->get<korvo::core::Dictionary>("audio source");
    ASSERT_TRUE(stereoSource);
    korvo::core::Ref<korvo::core::MutableDictionary> moved = stereoSource->mutableCopy();
    moved->set("start channel", korvo::core::Number::fromSInt32(7));
    auto strip = strips->get<korvo::core::Dictionary>(1)->mutableCopy();
    strip->set("audio source", moved);
    auto movedStrips = strips->mutableCopy();
    movedStrips->set(1, strip);
    auto mixer = saved->get<korvo::core::Dictionary>("track mixer")->mutableCopy();
    mixer->set("strips", movedStrips);
    saved->set("track mixer", mixer);

    CAESession::Dispose(mSession);
    mSession = nullptr;
    ASSERT_EQ(CAESession::CreateFromDictionary(saved.get(), &mSession), status::ok);
    ASSERT_EQ(Manager().GetNumberSources(), 2u);
    EXPECT_EQ(Manager().GetSource(1)->GetStartChannel(), 7u);
    EXPECT_FALSE(Manager().GetSource(1)->IsCounted());
    EXPECT_EQ(UseCounts(0, 8), (Counts{0, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(InputMap(), (Map{2}));

    // Every device input carries its own level; only the mono track's reaches an output.
    StartSession();
    auto dc = [](std::uint32_t channel) { return 0.05f * float(channel + 1); };
    for (int warm = 0; warm < 2; ++warm) {
        mDevice->clearInput();
        for (std::uint32_t ch = 0; ch < 8; ++ch)
            ASSERT_EQ(mDevice->injectInput(ch, std::vector<float>(512, dc(ch))), status::ok);
        Cycle();
    }
    for (std::uint32_t out = 0; out < 8; ++out) {
        const std::vector<float> samples = LastCycle(out);
        ASSERT_FALSE(samples.empty());
        EXPECT_NEAR(samples.back(), out == 0 ? dc(2) : 0.0f, 1e-5) << "output channel " << out;
    }
    mSession->Stop();

    // New sources beyond the device are still refused.
    EXPECT_EQ(Manager().NewDeviceAudioSource(7, 2, nullptr), status::badArgument);
    EXPECT_EQ(Manager().GetNumberSources(), 2u);

    // A device with the channels counts it.
    device::VirtualDeviceConfig wide = mConfig;
    wide.inputStreams = {10};
    mOtherDevice = device::DeviceSystem::shared().createVirtualDevice(wide);
    ASSERT_TRUE(mOtherDevice);
    ASSERT_EQ(mSession->SetOutputDevice(mOtherDevice->id()), status::ok);
    EXPECT_TRUE(Manager().GetSource(1)->IsCounted());
    EXPECT_EQ(UseCounts(0, 10), (Counts{0, 0, 1, 0, 0, 0, 0, 1, 1, 0}));
    EXPECT_EQ(InputMap(), (Map{2, 7, 8}));
}

// A session saved with a stereo source on inputs 1-2 and restored on a device
// with one input was saved again as using no input ("in channels" 0): the
// sources this device can't deliver asked for nothing, and a later open no
// longer knew the document needs inputs. Such a source stays silent, the
// channel the device has included (the range is delivered whole or not at
// all), but the session still asks for its channels, each once.
TEST_F(DeviceInputTest, ASessionOnADeviceWithFewerInputsSavesTheInputChannelsItsSourcesAskFor)
{
    struct Range {
        std::uint32_t start, count;
    };
    const struct Case {
        const char* what;
        std::uint32_t deviceInputs;
        std::vector<Range> sources;
        Counts useCounts; // channels 0-5 on the smaller device
        std::uint32_t inChannels;
    } cases[] = {
        {"stereo on inputs 1-2, one input", 1, {{0, 2}}, {0, 0, 0, 0, 0, 0}, 2},
        {"one source delivered, one beyond", 2, {{0, 1}, {4, 2}}, {1, 0, 0, 0, 0, 0}, 3},
        {"two sources sharing a channel beyond", 1, {{1, 2}, {2, 1}}, {0, 0, 0, 0, 0, 0}, 2},
        {"every source delivered", 8, {{0, 2}, {1, 2}}, {1, 2, 1, 0, 0, 0}, 3},
    };
    auto inChannels = [](const korvo::core::Dictionary& session) -> std::int64_t {
        const auto* device = session.get<korvo::core::Dictionary>("audio device used");
        const auto* number = device ? device->get<korvo::core::Number>("in channels") : nullptr;
        return number ? number->sint64() : -1;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAESession::Dispose(mSession);
        mSession = nullptr;
        if (mDevice) {
            ASSERT_EQ(mDevice->setStreams(device::Direction::input, {8}), status::ok);
        }
        ASSERT_EQ(CreateSession({2}), status::ok);
        for (const Range& r : c.sources) {
            CAETrack* track = nullptr;
            ASSERT_EQ(mSession->GetTrackMixer()->AddDeviceInputTrack(r.start, r.count, &track), status::ok);
            ASSERT_EQ(track->SetOutputAssignment(0, true), status::ok);
        }
        korvo::core::Ref<korvo::core::MutableDictionary> saved;
        ASSERT_EQ(mSession->Save(saved), status::ok);
        EXPECT_EQ(inChannels(*saved), c.inChannels) << "on the device that has every channel";

        // The same device with fewer inputs (as a server restarted smaller).
        CAESession::Dispose(mSession);
        mSession = nullptr;
        ASSERT_EQ(mDevice->setStreams(device::Direction::input, {c.deviceInputs}), status::ok);
        ASSERT_EQ(CAESession::CreateFromDictionary(saved.get(), &mSession), status::ok);
        ASSERT_EQ(Manager().GetNumberSources(), c.sources.size());
        EXPECT_EQ(UseCounts(0, 6), c.useCounts);

        korvo::core::Ref<korvo::core::MutableDictionary> again;
        ASSERT_EQ(mSession->Save(again), status::ok);
        EXPECT_EQ(inChannels(*again), c.inChannels);
        EXPECT_TRUE(SavedDocumentUsesAudioInput(again.get()));
        EXPECT_EQ(SavedDocumentDeviceInputChannels(again.get()), SavedDocumentDeviceInputChannels(saved.get()));
    }

    // On the one-input device, the stereo source plays nothing of input 1.
    CAESession::Dispose(mSession);
    mSession = nullptr;
    ASSERT_EQ(mDevice->setStreams(device::Direction::input, {8}), status::ok);
    ASSERT_EQ(CreateSession({2}), status::ok);
    CAETrack* stereo = nullptr;
    ASSERT_EQ(mSession->GetTrackMixer()->AddDeviceInputTrack(0, 2, &stereo), status::ok);
    ASSERT_EQ(stereo->SetOutputAssignment(0, true), status::ok);
    korvo::core::Ref<korvo::core::MutableDictionary> saved;
    ASSERT_EQ(mSession->Save(saved), status::ok);
    CAESession::Dispose(mSession);
    mSession = nullptr;
    ASSERT_EQ(mDevice->setStreams(device::Direction::input, {1}), status::ok);
    ASSERT_EQ(CAESession::CreateFromDictionary(saved.get(), &mSession), status::ok);
    EXPECT_FALSE(Manager().GetSource(0)->IsCounted());
    StartSession();
    for (int warm = 0; warm < 2; ++warm) {
        mDevice->clearInput();
        ASSERT_EQ(mDevice->injectInput(0, std::vector<float>(512, 0.5f)), status::ok);
        Cycle();
    }
    for (std::uint32_t out = 0; out < 2; ++out) {
        const std::vector<float> samples = LastCycle(out);
        ASSERT_FALSE(samples.empty());
        EXPECT_EQ(*std::max_element(samples.begin(), samples.end()), 0.0f) << "output channel " << out;
        EXPECT_EQ(*std::min_element(samples.begin(), samples.end()), 0.0f) << "output channel " << out;
    }
    mSession->Stop();
}

TEST_F(DeviceInputTest, DumpListsTheChannelsInUseAndEverySource)
{
    mConfig.inputStreams = {16};
    ASSERT_EQ(CreateSession({2}), status::ok);
    CAEAudioSource* stereo = Add(2, 2);
    CAEAudioSource* mono = Add(9, 1);
    char* buffer = nullptr;
    std::size_t size = 0;
    FILE* file = open_memstream(&buffer, &size);
    Manager().Print(file);
    std::fclose(file);
    const std::string text(buffer, size);
    std::free(buffer);

    char sources[256];
    std::snprintf(sources, sizeof sources,
                  "\t  Element:0 CAEAudioSource:%p, SrcBus=0, IsActive=0, Starting Channel:2, Num Channels:2, "
                  "Num Tracks:0\n"
                  "\t  Element:1 CAEAudioSource:%p, SrcBus=1, IsActive=0, Channel:9, Num Tracks:0\n",
                  static_cast<void*>(stereo), static_cast<void*>(mono));
    const std::string expected = std::string("Input AudioDevice:\n"
                                             "\tAudio Sources: 2, wants input: T\n"
                                             "\tUsing 3 Num Channels. Using Channels:\n"
                                             "\t\t[0:0] [1:0] [2:1] [3:1] [4:0] [5:0] [6:0] [7:0] [9:T] \n") +
                                 sources;
    const std::size_t at = text.find("Input AudioDevice:");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(at), expected);
}

// Distinct DC values on the device's input channels reach exactly the tracks
// routed to them: each track plays alone into an output bus of its own width.
// ... in the session as built, and in the session restored from its saved
// form (a restore puts the device-input mixer's outputs in order once, at its
// end, whatever order the tracks come in).
TEST_F(DeviceInputTest, EachDeviceChannelReachesExactlyTheTracksRoutedToIt)
{
    struct Selection {
        std::uint32_t start, count;
    };
    struct Case {
        const char* name;
        std::vector<Selection> tracks;
    };
    const Case cases[] = {
        {"mono", {{3, 1}}},
        {"stereo", {{4, 2}}},
        {"mono and stereo apart", {{6, 1}, {0, 2}}},
        {"overlapping", {{1, 2}, {0, 2}, {1, 1}, {2, 1}}},
    };
    auto dc = [](std::uint32_t channel) { return 0.05f * float(channel + 1); };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> buses;
        for (const Selection& s : c.tracks)
            buses.push_back(s.count);
        ASSERT_EQ(CreateSession(buses), status::ok);
        std::vector<CAETrack*> tracks;
        for (const Selection& s : c.tracks) {
            CAETrack* track = nullptr;
            ASSERT_EQ(mSession->GetTrackMixer()->AddDeviceInputTrack(s.start, s.count, &track), status::ok);
            tracks.push_back(track);
        }
        for (std::uint32_t k = 0; k < tracks.size(); ++k)
            for (std::uint32_t bus = 0; bus < buses.size(); ++bus)
                ASSERT_EQ(tracks[k]->SetOutputAssignment(bus, bus == k), status::ok);
        korvo::core::Ref<korvo::core::MutableDictionary> saved;
        ASSERT_EQ(mSession->Save(saved), status::ok);

        for (const bool restored : {false, true}) {
            SCOPED_TRACE(restored ? "restored" : "as built");
            if (restored) {
                CAESession::Dispose(mSession);
                mSession = nullptr;
                ASSERT_EQ(CAESession::CreateFromDictionary(saved.get(), &mSession), status::ok);
                tracks.clear();
                for (std::uint32_t k = 0; k < c.tracks.size(); ++k)
                    tracks.push_back(mSession->GetTrackMixer()->GetTrack(k));
            }
            StartSession();
            std::uint32_t firstChannel = 0;
            for (std::uint32_t k = 0; k < tracks.size(); ++k) {
                SCOPED_TRACE("track " + std::to_string(k));
                for (std::uint32_t j = 0; j < tracks.size(); ++j)
                    tracks[j]->SetSolo(j == k);
                for (int warm = 0; warm < 2; ++warm) {
                    mDevice->clearInput();
                    for (std::uint32_t ch = 0; ch < 8; ++ch)
                        ASSERT_EQ(mDevice->injectInput(ch, std::vector<float>(512, dc(ch))), status::ok);
                    Cycle();
                }
                const Selection& s = c.tracks[k];
                for (std::uint32_t out = 0; out < 8; ++out) {
                    const std::vector<float> samples = LastCycle(out);
                    ASSERT_FALSE(samples.empty());
                    const bool own = out >= firstChannel && out < firstChannel + s.count;
                    const float expected = own ? dc(s.start + (out - firstChannel)) : 0.0f;
                    EXPECT_NEAR(samples.back(), expected, 1e-5) << "output channel " << out;
                }
                firstChannel += s.count;
            }
            mSession->Stop();
        }
        TearDown();
        SetUp();
    }
}

// A track's device channels are changed while the session plays (the track
// takes a new source before its old one goes), or a track goes, with other
// tracks after it: every change renumbers the device-input mixer's channels,
// and no crosspoint of an earlier layout may stay behind in the new one (nor
// when the edits are made with the graph uninitialised, its gains kept). Then
// each device channel fed alone is heard exactly in the track channels that
// read it, each track on an output bus of its own width, and the session saved
// and restored sounds the same.
TEST_F(DeviceInputTest, AnInputBusSwitchedBetweenMonoAndStereoLeftItsOldCrosspointsInTheMixer)
{
    struct Selection {
        std::uint32_t start, count;
    };
    enum class Kind { move, remove, add };
    struct Edit {
        Kind kind;
        std::uint32_t track; // moved or removed (by index at the time)
        Selection to;        // moved to or added
    };
    struct Case {
        const char* name;
        std::vector<Selection> tracks;
        std::vector<Edit> edits;
    };
    const Case cases[] = {
        {"mono to stereo onto the next track's channel",
         {{0, 1}, {1, 2}, {3, 1}, {4, 2}},
         {{Kind::move, 0, {0, 2}}}},
        {"mono to stereo onto an unused channel", {{0, 1}, {5, 1}, {6, 2}}, {{Kind::move, 0, {0, 2}}}},
        {"stereo to mono", {{0, 2}, {1, 2}, {3, 1}, {4, 2}}, {{Kind::move, 0, {0, 1}}}},
        {"stereo to mono on a 2-channel neighbour", {{1, 2}, {0, 2}, {3, 2}}, {{Kind::move, 1, {0, 1}}}},
        {"mono to stereo and back", {{0, 1}, {1, 2}, {3, 1}}, {{Kind::move, 0, {0, 2}}, {Kind::move, 0, {0, 1}}}},
        {"a mono channel moved past the others", {{0, 1}, {1, 2}, {3, 1}, {4, 1}}, {{Kind::move, 0, {3, 1}}}},
        {"a stereo pair moved past the others", {{0, 2}, {2, 1}, {3, 2}, {6, 1}}, {{Kind::move, 0, {4, 2}}}},
        {"the last track moved first", {{2, 1}, {3, 2}, {5, 1}}, {{Kind::move, 2, {0, 2}}}},
        {"the first track deleted, then one added",
         {{0, 2}, {1, 1}, {3, 1}, {5, 2}},
         {{Kind::remove, 0, {}}, {Kind::add, 0, {3, 2}}}},
        {"the first track deleted, then the next widened",
         {{0, 1}, {2, 1}, {4, 1}, {5, 2}},
         {{Kind::remove, 0, {}}, {Kind::move, 0, {2, 2}}}},
        {"a middle track deleted", {{0, 1}, {1, 2}, {3, 2}, {4, 1}}, {{Kind::remove, 1, {}}}},
    };
    constexpr float kLevel = 0.5f;

    for (const Case& c : cases) {
        for (const bool playing : {true, false}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(playing ? "edited while playing" : "edited with the graph uninitialised");
            // The tracks once edited, in the track mixer's order.
            std::vector<Selection> after = c.tracks;
            for (const Edit& e : c.edits) {
                if (e.kind == Kind::move)
                    after[e.track] = e.to;
                else if (e.kind == Kind::remove)
                    after.erase(after.begin() + e.track);
                else
                    after.push_back(e.to);
            }
            std::vector<std::uint32_t> buses;
            for (const Selection& s : after)
                buses.push_back(s.count);
            ASSERT_EQ(CreateSession(buses), status::ok);
            CAETrackMixer* mixer = mSession->GetTrackMixer();
            for (const Selection& s : c.tracks)
                ASSERT_EQ(mixer->AddDeviceInputTrack(s.start, s.count, nullptr), status::ok);
            StartSession();
            // A few cycles in the first layout, so that its gains are in place.
            for (std::uint32_t ch = 0; ch < 8; ++ch)
                ASSERT_EQ(mDevice->injectInput(ch, std::vector<float>(512, kLevel)), status::ok);
            Cycle();
            if (!playing) {
                ASSERT_EQ(mSession->Stop(), status::ok);
                mSession->UninitializeGraph();
            }
            for (const Edit& e : c.edits) {
                if (e.kind == Kind::move) {
                    ASSERT_EQ(mixer->GetTrack(e.track)->MoveToDeviceChannels(e.to.start, e.to.count), status::ok);
                } else if (e.kind == Kind::remove) {
                    ASSERT_EQ(mixer->RemoveTrack(mixer->GetTrack(e.track)), status::ok);
                } else {
                    ASSERT_EQ(mixer->AddDeviceInputTrack(e.to.start, e.to.count, nullptr), status::ok);
                }
                if (playing)
                    Cycle();
            }
            if (!playing)
                StartSession();
            ASSERT_EQ(mixer->GetNumberStrips(), after.size());
            for (std::uint32_t k = 0; k < after.size(); ++k)
                for (std::uint32_t bus = 0; bus < buses.size(); ++bus)
                    ASSERT_EQ(mixer->GetTrack(k)->SetOutputAssignment(bus, bus == k), status::ok);
            korvo::core::Ref<korvo::core::MutableDictionary> saved;
            ASSERT_EQ(mSession->Save(saved), status::ok);

            for (const bool restored : {false, true}) {
                SCOPED_TRACE(restored ? "saved and restored" : "as edited");
                if (restored) {
                    mSession->Stop();
                    CAESession::Dispose(mSession);
                    mSession = nullptr;
                    ASSERT_EQ(CAESession::CreateFromDictionary(saved.get(), &mSession), status::ok);
                    StartSession();
                }
                // Each device channel alone: output channel j of track k's bus
                // carries it exactly when the track's channel j reads it.
                for (std::uint32_t fed = 0; fed < 8; ++fed) {
                    SCOPED_TRACE("device channel " + std::to_string(fed));
                    for (int warm = 0; warm < 2; ++warm) {
                        mDevice->clearInput();
                        for (std::uint32_t ch = 0; ch < 8; ++ch)
                            ASSERT_EQ(mDevice->injectInput(ch, std::vector<float>(512, ch == fed ? kLevel : 0.0f)),
                                      status::ok);
                        Cycle();
                    }
                    std::vector<float> expected(8, 0.0f);
                    std::uint32_t firstChannel = 0;
                    for (const Selection& s : after) {
                        for (std::uint32_t j = 0; j < s.count; ++j)
                            if (s.start + j == fed)
                                expected[firstChannel + j] = kLevel;
                        firstChannel += s.count;
                    }
                    for (std::uint32_t out = 0; out < 8; ++out) {
                        const std::vector<float> samples = LastCycle(out);
                        ASSERT_FALSE(samples.empty());
                        EXPECT_NEAR(samples.back(), expected[out], 1e-5) << "output channel " << out;
                    }
                }
            }
            mSession->Stop();
            TearDown();
            SetUp();
        }
    }
}

} // namespace
