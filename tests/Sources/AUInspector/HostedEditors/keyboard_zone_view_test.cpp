// The keyboard of the MIDI-thru editor: key geometry, the note under a point,
// zone bars and their hit areas, the handles and dragging them, activation.

#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/KeyboardSplitView.h"

#include "Sources/Model/Document/MidiZone.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <vector>

namespace {

using korvo::core::Point;

class Owner : public KeyboardZoneOwner {
public:
    std::shared_ptr<MidiZoneList> zoneList() const override { return zones; }
    void changeZone(std::int64_t index) override { changed.push_back(index); }
    void displayValuesForZoneAtIndex(std::int64_t index) override { shown.push_back(index); }

    std::shared_ptr<MidiZoneList> zones = MidiZoneList::init();
    std::vector<std::int64_t> changed, shown;
};

class KeyboardZones : public korvo::test::OffscreenTest {
protected:
    void SetUp() override
    {
        keyboard.resize(405, 80);
        keyboard.setEditor(&owner);
    }
    void zone(std::int64_t low, std::int64_t high)
    {
        owner.zones->zoneAtIndex(0)->setLowValue(low);
        owner.zones->zoneAtIndex(0)->setHiValue(high);
    }
    // Qt's top-left position of a point of the (unflipped) view.
    QPoint widgetPoint(Point p) const { return keyboard.toWidgetPoint(p).toPoint(); }
    void send(QEvent::Type type, Point p, Qt::MouseButtons buttons)
    {
        const QPointF local = keyboard.toWidgetPoint(p);
        QMouseEvent e(type, local, keyboard.mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
        QApplication::sendEvent(&keyboard, &e);
    }
    void press(Point p) { send(QEvent::MouseButtonPress, p, Qt::LeftButton); }
    void drag(Point p) { send(QEvent::MouseMove, p, Qt::LeftButton); }
    void release(Point p) { send(QEvent::MouseButtonRelease, p, Qt::NoButton); }
    QImage draw() { return korvo::test::render(keyboard); }

    Owner owner;
    KeyboardSplitView keyboard;
};

TEST_F(KeyboardZones, KeyGeometryFollowsTheOctaveTable)
{
    struct Case {
        std::int64_t note;
        double left, right, selection;
        bool sharp;
    } cases[] = {
        {0, 0, 4, 0, false},       {1, 3, 5, 3, true},       {4, 10, 14, 12, false},
        {9, 25, 30, 27, false},    {11, 31, 35, 33, false},  {12, 36, 40, 36, false},
        {61, 183, 185, 183, true}, {127, 380, 384, 381, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(KeyboardSplitView::leftEdgeOfNote(c.note), c.left);
        EXPECT_EQ(KeyboardSplitView::rightEdgeOfNote(c.note), c.right);
        EXPECT_EQ(KeyboardSplitView::leftEdgeOfSelection(c.note), c.selection);
        EXPECT_EQ(KeyboardSplitView::rightEdgeOfSelection(c.note), c.selection + 3.5);
        EXPECT_EQ(KeyboardSplitView::isNoteSharp(c.note), c.sharp);
    }
}

TEST_F(KeyboardZones, TheNoteUnderAPoint)
{
    struct Case {
        double x;
        std::int64_t note;
    } cases[] = {{0, 0}, {9, 0}, {10, 0}, {12.5, 1}, {45, 12}, {388, 126}, {395, 128}, {414, 127}, {500, 127}};
    for (const Case& c : cases)
        EXPECT_EQ(keyboard.noteForLocation({c.x, 30}), c.note) << c.x;
    // In a wider view the keyboard is centred.
    EXPECT_EQ(KeyboardSplitView::noteForLocation(45 + 100, 605), 12);
}

TEST_F(KeyboardZones, ASingleLayerBarIs24PointsHighAndTheActiveZoneHasHandles)
{
    zone(60, 72);
    draw();
    ASSERT_EQ(keyboard.zoneHitAreas().size(), 1u);
    // Active: the hit area spans the bar area, from the zone's selection edges.
    const auto active = keyboard.zoneHitAreas()[0].bounds();
    // The bar area starts at 11 (the block at 0.5, the keys 10.5 further).
    EXPECT_DOUBLE_EQ(active.origin.x, 11 + 180 + 0.5);
    EXPECT_DOUBLE_EQ(active.size.height, 24);
    EXPECT_FALSE(keyboard.startHandlePath().isEmpty());
    EXPECT_FALSE(keyboard.endHandlePath().isEmpty());

    // Inactive, it is a 24-point bar at the bottom of the bar area.
    keyboard.setActiveZoneIndex(-1);
    draw();
    const auto bar = keyboard.zoneHitAreas()[0].bounds();
    EXPECT_DOUBLE_EQ(bar.size.height, 24);
    EXPECT_DOUBLE_EQ(bar.origin.y, 50);
    EXPECT_DOUBLE_EQ(bar.origin.x, 11 + 180);
    EXPECT_DOUBLE_EQ(bar.size.width, 216 + 3.5 - 180);
    EXPECT_TRUE(keyboard.startHandlePath().isEmpty());
}

TEST_F(KeyboardZones, DraggingTheEndHandleEndsTheZoneBeforeTheNoteUnderThePointer)
{
    zone(48, 72);
    draw();
    const Point end = keyboard.endHandlePath().bounds().origin;
    press({end.x + 2, end.y + 2});
    // Note 60 lies at 9 + 180 .. 9 + 183.
    drag({9 + 181, 8});
    EXPECT_EQ(owner.zones->zoneAtIndex(0)->hiValue(), 59);
    drag({0, 8});
    EXPECT_EQ(owner.zones->zoneAtIndex(0)->hiValue(), 0);
    release({0, 8});
    EXPECT_EQ(owner.shown, (std::vector<std::int64_t>{0, 0}));

    zone(48, 72);
    draw();
    const Point start = keyboard.startHandlePath().bounds().origin;
    press({start.x + 2, start.y + 2});
    drag({9 + 37, 8});
    EXPECT_EQ(owner.zones->zoneAtIndex(0)->lowValue(), 12);
    // Past the keyboard's last keys the values pass 127 and are ignored.
    drag({9 + 400, 8});
    EXPECT_EQ(owner.zones->zoneAtIndex(0)->lowValue(), 12);
}

TEST_F(KeyboardZones, ClicksActivateZonesAndOutsideLeavesNone)
{
    zone(60, 72);
    draw();
    press({9 + 200, 60});
    EXPECT_EQ(keyboard.getActiveZoneIndex(), 0);
    EXPECT_EQ(owner.changed, (std::vector<std::int64_t>{0}));
    EXPECT_NEAR(keyboard.colorForLabel("A").alphaF(), 0.75, 0.01);

    press({9 + 20, 60}); // above the keyboard, beside the bar
    EXPECT_EQ(keyboard.getActiveZoneIndex(), -1);
    EXPECT_NEAR(keyboard.colorForLabel("A").alphaF(), 0.5, 0.01);
    draw();
    EXPECT_TRUE(keyboard.startHandlePath().isEmpty());
    EXPECT_TRUE(keyboard.endHandlePath().isEmpty());
    // Pressing a handle's place without an active zone starts no drag.
    drag({9 + 100, 8});
    EXPECT_TRUE(owner.shown.empty());
}

TEST_F(KeyboardZones, AnInvertedZoneTintsBothEndsAndDrawsTwoBars)
{
    zone(72, 48);
    ASSERT_TRUE(owner.zones->zoneAtIndex(0)->isInverted());
    const QImage active = draw();
    korvo::test::saveScreenshot(keyboard, "inverted-active");
    // The tint covers the white keys of both ends, not the middle.
    // Inside the keys of notes 0 (C), 60 (C) and 125 (F).
    const QPoint lowEnd = widgetPoint({11 + 2, 16});
    const QPoint middle = widgetPoint({11 + 180 + 2, 16});
    const QPoint highEnd = widgetPoint({11 + 375 + 3, 16});
    EXPECT_NE(active.pixelColor(lowEnd), QColor(Qt::white));
    EXPECT_EQ(active.pixelColor(middle), QColor(Qt::white));
    EXPECT_NE(active.pixelColor(highEnd), QColor(Qt::white));

    keyboard.setActiveZoneIndex(-1);
    draw();
    ASSERT_EQ(keyboard.zoneHitAreas().size(), 1u);
    const auto& bars = keyboard.zoneHitAreas()[0];
    EXPECT_TRUE(bars.contains({11 + 10, 60}));
    EXPECT_FALSE(bars.contains({11 + 200, 60}));
    EXPECT_TRUE(bars.contains({11 + 300, 60}));
}

TEST_F(KeyboardZones, OverlappingZonesGoOnTwoLayers)
{
    owner.zones->setNumZones(2);
    owner.zones->zoneAtIndex(1)->setLowValue(40);
    keyboard.setActiveZoneIndex(-1);
    draw();
    korvo::test::saveScreenshot(keyboard, "two-layers");
    ASSERT_EQ(keyboard.zoneHitAreas().size(), 2u);
    // 26 points in two layers: bars 12 high, one above the other.
    const auto a = keyboard.zoneHitAreas()[0].bounds();
    const auto b = keyboard.zoneHitAreas()[1].bounds();
    EXPECT_DOUBLE_EQ(a.size.height, 12);
    EXPECT_DOUBLE_EQ(b.size.height, 12);
    EXPECT_DOUBLE_EQ(b.origin.y - a.origin.y, 13);
}

} // namespace
