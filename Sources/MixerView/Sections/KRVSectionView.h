#pragma once
// The base of every section of a strip column (source, inserts, sends, panner,
// volume): a background fill, a 14-point title band with the section's title,
// an optional bypass button, the collapsed look, the content-height protocol
// by which a section asks the console for another height, the start of a drag
// from a section, and empty answers for the control-state protocol. A plain
// KRVSectionView is what a strip shows for a section no subclass handles.
//
//   class MySection : public KRVSectionView {
//   public:
//       MySection(const Rect& frame, const SectionInfo& info, KRVTrackView* owner)
//           : KRVSectionView(frame, info, owner) { setContentHeight(48); }
//   };
//   KRVTrackView::registerSectionClass("KRVInsertsSectionView", makeSection<MySection>);
//
// Every section has its title band at its top; its content starts 15 points
// below the top edge. The track view is the only owner of a section and the
// section's parent link, although the section is not among the track view's
// children (drag messages the section does not handle climb to the track
// view and on to the bus view).
//
// Notifications: "sectionSizeChangedNotification" (object: the section) when
// a section that is not Fixed needs another content height. Sections that
// show meters announce them with "KRVMeterGroupAddedNotification" and
// "KRVMeterGroupRemovedNotification", always with the KRVSectionView* as
// object (static_cast<const KRVSectionView*>(this)); every section announces
// its removal when it is destroyed.
//
// Threads. Main thread only.

#include "Sources/MixerView/DrawnElements/KRVControlStateHandler.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewBase.h"
#include "Sources/MixerView/Skin/SectionInfo.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Image.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class BusViewTitleRegion;
class KRVSectionViewBypassButton;
class KRVTrackView;
class ROZRemoteBindingInfo;

namespace korvo::ui {
class Pasteboard;
}

inline constexpr std::string_view kSectionSizeChangedNotification = "sectionSizeChangedNotification";
inline constexpr std::string_view kMeterGroupAddedNotification = "KRVMeterGroupAddedNotification";
inline constexpr std::string_view kMeterGroupRemovedNotification = "KRVMeterGroupRemovedNotification";

class KRVSectionView : public KRVPseudoViewBase, public KRVControlStateHandler {
public:
    // Title band (x + 2, y, w - 4, 14), body fill (x + 1, y + 15, w - 2, h - 15);
    // the owner is the track view (null only in tests of a lone section).
    KRVSectionView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner);
    ~KRVSectionView() override;

    void setTitle(const std::string& title);
    std::string title() const;
    // 0 source, 1 inserts, 2 sends, 3 panner, 4 volume.
    std::int64_t type() const { return mSectionInfo->type(); }
    const SectionInfo& info() const { return *mSectionInfo; }
    double contentHeight() const { return mContentHeight; }
    // Fixed sections ignore it; otherwise a different value is stored and the
    // size-changed notification is posted.
    void setContentHeight(double height);
    double height() const { return mFrame.size.height; }
    double nonCollapsedHeight() const { return mNormalHeight; }
    // A squeezed frame: the non-collapsed height stays what it was.
    virtual void setCollapsedFrame(const Rect& frame);
    KRVTrackView* owner() const { return mTrackView; }
    BusViewTitleRegion* titleRegion() const { return mTitleRegion.get(); }
    KRVPseudoViewBase* backgroundRenderer() const { return mBackgroundRenderer.get(); }
    KRVSectionViewBypassButton* bypassButton() const { return mSectionBypassButton.get(); }

    // Source sections span their bus or draw their title only; the base
    // answers NO and ignores the setters.
    virtual bool spansBus() const { return false; }
    virtual void setSpansBus(bool) {}
    virtual void setDrawsTitleOnly(bool) {}

    // Nothing here (sections with controls override it).
    void setEnabled(bool enabled) override;
    // Stores the flag; the title region takes it too.
    void setHidden(bool hidden) override;
    // Alternate title while collapsed, bypass button hidden, width 25 / 71.
    virtual void setCollapsed(bool collapsed);
    bool hasTopDivider() const { return mHasTopDivider; }
    void setHasTopDivider(bool has);
    bool isContentClipped() const { return mContentClipped; }
    void setHasSectionBypassButton(bool has);
    // Action of the bypass button ("toggleBypass:"): nothing here.
    virtual void toggleBypass(KRVPseudoViewBase* sender);
    virtual void colorChanged() {}
    // One meter tick of a section that shows meters (a meter group): read
    // the levels and hand them to the meters. Nothing here.
    virtual void updateMeters() {}

    // Title region moves and widens with the frame; the bypass button keeps
    // to the bottom-left corner; the non-collapsed height follows.
    void setFrame(const Rect& frame) override;

    // The bus background (through the track view), then the body fill.
    virtual void renderBackgroundInRect(Graphics& g, const Rect& target, const Rect& source);
    // The body as drawn behind a rectangle of the owning view (what lies under
    // the strip, the bus's fill, the body's veil), averaged over it.
    korvo::core::Color bodyColorBehind(const Rect& r);
    // Labels of the section and its elements read on its body
    // (KRVPseudoViewBase::labelColorFor).
    std::optional<korvo::core::Color> labelBackgroundAt(const Rect& r) override { return bodyColorBehind(r); }
    void drawRect(Graphics& g, const Rect& dirty) override;
    void renderInRect(Graphics& g, const Rect& target) override;
    KRVPseudoViewBase* mouseDownAtPoint(Point p) override;

    // Drag from a section: prepare the pasteboard (NO stops the drag), make
    // the image, run the drag, then clean up.
    void initiateDragAtPoint(Point p) override;
    virtual bool prepareForDragWithPasteboard(korvo::ui::Pasteboard& pasteboard, void* userData);
    virtual std::optional<korvo::ui::Image> createDragImage();
    virtual std::optional<korvo::ui::Image> createSectionImage();
    virtual void performPostDragCleanupWithUserData(void* userData);

    // Control-state protocol: empty answers. A surface binding stays with
    // the control it was made for (KRVButtonBase::remoteBinding): a section
    // serves several controls, each with its own value range and feedback.
    void setROZBindingInfo(std::shared_ptr<ROZRemoteBindingInfo>) override {}
    void handleRemoteUIEventWithSelector(std::string_view, double) override {}
    void updateControlStateForAction(std::uint32_t, KRVPseudoViewBase*) override {}
    KRVPseudoViewBase* viewHandlingAction(std::uint32_t) override { return nullptr; }
    const ControlActionTable* controlActions() const override;

    // The small label attributes shared by the sections (label font 10,
    // black at 0.7, left aligned, cut in the middle).
    static const korvo::ui::TextAttributes& titleAttributes();

    // How a drag leaves the console: the platform's drag by default; tests
    // replace it. Arguments: the image, where it starts, the pasteboard.
    using DragRunner = std::function<void(const korvo::ui::Image&, Point, korvo::ui::Pasteboard&)>;
    static void setDragRunnerForTesting(DragRunner runner);

protected:
    void setContentClipped(bool clipped) { mContentClipped = clipped; }

    std::shared_ptr<SectionInfo> mSectionInfo;
    KRVTrackView* mTrackView;
    std::shared_ptr<KRVPseudoViewBase> mBackgroundRenderer;
    std::unique_ptr<BusViewTitleRegion> mTitleRegion;
    double mContentHeight = 0;
    double mNormalHeight;
    std::shared_ptr<KRVSectionViewBypassButton> mSectionBypassButton;
    bool mHasTopDivider = true;
    bool mContentClipped = false;
};

// The constructor a strip uses for a section class.
using SectionFactory =
    std::function<std::shared_ptr<KRVSectionView>(const korvo::core::Rect&, const SectionInfo&, KRVTrackView*)>;

template <class T>
std::shared_ptr<KRVSectionView> makeSection(const korvo::core::Rect& frame, const SectionInfo& info,
                                            KRVTrackView* owner)
{
    return std::make_shared<T>(frame, info, owner);
}
