// Saved AU strips: the queries the interface makes before it loads one.

#include "engine/CAEffectStripPropertyList.h"

#include "engine/CAEAUManager.h"
#include "engine/CAEAUSource.h"
#include "engine/CAEReturnMixer.h"
#include "engine/CAESession.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "platform/core/Log.h"
#include "platform/core/PropertyList.h"
#include "platform/units/SideChainUnits.h"
#include "tests/engine/support/PropertyListTestSupport.h"
#include "tests/engine/support/SessionTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace korvo;
using core::Ref;

using plisttest::Code;
using plisttest::Plist;
using plisttest::Unit;

// One element dictionary of "connections".
std::string Element(int scope, int element, int channels)
{
    // Everything but the three arguments is fixed: 44100 Hz, 32 bits per channel and 4 bytes per
    // frame, whatever the width. Entries built here therefore differ only in scope, element and
    // "frame channels", and the byte counts must not be read as matching the width.
    return "<dict><key>element ID</key><integer>" + std::to_string(element) + "</integer><key>scope</key><integer>" +
           std::to_string(scope) +
           "</integer><key>format</key><dict><key>sample rate</key><real>44100</real><key>format</key>"
           "<integer>" +
           Code("lpcm") +
           "</integer><key>format flags</key><integer>41</integer><key>packet bytes</key><integer>4</integer>"
           "<key>frame packets</key><integer>1</integer><key>frame bytes</key><integer>4</integer>"
           "<key>frame channels</key><integer>" +
           std::to_string(channels) + "</integer><key>channel bits</key><integer>32</integer></dict></dict>";
}

// An effect of a component with its input and output widths.
std::string Effect(const char* subType, const char* manufacturer, int in, int out)
{
    // Scope 1 stands for the input side and 2 for the output side, one element 0 on each.
    // Effect("c1-2", "test", 1, 2) thus describes a unit that takes mono and gives stereo.
    return "<dict>" + Unit("aufx", subType, manufacturer) + "<key>connections</key><array>" + Element(1, 0, in) +
           Element(2, 0, out) + "</array></dict>";
}

// The text is pasted in as it is, so a caller may join several effect dictionaries or pass a
// deliberately wrong entry such as an integer.
std::string Strip(const std::string& effects)
{
    return "<dict><key>effects</key><array>" + effects + "</array></dict>";
}

// `extra` lands beside "name" and "strips" at the top level, which is where the tests put the
// "source" entry. It has to be whole key and value pairs to keep the list well formed.
std::string AUStrip(const std::string& strips, const std::string& extra = "")
{
    return "<dict><key>name</key><string>Chain</string><key>strips</key><array>" + strips + "</array>" + extra +
           "</dict>";
}

// A null array gives an empty vector, so a query that returned nothing shows up as a failed
// comparison instead of a null access.
std::vector<std::string> SubTypes(const core::Array* units)
{
    std::vector<std::string> out;
    if (units)
        for (const auto& v : units->values()) {
            const auto* unit = core::valueCast<core::Dictionary>(v.get());
            const std::uint32_t code = unit->get<core::Number>("subtype")->uint32();
            // The code is unpacked from the high byte down, so 0x676f6e65 becomes "gone", in the
            // same spelling the XML helpers take.
            out.push_back(std::string{char(code >> 24), char(code >> 16), char(code >> 8), char(code)});
        }
    return out;
}

class StripPropertyList : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The queries for missing units and for the
    // source component look units up, so "gain" and "sine" have to be registered by then, while
    // "gone" is left unknown on purpose.
    static void SetUpTestSuite() { testunits::registerTestUnits(); }
};

TEST_F(StripPropertyList, UnitsAreListedOnceSourceFirstAndMissingOnesPicked)
{
    const std::string source = "<key>source</key><dict>" + Unit("augn", "sine", "test") + "</dict>";
    // Five units are named here, two in each strip and one as the source, but only three differ.
    // The source also comes after the strips in the text, so its first place in the result can't
    // come from the order of reading.
    Ref<core::Value> strip = Plist(AUStrip(Strip(Effect("gain", "test", 2, 2) + Effect("gone", "nobd", 2, 2)) +
                                               Strip(Effect("gain", "test", 2, 2) + Effect("gone", "nobd", 2, 2)),
                                           source));
    EXPECT_EQ(SubTypes(AUStripCopyUnits(strip.get()).get()), (std::vector<std::string>{"sine", "gain", "gone"}));
    EXPECT_EQ(SubTypes(AUStripCopyMissingUnits(strip.get()).get()), (std::vector<std::string>{"gone"}));
    // Has to be an ASSERT, because the next line dereferences the component.
    ASSERT_TRUE(AUStripGetSourceComponent(strip.get()));
    EXPECT_EQ(AUStripGetSourceComponent(strip.get())->description().subType, fourcc("sine"));

    // With nothing missing the result is null and not an empty array, and the same holds for the
    // source component of a strip that has no source.
    Ref<core::Value> installed = Plist(AUStrip(Strip(Effect("gain", "test", 1, 1))));
    EXPECT_TRUE(AUStripCopyUnits(installed.get()));
    EXPECT_FALSE(AUStripCopyMissingUnits(installed.get()));
    EXPECT_FALSE(AUStripGetSourceComponent(installed.get()));
}

TEST_F(StripPropertyList, UnitListOfMalformedOrEmptyStripsIsNull)
{
    const std::string effect = Effect("gain", "test", 1, 1);
    // Each case breaks one level of the nesting, from the top-level value down to an effect's
    // unit. Two of the source cases keep a good effect beside the bad source, to show that one
    // unreadable part voids the whole list instead of shortening it.
    const std::pair<const char*, std::string> cases[] = {
        {"no effects and no source", AUStrip("<dict/>")},
        {"source not a dictionary", AUStrip(Strip(effect), "<key>source</key><string>x</string>")},
        {"source without unit", AUStrip(Strip(effect), "<key>source</key><dict/>")},
        {"strips not an array", "<dict><key>name</key><string>x</string><key>strips</key><dict/></dict>"},
        {"strip not a dictionary", AUStrip("<string>x</string>")},
        {"effects not an array", AUStrip("<dict><key>effects</key><dict/></dict>")},
        {"effect not a dictionary", AUStrip(Strip("<integer>1</integer>"))},
        {"effect without unit", AUStrip(Strip("<dict/>"))},
        {"not a dictionary", "<array/>"},
    };
    for (const auto& [what, xml] : cases) {
        SCOPED_TRACE(what);
        Ref<core::Value> strip = Plist(xml);
        EXPECT_FALSE(AUStripCopyUnits(strip.get()));
        // Null also means that every unit was found, as the test above shows. A caller that must
        // tell a malformed strip from a complete one can't do it with this result alone.
        EXPECT_FALSE(AUStripCopyMissingUnits(strip.get()));
    }
}

TEST_F(StripPropertyList, ChannelsComeFromTheFirstAndLastEffectOrTheSourceElement)
{
    // Strip 0: mono into a widener, then stereo; strip 1: stereo throughout.
    Ref<core::Value> strips =
        Plist(AUStrip(Strip(Effect("c1-2", "test", 1, 2) + Effect("gain", "test", 2, 2)) +
                      Strip(Effect("gain", "test", 2, 2))));
    std::uint32_t start = 0, end = 0;
    // The start is the input width of the first effect, 1, and the end is the output width of the
    // last one, 2.
    ASSERT_TRUE(AUStripGetChannels(strips.get(), 0, &start, &end));
    EXPECT_EQ(start, 1u);
    EXPECT_EQ(end, 2u);
    // The two maxima are taken separately over the strips: starts of 1 and 2 give 2, ends of 2 and
    // 2 give 2. The start reported here is therefore not the one of strip 0.
    ASSERT_TRUE(AUStripGetMaxChannels(strips.get(), &start, &end));
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(end, 2u);
    // Two strips make 0 and 1 the valid indexes, so 2 is the first one refused.
    EXPECT_FALSE(AUStripGetChannels(strips.get(), 2, &start, &end));

    // A source's tracks without effects: the width of the output element feeding each.
    const std::string source = "<key>source</key><dict>" + Unit("augn", "sine", "test") +
                               "<key>connections</key><array>" + Element(2, 0, 1) + Element(2, 1, 4) + "</array></dict>";
    // The element IDs run against the order of the strips: strip 0 is fed by element 1, four
    // channels wide, and strip 1 by element 0, which is mono. A lookup by strip position would
    // give 1 instead of 4.
    Ref<core::Value> tracks = Plist(AUStrip("<dict><key>source elementID</key><integer>1</integer></dict>"
                                            "<dict><key>source elementID</key><integer>0</integer></dict>",
                                            source));
    ASSERT_TRUE(AUStripGetChannels(tracks.get(), 0, &start, &end));
    EXPECT_EQ(start, 4u);
    EXPECT_EQ(end, 4u);
    // Widths of 4 and 1 give 4. Without effects a strip starts and ends at the same width, that of
    // its source element.
    ASSERT_TRUE(AUStripGetMaxChannels(tracks.get(), &start, &end));
    EXPECT_EQ(start, 4u);

    struct Case {
        const char* what;
        std::string xml;
    };
    // In each of these no width can be worked out, and the query reports that by returning false
    // rather than a width of zero. The last two differ in how the element fails: 7 is a possible
    // number that the source doesn't list, -1 can't be an element at all.
    const Case failing[] = {
        {"no strips", AUStrip("")},
        {"an effect without connections", AUStrip(Strip("<dict>" + Unit("aufx", "gain", "test") + "</dict>"))},
        {"no effects and no source", AUStrip("<dict/>")},
        {"a source element that is not there",
         AUStrip("<dict><key>source elementID</key><integer>7</integer></dict>", source)},
        {"a source element out of range",
         AUStrip("<dict><key>source elementID</key><integer>-1</integer></dict>", source)},
    };
    for (const Case& c : failing) {
        SCOPED_TRACE(c.what);
        // The temporary that owns the parsed list lives until the end of the full expression, so
        // the raw pointer stays good for the whole call.
        EXPECT_FALSE(AUStripGetMaxChannels(Plist(c.xml).get(), &start, &end));
    }
}

TEST_F(StripPropertyList, UnitWidthIsRefusedForMalformedConnections)
{
    std::uint32_t channels = 0;
    // These are single unit dictionaries, not whole strips, because UnitGetMaxChannels works one
    // level below the AUStrip queries and takes the scope as a number.
    const std::pair<const char*, std::string> cases[] = {
        {"no connections", "<dict/>"},
        {"connections not an array", "<dict><key>connections</key><dict/></dict>"},
        {"entry not a dictionary", "<dict><key>connections</key><array><string>x</string></array></dict>"},
        {"entry without scope", "<dict><key>connections</key><array><dict/></array></dict>"},
        {"entry of the scope without format",
         "<dict><key>connections</key><array><dict><key>scope</key><integer>1</integer></dict></array></dict>"},
    };
    for (const auto& [what, xml] : cases) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(UnitGetMaxChannels(Plist(xml).get(), 1, &channels));
    }
    // The input side has elements of 2 and 1 channels, and its maximum is 2. The 6 sits on the
    // output side, so it would show up in the first result if scopes were mixed.
    Ref<core::Value> unit = Plist("<dict><key>connections</key><array>" + Element(1, 0, 2) + Element(1, 1, 1) +
                                  Element(2, 0, 6) + "</array></dict>");
    ASSERT_TRUE(UnitGetMaxChannels(unit.get(), 1, &channels));
    EXPECT_EQ(channels, 2u);
    ASSERT_TRUE(UnitGetMaxChannels(unit.get(), 2, &channels));
    EXPECT_EQ(channels, 6u);
}

TEST_F(StripPropertyList, NameValidityAndPrint)
{
    Ref<core::Value> strip = Plist(AUStrip(Strip(Effect("c1-2", "test", 1, 2))));
    EXPECT_TRUE(AUStripIsValid(strip.get()));
    ASSERT_TRUE(AUStripGetName(strip.get()));
    EXPECT_EQ(AUStripGetName(strip.get())->utf8(), "Chain");
    EXPECT_EQ(AUStripGetStripCount(strip.get()), 1u);
    EXPECT_FALSE(AUStripHasSource(strip.get()));

    // This list has neither a name nor an entry in "strips". It is reported as invalid, yet
    // printing it further down still has to work.
    Ref<core::Value> unnamed = Plist("<dict><key>strips</key><array/></dict>");
    EXPECT_FALSE(AUStripIsValid(unnamed.get()));
    EXPECT_FALSE(AUStripGetName(unnamed.get()));
    // A value that isn't a dictionary counts as having no strips, so the count can be asked for
    // before anything else is checked.
    EXPECT_EQ(AUStripGetStripCount(Plist("<string>x</string>").get()), 0u);

    char buffer[256] = {};
    FILE* file = fmemopen(buffer, sizeof buffer, "w");
    AUStripPrint(strip.get(), file);
    AUStripPrint(unnamed.get(), file);
    // The stream is buffered, so the text is sure to be in `buffer` only after the close. The
    // comparison has to stay below it.
    std::fclose(file);
    // For the strip that isn't valid the name is left blank and the line with the channel counts
    // is missing altogether.
    EXPECT_STREQ(buffer, "AUStrip: Chain\nIs Valid: T\nStart Num Chans: 1, End Chans: 2\n"
                         "AUStrip: \nIs Valid: F\n");
}

} // namespace

// -- Strips of a session ------------------------------------------------------------------------

namespace {

class SessionStrips : public sessiontest::SessionOnVirtualDevice {
protected:
    static CAComponent Component(const au::ComponentDescription& description)
    {
        return CAComponent(CAComponentDescription(description), nullptr);
    }

    // A track of that many channels (stereo by default) on a new DC generator.
    CAETrack* NewTrack(std::uint32_t channels = 2)
    {
        // These checks are EXPECT because gtest's ASSERT macros return without a value and can't
        // be used in a function that returns one. On failure the track stays null, which is why
        // callers assert on the result.
        CAEAUSource* source = nullptr;
        EXPECT_EQ(mSession->GetAUSourceManager()->AddSource(Component(testunits::dc), &source), 0);
        CAETrack* track = nullptr;
        if (source) {
            EXPECT_EQ(mSession->GetTrackMixer()->AddTracksForSource(source, 1, &channels, &track), 0);
        }
        return track;
    }

    // Tests take this before a load and compare afterwards, which shows whether a refused or
    // broken-off load left a unit behind in the graph.
    std::uint32_t NodeCount() const { return mSession->GetGraph()->nodeCount(); }
};

TEST_F(SessionStrips, AUStripOfATrackCarriesInsertsAndSendsButNoMixingStateAndLoadsIntoAnotherTrack)
{
    ASSERT_EQ(CreateSession({2}), 0);
    CAEffectStripBase* bus = nullptr;
    ASSERT_EQ(mSession->GetReturnMixer()->AddBus(2, &bus), 0);
    CAETrack* track = NewTrack();
    ASSERT_TRUE(track);
    ASSERT_EQ(track->InsertEffect(0, Component(testunits::stateful), 2), 0);
    // The cast is unchecked and relies on insert 0 having just been made from the `stateful`
    // component. The text serves as a marker that the unit's state travels through the saved
    // strip.
    static_cast<testunits::StateUnit*>(track->GetInsert(0)->GetAudioUnit())->setText("chain");
    TrackSendInfo* send = nullptr;
    ASSERT_EQ(track->AddSend(static_cast<CAEffectStrip*>(bus), &send), 0);
    send->SetVolume(0.5f);
    // Muting gives the later checks something to find: the key must be absent from the saved strip
    // although the track is muted, and the track that loads the strip must stay unmuted.
    track->SetMute(true);

    Ref<core::Dictionary> file;
    // With true the result holds a "strips" array, here with one entry. The call with false
    // further down puts the strip's own keys, such as "source elementID", at the top level.
    ASSERT_EQ(track->CopyAUStripDictionary(file, true), 0);
    EXPECT_EQ(AUStripGetName(file.get())->utf8(), "Track 1");
    ASSERT_EQ(AUStripGetStripCount(file.get()), 1u);
    const auto* strip = AUStripGetStrips(file.get())->get<core::Dictionary>(0);
    ASSERT_TRUE(strip);
    for (const char* key : {"effects", "sends"})
        EXPECT_TRUE(strip->contains(key)) << key;
    for (const char* key : {"mute", "solo", "volume", "au source", "output assignments", "user data"})
        EXPECT_FALSE(strip->contains(key)) << key;
    const auto* sendEntry = strip->get<core::Array>("sends")->get<core::Dictionary>(0);
    ASSERT_TRUE(sendEntry);
    // The send names its bus by number. Loading turns that number back into the same bus strip, as
    // the check on GetBusStrip shows, so the saved form depends on which buses the session has.
    EXPECT_EQ(sendEntry->get<core::Number>("bus")->sint32(), 0);

    // The one-track form; a strip without name is "Untitled".
    track->SetName(nullptr);
    Ref<core::Dictionary> oneTrack;
    // `file` was made before the name was cleared and still says "Track 1"; only this second copy
    // sees the missing name.
    ASSERT_EQ(track->CopyAUStripDictionary(oneTrack, false), 0);
    EXPECT_EQ(oneTrack->get<core::Number>("source elementID")->sint32(), 0);
    EXPECT_EQ(oneTrack->get<core::String>("name")->utf8(), "Untitled");

    // Loaded into another track: same inserts, the state and the send, not the mute.
    CAETrack* other = NewTrack();
    ASSERT_TRUE(other);
    ASSERT_EQ(other->LoadAUStrip(file.get()), 0);
    ASSERT_EQ(other->GetNumberInserts(), 1u);
    EXPECT_EQ(static_cast<testunits::StateUnit*>(other->GetInsert(0)->GetAudioUnit())->text(), "chain");
    EXPECT_FALSE(other->IsMuted());
    ASSERT_EQ(other->GetNumberSends(), 1u);
    EXPECT_EQ(other->GetSend(0)->GetBusStrip(), bus);
    EXPECT_FLOAT_EQ(other->GetSend(0)->GetVolume(), 0.5f);

    // Again into a strip that has inserts: refused, nothing changes.
    const std::uint32_t nodes = NodeCount();
    // The capture starts after the successful load, so the "refused" it must find belongs to the
    // second attempt.
    core::LogCapture log;
    EXPECT_EQ(other->LoadAUStrip(file.get()), -1);
    EXPECT_EQ(other->GetNumberInserts(), 1u);
    EXPECT_EQ(NodeCount(), nodes);
    EXPECT_TRUE(log.contains("refused"));
}

// A Splitter's second output that feeds nothing is not among the unit's saved
// "connections"; loaded back, it kept the unit's own stereo format, which a
// Splitter on one channel does not take, and the strip could not be loaded
// (-10868) nor its document opened. It now gets the chain's width at the
// session's rate, as the strip gave it when it placed the unit, and the loaded
// strip plays on every output channel what the strip it was copied from played.
TEST_F(SessionStrips, ASplitterWhoseSecondOutputFeedsNothingLoadsAtTheChainsWidthAndPlays)
{
    using au::Scope;
    const au::ComponentDescription splitter = units::Splitter::componentDescription;
    ASSERT_EQ(CreateSession({2}), 0);
    StartSession();
    // The DC generator of a track: channel k carries 0.5 + 0.25 k, or silence.
    auto play = [](CAETrack* track, bool on) {
        CAAudioUnit unit = track->GetSource()->GetUnit();
        ASSERT_EQ(unit.SetParameter(testunits::param::level, Scope::global, 0, on ? 0.5f : 0.0f), 0);
        ASSERT_EQ(unit.SetParameter(testunits::param::channelStep, Scope::global, 0, on ? 0.25f : 0.0f), 0);
    };
    // Two cycles are run and only the last sample of the second is read on each output channel, so
    // a level set just before has a whole cycle to take hold.
    auto heard = [this] {
        Cycle();
        Cycle();
        return std::vector<float>{LastCycle(0).back(), LastCycle(1).back()};
    };
    // One channel is the width that differs from a unit's own stereo format; two is the width that
    // agrees with it. Both have to load and play alike.
    for (const std::uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        CAETrack* original = NewTrack(channels);
        ASSERT_TRUE(original);
        ASSERT_EQ(original->InsertEffect(0, Component(splitter), channels), 0);
        Ref<core::Dictionary> file;
        ASSERT_EQ(original->CopyAUStripDictionary(file, true), 0);
        const auto* strip = AUStripGetStrips(file.get())->get<core::Dictionary>(0);
        const auto* effect = strip->get<core::Array>("effects")->get<core::Dictionary>(0);
        ASSERT_TRUE(effect);
        EXPECT_EQ(effect->get<core::Array>("connections")->count(), 2u); // its input 0 and output 0 only
        play(original, true);
        const std::vector<float> expected = heard();
        // Without this check a silent original would match a silent copy and the comparison at the
        // end would prove nothing.
        for (const float level : expected)
            EXPECT_GT(level, 0.1f);

        CAETrack* copy = NewTrack(channels);
        ASSERT_TRUE(copy);
        play(copy, false);
        ASSERT_EQ(copy->LoadAUStrip(file.get()), 0);
        ASSERT_EQ(copy->GetNumberInserts(), 1u);
        // Output 1 is the one absent from the saved connections, so its format can't come from the
        // file and has to be set during the load.
        for (const std::uint32_t element : {0u, 1u}) {
            CAStreamBasicDescription format;
            ASSERT_EQ(copy->GetInsert(0)->GetFormat(Scope::output, element, format), 0);
            EXPECT_EQ(format.mChannelsPerFrame, channels) << "output " << element;
            EXPECT_EQ(format.mSampleRate, mSession->GetFormat().mSampleRate) << "output " << element;
        }
        // The original is silenced before the copy plays, since both tracks reach the same outputs
        // and their levels would add up.
        play(original, false);
        play(copy, true);
        EXPECT_EQ(heard(), expected);
        // The tracks of the first pass stay in the session, so this one must be silent before the
        // second pass measures its own levels.
        play(copy, false);
    }
}

TEST_F(SessionStrips, RestoreStopsAtAMissingEffectWithTheEarlierInsertsInPlaceAndNoStrayNode)
{
    ASSERT_EQ(CreateSession({2}), 0);
    CAETrack* track = NewTrack();
    ASSERT_TRUE(track);
    ASSERT_EQ(track->InsertEffect(0, Component(testunits::gain), 2), 0);
    ASSERT_EQ(track->InsertEffect(1, Component(testunits::stateful), 2), 0);
    Ref<core::Dictionary> file;
    ASSERT_EQ(track->CopyAUStripDictionary(file, true), 0);

    // The second effect's component is not installed; a third one is fine.
    Ref<core::MutableDictionary> broken = file->mutableCopy();
    // The nested values are reached through const pointers, so each level is copied, changed and
    // set back into its parent, from the unit outwards to the file. Skipping one of the set calls
    // would leave `broken` with the original effect.
    Ref<core::MutableArray> strips = core::MutableArray::create();
    Ref<core::MutableDictionary> strip = AUStripGetStrips(file.get())->get<core::Dictionary>(0)->mutableCopy();
    Ref<core::MutableArray> effects = strip->get<core::Array>("effects")->mutableCopy();
    Ref<core::MutableDictionary> missing = effects->get<core::Dictionary>(1)->mutableCopy();
    Ref<core::MutableDictionary> unit = missing->get<core::Dictionary>("unit")->mutableCopy();
    unit->set("subtype", core::Number::fromSInt32(0x676f6e65)); // 'gone'
    missing->set("unit", unit);
    effects->set(1, missing);
    // The third effect is the first one again, a unit that loads without trouble. If the load
    // skipped the missing effect instead of stopping there, the track would end up with two
    // inserts. The value is retained because the array hands out a plain pointer while append
    // takes a reference.
    effects->append(effects->at(0) ? Ref<core::Value>::retain(effects->at(0)) : nullptr);
    strip->set("effects", effects);
    strips->append(strip);
    broken->set("strips", strips);

    CAETrack* other = NewTrack();
    ASSERT_TRUE(other);
    const std::uint32_t nodes = NodeCount();
    core::LogCapture log;
    EXPECT_EQ(other->LoadAUStrip(broken.get()), status::componentNotFound);
    EXPECT_TRUE(log.contains("refused"));
    // Of three effects only the one ahead of the failure is in place, and it accounts for the
    // single extra node. A load that fails midway is therefore not rolled back, and the caller has
    // to deal with the partly filled strip.
    EXPECT_EQ(other->GetNumberInserts(), 1u);
    EXPECT_EQ(NodeCount(), nodes + 1);
    EXPECT_EQ(AUStripCopyMissingUnits(broken.get())->count(), 1u);
}

TEST_F(SessionStrips, BadStripDataIsRefused)
{
    ASSERT_EQ(CreateSession({2}), 0);
    CAETrack* track = NewTrack();
    ASSERT_TRUE(track);
    // Counted after the track is made, so that nodes belonging to the track itself don't enter the
    // comparison.
    const std::uint32_t nodes = NodeCount();
    struct Case {
        const char* what;
        std::string xml;
        Status expected;
    };
    // The expected status tells the failures apart: a missing "strips" key and a "unit" that can't
    // be read give -50, the other cases -1. The two cases with a million name an installed unit
    // and are well formed, so it is the number alone that gets them refused.
    const Case cases[] = {
        {"not a dictionary", "<array/>", -1},
        {"no strips", "<dict><key>name</key><string>x</string></dict>", -50},
        {"strips not an array", "<dict><key>strips</key><dict/></dict>", -1},
        {"no strip", "<dict><key>strips</key><array/></dict>", -1},
        {"strip not a dictionary", "<dict><key>strips</key><array><string>x</string></array></dict>", -1},
        {"effects not an array", "<dict><key>strips</key><array><dict><key>effects</key><string>x</string></dict>"
                                 "</array></dict>",
         -1},
        {"effect without unit", "<dict><key>strips</key><array><dict><key>effects</key><array><dict/></array></dict>"
                                "</array></dict>",
         -1},
        {"unit unreadable", "<dict><key>strips</key><array><dict><key>effects</key><array><dict><key>unit</key>"
                            "<string>x</string></dict></array></dict></array></dict>",
         -50},
        {"effect with a million elements",
         "<dict><key>strips</key><array><dict><key>effects</key><array><dict>" + Unit("aufx", "gain", "test") +
             "<key>connections</key><array>" + Element(1, 1000000, 2) + "</array></dict></array></dict></array></dict>",
         -1},
        {"effect with a million channels",
         "<dict><key>strips</key><array><dict><key>effects</key><array><dict>" + Unit("aufx", "gain", "test") +
             "<key>connections</key><array>" + Element(1, 0, 1000000) + "</array></dict></array></dict></array></dict>",
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core::LogCapture log;
        EXPECT_EQ(track->LoadAUStrip(Plist(c.xml).get()), c.expected);
        EXPECT_TRUE(log.contains("refused"));
        // All cases share one track. Each has to leave it without inserts, or the next load would
        // be refused for finding some and not for its own bad data.
        EXPECT_EQ(track->GetNumberInserts(), 0u);
        EXPECT_EQ(NodeCount(), nodes);
    }
}

} // namespace
