#pragma once
// Stacks the sections of one strip from top to bottom and shares height
// changes among them by their sizing options: the first Flexible section takes
// every change of the strip's height; shrinkable sections below it are
// squeezed (down to their minimum) when it cannot give enough, and get their
// height back first when the strip grows again; Fixed and Content sections
// keep their heights. The sections stay stacked without gaps from the first
// one down, and a strip's layout depends on its height only, not on the
// heights it went through: what cannot be squeezed runs past its bottom.
//
//   SectionLayoutManager manager(trackView);
//   manager.addSectionView(source);             // keeps its frame
//   manager.addSectionView(inserts);            // placed below the source
//   manager.arrangeSectionsInFrame(newFrame, oldFrame);
//
// The manager holds the strip's sections (shared with the strip's own list).
//
// Threads. Main thread only.

#include "platform/core/Geometry.h"

#include <cstdint>
#include <memory>
#include <vector>

class KRVSectionView;
class KRVTrackView;

class SectionLayoutManager {
public:
    using Rect = korvo::core::Rect;

    explicit SectionLayoutManager(KRVTrackView* owner) : mOwner(owner) {}

    // The first keeps its frame; every later one goes below the last.
    void addSectionView(const std::shared_ptr<KRVSectionView>& section);
    // Nothing when the section is not in the stack.
    void removeSectionView(const KRVSectionView* section);
    KRVSectionView* sectionWithType(std::int64_t type) const;
    std::int64_t indexOfSectionWithType(std::int64_t type) const; // -1 when none
    const std::vector<std::shared_ptr<KRVSectionView>>& sections() const { return mSections; }
    KRVTrackView* owner() const { return mOwner; }

    void setCollapsed(bool collapsed);
    // Sum of (height - content height) over the Flexible sections.
    double availableFlexibleSize() const;
    // Resizes a shrinkable section; the first Flexible section absorbs the change.
    void growSection(KRVSectionView* section, double height);
    // Re-lays out the sections after the strip moved or resized: the first
    // section moves with the strip, every other one goes below the one above.
    void arrangeSectionsInFrame(const Rect& frame, const Rect& oldFrame);
    void arrangeSectionsInFrame(const Rect& frame) { arrangeSectionsInFrame(frame, frame); }

private:
    std::int64_t firstFlexibleIndex() const;

    std::vector<std::shared_ptr<KRVSectionView>> mSections;
    KRVTrackView* mOwner;
};
