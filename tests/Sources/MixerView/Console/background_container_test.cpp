// The window background (selection clearing, strip drops with their border)
// and the container view that hosts elements outside the console.
#include "Sources/MixerView/Console/BackgroundView.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewContainerView.h"
#include "engine/CAEffectStripPropertyList.h"
#include "platform/ui/Geometry.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using korvo::core::Point;
using korvo::core::Rect;
using korvo::test::pixelIs;
using korvo::ui::DraggingInfo;
using korvo::ui::MouseEvent;
namespace drag = korvo::ui::drag;

namespace {

// Stands in for the console as the background view's delegate. The test sets `entered` to choose
// the answer to a drag entering; the counter and flags record which calls the view passed on. The
// drag info is ignored in every handler.
struct FakeConsole : BackgroundViewDelegate {
    int selectNones = 0;
    korvo::ui::DragOperation entered = drag::none;
    bool prepared = false, performed = false;
    void selectNone() override { ++selectNones; }
    korvo::ui::DragOperation handleBackgroundViewDraggingEntered(const DraggingInfo&) override { return entered; }
    // The assignment is also the return value, so one expression records the call and accepts the
    // drop.
    bool handleBackgroundViewPrepareForDragOperation(const DraggingInfo&) override { return prepared = true; }
    bool handleBackgroundViewPerformDragOperation(const DraggingInfo&) override { return performed = true; }
};

class BackgroundAndContainer : public korvo::test::OffscreenTest {};

TEST_F(BackgroundAndContainer, BackgroundClearsSelectionAndFramesAcceptedStripDrags)
{
    BackgroundView view({{0, 0}, {40, 30}});
    FakeConsole console;
    view.setDelegate(&console);
    // A white fill lets the black border be told from the background pixel by pixel.
    view.setColor(korvo::core::Color::calibratedWhite(1));
    EXPECT_EQ(view.registeredDraggedTypes(), std::vector<std::string>{kAUStripPasteboardType});

    view.mouseDown(MouseEvent{});
    EXPECT_EQ(console.selectNones, 1);

    korvo::ui::Pasteboard pb;
    pb.declareTypes({kAUStripPasteboardType});
    // Holds a pointer to `pb`, which therefore has to outlive every call made with `info`. The
    // same info serves the refused and the accepted entry: only `console.entered` differs between
    // them.
    const DraggingInfo info{&pb, {5, 5}, drag::every, nullptr};

    // A strip without a source: refused, no border.
    EXPECT_EQ(view.draggingEntered(info), drag::none);
    EXPECT_FALSE(view.isDragDestination());
    QImage shot = korvo::test::render(view);
    EXPECT_TRUE(pixelIs(shot, 0, 0, Qt::white));

    console.entered = drag::copy;
    EXPECT_EQ(view.draggingEntered(info), drag::copy);
    shot = korvo::test::render(view);
    // The border is two pixels wide. In a 40 by 30 view that is columns 0, 1, 38 and 39 and rows
    // 0, 1, 28 and 29, so (1,1) and (38,15) are still black while (2,2) below already shows the
    // fill.
    for (const auto& [x, y] : {std::pair{0, 0}, {1, 1}, {39, 29}, {38, 15}, {20, 1}})
        EXPECT_TRUE(pixelIs(shot, x, y, Qt::black)) << x << "," << y;
    EXPECT_TRUE(pixelIs(shot, 2, 2, Qt::white));
    EXPECT_EQ(view.continueDrag(info), drag::copy); // whatever the entry answered

    EXPECT_TRUE(view.prepareForDragOperation(info));
    EXPECT_TRUE(console.prepared);
    EXPECT_FALSE(view.isDragDestination()); // gone before the drop is performed
    EXPECT_TRUE(pixelIs(korvo::test::render(view), 0, 0, Qt::white));
    EXPECT_TRUE(view.performDragOperation(info));
    EXPECT_TRUE(console.performed);

    // Preparing the drop removed the border, so the drag has to enter again, still answered with
    // copy, before the exit has anything to clear.
    view.draggingEntered(info);
    view.draggingExited(info);
    EXPECT_FALSE(view.isDragDestination());
}

// An element that takes a press when `takes` and records what it is sent.
class Recorder : public KRVPseudoViewBase {
public:
    Recorder(Rect frame, bool takes) : KRVPseudoViewBase(frame, nullptr), takes_(takes) {}
    // Counts the press before deciding, so an element that refuses still shows that it was asked.
    // Returning `this` claims the gesture; nullptr passes it on.
    KRVPseudoViewBase* mouseDownAtPoint(Point p) override
    {
        ++presses;
        modifiers = KRVPseudoViewHost::currentModifierFlags(host);
        return takes_ && korvo::ui::pointInRect(p, mFrame) ? this : nullptr;
    }
    void mouseDraggedToPoint(Point& next, Point from) override
    {
        // `from` is stored before `next` is changed, so each entry shows the start point the
        // container handed over for that step.
        froms.push_back(from);
        next.y = 0; // an element may change the point
    }
    void mouseUpAtPoint(Point) override { ++releases; }
    int presses = 0, releases = 0;
    std::uint32_t modifiers = 0;
    std::vector<Point> froms;
    const korvo::ui::View* host = nullptr;

private:
    bool takes_;
};

TEST_F(BackgroundAndContainer, ContainerDispatchesAGestureToTheElementThatTookThePress)
{
    KRVPseudoViewContainerView view({{0, 0}, {100, 100}});
    auto refuses = std::make_shared<Recorder>(Rect{{0, 0}, {50, 50}}, false);
    auto takes = std::make_shared<Recorder>(Rect{{0, 0}, {50, 50}}, true);
    auto never = std::make_shared<Recorder>(Rect{{0, 0}, {50, 50}}, true);
    takes->host = &view;
    // All three share one frame, so only the order of adding and each element's answer decide who
    // gets the press: the first refuses, the second takes it, the third is not asked.
    for (const auto& e : {refuses, takes, never})
        view.addSubview(e);

    MouseEvent down;
    down.location = {10, 10};
    down.clickCount = 2;
    down.modifierFlags = korvo::ui::modifier::command;
    view.mouseDown(down);
    EXPECT_EQ(refuses->presses, 1);
    EXPECT_EQ(takes->presses, 1);
    EXPECT_EQ(never->presses, 0);
    EXPECT_EQ(takes->modifiers, korvo::ui::modifier::command); // the event is current during dispatch
    EXPECT_EQ(view._event(), nullptr);
    EXPECT_TRUE(view.isLastEventDoubleClick());
    EXPECT_EQ(view.activeSubview(), takes.get());

    MouseEvent dragged;
    dragged.location = {20, 30};
    view.mouseDragged(dragged);
    dragged.location = {25, 35};
    view.mouseDragged(dragged);
    ASSERT_EQ(takes->froms.size(), 2u);
    EXPECT_EQ(takes->froms[0], (Point{10, 10}));
    // The first drag went to (20,30), but the element set y to 0 through the reference. The
    // container starts the next step from that changed point.
    EXPECT_EQ(takes->froms[1], (Point{20, 0})); // the point as the element left it
    EXPECT_FALSE(view.isLastEventDoubleClick());

    view.mouseUp(dragged);
    EXPECT_EQ(takes->releases, 1);
    EXPECT_EQ(refuses->releases, 0);
    EXPECT_EQ(view.activeSubview(), nullptr);

    // A press nothing takes leaves no active element; drags then go nowhere.
    down.location = {80, 80};
    // (80,80) lies outside the 50 by 50 frames, so even the elements that take presses return
    // nullptr.
    view.mouseDown(down);
    EXPECT_EQ(view.activeSubview(), nullptr);
    view.mouseDragged(dragged);
    // Still the two drags of the first gesture; the element that took the earlier press gets
    // nothing more.
    EXPECT_EQ(takes->froms.size(), 2u);
}

TEST_F(BackgroundAndContainer, ContainerGrowsElementsByTheirMasks)
{
    KRVPseudoViewContainerView view({{0, 0}, {100, 100}});
    auto tall = std::make_shared<KRVPseudoViewBase>(Rect{{5, 5}, {20, 20}}, &view);
    tall->setAutoResizingMask(KRVPseudoViewBase::heightSizable);
    auto both = std::make_shared<KRVPseudoViewBase>(Rect{{5, 5}, {20, 20}}, &view);
    both->setAutoResizingMask(KRVPseudoViewBase::widthSizable | KRVPseudoViewBase::heightSizable);
    view.addSubview(tall);
    view.addSubview(both);
    view.show();
    QCoreApplication::processEvents();
    // The size grows by 10 in width and 20 in height. The view's origin moves too, but the
    // elements' origins stay at (5,5).
    view.setFrame({{30, 40}, {110, 120}});
    QCoreApplication::processEvents();
    // Only the height follows the mask: 20 + 20 = 40, with the width left at 20. The element with
    // both masks also widens, 20 + 10 = 30.
    EXPECT_EQ(tall->frame(), (Rect{{5, 5}, {20, 40}}));
    EXPECT_EQ(both->frame(), (Rect{{5, 5}, {30, 40}}));
    view.removeSubview(both.get());
    EXPECT_EQ(view.pseudoViews().size(), 1u);
}

} // namespace
