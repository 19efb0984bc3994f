#pragma once
// The inserts section of a strip: one insert slot (a pop-up of the units that
// fit, with a bypass button) per insert of the track plus one empty slot for
// the next, kept in step with the track. Choosing in a slot adds, replaces or
// removes a unit, bypasses it, opens its inspector or its side-chain editor.
// The section also takes drags: a unit dragged from a slot moves within the
// chain (same section) or is copied with its settings (another section); a
// strip dropped on it replaces the chain after the user agrees (a strip that
// then does not load is reported, naming it and why, and the old chain comes
// back; a strip refused before asking is refused silently); its title
// drags the whole chain out as a strip (the section's own document stays as it
// was: a drop marks the document it changes).
//
//   KRVTrackView::registerSectionClass("KRVInsertsSectionView", makeSection<KRVInsertsSectionView>);
//
// Slot geometry (section frame x, y, w; B = y + 15): slot i at
// (x + 2, B + 1 + 16 i, w - 3, 16). A track of 60 inserts gets no empty slot.
// A section keeps at least the slots it had when it was made.
//
// Drop positions: 0 none; k + 0.5 the gap before slot k (a new unit goes to
// index k); k (k >= 1) onto slot k - 1 (its unit is replaced).
//
// Observes "sendBusCountChangeNotification" (its bus), "KRV_TrackNeedsUpdateNotification"
// (its track), "KRV_BypassEffectChangedNotification" (any) and
// "kAUInspector_windowOpenedNotification" (its track).
//
// Threads. Main thread only.

#include "Sources/MixerView/Sections/KRVInsertPopupGroup.h"
#include "Sources/MixerView/Sections/KRVSectionView.h"
#include "platform/app/NotificationCenter.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CAAudioUnit;
class StripInspectorManager;
class Track;

class KRVInsertsSectionView : public KRVSectionView, public KRVInsertPopupGroupSupervisor {
public:
    static constexpr std::int64_t kMaxInserts = 60;

    KRVInsertsSectionView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner)
        : KRVInsertsSectionView(frame, info, owner, 1)
    {
    }
    KRVInsertsSectionView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner,
                          std::int64_t initialSlotCount);
    ~KRVInsertsSectionView() override;

    // Registers the class with the strip columns.
    static void registerSectionClass();

    Track* track() const;
    const std::vector<std::shared_ptr<KRVInsertPopupGroup>>& insertSlots() const { return mInsertGroups; }
    std::int64_t initialGroupCount() const { return mInitialGroupCount; }
    bool showsConverters() const { return mShowConverters; }
    bool showsOutputSidechains() const { return mShowOutputSidechains; }

    // --- the slots' callbacks
    korvo::Status effectAddedToGroup(const std::shared_ptr<InsertEffect>& effect, KRVInsertPopupGroup& slot,
                                     const std::string& channelString) override;
    bool effectRemovedFromGroup(KRVInsertPopupGroup& slot) override;
    void editSideChainForEffectInPopupGroup(const std::any& object, KRVInsertPopupGroup& slot) override;
    void effectSetBypassWithState(KRVInsertPopupGroup& slot, bool bypassed) override;
    void editEffect(KRVInsertPopupGroup& slot) override;

    // Position of the slot showing the entry (identity); -1 when none.
    std::int64_t indexOfEffect(const InsertEffect* effect) const;
    std::int64_t indexOfSlot(const KRVInsertPopupGroup* slot) const;
    void setShowConverters(bool show);
    // Rebuilds the slots from the track; with allowResize a changed content
    // height re-lays out the strip, else it is only stored.
    void rebuildPopups(bool allowResize = true);

    void setEnabled(bool enabled) override;
    void setHidden(bool hidden) override;
    void setCollapsed(bool collapsed) override;
    void setFrame(const Rect& frame) override;
    KRVPseudoViewBase* mouseDownAtPoint(Point p) override;
    void drawRect(Graphics& g, const Rect& dirty) override;
    void renderInRect(Graphics& g, const Rect& target) override;
    std::optional<korvo::ui::Image> createSectionImage() override;

    // --- drops
    double dropPositionForPoint(Point p, bool allowDropOnSlot, double startHint) const;
    DragOperation handleEffectDrag(const DraggingInfo& info);
    DragOperation beginDrag(const DraggingInfo& info) override;
    DragOperation continueDrag(const DraggingInfo& info) override;
    void cancelDrag(const DraggingInfo& info) override;
    bool prepareDrag(const DraggingInfo& info) override;
    bool performDrag(const DraggingInfo& info) override;
    virtual bool requireStrictStripMatching() const { return false; }
    double dragLocation() const { return mDragLocation; }

    // --- the chain dragged out as a strip
    bool isDragSource() const override;
    bool prepareForDragWithPasteboard(korvo::ui::Pasteboard& pasteboard, void* userData) override;
    std::optional<korvo::ui::Image> createDragImage() override;
    void performPostDragCleanupWithUserData(void* userData) override;

    // Who opens the side-chain editor of an insert (the document installs it).
    using SideChainEditorOpener = std::function<void(Track& track, std::int64_t insertIndex)>;
    static void setSideChainEditorOpener(SideChainEditorOpener opener);
    // How the section reads the modifier keys held now (tests replace it).
    static void setModifierFlagsReaderForTesting(std::function<std::uint32_t()> reader);

    // The inspector manager kept for an insert unit (null when none).
    std::shared_ptr<StripInspectorManager> inspectorManagerForUnit(const CAAudioUnit& unit) const;

private:
    static const void* unitKey(const CAAudioUnit* unit);
    std::shared_ptr<KRVInsertPopupGroup> makeSlot(std::int64_t index);
    void fillMenus(KRVInsertPopupGroup& slot, std::int64_t index);
    Rect slotFrame(std::int64_t index) const;
    void markDocumentChanged() const;
    void dropInspectorsOfAllUnits();
    // Tells the user that the strip they agreed to put in place of the chain
    // did not load, why, and whether the chain came back.
    static void reportStripNotLoaded(const korvo::core::Value* strip, korvo::Status status, const std::string& refusal,
                                     bool restored);
    // The section a drag's slot pop-up belongs to, and that slot.
    static KRVInsertsSectionView* dragOrigin(const DraggingInfo& info, KRVInsertPopupGroup** slot);

    std::vector<std::shared_ptr<KRVInsertPopupGroup>> mInsertGroups;
    std::map<const void*, std::shared_ptr<StripInspectorManager>> mInspectorDict;
    std::int64_t mInitialGroupCount = 1;
    bool mShowConverters = false;
    bool mShowOutputSidechains = false;
    double mDragLocation = 0;
    // The user agreed, when the drop was prepared, that the strip replaces the chain.
    bool mStripReplacementConfirmed = false;
    bool mAllowDragOnPopup = false;
    std::vector<korvo::app::NotificationCenter::Observation> mObservations;
};
