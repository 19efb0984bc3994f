// A group of items that a disclosure triangle folds away.
#include "Sources/MixerView/Controls/KRVCollapsableGroup.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewContainerView.h"
#include "platform/ui/Geometry.h"
#include "tests/support/ui/UiTestSupport.h"

#include <gtest/gtest.h>

using korvo::core::Point;
using korvo::core::Rect;
using korvo::ui::MouseEvent;

namespace {

// An item that takes every press inside it.
class Item : public KRVPseudoViewBase {
public:
    using KRVPseudoViewBase::KRVPseudoViewBase;
    // The view returned here is the one that takes the press, so the tests can compare a hit
    // directly with an item.
    KRVPseudoViewBase* mouseDownAtPoint(Point p) override
    {
        return korvo::ui::pointInRect(p, mFrame) ? this : nullptr;
    }
};

class CollapsableGroup : public korvo::test::OffscreenTest {
protected:
    void SetUp() override
    {
        // The group starts at x 10 and the items at x 20, which leaves the left strip free for the
        // triangle. The two rows cover y 10 to 15 and 17 to 22, so the point {30, 12} can hit the
        // first item alone.
        group = std::make_shared<KRVCollapsableGroup>(Rect{{10, 10}, {60, 30}}, &host);
        for (int k = 0; k < 2; ++k) {
            items.push_back(std::make_shared<Item>(Rect{{20, 10.0 + 7 * k}, {50, 5}}, &host));
            group->addSubview(items.back());
        }
        host.addSubview(group);
    }
    // Press and release fall on the same point, because the triangle ignores a press that is let
    // go outside it.
    void click(Point p)
    {
        MouseEvent e;
        e.location = p;
        host.mouseDown(e);
        host.mouseUp(e);
    }
    // Declared first and so destroyed last: the group and the items were built with its address.
    KRVPseudoViewContainerView host{{{0, 0}, {100, 100}}};
    std::shared_ptr<KRVCollapsableGroup> group;
    std::vector<std::shared_ptr<Item>> items;
};

TEST_F(CollapsableGroup, TheTriangleFoldsTheItemsAway)
{
    EXPECT_FALSE(group->isCollapsed());
    // State 1 is the unfolded look and 0 the folded one, the opposite of isCollapsed.
    EXPECT_EQ(group->toggleButton().state(), 1);
    EXPECT_EQ(group->toggleButton().frame(), (Rect{{10, 10}, {6, 6}}));
    EXPECT_EQ(group->mouseDownAtPoint({30, 12}), items[0].get());

    click({12, 12}); // the triangle acts on the release
    EXPECT_TRUE(group->isCollapsed());
    EXPECT_EQ(group->toggleButton().state(), 0);
    EXPECT_TRUE(items[0]->isHidden());
    EXPECT_EQ(group->mouseDownAtPoint({30, 12}), nullptr); // only the triangle answers
    EXPECT_EQ(group->mouseDownAtPoint({12, 12}), &group->toggleButton());

    click({12, 12});
    EXPECT_FALSE(group->isCollapsed());
    EXPECT_FALSE(items[1]->isHidden());
}

TEST_F(CollapsableGroup, HidingKeepsTheFoldAndMovingMovesItemsOnce)
{
    group->setCollapsed(true);
    group->setHidden(true);
    EXPECT_TRUE(group->toggleButton().isHidden());
    group->setHidden(false);
    EXPECT_FALSE(group->toggleButton().isHidden());
    EXPECT_TRUE(items[0]->isHidden()); // still folded: only the triangle shows
    group->setCollapsed(false);
    EXPECT_FALSE(items[0]->isHidden());

    // The group moves right by 10, so an item at x 20 must land at 30. Moving it once as an item
    // and again as a subview would put it at 40.
    group->setFrameOrigin({20, 10});
    EXPECT_EQ(items[0]->frame().origin, (Point{30, 10}));
    EXPECT_EQ(group->toggleButton().frame(), (Rect{{20, 10}, {6, 6}}));

    // A view that is not in the group leaves both counts as they were. The subview count is one
    // above the item count because it includes the triangle.
    Item stranger({{0, 0}, {1, 1}}, &host);
    group->removeSubview(&stranger);
    EXPECT_EQ(group->items().size(), 2u);
    EXPECT_EQ(group->numSubviews(), 3);
    group->removeSubview(items[1].get());
    EXPECT_EQ(group->items().size(), 1u);
    EXPECT_EQ(group->numSubviews(), 2);
}

} // namespace
