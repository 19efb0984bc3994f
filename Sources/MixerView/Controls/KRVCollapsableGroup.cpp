/*
 * Groups drawn elements under a triangle that folds them away. Items live in two lists, the base
 * class's children and mGroupItems, while the triangle is a child only, so hiding the items leaves
 * it visible. A click flips the triangle's state, its action reaches toggleCollapsedState through
 * the table from controlActions, and setCollapsed then brings the items into line.
 */
#include "Sources/MixerView/Controls/KRVCollapsableGroup.h"

#include "platform/ui/Geometry.h"

#include <algorithm>

using korvo::core::Point;
using korvo::core::Rect;

KRVCollapsableGroup::KRVCollapsableGroup(const Rect& frame, korvo::ui::View* owningView)
    : KRVPseudoViewBase(frame, owningView),
      mToggleButton(std::make_shared<KRVToggleButton>(Rect{frame.origin, {6, 6}}, owningView))
{
    // The base version is called by name because the group's own addSubview would list the
    // triangle as an item, and collapsing would then hide the control needed to expand again.
    KRVPseudoViewBase::addSubview(mToggleButton);
    mToggleButton->setState(1);
    mToggleButton->setTarget(this);
    mToggleButton->setAction("toggleCollapsedState:");
}

KRVCollapsableGroup::~KRVCollapsableGroup()
{
    // The triangle is shared and may outlive the group, so its raw pointer back to the group is
    // cleared first.
    mToggleButton->setTarget(nullptr);
    KRVPseudoViewBase::removeSubview(mToggleButton.get());
}

const ControlActionTable* KRVCollapsableGroup::controlActions() const
{
    static const ControlActionTable table(
        nullptr, {controlAction("toggleCollapsedState:", &KRVCollapsableGroup::toggleCollapsedState)});
    return &table;
}

void KRVCollapsableGroup::addSubview(const std::shared_ptr<KRVPseudoViewBase>& item)
{
    if (!item)
        return;
    // Adding an item twice lists it once.
    if (std::find(mGroupItems.begin(), mGroupItems.end(), item) == mGroupItems.end())
        mGroupItems.push_back(item);
    KRVPseudoViewBase::addSubview(item);
}

void KRVCollapsableGroup::removeSubview(KRVPseudoViewBase* item)
{
    std::erase_if(mGroupItems, [&](const auto& i) { return i.get() == item; });
    KRVPseudoViewBase::removeSubview(item);
}

void KRVCollapsableGroup::setCollapsed(bool collapsed)
{
    mIsCollapsed = collapsed;
    mToggleButton->setState(collapsed ? 0 : 1);
    for (const auto& item : mGroupItems)
        item->setHidden(collapsed);
    invalidate();
}

void KRVCollapsableGroup::toggleCollapsedState(KRVPseudoViewBase*)
{
    setCollapsed(mToggleButton->state() == 0);
}

void KRVCollapsableGroup::setHidden(bool hidden)
{
    mToggleButton->setHidden(hidden);
    // Items of a collapsed group are already hidden and must stay so when the group is shown
    // again.
    if (!mIsCollapsed)
        for (const auto& item : mGroupItems)
            item->setHidden(hidden);
}

KRVPseudoViewBase* KRVCollapsableGroup::mouseDownAtPoint(Point p)
{
    if (!korvo::ui::pointInRect(p, mFrame))
        return nullptr;
    if (korvo::ui::pointInRect(p, mToggleButton->frame()))
        return mToggleButton.get(); // it acts on the release
    if (mIsCollapsed)
        return nullptr;
    // Iterates over a copy, since a press handler may add or remove children.
    const auto children = mSubviews;
    for (const auto& child : children)
        if (KRVPseudoViewBase* taker = child->mouseDownAtPoint(p))
            return taker;
    return nullptr;
}

void KRVCollapsableGroup::setFrame(const Rect& frame)
{
    KRVPseudoViewBase::setFrame(frame);
    mToggleButton->setFrame({frame.origin, {6, 6}});
}
