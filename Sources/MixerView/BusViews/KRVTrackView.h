#pragma once
// One strip column of a bus view: one model track shown as a vertical stack
// of sections (source, inserts, sends, panner, volume) built from the skin's
// section list for the bus's group type. The column decides its width, picks
// the section class for each skin entry, hands the vertical stacking to its
// SectionLayoutManager and forwards drawing, hit testing, enabling, hiding,
// collapsing and colour changes to its sections.
//
//   auto column = std::make_shared<KRVTrackView>(track, busView, 0);
//   busView->addTrackView(column);
//   column->manager()->sectionWithType(SectionInfo::volume);
//
// Section classes: the table of sectionClassForInfo names the class for each
// (section type, bus group type); the strip sections register their
// constructors under those names (registerSectionClass). A name nobody has
// registered falls back to its base class, down to KRVSectionView.
//
// The sections are not children of the column: it keeps them in its own list
// (and its layout manager) and forwards every request itself, while each
// section's parent link is the column.
//
// Notifications: "KRV_TrackHiddenStateChangedNotification" (object: the track
// view) on every setHidden.
//
// Threads. Main thread only.

#include "Sources/MixerView/DrawnElements/KRVPseudoViewBase.h"
#include "Sources/MixerView/Sections/KRVSectionView.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class KRVBusView;
class SectionInfo;
class SectionLayoutManager;
class Track;

inline constexpr std::string_view kTrackHiddenStateChangedNotification = "KRV_TrackHiddenStateChangedNotification";

class KRVTrackView : public KRVPseudoViewBase {
public:
    // Builds the column for the track at the column index of the bus view
    // (frame, sections); the track is not owned.
    KRVTrackView(Track* track, KRVBusView* owner, std::int64_t column);
    ~KRVTrackView() override;

    // The class name for a section entry in a bus of the group type.
    static std::string sectionClassForInfo(const SectionInfo& info, std::int64_t groupType);
    std::string sectionClassForInfo(const SectionInfo& info) const;
    // Registers the constructor of a section class under its name (replacing
    // an earlier one; an empty factory removes the registration).
    static void registerSectionClass(std::string name, SectionFactory factory);
    static bool hasSectionClass(std::string_view name);
    // The constructor registered under the name itself (empty when none).
    static SectionFactory registeredSectionClass(std::string_view name);
    // Every name with a registered constructor, in name order.
    static std::vector<std::string> registeredSectionClassNames();
    // The constructor used for a class name: its own, or that of the nearest
    // registered base class, or KRVSectionView's.
    static SectionFactory sectionFactoryForClass(std::string_view name);

    void addSectionWithInfo(const SectionInfo& info);
    void removeSectionAtIndex(std::int64_t index);
    const std::vector<std::shared_ptr<KRVSectionView>>& sections() const { return mSections; }

    // 25 collapsed; else 71, plus 10 per output channel above 2.
    double requiredWidth() const;
    void adjustSourceSpan();
    Track* itsTrack() const { return mTrack; }
    SectionLayoutManager* manager() const { return mLayoutManager.get(); }
    KRVBusView* busView() const { return mOwner; }
    std::int64_t column() const { return mColumn; }
    void setColumn(std::int64_t column) { mColumn = column; }
    std::string trackName() const;
    bool isCollapsed() const { return mIsCollapsed; }
    // The control that shows a strip action (volume section: 1, 5, 6, 7, 8;
    // panner section: 2, 11, 12), or null.
    KRVPseudoViewBase* viewHandlingAction(std::uint32_t action);

    // Renames the track; a send bus's return track renames its bus too.
    void setTrackName(const std::string& name);
    // The source section's title, then the track's name.
    void setTrackNameAndLabel(const std::string& name);

    void setEnabled(bool enabled) override;
    void setHidden(bool hidden) override;
    void setCollapsed(bool collapsed);
    void setFrame(const Rect& frame) override;
    void colorChanged();
    void drawRect(Graphics& g, const Rect& dirty) override;
    KRVPseudoViewBase* mouseDownAtPoint(Point p) override;
    KRVPseudoViewBase* subviewContainingPoint(Point p) override;
    void renderBackgroundInRect(Graphics& g, const Rect& target, const Rect& source);

    // Called by the bus view before it lets the column go: the track may be
    // gone after this.
    void detach();

private:
    Track* mTrack;
    KRVBusView* mOwner;
    std::int64_t mColumn;
    bool mIsCollapsed = false;
    std::unique_ptr<SectionLayoutManager> mLayoutManager;
    std::vector<std::shared_ptr<KRVSectionView>> mSections;
};
