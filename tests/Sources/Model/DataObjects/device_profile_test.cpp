/*
 * Checks how a device profile keeps its input and output track lists in step with a virtual audio
 * device that each test creates for itself. A profile is built from a device id or a stored
 * dictionary, its lists are edited or searched, and the result is read back as ranges, description
 * strings or another dictionary. A boolean argument picks the side throughout: true for inputs,
 * false for outputs. Ranges count channels from 0, while descriptions count from 1, so the range
 * from 0 to 2 reads "1-2: Stereo". The virtual device has to exist while a profile looks it up,
 * which is why it is declared before the profile.
 */
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/StreamInfo.h"
#include "support/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using korvo::core::Range;
using modeltest::ScopedVirtualDevice;
using modeltest::deviceConfig;

namespace {

// Turns one side of a profile into text in list order, so a test can compare number, order,
// channels and kind of the tracks in a single expectation.
std::vector<std::string> descriptions(const AudioDeviceProfile& p, bool isInput)
{
    std::vector<std::string> out;
    for (const auto& c : p.configs(isInput))
        out.push_back(c->description());
    return out;
}

} // namespace

namespace korvo::core {
// For failure messages.
static std::ostream& operator<<(std::ostream& os, const Range& r)
{
    // The second number is a length and not an end: (2, 4) covers channels 2 to 5.
    return os << "(" << r.location << ", " << r.length << ")";
}
} // namespace korvo::core

TEST(AudioDeviceProfile, DefaultOutputTrackFollowsTheDevice)
{
    struct Case {
        const char* uid;
        std::vector<std::uint32_t> inputs, outputs;
        std::vector<std::string> tracks;
    };
    // The input and output numbers are channels per stream. Eight outputs still give one stereo
    // track, a single output gives a mono track, and a device without outputs gives an empty list.
    const Case cases[] = {
        {"eight-out", {2}, {8}, {"1-2: Stereo"}},
        {"one-out", {}, {1}, {"1: Mono"}},
        {"input-only", {4}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        ScopedVirtualDevice device(deviceConfig(c.uid, c.inputs, c.outputs));
        const auto p = AudioDeviceProfile::initWithAudioUnitID(device.id());
        EXPECT_EQ(descriptions(*p, false), c.tracks);
        // Default tracks are made for outputs alone: even the device with four inputs starts with
        // an empty input list.
        EXPECT_TRUE(descriptions(*p, true).empty());
        EXPECT_EQ(p->audioUnitID(), device.id());
    }
}

TEST(AudioDeviceProfile, FreeRangeSearch)
{
    ScopedVirtualDevice device(deviceConfig("free-range", {4}, {8}));
    struct Case {
        const char* name;
        bool isInput;
        std::vector<std::pair<int, int>> tracks; // from, to (exclusive)
        std::int64_t n;
        Range expected;
    };
    // The expected range is location and length, whereas the tracks are given as start and
    // exclusive end. With tracks 0-2 and 4-6, a pair fits at {2, 2}. With 4-6 and 0-4, listed in
    // that order, channels 0 to 5 are taken and the first free pair is {6, 2}, so the search can't
    // rely on list order. A length of 0 means that no place was found.
    const Case cases[] = {
        {"empty outputs", false, {}, 2, {0, 2}},
        {"after a pair", false, {{0, 2}}, 2, {2, 2}},
        {"gap between tracks", false, {{0, 2}, {4, 6}}, 2, {2, 2}},
        {"tracks out of order", false, {{4, 6}, {0, 4}}, 2, {6, 2}},
        // Every output is in use: no room, rather than channels the device does not have.
        {"full outputs", false, {{0, 2}, {2, 8}}, 2, {0, 0}},
        {"too wide for the gap", false, {{0, 2}, {4, 8}}, 3, {0, 0}},
        {"wider than the device", false, {}, 9, {0, 0}},
        // Inputs may share channels: a full input side starts again at 0.
        {"full inputs", true, {{0, 2}, {2, 4}}, 2, {0, 2}},
        {"inputs partly used", true, {{0, 2}}, 2, {2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a profile without a device, so the default stereo track isn't there and the
        // tracks of the case are the only ones in the list.
        auto p = AudioDeviceProfile::init();
        p->setAudioUnitID(device.id());
        for (const auto& [from, to] : c.tracks)
            p->addTrackWithRangeFrom(from, to, c.isInput);
        // Asked before the track is added, because the same search run afterwards would see the
        // new track as occupied channels.
        EXPECT_EQ(p->emptyLocationForTrackWithNumChannels(c.n, c.isInput), c.expected);
        const std::int64_t before = p->numTracks(c.isInput);
        // Adding by channel count has to agree with the search above: it succeeds just where a
        // range was found, and a refused request leaves the list at its old length.
        EXPECT_EQ(p->addTrackWithNumChannels(c.n, c.isInput), c.expected.length > 0);
        EXPECT_EQ(p->numTracks(c.isInput), before + (c.expected.length > 0 ? 1 : 0));
        if (c.expected.length > 0) {
            // The new track is appended, so its index is the count taken before the call.
            EXPECT_EQ(p->trackConfigAtIndex(before, c.isInput)->range(), c.expected);
        }
    }

    auto p = AudioDeviceProfile::init();
    p->setAudioUnitID(device.id());
    p->addTrackWithRangeFrom(0, 2, false);
    p->addTrackWithRangeFrom(2, 8, false);
    // The two tracks cover channels 0 to 7 of the eight outputs, which leaves nothing free on that
    // side. Channel 3 is free for inputs, because each side is judged by its own list.
    EXPECT_FALSE(p->isChannelNumberFree(8, false));
    EXPECT_FALSE(p->isChannelNumberFree(3, false));
    EXPECT_TRUE(p->isChannelNumberFree(3, true));
    // Takes away the track from 2 to 8, which frees channel 3 again and leaves two active
    // channels: the active count follows the tracks and not the device's eight outputs.
    p->removeTrackAtIndex(1, false);
    EXPECT_TRUE(p->isChannelNumberFree(3, false));
    EXPECT_EQ(p->getActiveChannels(false), 2);
}

TEST(AudioDeviceProfile, EditingTheLists)
{
    ScopedVirtualDevice device(deviceConfig("editing", {2}, {8}));
    auto p = AudioDeviceProfile::initWithAudioUnitID(device.id());
    // Four mono tracks join the default stereo pair, making five in all.
    for (int from : {2, 4, 6, 7})
        p->addTrackWithRangeFrom(from, from + 1, false);
    // Shortening drops tracks from the end, so the first two stay: the default pair and the mono
    // track on channel 2.
    p->setNumTracks(2, false);
    EXPECT_EQ(descriptions(*p, false), (std::vector<std::string>{"1-2: Stereo", "3: Mono"}));
    // A larger number doesn't grow the list: asking for 5 leaves the 2 tracks that are there.
    p->setNumTracks(5, false);
    EXPECT_EQ(p->numTracks(false), 2);

    // A constrained configuration starts at its smallest channel; its channels stay as they are.
    auto arc = ConstrainedPanningTrackConfiguration::initWithNumChannels(3, 90);
    arc->setChannels(std::vector<std::int64_t>{6, 4, 5});
    EXPECT_TRUE(p->addTrackWithConfig(arc, false));
    EXPECT_EQ(arc->getStartChannel(), 4);
    EXPECT_EQ(arc->channels(), (std::vector<std::int64_t>{6, 4, 5}));
    // A configuration without channels is refused, and the return value is the only sign of it.
    EXPECT_FALSE(p->addTrackWithConfig(ConstrainedPanningTrackConfiguration::initWithNumChannels(0, 90), false));

    // Replacing with a constrained configuration keeps the replaced one's start.
    auto other = ConstrainedPanningTrackConfiguration::initWithNumChannels(2, 60);
    p->replaceTrackAtIndex(1, other, false);
    // The mono track that was at index 1 covered channel 2, so the new configuration starts there.
    EXPECT_EQ(other->getStartChannel(), 2);
    EXPECT_EQ(p->indexOfConfig(other.get(), false), 1);
    // The configuration sits among the outputs, so a search of the inputs has to miss it.
    EXPECT_EQ(p->indexOfConfig(arc.get(), true), AudioDeviceProfile::kNotFound);
    // Two constrained configurations are in the list by now, two speakers at index 1 and three at
    // index 2. The one returned is the three-speaker one.
    EXPECT_EQ(p->multichannelConfig(false), arc);

    // The configuration to replace is found by its value: the first argument is a new object with
    // the same range as the track at index 0, not the stored object itself.
    p->replaceTrackConfig(*TrackConfiguration::initWithRangeFrom(0, 2), TrackConfiguration::initWithRangeFrom(6, 8),
                          false);
    EXPECT_EQ(p->trackConfigAtIndex(0, false)->description(), "7-8: Stereo");
    // The text is compared exactly, including the two spaces before the line break and the six
    // decimals of the angles. The angles show that both constrained configurations survived the
    // replacement at index 0.
    EXPECT_EQ(p->description(), "Inputs: ()  \nOutputs: (7-8: Stereo, Constrained Panning- 2 speakers, spanning "
                                "angle: 60.000000, Constrained Panning- 3 speakers, spanning angle: 90.000000)");
    p->removeTracksForInput(false);
    EXPECT_EQ(p->numTracks(false), 0);
}

TEST(AudioDeviceProfile, StreamsOfTheDevice)
{
    ScopedVirtualDevice device(deviceConfig("streams", {2, 4}, {6}));
    const auto p = AudioDeviceProfile::initWithAudioUnitID(device.id());
    EXPECT_EQ(p->numInChannels(), 6);
    EXPECT_EQ(p->numOutChannels(), 6);
    EXPECT_EQ(p->getNumStreams(true), 2);
    // Streams are numbered from 0 within their side, so stream 1 is the input stream of four
    // channels.
    EXPECT_EQ(p->getNumChannelsOfStream(1, true), 4);
    EXPECT_EQ(p->getChannelRangeOfStream(0, true), (Range{0, 2}));
    // A stream begins where the one before it ends: after the two channels of stream 0, this one
    // covers channels 2 to 5.
    EXPECT_EQ(p->getChannelRangeOfStream(1, true), (Range{2, 4}));
    EXPECT_EQ(p->getChannelRangeOfStream(0, false), (Range{0, 6}));
    // An index past the last stream gives an empty range and not a failure.
    EXPECT_EQ(p->getChannelRangeOfStream(5, false), (Range{0, 0}));
}

TEST(AudioDeviceProfile, DictionaryRoundTripIsExact)
{
    ScopedVirtualDevice device(deviceConfig("round-trip", {4}, {8}));
    auto p = AudioDeviceProfile::initWithAudioUnitID(device.id());
    // Reverses the pair to 1, 0. Start and length alone can't express that, so the round trip has
    // to carry the channel list as well.
    p->trackConfigAtIndex(0, false)->swapChannel(0, 1);
    auto surround = MultichannelTrackConfiguration::initWithConfigType(6);
    surround->setStartChannel(2);
    p->addTrack(surround, false);
    p->addTrack(ConstrainedPanningTrackConfiguration::initWithNumChannels(5, 120), false);
    p->addTrackWithRangeFrom(0, 2, true);
    p->addTrackWithRangeFrom(2, 3, true);

    const auto stored = p->dictionaryRepresentation();
    EXPECT_EQ(stored->get<korvo::core::String>("AU Unique ID")->utf8(), "round-trip");
    EXPECT_EQ(stored->get<korvo::core::String>("Device Name")->utf8(), "Device round-trip");
    EXPECT_EQ(stored->get<korvo::core::Number>("number of output channels")->sint64(), 8);

    // The virtual device is still present, so the stored unique ID leads back to the same device
    // id.
    const auto back = AudioDeviceProfile::initFromDictionary(*stored);
    EXPECT_EQ(back->audioUnitID(), device.id());
    EXPECT_TRUE(korvo::core::equal(*back->dictionaryRepresentation(), *stored));
    // Output classes come from the stored types; the swapped pair keeps its order.
    EXPECT_EQ(back->trackConfigAtIndex(0, false)->channels(), (std::vector<std::int64_t>{1, 0}));
    // The list hands out base class pointers, so a cast is needed to see which class the reader
    // made.
    EXPECT_NE(dynamic_cast<MultichannelTrackConfiguration*>(back->trackConfigAtIndex(1, false).get()), nullptr);
    EXPECT_NE(dynamic_cast<ConstrainedPanningTrackConfiguration*>(back->trackConfigAtIndex(2, false).get()),
              nullptr);
    EXPECT_EQ(descriptions(*back, true), descriptions(*p, true));

    // A copy stores the same; copies are independent of the original.
    const auto copy = AudioDeviceProfile::copyProfile(*p);
    EXPECT_TRUE(korvo::core::equal(*copy->dictionaryRepresentation(), *stored));
    // Compares pointers: equal contents must come from separate objects, or an edit to the copy
    // would change the original.
    EXPECT_NE(copy->trackConfigAtIndex(0, false), p->trackConfigAtIndex(0, false));
}

// A stored configuration type that no sheet makes (-1) was stored again as
// 4294967295, which the reader refuses: the profile was lost on its next read.
TEST(AudioDeviceProfile, NegativeConfigurationTypeIsStoredAsItWasRead)
{
    ScopedVirtualDevice device(deviceConfig("negative-type", {2}, {8}));
    auto p = AudioDeviceProfile::initWithAudioUnitID(device.id());
    p->addTrackWithRangeFrom(2, 4, false);
    auto stored = p->dictionaryRepresentation();
    // Each nested container is copied, changed and put back into its parent, innermost first, so
    // that the new type ends up in the dictionary that is read below. Index 1 is the added track
    // from 2 to 4, after the default pair.
    auto outputs = stored->get<korvo::core::Array>("output configurations")->mutableCopy();
    auto second = outputs->get<korvo::core::Dictionary>(1)->mutableCopy();
    second->set("configuration type", korvo::core::Number::fromSInt64(-1));
    outputs->set(1, second);
    stored->set("output configurations", outputs);

    // Read as a multichannel configuration of that type, stored with its
    // type as read, and read back as the same.
    const auto read = AudioDeviceProfile::initFromDictionary(*stored);
    // A refused dictionary gives null, so the test has to stop here before the profile is used.
    ASSERT_TRUE(read);
    EXPECT_EQ(read->trackConfigAtIndex(1, false)->configType(), -1);
    const auto storedAgain = read->dictionaryRepresentation();
    const auto* type = storedAgain->get<korvo::core::Array>("output configurations")
                           ->get<korvo::core::Dictionary>(1)
                           ->get<korvo::core::Number>("configuration type");
    EXPECT_EQ(type->sint64(), -1);
    const auto again = AudioDeviceProfile::initFromDictionary(*storedAgain);
    ASSERT_TRUE(again);
    // After the first read the stored form has settled: another read and store changes nothing.
    EXPECT_TRUE(korvo::core::equal(*again->dictionaryRepresentation(), *storedAgain));
}

TEST(AudioDeviceProfile, ProfileOfAnAbsentDeviceKeepsItsIdentity)
{
    // Declared outside the block because it has to outlive the device, which is gone when the
    // block ends.
    korvo::core::Ref<korvo::core::MutableDictionary> stored;
    {
        ScopedVirtualDevice device(deviceConfig("unplugged", {}, {2}));
        stored = AudioDeviceProfile::initWithAudioUnitID(device.id())->dictionaryRepresentation();
    }
    auto p = AudioDeviceProfile::initFromDictionary(*stored);
    // With no device of that unique ID present, the id is 0 and the channel count is 0, while the
    // name and the tracks still come from the dictionary.
    EXPECT_EQ(p->audioUnitID(), 0u);
    EXPECT_EQ(p->numOutChannels(), 0);
    EXPECT_EQ(p->deviceName(), "Device unplugged");
    EXPECT_EQ(descriptions(*p, false), (std::vector<std::string>{"1-2: Stereo"}));
    // Saved again, it still names the device it was made for.
    const auto again = p->dictionaryRepresentation();
    EXPECT_EQ(again->get<korvo::core::String>("AU Unique ID")->utf8(), "unplugged");
    EXPECT_EQ(again->get<korvo::core::String>("Device Name")->utf8(), "Device unplugged");
    // A profile that never had a device has no name to keep and stores this placeholder.
    EXPECT_EQ(AudioDeviceProfile::init()->dictionaryRepresentation()->get<korvo::core::String>("Device Name")->utf8(),
              "Unknown Device");
}

TEST(AudioDeviceProfile, MergeKeepsOwnInputsAndAppendsTheOthers)
{
    ScopedVirtualDevice out(deviceConfig("merge-out", {2}, {2}));
    ScopedVirtualDevice in(deviceConfig("merge-in", {8}, {}));
    auto p = AudioDeviceProfile::initWithAudioUnitID(out.id());
    p->addTrackWithRangeFrom(0, 1, true);
    auto q = AudioDeviceProfile::initWithAudioUnitID(in.id());
    q->addTrackWithRangeFrom(2, 4, true);
    q->addTrackWithRangeFrom(4, 8, true);

    // The first profile supplies the device and the outputs; the second contributes only its
    // inputs.
    const auto merged = AudioDeviceProfile::mergeAudioProfilesOutput(p.get(), q.get());
    EXPECT_EQ(merged->audioUnitID(), out.id());
    EXPECT_EQ(descriptions(*merged, false), descriptions(*p, false));
    // The appended ranges keep their channel numbers from the other device, even though the output
    // device has just two inputs. Four channels in one plain range are described as "Other".
    EXPECT_EQ(descriptions(*merged, true), (std::vector<std::string>{"1: Mono", "3-4: Stereo", "5-8: Other"}));
    // Index 1 of the merged inputs corresponds to index 0 of the second profile, after the one
    // input of the first. The pointers differ because the merge copies configurations.
    EXPECT_NE(merged->trackConfigAtIndex(1, true), q->trackConfigAtIndex(0, true));

    // With no first profile the result describes the second one's device; with neither there is
    // nothing to merge and the result is null.
    EXPECT_EQ(AudioDeviceProfile::mergeAudioProfilesOutput(nullptr, q.get())->audioUnitID(), in.id());
    EXPECT_EQ(AudioDeviceProfile::mergeAudioProfilesOutput(nullptr, nullptr), nullptr);
}
