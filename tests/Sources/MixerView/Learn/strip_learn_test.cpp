// MIDI learn of strip controls: a new learn cancels the one pending on another
// strip (its look ends, its listener stops), and, end to end with the
// application's learn and the engine on the virtual device, a fader learnt
// from a virtual MIDI source moves the track's volume and the fader.
#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Controls/KRVVolumeSlider.h"
#include "Sources/MixerView/Learn/EngineLearnListener.h"
#include "Sources/MixerView/Learn/HotMapLearn.h"
#include "Sources/MixerView/Learn/KRVStripLearn.h"
#include "Sources/MixerView/PanAndVolume/KRVOutputVolumeSectionView.h"
#include "Sources/MixerView/PanAndVolume/KRVVolumeSectionView.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAESession.h"
#include "engine/CAEffectStrip.h"
#include "platform/app/MainThread.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/RunLoop.h"
#include "platform/app/UserDefaults.h"
#include "platform/midi/Midi.h"
#include "platform/midi/Packet.h"
#include "support/StripTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using korvo::core::Point;
using striptest::Channels;
namespace modifier = korvo::ui::modifier;

namespace {

// A listener the test makes report; its stops are counted outside it, since
// a cancelled learn deletes its listener.
class ManualListener final : public korvo::learn::LearnListener {
public:
    ManualListener(std::vector<ManualListener*>& made, std::vector<int>& stops)
        : index_(int(made.size())), stops_(stops)
    {
        made.push_back(this);
    }
    void start(Report report) override { report_ = std::move(report); }
    void stop() override { stops_.push_back(index_); }
    void deliver(std::uint8_t status, std::uint8_t data1) { report_(0, status, data1); }

private:
    int index_;
    std::vector<int>& stops_;
    Report report_;
};

// A learn on listeners the test makes report, whose ends wait in `queued`,
// installed as the strips' learn for its life.
struct ManualLearn {
    ManualLearn() : previous(KRVStripLearn::shared()) { KRVStripLearn::setShared(&adapter); }
    ~ManualLearn() { KRVStripLearn::setShared(previous); }
    std::vector<ManualListener*> listeners;
    std::vector<int> stops;
    std::vector<std::function<void()>> queued;
    korvo::learn::HotMapLearn learn{
        [this] { return std::make_unique<ManualListener>(listeners, stops); },
        [](const char* name, const void* object) { korvo::app::NotificationCenter::defaultCenter().post(name, object); },
        [this](std::function<void()> fn) { queued.push_back(std::move(fn)); }};
    KRVStripLearnAdapter<korvo::learn::HotMapLearn> adapter{learn};
    KRVStripLearn* previous;
};

class StripLearn : public striptest::StripSession {
protected:
    void SetUp() override
    {
        StripSession::SetUp();
        korvo::app::UserDefaults::standard().setInteger(korvo::prefkey::kMIDIHotMapKeyModifier, modifier::command);
        previous = KRVStripLearn::shared();
    }
    void TearDown() override
    {
        KRVStripLearn::setShared(previous);
        StripSession::TearDown();
    }
    KRVVolumeSectionView* Volume(KRVBusView& view) const
    {
        return Section<KRVVolumeSectionView>(view, SectionInfo::volume);
    }
    // A click with the learn modifier, through the console.
    void LearnClick(const KRVPseudoViewBase& control)
    {
        korvo::ui::MouseEvent e;
        const auto& f = control.frame();
        e.location = {f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
        e.modifierFlags = modifier::command;
        mConsole->mouseDown(e);
        mConsole->mouseUp(e);
    }
    KRVStripLearn* previous = nullptr;
};

} // namespace

TEST_F(StripLearn, ANewLearnCancelsThePendingLearnOfAnotherStrip)
{
    ManualLearn manual;
    auto& listeners = manual.listeners;
    auto& stops = manual.stops;
    auto& queued = manual.queued;
    korvo::learn::HotMapLearn& learn = manual.learn;

    std::vector<int> begun;
    auto observation = korvo::app::NotificationCenter::defaultCenter().observe(
        korvo::learn::kBeginMIDIHotMapNotification, nullptr, [&](const korvo::app::Notification& n) {
            begun.push_back(static_cast<const korvo::learn::HotMapBeginInfo*>(n.object)->eventID);
        });

    MakeOutputs({Channels(0, 2)});
    auto a = MakeDCBus(1.0f);
    auto b = MakeDCBus(1.0f);
    auto viewA = MakeBusView(a.get(), KRVSkin::auGroup, 100);
    auto viewB = MakeBusView(b.get(), KRVSkin::auGroup, 300);
    KRVVolumeSectionView* first = Volume(*viewA);
    KRVVolumeSectionView* second = Volume(*viewB);

    LearnClick(first->muteButton());
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_TRUE(first->muteButton().hasRemoteControllerUIFocus());
    EXPECT_EQ(learn.pendingContext(), a->trackAtIndex(0).get());

    LearnClick(second->fader());
    ASSERT_EQ(listeners.size(), 2u);
    EXPECT_EQ(stops, (std::vector<int>{0})); // the other strip's listener is disposed of
    EXPECT_FALSE(first->muteButton().hasRemoteControllerUIFocus());
    EXPECT_TRUE(second->fader().knob().hasRemoteControllerUIFocus());
    EXPECT_EQ(begun, (std::vector<int>{5, 1}));
    EXPECT_EQ(learn.pendingContext(), b->trackAtIndex(0).get());

    // The learnt message (from a source without a controller: nothing is
    // mapped, and the learn ends all the same); the end comes on the main
    // thread and the look ends.
    listeners[1]->deliver(0xB0, 7);
    EXPECT_TRUE(second->fader().knob().hasRemoteControllerUIFocus());
    ASSERT_EQ(queued.size(), 1u);
    queued[0]();
    EXPECT_FALSE(second->fader().knob().hasRemoteControllerUIFocus());
    EXPECT_FALSE(learn.isPending());
}

// The learn of an output strip's control stores a mapping in the session:
// its end marks the document changed, as a strip's does.
TEST_F(StripLearn, AnOutputStripLearnMarksTheDocumentChanged)
{
    ManualLearn manual;
    auto& listeners = manual.listeners;
    auto& queued = manual.queued;
    MakeOutputs({Channels(0, 2)});
    auto view = MakeBusView(mMaster.get(), KRVSkin::outputGroup);
    auto* section = Section<KRVOutputVolumeSectionView>(*view, SectionInfo::volume);
    ASSERT_NE(section, nullptr);
    const int before = mSources.changes;
    LearnClick(section->recordButton());
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_TRUE(section->recordButton().hasRemoteControllerUIFocus());
    listeners[0]->deliver(0xB0, 9);
    ASSERT_EQ(queued.size(), 1u);
    queued[0]();
    EXPECT_FALSE(section->recordButton().hasRemoteControllerUIFocus());
    EXPECT_GT(mSources.changes, before);
}

TEST_F(StripLearn, AFaderLearntFromAVirtualSourceMovesTheTrackAndTheFader)
{
    korvo::learn::sharedHotMapLearn(); // the application's learn, which the strips use
    MakeOutputs({Channels(0, 2)});
    auto bus = MakeDCBus(1.0f);
    auto view = MakeBusView(bus.get(), KRVSkin::auGroup);
    KRVVolumeSectionView* section = Volume(*view);
    Track* track = bus->trackAtIndex(0).get();
    Start();

    // What the mixer window does for a mapped action: the strip's control is refreshed.
    KRVTrackView* column = view->trackViewAtIndex(0);
    struct Refresh {
        KRVTrackView* column;
    } refresh{column};
    mMaster->getSession()->SetMIDIActionCallback(
        [](void* refCon, CAESession*, CAEffectStripBase*, std::uint32_t action, std::uint32_t) {
            auto* r = static_cast<Refresh*>(refCon);
            korvo::app::performOnMainThread([r, action] {
                if (auto* control = dynamic_cast<KRVButtonBase*>(r->column->viewHandlingAction(action)))
                    control->updateStateFromRemoteUIControllerForAction(action);
            });
        },
        &refresh);

    korvo::midi::ClientRef client = 0;
    ASSERT_EQ(korvo::midi::createClient("strip learn test", {}, client), 0);
    korvo::midi::EndpointRef source = 0;
    ASSERT_EQ(korvo::midi::createSource(client, "strip learn source", source), 0);
    const auto send = [source](std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
        korvo::midi::PacketListBuffer<256> list;
        const std::uint8_t bytes[] = {status, d1, d2};
        EXPECT_TRUE(list.add(1000, bytes));
        EXPECT_EQ(korvo::midi::received(source, list.list()), 0);
        korvo::midi::drain();
    };

    LearnClick(section->fader());
    EXPECT_TRUE(section->fader().knob().hasRemoteControllerUIFocus());
    send(0xB3, 20, 64); // the learnt control: CC 20 on channel 4
    EXPECT_TRUE(korvo::app::runUntil([&] { return !section->fader().knob().hasRemoteControllerUIFocus(); },
                                     std::chrono::seconds(5)));
    std::uint8_t status = 0;
    std::uint16_t controller = 0;
    ASSERT_TRUE(CAEMIDIControllerList::Get().GetControllerForEndpoint(source)->GetStripEventMapping(
        track->trackObject(), 1, &status, &controller));
    EXPECT_EQ(status, 0xB3);
    EXPECT_EQ(controller, 20);

    send(0xB3, 20, 64); // half way: the engine's volume 2 x^2 with x = 64 / 128 is 0.5
    EXPECT_TRUE(korvo::app::runUntil([&] { return std::abs(section->fader().value() - std::sqrt(0.5)) < 1e-3; },
                                     std::chrono::seconds(5)))
        << section->fader().value();
    EXPECT_NEAR(track->volume(), 0.5f, 1e-3);
    EXPECT_EQ(section->levelField().text().toStdString(), "-6.0");

    send(0xB3, 20, 0); // down: silence
    EXPECT_TRUE(korvo::app::runUntil([&] { return section->fader().value() < 1e-6; }, std::chrono::seconds(5)));
    EXPECT_EQ(track->volume(), 0.0f);

    mMaster->getSession()->SetMIDIActionCallback(nullptr, nullptr);
    CAEMIDIControllerList::Get().GetControllerForEndpoint(source)->RemoveStripEvents(track->trackObject());
    korvo::midi::disposeEndpoint(source);
}
