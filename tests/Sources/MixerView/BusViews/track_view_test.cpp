// Strip columns: their widths by channel count and collapse, their place in
// the bus, the section class chosen for each skin entry, the routing of strip
// actions to sections, source spanning, hiding and renaming.
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Sections/SectionLayoutManager.h"
#include "support/ConsoleTestSupport.h"

#include <gtest/gtest.h>

using consoletest::ConsoleSession;
using consoletest::ScopedSectionClasses;
using korvo::core::Rect;

namespace {

using TrackViewTest = ConsoleSession;

// Gives consecutive channel numbers: Channels(6, 2) is {6, 7}, and a count of 0 gives an empty
// list.
std::vector<std::int64_t> Channels(std::int64_t first, std::int64_t count)
{
    std::vector<std::int64_t> channels;
    for (std::int64_t i = 0; i < count; ++i)
        channels.push_back(first + i);
    return channels;
}

} // namespace

TEST_F(TrackViewTest, WidthsFollowTheWidestOutputAndTheStripsOwnChannels)
{
    struct Case {
        std::vector<std::vector<std::int64_t>> outputs;
        double inputWidth;
        std::vector<double> outputWidths;
    };
    // The widths fit 51 points plus 10 for each channel: 2 give 71, 3 give 81, 6 give 111 and 8
    // give 131. A source strip follows the widest output, so outputs of 6 and 2 channels make it
    // 111, while each output strip follows its own count.
    const Case cases[] = {
        {{Channels(0, 2)}, 71, {71}},
        {{Channels(0, 8)}, 131, {131}},
        {{Channels(0, 6), Channels(6, 2)}, 111, {111, 71}},
        {{Channels(0, 2), Channels(2, 3)}, 81, {71, 81}},
    };
    for (const Case& c : cases) {
        // Views go before the buses whose tracks they show, and both go before the next master is
        // made.
        mViews.clear();
        mBuses.clear();
        MakeMaster(c.outputs);
        auto bus = MakeSourceBus(1, 2);
        auto input = MakeBusView(bus.get(), KRVSkin::audioGroup);
        EXPECT_EQ(input->trackViewAtIndex(0)->requiredWidth(), c.inputWidth);
        auto output = MakeBusView(mMaster.get(), KRVSkin::outputGroup, 400);
        ASSERT_EQ(output->numTrackViews(), std::int64_t(c.outputWidths.size()));
        for (std::size_t i = 0; i < c.outputWidths.size(); ++i)
            EXPECT_EQ(output->trackViewAtIndex(std::int64_t(i))->requiredWidth(), c.outputWidths[i]) << i;
    }
}

TEST_F(TrackViewTest, ColumnsOverlapByOnePointAndCollapseToTwentyFive)
{
    MakeMaster({Channels(0, 2)});
    auto bus = MakeSourceBus(3, 2);
    // A new column placed by hand: column 1 of the bus starts at x + W - 1.
    auto view = MakeBusView(bus.get(), KRVSkin::audioGroup, 100);
    KRVTrackView second(bus->trackAtIndex(1).get(), view.get(), 1);
    // The view starts at 100 and a stereo column is 71 wide, so the next one starts at 170. The
    // one point taken off makes neighbouring columns share an edge.
    EXPECT_EQ(second.frame().origin.x, 100 + 71 - 1);
    EXPECT_EQ(second.frame().size.height, view->frame().size.height);

    KRVTrackView* column = view->trackViewAtIndex(1);
    // Kept from before the collapse, because only the width may change: both size checks expect
    // this same height.
    const double height = column->frame().size.height;
    column->setCollapsed(true);
    EXPECT_EQ(column->frame().size, (korvo::core::Size{25, height}));
    // The sections must shrink with their column, or they would reach into the next one.
    for (const auto& section : column->sections())
        EXPECT_EQ(section->frame().size.width, 25);
    column->setCollapsed(false);
    EXPECT_EQ(column->frame().size, (korvo::core::Size{71, height}));
}

TEST_F(TrackViewTest, ANewColumnOnAWideOutputStartsWiderUntilTheBusLaysItOut)
{
    MakeMaster({Channels(0, 6)});
    auto bus = MakeSourceBus(2, 2);
    auto view = MakeBusView(bus.get(), KRVSkin::audioGroup, 100);
    auto column = std::make_shared<KRVTrackView>(bus->trackAtIndex(1).get(), view.get(), 1);
    EXPECT_EQ(column->requiredWidth(), 111);
    // The required width for six channels is 111, but the new frame is 32 wider, at 143. The
    // origin ignores that extra and is 100 + 111 - 1 = 210.
    EXPECT_EQ(column->frame().size.width, 111 + 32);
    EXPECT_EQ(column->frame().origin.x, 100 + 111 - 1); // from the required width
    // Laying out the bus brings its columns to the required width; the check reads the column the
    // view itself holds.
    view->adjustTracks();
    EXPECT_EQ(view->trackViewAtIndex(1)->frame().size.width, 111);
}

TEST_F(TrackViewTest, SectionClassesComeFromTheTypeAndGroupTable)
{
    struct Case {
        std::int64_t type;
        std::int64_t group;
        const char* name;
    };
    // Group 5 for a source and group 0 for a volume have no class of their own and get the general
    // one of their type. The unknown type 7 ends at the plain section class.
    const Case cases[] = {
        {SectionInfo::source, KRVSkin::audioGroup, "KRVAudioSourceView"},
        {SectionInfo::source, KRVSkin::midiGroup, "KRVMIDISourceView"},
        {SectionInfo::source, KRVSkin::auGroup, "KRVAUSourceView"},
        {SectionInfo::source, KRVSkin::chainGroup, "KRVChainSourceView"},
        {SectionInfo::source, KRVSkin::sendGroup, "KRVSendSourceView"},
        {SectionInfo::source, KRVSkin::outputGroup, "KRVOutputSourceView"},
        {SectionInfo::source, 5, "KRVSourceSectionView"},
        {SectionInfo::inserts, KRVSkin::outputGroup, "KRVInsertsSectionView"},
        {SectionInfo::sends, KRVSkin::midiGroup, "KRVSendSectionView"},
        {SectionInfo::panner, KRVSkin::sendGroup, "KRVPannerSectionView"},
        {SectionInfo::volume, KRVSkin::chainGroup, "KRVInputVolumeSectionView"},
        {SectionInfo::volume, KRVSkin::sendGroup, "KRVSendVolumeSectionView"},
        {SectionInfo::volume, KRVSkin::outputGroup, "KRVOutputVolumeSectionView"},
        {SectionInfo::volume, 0, "KRVVolumeSectionView"},
        {7, KRVSkin::audioGroup, "KRVSectionView"},
    };
    for (const Case& c : cases) {
        // Title, height and resizing stay the same in each case, so the expected name can depend
        // only on the type and the group.
        auto info = SectionInfo::initWithTitle("T", c.type, 50, SectionInfo::fixed);
        EXPECT_EQ(KRVTrackView::sectionClassForInfo(*info, c.group), c.name) << c.type << "/" << c.group;
    }
}

namespace {

// A source section that records what the column told it.
class RecordingSource : public KRVSectionView {
public:
    using KRVSectionView::KRVSectionView;
    bool spansBus() const override { return spans; }
    // The value is stored and given back by spansBus(), so layout code that asks the section sees
    // what the column told it.
    void setSpansBus(bool s) override { spans = s; }
    void setDrawsTitleOnly(bool t) override { titleOnly = t; }
    bool spans = false;
    bool titleOnly = false;
};

// A section that shows every strip action on one control.
class ActionSection : public KRVSectionView {
public:
    // The section owns a single button and returns it for each action number, so a test can tell
    // from the pointer which section an action was sent to.
    ActionSection(const Rect& f, const SectionInfo& i, KRVTrackView* o)
        : KRVSectionView(f, i, o), control(std::make_shared<KRVToggleButton>(f, nullptr))
    {
    }
    KRVPseudoViewBase* viewHandlingAction(std::uint32_t) override { return control.get(); }
    std::shared_ptr<KRVToggleButton> control;
};

} // namespace

TEST_F(TrackViewTest, RegisteredClassesBuildTheSectionsAndUnknownOnesFallBackToTheirBase)
{
    // (The sources of other suites' consoles stay out: each kind falls back here.)
    ScopedSectionClasses classes({{"KRVSourceSectionView", makeSection<RecordingSource>},
                                  {"KRVMIDISourceView", nullptr},
                                  {"KRVAUSourceView", nullptr},
                                  {"KRVInputSourceView", nullptr},
                                  {"KRVAudioSourceView", nullptr}});
    MakeMaster({Channels(0, 2)});
    auto bus = MakeSourceBus(3, 2);
    auto view = MakeBusView(bus.get(), KRVSkin::midiGroup);
    ASSERT_EQ(view->numTrackViews(), 3);
    for (std::int64_t i = 0; i < 3; ++i) {
        auto* source = dynamic_cast<RecordingSource*>(view->trackViewAtIndex(i)->manager()->sectionWithType(0));
        ASSERT_NE(source, nullptr) << "KRVMIDISourceView falls back to the registered source class";
        // Only the first column's source spans the bus. The others are told to draw just their
        // title, so the two flags are opposite in each column.
        EXPECT_EQ(source->spans, i == 0) << i;
        EXPECT_EQ(source->titleOnly, i != 0) << i;
    }
    // The spanning source is as wide as the bus, the others as their column.
    EXPECT_EQ(view->trackViewAtIndex(0)->sections().front()->frame().size.width, view->frame().size.width);
    // 71 is the stereo column width, so a source that does not span keeps to its own column.
    EXPECT_EQ(view->trackViewAtIndex(1)->sections().front()->frame().size.width, 71);

    // The same bus shown in the audio group: neither flag is set there, so spanning depends on the
    // view's group and not on the bus.
    auto audio = MakeBusView(bus.get(), KRVSkin::audioGroup);
    for (std::int64_t i = 0; i < 3; ++i) {
        auto* source = dynamic_cast<RecordingSource*>(audio->trackViewAtIndex(i)->manager()->sectionWithType(0));
        ASSERT_NE(source, nullptr);
        EXPECT_FALSE(source->spans || source->titleOnly);
    }
    // A name without a registered class, nor a registered base, makes a plain section.
    auto odd = SectionInfo::initWithTitle("Odd", 9, 20, SectionInfo::fixed);
    audio->trackViewAtIndex(0)->addSectionWithInfo(*odd);
    const auto& sections = audio->trackViewAtIndex(0)->sections();
    // Five sections came from the skin and the added one is the sixth, at the end.
    ASSERT_EQ(sections.size(), 6u);
    // Compares the exact type, since a cast to the base class would also accept a derived section.
    EXPECT_EQ(typeid(*sections.back()), typeid(KRVSectionView));
    EXPECT_EQ(sections.back()->title(), "Odd");
}

TEST_F(TrackViewTest, SectionsStackBelowTheBusTitleInSkinOrder)
{
    MakeMaster({Channels(0, 2)});
    auto bus = MakeSourceBus(1, 2);
    auto view = MakeBusView(bus.get(), KRVSkin::audioGroup);
    const auto& sections = view->trackViewAtIndex(0)->sections();
    const auto list = KRVSkin::defaultSkin()->sectionInfoListForGroup(KRVSkin::audioGroup);
    ASSERT_EQ(sections.size(), list->size());
    // The first section starts below the bus title, and each later one starts where the one before
    // it ends. The running y therefore checks for gaps and overlaps as well as order.
    double y = view->frame().origin.y + KRVBusView::titleOffset();
    double total = KRVBusView::titleOffset();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(sections[i]->type(), (*list)[i]->type());
        EXPECT_EQ(sections[i]->frame().origin.y, y) << i;
        y += sections[i]->height();
        // Starts from the title's height too, so the sum can be compared with the full height of
        // the view.
        total += sections[i]->height();
    }
    // The flexible section took what the column has beyond the skin's heights.
    EXPECT_EQ(total, view->frame().size.height);
}

TEST_F(TrackViewTest, StripActionsReachTheVolumeAndPannerSections)
{
    // Only the two general classes are registered. The input volume class is masked with null, so
    // the audio strip's volume section falls back to the recording one.
    ScopedSectionClasses classes({{"KRVVolumeSectionView", makeSection<ActionSection>},
                                  {"KRVPannerSectionView", makeSection<ActionSection>},
                                  {"KRVInputVolumeSectionView", nullptr}});
    MakeMaster({Channels(0, 2)});
    auto bus = MakeSourceBus(1, 2);
    auto view = MakeBusView(bus.get(), KRVSkin::audioGroup);
    KRVTrackView* column = view->trackViewAtIndex(0);
    auto* volume = dynamic_cast<ActionSection*>(column->manager()->sectionWithType(SectionInfo::volume));
    auto* panner = dynamic_cast<ActionSection*>(column->manager()->sectionWithType(SectionInfo::panner));
    ASSERT_TRUE(volume && panner);
    // These numbers go to the volume section, and 2, 11 and 12 to the panner. The rest, among them
    // the gaps 3, 4, 9 and 10 and the far value 1000, must give null and not a default section.
    for (std::uint32_t action : {1u, 5u, 6u, 7u, 8u})
        EXPECT_EQ(column->viewHandlingAction(action), volume->control.get()) << action;
    for (std::uint32_t action : {2u, 11u, 12u})
        EXPECT_EQ(column->viewHandlingAction(action), panner->control.get()) << action;
    for (std::uint32_t action : {0u, 3u, 4u, 9u, 10u, 13u, 1000u})
        EXPECT_EQ(column->viewHandlingAction(action), nullptr) << action;
}

TEST_F(TrackViewTest, HidingAlwaysAnnouncesItselfAndReachesTheSections)
{
    MakeMaster({Channels(0, 2)});
    auto bus = MakeSourceBus(1, 2);
    auto view = MakeBusView(bus.get(), KRVSkin::audioGroup);
    KRVTrackView* column = view->trackViewAtIndex(0);
    bustest::NotificationLog log({std::string(kTrackHiddenStateChangedNotification)});
    column->setHidden(true);
    // The second call changes nothing but still has to post, so two notifications are expected.
    // Listeners cannot take one as proof that the state changed.
    column->setHidden(true);
    EXPECT_EQ(log.count(std::string(kTrackHiddenStateChangedNotification)), 2u);
    EXPECT_EQ(log.entries().front().object, column);
    // The hidden state is passed down to each section, not just kept by the column.
    for (const auto& section : column->sections())
        EXPECT_TRUE(section->isHidden());

    column->setEnabled(false);
    EXPECT_FALSE(column->isEnabled());
}

TEST_F(TrackViewTest, RenamingTheReturnTrackOfASendBusRenamesTheBus)
{
    MakeMaster({Channels(0, 2)});
    auto send = SendBus::initWithNumChannels(2, mMaster.get());
    ASSERT_TRUE(send);
    mBuses.push_back(send);
    auto sendView = MakeBusView(send.get(), KRVSkin::sendGroup);
    ASSERT_EQ(sendView->numTrackViews(), 1);
    // The name is set through the column and has to arrive in two places: the send bus itself and
    // the title of the column's source section.
    sendView->trackViewAtIndex(0)->setTrackNameAndLabel("Hall");
    EXPECT_EQ(send->name(), "Hall");
    EXPECT_EQ(sendView->trackViewAtIndex(0)->manager()->sectionWithType(0)->title(), "Hall");

    auto bus = MakeSourceBus(1, 2);
    // A source bus gets its own name first, so the check can show that renaming its track changes
    // the track alone.
    bus->setName("Keys");
    auto view = MakeBusView(bus.get(), KRVSkin::audioGroup);
    view->trackViewAtIndex(0)->setTrackName("Left hand");
    EXPECT_EQ(bus->name(), "Keys");
    EXPECT_EQ(view->trackViewAtIndex(0)->trackName(), "Left hand");
}
