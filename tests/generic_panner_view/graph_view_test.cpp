// The graph view and its attenuation curve: axes and labels, the plotting
// rectangle, mouse tracking, and the attenuation record and point.
#include "generic_panner_view/KorvoAttenuationView.h"
#include "generic_panner_view/KorvoGraphView.h"

#include "platform/app/NotificationCenter.h"
#include "platform/audiounit/Types.h"
#include "platform/ui/Window.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstring>

using namespace korvo;
using core::Point;

namespace {

class UiGraphView : public test::OffscreenTest {};

std::uint32_t countOf(const std::vector<std::uint8_t>& record)
{
    // The record is a plain byte buffer that starts with a 32-bit count. Copying the bytes avoids
    // relying on alignment, and the record must hold at least 4 of them.
    std::uint32_t n = 0;
    std::memcpy(&n, record.data(), 4);
    return n;
}

// A record of the view's distances with the gains a function gives.
std::vector<std::uint8_t> filled(KorvoAttenuationView& view, float (*gainAt)(float))
{
    // The view supplies the count and the distances, and only the gains are replaced. Pairs of 8
    // bytes follow the 4-byte count, so pair 2 starts at byte 20.
    std::vector<std::uint8_t> record;
    EXPECT_TRUE(view.prepareAttenuationData(record));
    for (std::uint32_t i = 0; i < countOf(record); ++i) {
        au::DistanceAttenuationPair pair;
        std::memcpy(&pair, record.data() + 4 + 8 * i, 8);
        pair.outGain = gainAt(pair.inDistance);
        std::memcpy(record.data() + 4 + 8 * i, &pair, 8);
    }
    return record;
}

} // namespace

TEST_F(UiGraphView, AxesGiveTheirGridValuesAndLabels)
{
    struct Case {
        bool logarithmic;
        double minimum, maximum;
        long base, divisions;
        std::vector<std::string> labels;
    };
    // The linear row steps by a tenth of its range. The logarithmic row spans three decades in
    // three divisions, so each gridline is ten times the one before: 20, 200, 2000, 20000.
    const Case cases[] = {
        {false, 0, 1, 2, 10, {"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1"}},
        {true, 20, 20000, 10, 3, {"20", "200", "2000", "20000"}},
    };
    for (const Case& c : cases) {
        KorvoGraphView graph({{0, 0}, {330, 200}});
        graph.setHorizontalAxisIsLogarithmic(c.logarithmic);
        graph.setLogBase(c.base);
        graph.setXMin(c.minimum, c.maximum);
        graph.setNumVerticalGridlines(c.divisions);
        std::vector<std::string> labels;
        // Both ends count, so there is one more label than there are divisions.
        for (long i = 0; i <= c.divisions; ++i)
            labels.push_back(graph.stringForHorizontalValue(graph.valueAtHorizontalGridIndex(double(i))));
        EXPECT_EQ(labels, c.labels);
        // The last value sits at the right edge of the plotting rectangle.
        EXPECT_NEAR(graph.locationForHorizontalValue(graph.valueAtHorizontalGridIndex(double(c.divisions))),
                    graph.graphFrame().origin.x + graph.graphFrame().size.width, 1e-9);
    }
    // An exact whole number loses its decimal, but 3.999 keeps one after rounding to 4.0, so
    // wholeness is judged before rounding.
    for (auto [value, text] : {std::pair{3.999, "4.0"}, {2.0, "2"}, {0.5, "0.5"}})
        EXPECT_EQ(KorvoGraphView::stringForValue(value), text) << value;
}

TEST_F(UiGraphView, TheRightMarginFollowsTheDivisionsAndTheMouseOnlyInside)
{
    ui::Window window;
    auto* graph = new KorvoGraphView({{0, 0}, {330, 200}}, window.contentView());
    // The margin is half of width / (divisions + 1). With ten divisions that is 330 / 11 / 2 = 15,
    // and with four it is 330 / 5 / 2 = 33.
    EXPECT_DOUBLE_EQ(graph->rightMargin(), 15);
    graph->setNumVerticalGridlines(4);
    EXPECT_DOUBLE_EQ(graph->rightMargin(), 33);
    window.show();

    test::mousePress(*graph, {0.5, 0.5}); // in the margin
    EXPECT_FALSE(graph->isMouseDown());
    // A drag that began in the margin is not tracked, so the edit point keeps its x of 0.
    test::mouseDrag(*graph, {0.5, 199});
    EXPECT_EQ(graph->editPoint().x, 0);
    test::mouseRelease(*graph, {0.5, 199});
    test::mousePress(*graph, {100, 100});
    EXPECT_TRUE(graph->isMouseDown());
    test::mouseDrag(*graph, {120, 90});
    EXPECT_EQ(graph->editPoint().x, 120);
    test::mouseRelease(*graph, {120, 90});
    EXPECT_FALSE(graph->isMouseDown());
}

TEST_F(UiGraphView, TheAttenuationAxisLabelsDistancesByTheirSize)
{
    KorvoAttenuationView view({{0, 0}, {360, 200}});
    // The view is captured by reference, so the second call reads the labels for the new maximum
    // distance.
    auto labels = [&] {
        std::vector<std::string> out;
        for (int i = 0; i <= 5; ++i)
            out.push_back(view.stringForHorizontalValue(view.valueAtHorizontalGridIndex(i)));
        return out;
    };
    // Index 5 is the middle of ten divisions, so the label 500 belongs to an axis that ends at
    // 1000.
    EXPECT_EQ(labels(), (std::vector<std::string>{"0", "100", "200", "300", "400", "500"}));
    view.setMaxDistance(5);
    // Steps are now 0.5. Small distances get two decimals up to 1 and one decimal above it, and a
    // whole 2 stays "2.0", unlike in the plain graph view.
    EXPECT_EQ(labels(), (std::vector<std::string>{"0", "0.50", "1.00", "1.5", "2.0", "2.5"}));
}

TEST_F(UiGraphView, TheRecordHasAPairPer3PointsAndOnlyItsOwnCountIsPlotted)
{
    // Plotting width = width - 32 - right margin (width / 11 / 2).
    KorvoAttenuationView view({{0, 0}, {352, 200}});
    ASSERT_DOUBLE_EQ(view.graphFrame().size.width, 304);
    std::vector<std::uint8_t> record;
    ASSERT_TRUE(view.prepareAttenuationData(record));
    // 304 points at one pair per 3 points give 101 whole pairs; the remaining point adds none.
    EXPECT_EQ(countOf(record), 101u);
    EXPECT_EQ(record.size(), 4u + 8 * 101);

    const auto flat = filled(view, [](float) { return 0.5f; });
    view.plotAttenuationData(flat);
    const int flatPoints = view.curvePointCount();
    // The gain is held at 1 below distance 1, which also avoids dividing by zero at distance 0.
    const auto falling = filled(view, [](float d) { return d < 1 ? 1.0f : 1.0f / d; });
    view.plotAttenuationData(falling);
    EXPECT_GT(view.curvePointCount(), flatPoints);
    // Start, first, last, down and back: a flat curve has only its ends.
    EXPECT_EQ(flatPoints, 5);

    // Only the count is altered, to 7 where the view expects 101; the size and the pairs stay as
    // they were.
    auto other = falling;
    const std::uint32_t wrong = 7;
    std::memcpy(other.data(), &wrong, 4);
    const int before = view.curvePointCount();
    // The flat curve is plotted first so that its 5 points show whether the mismatched record was
    // ignored.
    view.plotAttenuationData(flat);
    view.plotAttenuationData(other);
    EXPECT_EQ(view.curvePointCount(), 5);
    (void)before;

    // 36 - 32 - 36 / 22 leaves about 2.4 points, too few for a single pair. The call fails and
    // also empties the record, which still held 101 pairs.
    KorvoAttenuationView narrow({{0, 0}, {36, 200}});
    EXPECT_FALSE(narrow.prepareAttenuationData(record));
    EXPECT_TRUE(record.empty());
}

TEST_F(UiGraphView, DraggingThePointSetsGainAndDistanceAndADisabledViewIgnoresIt)
{
    ui::Window window;
    window.setTitle("Attenuation");
    auto* view = new KorvoAttenuationView({{0, 0}, {352, 200}}, window.contentView());
    window.setContentSize({352, 200});
    view->move(0, 0);
    window.show();
    int posted = 0;
    // The observer writes to posted by reference, so posted is declared first and outlives it.
    auto seen = app::NotificationCenter::defaultCenter().observe(kAttenuationDataChangedNotification, view,
                                                                 [&](const app::Notification&) { ++posted; });
    const core::Rect f = view->graphFrame();
    test::mousePress(*view, {f.origin.x + 100, f.origin.y + 50});
    // Vertical coordinates grow upwards here, so the added 40 lies above the plot and the gain is
    // held at 1. Across, 152 of 304 points is half of the 1000 axis, or 500; the extra half point
    // does not count.
    test::mouseDrag(*view, {f.origin.x + 152.5, f.origin.y + f.size.height + 40}); // above the top
    EXPECT_EQ(view->gain(), 1.0);
    EXPECT_EQ(view->pointCenter().y, f.origin.y + f.size.height);
    EXPECT_NEAR(view->referenceDistance(), 500, 1e-9);
    test::mouseRelease(*view, {0, 0});
    // The whole gesture posts once, even though the release lies outside the plotting rectangle.
    EXPECT_EQ(posted, 1);

    // The same gesture low in the plot would lower the gain if it were taken, so an unchanged gain
    // and count show that it was ignored.
    view->setEnabled(false);
    test::mousePress(*view, {f.origin.x + 10, f.origin.y + 10});
    test::mouseDrag(*view, {f.origin.x + 20, f.origin.y + 20});
    test::mouseRelease(*view, {f.origin.x + 20, f.origin.y + 20});
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(view->gain(), 1.0);
}
