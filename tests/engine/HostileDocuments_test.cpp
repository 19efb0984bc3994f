// Documents from outside: a saved session changed the way a careless program
// or a careful attacker would, one fault at a time. Each is refused with a
// reason naming the value, its limit and where it was (and leaves no session
// behind), or restored with its values kept to what the console accepts.

#include "engine/CAEAUManager.h"
#include "engine/CAEAUSource.h"
#include "engine/CAERestoreRefusal.h"
#include "engine/CAESessionOutput.h"
#include "engine/CAEffectStripPropertyList.h"
#include "engine/CAESession.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "platform/core/Log.h"
#include "platform/core/PropertyList.h"
#include "tests/engine/support/SessionTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace korvo;
using core::Ref;
using Scope = korvo::au::Scope;

// Wraps a test unit's description in the component type that AddSource and InsertEffect are given
// in these tests.
CAComponent Component(const au::ComponentDescription& description)
{
    return CAComponent(CAComponentDescription(description), nullptr);
}

// A mutable copy of the whole tree.
Ref<core::Value> DeepCopy(const core::Value* v)
{
    // Containers are rebuilt at each level, so an edit to the copy never reaches the saved
    // original, which serves again for the next case.
    if (const auto* d = core::valueCast<core::Dictionary>(v)) {
        auto m = core::MutableDictionary::create();
        for (const auto& [key, item] : d->entries())
            m->set(key, DeepCopy(item.get()));
        return m;
    }
    if (const auto* a = core::valueCast<core::Array>(v)) {
        auto m = core::MutableArray::create();
        for (const auto& item : a->values())
            m->append(DeepCopy(item.get()));
        return m;
    }
    // Leaves such as numbers and strings are shared with the original, not copied. Edits must
    // therefore replace a leaf under its key and not change it in place. The const_cast is there
    // because Ref holds a non-const pointer; retain adds the reference that the new tree owns.
    return Ref<core::Value>::retain(const_cast<core::Value*>(v));
}

// Dict and List give editable access to a node and dereference the cast at once. They are meant
// for trees made by DeepCopy, whose containers are all mutable; the node must exist and be of the
// expected kind.
core::MutableDictionary& Dict(core::Value* v) { return *core::valueCast<core::MutableDictionary>(v); }
core::MutableArray& List(core::Value* v) { return *core::valueCast<core::MutableArray>(v); }

// An array of `count` copies of `item`.
Ref<core::MutableArray> Copies(core::Value* item, std::size_t count)
{
    // The array holds one object many times, so a change to that object would show in each entry.
    // It retains the item, which keeps the item alive even when the array it came from is replaced
    // afterwards.
    auto a = core::MutableArray::create();
    for (std::size_t i = 0; i < count; ++i)
        a->append(Ref<core::Value>::retain(item));
    return a;
}

// Replaces the first entry of an array under the key.
void SetFirst(core::MutableDictionary& dictionary, const char* key, Ref<core::Value> value)
{
    // The array is copied, changed and stored back under its key, so this works even when the
    // stored array is not mutable. The key must hold an array with at least one entry.
    auto array = dictionary.get<core::Array>(key)->mutableCopy();
    array->set(0, value);
    dictionary.set(key, array);
}

// The parts of a saved session a case edits.
struct Saved {
    // These are references into one case's copy of the tree and own nothing, so the copy must
    // outlive them.
    core::MutableDictionary& session;
    core::MutableDictionary& track;  // the first track's strip dictionary
    core::MutableDictionary& effect; // its first insert
};

// A case is either refused with an exact text or restored and then checked; which one applies is
// decided by whether refusal is null.
struct Case {
    const char* what;
    std::function<void(Saved&)> edit;
    const char* refusal;                         // the refusal's words for the user; null: restores
    // Must be set when refusal is null: the loop calls it without testing it, and calling an empty
    // std::function throws. Refused cases leave it empty, as there is no session to look at.
    std::function<void(CAESession&)> check = {}; // of a restored session
};

CAEffectStrip* FirstTrack(CAESession& s) { return s.GetTrackMixer()->GetStrip(0); }

class HostileSessions : public sessiontest::SessionOnVirtualDevice {};

TEST_F(HostileSessions, EachFaultIsRefusedWithItsReasonOrRestoredSafely)
{
    ASSERT_EQ(CreateSession({2}), 0);
    CAEAUSource* source = nullptr;
    ASSERT_EQ(mSession->GetAUSourceManager()->AddSource(Component(testunits::dc), &source), 0);
    CAETrack* track = nullptr;
    const std::uint32_t channels = 2;
    ASSERT_EQ(mSession->GetTrackMixer()->AddTracksForSource(source, 1, &channels, &track), 0);
    // The insert is needed by the cases themselves: Saved.effect refers to the first entry of the
    // strip's "effects", and the limit cases multiply that entry.
    ASSERT_EQ(track->InsertEffect(0, Component(testunits::gain), 2), 0);
    Ref<core::MutableDictionary> original;
    // Saved once and never edited. Each case works on its own deep copy, so faults cannot add up
    // from one case to the next.
    ASSERT_EQ(mSession->Save(original), 0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Two rules run through the table. A finite number out of range is moved to the nearest limit,
    // so a volume of 1e30 restores as kMaxVolume and -3 as 0, while infinity and NaN are refused.
    // Counts are never trimmed: 60 inserts restore, 61 refuse the whole document. The lambdas
    // capture inf and nan by value, and the text names the place from the outside in, with strips
    // and inserts counted from 1.
    const Case cases[] = {
        {"a strip of 61 inserts", [](Saved& s) { s.track.set("effects", Copies(&s.effect, 61)); },
         "\"track mixer\", strip 1: \"effects\" holds 61 inserts (at most 60)"},
        {"a strip at the insert limit", [](Saved& s) { s.track.set("effects", Copies(&s.effect, 60)); }, nullptr,
         [](CAESession& s) { EXPECT_EQ(FirstTrack(s)->GetNumberInserts(), 60u); }},
        {"a volume of 1e30", [](Saved& s) { s.track.set("volume", core::Number::fromFloat32(1e30f)); }, nullptr,
         [](CAESession& s) { EXPECT_EQ(FirstTrack(s)->GetVolume(), kMaxVolume); }},
        {"a negative volume", [](Saved& s) { s.track.set("volume", core::Number::fromFloat32(-3)); }, nullptr,
         [](CAESession& s) { EXPECT_EQ(FirstTrack(s)->GetVolume(), 0.0f); }},
        {"an infinite volume", [inf](Saved& s) { s.track.set("volume", core::Number::fromFloat64(inf)); },
         "\"track mixer\", strip 1: \"volume\" is inf, not a number within 0 to 2"},
        {"a NaN volume", [nan](Saved& s) { s.track.set("volume", core::Number::fromFloat64(nan)); },
         "\"track mixer\", strip 1: \"volume\" is nan, not a number within 0 to 2"},
        {"a NaN pan azimuth", [nan](Saved& s) { s.track.set("pan azimuth", core::Number::fromFloat64(nan)); },
         "\"track mixer\", strip 1: \"pan azimuth\" is nan, not a number within -1 to 1"},
        {"a NaN pan width", [nan](Saved& s) { s.track.set("pan angle", core::Number::fromFloat64(nan)); },
         "\"track mixer\", strip 1: \"pan angle\" is nan, not a number within 0 to 1"},
        {"a pan width of 1e30", [](Saved& s) { s.track.set("pan angle", core::Number::fromFloat32(1e30f)); },
         nullptr, [](CAESession& s) { EXPECT_EQ(FirstTrack(s)->GetPanAngle(), kMaxPanAngle); }},
        {"a pan width of -5", [](Saved& s) { s.track.set("pan angle", core::Number::fromFloat32(-5)); }, nullptr,
         [](CAESession& s) { EXPECT_EQ(FirstTrack(s)->GetPanAngle(), 0.0f); }},
        {"a pan elevation of 1e30",
         [](Saved& s) { s.track.set("pan elevation", core::Number::fromFloat32(1e30f)); }, nullptr,
         [](CAESession& s) { EXPECT_EQ(FirstTrack(s)->GetPanElevation(), kMaxPanElevation); }},
        {"a pan elevation of -400",
         [](Saved& s) { s.track.set("pan elevation", core::Number::fromFloat32(-400)); }, nullptr,
         [](CAESession& s) { EXPECT_EQ(FirstTrack(s)->GetPanElevation(), -kMaxPanElevation); }},
        {"an azimuth of 5", [](Saved& s) { s.track.set("pan azimuth", core::Number::fromFloat32(5)); }, nullptr,
         [](CAESession& s) { EXPECT_EQ(FirstTrack(s)->GetPanAzimuth(), 1.0f); }},
        // The panner's gain grows as 2 / (distance + 1): a distance below 0 is
        // a gain without bound.
        {"a pan distance of -0.999", [](Saved& s) { s.track.set("pan distance", core::Number::fromFloat32(-0.999f)); },
         nullptr, [](CAESession& s) { EXPECT_EQ(FirstTrack(s)->GetPanDistance(), 0.0f); }},
        {"a pan distance of 7", [](Saved& s) { s.track.set("pan distance", core::Number::fromFloat32(7)); }, nullptr,
         [](CAESession& s) { EXPECT_EQ(FirstTrack(s)->GetPanDistance(), 1.0f); }},
        {"an output volume of 1e30",
         [](Saved& s) { SetFirst(Dict(s.session.get("output stage")), "volume", core::Number::fromFloat32(1e30f)); },
         nullptr, [](CAESession& s) { EXPECT_EQ(s.GetSessionOutput()->GetVolume(0), kMaxVolume); }},
        {"an output volume of -1",
         [](Saved& s) { SetFirst(Dict(s.session.get("output stage")), "volume", core::Number::fromFloat32(-1)); },
         nullptr, [](CAESession& s) { EXPECT_EQ(s.GetSessionOutput()->GetVolume(0), 0.0f); }},

        {"an element of 2^32 + 2 channels",
         [](Saved& s) {
             // 2^32 + 2 is 4294967298, whose low 32 bits are 2. A reader that narrowed the number
             // before checking it would see an ordinary stereo format and accept it, so this case
             // proves that the check sees the full 64-bit value.
             auto& connection = Dict(List(s.effect.get("connections")).at(0));
             Dict(connection.get("format")).set("frame channels", core::Number::fromSInt64((1ll << 32) + 2));
         },
         "\"track mixer\", strip 1, insert 1: element 0: unreadable \"format\""},
        {"1025 sources",
         [](Saved& s) {
             // One more than the limit of 1024, made by repeating the valid source, so the count
             // is the only thing wrong with the list.
             s.session.set("au source list", Copies(List(s.session.get("au source list")).at(0), 1025));
         },
         "\"au source list\" holds 1025 sources (at most 1024)"},
        {"1025 tracks",
         [](Saved& s) {
             // The whole first strip is repeated, insert and source reference included. The
             // expected reason names the mixer's list and no single strip, because it is the
             // list's length that is refused.
             auto& mixer = Dict(s.session.get("track mixer"));
             mixer.set("strips", Copies(&s.track, 1025));
         },
         "\"track mixer\": \"strips\" holds 1025 strips (at most 1024)"},
        {"4097 parameter mappings",
         [](Saved& s) {
             // The mappings are empty dictionaries. The expected reason is their number, 4097
             // against 4096, and not what an entry lacks.
             auto maps = core::MutableDictionary::create();
             maps->set("param maps", Copies(core::MutableDictionary::create().get(), 4097));
             s.effect.set("midi param mappings", maps);
         },
         "\"track mixer\", strip 1, insert 1: \"midi param mappings\" holds 4097 mappings (at most 4096)"},
        {"an output channel past 32 bits",
         [](Saved& s) {
             // The low 32 bits of 2^32 + 1 are 1, a plausible channel number, so a narrowing read
             // would let this map through. The edit replaces the whole map with this single value.
             auto& device = Dict(s.session.get("audio device used"));
             auto map = core::MutableArray::create();
             map->append(core::Number::fromSInt64((1ll << 32) + 1));
             device.set("out channels map", map);
         },
         "\"out channels map\" holds a value that is not a channel"},
        // Refused as "a value can't be read" before.
        {"a source index beyond the sources",
         [](Saved& s) { Dict(s.track.get("au source")).set("source index", core::Number::fromSInt64(5)); },
         "\"track mixer\", strip 1: its \"au source\" names \"source index\" 5, where there are 1 (from 0)"},
    };
    // Node count of the session that stays open throughout. It is compared after each case to show
    // that neither a refused restore nor a restored and disposed session leaves nodes in this
    // graph.
    const std::uint32_t nodes = mSession->GetGraph()->nodeCount();
    for (const Case& c : cases) {
        Ref<core::Value> copy = DeepCopy(original.get());
        auto& session = Dict(copy.get());
        // Looked up anew for each copy, since references into an earlier case's tree would no
        // longer be valid.
        auto& strip = Dict(List(Dict(session.get("track mixer")).get("strips")).at(0));
        Saved saved{session, strip, Dict(List(strip.get("effects")).at(0))};
        // An edit may replace the very "effects" array that saved.effect came from. That works
        // because Copies has retained the insert before set drops the old array.
        c.edit(saved);
        // What a file holds: the document goes through its XML form.
        std::string error;
        // Writing and reading back also turns the entries shared by Copies into separate ones, and
        // it carries infinity and NaN through their text form. A case whose document cannot be
        // read back stops the test here, so it is not mistaken for a refusal by the restore.
        Ref<core::Value> document = core::readXmlPropertyList(core::writeXmlPropertyList(*copy), &error);
        ASSERT_TRUE(document) << c.what << ": " << error;

        // A new capture for each case, so that a message logged by an earlier refusal cannot
        // satisfy this one.
        core::LogCapture log;
        // Starts as null, so a refused restore that still handed out a session would be noticed
        // below.
        CAESession* restored = nullptr;
        const Status s = CAESession::CreateFromDictionary(document.get(), &restored);
        if (c.refusal) {
            EXPECT_NE(s, 0) << c.what;
            EXPECT_FALSE(restored) << c.what;
            // The text is read through a static call and not from a session, as a refused restore
            // leaves none to ask. It is compared in full, so a change of wording, limit or place
            // shows up here.
            EXPECT_EQ(CAERestoreRefusal::Text(), c.refusal) << c.what;
            EXPECT_TRUE(log.contains("Restore refused")) << c.what;
        } else {
            EXPECT_EQ(s, 0) << c.what;
            // An assertion and not an expectation, because the check on the next line dereferences
            // the session.
            ASSERT_TRUE(restored) << c.what;
            c.check(*restored);
            // The test owns a restored session and has to dispose of it before the node count is
            // compared and the next case begins.
            CAESession::Dispose(restored);
        }
        EXPECT_EQ(mSession->GetGraph()->nodeCount(), nodes) << c.what;
    }
}

// On an output bus of more than two channels that is not constrained, each
// speaker's gain grows with the strip's pan width: a saved width of 1000 played
// a DC of 0.25 at 52 (+46 dB), one of 1e30 at 5e28. A restored width is kept
// to the width control's 1, and plays as it.
TEST_F(HostileSessions, APanWidthBeyondOneRestoredOnAFiveSpeakerBusPlaysAsWidthOne)
{
    ASSERT_EQ(CreateSession({5}), 0);
    ASSERT_EQ(mSession->GetSessionOutput()->SetBusLayout(0, CAAudioChannelLayout(layoutTag::pentagonal), false,
                                                         layoutTag::pentagonal),
              0);
    // Confirms the setup: on a constrained bus the test would not exercise the gain growth
    // described above.
    ASSERT_FALSE(mSession->GetSessionOutput()->IsConstrained(0));
    CAEAUSource* source = nullptr;
    ASSERT_EQ(mSession->GetAUSourceManager()->AddSource(Component(testunits::dc), &source), 0);
    CAAudioUnit dc = source->GetUnit();
    // A constant 0.25 makes the levels comparable: with a steady input, one sample per speaker is
    // enough to describe the output.
    ASSERT_EQ(dc.SetParameter(testunits::param::level, Scope::global, 0, 0.25f), 0);
    CAETrack* track = nullptr;
    const std::uint32_t channels = 2;
    ASSERT_EQ(mSession->GetTrackMixer()->AddTracksForSource(source, 1, &channels, &track), 0);
    StartSession();
    Ref<core::MutableDictionary> original;
    ASSERT_EQ(mSession->Save(original), 0);

    // The five speakers' levels with the saved width.
    const auto played = [&](float width) {
        Ref<core::Value> copy = DeepCopy(original.get());
        Dict(List(Dict(Dict(copy.get()).get("track mixer")).get("strips")).at(0))
            .set("pan angle", core::Number::fromFloat32(width));
        CAESession::Dispose(mSession);
        // Cleared at once, so that a failed restore does not leave the fixture pointing at the
        // disposed session.
        mSession = nullptr;
        std::vector<float> levels;
        // An ASSERT cannot be used here, because it returns without a value and this lambda
        // returns a vector. The failure is recorded, and the empty vector returned below then
        // fails the comparison made by the caller.
        EXPECT_EQ(CAESession::CreateFromDictionary(copy.get(), &mSession), 0) << width;
        if (!mSession)
            return levels;
        StartSession();
        for (int i = 0; i < 3; ++i)
            Cycle();
        // Takes the last sample of the third cycle on each of the five output channels.
        for (std::uint32_t channel = 0; channel < 5; ++channel)
            levels.push_back(LastCycle(channel).back());
        return levels;
    };
    // The reference is measured through the same save, edit and restore path as the wide cases, so
    // the width is the only difference between the runs.
    const std::vector<float> widthOne = played(1.0f);
    ASSERT_EQ(widthOne.size(), 5u);
    for (const float level : widthOne)
        EXPECT_LE(std::fabs(level), 1.0f);
    // At least one speaker must sound. Without this, a silent bus would pass both the bound above
    // and the equality below.
    EXPECT_GT(*std::max_element(widthOne.begin(), widthOne.end()), 0.0f);
    // The comparison is exact, with no tolerance: a width limited to 1 on restore leads to the
    // same gains, so any difference means that the saved width got through.
    for (const float width : {1000.0f, 1e30f})
        EXPECT_EQ(played(width), widthOne) << width;
}

// Covers the other way in: a single strip loaded into a track of a session that is already open,
// where a refusal must leave that track and its graph as they were.
TEST_F(HostileSessions, ASavedStripBeyondTheInsertLimitIsRefusedAndAddingOneMoreToAFullStripToo)
{
    ASSERT_EQ(CreateSession({2}), 0);
    CAEAUSource* source = nullptr;
    ASSERT_EQ(mSession->GetAUSourceManager()->AddSource(Component(testunits::dc), &source), 0);
    CAETrack* track = nullptr;
    const std::uint32_t channels = 2;
    ASSERT_EQ(mSession->GetTrackMixer()->AddTracksForSource(source, 1, &channels, &track), 0);
    ASSERT_EQ(track->InsertEffect(0, Component(testunits::gain), 2), 0);
    Ref<core::Dictionary> file;
    ASSERT_EQ(track->CopyAUStripDictionary(file, true), 0);
    Ref<core::Value> copy = DeepCopy(file.get());
    // A strip file has "strips" at its top level, with no "track mixer" around it as in a saved
    // session.
    auto& strip = Dict(List(Dict(copy.get()).get("strips")).at(0));
    // A plain pointer that owns nothing. It outlives the replacement of "effects" because Copies
    // retains the insert before the old array is dropped, and the same holds when the list is
    // replaced again further down.
    core::Value* effect = List(strip.get("effects")).at(0);
    strip.set("effects", Copies(effect, 61));

    // The target is a second track without inserts, so a count of 0 after the refusal shows that
    // not even part of the list was loaded.
    CAEAUSource* other = nullptr;
    ASSERT_EQ(mSession->GetAUSourceManager()->AddSource(Component(testunits::dc), &other), 0);
    CAETrack* empty = nullptr;
    ASSERT_EQ(mSession->GetTrackMixer()->AddTracksForSource(other, 1, &channels, &empty), 0);
    // Taken after both tracks exist, so it is the count that a refused load has to leave
    // unchanged.
    const std::uint32_t nodes = mSession->GetGraph()->nodeCount();
    EXPECT_EQ(empty->LoadAUStrip(copy.get()), status::badArgument);
    // The text has no "track mixer" or strip number in front, unlike the same fault in a whole
    // session.
    EXPECT_EQ(CAERestoreRefusal::Text(), "\"effects\" holds 61 inserts (at most 60)");
    EXPECT_EQ(empty->GetNumberInserts(), 0u);
    EXPECT_EQ(mSession->GetGraph()->nodeCount(), nodes);

    // At the limit it loads and renders; one more insert is refused.
    strip.set("effects", Copies(effect, CAEffectStripBase::kMaxInserts));
    // The same copy is used with only its list shortened to the limit, which shows that the number
    // of inserts alone caused the refusal and that the track still accepts a load afterwards.
    ASSERT_EQ(empty->LoadAUStrip(copy.get()), 0);
    EXPECT_EQ(empty->GetNumberInserts(), CAEffectStripBase::kMaxInserts);
    // The limit holds for inserting by hand as well as for loading, and the refused insert must
    // leave the count at the limit.
    EXPECT_EQ(empty->InsertEffect(0, Component(testunits::gain), 2), status::badArgument);
    EXPECT_EQ(empty->GetNumberInserts(), CAEffectStripBase::kMaxInserts);
    // Accepting the strip is not enough: the session must also start and render a cycle with the
    // full strip in its graph and give a sample other than 0 on the first channel.
    StartSession();
    Cycle();
    EXPECT_NE(LastCycle(0).at(0), 0.0f);
}

} // namespace
