#pragma once
// One insert slot of a strip: a real hierarchical pop-up listing the units
// that fit the slot (effects, and optionally converters, panners and
// side-chain units, by channel configuration and manufacturer), with special
// items above the lists that open, remove or configure the slot's unit, and a
// small "B" bypass button beside it. The slot decodes the user's choice and
// reports it to its supervisor (the inserts section), which changes the
// track's chain and rebuilds the slots; the slot never touches the engine.
//
//   auto slot = std::make_shared<KRVInsertPopupGroup>(frame, section.get()); // section: a supervisor
//   section->addSubview(slot);
//   slot->setInsertPopupWithHeirarchicalEffects(InsertEffect::insertEffectsNameTreeForEffectAtIndex(0, strip));
//   slot->setInsert(unit);        // shows the unit (or nullptr: empty)
//
// Menu tags: 25 "None", 50 the unit (opens its editor), 75 "Remove <unit>",
// 500 the side-chain editor, 100/200/300/400 the disabled list headers.
// A Command-press on a slot that shows a unit drags the unit out
// ("KRVInsertEffectPBoardType").
//
// Threads. Main thread only.

#include "Sources/Model/DataObjects/KRVComponentWrapper.h"
#include "Sources/MixerView/DrawnElements/KRVControlStateHandler.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Controls/MixerHierarchicalPopupButton.h"
#include "platform/core/Status.h"

#include <QPointer>

#include <any>
#include <memory>
#include <string>
#include <vector>

class KRVInsertPopupGroup;

// What a slot asks of the inserts section that made it.
class KRVInsertPopupGroupSupervisor {
public:
    virtual ~KRVInsertPopupGroupSupervisor() = default;
    // Inserts the unit in the slot with the channel label; 0 on success.
    virtual korvo::Status effectAddedToGroup(const std::shared_ptr<InsertEffect>& effect, KRVInsertPopupGroup& slot,
                                             const std::string& channelString) = 0;
    // True when the unit was removed (the section has rebuilt its slots).
    virtual bool effectRemovedFromGroup(KRVInsertPopupGroup& slot) = 0;
    virtual void editSideChainForEffectInPopupGroup(const std::any& object, KRVInsertPopupGroup& slot) = 0;
    virtual void effectSetBypassWithState(KRVInsertPopupGroup& slot, bool bypassed) = 0;
    virtual void editEffect(KRVInsertPopupGroup& slot) = 0;
};

class KRVInsertPopupGroup : public KRVPseudoViewBase, public KRVControlStateHandler, public korvo::ui::Responder {
public:
    enum Tag { noneTag = 25, effectTag = 50, removeTag = 75, sideChainTag = 500,
               effectsHeaderTag = 100, convertersHeaderTag = 200, pannersHeaderTag = 300, sidechainsHeaderTag = 400 };
    static constexpr double defaultHeight = 18;
    double height() const { return defaultHeight; }

    // The supervisor is a pseudo-view that implements KRVInsertPopupGroupSupervisor;
    // the pop-up goes into its owning view.
    KRVInsertPopupGroup(const Rect& frame, KRVPseudoViewBase* supervisor);
    ~KRVInsertPopupGroup() override;

    // --- building the menu
    void setInsertPopupWithHeirarchicalEffects(const NameTree& effects);
    void setInsertPopupWithHeirarchicalEffects(const NameTree& effects, const NameTree& converters);
    void appendPannersIfAvailableWithHeirarchicalEffects(const NameTree& panners);
    void appendSidechainsIfAvailableWithHeirarchicalEffects(const NameTree& sidechains);
    void setInsertPopupWithItems(const std::vector<std::string>& titles);
    // Adds a tree of channel label -> manufacturer -> units, folding single
    // entries (see the .cpp).
    void addHierarchicalItems(HierarchicalItems::Dictionary tree);

    // --- the slot's unit
    void setInsert(const std::shared_ptr<InsertEffect>& effect);
    std::shared_ptr<InsertEffect> currentInsert() const;
    bool isDisplayingEffect() const { return mHasInsert; }

    bool isActive() const;
    void setActive(bool active);
    void setBypass(bool bypassed);
    bool isBypassed() const;
    void setBypassEnabled(bool enabled);
    void setAllowOutputSidechains(bool allow) { mAllowOutputSidechains = allow; }
    void setEnabled(bool enabled) override;
    void setHidden(bool hidden) override;
    void setFrame(const Rect& frame) override;
    void setCollapsed(bool collapsed);
    KRVPseudoViewBase* mouseDownAtPoint(Point p) override;

    // --- actions
    void insertChanged(const korvo::ui::Sender& sender);
    void bypassChanged(KRVPseudoViewBase* sender);
    void editEffect();
    KRVPseudoViewBase* owner() const { return mSupervisor; }
    void remove() {}

    MixerHierarchicalPopupButton* popup() const { return mInsertPopup.data(); }
    KRVLabelButton* bypassButton() const { return mBypassButton.get(); }
    const std::string& defaultChannelString() const { return mDefaultChannelStr; }

    // Control-state protocol: nothing to do for a slot.
    void setROZBindingInfo(std::shared_ptr<ROZRemoteBindingInfo>) override {}
    void handleRemoteUIEventWithSelector(std::string_view, double) override {}
    void updateControlStateForAction(std::uint32_t, KRVPseudoViewBase*) override {}
    KRVPseudoViewBase* viewHandlingAction(std::uint32_t) override { return nullptr; }
    const ControlActionTable* controlActions() const override;
    const korvo::ui::ActionTable* actionTable() const override;

    // The units of a name tree as the pop-up's structure.
    static HierarchicalItems::Dictionary itemsFromNameTree(const NameTree& tree);

private:
    void startMenu();
    void appendList(int headerTag, const std::string& header, const NameTree& tree);
    void showFilledSlotItems(const InsertEffect& effect);
    void layoutPopup();

    QPointer<MixerHierarchicalPopupButton> mInsertPopup;
    std::shared_ptr<KRVLabelButton> mBypassButton;
    KRVPseudoViewBase* mSupervisor;
    KRVInsertPopupGroupSupervisor* mSupervisorHandler;
    korvo::ui::MenuItem* mCurrentInsertItem = nullptr;
    bool mHasInsert = false;
    bool mAllowOutputSidechains = false;
    std::string mDefaultChannelStr;
};
