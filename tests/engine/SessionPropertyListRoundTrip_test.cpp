// Sessions built by table are saved, written as a document, read back into a new
// session and saved again: the two dictionaries are equal, the restored session
// renders what the original rendered, and every key written is one of the keys
// the saved files are known to use (fixtures/saved-session-keys.plist).

#include "engine/CAEAUManager.h"
#include "engine/CAEAUSource.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAEReturnMixer.h"
#include "engine/CAESession.h"
#include "engine/CAESessionOutput.h"
#include "engine/CAESynthManager.h"
#include "engine/CAESynthSource.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "platform/core/Log.h"
#include "platform/core/PropertyList.h"
#include "tests/engine/support/MIDIControllerTestSupport.h"
#include "tests/engine/support/SessionTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace korvo;
using core::Ref;
using Scope = korvo::au::Scope;

// Rows name a unit by its description alone, so the second constructor argument stays null.
CAComponent Component(const au::ComponentDescription& description)
{
    return CAComponent(CAComponentDescription(description), nullptr);
}

// What a row's build keeps alive until the session is restored.
struct Context {
    // Mappings are held by this source's controller, not by the session, so it has to outlive the
    // disposal of the first session for the restored one to find it again.
    std::unique_ptr<midictltest::VirtualSource> midiSource;
};

// One session setup. `buses` gives the channel count of each output bus, so {2, 6} is a stereo bus
// followed by a six-channel one, and `build` then fills the session.
struct Row {
    const char* name;
    std::vector<std::uint32_t> buses;
    bool sounds; // the device's outputs carry something
    // An ASSERT inside a build returns from the lambda only. The caller has to look at
    // HasFatalFailure() before it uses the session.
    std::function<void(CAESession&, Context&)> build;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Row. Without
// it a failing row is printed as raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// A stereo track on a new DC generator whose channels carry `level` and
// `level + 0.1`.
CAETrack* GeneratorTrack(CAESession& session, float level)
{
    // ASSERT macros need a void function, so failures here are EXPECTs and a null track tells the
    // caller to stop. With a level of 0.25 the channels carry about 0.25 and 0.35; being unequal,
    // they would show a swap.
    CAEAUSource* source = nullptr;
    EXPECT_EQ(session.GetAUSourceManager()->AddSource(Component(testunits::dc), &source), 0);
    if (!source)
        return nullptr;
    CAAudioUnit unit = source->GetUnit();
    unit.SetParameter(testunits::param::level, Scope::global, 0, level);
    unit.SetParameter(testunits::param::channelStep, Scope::global, 0, 0.1f);
    CAETrack* track = nullptr;
    const std::uint32_t channels = 2;
    EXPECT_EQ(session.GetTrackMixer()->AddTracksForSource(source, 1, &channels, &track), 0);
    return track;
}

// Order matters: the failed-restore test takes the MIDI row by its index, 8, so new rows belong
// after it or that index must follow. The key test builds all rows into one session, so a build
// must not assume that it starts with an empty one.
const Row kRows[] = {
    {"plain", {2}, false, [](CAESession&, Context&) {}},
    {"generator track", {2}, true,
     [](CAESession& s, Context&) {
         CAETrack* track = GeneratorTrack(s, 0.25f);
         ASSERT_TRUE(track);
         track->SetVolume(0.5f);
         track->SetPanPosition(-0.5f, 1.0f, 0.0f);
     }},
    {"instrument track", {2}, false,
     [](CAESession& s, Context&) {
         CAESynthSource* synth = nullptr;
         // No notes are sent to the instrument, which is why this row expects silence.
         ASSERT_EQ(s.GetSynthManager()->AddSynthSource(Component(testunits::instrument), &synth), 0);
         CAETrack* track = nullptr;
         ASSERT_EQ(s.GetTrackMixer()->AddTrackForSourceElement(synth, 0, &track), 0);
     }},
    {"device input track", {2}, true,
     [](CAESession& s, Context&) {
         CAETrack* track = nullptr;
         // What this track carries is the DC that Render() injects on device inputs 0 and 1;
         // without the injection the row would be silent.
         ASSERT_EQ(s.GetTrackMixer()->AddDeviceInputTrack(0, 2, &track), 0);
     }},
    {"inserts with state", {2}, true,
     [](CAESession& s, Context&) {
         CAETrack* track = GeneratorTrack(s, 0.5f);
         ASSERT_TRUE(track);
         ASSERT_EQ(track->InsertEffect(0, Component(testunits::stateful), 2), 0);
         ASSERT_EQ(track->InsertEffect(1, Component(testunits::gain), 2), 0);
         // The cast relies on slot 0 holding the stateful unit inserted above. The text is set on
         // the unit object and not through SetParameter, so the row covers state that is no
         // parameter value.
         static_cast<testunits::StateUnit*>(track->GetInsert(0)->GetAudioUnit())->setText("kept");
         track->GetInsert(0)->SetParameter(testunits::param::amount, Scope::global, 0, 0.75f);
         track->GetInsert(1)->SetParameter(testunits::param::gain, Scope::global, 0, 0.5f);
     }},
    {"sends pre and post", {2}, true,
     [](CAESession& s, Context&) {
         CAEffectStripBase* first = nullptr;
         CAEffectStripBase* second = nullptr;
         ASSERT_EQ(s.GetReturnMixer()->AddBus(2, &first), 0);
         ASSERT_EQ(s.GetReturnMixer()->AddBus(2, &second), 0);
         CAETrack* track = GeneratorTrack(s, 0.5f);
         ASSERT_TRUE(track);
         // A track volume other than 1 is what tells the two kinds of send apart. Taking volumes
         // as plain gains, the first channel's 0.5 reaches the first bus as 0.5 * 0.5 = 0.25;
         // restored as post fader it would be 0.2, far outside the render tolerance.
         track->SetVolume(0.8f);
         TrackSendInfo* pre = nullptr;
         TrackSendInfo* post = nullptr;
         ASSERT_EQ(track->AddSend(static_cast<CAEffectStrip*>(first), &pre), 0);
         ASSERT_EQ(track->AddSend(static_cast<CAEffectStrip*>(second), &post), 0);
         pre->SetVolume(0.5f);
         // Only the second send is switched. The first keeps what a new send starts with, so the
         // row also covers a send whose fader position was never set.
         post->SetPostFader(true);
         post->SetVolume(0.25f);
         static_cast<CAEffectStrip*>(second)->SetVolume(0.5f);
     }},
    {"side chain", {2}, true,
     [](CAESession& s, Context&) {
         CAETrack* track = GeneratorTrack(s, 0.25f);
         ASSERT_TRUE(track);
         // The effect goes in first because the connection below is made to that insert.
         ASSERT_EQ(track->InsertEffect(0, Component(testunits::sideChain), 2), 0);
         ASSERT_EQ(track->ConnectDeviceInputToInsert(*track->GetInsert(0), 1, 0, 2), 0);
     }},
    {"output buses with layouts", {2, 6}, true,
     [](CAESession& s, Context&) {
         // Bus 1 is the six-channel bus, matching the six channels of a hexagonal layout. A
         // session that runs this build therefore needs a second bus of that size.
         ASSERT_EQ(s.GetSessionOutput()->SetBusLayout(1, CAAudioChannelLayout(layoutTag::hexagonal), false,
                                                      layoutTag::hexagonal),
                   0);
         s.GetSessionOutput()->SetVolume(0, 0.5f);
         CAETrack* track = GeneratorTrack(s, 0.5f);
         ASSERT_TRUE(track);
         track->SetOutputAssignment(1, true);
     }},
    {"MIDI mappings", {2}, true,
     [](CAESession& s, Context& context) {
         CAETrack* track = GeneratorTrack(s, 0.5f);
         ASSERT_TRUE(track);
         ASSERT_EQ(track->InsertEffect(0, Component(testunits::gain), 2), 0);
         context.midiSource = std::make_unique<midictltest::VirtualSource>("plist source");
         CAEMIDIController* controller = context.midiSource->Controller();
         ASSERT_TRUE(controller);
         // Status 0xB0 is a control change on the first MIDI channel. Controllers 7, 8 and 9 keep
         // the three mappings distinct, one each for a strip, the session and a parameter, and
         // these are the three lists the failed-restore test counts.
         ASSERT_EQ(controller->MapStripEvent(track, CAEMIDIAction::kStripVolume, 0xB0, 7), 0);
         ASSERT_EQ(controller->MapSessionEvent(&s, CAEMIDIAction::kOutputVolume, 0, 0xB0, 8), 0);
         AUParameter gain{track->GetInsert(0)->GetAudioUnit(), testunits::param::gain, Scope::global, 0};
         ASSERT_EQ(controller->MapParameter(0xB0, 9, &gain), 0);
     }},
    {"clock", {2}, false, [](CAESession& s, Context&) { ASSERT_EQ(s.CreateClock(), 0); }},
};

// A suite of its own, because gtest wants one fixture class per suite and the round-trip fixture
// can only be used with a row as its parameter.
class SessionPropertyListRestoreFailure : public sessiontest::SessionOnVirtualDevice {};

class SessionPropertyListRoundTrip : public sessiontest::SessionOnVirtualDevice,
                                     public ::testing::WithParamInterface<Row> {
protected:
    // Three cycles with DC on the device's inputs; the last cycle's samples of
    // every device output channel.
    std::vector<std::vector<float>> Render()
    {
        // The two inputs differ in size and sign, so exchanged channels change the result. Both
        // values are exact in binary floating point.
        const std::vector<float> in0(512, 0.125f), in1(512, -0.25f);
        for (int i = 0; i < 3; ++i) {
            // Input is injected anew before each cycle, so that the last one, whose samples are
            // returned, has input too.
            mDevice->injectInput(0, in0);
            mDevice->injectInput(1, in1);
            Cycle();
        }
        std::vector<std::vector<float>> out;
        // Eight channels cover the largest row, whose buses take 2 + 6.
        for (std::uint32_t c = 0; c < 8; ++c)
            out.push_back(LastCycle(c));
        return out;
    }
};

TEST_P(SessionPropertyListRoundTrip, SavesRestoresSavesEquallyAndRendersTheSame)
{
    const Row& row = GetParam();
    Context context;
    ASSERT_EQ(CreateSession(row.buses), 0);
    row.build(*mSession, context);
    // A failed build has only left its lambda; going on would save a half-built session.
    if (HasFatalFailure())
        return;
    StartSession();
    const auto rendered = Render();
    // One nonzero sample on any channel counts as sound. Without this check a session that lost
    // its signal both times would pass, since two silent renders are equal.
    bool heard = false;
    for (const auto& channel : rendered)
        for (float sample : channel)
            heard = heard || sample != 0.0f;
    EXPECT_EQ(heard, row.sounds);

    Ref<core::MutableDictionary> saved;
    ASSERT_EQ(mSession->Save(saved), 0);
    const std::string document = core::writeXmlPropertyList(*saved);
    ASSERT_FALSE(document.empty());
    // Set PLIST_DUMP in the environment to print each row's document when a comparison fails.
    if (std::getenv("PLIST_DUMP"))
        std::printf("%s\n", document.c_str());
    // The original goes before the restore, so nothing in the second session can lean on the
    // first. The pointer is cleared so that a failing assertion below does not leave the fixture
    // holding a disposed session.
    CAESession::Dispose(mSession);
    mSession = nullptr;

    // The restore starts from the text and not from `saved`, so a value that the written form
    // cannot carry shows up as a difference.
    Ref<core::Value> reread = core::readXmlPropertyList(document);
    ASSERT_EQ(CAESession::CreateFromDictionary(reread.get(), &mSession), 0);
    ASSERT_TRUE(mSession);
    Ref<core::MutableDictionary> again;
    ASSERT_EQ(mSession->Save(again), 0);
    // Comparing the documents compares all keys and values at once, and a mismatch prints both
    // texts.
    EXPECT_EQ(core::writeXmlPropertyList(*again), document);

    StartSession();
    const auto restored = Render();
    for (std::uint32_t c = 0; c < rendered.size(); ++c) {
        SCOPED_TRACE(c);
        // Sizes are checked first because the loop indexes both vectors. The sample check is fatal
        // too, so a wrong channel gives one message and not one per frame.
        ASSERT_EQ(restored[c].size(), rendered[c].size());
        for (std::size_t i = 0; i < rendered[c].size(); ++i)
            ASSERT_NEAR(restored[c][i], rendered[c][i], 1e-6) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SessionPropertyListRoundTrip, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) {
                             // gtest does not accept spaces in test names: "sends pre and post"
                             // becomes "sends_pre_and_post". Row names must still differ after
                             // this replacement.
                             std::string name = row.param.name;
                             // isalnum is undefined for negative values, which a plain char may
                             // hold, hence the cast.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// A restore that fails part way leaves no session and no MIDI mapping behind:
// the second track's effect is not installed, after the first track's insert,
// strip and the session's mappings were restored.
TEST_F(SessionPropertyListRestoreFailure, FailedRestoreLeavesNoSessionAndNoMappings)
{
    Context context;
    ASSERT_EQ(CreateSession({2}), 0);
    // This row also puts a gain unit on the first track, which gives the document its first
    // occurrence of that code.
    kRows[8].build(*mSession, context); // MIDI mappings
    ASSERT_FALSE(HasFatalFailure());
    CAETrack* second = GeneratorTrack(*mSession, 0.25f);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->InsertEffect(0, Component(testunits::gain), 2), 0);
    Ref<core::MutableDictionary> saved;
    ASSERT_EQ(mSession->Save(saved), 0);

    // 'gain' of the second track becomes 'gone'.
    std::string document = core::writeXmlPropertyList(*saved);
    // Four-character codes are written as decimal integers, so 'gain' is searched for as
    // 1734437230 and replaced by 1735356005.
    const std::string gain = "<integer>" + std::to_string(std::int32_t(0x6761696e)) + "</integer>";
    const std::size_t first = document.find(gain);
    const std::size_t last = document.rfind(gain);
    // Equal positions would mean one occurrence or none. Two different ones let the last be
    // changed while the first track's insert stays restorable, so the failure comes after some
    // work has been done.
    ASSERT_NE(first, last);
    document.replace(last, gain.size(), "<integer>" + std::to_string(std::int32_t(0x676f6e65)) + "</integer>");

    // The first session stays alive here, so these counts include its own mappings. A restore that
    // cleaned up after itself must bring them back to exactly these numbers, neither higher nor
    // lower.
    CAEMIDIController* controller = context.midiSource->Controller();
    const std::size_t parameters = controller->GetParameterMap().size();
    const std::size_t stripEvents = controller->GetStripEvents().size();
    const std::size_t sessionEvents = controller->GetSessionEvents().size();
    const std::uint32_t nodes = mSession->GetGraph()->nodeCount();

    // The capture has to exist before the restore in order to see its messages.
    core::LogCapture log;
    CAESession* restored = nullptr;
    // The temporary Ref lives until the end of the full expression, so the raw pointer stays valid
    // during the call.
    EXPECT_EQ(CAESession::CreateFromDictionary(core::readXmlPropertyList(document).get(), &restored),
              status::componentNotFound);
    EXPECT_FALSE(restored);
    EXPECT_TRUE(log.contains("refused"));
    EXPECT_EQ(controller->GetParameterMap().size(), parameters);
    EXPECT_EQ(controller->GetStripEvents().size(), stripEvents);
    EXPECT_EQ(controller->GetSessionEvents().size(), sessionEvents);
    EXPECT_EQ(mSession->GetGraph()->nodeCount(), nodes);
}

// -- Key spelling -------------------------------------------------------------------------------

// The fixture: for each kind of dictionary, the keys it may hold.
std::map<std::string, std::set<std::string>> KnownKeys()
{
    // The path is built from the source directory given by the build, so the test does not depend
    // on the working directory.
    const auto path = std::filesystem::path(KORVO_SOURCE_DIR) / "tests/engine/fixtures/saved-session-keys.plist";
    std::string error;
    Ref<core::Value> value = core::readPropertyListFile(path, &error);
    EXPECT_TRUE(value) << error;
    std::map<std::string, std::set<std::string>> known;
    // The fixture must be a dictionary whose values are arrays of strings. If it cannot be read
    // the map stays empty, which the caller checks for.
    if (const auto* dict = core::valueCast<core::Dictionary>(value.get()))
        for (const auto& [kind, keys] : dict->entries())
            for (const auto& key : core::valueCast<core::Array>(keys.get())->values())
                known[kind].insert(core::valueCast<core::String>(key.get())->utf8());
    return known;
}

// Collects the keys of every dictionary met, by kind.
struct KeyWalk {
    // Dictionaries of one kind are merged: the track mixer and the return mixer both add to
    // "mixer", so a key counts as used when either has it.
    std::map<std::string, std::set<std::string>> used;

    // Null is accepted and adds nothing, so optional parts can be passed without a check. A kind
    // gets an entry only once a key of it is met.
    void Add(const std::string& kind, const core::Dictionary* dict)
    {
        if (!dict)
            return;
        for (const auto& [key, value] : dict->entries())
            used[kind].insert(key);
    }
    // Null in gives null out, which lets lookups be nested, as in Each(D(session, mixer),
    // "strips", ...).
    static const core::Dictionary* D(const core::Dictionary* d, const char* key)
    {
        return d ? d->get<core::Dictionary>(key) : nullptr;
    }
    // A missing list makes no calls. Callbacks hand their argument to Add, D or Each, which all
    // take null.
    template <class F>
    static void Each(const core::Dictionary* d, const char* key, F f)
    {
        if (const core::Array* a = d ? d->get<core::Array>(key) : nullptr)
            for (const auto& v : a->values())
                f(core::valueCast<core::Dictionary>(v.get()));
    }

    void Unit(const std::string& kind, const core::Dictionary* unit)
    {
        Add(kind, unit);
        Each(unit, "connections", [&](const core::Dictionary* c) { Add("connection", c); });
        if (const auto* midi = D(unit, "midi"))
            Add("unit midi", midi);
    }
    // Used alike for the strips of both mixers and of the output stage, so their keys are all
    // checked against one "strip" entry.
    void Strip(const core::Dictionary* strip)
    {
        Add("strip", strip);
        Each(strip, "effects", [&](const core::Dictionary* e) {
            Unit("effect", e);
            Each(e, "input side chains", [&](const core::Dictionary* c) { Add("input side chain", c); });
        });
        // The key of a source reference doubles as its kind, so each of these needs a fixture
        // entry of the same name.
        for (const char* reference : {"audio source", "synth source", "sc source", "au source"})
            if (const auto* r = D(strip, reference))
                Add(reference, r);
        Each(strip, "sends", [&](const core::Dictionary* s) { Add("send", s); });
    }
    void Session(const core::Dictionary* session)
    {
        Add("session", session);
        Add("audio device used", D(session, "audio device used"));
        Each(session, "midi sources used", [&](const core::Dictionary* m) { Add("midi sources used", m); });
        for (const char* mixer : {"track mixer", "return mixer"}) {
            Add("mixer", D(session, mixer));
            Each(D(session, mixer), "strips", [&](const core::Dictionary* s) { Strip(s); });
        }
        Each(D(session, "output stage"), "strips", [&](const core::Dictionary* s) { Strip(s); });
        for (const char* list : {"au source list", "synth list"})
            Each(session, list, [&](const core::Dictionary* source) {
                // These keys are collected here but dropped by the test before comparing; the
                // connections inside the source are kept.
                Add("source unit", source);
                Each(source, "connections", [&](const core::Dictionary* c) { Add("connection", c); });
            });
    }
};

// Adds nothing to the base; it gives the key test its own suite name.
class SessionPropertyListKeys : public sessiontest::SessionOnVirtualDevice {};

TEST_F(SessionPropertyListKeys, EverySavedKeyIsSpelledAsTheSavedFilesSpellIt)
{
    const auto known = KnownKeys();
    ASSERT_FALSE(known.empty());

    // One session holding every row, so that every kind of dictionary is written.
    Context context;
    // The second, six-channel bus is there for the row that sets a layout on bus 1.
    ASSERT_EQ(CreateSession({2, 6}), 0);
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        row.build(*mSession, context);
    }
    CAETrack* track = mSession->GetTrackMixer()->GetTrack(0);
    ASSERT_TRUE(track);
    // An insert with a channel layout on its output.
    ASSERT_EQ(track->InsertEffect(0, Component(testunits::anyToSame), 2), 0);
    ASSERT_EQ(track->GetInsert(0)->SetChannelLayout(Scope::output, 0, CAAudioChannelLayout(layoutTag::stereo)), 0);
    // Name and user data are set by none of the rows; setting them here brings their keys into the
    // check.
    Ref<core::String> name = core::String::create("Lead");
    track->SetName(name.get());
    Ref<core::MutableDictionary> userData = core::MutableDictionary::create();
    userData->set("Track Identifier", core::String::create("Input 0 0"));
    track->SetUserData(userData.get());

    Ref<core::MutableDictionary> saved;
    ASSERT_EQ(mSession->Save(saved), 0);
    KeyWalk walk;
    walk.Session(saved.get());

    // Source dictionaries add their own keys to the unit's; those are the sources'.
    walk.used.erase("source unit");
    for (const auto& [kind, keys] : walk.used) {
        SCOPED_TRACE(kind);
        // This must be fatal: at() below throws for a kind the fixture lacks.
        ASSERT_TRUE(known.count(kind)) << "no fixture entry";
        // One direction only: a key written must be known, but a known key need not be written, as
        // with an effect or strip that lacks an optional part.
        for (const std::string& key : keys)
            EXPECT_TRUE(known.at(kind).count(key)) << "unknown key \"" << key << "\"";
    }
    // These kinds are written in full by such a session.
    for (const char* kind : {"session", "audio device used", "midi sources used", "connection", "mixer", "send",
                             "audio source", "synth source", "au source", "input side chain"}) {
        SCOPED_TRACE(kind);
        // Here both directions count, so a fixture key that was not written fails as well. A kind
        // never met yields an empty set through operator[] and so differs from its fixture entry.
        EXPECT_EQ(walk.used[kind], known.at(kind));
    }

    // The AU-strip forms.
    Ref<core::Dictionary> file, oneTrack;
    // The flag picks the form: true gives a dictionary with exactly "name" and "strips", false
    // gives the track form, whose keys only have to be known ones.
    ASSERT_EQ(track->CopyAUStripDictionary(file, true), 0);
    ASSERT_EQ(track->CopyAUStripDictionary(oneTrack, false), 0);
    walk.used.clear();
    walk.Add("au strip", file.get());
    walk.Add("au strip track", oneTrack.get());
    EXPECT_EQ(walk.used["au strip"], (std::set<std::string>{"name", "strips"}));
    for (const std::string& key : walk.used["au strip track"])
        EXPECT_TRUE(known.at("au strip track").count(key)) << key;
}

} // namespace
