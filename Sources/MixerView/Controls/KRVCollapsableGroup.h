#pragma once
// A drawn element that holds other elements (its items) with a 6 x 6
// disclosure triangle at its top-left corner: a click on the triangle hides
// or shows all items at once. The input meters of an audio source fold away
// in one.
//
//   auto group = std::make_shared<KRVCollapsableGroup>(frame, console);
//   group->addSubview(meter);   // an item, and a child
//   group->setCollapsed(true);  // items hidden, triangle pointing right
//
// The triangle's state is 1 while the group is expanded. Hiding the group
// hides the triangle and, unless collapsed, the items; it does not change
// whether the group is collapsed. A collapsed group takes presses on its
// triangle only.
//
// Threads. Main thread only.

#include "Sources/MixerView/DrawnElements/KRVControlStateHandler.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"

#include <memory>
#include <vector>

class KRVCollapsableGroup : public KRVPseudoViewBase, public KRVControlStateHandler {
public:
    KRVCollapsableGroup(const Rect& frame, korvo::ui::View* owningView);
    ~KRVCollapsableGroup() override;

    // Items: appended to the items and added as children.
    void addSubview(const std::shared_ptr<KRVPseudoViewBase>& item) override;
    void removeSubview(KRVPseudoViewBase* item) override;
    const std::vector<std::shared_ptr<KRVPseudoViewBase>>& items() const { return mGroupItems; }
    KRVToggleButton& toggleButton() const { return *mToggleButton; }

    void setCollapsed(bool collapsed);
    bool isCollapsed() const { return mIsCollapsed; }
    // The triangle's action (it has already changed its state).
    void toggleCollapsedState(KRVPseudoViewBase* sender);

    void setHidden(bool hidden) override;
    KRVPseudoViewBase* mouseDownAtPoint(Point p) override;
    void setFrame(const Rect& frame) override;

    // The protocol's operations do nothing here.
    const ControlActionTable* controlActions() const override;
    void setROZBindingInfo(std::shared_ptr<ROZRemoteBindingInfo>) override {}
    void handleRemoteUIEventWithSelector(std::string_view, double) override {}
    void updateControlStateForAction(std::uint32_t, KRVPseudoViewBase*) override {}
    KRVPseudoViewBase* viewHandlingAction(std::uint32_t) override { return nullptr; }

private:
    bool mIsCollapsed = false;
    std::vector<std::shared_ptr<KRVPseudoViewBase>> mGroupItems;
    std::shared_ptr<KRVToggleButton> mToggleButton;
};
