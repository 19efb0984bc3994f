// The source section of device-input strips on a real session: one meter per
// channel fed with (level, peak) pairs while the engine runs, mute and fold
// stopping the reads, and the meter registration following the engine, the
// enabled state and the track's removal.

#include "Sources/MixerView/Sections/KRVInputSourceViews.h"

#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/TrackConfiguration.h"
#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/MixerView/Meters/KRVMeterGroups.h"
#include "Sources/MixerView/Console/KRVMeterManager.h"
#include "Sources/MixerView/Skin/KRVSkin.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Console/MixerView.h"
#include "Sources/MixerView/Sections/SectionLayoutManager.h"
#include "Sources/MixerView/Sections/StripInspectorManager.h"
#include "Sources/Model/SourceEditors/AUConfigurationData.h"
#include "engine/CAEffectStripPropertyList.h"
#include "platform/ui/Pasteboard.h"
#include "support/InputBusTestSupport.h"
#include "support/StripTestSupport.h"
#include "tests/support/ui/UiTestSupport.h"

#include <vector>

namespace {

class InputSourceSectionTest : public sourcetest::SourceSession {
protected:
    void SetUp() override
    {
        SourceSession::SetUp();
        mSectionClasses.emplace();
        KRVInputSourceViews::registerClasses();
        mConsole = std::make_unique<MixerView>(korvo::core::Rect{{0, 0}, {600, 600}});
        mConsole->setSkin(KRVSkin::defaultSkin());
    }
    void TearDown() override
    {
        mViews.clear();
        mConsole.reset();
        mSectionClasses.reset(); // the source section classes go again
        SourceSession::TearDown();
    }
    // A device-input bus of one track on the device channels [from, to).
    std::shared_ptr<AudioInputBus> InputBus(std::int64_t from, std::int64_t to)
    {
        auto profile = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
        profile->removeTracksForInput(true);
        profile->addTrack(TrackConfiguration::initWithRangeFrom(from, to), true);
        korvo::Status status = -1;
        auto bus = AudioInputBus::initWithDeviceProfile(*profile, 0, mMaster.get(), &status);
        EXPECT_EQ(status, 0);
        mBuses.push_back(bus);
        return bus;
    }
    KRVAudioSourceView* Source(Bus& bus)
    {
        auto view = std::make_shared<KRVBusView>(korvo::core::Rect{{10, 2}, {71, 560}}, &bus, KRVSkin::audioGroup,
                                                 mConsole.get());
        mViews.push_back(view);
        return dynamic_cast<KRVAudioSourceView*>(
            view->trackViewAtIndex(0)->manager()->sectionWithType(SectionInfo::source));
    }
    void Feed(float level)
    {
        const std::vector<float> samples(256, level);
        for (std::uint32_t c = 0; c < 4; ++c)
            mDevice->device().injectInput(c, samples);
    }

    std::optional<striptest::ScopedSectionClasses> mSectionClasses;
    std::unique_ptr<MixerView> mConsole;
    std::vector<std::shared_ptr<KRVBusView>> mViews;
};

TEST_F(InputSourceSectionTest, EachChannelHandsItsLevelAndPeakWhileTheEngineRuns)
{
    MakeOutput();
    struct Case {
        std::int64_t from, to;
        std::size_t doubles;
    } const cases[] = {{0, 1, 2}, {0, 2, 4}};
    for (const Case& c : cases) {
        auto bus = InputBus(c.from, c.to);
        KRVAudioSourceView* source = Source(*bus);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->meters()->numChannels(), c.to - c.from);
        // Not running: the reads fail and the step is skipped.
        source->updateMeters();
        EXPECT_EQ(source->lastMeterDataLength(), 0u);
    }
    Start();
    Feed(0.5f);
    Run(2);
    auto bus = std::dynamic_pointer_cast<AudioInputBus>(mBuses.back());
    KRVAudioSourceView* source = Source(*bus);
    // The input meters start folded: nothing is read until they are opened.
    source->updateMeters();
    EXPECT_EQ(source->lastMeterDataLength(), 0u);
    source->meters()->collapseGroup().setCollapsed(false);
    source->updateMeters();
    EXPECT_EQ(source->lastMeterDataLength(), 4u);
}

TEST_F(InputSourceSectionTest, MutedOrFoldedMetersAreNotRead)
{
    MakeOutput();
    auto bus = InputBus(0, 2);
    KRVAudioSourceView* source = Source(*bus);
    source->meters()->collapseGroup().setCollapsed(false);
    Start();
    Feed(0.5f);
    Run(2);

    bus->trackAtIndex(0)->mute(true);
    source->updateMeters();
    EXPECT_EQ(source->lastMeterDataLength(), 0u);
    bus->trackAtIndex(0)->mute(false);

    source->setCollapsed(true);
    EXPECT_TRUE(source->meters()->isHidden());
    source->updateMeters();
    EXPECT_EQ(source->lastMeterDataLength(), 0u);
    source->setCollapsed(false);
    source->updateMeters();
    EXPECT_EQ(source->lastMeterDataLength(), 4u);
}

TEST_F(InputSourceSectionTest, MetersAreAnnouncedWithTheEngineTheEnabledStateAndTheTrack)
{
    MakeOutput();
    auto bus = InputBus(0, 2);
    bustest::NotificationLog log(
        {std::string(kMeterGroupAddedNotification), std::string(kMeterGroupRemovedNotification)});
    KRVAudioSourceView* source = Source(*bus);
    EXPECT_TRUE(log.entries().empty()); // made while the engine is stopped

    Start();
    mMaster->stop();
    source->setEnabled(false);
    source->setEnabled(false);
    source->setEnabled(true);
    const std::vector<std::string> added_removed{std::string(kMeterGroupAddedNotification),
                                                 std::string(kMeterGroupRemovedNotification),
                                                 std::string(kMeterGroupRemovedNotification),
                                                 std::string(kMeterGroupAddedNotification)};
    EXPECT_EQ(log.names(), added_removed);
    for (const auto& e : log.entries())
        EXPECT_EQ(e.object, static_cast<const KRVSectionView*>(source));
    // A disabled strip is not announced when the engine starts.
    source->setEnabled(false);
    log.clear();
    Start();
    EXPECT_TRUE(log.entries().empty());
    mMaster->stop();
    source->setEnabled(true);

    // Made while running: announced at once.
    Start();
    log.clear();
    auto second = InputBus(2, 4);
    KRVAudioSourceView* running = Source(*second);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].object, static_cast<const KRVSectionView*>(running));

    // The track going: withdrawn, then nothing more reaches it.
    log.clear();
    korvo::app::NotificationCenter::defaultCenter().post(modelnotification::kTrackWillBeRemoved,
                                                        second->trackAtIndex(0).get());
    ASSERT_EQ(log.names(), std::vector<std::string>{std::string(kMeterGroupRemovedNotification)});
    mMaster->stop();
    running->updateMeters();
    EXPECT_EQ(log.names().size(), 2u); // the first strip's withdrawal only
}

} // namespace

namespace {

struct InspectorCalls {
    std::vector<bool> createNew;
};

class RecordingManager : public StripInspectorManager {
public:
    explicit RecordingManager(InspectorCalls& calls) : calls_(calls) {}
    void showInspectorForTrack(Track&, CAAudioUnit&, bool createNew, const std::string&) override
    {
        calls_.createNew.push_back(createNew);
    }
    void setCurrentInspector(const std::any&) override {}

private:
    InspectorCalls& calls_;
};

class GeneratorSourceTest : public InputSourceSectionTest {
protected:
    void SetUp() override
    {
        InputSourceSectionTest::SetUp();
        setStripInspectorManagerFactory([this] { return std::make_shared<RecordingManager>(mCalls); });
    }
    void TearDown() override
    {
        setStripInspectorManagerFactory(nullptr);
        KRVTrackView::registerSectionClass("KRVAUSourceView", nullptr);
        InputSourceSectionTest::TearDown();
    }
    // A generator bus of two stereo tracks and its view.
    KRVAUSourceView* TwoTrackGenerator()
    {
        auto profile = GeneratorProfile(sourcetest::fourOutputs, {2, 2, 2, 2});
        AUConfigurationData data;
        data.setProfile(profile->getOutputConfiguration());
        for (std::int64_t e = 0; e < 4; ++e)
            data.setTypeOfDataObject(e < 2 ? AUConfigurationData::kTrack : AUConfigurationData::kNone, e, false);
        korvo::Status status = -1;
        mGenerator = AUInputBus::initWithProfile(*profile, data, mMaster.get(), &status);
        EXPECT_EQ(status, 0);
        mBuses.push_back(mGenerator);
        auto view = std::make_shared<KRVBusView>(korvo::core::Rect{{10, 2}, {141, 560}}, mGenerator.get(),
                                                 KRVSkin::auGroup, mConsole.get());
        mViews.push_back(view);
        return dynamic_cast<KRVAUSourceView*>(
            view->trackViewAtIndex(0)->manager()->sectionWithType(SectionInfo::source));
    }

    InspectorCalls mCalls;
    std::shared_ptr<AUInputBus> mGenerator;
};

TEST_F(GeneratorSourceTest, ClicksButtonInspectorsAndTheStripDrag)
{
    MakeOutput();
    KRVAUSourceView* source = TwoTrackGenerator();
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->spansBus());
    auto* second = dynamic_cast<KRVAUSourceView*>(
        mViews.back()->trackViewAtIndex(1)->manager()->sectionWithType(SectionInfo::source));
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->drawsTitleOnly());
    EXPECT_TRUE(second->sourceButton()->isHidden());
    const korvo::core::Rect f = source->frame();

    // 3 points inside the edge: nothing; the body: the section (a strip drag); the title: nothing here.
    EXPECT_EQ(source->mouseDownAtPoint({f.origin.x + 3, f.origin.y + f.size.height / 2}), nullptr);
    EXPECT_EQ(source->mouseDownAtPoint({f.origin.x + 40, f.origin.y + f.size.height - 10}), source);
    EXPECT_EQ(source->mouseDownAtPoint({f.origin.x + 40, f.origin.y + 7}), nullptr);

    // The source button opens the unit's inspector.
    source->showSourceDeviceUI(source->sourceButton());
    ASSERT_EQ(mCalls.createNew, std::vector<bool>{false});
    EXPECT_GT(mSources.changes, 0);

    // The whole source on the pasteboard: its strips, name and unit.
    korvo::ui::Pasteboard pasteboard;
    ASSERT_TRUE(source->prepareForDragWithPasteboard(pasteboard, nullptr));
    auto strip = pasteboard.propertyList(kAUStripPasteboardType);
    ASSERT_TRUE(strip);
    EXPECT_TRUE(AUStripHasSource(strip.get()));
    EXPECT_EQ(AUStripGetStripCount(strip.get()), 2u);

    // Dragged out and dropped nowhere: the document is as it was.
    const int changes = mSources.changes;
    KRVSectionView::setDragRunnerForTesting([](const korvo::ui::Image&, korvo::core::Point, korvo::ui::Pasteboard&) {});
    source->initiateDragAtPoint({f.origin.x + 40, f.origin.y + f.size.height - 10});
    KRVSectionView::setDragRunnerForTesting(nullptr);
    EXPECT_EQ(mSources.changes, changes);

    // Without inserts or sends the picture is the source section's alone, two columns wide.
    auto image = source->createDragImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size().width, 2 * f.size.width);
    EXPECT_EQ(image->size().height, f.size.height);
}

} // namespace

namespace {

// A device-input strip with its meters open and moving, beside a generator's:
// each meter shows its own channel's level.
TEST_F(GeneratorSourceTest, TheOpenMetersOfAnInputShowItsChannelsLevels)
{
    MakeOutput();
    auto input = InputBus(0, 2);
    auto inputView = std::make_shared<KRVBusView>(korvo::core::Rect{{10, 2}, {71, 560}}, input.get(),
                                                  KRVSkin::audioGroup, mConsole.get());
    mConsole->addView(inputView);
    KRVAUSourceView* generator = TwoTrackGenerator();
    ASSERT_TRUE(generator);
    mConsole->addView(mViews.back());
    mViews.back()->setFrameOrigin({84, 2});
    auto* source = dynamic_cast<KRVAudioSourceView*>(
        inputView->trackViewAtIndex(0)->manager()->sectionWithType(SectionInfo::source));
    ASSERT_TRUE(source);
    source->meters()->collapseGroup().setCollapsed(false);
    Start();
    const std::vector<float> left(256, 0.7f), right(256, 0.25f);
    for (int i = 0; i < 4; ++i) {
        mDevice->device().injectInput(0, left);
        mDevice->device().injectInput(1, right);
        Cycle();
    }
    source->updateMeters();
    mConsole->resize(240, 600);
    korvo::test::saveScreenshot(*mConsole, "input-sources");
    const auto& meters = source->meters()->meters();
    // Both move, the left as much louder than the right as what it plays (the
    // meter's rise over a few cycles scales both alike).
    ASSERT_EQ(meters.size(), 2u);
    EXPECT_GT(meters[1]->value(), -60);
    EXPECT_NEAR(meters[0]->value() - meters[1]->value(), 20 * std::log10(0.7 / 0.25), 0.2);
    mConsole->removeView(inputView.get());
    mConsole->removeView(mViews.back().get());
}

} // namespace
