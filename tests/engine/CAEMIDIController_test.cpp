// MIDI controllers on a running session: messages of in-process virtual sources
// move strip faders and pans, learn binds the first usable message, saved
// mappings come back, and the shared input port follows the connections.

#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAEMIDILearn.h"
#include "engine/CAEMIDIParameterMap.h"
#include "engine/CAESessionOutput.h"
#include "engine/utility/CFDictionaryWrapper.h"
#include "platform/app/RunLoop.h"
#include "platform/audiounit/ParameterListener.h"
#include "platform/audiounit/Registry.h"
#include "platform/core/PropertyList.h"
#include "tests/engine/support/MIDIAUTestSupport.h"
#include "tests/engine/support/MIDIControllerTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace midictltest;
namespace core = korvo::core;
namespace au = korvo::au;

struct Action {
    std::uint32_t code;
    std::uint32_t index;
    bool operator==(const Action&) const = default;
};

// Records the session's MIDI-action callbacks (MIDI thread).
struct ActionLog {
    std::mutex mutex;
    std::vector<Action> actions;
    static void Proc(void* refCon, CAESession*, CAEffectStripBase*, std::uint32_t code, std::uint32_t index)
    {
        auto* log = static_cast<ActionLog*>(refCon);
        std::lock_guard lock(log->mutex);
        log->actions.push_back({code, index});
    }
    std::vector<Action> Take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(actions, {});
    }
};

float Volume(std::uint16_t value14)
{
    const double x = value14 / 16383.0;
    return float(x * x * 2.0);
}

class MIDIControllerStrip : public ControllerSession {
protected:
    void SetUp() override
    {
        ControllerSession::SetUp();
        if (HasFatalFailure())
            return;
        mSession->SetMIDIActionCallback(&ActionLog::Proc, &mLog);
        mCentre = Gain(0);
        ASSERT_GT(mCentre, 0.5f);
    }

    ActionLog mLog;
    float mCentre = 0; // crosspoint of the centred mono track at volume 1
};

// The fader and pan of a track follow their controllers along their curves:
// volume x * x * 2 (7-bit values reach it as value x 128, a following LSB
// controller completes the 14-bit value), pan 2x - 1.
TEST_F(MIDIControllerStrip, FaderAndPanFollowTheirCurves)
{
    VirtualSource source;
    CAEMIDIController* c = source.Controller();
    ASSERT_EQ(c->MapStripEvent(mTrack, CAEMIDIAction::kStripVolume, 0xB0, 7), 0);
    ASSERT_EQ(c->MapStripEvent(mTrack, CAEMIDIAction::kStripPan, 0xB0, 10), 0);
    // The volume also follows registered parameter 0 on channel 2.
    VirtualSource second;
    ASSERT_EQ(second.Controller()->MapStripEvent(mTrack, CAEMIDIAction::kStripVolume, 0xB1, 0x4000), 0);

    struct Row {
        const char* what;
        std::vector<std::vector<std::uint8_t>> packets;
        float left, right; // crosspoints, in units of the centred crosspoint unless `absolute`
        bool absolute;
        Action action;
    };
    const Row rows[] = {
        {"volume 127", {{0xB0, 7, 127}}, Volume(16256), Volume(16256), false, {1, 0}},
        {"volume 64", {{0xB0, 7, 64}}, Volume(8192), Volume(8192), false, {1, 0}},
        {"volume 0", {{0xB0, 7, 0}}, 0, 0, false, {1, 0}},
        {"volume 100 + LSB 5", {{0xB0, 7, 100}, {0xB0, 39, 5}}, Volume(12805), Volume(12805), false, {1, 0}},
        {"pan hard left", {{0xB0, 10, 0}}, 1, 0, true, {2, 0}},
        {"pan hard right (14 bit)", {{0xB0, 10, 127}, {0xB0, 42, 127}}, 0, 1, true, {2, 0}},
    };
    const Row rpnRow = {"RPN 0 data entry", {{0xB1, 101, 0}, {0xB1, 100, 0}, {0xB1, 6, 127}}, Volume(16256),
                        Volume(16256), false, {1, 0}};
    std::vector<const Row*> all;
    for (const Row& row : rows)
        all.push_back(&row);
    all.push_back(&rpnRow);
    for (const Row* r : all) {
        const Row& row = *r;
        SCOPED_TRACE(row.what);
        ASSERT_EQ(mTrack->SetPanPosition(0, 1, 0), 0);
        ASSERT_EQ(mTrack->SetVolume(1.0f), 0);
        mLog.Take();
        (&row == &rpnRow ? second : source).SendPackets(row.packets);
        const float left = row.absolute ? row.left : row.left * mCentre;
        const float right = row.absolute ? row.right : row.right * mCentre;
        EXPECT_TRUE(WaitForGain(left, 0)) << Gain(0);
        EXPECT_TRUE(WaitForGain(right, 1)) << Gain(1);
        const auto actions = mLog.Take();
        ASSERT_FALSE(actions.empty());
        EXPECT_EQ(actions.back(), row.action);
    }
}

// A console's fader, pan and mute follow their controllers in the very next
// cycle while the main thread is busy for 200 ms: the render thread hears them
// before the main run loop gets to them. Afterwards the main thread's own state
// (what the interface shows and a save writes) has caught up and renders the same.
TEST_F(MIDIControllerStrip, StripControlsAreHeardInTheNextCycleWhileTheMainThreadIsBusy)
{
    VirtualSource source;
    CAEMIDIController* c = source.Controller();
    ASSERT_EQ(c->MapStripEvent(mTrack, CAEMIDIAction::kStripVolume, 0xB0, 7), 0);
    ASSERT_EQ(c->MapStripEvent(mTrack, CAEMIDIAction::kStripPan, 0xB0, 10), 0);
    ASSERT_EQ(c->MapStripEvent(mTrack, CAEMIDIAction::kStripMute, 0xB0, 20), 0);
    constexpr float kInput = 0.5f; // on the track's device input channel

    struct Row {
        const char* what;
        bool mutedBefore;
        std::uint8_t controller, value;
        float left, right; // output in units of the centred crosspoint unless `absolute`
        bool absolute;
        float volume, azimuth;
        bool muted;
    };
    const Row rows[] = {
        {"volume 64", false, 7, 64, Volume(8192), Volume(8192), false, Volume(8192), 0, false},
        {"volume 0", false, 7, 0, 0, 0, false, 0, 0, false},
        {"pan hard left", false, 10, 0, 1, 0, true, 1, -1, false},
        {"mute", false, 20, 127, 0, 0, false, 1, 0, true},
        {"unmute", true, 20, 0, 1, 1, false, 1, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(mTrack->SetVolume(1.0f), 0);
        ASSERT_EQ(mTrack->SetPanPosition(0, 1, 0), 0);
        ASSERT_EQ(mTrack->SetMute(row.mutedBefore), 0);

        // Another thread sends the message and renders one cycle while the main
        // thread sleeps; it finishes before the main thread wakes up.
        std::atomic<bool> blocking{false}, awake{false}, doneWhileBlocked{false};
        std::vector<float> left, right;
        std::thread other([&] {
            while (!blocking.load())
                std::this_thread::yield();
            source.Send({0xB0, row.controller, row.value});
            mDevice->clearCapturedOutput();
            EXPECT_EQ(mDevice->injectInput(0, std::vector<float>(512, kInput)), 0);
            EXPECT_EQ(mDevice->cycle(), 0);
            left = mDevice->capturedOutput(0);
            right = mDevice->capturedOutput(1);
            doneWhileBlocked = !awake.load();
        });
        blocking = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        awake = true;
        other.join();
        EXPECT_TRUE(doneWhileBlocked);

        const float scale = row.absolute ? kInput : kInput * mCentre;
        ASSERT_EQ(left.size(), 512u);
        ASSERT_EQ(right.size(), 512u);
        EXPECT_NEAR(left.back(), row.left * scale, 1e-5f);
        EXPECT_NEAR(right.back(), row.right * scale, 1e-5f);
        EXPECT_NEAR(left.front(), row.left * scale, 1e-5f);

        // The main thread catches up: its state, the saved form and the output agree.
        sessiontest::Pump(std::chrono::milliseconds(20));
        EXPECT_EQ(mTrack->IsMuted(), row.muted);
        EXPECT_EQ(mTrack->IsSounding(), !row.muted);
        core::Ref<core::MutableDictionary> saved = core::MutableDictionary::create();
        {
            CFDictionaryWrapper full(saved.get(), false, true);
            ASSERT_EQ(mTrack->SaveExtra(full, false), 0);
        }
        CFDictionaryWrapper read(saved.get(), false, true);
        std::int32_t mute = -1;
        float volume = -1, azimuth = -2;
        ASSERT_TRUE(read.GetSInt32("mute", mute));
        ASSERT_TRUE(read.GetFloat32("volume", volume));
        ASSERT_TRUE(read.GetFloat32("pan azimuth", azimuth));
        EXPECT_EQ(mute, row.muted ? 1 : 0);
        EXPECT_NEAR(volume, row.volume, 1e-6f);
        EXPECT_NEAR(azimuth, row.azimuth, 1e-6f);
        mDevice->clearCapturedOutput();
        ASSERT_EQ(mDevice->injectInput(0, std::vector<float>(512, kInput)), 0);
        ASSERT_EQ(mDevice->cycle(), 0);
        EXPECT_NEAR(mDevice->capturedOutput(0).back(), row.left * scale, 1e-5f);
        EXPECT_NEAR(mDevice->capturedOutput(1).back(), row.right * scale, 1e-5f);
    }
}

// Messages that no mapping names, and controllers without mappings, change
// nothing; the mapped one still works afterwards.
TEST_F(MIDIControllerStrip, UnmappedControllersChangeNothing)
{
    VirtualSource mapped, other;
    ASSERT_EQ(mapped.Controller()->MapStripEvent(mTrack, CAEMIDIAction::kStripVolume, 0xB0, 7), 0);
    other.Controller(); // a controller with nothing mapped

    mapped.Send({0xB0, 8, 0});       // another controller number
    mapped.Send({0xB1, 7, 0});       // the controller on another channel
    mapped.Send({0x90, 60, 0, 0xE0, 0, 0, 0xC0, 0, 0xD0, 0});
    other.Send({0xB0, 7, 0});        // the mapped controller from another source
    sessiontest::Pump(std::chrono::milliseconds(50));
    EXPECT_FLOAT_EQ(Gain(0), mCentre);
    EXPECT_FLOAT_EQ(mTrack->GetVolume(), 1.0f);
    EXPECT_TRUE(mLog.Take().empty());

    mapped.Send({0xB0, 7, 0});
    EXPECT_TRUE(WaitForGain(0)) << Gain(0);
}

// A session output mapping drives the output bus volume and reports (1, bus);
// transport actions do nothing and report nothing while the session has no clock.
TEST_F(MIDIControllerStrip, SessionOutputVolume)
{
    VirtualSource source;
    CAEMIDIController* c = source.Controller();
    ASSERT_EQ(c->MapSessionEvent(mSession, CAEMIDIAction::kOutputVolume, 0, 0xB0, 20), 0);
    ASSERT_EQ(c->MapSessionEvent(mSession, CAEMIDIAction::kToggleTransport, -1, 0xB0, 21), 0);
    source.Send({0xB0, 20, 127, 0xB0, 21, 127});
    EXPECT_NEAR(mSession->GetSessionOutput()->GetVolume(0), Volume(16256), 1e-5);
    const std::vector<Action> expected{{1, 0}};
    EXPECT_EQ(mLog.Take(), expected);
}

// Learn takes the first control change, channel pressure or pitch bend of any
// source (notes and program changes are skipped; a list without one keeps the
// learn armed), and the callback's mapping then drives the fader.
TEST_F(MIDIControllerStrip, LearnCapturesTheNextMessageOfAnySource)
{
    struct Learned {
        MIDIEndpointRef source = 0;
        std::uint8_t status = 0, data1 = 0, data2 = 0;
        int calls = 0;
        CAEffectStrip* strip = nullptr;
        CAEHotMapListener* listener = nullptr;
        korvo::Status mapResult = 1;
    };
    auto callback = [](void* refCon, MIDIEndpointRef source, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
        auto* l = static_cast<Learned*>(refCon);
        *l = Learned{source, status, d1, d2, l->calls + 1, l->strip, l->listener, l->mapResult};
        l->mapResult = CAEMIDIControllerList::Get().GetControllerForEndpoint(source)->MapStripEvent(
            l->strip, CAEMIDIAction::kStripVolume, status, d1);
        EXPECT_TRUE(CAEHotMapListener::EndLearn(l->listener));
    };

    VirtualSource first, second;
    struct Row {
        const char* what;
        std::vector<std::vector<std::uint8_t>> packets;
        std::uint8_t status, data1, data2;
    };
    const Row rows[] = {
        {"notes, then the mod wheel", {{0x90, 60, 100, 0x80, 60, 0, 0xC0, 3}, {0xB0, 1, 64}}, 0xB0, 1, 64},
        {"two control changes in one packet", {{0xB2, 11, 5, 0xB2, 12, 6}}, 0xB2, 11, 5},
        {"pitch bend", {{0xE3, 12, 70}}, 0xE3, 0, 0},
        {"channel pressure after SysEx", {{0xF0, 1, 2, 0xF7}, {0xD1, 99}}, 0xD1, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Learned learned;
        learned.strip = mTrack;
        korvo::Status status = -1;
        learned.listener = CAEHotMapListener::BeginLearn(callback, &learned, &status);
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(learned.listener);

        first.Send({0x90, 64, 90, 0x80, 64, 0}); // notes only: still armed
        EXPECT_EQ(learned.calls, 0);
        EXPECT_TRUE(learned.listener->IsListening());

        second.SendPackets(row.packets);
        EXPECT_EQ(learned.calls, 1);
        EXPECT_EQ(learned.source, second.Endpoint());
        EXPECT_EQ(learned.status, row.status);
        EXPECT_EQ(learned.data1, row.data1);
        EXPECT_EQ(learned.data2, row.data2);
        EXPECT_EQ(learned.mapResult, 0);
        EXPECT_EQ(CAEHotMapListener::GetPendingLearn(), nullptr);
        second.Controller()->RemoveStripEvents(mTrack);
    }

    // Learning, then moving the learned control.
    Learned learned;
    learned.strip = mTrack;
    learned.listener = CAEHotMapListener::BeginLearn(callback, &learned);
    ASSERT_TRUE(learned.listener);
    second.Send({0xB4, 16, 1});
    ASSERT_EQ(learned.calls, 1);
    second.Send({0xB4, 16, 127});
    EXPECT_TRUE(WaitForGain(Volume(16256) * mCentre)) << Gain(0);

    // Learning the data-entry slider maps nothing and still ends the learn.
    learned = Learned{};
    learned.strip = mTrack;
    learned.listener = CAEHotMapListener::BeginLearn(callback, &learned);
    second.Send({0xB0, 6, 1});
    EXPECT_EQ(learned.calls, 1);
    EXPECT_EQ(learned.mapResult, -50);
    EXPECT_EQ(CAEHotMapListener::GetPendingLearn(), nullptr);
}

// A controller started after the learn began was never heard: the learn
// listened only to the sources there were when it began.
TEST_F(MIDIControllerStrip, ALearnHearsAControllerStartedAfterItBegan)
{
    struct Learned {
        MIDIEndpointRef source = 0;
        std::uint8_t data1 = 0;
        std::atomic<int> calls{0};
        CAEHotMapListener* listener = nullptr;
    } learned;
    auto callback = [](void* refCon, MIDIEndpointRef source, std::uint8_t, std::uint8_t d1, std::uint8_t) {
        auto* l = static_cast<Learned*>(refCon);
        l->source = source;
        l->data1 = d1;
        l->calls.fetch_add(1);
        CAEHotMapListener::EndLearn(l->listener);
    };
    learned.listener = CAEHotMapListener::BeginLearn(callback, &learned);
    ASSERT_TRUE(learned.listener);
    VirtualSource late("midictl late source");
    // The set-up change reaches the learn on the MIDI system's notification,
    // on the main thread.
    EXPECT_TRUE(korvo::app::runUntil(
        [&] {
            late.Send({0xB0, 21, 64});
            return learned.calls.load() > 0;
        },
        std::chrono::seconds(5)));
    EXPECT_EQ(learned.calls.load(), 1);
    EXPECT_EQ(learned.source, late.Endpoint());
    EXPECT_EQ(learned.data1, 21);
    EXPECT_EQ(CAEHotMapListener::GetPendingLearn(), nullptr);
    // A learn ended leaves nothing connecting: a source made now is heard by no one.
    VirtualSource later("midictl later source");
    korvo::app::runUntil([] { return false; }, std::chrono::milliseconds(50));
    later.Send({0xB0, 22, 64});
    EXPECT_EQ(learned.calls.load(), 1);
}

// A cancel and the callback may both try to end the same learn: one of them
// ends and deletes it, the other does nothing.
TEST(MIDILearn, EndingTwiceDeletesOnce)
{
    sessiontest::PrepareProcess();
    auto nothing = [](void*, MIDIEndpointRef, std::uint8_t, std::uint8_t, std::uint8_t) {};
    CAEHotMapListener* a = CAEHotMapListener::BeginLearn(nothing, nullptr);
    ASSERT_TRUE(a);
    EXPECT_EQ(CAEHotMapListener::GetPendingLearn(), a);
    CAEHotMapListener* b = CAEHotMapListener::BeginLearn(nothing, nullptr); // ends and deletes a
    ASSERT_TRUE(b);
    EXPECT_EQ(CAEHotMapListener::GetPendingLearn(), b);
    EXPECT_TRUE(CAEHotMapListener::EndLearn(b));
    EXPECT_FALSE(CAEHotMapListener::EndLearn(b)); // the second end of the same learn does nothing
    EXPECT_EQ(CAEHotMapListener::GetPendingLearn(), nullptr);
    EXPECT_FALSE(CAEHotMapListener::CancelLearn());
}

// Releasing more often than retaining never closes the shared port that other
// sources use; the port goes when the last connection does and comes back
// with the next mapping.
TEST_F(MIDIControllerStrip, SharedPortFollowsTheConnections)
{
    VirtualSource a, b;
    ASSERT_EQ(a.Controller()->MapStripEvent(mTrack, CAEMIDIAction::kStripMute, 0xB0, 80), 0);
    ASSERT_EQ(b.Controller()->MapStripEvent(mTrack, CAEMIDIAction::kStripVolume, 0xB0, 81), 0);
    EXPECT_NE(GetSharedMIDIInputPort(), 0u);
    EXPECT_EQ(a.Controller()->GetConnectionCount(), 1);

    a.Controller()->RemoveStripEvents(mTrack);
    EXPECT_EQ(a.Controller()->ReleaseConnection(), 0); // one more than it holds
    EXPECT_EQ(a.Controller()->ReleaseConnection(), 0);
    EXPECT_EQ(a.Controller()->GetConnectionCount(), 0);
    EXPECT_FALSE(a.Controller()->IsConnected());
    EXPECT_NE(GetSharedMIDIInputPort(), 0u);
    b.Send({0xB0, 81, 0});
    EXPECT_TRUE(WaitForGain(0)) << Gain(0);

    // Pseudo controllers are never connected.
    EXPECT_EQ(CAEMIDIControllerList::Get().GetAnyController()->RetainConnection(), -50);
    EXPECT_EQ(CAEMIDIControllerList::Get().GetNoneController()->ReleaseConnection(), -50);

    // With no other source connected, the port goes with b's last mapping.
    b.Controller()->RemoveStripEvents(mTrack);
    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    bool othersConnected = false;
    for (std::uint32_t i = 0; i < list.GetNumberControllers(); ++i)
        othersConnected = othersConnected || list.GetController(i)->IsConnected();
    if (!othersConnected) {
        EXPECT_EQ(GetSharedMIDIInputPort(), 0u);
    }
    ASSERT_EQ(b.Controller()->MapStripEvent(mTrack, CAEMIDIAction::kStripVolume, 0xB0, 81), 0);
    EXPECT_NE(GetSharedMIDIInputPort(), 0u);
    b.Send({0xB0, 81, 127});
    EXPECT_TRUE(WaitForGain(Volume(16256) * mCentre)) << Gain(0);
}

// Session and strip mappings survive the trip through their saved arrays (and
// the XML form, where an output index of -1 is stored as 0xFFFFFFFF); "any" and
// "none" are never recorded as sources the session uses.
TEST_F(MIDIControllerStrip, SavedMappingsRoundTrip)
{
    VirtualSource source;
    CAEMIDIController* c = source.Controller();
    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    ASSERT_EQ(c->MapStripEvent(mTrack, CAEMIDIAction::kStripVolume, 0xB0, 7), 0);
    ASSERT_EQ(c->MapStripEvent(mTrack, CAEMIDIAction::kStripToggleOutputAssign + 3, 0xB2, 0x8005), 0);
    ASSERT_EQ(c->MapSessionEvent(mSession, CAEMIDIAction::kOutputMute, 1, 0xB0, 11), 0);
    ASSERT_EQ(c->MapSessionEvent(mSession, CAEMIDIAction::kTempo, -1, 0xE5, 0), 0);
    const auto strips = c->GetStripEvents();
    const auto sessions = c->GetSessionEvents();

    auto throughXml = [](const core::Ref<core::Array>& a) {
        EXPECT_TRUE(a);
        return a ? core::readXmlPropertyList(core::writeXmlPropertyList(*a)) : core::Ref<core::Value>();
    };
    core::Ref<core::Array> stripArray, sessionArray;
    ASSERT_EQ(list.SaveStripEvents(mTrack, stripArray), 0);
    ASSERT_EQ(list.SaveSessionEvents(mSession, sessionArray), 0);
    ASSERT_TRUE(stripArray && sessionArray);
    ASSERT_EQ(stripArray->count(), 1u);
    const auto* entry = stripArray->get<core::Dictionary>(0);
    EXPECT_EQ(entry->get<core::Number>("midi source uid")->sint32(), c->GetUniqueID());
    EXPECT_EQ(entry->get<core::String>("name")->utf8(), c->GetName());
    const auto& used = mSession->GetUsedControllers();
    EXPECT_NE(std::find(used.begin(), used.end(), c), used.end());

    const core::Ref<core::Value> stripBack = throughXml(stripArray);
    const core::Ref<core::Value> sessionBack = throughXml(sessionArray);
    c->RemoveStripEvents(mTrack);
    c->RemoveSessionEvents(mSession);
    EXPECT_FALSE(c->HasStripEventMappings(mTrack));
    ASSERT_EQ(list.RestoreStripEvents(mTrack, stripBack.get()), 0);
    ASSERT_EQ(list.RestoreSessionEvents(mSession, sessionBack.get()), 0);
    ASSERT_EQ(c->GetStripEvents().size(), strips.size());
    ASSERT_EQ(c->GetSessionEvents().size(), sessions.size());
    std::uint8_t status = 0;
    std::uint16_t controller = 0;
    EXPECT_TRUE(c->GetSessionEventMapping(mSession, CAEMIDIAction::kTempo, -1, &status, &controller));
    EXPECT_EQ(status, 0xE5);
    EXPECT_TRUE(c->GetStripEventMapping(mTrack, CAEMIDIAction::kStripToggleOutputAssign + 3, &status, &controller));
    EXPECT_EQ(controller, 0x8005);
    c->RemoveStripEvents(mTrack);
    c->RemoveSessionEvents(mSession);

    // Unit mappings: on one source, then on any source.
    std::unique_ptr<au::Unit> gain;
    ASSERT_EQ(au::Registry::shared().open(korvo::testunits::gain, gain), 0);
    const AUParameter parameter{gain.get(), 0, au::Scope::global, 0};
    ASSERT_EQ(c->MapParameter(0xB3, 70, &parameter), 0);
    core::Ref<core::Array> unitArray;
    ASSERT_EQ(list.SaveUnitMappings(mSession, gain.get(), unitArray), 0);
    ASSERT_TRUE(unitArray);
    const core::Ref<core::Value> unitBack = throughXml(unitArray);
    list.RemoveUnit(gain.get());
    EXPECT_FALSE(c->HasParameterMappings(gain.get()));
    ASSERT_EQ(list.RestoreUnitMappings(gain.get(), unitBack.get()), 0);
    const auto params = c->GetParameterMap();
    ASSERT_EQ(params.count(CAEMIDIController::MakeEventType(0xB3, 70)), 1u);

    const std::size_t usedBefore = used.size();
    ASSERT_EQ(list.MoveUnitToAnySource(nullptr, gain.get(), c), 0);
    ASSERT_EQ(list.SaveUnitMappings(mSession, gain.get(), unitArray), 0);
    ASSERT_TRUE(unitArray);
    ASSERT_EQ(unitArray->count(), 1u);
    EXPECT_EQ(unitArray->get<core::Dictionary>(0)->get<core::String>("name")->utf8(), "any midi source");
    EXPECT_EQ(unitArray->get<core::Dictionary>(0)->get("midi source uid"), nullptr);
    EXPECT_EQ(mSession->GetUsedControllers().size(), usedBefore);
    list.RemoveUnit(gain.get());
}

// Saved arrays that are not what they should be are refused with -1, a
// mapping of an event that can't be mapped with -50; mappings restored before
// the bad entry stay. Entries of sources found neither by ID nor by name are
// skipped.
TEST_F(MIDIControllerStrip, BadSavedEntriesAreRefused)
{
    VirtualSource source;
    CAEMIDIController* c = source.Controller();
    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    auto param = [](std::uint32_t cc, bool withOutput) {
        auto d = core::MutableDictionary::create();
        d->set("midi status byte", core::Number::fromUInt32(0xB0));
        d->set("midi controller ID", core::Number::fromUInt32(cc));
        d->set("map event type", core::Number::fromUInt32(1));
        if (withOutput)
            d->set("which output", core::Number::fromUInt32(0));
        return d;
    };
    auto entry = [&](std::int32_t uid, const char* name, core::Ref<core::Value> params) {
        auto d = core::MutableDictionary::create();
        if (uid)
            d->set("midi source uid", core::Number::fromSInt32(uid));
        if (name)
            d->set("name", core::String::create(name));
        if (params)
            d->set("params", params);
        return d;
    };
    auto array = [](std::vector<core::Ref<core::Value>> values) { return core::Array::create(std::move(values)); };
    auto params = [&](std::vector<core::Ref<core::Value>> values) { return core::Ref<core::Value>(array(values)); };
    const std::string name = c->GetName();
    const std::int32_t uid = c->GetUniqueID();

    struct Row {
        const char* what;
        core::Ref<core::Value> value;
        korvo::Status expected;
        std::size_t mapped; // session mappings afterwards
    };
    const Row rows[] = {
        {"not an array", entry(uid, name.c_str(), nullptr), -1, 0},
        {"an element that is not a dictionary", array({core::String::create("x")}), -1, 0},
        {"an element without a name", array({entry(uid, nullptr, params({param(7, true)}))}), -1, 0},
        {"params that are not an array", array({entry(uid, name.c_str(), core::String::create("x"))}), -1, 0},
        {"a mapping without its output", array({entry(uid, name.c_str(), params({param(7, true), param(8, false)}))}),
         -1, 1},
        {"data entry", array({entry(uid, name.c_str(), params({param(38, true)}))}), -50, 0},
        {"an unknown source", array({entry(0x7654321, "nobody here", params({param(7, true)}))}), 0, 0},
        {"a source found by name", array({entry(0x7654321, name.c_str(), params({param(9, true)}))}), 0, 1},
        {"no unique ID", array({entry(0, name.c_str(), params({param(9, true)}))}), 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(list.RestoreSessionEvents(mSession, row.value.get()), row.expected);
        EXPECT_EQ(c->GetSessionEvents().size(), row.mapped);
        c->RemoveSessionEvents(mSession);
    }

    // Unit entries: a missing key is -1, a source that is missing goes to "none".
    std::unique_ptr<au::Unit> gain;
    ASSERT_EQ(au::Registry::shared().open(korvo::testunits::gain, gain), 0);
    auto unitParam = core::MutableDictionary::create();
    unitParam->set("midi status byte", core::Number::fromUInt32(0xB0));
    unitParam->set("midi controller ID", core::Number::fromUInt32(20));
    unitParam->set("scope", core::Number::fromUInt32(0));
    unitParam->set("paramID", core::Number::fromUInt32(0));
    EXPECT_EQ(list.RestoreUnitMappings(gain.get(), array({entry(uid, name.c_str(), params({unitParam}))}).get()), -1);
    unitParam->set("element ID", core::Number::fromUInt32(0));
    EXPECT_EQ(list.RestoreUnitMappings(gain.get(), array({entry(0x7654321, "gone", params({unitParam}))}).get()), 0);
    EXPECT_TRUE(list.GetNoneController()->HasParameterMappings(gain.get()));
    EXPECT_TRUE(list.IsUnitOnNoSource(gain.get()) || list.GetNoneController()->IsUnitMapped(gain.get()));
    list.RemoveUnit(gain.get());
}

// A document whose track's volume is mapped from two sources, one of them
// missing, is opened with the present source chosen in place of the missing
// one (or two missing sources both in place of one present source): both
// stored entries restore onto the one controller, and each of their mappings
// of the action stays, where the second used to replace the first. Both move
// the fader, both are saved and both come back; a learn afterwards replaces
// them all, and a restore onto a controller that already maps the action
// replaces that.
TEST_F(MIDIControllerStrip, RemappingAMissingSourceOntoAPresentOneKeepsThePresentSourcesOwnMappingOfTheSameAction)
{
    VirtualSource keys("midictl remap keys");
    CAEMIDIController* c = keys.Controller();
    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    const std::int32_t keysID = c->GetUniqueID();
    const std::string keysName = c->GetName();
    constexpr std::int32_t kGone = 0x5eed0001, kAlsoGone = 0x5eed0002;
    auto param = [](std::uint32_t cc, std::uint32_t action, std::optional<std::uint32_t> output) {
        auto d = core::MutableDictionary::create();
        d->set("midi status byte", core::Number::fromUInt32(0xB0));
        d->set("midi controller ID", core::Number::fromUInt32(cc));
        d->set("map event type", core::Number::fromUInt32(action));
        if (output)
            d->set("which output", core::Number::fromUInt32(*output));
        return d;
    };
    auto entry = [](std::int32_t uid, const std::string& name, std::vector<core::Ref<core::Value>> params) {
        auto d = core::MutableDictionary::create();
        d->set("midi source uid", core::Number::fromSInt32(uid));
        d->set("name", core::String::create(name));
        d->set("params", core::Array::create(std::move(params)));
        return core::Ref<core::Value>(d);
    };
    auto keysOf = [](const auto& events) {
        std::vector<CAEMIDIController::MIDIEventType> out;
        for (const auto& [key, e] : events)
            out.push_back(key);
        return out;
    };
    const std::vector<CAEMIDIController::MIDIEventType> both = {CAEMIDIController::MakeEventType(0xB0, 7),
                                                               CAEMIDIController::MakeEventType(0xB0, 8)};
    const auto volume = CAEMIDIAction::kStripVolume;
    const auto outputVolume = CAEMIDIAction::kOutputVolume;

    struct Case {
        const char* what;
        std::int32_t first, second; // the stored sources of CC 7 and CC 8
        std::vector<std::int32_t> substituted;
    };
    const Case cases[] = {
        {"a missing source onto a present one the document uses", keysID, kGone, {kGone}},
        {"two missing sources onto one present source", kGone, kAlsoGone, {kGone, kAlsoGone}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::int32_t connections = c->GetConnectionCount();
        for (const std::int32_t id : k.substituted)
            list.RegisterOfflineController(id, c);
        auto nameOf = [&](std::int32_t id) { return id == keysID ? keysName : "gone " + std::to_string(id); };
        const auto strips = core::Array::create({entry(k.first, nameOf(k.first), {param(7, volume, {})}),
                                                 entry(k.second, nameOf(k.second), {param(8, volume, {})})});
        const auto sessions = core::Array::create({entry(k.first, nameOf(k.first), {param(7, outputVolume, 0)}),
                                                   entry(k.second, nameOf(k.second), {param(8, outputVolume, 0)})});
        ASSERT_EQ(list.RestoreStripEvents(mTrack, strips.get()), 0);
        ASSERT_EQ(list.RestoreSessionEvents(mSession, sessions.get()), 0);
        for (const std::int32_t id : k.substituted)
            list.ForgetOfflineController(id);
        EXPECT_EQ(keysOf(c->GetStripEvents()), both);
        EXPECT_EQ(keysOf(c->GetSessionEvents()), both);

        // Both messages move the fader.
        ASSERT_EQ(mTrack->SetVolume(1.0f), 0);
        keys.Send({0xB0, 7, 64});
        EXPECT_TRUE(WaitForGain(Volume(8192) * mCentre)) << Gain(0);
        keys.Send({0xB0, 8, 127});
        EXPECT_TRUE(WaitForGain(Volume(16256) * mCentre)) << Gain(0);

        // Both are saved, under the present source, and come back.
        core::Ref<core::Array> savedStrips, savedSessions;
        ASSERT_EQ(list.SaveStripEvents(mTrack, savedStrips), 0);
        ASSERT_EQ(list.SaveSessionEvents(mSession, savedSessions), 0);
        ASSERT_TRUE(savedStrips && savedSessions);
        ASSERT_EQ(savedStrips->count(), 1u);
        const auto* saved = savedStrips->get<core::Dictionary>(0);
        EXPECT_EQ(saved->get<core::Number>("midi source uid")->sint32(), keysID);
        ASSERT_TRUE(saved->get<core::Array>("params"));
        EXPECT_EQ(saved->get<core::Array>("params")->count(), 2u);
        c->RemoveStripEvents(mTrack);
        c->RemoveSessionEvents(mSession);
        ASSERT_EQ(list.RestoreStripEvents(mTrack, savedStrips.get()), 0);
        ASSERT_EQ(list.RestoreSessionEvents(mSession, savedSessions.get()), 0);
        EXPECT_EQ(keysOf(c->GetStripEvents()), both);
        EXPECT_EQ(keysOf(c->GetSessionEvents()), both);

        // A learn replaces them all.
        ASSERT_EQ(c->MapStripEvent(mTrack, volume, 0xB0, 9), 0);
        EXPECT_EQ(keysOf(c->GetStripEvents()), (std::vector{CAEMIDIController::MakeEventType(0xB0, 9)}));

        // A restore replaces what the controller mapped of the action before it.
        ASSERT_EQ(list.RestoreStripEvents(mTrack, savedStrips.get()), 0);
        EXPECT_EQ(keysOf(c->GetStripEvents()), both);
        c->RemoveStripEvents(mTrack);
        c->RemoveSessionEvents(mSession);
        EXPECT_EQ(c->GetConnectionCount(), connections);
    }
}

// A source may map one action from several messages (a document whose
// sources were remapped onto it): the mapping window removes the mapping of
// one message and leaves the others; removing the action removes them all.
TEST_F(MIDIControllerStrip, RemovingOneMessagesMappingOfAnActionLeavesTheOthers)
{
    VirtualSource source;
    CAEMIDIController* c = source.Controller();
    const std::int32_t connections = c->GetConnectionCount();
    const auto volume = CAEMIDIAction::kStripVolume;
    const auto outputVolume = CAEMIDIAction::kOutputVolume;
    const auto cc = [](std::uint16_t n) { return CAEMIDIController::MakeEventType(0xB0, n); };
    auto keysOf = [](const auto& events) {
        std::vector<CAEMIDIController::MIDIEventType> out;
        for (const auto& [key, e] : events)
            out.push_back(key);
        return out;
    };
    for (const std::uint16_t n : {7, 8, 9}) {
        ASSERT_EQ(c->MapStripEvent(mTrack, volume, 0xB0, n, false), 0);
        ASSERT_EQ(c->MapSessionEvent(mSession, outputVolume, 0, 0xB0, n, false), 0);
    }
    // The same mapping again is no second one.
    ASSERT_EQ(c->MapStripEvent(mTrack, volume, 0xB0, 9, false), 0);
    EXPECT_EQ(keysOf(c->GetStripEvents()), (std::vector{cc(7), cc(8), cc(9)}));
    EXPECT_EQ(c->GetConnectionCount(), connections + 6);

    ASSERT_EQ(c->UnmapStripEvent(mTrack, volume, 0xB0, 8), 0);
    ASSERT_EQ(c->UnmapSessionEvent(mSession, outputVolume, 0, 0xB0, 7), 0);
    EXPECT_EQ(keysOf(c->GetStripEvents()), (std::vector{cc(7), cc(9)}));
    EXPECT_EQ(keysOf(c->GetSessionEvents()), (std::vector{cc(8), cc(9)}));
    source.Send({0xB0, 7, 0});
    EXPECT_TRUE(WaitForGain(0)) << Gain(0);

    ASSERT_EQ(c->UnmapStripEvent(mTrack, volume), 0);
    ASSERT_EQ(c->UnmapSessionEvent(mSession, outputVolume, 0), 0);
    EXPECT_FALSE(c->HasStripEventMappings(mTrack));
    EXPECT_FALSE(c->HasSessionEventMappings(mSession));
    EXPECT_EQ(c->GetConnectionCount(), connections);
}

// A unit placed on any source also answers sources that appear later: their
// controllers get its default mapping (and its channel entries) once the MIDI
// set-up reports them.
TEST_F(MIDIControllerStrip, AnySourceReachesSourcesThatAppearLater)
{
    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    std::unique_ptr<au::Unit> gain, instrument;
    ASSERT_EQ(au::Registry::shared().open(korvo::testunits::gain, gain), 0);
    ASSERT_EQ(au::Registry::shared().open(korvo::testunits::instrument, instrument), 0);
    ASSERT_EQ(list.AddUnitToAllSources(nullptr, gain.get(), 0), 0);
    ASSERT_EQ(list.AddUnitToAllSources(nullptr, instrument.get(), 1), 0);
    EXPECT_EQ(list.AddUnitToAllSources(nullptr, gain.get(), -1), -50);
    bool isAny = false, isNone = false;
    EXPECT_EQ(list.FindSourceOfUnit(instrument.get(), &isAny, &isNone), nullptr);
    EXPECT_TRUE(isAny);

    VirtualSource later;
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return list.HasSource(later.Endpoint()); }));
    CAEMIDIController* c = later.Controller();
    EXPECT_TRUE(c->IsUnitActiveOnChannel(instrument.get(), 1));
    EXPECT_FALSE(c->HasParameterMappings(instrument.get()));
    ASSERT_TRUE(c->HasParameterMappings(gain.get()));

    later.Send({0xB0, 0, 127}); // the gain's parameter 0 follows controller 0 on channel 1
    float value = -1;
    ASSERT_EQ(gain->getParameter(0, au::Scope::global, 0, value), 0);
    au::ParameterInfo info{};
    std::uint32_t size = sizeof info;
    ASSERT_EQ(gain->getProperty(au::property::parameterInfo, au::Scope::global, 0, &info, &size), 0);
    EXPECT_NEAR(value, au::parameterValueFromLinear(16256.0f / 16383.0f, info), 1e-5);

    list.RemoveUnit(gain.get());
    list.RemoveUnit(instrument.get());
    EXPECT_FALSE(c->IsUnitMapped(gain.get()));
    EXPECT_FALSE(list.GetAnyController()->IsUnitMapped(instrument.get()));
}

// A source that goes away keeps its controller and mappings (offline
// meanwhile) and drives them again when it returns; a substitute stands in
// for a unique ID only while no object has that ID; the set-up callback runs
// once the new source's controller is in the list.
TEST_F(MIDIControllerStrip, SourcesThatComeAndGo)
{
    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    static std::atomic<MIDIEndpointRef> watched{0};
    static std::atomic<bool> listedAtCallback{false};
    watched = 0;
    listedAtCallback = false;
    list.SetSetupChangedCallback([] {
        if (watched.load() && CAEMIDIControllerList::Get().HasSource(watched.load()))
            listedAtCallback = true;
    });

    const std::string name = "midictl returning source";
    MIDIEndpointRef source = 0;
    ASSERT_EQ(korvo::midi::createSource(TestClient(), name, source), 0);
    watched = source;
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return listedAtCallback.load(); }));
    CAEMIDIController* c = list.GetControllerForEndpoint(source);
    const std::int32_t uid = c->GetUniqueID();
    EXPECT_EQ(list.GetControllerForUniqueID(uid), c);
    EXPECT_EQ(list.FindControllerByName(name), c);
    ASSERT_EQ(c->MapStripEvent(mTrack, CAEMIDIAction::kStripVolume, 0xB0, 7), 0);

    // A substitute for an ID that an object has is not recorded.
    CAEMIDIController* other = list.GetNoneController();
    list.RegisterOfflineController(uid, other);
    EXPECT_EQ(list.GetControllerForUniqueID(uid), c);

    ASSERT_EQ(korvo::midi::disposeEndpoint(source), 0);
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return !c->IsOnline(); }));
    EXPECT_EQ(list.GetControllerForUniqueID(uid), c); // known, though offline
    EXPECT_TRUE(c->HasStripEventMappings(mTrack));
    const std::int32_t unknown = 0x5eed1234;
    list.RegisterOfflineController(unknown, c);
    EXPECT_EQ(list.GetControllerForUniqueID(unknown), c);
    list.ForgetOfflineController(unknown);
    EXPECT_EQ(list.GetControllerForUniqueID(unknown), nullptr);

    MIDIEndpointRef back = 0;
    ASSERT_EQ(korvo::midi::createSource(TestClient(), name, back), 0);
    EXPECT_EQ(back, source);
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return c->IsOnline(); }));
    EXPECT_EQ(list.GetControllerForEndpoint(back), c);
    korvo::midi::PacketListBuffer<64> cc;
    const std::uint8_t bytes[] = {0xB0, 7, 0};
    ASSERT_TRUE(cc.add(0, bytes));
    ASSERT_EQ(korvo::midi::received(back, cc.list()), 0);
    korvo::midi::drain();
    EXPECT_TRUE(WaitForGain(0)) << Gain(0);

    list.SetSetupChangedCallback(nullptr);
    korvo::midi::disposeEndpoint(back);
}

// A source that goes away while it holds keys and the pedal down on a unit it
// plays on MIDI channels: their note offs will never come, so the unit is told
// to let go of what the source holds on each channel (a key struck twice twice,
// a key let go not again). What another source holds on the same unit and
// channel sounds on.
TEST(MIDIChannelUnits, ASourceThatGoesEndsWhatItHeldOnTheUnitsOfItsChannels)
{
    sessiontest::PrepareProcess();
    midiautest::BareInstrument instrument;
    const AudioUnit unit = instrument.Unit().GetAudioUnit();
    const midiautest::UnitOffChannelsOnExit offChannels(unit);
    auto going = std::make_unique<VirtualSource>("midictl going source");
    VirtualSource staying("midictl staying source");
    CAEMIDIController* goingController = going->Controller();
    ASSERT_EQ(goingController->AddUnit(unit, true, 0), 0);
    ASSERT_EQ(goingController->AddUnit(unit, true, 3), 0);
    ASSERT_EQ(staying.Controller()->AddUnit(unit, true, 0), 0);
    going->Send({0x90, 60, 100});
    going->Send({0x90, 60, 90});
    going->Send({0xB0, 64, 127});
    going->Send({0x90, 64, 100});
    going->Send({0x80, 64, 0});
    going->Send({0x93, 62, 100});
    staying.Send({0x90, 67, 100});
    const auto later = [] { return korvo::core::hostTime() + 10'000'000'000ull; };
    instrument.Render(later());
    ASSERT_EQ(instrument.NewEvents().size(), 7u);

    going.reset();
    std::vector<std::uint8_t> ended;
    const auto take = [&] {
        instrument.Render(later());
        for (std::uint8_t b : midiautest::Bytes(instrument.NewEvents()))
            ended.push_back(b);
    };
    const std::vector<std::uint8_t> expected = {0x80, 60, 64, 0x80, 60, 64, 0xB0, 64, 0, 0x83, 62, 64};
    EXPECT_TRUE(sessiontest::PumpUntil([&] {
        take();
        return ended.size() >= expected.size();
    })) << "nothing the gone source held was ended";
    sessiontest::Pump(std::chrono::milliseconds(100));
    take();
    EXPECT_EQ(ended, expected);
    EXPECT_FALSE(goingController->IsOnline());
}

// How a unit placed on MIDI channels of a source leaves some of them while the
// source holds keys and the pedal down there, and on which channels that ends
// what it held (0 and 3 where it played).
struct UnitLeaves {
    const char* name;
    bool onEverySource; // placed on the channels of every source (else of the one source)
    void (*leave)(CAEMIDIController* source, AudioUnit unit);
    bool endsChannel3;
};
void PrintTo(const UnitLeaves& c, std::ostream* os) { *os << c.name; }

class UnitLeavingChannels : public ::testing::TestWithParam<UnitLeaves> {};

// A unit taken off a channel, made inactive, removed or moved to another
// channel while the source holds notes on it never got their note offs (they
// no longer reach it), so they sounded for good, also once it was active or
// on the channel again. It is told to let go of what the source sent it there
// that is still held (a key struck twice twice, a key let go not again, the
// pedal up), behind what the source sent it before; a unit that stays on the
// channel keeps its notes, and the leaving unit hears the source no more.
TEST_P(UnitLeavingChannels, AUnitThatLeftAChannelWithNotesHeldKeptThemSounding)
{
    const UnitLeaves c = GetParam();
    sessiontest::PrepareProcess();
    midiautest::BareInstrument leaving;
    midiautest::BareInstrument staying;
    const AudioUnit unit = leaving.Unit().GetAudioUnit();
    const AudioUnit other = staying.Unit().GetAudioUnit();
    const midiautest::UnitOffChannelsOnExit leavingOff(unit);
    const midiautest::UnitOffChannelsOnExit stayingOff(other);
    VirtualSource source("midictl source of a leaving unit");
    CAEMIDIController* controller = source.Controller();
    ASSERT_TRUE(controller);
    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    for (const std::uint32_t channel : {0u, 3u}) {
        if (c.onEverySource) {
            ASSERT_EQ(list.AddUnitToAllSources(nullptr, unit, std::int32_t(channel)), 0);
        } else {
            ASSERT_EQ(controller->AddUnit(unit, true, channel), 0);
        }
    }
    if (c.onEverySource)
        list.SetUnitActive(unit, true);
    ASSERT_TRUE(controller->IsUnitFlaggedActive(unit, 0));
    ASSERT_TRUE(controller->IsUnitFlaggedActive(unit, 3));
    ASSERT_EQ(controller->AddUnit(other, true, 0), 0);

    const std::vector<std::vector<std::uint8_t>> played = {
        {0x90, 60, 100}, {0x90, 60, 90}, {0xB0, 64, 127}, {0x90, 64, 100}, {0x80, 64, 0}, {0x93, 62, 100}};
    for (const auto& m : played)
        source.SendPackets({m});
    const auto later = [] { return korvo::core::hostTime() + 10'000'000'000ull; };
    const auto take = [&](midiautest::BareInstrument& instrument) {
        instrument.Render(later());
        return midiautest::Bytes(instrument.NewEvents());
    };
    ASSERT_EQ(take(staying).size(), 5u * 3u); // channel 0's

    c.leave(controller, unit);
    source.Send({0x90, 72, 100}); // no longer heard by the unit that left
    std::vector<std::uint8_t> expected;
    for (const auto& m : played)
        expected.insert(expected.end(), {m[0], m[1], m.size() > 2 ? m[2] : std::uint8_t(0)});
    expected.insert(expected.end(), {0x80, 60, 64, 0x80, 60, 64, 0xB0, 64, 0});
    if (c.endsChannel3)
        expected.insert(expected.end(), {0x83, 62, 64});
    EXPECT_EQ(take(leaving), expected) << "what the source sent, then the endings, in that order";
    EXPECT_EQ(take(staying), (std::vector<std::uint8_t>{0x90, 72, 100})) << "the staying unit keeps its notes";

    // What the source lets go of later reaches the staying unit only.
    source.Send({0x80, 60, 0});
    EXPECT_TRUE(take(leaving).empty());
    EXPECT_EQ(take(staying), (std::vector<std::uint8_t>{0x80, 60, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    MIDIChannelUnits, UnitLeavingChannels,
    ::testing::Values(
        UnitLeaves{"taken_off_a_channel", false,
                   [](CAEMIDIController* s, AudioUnit u) { s->RemoveActiveUnit(u, 0); }, false},
        UnitLeaves{"moved_to_another_channel", false,
                   [](CAEMIDIController* s, AudioUnit u) {
                       s->RemoveActiveUnit(u, 0);
                       EXPECT_EQ(s->AddUnit(u, true, 5), 0);
                   },
                   false},
        UnitLeaves{"made_inactive", false, [](CAEMIDIController* s, AudioUnit u) { s->SetUnitActive(u, false); },
                   true},
        UnitLeaves{"removed", false, [](CAEMIDIController* s, AudioUnit u) { s->RemoveUnit(u); }, true},
        UnitLeaves{"taken_off_a_channel_of_every_source", true,
                   [](CAEMIDIController*, AudioUnit u) { CAEMIDIControllerList::Get().RemoveUnitFromAllSources(u, 0); },
                   false},
        UnitLeaves{"made_inactive_on_every_source", true,
                   [](CAEMIDIController*, AudioUnit u) { CAEMIDIControllerList::Get().SetUnitActive(u, false); },
                   true},
        UnitLeaves{"removed_from_every_source", true,
                   [](CAEMIDIController*, AudioUnit u) { CAEMIDIControllerList::Get().RemoveUnit(u); }, true}),
    [](const ::testing::TestParamInfo<UnitLeaves>& param) { return std::string(param.param.name); });

// Which events can be mapped, and the default mapping of an effect.
TEST(MIDIParameterMaps, RefusedEventsAndDefaultMapping)
{
    sessiontest::PrepareProcess();
    struct Row {
        std::uint8_t status;
        std::uint16_t controller;
        bool mappable;
    };
    const Row rows[] = {{0xB0, 6, false},   {0xB0, 38, false}, {0xB3, 40, false},     {0xB0, 99, false},
                        {0xB0, 96, false},  {0xB0, 7, true},   {0xB0, 64, true},      {0xB0, 0x8000 + 5, true},
                        {0xB0, 0x4000, true}, {0xE0, 0, true}, {0xC0, 0, true}};
    VirtualSource source;
    CAEMIDIController* c = source.Controller();
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.controller));
        EXPECT_EQ(CAEMIDIController::IsMappableEvent(row.status, row.controller), row.mappable);
        EXPECT_EQ(c->MapSessionEvent(nullptr, 1, 0, row.status, row.controller), row.mappable ? 0 : -50);
    }
    c->RemoveSessionEvents(nullptr);

    std::unique_ptr<au::Unit> gain, instrument;
    ASSERT_EQ(au::Registry::shared().open(korvo::testunits::gain, gain), 0);
    ASSERT_EQ(au::Registry::shared().open(korvo::testunits::instrument, instrument), 0);
    ASSERT_EQ(c->AddUnit(gain.get(), true, 2), 0);
    const auto map = c->GetParameterMap();
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->first, CAEMIDIController::MakeEventType(0xB2, 0));
    EXPECT_EQ(map.begin()->second.mParameterID, 0u);
    ASSERT_EQ(c->AddUnit(instrument.get(), false, 2), 0);
    EXPECT_FALSE(c->HasParameterMappings(instrument.get()));
    const AUParameter onInstrument{instrument.get(), 0, au::Scope::global, 0};
    EXPECT_EQ(c->MapParameter(0xB0, 7, &onInstrument), -50);
    EXPECT_TRUE(c->HasUnit(instrument.get()));
    c->RemoveUnit(gain.get());
    c->RemoveUnit(instrument.get());
    EXPECT_EQ(c->GetConnectionCount(), 0);
}

// The value curves a unit's own mapping record can name, chosen by the
// parameter's display flags, each with its inverse.
TEST(MIDIValueCurves, FlagsChooseTheCurve)
{
    struct Row {
        std::uint32_t flags;
        double at025, at4; // Transform(0.25), Transform(4)
    };
    const Row rows[] = {
        {0, 0.25, 4},
        {0x10000, 0.5, 2},
        {0x20000, 0.0625, 16},
        {0x30000, 0.015625, 64},
        {0x40000, std::cbrt(0.25), std::cbrt(4.0)},
        {0x50000, std::exp(0.25), std::exp(4.0)},
        {0x400000, std::log(0.25), std::log(4.0)},
        {0x400000 | 0x80000000u, std::log(0.25), std::log(4.0)}, // other flags don't matter
        {0x60000, 0.25, 4},                                      // no curve of its own: linear
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flags);
        const MIDIValueTransformer* curve = GetMIDIValueTransformer(row.flags);
        ASSERT_TRUE(curve);
        EXPECT_NEAR(curve->Transform(0.25), row.at025, 1e-12);
        EXPECT_NEAR(curve->Transform(4), row.at4, 1e-9);
        EXPECT_NEAR(curve->InverseTransform(curve->Transform(0.25)), 0.25, 1e-12);
    }
    EXPECT_EQ(GetMIDIValueTransformer(0x10000), GetMIDIValueTransformer(0x10000 | 0x8000));
    EXPECT_NEAR(GetMIDIValueTransformer(0x400000)->Transform(0), std::log(0.00001), 1e-12);
    EXPECT_NEAR(GetMIDIValueTransformer(0x10000)->Transform(-4), -2, 1e-12);
}

} // namespace
