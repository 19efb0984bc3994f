// Meter groups: where the volume meters and the grid sit, showing fewer and
// more channels (and what dropped meters keep), clip lights cleared as a row,
// speaker labels, the cached background, and the foldable input meters.
#include "Sources/Model/DataObjects/TrackConfiguration.h"
#include "Sources/MixerView/Meters/KRVMeterGroups.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewContainerView.h"
#include "tests/support/ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using korvo::core::Point;
using korvo::core::Rect;

namespace {

// A strip section whose fill is what lies behind its meters.
class FilledSection : public KRVPseudoViewBase, public KRVBackgroundRendering {
public:
    FilledSection(Rect frame, QColor fill, korvo::ui::View* v) : KRVPseudoViewBase(frame, v), fill_(fill) {}
    void renderBackgroundInRect(korvo::ui::Graphics& g, const Rect& target, const Rect&) override
    {
        g.fillRect(target, fill_);
        ++renders;
    }
    int renders = 0;

private:
    QColor fill_;
};

class MeterGroups : public korvo::test::OffscreenTest {
protected:
    KRVPseudoViewContainerView host{{{0, 0}, {120, 220}}};
    std::shared_ptr<FilledSection> section = std::make_shared<FilledSection>(Rect{{0, 0}, {120, 220}}, QColor(200, 0, 0), &host);
    std::shared_ptr<KRVVolumeMeterGroup> volume(std::int64_t n, bool clip)
    {
        auto g = std::make_shared<KRVVolumeMeterGroup>(Rect{{10, 20}, {90, 171}}, n, clip, &host);
        section->addSubview(g);
        return g;
    }
};

TEST_F(MeterGroups, StereoGeometryAndGridLines)
{
    auto g = volume(2, false);
    ASSERT_EQ(g->maxChannels(), 2);
    EXPECT_EQ(g->meters()[0]->frame(), (Rect{{29, 19}, {6, 164}}));
    EXPECT_EQ(g->meters()[1]->frame(), (Rect{{39, 19}, {6, 164}}));

    // Grid lines below the group's top at the default full end, and raised to +1.73 dB.
    const double atUnity[] = {154.5, 145.5, 133.5, 121.5, 109.5, 97.5, 85.5, 71.5, 58.5, 47.5, 36.5, 24.5, 12.5, -0.5};
    const double raised[] = {155.5, 146.5, 136.5, 125.5, 114.5, 103.5, 92.5, 80.5, 68.5, 58.5, 48.5, 37.5, 26.5, 14.5};
    for (std::size_t i = 0; i < KRVVolumeMeterGroup::gridLevels.size(); ++i)
        EXPECT_DOUBLE_EQ(g->gridLineY(KRVVolumeMeterGroup::gridLevels[i]) - 20, atUnity[i]) << i;
    g->setMaxValue(1.1045);
    for (std::size_t i = 0; i < KRVVolumeMeterGroup::gridLevels.size(); ++i)
        EXPECT_DOUBLE_EQ(g->gridLineY(KRVVolumeMeterGroup::gridLevels[i]) - 20, raised[i]) << i;
    g->setMaxValue(1);

    // The ticks: left of the first meter and in each gap, in black for 0 dB.
    host.addSubview(section);
    const QImage shot = korvo::test::render(host);
    const int y0dB = int(std::floor(g->gridLineY(0)));
    for (int x : {25, 28, 35, 38, 45, 48})
        EXPECT_TRUE(korvo::test::pixelIs(shot, x, y0dB, QColor(0, 0, 0), 30)) << x;
}

TEST_F(MeterGroups, FewerChannelsKeepMetersCleanForLater)
{
    auto g = volume(6, true);
    g->clearMeters(false);
    const double hot[] = {-3, 0.5, -3, 0.5, -3, 0.5, -3, 0.5, -3, 0.5, -3, 0.5, -1, -1}; // one pair too many
    g->updateMeters(hot, 14);
    for (const auto& m : g->meters())
        EXPECT_EQ(m->clipValue(), 1);

    g->setNumChannels(2);
    EXPECT_EQ(g->numChannels(), 2);
    EXPECT_EQ(g->maxChannels(), 6);
    for (std::int64_t k = 2; k < 6; ++k) {
        const auto& m = g->meters()[std::size_t(k)];
        EXPECT_EQ(m->superview(), nullptr);
        EXPECT_FALSE(m->isEnabled()); // emptied
        EXPECT_EQ(m->clipValue(), 0); // no stale clip light for whatever is shown next
    }
    g->setNumChannels(4);
    EXPECT_EQ(g->meters()[3]->superview(), g.get());
    EXPECT_EQ(g->meters()[3]->frame().origin, (Point{10 + 19 + 30, 19}));

    // Dropped for good: out of the list and of the group.
    auto dropped = g->meters()[5];
    g->setMaxNumChannels(3);
    EXPECT_EQ(g->maxChannels(), 3);
    EXPECT_EQ(g->numChannels(), 3);
    EXPECT_EQ(dropped->superview(), nullptr);
}

TEST_F(MeterGroups, OneClickPutsOutTheWholeClipRow)
{
    auto g = volume(2, true);
    g->clearMeters(false);
    const double hot[] = {0.5, 0.5, 0.5, 0.5};
    g->updateMeters(hot, 4);
    const Rect clip = g->meters()[1]->clipRect();
    EXPECT_EQ(g->mouseDownAtPoint({clip.origin.x + 1, clip.origin.y + 1}), g->meters()[1].get());
    EXPECT_EQ(g->meters()[0]->clipValue(), 0);
    EXPECT_EQ(g->meters()[1]->clipValue(), 0);
    EXPECT_EQ(g->mouseDownAtPoint({5, 5}), nullptr);
}

TEST_F(MeterGroups, SurroundLabelsInChannelOrder)
{
    auto g = volume(6, false);
    g->setTrackConfiguration(TrackConfiguration::initWithNumChannels(2));
    EXPECT_TRUE(g->channelLabels().empty());
    g->setTrackConfiguration(MultichannelTrackConfiguration::initWithConfigType(
        speakerConfiguration::surround51, {1, 2, 5, 6, 3, 4}, {0, 1, 4, 5, 2, 3}));
    EXPECT_EQ(g->channelLabels(), (std::vector<korvo::ChannelLabel>{1, 2, 3, 4, 5, 6}));
    struct Case {
        korvo::ChannelLabel label;
        double x;
    };
    for (const Case c : {Case{1, 0}, Case{2, 10}, Case{3, 20}, Case{5, 30}, Case{4, 40}, Case{6, 50}, Case{9, 60},
                         Case{34, 70}, Case{33, 80}, Case{7, 90}, Case{8, 100}, Case{42, 0}})
        EXPECT_EQ(KRVVolumeMeterGroup::labelImageRectForLabel(c.label), (Rect{{c.x, 0}, {10, 7}})) << c.label;
}

TEST_F(MeterGroups, BackgroundCacheHoldsTheStripAndTheWells)
{
    auto g = volume(2, false);
    const korvo::ui::Image& cache = g->backgroundCache();
    EXPECT_EQ(section->renders, 1);
    const QImage pixels = cache.qimage();
    const double scale = double(pixels.width()) / cache.size().width;
    const auto at = [&](double x, double y) { return pixels.pixelColor(int(x * scale), int(y * scale)); };
    EXPECT_EQ(at(5, 50), QColor(200, 0, 0)); // the section's fill
    EXPECT_NE(at(21, 50), QColor(200, 0, 0)); // a well
    g->backgroundCache();
    EXPECT_EQ(section->renders, 1); // kept until something changes
    // Changed many times (a console being laid out moves a group again and
    // again): drawn once, when next used.
    g->setNumChannels(1);
    for (int x = 0; x < 5; ++x)
        g->setFrame({{double(x), 10}, g->frame().size});
    EXPECT_EQ(section->renders, 1);
    g->backgroundCache();
    g->backgroundCache();
    EXPECT_EQ(section->renders, 2);
}

TEST_F(MeterGroups, InputGroupFoldsAndRebuildsItsWell)
{
    auto g = std::make_shared<KRVInputMeterGroup>(Rect{{10, 10}, {60, 14}}, 2, &host);
    section->addSubview(g);
    EXPECT_FALSE(g->metersVisible());
    EXPECT_TRUE(g->meters()[0]->isHidden());
    EXPECT_EQ(g->meters()[1]->frame(), (Rect{{20, 17}, {50, 5}}));

    // The triangle at the top-left corner unfolds it.
    KRVPseudoViewBase* hit = g->mouseDownAtPoint({12, 12});
    ASSERT_NE(hit, nullptr);
    hit->mouseUpAtPoint({12, 12});
    EXPECT_TRUE(g->metersVisible());
    EXPECT_FALSE(g->meters()[0]->isHidden());

    g->setFrame({{10, 10}, {90, 14}});
    EXPECT_EQ(g->meterBackgroundImage().size().width, 80);
    EXPECT_EQ(g->meterBackgroundRect().size.width, 80);
    EXPECT_EQ(g->meters()[0]->frame().size.width, 50);
    g->setHidden(true);
    EXPECT_FALSE(g->metersVisible());
}

} // namespace
