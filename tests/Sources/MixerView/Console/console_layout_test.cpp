// The console's layout: bus views side by side and the console's width; the
// stacking of a strip's sections and how height changes are shared out.
#include "Sources/MixerView/Console/KRVMixerViewManager.h"
#include "Sources/MixerView/Sections/SectionLayoutManager.h"
#include "platform/core/Log.h"
#include "support/ConsoleTestSupport.h"

#include <gtest/gtest.h>

using consoletest::ConsoleSession;
using korvo::core::Rect;

namespace {

using ConsoleLayoutTest = ConsoleSession;

// A lone strip of sections (no column), stacked from y 4.
struct Strip {
    struct Spec {
        std::int64_t sizing;
        double height;
        double minimum;
        double content;
    };
    explicit Strip(std::vector<Spec> specs) : manager(nullptr)
    {
        for (const Spec& s : specs) {
            auto info = SectionInfo::initWithTitle("S", SectionInfo::inserts, s.height, s.sizing);
            info->setMinHeight(s.minimum);
            auto section = std::make_shared<KRVSectionView>(Rect{{0, 4}, {71, s.height}}, *info, nullptr);
            section->setContentHeight(s.content);
            manager.addSectionView(section);
        }
    }
    std::vector<double> heights() const
    {
        std::vector<double> h;
        for (const auto& s : manager.sections())
            h.push_back(s->height());
        return h;
    }
    bool stacked() const
    {
        double y = 4;
        for (const auto& s : manager.sections()) {
            if (s->frame().origin.y != y)
                return false;
            y += s->height();
        }
        return true;
    }
    // The strip's frame that holds the stack as it was made.
    Rect start() const
    {
        double h = KRVBusView::titleOffset();
        for (const auto& s : manager.sections())
            h += s->height();
        return {{0, 4 - KRVBusView::titleOffset()}, {71, h}};
    }
    SectionLayoutManager manager;
};

// The built-in skin's audio and output strips, and one with two shrinkable
// sections below the flexible one.
const std::vector<Strip::Spec> kAudioStrip = {{SectionInfo::content, 50, 16, 50},
                                              {SectionInfo::flexible, 80, 16, 40},
                                              {SectionInfo::shrinkable, 33, 16, 0},
                                              {SectionInfo::fixed, 72, 72, 0},
                                              {SectionInfo::fixed, 240, 240, 0}};
const std::vector<Strip::Spec> kOutputStrip = {{SectionInfo::flexible, 156, 16, 60},
                                               {SectionInfo::shrinkable, 32, 16, 0},
                                               {SectionInfo::fixed, 240, 240, 0}};
const std::vector<Strip::Spec> kTwoShrinkable = {{SectionInfo::fixed, 40, 40, 0},
                                                 {SectionInfo::flexible, 100, 30, 20},
                                                 {SectionInfo::shrinkable, 60, 20, 0},
                                                 {SectionInfo::fixed, 30, 30, 0},
                                                 {SectionInfo::shrinkable, 50, 10, 0},
                                                 {SectionInfo::fixed, 20, 20, 0}};

} // namespace

TEST(SectionLayout, HeightChangesGoToTheFlexibleSectionAndSqueezeShrinkableOnesBelowIt)
{
    // fixed 50, flexible 100 (min 40, content 30), shrinkable 60 (min 20), fixed 30: 240 + offset 2.
    Strip strip({{SectionInfo::fixed, 50, 50, 0},
                 {SectionInfo::flexible, 100, 40, 30},
                 {SectionInfo::shrinkable, 60, 20, 0},
                 {SectionInfo::fixed, 30, 30, 0}});
    ASSERT_TRUE(strip.stacked());
    const Rect start{{0, 2}, {71, 242}};

    struct Step {
        double height; // of the strip
        std::vector<double> heights;
        std::vector<double> unsqueezed;
    };
    const Step steps[] = {
        {272, {50, 130, 60, 30}, {50, 130, 60, 30}}, // +30 all to the flexible section
        {152, {50, 40, 30, 30}, {50, 40, 60, 30}},   // -120: flexible to its minimum, the shrinkable one squeezed
        {122, {50, 40, 20, 30}, {50, 40, 60, 30}},   // the shrinkable one down to its minimum; fixed ones keep theirs
        // Growth restores the squeezed section first, as far as the strip has
        // room: the stack ran 20 past the strip's bottom.
        {162, {50, 40, 40, 30}, {50, 40, 60, 30}},
        {182, {50, 40, 60, 30}, {50, 40, 60, 30}},
        {192, {50, 50, 60, 30}, {50, 50, 60, 30}},   // then the flexible one grows
    };
    Rect frame = start;
    for (const Step& step : steps) {
        const Rect next{frame.origin, {frame.size.width, step.height}};
        strip.manager.arrangeSectionsInFrame(next, frame);
        frame = next;
        EXPECT_EQ(strip.heights(), step.heights) << step.height;
        std::vector<double> unsqueezed;
        for (const auto& s : strip.manager.sections())
            unsqueezed.push_back(s->nonCollapsedHeight());
        EXPECT_EQ(unsqueezed, step.unsqueezed) << step.height;
    }
    EXPECT_EQ(strip.manager.availableFlexibleSize(), 50 - 30);
}

// Every strip height a strip passes through is forgotten: after any sequence
// of resizes its sections have the frames (and remembered heights) of the same
// strip laid out at the last height from the start. They stay stacked without
// gaps or overlaps, and while the flexible and shrinkable sections can give
// enough, the last one ends at the strip's bottom.
TEST(SectionLayout, AStripMadeShortAndTallAgainLaysOutAsIfMadeAtItsLastHeight)
{
    struct Case {
        const char* name;
        const std::vector<Strip::Spec>* specs;
        std::vector<double> heights; // of the strip, in turn
    };
    const Case cases[] = {
        {"audio 560-230-560", &kAudioStrip, {560, 230, 560}},
        {"audio 560-150-900", &kAudioStrip, {560, 150, 900}},
        {"audio 560-500-560", &kAudioStrip, {560, 500, 560}},
        {"audio 560-400-560", &kAudioStrip, {560, 400, 560}},     // squeezed, not cut off
        {"audio 560-230-405", &kAudioStrip, {560, 230, 405}},     // partly restored
        {"audio 560-300-200-400-230-560", &kAudioStrip, {560, 300, 200, 400, 230, 560}},
        {"audio 560-230, laid out again", &kAudioStrip, {560, 230, 230, 230}},
        {"output 560-230-560", &kOutputStrip, {560, 230, 560}},
        {"output 560-150-900", &kOutputStrip, {560, 150, 900}},
        {"output 560-290-300-310-560", &kOutputStrip, {560, 290, 300, 310, 560}},
        {"two shrinkable 320-170-250", &kTwoShrinkable, {320, 170, 250}}, // both squeezed, one restored
        {"two shrinkable 320-100-210", &kTwoShrinkable, {320, 100, 210}}, // the lower one first
        {"two shrinkable 320-180-170-230-200", &kTwoShrinkable, {320, 180, 170, 230, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strip resized(*c.specs);
        Rect frame = resized.start();
        for (const double h : c.heights) {
            const Rect next{frame.origin, {frame.size.width, h}};
            resized.manager.arrangeSectionsInFrame(next, frame);
            frame = next;
            EXPECT_TRUE(resized.stacked()) << h;
        }
        Strip fresh(*c.specs);
        fresh.manager.arrangeSectionsInFrame(frame, fresh.start());
        const auto& sections = resized.manager.sections();
        ASSERT_EQ(sections.size(), fresh.manager.sections().size());
        bool atMinimum = true; // nothing left to give: the strip is cut off
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const KRVSectionView& s = *sections[i];
            const KRVSectionView& f = *fresh.manager.sections()[i];
            EXPECT_EQ(korvo::core::formatRect(s.frame()), korvo::core::formatRect(f.frame())) << "section " << i;
            EXPECT_EQ(s.nonCollapsedHeight(), f.nonCollapsedHeight()) << "section " << i;
            const std::int64_t option = s.info().sizingOption();
            if ((option == SectionInfo::flexible || option == SectionInfo::shrinkable) &&
                s.height() > s.info().minHeight())
                atMinimum = false;
        }
        const double bottom = sections.back()->frame().origin.y + sections.back()->height();
        if (atMinimum)
            EXPECT_GE(bottom, frame.origin.y + frame.size.height);
        else
            EXPECT_EQ(bottom, frame.origin.y + frame.size.height);
    }
}

TEST(SectionLayout, AShrinkableSectionGrowsIntoTheFlexibleSpare)
{
    Strip strip({{SectionInfo::flexible, 100, 16, 70}, {SectionInfo::shrinkable, 33, 16, 0}});
    KRVSectionView* sends = strip.manager.sections()[1].get();
    strip.manager.growSection(sends, 53);
    EXPECT_EQ(strip.heights(), (std::vector<double>{80, 53}));
    strip.manager.growSection(sends, 83); // only 10 spare left: the flexible section keeps its content
    EXPECT_EQ(strip.heights(), (std::vector<double>{70, 83}));
    strip.manager.growSection(sends, 33);
    EXPECT_EQ(strip.heights(), (std::vector<double>{120, 33}));
    EXPECT_EQ(strip.manager.sections()[0]->frame().origin.y, KRVBusView::titleOffset() + 2);

    korvo::core::LogCapture log;
    strip.manager.growSection(strip.manager.sections()[0].get(), 10);
    EXPECT_TRUE(log.contains("growSection called with a flexible section object. Cannot continue"));
    EXPECT_EQ(strip.heights(), (std::vector<double>{120, 33}));
}

TEST_F(ConsoleLayoutTest, BusViewsStandOnePointApartAndHiddenOnesTakeNoRoom)
{
    MakeMaster({{0, 1}});
    auto one = MakeSourceBus(1, 2);
    auto hidden = MakeSourceBus(1, 2);
    auto two = MakeSourceBus(2, 2);
    auto a = MakeBusView(one.get(), KRVSkin::audioGroup, 500);
    auto h = MakeBusView(hidden.get(), KRVSkin::audioGroup, 500);
    auto b = MakeBusView(two.get(), KRVSkin::audioGroup, 500);
    for (const auto& v : {a, h, b})
        mConsole->addView(v);
    h->setHidden(true);
    mConsole->manager()->arrangeViewsWithResize(true);
    EXPECT_EQ(a->frame().origin.x, 2);
    EXPECT_EQ(b->frame().origin.x, 2 + 71 + 1);
    EXPECT_EQ(h->frame().origin.x, 500);
    // The console: content (hidden views counted) + 5; heights: console - 2 y.
    EXPECT_EQ(mConsole->frame().size.width, mConsole->calculateContentWidth() + 5);
    EXPECT_EQ(a->frame().size.height, 600 - 2 * 2);

    // Hiding a group moves the others but leaves width and heights.
    const double width = mConsole->frame().size.width;
    a->setHidden(true);
    mConsole->manager()->arrangeViewsWithResize(false);
    EXPECT_EQ(b->frame().origin.x, 2);
    EXPECT_EQ(mConsole->frame().size.width, width);
}

TEST_F(ConsoleLayoutTest, AContentSectionThatGrowsMakesItsKindEqualInEveryStrip)
{
    MakeMaster({{0, 1}});
    auto first = MakeSourceBus(1, 2);
    auto second = MakeSourceBus(2, 2);
    auto a = MakeBusView(first.get(), KRVSkin::midiGroup);
    auto b = MakeBusView(second.get(), KRVSkin::auGroup);
    mConsole->addView(a);
    mConsole->addView(b);
    KRVSectionView* source = a->trackViewAtIndex(0)->manager()->sectionWithType(SectionInfo::source);
    ASSERT_EQ(source->info().sizingOption(), SectionInfo::content);
    source->setContentHeight(90);
    for (const auto& view : {a, b})
        for (std::int64_t i = 0; i < view->numTrackViews(); ++i)
            EXPECT_EQ(view->trackViewAtIndex(i)->manager()->sectionWithType(SectionInfo::source)->height(), 90);
}
