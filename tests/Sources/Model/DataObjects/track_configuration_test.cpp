/*
 * Checks a single track configuration in its three forms: a plain run of channels, a multichannel
 * one whose channels carry speaker labels, and a constrained one that spreads speakers over an
 * arc. The type decides which edits take effect, and the labels or angles decide what
 * createLayout() produces. The helpers build layouts from bare labels and read labels and azimuths
 * back out, so tests can go in both directions. The last tests send each form through its
 * dictionary and then feed in incomplete or inconsistent dictionaries.
 */
#include "Sources/Model/DataObjects/TrackConfiguration.h"

#include "platform/core/Assert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using korvo::ChannelLabel;
using Channels = std::vector<std::int64_t>;
using Labels = std::vector<ChannelLabel>;

namespace {

constexpr ChannelLabel L = 1, R = 2, C = 3, LFE = 4, Ls = 5, Rs = 6, Cs = 9, Lrs = 33, Rrs = 34, Unused = 0;

// A layout given by descriptions with these labels.
CAAudioChannelLayout descriptionLayout(const Labels& labels)
{
    korvo::ChannelLayout* block = CAAudioChannelLayout::CreateLayout(std::uint32_t(labels.size()));
    block->tag = 0;
    for (std::size_t i = 0; i < labels.size(); ++i)
        block->descriptionSpan()[i].label = labels[i];
    CAAudioChannelLayout layout(block);
    CAAudioChannelLayout::DestroyLayout(block);
    return layout;
}

// Reads through GetLayout() without a check, so it must not be given the result of a plain
// configuration, whose layout pointer is null.
Labels layoutLabels(const CAAudioChannelLayout& layout)
{
    Labels out;
    for (const auto& d : layout.GetLayout()->descriptionSpan())
        out.push_back(d.label);
    return out;
}

// The first coordinate is an azimuth only for descriptions flagged as spherical, which is what the
// configurations under test write.
std::vector<float> layoutAzimuths(const CAAudioChannelLayout& layout)
{
    std::vector<float> out;
    for (const auto& d : layout.GetLayout()->descriptionSpan())
        out.push_back(d.coordinates[0]);
    return out;
}

} // namespace

TEST(TrackConfiguration, RangeFromGivesStartCountTypeAndText)
{
    struct Case {
        std::int64_t from, to;
        std::int64_t start, channels;
        std::int32_t type;
        const char* text;
    };
    // The upper bound is exclusive, so 4 to 6 is two channels, and the text counts from one,
    // giving "5-6". Reversed bounds, 3 to 1, fall back to one channel at the first bound, with
    // type other and not mono. Six channels also give other: a count alone does not select a
    // surround type.
    const Case cases[] = {
        {4, 6, 4, 2, speakerConfiguration::stereo, "5-6: Stereo"},
        {3, 1, 3, 1, speakerConfiguration::other, "4: Other"},
        {0, 1, 0, 1, speakerConfiguration::mono, "1: Mono"},
        {2, 8, 2, 6, speakerConfiguration::other, "3-8: Other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to));
        const auto t = TrackConfiguration::initWithRangeFrom(c.from, c.to);
        EXPECT_EQ(t->getStartChannel(), c.start);
        EXPECT_EQ(t->numChannels(), c.channels);
        EXPECT_EQ(t->configType(), c.type);
        EXPECT_EQ(t->description(), c.text);
    }
    // With no channels the text is just "0", without a range or a type name.
    EXPECT_EQ(TrackConfiguration::initWithNumChannels(0)->description(), "0");
    EXPECT_EQ(TrackConfiguration::initWithNumChannels(2)->configType(), speakerConfiguration::stereo);
    EXPECT_EQ(TrackConfiguration::initWithNumChannels(3)->configType(), speakerConfiguration::other);
}

TEST(TrackConfiguration, MovesAndSwapsFollowTheType)
{
    // A stereo pair on 2, 3: the left channel moves to 7, then the two swap back.
    auto stereo = TrackConfiguration::initWithRangeFrom(2, 4);
    stereo->moveChannel(2, 7);
    EXPECT_EQ(stereo->channels(), (Channels{7, 3}));
    // The start is the lowest channel, not the first in the list: after the move the list is 7, 3
    // and the start is 3.
    EXPECT_EQ(stereo->getStartChannel(), 3);
    stereo->swapChannel(3, 7);
    EXPECT_EQ(stereo->channels(), (Channels{3, 7}));
    EXPECT_EQ(stereo->getStartChannel(), 3);
    stereo->swapChannel(3, 9); // not the pair: nothing
    EXPECT_EQ(stereo->channels(), (Channels{3, 7}));

    auto mono = TrackConfiguration::initWithRangeFrom(5, 6);
    mono->moveChannel(5, 1);
    EXPECT_EQ(mono->channels(), (Channels{1}));

    auto other = TrackConfiguration::initWithRangeFrom(0, 3);
    // Type other ignores both calls and stays a contiguous run, which is why the next case
    // switches its type to quad before editing channels.
    other->moveChannel(0, 9);
    other->swapChannel(0, 1);
    EXPECT_EQ(other->channels(), (Channels{0, 1, 2}));

    // An explicit list moves with its start.
    auto quad = TrackConfiguration::initWithRange({4, 3});
    quad->setConfigType(speakerConfiguration::quad);
    quad->setChannels(Channels{4, 6, 5});
    // The whole list shifts by the change in start, 10 - 4 = 6, so 4, 6, 5 becomes 10, 12, 11 and
    // the order within it survives.
    quad->setStartChannel(10);
    EXPECT_EQ(quad->channels(), (Channels{10, 12, 11}));
    // Swapping exchanges the two channel numbers wherever they stand in the list, and the later
    // move rewrites only the entry that holds 12.
    quad->swapChannel(10, 11);
    EXPECT_EQ(quad->channels(), (Channels{11, 12, 10}));
    quad->moveChannel(12, 20);
    EXPECT_EQ(quad->channels(), (Channels{11, 20, 10}));
}

TEST(MultichannelTrackConfiguration, SurroundWithoutCentreOrLFE)
{
    struct Case {
        bool centre, lfe;
        Labels labels;
        korvo::ChannelLayoutTag tag;
        const char* kind;
    };
    const Case cases[] = {
        {true, true, {Ls, L, C, R, Rs, LFE}, 0x790006, "5.1 Surround"},
        {false, true, {Ls, L, R, Rs, LFE}, 0x790006, "5.1 (no center)"},
        {true, false, {Ls, L, C, R, Rs}, 0x760005, "5.0 Surround"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto m = MultichannelTrackConfiguration::initWithConfigType(6, c.centre, c.lfe);
        EXPECT_EQ(m->labels(), c.labels);
        // Channels run from 0 without a gap even when the centre or LFE is left out, so a
        // five-label configuration occupies 0 to 4.
        Channels expected(c.labels.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            expected[i] = std::int64_t(i);
        EXPECT_EQ(m->channels(), expected);
        // Leaving out the centre keeps the tag of the full 5.1 arrangement, while leaving out the
        // LFE changes it. The tag therefore cannot tell the first two cases apart; the labels can.
        EXPECT_EQ(m->layoutTag(), c.tag);
        EXPECT_EQ(m->configurationDescription(), c.kind);
    }
    // A plain configuration of a surround type has no tag.
    auto plain = TrackConfiguration::initWithNumChannels(6);
    plain->setConfigType(6);
    EXPECT_EQ(plain->layoutTag(), 0u);
}

TEST(MultichannelTrackConfiguration, ExplicitChannelsAreSortedWithTheirLabels)
{
    // Each label travels with its channel: the pairs C-5, L-1, R-3 sort by channel into L-1, R-3,
    // C-5.
    const auto m = MultichannelTrackConfiguration::initWithConfigType(3, Labels{C, L, R}, Channels{5, 1, 3});
    EXPECT_EQ(m->channels(), (Channels{1, 3, 5}));
    EXPECT_EQ(m->labels(), (Labels{L, R, C}));
    EXPECT_EQ(m->getStartChannel(), 1);
    // The range spans from the lowest to the highest channel, 1 to 5, so its length is 5 although
    // only three channels are in use.
    EXPECT_EQ(m->range().length, 5u);
    EXPECT_EQ(m->description(), "Penta- L R C ");

    // Unequal lists fail the check and keep only the pairs.
    int failures = 0;
    // The handler replaces the normal assertion handling until the end of the test, so the failed
    // check is counted and construction goes on to return the shortened configuration.
    korvo::core::ScopedAssertionHandler handler([&](std::string_view message, std::string_view, int) {
        EXPECT_EQ(message, "Label and channel arrays must have same number of elements");
        ++failures;
    });
    const auto cut = MultichannelTrackConfiguration::initWithConfigType(2, Labels{L, R, Ls}, Channels{0, 1});
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(cut->numChannels(), 2);
}

TEST(MultichannelTrackConfiguration, TypeRecognisedFromLayout)
{
    struct Case {
        const char* name;
        Labels labels;
        std::int32_t type;
    };
    // Recognition goes by the set of labels: order does not matter, as R, L still gives stereo,
    // and unused channels are skipped. Type 11 is the answer when nothing matches, which here
    // includes a lone centre and a six-channel set with Cs in place of LFE.
    const Case cases[] = {
        {"5.1", {L, R, C, LFE, Ls, Rs}, 6},
        {"5.1 with an unused channel", {L, R, C, LFE, Unused, Ls, Rs}, 6},
        {"L R Ls Rs C Cs", {L, R, Ls, Rs, C, Cs}, 11},
        {"hexagonal", {Lrs, Ls, L, R, Rs, Rrs}, 4},
        {"stereo", {R, L}, 1},
        {"quad", {L, R, Ls, Rs}, 2},
        {"mono", {C}, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CAAudioChannelLayout layout = descriptionLayout(c.labels);
        EXPECT_EQ(MultichannelTrackConfiguration::typeForAudioChannelLayout(layout.GetLayout()), c.type);
    }
    const CAAudioChannelLayout tagged(korvo::ChannelLayoutTag(0x790006));
    // This is the tag a 5.1 configuration reports, yet the result is still 11, because a layout
    // that carries only a tag has no labels to compare.
    EXPECT_EQ(MultichannelTrackConfiguration::typeForAudioChannelLayout(tagged.GetLayout()), 11);
    EXPECT_EQ(MultichannelTrackConfiguration::typeForAudioChannelLayout(nullptr), 11);
}

TEST(MultichannelTrackConfiguration, LayoutPlacesEachLabel)
{
    const auto m = MultichannelTrackConfiguration::initWithConfigType(6);
    const CAAudioChannelLayout layout = m->createLayout();
    ASSERT_NE(layout.GetLayout(), nullptr);
    // The expected size is a 12-byte header plus 20 bytes for each of six descriptions, 132 in
    // all.
    EXPECT_EQ(layout.GetSize(), 12u + 20u * 6u);
    EXPECT_EQ(layoutLabels(layout), (Labels{Ls, L, C, R, Rs, LFE}));
    // The azimuths follow the label order, negative to the left and positive to the right. Centre
    // and LFE both sit at 0, so the angle alone does not identify a speaker.
    EXPECT_EQ(layoutAzimuths(layout), (std::vector<float>{-110, -30, 0, 30, 110, 0}));
    for (const auto& d : layout.GetLayout()->descriptionSpan()) {
        EXPECT_EQ(d.flags, korvo::channelFlags::sphericalCoordinates);
        EXPECT_EQ(d.coordinates[2], 1.0f);
    }
    EXPECT_EQ(TrackConfiguration::initWithNumChannels(2)->createLayout().GetLayout(), nullptr);

    // A device layout's order is adopted without the channels the configuration lacks.
    auto noCentre = MultichannelTrackConfiguration::initWithConfigType(6, false, true);
    const CAAudioChannelLayout device = descriptionLayout({L, R, C, LFE, Ls, Rs});
    noCentre->takeChannelOrderFromLayout(device.GetLayout());
    EXPECT_EQ(noCentre->labels(), (Labels{L, R, LFE, Ls, Rs}));
    // The device has its centre on channel 2. The configuration lacks that label, so channel 2 is
    // skipped and LFE, Ls and Rs keep the device positions 3, 4 and 5 instead of closing up.
    EXPECT_EQ(noCentre->channels(), (Channels{0, 1, 3, 4, 5}));
}

TEST(ConstrainedPanningTrackConfiguration, FiveSpeakersOverOneHundredTwentyDegrees)
{
    const auto arc = ConstrainedPanningTrackConfiguration::initWithNumChannels(5, 120);
    EXPECT_EQ(arc->configType(), speakerConfiguration::constrained);
    // A new arc is centred straight ahead, so it starts at minus half its span. Five speakers
    // leave four gaps of 120 / 4 = 30 degrees.
    EXPECT_EQ(arc->startAngle(), -60);
    std::vector<double> angles;
    for (int i = 0; i < 5; ++i)
        angles.push_back(arc->angleForSpeakerAtIndex(i));
    EXPECT_EQ(angles, (std::vector<double>{-60, -30, 0, 30, 60}));

    const CAAudioChannelLayout layout = arc->createLayout();
    // Only the two ends of the arc carry a label; the speakers between them are told apart by
    // azimuth alone.
    EXPECT_EQ(layoutLabels(layout), (Labels{L, Unused, Unused, Unused, R}));
    EXPECT_EQ(layoutAzimuths(layout), (std::vector<float>{-60, -30, 0, 30, 60}));

    // Start, span and count can all be recovered from the layout: the first azimuth is -60, the
    // last is 60, and there are five descriptions.
    const auto fromLayout = ConstrainedPanningTrackConfiguration::initWithAudioChannelLayout(layout.GetLayout());
    EXPECT_EQ(fromLayout->startAngle(), -60);
    EXPECT_EQ(fromLayout->spanningAngle(), 120);
    EXPECT_EQ(fromLayout->numChannels(), 5);

    const auto restored = TrackConfiguration::configurationFromDictionary(*arc->dictionaryRepresentation());
    // The factory returns the base type, so the cast checks that the stored form led back to the
    // constrained class. The pointer is borrowed from restored, which has to stay alive while it
    // is used.
    const auto* back = dynamic_cast<const ConstrainedPanningTrackConfiguration*>(restored.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->startAngle(), -60);
    EXPECT_EQ(back->spanningAngle(), 120);

    // With one speaker the first and last positions coincide, and the left label is the one used.
    const auto single = ConstrainedPanningTrackConfiguration::initWithNumChannels(1, 0);
    EXPECT_EQ(layoutLabels(single->createLayout()), (Labels{L}));
}

TEST(ConstrainedPanningTrackConfiguration, SpanChangeKeepsTheArcCentred)
{
    struct Case {
        double start, span, newSpan, newStart;
    };
    const Case cases[] = {
        {-60, 120, 60, -30}, // centred ahead
        {0, 90, 30, 30},     // centred at 45 degrees
        {-100, 40, 80, -120},
    };
    for (const Case& c : cases) {
        auto arc = ConstrainedPanningTrackConfiguration::initWithNumChannels(3, c.span);
        // The start has to be set before the new span, because the span change computes the centre
        // from the current start. For start 0 and span 90 the centre is 45, so a span of 30 starts
        // at 45 - 15 = 30.
        arc->setStartAngle(c.start);
        arc->setSpanningAngle(c.newSpan);
        EXPECT_EQ(arc->spanningAngle(), c.newSpan);
        EXPECT_EQ(arc->startAngle(), c.newStart);
        // The middle of three speakers sits at the centre of the arc, so its angle must be the
        // same before and after the change.
        EXPECT_EQ(arc->angleForSpeakerAtIndex(1), c.start + c.span / 2);
    }
}

TEST(TrackConfiguration, DictionaryRoundTripsAreExact)
{
    auto named = TrackConfiguration::initWithRangeFrom(0, 2);
    named->setName("Stereo 1");
    auto swapped = TrackConfiguration::initWithRangeFrom(4, 6);
    swapped->swapChannel(4, 5); // channels 5, 4
    auto scattered = TrackConfiguration::initWithRangeFrom(2, 4);
    scattered->moveChannel(3, 6); // channels 2, 6
    auto surround = MultichannelTrackConfiguration::initWithConfigType(6, false, true);
    surround->setStartChannel(2);
    surround->setName("5.1 (no center) 2");
    auto arc = ConstrainedPanningTrackConfiguration::initWithNumChannels(4, 90);
    arc->setStartChannel(6);

    // Held as base pointers, so storing, copying and describing have to reach the derived class
    // through virtual calls, and the typeid comparison sees the real class of each object.
    const std::shared_ptr<TrackConfiguration> configurations[] = {named, swapped, scattered, surround, arc};
    for (const auto& c : configurations) {
        SCOPED_TRACE(c->description());
        const auto stored = c->dictionaryRepresentation();
        const auto back = TrackConfiguration::configurationFromDictionary(*stored);
        EXPECT_EQ(typeid(*back), typeid(*c));
        EXPECT_EQ(back->channels(), c->channels());
        EXPECT_EQ(back->range(), c->range());
        EXPECT_EQ(back->name(), c->name());
        EXPECT_EQ(back->description(), c->description());
        // Storing the restored object again must give an equal dictionary, which also catches
        // stored values that the checks above do not read.
        EXPECT_TRUE(korvo::core::equal(*back->dictionaryRepresentation(), *stored));
        // A copy is of the same class and stores the same.
        EXPECT_TRUE(korvo::core::equal(*c->copyTrackConfiguration()->dictionaryRepresentation(), *stored));
    }
    // Confirms that the swap really reversed the pair, so the loop did cover a list that its range
    // alone could not rebuild.
    EXPECT_EQ(swapped->channels(), (Channels{5, 4}));
}

TEST(TrackConfiguration, StoredFormsAreReadSafely)
{
    using korvo::core::MutableArray;
    using korvo::core::MutableDictionary;
    using korvo::core::Number;
    using korvo::core::String;
    const auto numbers = [](std::initializer_list<std::int64_t> values) {
        auto a = MutableArray::create();
        for (auto v : values)
            a->append(Number::fromSInt64(v));
        return a;
    };

    // A channel map alone gives the contiguous run.
    auto plain = MutableDictionary::create();
    // The text holds start and length, not first and last: "{2, 2}" means channels 2 and 3.
    plain->set("channel map", String::create("{2, 2}"));
    plain->set("configuration type", Number::fromUInt32(1));
    EXPECT_EQ(TrackConfiguration::configurationFromDictionary(*plain)->channels(), (Channels{2, 3}));
    // A list that does not cover the range is not taken.
    plain->set("Channels", numbers({7, 8, 9}));
    EXPECT_EQ(TrackConfiguration::configurationFromDictionary(*plain)->channels(), (Channels{2, 3}));
    // This list has the right length for the range but contains a negative channel, so it is
    // refused as a whole and the contiguous run is used instead.
    plain->set("Channels", numbers({3, -1}));
    EXPECT_EQ(TrackConfiguration::configurationFromDictionary(*plain)->channels(), (Channels{2, 3}));

    // Labels that do not pair up with channels are cut to the pairs.
    auto multi = MutableDictionary::create();
    multi->set("channel map", String::create("{0, 4}"));
    multi->set("configuration type", Number::fromUInt32(2));
    multi->set("Channels", numbers({0, 1, 2, 3}));
    // Two labels against four channels leave two pairs, so the result has channels 0 and 1 and its
    // layout has two descriptions, although the stored range says four.
    multi->set("Labels", numbers({L, R}));
    const auto m = TrackConfiguration::configurationFromDictionary(*multi);
    EXPECT_EQ(m->channels(), (Channels{0, 1}));
    EXPECT_EQ(m->createLayout().GetLayout()->descriptionCount, 2u);

    // Nothing at all: an empty Mono configuration.
    const auto empty = TrackConfiguration::configurationFromDictionary(*MutableDictionary::create());
    // A missing type reads as mono, but the channel count is not raised to match, so callers can
    // meet a mono configuration without channels.
    EXPECT_EQ(empty->configType(), speakerConfiguration::mono);
    EXPECT_EQ(empty->numChannels(), 0);
}
