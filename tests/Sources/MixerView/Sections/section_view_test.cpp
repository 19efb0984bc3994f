// The base section of a strip: geometry of its title band, fill and bypass
// button, the content-height protocol, the collapsed look, divider lines and
// the start of a drag.
#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Sections/KRVSectionView.h"
#include "Sources/MixerView/Sections/KRVSourceSectionView.h"
#include "Sources/MixerView/Skin/SectionInfo.h"
#include "Sources/MixerView/Sections/SectionViewTitleRegion.h"
#include "platform/app/NotificationCenter.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Pasteboard.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using korvo::core::Rect;

namespace {

// Builds a section with no owning view (the last argument is null). The frame's height also goes
// into the info, so the two agree at the start. Without an alternate title the info carries none,
// which the collapse test relies on for its plain section.
std::shared_ptr<KRVSectionView> Section(const Rect& frame, std::int64_t sizing,
                                        std::optional<std::string> alternate = std::nullopt)
{
    auto info = SectionInfo::initWithTitle("Inserts", SectionInfo::inserts, frame.size.height, sizing);
    info->setAlternateTitle(std::move(alternate));
    return std::make_shared<KRVSectionView>(frame, *info, nullptr);
}

// Counts the size notices posted for one object while the action runs. Filtering by object keeps
// notices from other sections out of the count.
int SizeNotices(const std::function<void()>& action, const void* object)
{
    int count = 0;
    // The observation is held in a local so that it spans the action. It is declared after the
    // counter it captures by reference, so it is destroyed before it.
    auto observation = korvo::app::NotificationCenter::defaultCenter().observe(
        kSectionSizeChangedNotification, object, [&](const korvo::app::Notification&) { ++count; });
    action();
    return count;
}

} // namespace

TEST(SectionView, TitleBandFillAndBypassButtonFollowTheFrame)
{
    // The expected numbers come from the frame. The title band is inset by 2 on each side (71 - 4
    // = 67) and is 14 high. The fill is inset by 1 and starts one unit below the band, at 20 + 14
    // + 1 = 35, which leaves 100 - 15 = 85 of height.
    auto section = Section({{10, 20}, {71, 100}}, SectionInfo::flexible);
    EXPECT_EQ(section->titleRegion()->frame(), (Rect{{12, 20}, {67, 14}}));
    EXPECT_EQ(section->backgroundRenderer()->frame(), (Rect{{11, 35}, {69, 85}}));
    EXPECT_EQ(section->title(), "Inserts");

    section->setHasSectionBypassButton(true);
    ASSERT_NE(section->bypassButton(), nullptr);
    // The button hangs from the bottom edge, not from the title: 108 + 11 = 119, one unit above
    // the frame's bottom at 120.
    EXPECT_EQ(section->bypassButton()->frame(), (Rect{{12, 108}, {13, 11}}));
    EXPECT_EQ(section->bypassButton()->label(), "B");

    // Origin, width and height all change at once, so a part that followed only one of them would
    // show. The button moves to 88 because the bottom is now at 100.
    section->setFrame({{30, 40}, {81, 60}});
    EXPECT_EQ(section->bypassButton()->frame(), (Rect{{32, 88}, {13, 11}}));
    EXPECT_EQ(section->titleRegion()->frame(), (Rect{{32, 40}, {77, 14}}));
    EXPECT_EQ(section->backgroundRenderer()->frame(), (Rect{{31, 55}, {79, 45}}));

    section->setHasSectionBypassButton(false);
    EXPECT_EQ(section->bypassButton(), nullptr);
    EXPECT_EQ(section->numSubviews(), 1); // the fill only
}

TEST(SectionView, SqueezedFramesKeepTheNonCollapsedHeight)
{
    auto section = Section({{0, 0}, {71, 100}}, SectionInfo::shrinkable);
    // A collapsed frame squeezes the section to 40 but leaves the remembered height at 100,
    // whereas the plain setFrame further down replaces the remembered height with 50.
    section->setCollapsedFrame({{0, 0}, {71, 40}});
    EXPECT_EQ(section->height(), 40);
    EXPECT_EQ(section->nonCollapsedHeight(), 100);
    section->setFrame({{0, 0}, {71, 50}});
    EXPECT_EQ(section->nonCollapsedHeight(), 50);
}

TEST(SectionView, OnlyNonFixedSectionsAnnounceANewContentHeight)
{
    struct Case {
        std::int64_t sizing;
        std::vector<double> heights;
        int notices;
    };
    // A notice goes out only when the height differs from the one held, which starts at 0. So 10,
    // 20, 20 gives two notices, and a first height of 0 gives none.
    const Case cases[] = {
        {SectionInfo::fixed, {10, 20, 30}, 0},
        {SectionInfo::content, {10, 10}, 1},
        {SectionInfo::flexible, {10, 20, 20}, 2},
        {SectionInfo::shrinkable, {0}, 0}, // equal to the start value
    };
    for (const Case& c : cases) {
        // Each case gets a new section, so its content height starts from 0 again and no height
        // carries over from the case before.
        auto section = Section({{0, 0}, {71, 100}}, c.sizing);
        const int notices = SizeNotices(
            [&] {
                for (double h : c.heights)
                    section->setContentHeight(h);
            },
            section.get());
        EXPECT_EQ(notices, c.notices) << "sizing " << c.sizing;
        // A fixed section does not just stay silent: it ignores the heights altogether, and its
        // content height is still 0 after three calls.
        EXPECT_EQ(section->contentHeight(), c.sizing == SectionInfo::fixed ? 0 : c.heights.back());
    }
}

TEST(SectionView, CollapsingShowsTheShortTitleAndNarrowsTheSection)
{
    auto section = Section({{0, 0}, {71, 100}}, SectionInfo::flexible, "Ins");
    section->setHasSectionBypassButton(true);
    section->setCollapsed(true);
    EXPECT_EQ(section->title(), "Ins");
    // Only the width changes, from 71 to 25. The section has to remember the old width itself,
    // since expanding is given no frame to return to.
    EXPECT_EQ(section->frame().size, (korvo::core::Size{25, 100}));
    EXPECT_TRUE(section->bypassButton()->isHidden());
    section->setCollapsed(false);
    EXPECT_EQ(section->title(), "Inserts");
    EXPECT_EQ(section->frame().size.width, 71);
    EXPECT_FALSE(section->bypassButton()->isHidden());

    // With no alternate title there is nothing shorter to show, so the collapsed section keeps its
    // main title.
    auto plain = Section({{0, 0}, {71, 100}}, SectionInfo::flexible);
    plain->setCollapsed(true);
    EXPECT_EQ(plain->title(), "Inserts");
}

TEST(SectionView, EnablingAPlainSectionChangesNothingAndHidingReachesTheTitle)
{
    auto section = Section({{0, 0}, {71, 100}}, SectionInfo::flexible);
    // The base section has no disabled state: the call is accepted and the section still reports
    // itself enabled.
    section->setEnabled(false);
    EXPECT_TRUE(section->isEnabled());
    section->setHidden(true);
    EXPECT_TRUE(section->isHidden());
    EXPECT_TRUE(section->titleRegion()->isHidden());
}

TEST(SectionView, TheLineUnderTheTitleIsDrawnWithoutTheTopDivider)
{
    auto section = Section({{0, 0}, {60, 40}}, SectionInfo::flexible);
    // The title is emptied so that no glyph can cover the pixels sampled in the band.
    section->setTitle("");
    // Each call paints onto a fresh white image, so a later change of font colour or divider shows
    // without traces of an earlier drawing. Antialiasing is off so that a thin line fills its
    // pixel row instead of blending into the neighbours.
    auto draw = [&] {
        QImage image(60, 40, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        korvo::ui::Graphics g(painter, 40, true);
        g.setAntialiasing(false);
        section->drawRect(g, {{0, 0}, {60, 40}});
        return image;
    };
    const QColor white(Qt::white);
    // This picture is kept for the comparison at the end. Black at 0.2 over white gives 255 * 0.8
    // = 204, the grey expected inside the band.
    QImage with = draw();
    EXPECT_NE(with.pixelColor(30, 0), white);  // top divider
    EXPECT_NE(with.pixelColor(30, 14), white); // under the title band
    // Behind a light title the band takes the body's veil (black at 0.2), so
    // that the title reads on the bus colour; behind a dark one it is bare.
    EXPECT_TRUE(korvo::test::pixelIs(with, 30, 7, QColor(204, 204, 204), 1));
    section->titleRegion()->setFontColor(korvo::core::colors::black());
    EXPECT_EQ(draw().pixelColor(30, 7), white);

    section->setHasTopDivider(false);
    QImage without = draw();
    EXPECT_EQ(without.pixelColor(30, 0), white);
    // The font colour has changed since the first picture too, so this also holds the line under
    // the band to the same colour with a light or a dark title.
    EXPECT_EQ(without.pixelColor(30, 14), with.pixelColor(30, 14));
}

namespace {

// A section whose consent to a drag can be switched. It fills the pasteboard even when it refuses,
// so the test shows that the returned value decides, not the pasteboard's contents.
class DraggableSection : public KRVSectionView {
public:
    using KRVSectionView::KRVSectionView;
    bool agree = false;
    int cleanups = 0;
    bool prepareForDragWithPasteboard(korvo::ui::Pasteboard& pb, void*) override
    {
        pb.declareTypes({"Test"});
        pb.setString("Test", "section");
        return agree;
    }
    std::optional<korvo::ui::Image> createDragImage() override
    {
        // The height of 30 matters: it enters the start point that the drag test expects.
        return korvo::ui::Image::blank({71, 30});
    }
    void performPostDragCleanupWithUserData(void*) override { ++cleanups; }
};

} // namespace

TEST(SectionView, ADragRunsOnlyWhenTheSectionPreparedThePasteboard)
{
    auto info = SectionInfo::initWithTitle("Source", SectionInfo::source, 50, SectionInfo::fixed);
    DraggableSection section({{10, 20}, {71, 50}}, *info, nullptr);
    int drags = 0;
    korvo::core::Point start;
    std::string carried;
    // The runner is set on the class, not on one section, and captures locals of this test by
    // reference. It must be cleared before the test returns, or a later drag would call into dead
    // variables.
    KRVSectionView::setDragRunnerForTesting([&](const korvo::ui::Image&, korvo::core::Point at,
                                                korvo::ui::Pasteboard& pb) {
        ++drags;
        start = at;
        carried = pb.string("Test").value_or("");
    });

    section.initiateDragAtPoint({40, 40});
    EXPECT_EQ(drags, 0);
    // A refused drag skips the cleanup as well, so cleanup pairs with drags that ran, not with
    // attempts.
    EXPECT_EQ(section.cleanups, 0);

    section.agree = true;
    section.initiateDragAtPoint({40, 40});
    EXPECT_EQ(drags, 1);
    EXPECT_EQ(section.cleanups, 1);
    // The start comes from the section's frame and not from the point passed in: x is the frame's
    // 10 and y is 20 + 30 + 14 = 64, although the drag was begun at 40, 40.
    EXPECT_EQ(start, (korvo::core::Point{10, 20 + 30 + 14})); // image height + title height below the top
    EXPECT_EQ(carried, "section");
    KRVSectionView::setDragRunnerForTesting(nullptr);
}

// Collapsing a source section used to put the section's alternate title (and,
// expanded again, its own title) in place of the strip's name.
TEST(SectionView, CollapsingASourceSectionKeepsItsTrackNameTitle)
{
    auto info = SectionInfo::initWithTitle("Source", SectionInfo::source, 50, SectionInfo::content);
    // Both the info's title and its alternate differ from the strip's name, so either one leaking
    // into the title would be noticed.
    info->setAlternateTitle("Src");
    auto source = std::make_shared<KRVSourceSectionView>(Rect{{0, 0}, {71, 50}}, *info, nullptr);
    source->setTitle("Vocal"); // the strip's name
    // The second collapse checks that a round trip through the expanded state has not changed
    // which title is kept.
    for (const bool collapsed : {true, false, true}) {
        source->setCollapsed(collapsed);
        EXPECT_EQ(source->title(), "Vocal") << collapsed;
        EXPECT_EQ(source->frame().size.width, collapsed ? 25 : 71);
    }
}
