// The output cells: which cell a press hits in either layout, what a press
// does to the routing (the protected last output, adding an output, learn,
// engine refusals), sizing and the drawn cells.
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "Sources/MixerView/Controls/KRVButtonBase.h"
#include "Sources/Model/DataObjects/Track.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewContainerView.h"
#include "Sources/MixerView/PanAndVolume/KRVOutputButtonGroup.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/UserDefaults.h"
#include "platform/ui/Events.h"
#include "tests/support/ui/UiTestSupport.h"

#include <gtest/gtest.h>

using korvo::core::Point;
using korvo::core::Rect;

namespace {

// A track routed to some of n outputs.
class FakeRouting : public KRVOutputRouting {
public:
    // Every output gets its own track, so a notification's object can be matched to an output by
    // pointer. All outputs start unrouted, and a test that needs a lit cell sets inUse itself.
    explicit FakeRouting(std::size_t outputs) : inUse(outputs, false)
    {
        for (std::size_t i = 0; i < outputs; ++i)
            tracks.push_back(std::make_shared<Track>(nullptr));
    }
    std::vector<Track*> outputTracks() const override
    {
        std::vector<Track*> t;
        for (const auto& track : tracks)
            t.push_back(track.get());
        return t;
    }
    // An index past the last output reads as not in use instead of running off the vector.
    // setOutputAssignment has no such bound, so it must be given an existing output.
    bool isOutputInUse(std::uint32_t output) const override { return output < inUse.size() && inUse[output]; }
    std::int64_t numOutputBusesInUse() const override { return std::count(inUse.begin(), inUse.end(), true); }
    std::int64_t maxOutputBusInUse() const override
    {
        for (std::size_t i = 0; i < inUse.size(); ++i)
            if (inUse[i])
                return std::int64_t(i);
        return -1;
    }
    // A refusal returns a nonzero status before inUse is touched, so the routing a test reads
    // afterwards is still the one from before the press.
    korvo::Status setOutputAssignment(std::uint32_t output, bool assigned) override
    {
        if (refuse)
            return -10851;
        inUse[output] = assigned;
        return 0;
    }
    void dirtyDocument() override { ++dirtied; }

    // The tracks are owned here. outputTracks() hands out raw pointers that are valid only as long
    // as this routing lives.
    std::vector<std::shared_ptr<Track>> tracks;
    std::vector<bool> inUse;
    bool refuse = false;
    int dirtied = 0;
};

// Stands in for the volume section around the cells: it records each call from the group and acts
// on none. A learn is stored as 10000 plus the cell, so cell 3 gives 10003.
class Section : public KRVOutputButtonGroupSupervisor {
public:
    void beginHotMap(KRVOutputButtonGroup& g) override { learnEvents.push_back(10000 + g.lastHotMappedCell()); }
    void updateControlStateForAction(std::uint32_t action, KRVPseudoViewBase*) override { actions.push_back(action); }
    void updateOutputPopup() override { ++popupUpdates; }
    void updateMeterDisplay() override { ++meterUpdates; }
    std::vector<std::int64_t> learnEvents;
    std::vector<std::uint32_t> actions;
    int popupUpdates = 0, meterUpdates = 0;
};

class OutputCells : public korvo::test::OffscreenTest {
protected:
    void SetUp() override
    {
        // The learn modifier is read from a preference, so it is set here to make a command press
        // start a learn and a plain press toggle.
        korvo::app::UserDefaults::standard().setInteger(korvo::prefkey::kMIDIHotMapKeyModifier, korvo::ui::modifier::command);
        korvo::app::NotificationCenter::defaultCenter().addObserver(
            this, modelnotification::kTrackNeedsUpdate, nullptr,
            [this](const korvo::app::Notification& n) { notified.push_back(static_cast<const Track*>(n.object)); });
    }
    void TearDown() override
    {
        // The observer's lambda captures this fixture and the centre is shared by the whole
        // process, so it has to be removed before the fixture goes away.
        korvo::app::NotificationCenter::defaultCenter().removeObserver(this);
        OffscreenTest::TearDown();
    }
    // The group takes ownership of the routing, and the fixture keeps only a raw pointer for
    // setting and reading it. That pointer refers to the group made last and must not be used once
    // that group is gone.
    std::shared_ptr<KRVOutputButtonGroup> make(std::string_view orientation, std::size_t outputs, std::int64_t cells)
    {
        auto group = std::make_shared<KRVOutputButtonGroup>(Rect{{10, 10}, {10, 14}}, orientation, nullptr, &host);
        auto r = std::make_unique<FakeRouting>(outputs);
        routing = r.get();
        group->setRouting(std::move(r));
        group->setSupervisor(&section);
        group->setCellCount(cells);
        host.addSubview(group);
        return group;
    }
    // Sends a full click through the host, as a user's would go, and returns the view that took
    // the press. The view is read between down and up, while the press is still being tracked.
    KRVPseudoViewBase* press(Point p, std::uint32_t modifiers = 0)
    {
        korvo::ui::MouseEvent e;
        e.location = p;
        e.modifierFlags = modifiers;
        host.mouseDown(e);
        KRVPseudoViewBase* hit = host.activeSubview();
        host.mouseUp(e);
        return hit;
    }
    KRVPseudoViewContainerView host{{{0, 0}, {80, 200}}};
    FakeRouting* routing = nullptr;
    Section section;
    std::vector<const Track*> notified;
};

TEST_F(OutputCells, HitTestsInBothLayouts)
{
    struct Case {
        const char* orientation;
        std::size_t outputs;
        Point p;
        std::int64_t cell;
    };
    // Vertical cells at (10, 10 + 14i, 10, 14); horizontal squares at (10 + 6i, 10 / 16, 5, 5).
    const Case cases[] = {
        {"VerticalOrientation", 4, {10, 10}, 0},      // top-left corner is in
        {"VerticalOrientation", 4, {19.9, 23.9}, 0},
        {"VerticalOrientation", 4, {15, 24}, 1},      // the bottom edge belongs to the next cell
        {"VerticalOrientation", 4, {15, 53}, 3},
        {"VerticalOrientation", 2, {15, 40}, -1},     // a cell without output
        {"HorizontalOrientation", 6, {11, 11}, 0},
        {"HorizontalOrientation", 6, {17, 11}, 1},
        {"HorizontalOrientation", 6, {15.5, 11}, -1}, // the gap between two squares
        {"HorizontalOrientation", 6, {17, 17}, 5},    // second row
        {"HorizontalOrientation", 3, {11, 17}, -1},   // no second row with 3 outputs
        {"HorizontalOrientation", 3, {29, 11}, -1},   // an empty box
    };
    // The cell count passed is 4 each time while the outputs vary, and the outputs decide what can
    // be hit. Vertically, y 40 falls in cell (40 - 10) / 14 = 2, which two outputs don't reach, so
    // -1. Horizontally there are four squares a row: (17, 17) is column 1 of the second row, 4 + 1
    // = 5.
    for (const Case& c : cases) {
        auto group = make(c.orientation, c.outputs, 4);
        EXPECT_EQ(group->cellAtPoint(c.p), c.cell) << c.orientation << " " << c.p.x << "," << c.p.y;
        // Each case's group has the same origin in the host, so the old one is taken out before
        // the next is added.
        host.removeSubview(group.get());
    }
}

TEST_F(OutputCells, PressesToggleTheRoutingButKeepTheLastOutput)
{
    auto group = make("VerticalOrientation", 4, 4);
    routing->inUse[0] = true;

    // With cells 14 high from y 10, the presses at y 15, 30 and 45 land in cells 0, 1 and 2.
    EXPECT_EQ(press({15, 15}), group.get()); // the only output: taken, nothing changes
    EXPECT_EQ(routing->inUse, (std::vector<bool>{true, false, false, false}));
    EXPECT_TRUE(notified.empty());

    press({15, 30}); // an unlit cell adds the second output
    EXPECT_EQ(routing->inUse, (std::vector<bool>{true, true, false, false}));
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0], routing->tracks[1].get());
    EXPECT_EQ(routing->dirtied, 1);
    EXPECT_EQ(section.popupUpdates, 1);
    EXPECT_EQ(section.meterUpdates, 1);

    // Two outputs are in use here, so cell 0 may be switched off. That leaves cell 1 as the last
    // one, and the next press on it is ignored.
    press({15, 15});
    press({15, 30}); // now the last one: kept
    EXPECT_EQ(routing->inUse, (std::vector<bool>{false, true, false, false}));
    // With none allowed, the same press that was just ignored now clears the last output.
    group->setNoneAllowed(true);
    press({15, 30});
    EXPECT_EQ(routing->numOutputBusesInUse(), 0);

    // An engine refusal changes nothing but the log.
    routing->refuse = true;
    const auto before = notified.size();
    press({15, 45});
    EXPECT_EQ(notified.size(), before);
    // Three changes went through: cell 1 on, cell 0 off, cell 1 off. The two ignored presses and
    // the refused one did not mark the document.
    EXPECT_EQ(routing->dirtied, 3);
    // Disabled: no hit.
    group->setEnabled(false);
    EXPECT_EQ(group->mouseDownAtPoint({15, 45}), nullptr);
}

TEST_F(OutputCells, LearnRecordsTheCellAndRemoteRefreshTellsEveryOutput)
{
    auto group = make("VerticalOrientation", 4, 4);
    routing->inUse[0] = true;
    // y is 54, two points into the fourth cell: (54 - 10) / 14 gives cell 3.
    press({15, 10 + 14 * 3 + 2}, korvo::ui::modifier::command);
    EXPECT_EQ(group->lastHotMappedCell(), 3);
    EXPECT_EQ(section.learnEvents, std::vector<std::int64_t>{10003});
    EXPECT_EQ(routing->numOutputBusesInUse(), 1); // no toggle

    group->updateStateFromRemoteUIControllerForAction(8);
    EXPECT_EQ(section.actions, std::vector<std::uint32_t>{8});
    // One notification for each of the four outputs, though only one is in use. The count also
    // shows that the learn press before it posted none.
    EXPECT_EQ(notified.size(), 4u);
}

TEST_F(OutputCells, SizingFollowsTheCountAndLayout)
{
    // Twenty cells are asked for but only 12 outputs exist, so the count stops at 12 and the
    // height is 12 * 14 = 168.
    auto group = make("VerticalOrientation", 12, 20);
    EXPECT_EQ(group->buttonCount(), 12);
    EXPECT_EQ(group->frame(), (Rect{{10, 10}, {10, 168}}));
    // Turning the group keeps its origin and the 10 by 14 cell, now laid along the width: 12 * 10
    // = 120.
    group->setVertical(false);
    EXPECT_EQ(group->frame(), (Rect{{10, 10}, {120, 14}}));
}

TEST_F(OutputCells, LitCellsDrawLighterThanUnlitOnes)
{
    auto group = make("VerticalOrientation", 12, 12);
    routing->inUse[0] = true;
    routing->inUse[10] = true;
    const QImage shot = korvo::test::render(host);
    korvo::test::saveScreenshot(host, "vertical");
    // Lit faces are green: count the cell's clearly green pixels.
    const auto green = [&](int cell) {
        int n = 0;
        for (int y = 10 + 14 * cell; y < 24 + 14 * cell; ++y)
            for (int x = 10; x < 20; ++x)
                if (const QColor c = shot.pixelColor(x, y); c.green() > c.red() + 40)
                    ++n;
        return n;
    };
    EXPECT_GT(green(0), 40);
    EXPECT_GT(green(10), 40);
    // Cells 1 and 9 each border a lit cell, so zero here also shows that the green does not spill
    // over the cell's edge.
    EXPECT_EQ(green(1), 0);
    EXPECT_EQ(green(9), 0);
}

} // namespace
