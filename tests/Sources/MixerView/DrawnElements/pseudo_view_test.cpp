// The drawn-element tree: hit testing on edges, moves and growth by masks,
// flags and their redraws, drawing order, off-screen rendering and drags
// passed up the tree.
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewBase.h"
#include "platform/ui/View.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QCoreApplication>
#include <QPainter>
#include <gtest/gtest.h>

using korvo::core::Point;
using korvo::core::Rect;
using korvo::ui::DraggingInfo;
using korvo::ui::Graphics;
using Element = KRVPseudoViewBase;

namespace {

// Trees here are built from elements held by shared pointers, and their frames all lie in one
// coordinate space, not relative to the parent. Tests without a view check geometry, links and
// drags directly; the drawing tests hang a tree under Host, which forwards its repaints to the
// root. Painted sits between the two and records each draw or render request before passing it on
// to its children through the base class.
std::shared_ptr<Element> element(Rect frame, korvo::ui::View* view = nullptr, std::uint32_t mask = 0)
{
    auto e = std::make_shared<Element>(frame, view);
    e->setAutoResizingMask(mask);
    return e;
}

// An element that paints its frame in a colour and records what it is asked.
class Painted : public Element {
public:
    Painted(Rect frame, korvo::ui::View* view, QColor colour) : Element(frame, view), colour_(colour) {}
    // Hidden elements return before anything is recorded, so dirtyRects counts only draws that
    // painted. The fill comes first because the highlight and the children have to land on top of
    // it.
    void drawRect(Graphics& g, const Rect& dirty) override
    {
        if (isHidden())
            return;
        dirtyRects.push_back(dirty);
        g.fillRect(mFrame, colour_);
        drawHighlightAndChildren(g, dirty);
    }
    // Records the target, then hands on to the base class, which does the real rendering and
    // reaches the children.
    void renderInRect(Graphics& g, const Rect& target) override
    {
        rendered.push_back(target);
        Element::renderInRect(g, target);
    }
    std::vector<Rect> dirtyRects, rendered;

private:
    QColor colour_;
};

// A flipped view that hosts one element tree and counts its repaints.
class Host : public korvo::ui::View {
public:
    Host() { resize(100, 100); }
    bool isFlipped() const override { return true; }
    std::shared_ptr<Element> root;
    int paints = 0;

protected:
    // The white fill gives every pixel a known value before the tree draws, and antialiasing is
    // off so that frame edges stay pure in colour. A host without a root is still paintable.
    void drawRect(Graphics& g, const Rect& dirty) override
    {
        ++paints;
        g.setAntialiasing(false);
        g.fillRect(bounds(), Qt::white);
        if (root)
            root->drawRect(g, dirty);
    }
};

// Repaints are asked for through the event loop, so counting them needs the loop to run. Several
// rounds also catch a repaint that was posted while an earlier event was being handled.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// The root covers 10 up to 50 on both axes, with the near edge inside and the far edge outside: 10
// hits, 49.9 hits, 50 misses. A point in the root but in no child, such as (15, 45), gives the
// root itself.
TEST(PseudoView, HitTestingTakesTheNearEdgesAndTheEarliestChild)
{
    auto root = element({{10, 10}, {40, 40}});
    auto first = element({{20, 20}, {20, 20}});
    auto second = element({{30, 30}, {20, 20}});
    auto flat = element({{12, 12}, {0, 5}});
    root->addSubview(flat);
    root->addSubview(first);
    root->addSubview(second);
    // The point (35, 35) lies in first (20 to 40) and in second (30 to 50), and the one added
    // first wins. This is the opposite of the drawing order, where later children cover earlier
    // ones.
    const struct {
        Point p;
        Element* expected;
    } cases[] = {
        {{10, 10}, root.get()},     {{49.9, 49.9}, second.get()}, {{50, 30}, nullptr}, {{30, 50}, nullptr},
        {{9.9, 20}, nullptr},       {{12, 13}, root.get()},       // zero width: never hit
        {{35, 35}, first.get()},    // both children: the earlier one
        {{45, 45}, second.get()},   {{15, 45}, root.get()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(root->subviewContainingPoint(c.p), c.expected) << c.p.x << ", " << c.p.y;
    // Being hidden or disabled does not take an element out of hit testing, so a caller that cares
    // has to check the flags itself.
    second->setHidden(true);
    second->setEnabled(false);
    EXPECT_EQ(root->subviewContainingPoint({45, 45}), second.get()); // not skipped
}

TEST(PseudoView, ChildrenFollowMovesAndGrowByTheirMasks)
{
    auto root = element({{0, 0}, {100, 50}});
    // As the sizes expected below show, 2 lets the width grow, 16 the height, 18 both, and 0
    // neither.
    const std::uint32_t masks[] = {0, 2, 16, 18};
    std::vector<std::shared_ptr<Element>> children;
    for (std::uint32_t m : masks) {
        children.push_back(element({{10, 10}, {30, 20}}, nullptr, m));
        root->addSubview(children.back());
    }
    auto grandchild = element({{12, 12}, {5, 5}}, nullptr, 18);
    children[3]->addSubview(grandchild);

    // Moving the root by (10, 5) shifts each descendant by the same amount, whatever its mask:
    // children go from (10, 10) to (20, 15), the grandchild from (12, 12) to (22, 17).
    root->setFrameOrigin({10, 5});
    for (const auto& c : children)
        EXPECT_EQ(c->frame(), (Rect{{20, 15}, {30, 20}}));
    EXPECT_EQ(grandchild->frame(), (Rect{{22, 17}, {5, 5}}));

    // The root grows by 20 by 10 and the origins stay. The child with mask 18 goes from 30 by 20
    // to 50 by 30 and passes that same growth on, so the grandchild goes from 5 by 5 to 25 by 15.
    root->setFrameSize({120, 60});
    const Rect expected[] = {{{20, 15}, {30, 20}}, {{20, 15}, {50, 20}}, {{20, 15}, {30, 30}}, {{20, 15}, {50, 30}}};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(children[i]->frame(), expected[i]) << "mask " << masks[i];
    EXPECT_EQ(grandchild->frame(), (Rect{{22, 17}, {25, 15}}));
}

TEST(PseudoView, EnabledPassesDownAndTreeLinksStayConsistent)
{
    auto root = element({{0, 0}, {10, 10}});
    auto child = element({{0, 0}, {5, 5}});
    auto grandchild = element({{0, 0}, {2, 2}});
    root->addSubview(child);
    child->addSubview(grandchild);
    root->setEnabled(false);
    EXPECT_FALSE(child->isEnabled());
    EXPECT_FALSE(grandchild->isEnabled());
    // A child added after its parent was disabled takes over the disabled state on being added.
    auto late = element({{0, 0}, {1, 1}});
    root->addSubview(late);
    EXPECT_FALSE(late->isEnabled());
    root->addSubview(late); // already there: nothing more
    EXPECT_EQ(root->numSubviews(), 2);
    EXPECT_EQ(root->subviewAtIndex(1), late.get());
    EXPECT_EQ(root->subviewAtIndex(2), nullptr);

    auto stranger = element({{0, 0}, {1, 1}});
    // The stranger names child as its parent without being in the root's list. Removing it from
    // the root must leave that link alone, so removal has to check membership before it clears
    // anything.
    stranger->setSuperview(child.get());
    root->removeSubview(stranger.get()); // not a child: nothing
    EXPECT_EQ(root->numSubviews(), 2);
    EXPECT_EQ(stranger->superview(), child.get());

    // Removal cuts only the link between root and child; the child keeps its own subtree.
    root->removeSubview(child.get());
    EXPECT_EQ(child->superview(), nullptr);
    EXPECT_EQ(root->numSubviews(), 1);
    EXPECT_EQ(grandchild->superview(), child.get());
    child.reset(); // the last holder goes: its children lose their parent
    EXPECT_EQ(grandchild->superview(), nullptr);
}

class PseudoViewDrawing : public korvo::test::OffscreenTest {};

TEST_F(PseudoViewDrawing, SettingAFlagToItsValueAsksForNoRedraw)
{
    Host host;
    host.root = element({{10, 10}, {30, 30}}, &host);
    host.show();
    // Lets the paints caused by showing the window finish, so that they are not counted against
    // the first flag.
    settle();
    const struct {
        const char* name;
        std::function<void(bool)> set;
        bool initial;
    } flags[] = {
        {"enabled", [&](bool v) { host.root->setEnabled(v); }, true},
        {"hidden", [&](bool v) { host.root->setHidden(v); }, false},
        {"highlighted", [&](bool v) { host.root->setHighlighted(v); }, false},
    };
    for (const auto& f : flags) {
        SCOPED_TRACE(f.name);
        int before = host.paints;
        f.set(f.initial);
        settle();
        EXPECT_EQ(host.paints, before);
        // The opposite value must repaint at least once; the exact number depends on how the event
        // loop merges requests. The flag is then put back, so the next one starts from a fresh
        // element's state.
        f.set(!f.initial);
        settle();
        EXPECT_GT(host.paints, before);
        f.set(f.initial);
        settle();
    }
}

TEST_F(PseudoViewDrawing, HighlightChildrenAndHiddenElements)
{
    Host host;
    auto root = std::make_shared<Painted>(Rect{{10, 10}, {60, 60}}, &host, QColor(255, 255, 255));
    auto under = std::make_shared<Painted>(Rect{{20, 20}, {20, 20}}, &host, QColor(0, 0, 255));
    auto over = std::make_shared<Painted>(Rect{{30, 30}, {20, 20}}, &host, QColor(0, 255, 0));
    root->addSubview(under);
    root->addSubview(over);
    host.root = root;

    QImage shot = korvo::test::render(host);
    EXPECT_TRUE(korvo::test::pixelIs(shot, 35, 35, QColor(0, 255, 0))); // later children on top
    EXPECT_TRUE(korvo::test::pixelIs(shot, 22, 22, QColor(0, 0, 255)));
    // Each child gets only its part of the dirty rectangle.
    EXPECT_EQ(under->dirtyRects.back(), (Rect{{20, 20}, {20, 20}}));

    // The highlight: yellow at half strength over white, a quarter when disabled.
    const QColor yellow = Element::qcolor(ColorScheme::quilletYellowHighlightColor());
    // Blends the highlight over white per channel. For a component of 0, strength 0.5 gives 127.5,
    // rounded to 128, and strength 0.25 gives 191.25, rounded to 191. The checks allow a
    // difference of 2 for rounding in the painter.
    auto mix = [&](double a) {
        return QColor(int(std::lround(255 * (1 - a) + yellow.red() * a)),
                      int(std::lround(255 * (1 - a) + yellow.green() * a)),
                      int(std::lround(255 * (1 - a) + yellow.blue() * a)));
    };
    root->setHighlighted(true);
    shot = korvo::test::render(host);
    // The point (60, 60) is inside the root, which ends at 70, but outside both children, which
    // end at 40 and 50, so only the root's fill and highlight show there.
    EXPECT_TRUE(korvo::test::pixelIs(shot, 60, 60, mix(0.5), 2));
    root->setEnabled(false);
    shot = korvo::test::render(host);
    EXPECT_TRUE(korvo::test::pixelIs(shot, 60, 60, mix(0.25), 2));

    // Hidden: neither highlight nor children, though the dirty rectangle covers them.
    root->setHidden(true);
    // Earlier renders left entries here; without clearing them the check for no further draws
    // could not hold.
    under->dirtyRects.clear();
    shot = korvo::test::render(host);
    EXPECT_TRUE(korvo::test::pixelIs(shot, 60, 60, QColor(255, 255, 255)));
    EXPECT_TRUE(korvo::test::pixelIs(shot, 35, 35, QColor(255, 255, 255)));
    EXPECT_TRUE(under->dirtyRects.empty());
}

TEST_F(PseudoViewDrawing, OffScreenRenderingPlacesChildrenAtTheirOffsets)
{
    auto root = element({{100, 50}, {60, 60}});
    auto child = std::make_shared<Painted>(Rect{{110, 70}, {20, 10}}, nullptr, Qt::red);
    root->addSubview(child);
    QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    Graphics g(p, 60, true);
    root->renderInRect(g, Rect{{0, 0}, {60, 60}});
    // The target origin is the child's distance from the root, (110 - 100, 70 - 50) = (10, 20),
    // because the root is rendered at (0, 0) in its own size.
    EXPECT_EQ(child->rendered.back(), (Rect{{10, 20}, {20, 10}}));
}

// An element that accepts one pasteboard type and answers copy.
class Accepting : public Element {
public:
    using Element::Element;
    bool wantsDragTypes(const std::vector<std::string>& types) const override
    {
        return std::find(types.begin(), types.end(), "Ours") != types.end();
    }
    // Stores its answer as the last operation, so that the cancel at the end of the drag test has
    // something to reset.
    DragOperation beginDrag(const DraggingInfo&) override { return mLastDragOperation = korvo::ui::drag::copy; }
    DragOperation continueDrag(const DraggingInfo&) override { return korvo::ui::drag::copy; }
    bool prepareDrag(const DraggingInfo&) override { return true; }
    bool performDrag(const DraggingInfo&) override { return true; }
};

TEST(PseudoView, DragsGoUpToTheNearestElementThatTakesThem)
{
    korvo::ui::Pasteboard pasteboard;
    pasteboard.declareTypes({"Ours"});
    const DraggingInfo info{&pasteboard, {5, 5}, korvo::ui::drag::every, nullptr};

    // With no parent to ask, an element that takes no types answers none or false to each drag
    // call.
    auto lone = element({{0, 0}, {10, 10}});
    EXPECT_EQ(lone->beginDrag(info), korvo::ui::drag::none);
    EXPECT_EQ(lone->continueDrag(info), korvo::ui::drag::none);
    EXPECT_FALSE(lone->prepareDrag(info));
    EXPECT_FALSE(lone->performDrag(info));

    auto taker = std::make_shared<Accepting>(Rect{{0, 0}, {10, 10}}, nullptr);
    auto middle = element({{0, 0}, {10, 10}});
    auto leaf = element({{0, 0}, {10, 10}});
    taker->addSubview(middle);
    middle->addSubview(leaf);
    // The leaf takes nothing itself, so the call climbs through middle to taker. The answer is
    // recorded by both elements on the way, as the next two checks show.
    EXPECT_EQ(leaf->beginDrag(info), korvo::ui::drag::copy);
    EXPECT_EQ(leaf->lastDragOperation(), korvo::ui::drag::copy);
    EXPECT_EQ(middle->lastDragOperation(), korvo::ui::drag::copy);
    EXPECT_TRUE(leaf->prepareDrag(info));
    EXPECT_TRUE(leaf->performDrag(info));
    leaf->cancelDrag(info); // reaches the taker, which wants the type: its answer is reset
    EXPECT_EQ(taker->lastDragOperation(), korvo::ui::drag::none);
}

} // namespace
