// The session output on its own (not adopted by a session): per-bus volume,
// mute and layouts, and the "output stage" dictionary. What an adopted output
// does to the output mixer is tested with the session (CAESession_test.cpp).
#include "engine/CAESessionOutput.h"

#include "engine/utility/CAPropertyListForms.h"
#include "platform/audiounit/ChannelLayouts.h"
#include "platform/core/PropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using korvo::ChannelDescription;
namespace core = korvo::core;
namespace layouts = korvo::au::layouts;

// Builds a layout from speaker descriptions alone, one speaker per azimuth at elevation 0 and
// distance 1. Tag 0 names no predefined layout, so the width is the number of azimuths: five
// values give a five-channel layout.
CAAudioChannelLayout SpeakersAt(std::initializer_list<float> azimuths)
{
    std::vector<ChannelDescription> d;
    for (float a : azimuths)
        d.push_back(ChannelDescription{korvo::channelLabel::useCoordinates, korvo::channelFlags::sphericalCoordinates,
                                       {a, 0, 1}});
    const auto bytes = layouts::make(0, d);
    return CAAudioChannelLayout(layouts::view(bytes));
}

// Hands Save an empty reference to fill. A failed save is recorded but does not stop the test, so
// a caller that needs the dictionary must still check it, as OutputStageRoundTrip does.
core::Ref<core::MutableDictionary> Saved(const CAESessionOutput& output)
{
    core::Ref<core::MutableDictionary> dict;
    EXPECT_EQ(output.Save(dict), 0);
    return dict;
}

// The dictionary after a trip through the XML form, as a document stores it.
core::Ref<core::Value> ThroughXml(const core::Value& value)
{
    return core::readXmlPropertyList(core::writeXmlPropertyList(value));
}

// An output with three buses of different widths and no session. GoogleTest builds a new fixture
// for each test, so volumes, mutes and layouts set in one test never reach the next.
class CAESessionOutputAlone : public ::testing::Test {
protected:
    // Bus 1 is the only one wide enough for the six-speaker layouts. The widths add up to the 9
    // channels that the round-trip and print tests expect.
    static constexpr std::uint32_t kCounts[] = {2, 6, 1};
    CAESessionOutput mOutput{3, kCounts};
};

TEST_F(CAESessionOutputAlone, VolumeMuteAndLayoutPerBus)
{
    // A new output starts at unity gain with no bus muted. Later tests rely on these defaults when
    // they check that a refused change left a bus as it was.
    for (std::uint32_t bus = 0; bus < 3; ++bus) {
        EXPECT_EQ(mOutput.GetVolume(bus), 1.0f);
        EXPECT_FALSE(mOutput.IsMuted(bus));
    }
    EXPECT_EQ(mOutput.GetSession(), nullptr);
    EXPECT_EQ(mOutput.GetBusStrip(0), nullptr);

    // Not adopted: the values are only stored.
    EXPECT_EQ(mOutput.SetVolume(1, 0.25f), 0);
    EXPECT_EQ(mOutput.SetMute(2, true), 0);
    EXPECT_EQ(mOutput.GetVolume(1), 0.25f);
    EXPECT_TRUE(mOutput.IsMuted(2));

    // A bad index: -50 for changes, neutral answers for reads.
    EXPECT_EQ(mOutput.SetVolume(3, 0.5f), -50);
    EXPECT_EQ(mOutput.SetMute(3, true), -50);
    // Valid indexes are 0 to 2, so 3 is the first bad one. The reads cannot report an error; they
    // answer volume 0 and muted, which together mean silence to a caller that did not check the
    // index.
    EXPECT_EQ(mOutput.GetVolume(3), 0.0f);
    EXPECT_TRUE(mOutput.IsMuted(3));
    EXPECT_EQ(mOutput.GetStartChannel(3), CAEOutputBusChannels::kBadStartChannel);
}

TEST_F(CAESessionOutputAlone, LayoutMustFitTheBus)
{
    // The two lists differ by one extra speaker at azimuth 0, so width is what separates the
    // refused layout from the accepted one.
    const CAAudioChannelLayout five = SpeakersAt({-30, 30, 0, -110, 110});
    const CAAudioChannelLayout six = SpeakersAt({-30, 30, 0, 0, -110, 110});
    // The tag argument ends in 6, like the bus width, but the layout has five speakers: a matching
    // tag does not make up for a layout of the wrong width. The next two checks show that the
    // refusal stored neither the layout's azimuths nor the tag.
    EXPECT_EQ(mOutput.SetBusLayout(1, five, false, 0x790006), -50);
    EXPECT_EQ(mOutput.GetMinAzimuth(1), CAEOutputBusChannels::kNoMinAzimuth);
    EXPECT_EQ(mOutput.GetAULayoutTag(1), 0u);
    EXPECT_EQ(mOutput.SetBusLayout(3, six, false, 0), -50);

    // Tagged six channels wide but describing eight speakers: the panner would
    // place gains past the bus's channels.
    std::vector<ChannelDescription> eight(8, ChannelDescription{korvo::channelLabel::useCoordinates,
                                                                korvo::channelFlags::sphericalCoordinates,
                                                                {0, 0, 1}});
    const auto misdescribed = layouts::make(0x790006, eight);
    // Confirms the premise of the next check: the reported width comes from the low 16 bits of the
    // tag, 6, and not from the eight descriptions. Comparing this number with the bus width would
    // therefore let the layout through, so SetBusLayout has to look at the descriptions too.
    EXPECT_EQ(CAAudioChannelLayout(layouts::view(misdescribed)).GetNumberChannels(), 6u);
    EXPECT_EQ(mOutput.SetBusLayout(1, CAAudioChannelLayout(layouts::view(misdescribed)), false, 0x790006), -50);
    EXPECT_EQ(mOutput.GetMinAzimuth(1), CAEOutputBusChannels::kNoMinAzimuth);

    EXPECT_EQ(mOutput.SetBusLayout(1, six, false, 0x790006), 0);
    // The extremes come from the layout's own speakers: of -30, 30, 0, 0, -110 and 110, the lowest
    // is -110 and the highest 110.
    EXPECT_EQ(mOutput.GetMinAzimuth(1), -110.0f);
    EXPECT_EQ(mOutput.GetMaxAzimuth(1), 110.0f);
    EXPECT_EQ(mOutput.GetAULayoutTag(1), 0x790006u);
    EXPECT_TRUE(*mOutput.GetLayout(1) == six);
}

// An output bus's volume is the fader's, whether set or read from a file:
// within 0 to 2 (+6 dB); a value that is not a number is refused.
TEST_F(CAESessionOutputAlone, VolumeIsKeptToTheFadersRange)
{
    struct Case {
        float stored;
        float kept;
    };
    // Out-of-range values are clamped and still succeed: 2.5 becomes 2 and -1 becomes 0. Both ends
    // of the range, 0 and 2, are kept unchanged.
    const Case cases[] = {{1e30f, 2.0f}, {2.5f, 2.0f}, {-1.0f, 0.0f}, {0.5f, 0.5f}, {2.0f, 2.0f}, {0.0f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // A separate output takes the change, so mOutput keeps its default volume for the saves
        // below and for the last check of the test.
        CAESessionOutput set(3, kCounts);
        EXPECT_EQ(set.SetVolume(0, c.stored), 0);
        EXPECT_EQ(set.GetVolume(0), c.kept);

        auto saved = Saved(mOutput);
        // The saved array is read-only through this getter, so the entry is changed in a mutable
        // copy that must then be put back under its key.
        auto volumes = saved->get<core::Array>("volume")->mutableCopy();
        volumes->set(0, core::Number::fromFloat32(c.stored));
        saved->set("volume", volumes);
        // The reference returned by ThroughXml lives until the end of this statement, which keeps
        // the raw pointer valid during the call. The caller owns the returned output.
        std::unique_ptr<CAESessionOutput> restored(CAESessionOutput::CreateFromDictionary(ThroughXml(*saved).get()));
        ASSERT_TRUE(restored);
        EXPECT_EQ(restored->GetVolume(0), c.kept);
    }
    // NaN fails every ordered comparison, so it has no place in the range to be clamped to. The
    // call fails and the volume stays at 1.
    EXPECT_EQ(mOutput.SetVolume(0, std::nanf("")), -50);
    EXPECT_EQ(mOutput.GetVolume(0), 1.0f);
}

TEST_F(CAESessionOutputAlone, OutputStageRoundTrip)
{
    // Each bus gets some state of its own, so values restored to the wrong bus would show. The
    // volumes 0.5 and 0.125 are exact in binary, which suits the exact comparisons below.
    mOutput.SetBusLayout(1, SpeakersAt({-30, 30, 0, 0, -110, 110}), false, 0x790006);
    mOutput.SetVolume(0, 0.5f);
    mOutput.SetVolume(1, 0.125f);
    mOutput.SetMute(2, true);

    const auto saved = Saved(mOutput);
    ASSERT_TRUE(saved);
    // The whole key list is compared, in alphabetical order, so adding, renaming or dropping a
    // saved key fails here.
    EXPECT_EQ(saved->keys(), (std::vector<std::string>{"au layout tags", "channels", "constrained", "layouts", "mute",
                                                       "strips", "volume"}));
    // No strips without a session to hold them.
    EXPECT_EQ(saved->get<core::Array>("strips")->count(), 0u);

    const auto stored = ThroughXml(*saved);
    ASSERT_TRUE(stored);
    std::unique_ptr<CAESessionOutput> restored(CAESessionOutput::CreateFromDictionary(stored.get()));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->GetSession(), nullptr);
    ASSERT_EQ(restored->GetNumberBuses(), 3u);
    // No key stores the total; it has to follow from the restored widths, 2 + 6 + 1.
    EXPECT_EQ(restored->GetTotalNumberChannels(), 9u);
    for (std::uint32_t bus = 0; bus < 3; ++bus) {
        SCOPED_TRACE(bus);
        EXPECT_EQ(restored->GetNumberChannels(bus), mOutput.GetNumberChannels(bus));
        EXPECT_EQ(restored->GetVolume(bus), mOutput.GetVolume(bus));
        EXPECT_EQ(restored->IsMuted(bus), mOutput.IsMuted(bus));
        EXPECT_EQ(restored->IsConstrained(bus), mOutput.IsConstrained(bus));
        EXPECT_EQ(restored->GetAULayoutTag(bus), mOutput.GetAULayoutTag(bus));
        EXPECT_TRUE(*restored->GetLayout(bus) == *mOutput.GetLayout(bus));
    }
    // Saving the restored output again must give an equal dictionary, which also covers saved
    // content that the getters above do not compare.
    EXPECT_TRUE(core::equal(Saved(*restored).get(), saved.get()));
}

TEST_F(CAESessionOutputAlone, OlderOutputStageWithoutFlagsOrTags)
{
    auto saved = Saved(mOutput);
    saved->remove("constrained");
    saved->remove("au layout tags");
    std::unique_ptr<CAESessionOutput> restored(CAESessionOutput::CreateFromDictionary(saved.get()));
    ASSERT_TRUE(restored);
    // Without the saved flags, the mono and stereo buses come back constrained and the six-channel
    // bus does not. Missing tags read as 0. Neither absence makes the dictionary unusable.
    EXPECT_TRUE(restored->IsConstrained(0));
    EXPECT_FALSE(restored->IsConstrained(1));
    EXPECT_TRUE(restored->IsConstrained(2));
    for (std::uint32_t bus = 0; bus < 3; ++bus)
        EXPECT_EQ(restored->GetAULayoutTag(bus), 0u);
}

TEST_F(CAESessionOutputAlone, LayoutOfAnotherWidthKeepsTheBusLayout)
{
    auto saved = Saved(mOutput);
    // Bus 0 (stereo) is given a saved mono layout.
    core::Ref<core::Dictionary> mono;
    ASSERT_EQ(SaveChannelLayout(CAAudioChannelLayout(korvo::layoutTag::mono), mono), 0);
    auto layoutsArray = saved->get<core::Array>("layouts")->mutableCopy();
    layoutsArray->set(0, mono);
    saved->set("layouts", layoutsArray);
    std::unique_ptr<CAESessionOutput> restored(CAESessionOutput::CreateFromDictionary(saved.get()));
    ASSERT_TRUE(restored);
    // A valid layout of the wrong width does not reject the dictionary: the bus keeps a
    // two-channel layout whose leftmost speaker is at -30. A layout entry that is no dictionary at
    // all is treated more strictly, as the next test shows.
    EXPECT_EQ(restored->GetLayout(0)->GetNumberChannels(), 2u);
    EXPECT_EQ(restored->GetMinAzimuth(0), -30.0f);
}

// Damaged or hostile "output stage" dictionaries give no output at all.
TEST_F(CAESessionOutputAlone, UnusableOutputStageGivesNothing)
{
    using Edit = std::function<void(core::MutableDictionary&)>;
    // The helpers return edits that run later, on each case's own dictionary. They capture by
    // value because their arguments are gone by then.
    auto setEntry = [](const char* key, std::size_t index, core::Ref<core::Value> value) {
        return Edit([=](core::MutableDictionary& d) {
            auto array = d.get<core::Array>(key)->mutableCopy();
            array->set(index, value);
            d.set(key, array);
        });
    };
    // Replaces only the channel counts; the layouts, volume and mute arrays keep their three
    // entries.
    auto counts = [](std::vector<std::int64_t> values) {
        return Edit([=](core::MutableDictionary& d) {
            auto array = core::MutableArray::create();
            for (auto v : values)
                array->append(core::Number::fromSInt64(v));
            d.set("channels", array);
        });
    };
    auto dropLast = [](const char* key) {
        return Edit([=](core::MutableDictionary& d) {
            auto array = d.get<core::Array>(key)->mutableCopy();
            array->remove(array->count() - 1);
            d.set(key, array);
        });
    };
    struct Case {
        const char* what;
        Edit edit;
    };
    // Among the counts, 0xFFFFFFFE is positive in 64 bits but has the bits of -2 in 32, so
    // narrowing it before the check would change its meaning. The seventeen buses of 256 add up to
    // 4352 channels.
    const Case cases[] = {
        {"no channels", [](core::MutableDictionary& d) { d.remove("channels"); }},
        {"no layouts", [](core::MutableDictionary& d) { d.remove("layouts"); }},
        {"no volume", [](core::MutableDictionary& d) { d.remove("volume"); }},
        {"no mute", [](core::MutableDictionary& d) { d.remove("mute"); }},
        {"channels not an array", [](core::MutableDictionary& d) { d.set("channels", core::String::create("2")); }},
        {"a count that is text", setEntry("channels", 1, core::String::create("6"))},
        {"a bus of 0 channels", counts({2, 0, 1})},
        {"a negative count", counts({2, -2, 1})},
        {"a count whose bits are huge", counts({2, 0xFFFFFFFELL, 1})},
        {"a bus wider than a mixer element", counts({2, 257, 1})},
        {"more channels than a mixer carries", counts({256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256,
                                                       256, 256, 256, 256, 256})},
        {"a layout that is not a dictionary", setEntry("layouts", 1, core::Number::fromSInt32(6))},
        {"a layout entry missing", dropLast("layouts")},
        {"a volume entry missing", dropLast("volume")},
        {"a volume that is not a number", setEntry("volume", 1, core::Number::fromFloat64(std::nan("")))},
        {"an infinite volume", setEntry("volume", 1, core::Number::fromFloat64(INFINITY))},
        {"a mute entry missing", dropLast("mute")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case edits a freshly saved, valid dictionary, so faults do not add up from one
        // case to the next.
        auto saved = Saved(mOutput);
        c.edit(*saved);
        std::unique_ptr<CAESessionOutput> restored(CAESessionOutput::CreateFromDictionary(saved.get()));
        EXPECT_EQ(restored, nullptr);
    }
    EXPECT_EQ(CAESessionOutput::CreateFromDictionary(nullptr), nullptr);
    EXPECT_EQ(CAESessionOutput::CreateFromDictionary(core::String::create("output").get()), nullptr);

    // Too many buses, even of one channel each.
    auto many = Saved(mOutput);
    counts(std::vector<std::int64_t>(CAESessionOutput::kMaxBuses + 1, 1))(*many);
    EXPECT_EQ(CAESessionOutput::CreateFromDictionary(many.get()), nullptr);
}

TEST_F(CAESessionOutputAlone, StripsNeedASessionAndTheirCount)
{
    // The two failures have different codes: -50 for a value that is not a dictionary, -1 for a
    // dictionary whose strips cannot be restored.
    EXPECT_EQ(mOutput.RestoreStrips(core::String::create("strips").get()), -50);
    auto saved = Saved(mOutput);
    saved->remove("strips");
    EXPECT_EQ(mOutput.RestoreStrips(saved.get()), -1);
    // Three entries for three buses, but no session holds the strips.
    auto strips = core::MutableArray::create();
    for (int i = 0; i < 3; ++i)
        strips->append(core::MutableDictionary::create());
    saved->set("strips", strips);
    // The count now matches the buses, so the missing strips array can no longer explain the -1.
    EXPECT_EQ(mOutput.RestoreStrips(saved.get()), -1);
}

TEST_F(CAESessionOutputAlone, PrintShowsVolumeAndMute)
{
    mOutput.SetVolume(1, 0.5f);
    mOutput.SetMute(1, true);
    char* text = nullptr;
    std::size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    mOutput.Print(f);
    // The stream must be closed before text and size are read, since open_memstream only brings
    // them up to date on a flush or close. The buffer then belongs to the caller, who frees it
    // after copying.
    std::fclose(f);
    const std::string printed(text, size);
    std::free(text);
    EXPECT_NE(printed.find("\t3 Out Buses (9 Total Channels):\n"), std::string::npos);
    EXPECT_NE(printed.find("[6 chans, T in use] Constrained Pan: F, AULayouTag: 0x0, volume=0.500000, muted=T"),
              std::string::npos);
    // Buses 0 and 2 were not touched, so a line with the default volume and mute must appear as
    // well.
    EXPECT_NE(printed.find("volume=1.000000, muted=F"), std::string::npos);
}

} // namespace
