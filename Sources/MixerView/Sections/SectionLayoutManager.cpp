#include "Sources/MixerView/Sections/SectionLayoutManager.h"

#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/MixerView/Sections/KRVSectionView.h"
#include "platform/core/Log.h"

#include <algorithm>

using korvo::core::Rect;

void SectionLayoutManager::addSectionView(const std::shared_ptr<KRVSectionView>& section)
{
    if (!mSections.empty()) {
        const Rect& last = mSections.back()->frame();
        Rect f = section->frame();
        f.origin.y = last.origin.y + last.size.height;
        section->setFrame(f);
    }
    mSections.push_back(section);
}

void SectionLayoutManager::removeSectionView(const KRVSectionView* section)
{
    const auto it = std::find_if(mSections.begin(), mSections.end(),
                                 [section](const auto& s) { return s.get() == section; });
    if (it != mSections.end())
        mSections.erase(it);
}

KRVSectionView* SectionLayoutManager::sectionWithType(std::int64_t type) const
{
    const std::int64_t i = indexOfSectionWithType(type);
    return i < 0 ? nullptr : mSections[std::size_t(i)].get();
}

std::int64_t SectionLayoutManager::indexOfSectionWithType(std::int64_t type) const
{
    for (std::size_t i = 0; i < mSections.size(); ++i) {
        if (mSections[i]->type() == type)
            return std::int64_t(i);
    }
    return -1;
}

void SectionLayoutManager::setCollapsed(bool collapsed)
{
    for (const auto& s : mSections)
        s->setCollapsed(collapsed);
}

double SectionLayoutManager::availableFlexibleSize() const
{
    double sum = 0;
    for (const auto& s : mSections) {
        if (s->info().sizingOption() == SectionInfo::flexible)
            sum += s->height() - s->contentHeight();
    }
    return sum;
}

std::int64_t SectionLayoutManager::firstFlexibleIndex() const
{
    for (std::size_t i = 0; i < mSections.size(); ++i) {
        if (mSections[i]->info().sizingOption() == SectionInfo::flexible)
            return std::int64_t(i);
    }
    return -1;
}

namespace {

void setHeight(KRVSectionView& s, double height)
{
    Rect f = s.frame();
    f.size.height = height;
    s.setFrame(f);
}

} // namespace

void SectionLayoutManager::growSection(KRVSectionView* section, double height)
{
    const auto it = std::find_if(mSections.begin(), mSections.end(),
                                 [section](const auto& s) { return s.get() == section; });
    if (it == mSections.end())
        return;
    const std::int64_t k = it - mSections.begin();
    const double delta = section->height() - height;
    const std::int64_t f = firstFlexibleIndex();
    KRVSectionView* flexible = f < 0 ? nullptr : mSections[std::size_t(f)].get();
    if (flexible == section) {
        korvo::core::systemLogText("growSection called with a flexible section object. Cannot continue");
        return;
    }
    if (flexible && delta < 0) {
        const double spare = flexible->height() - flexible->contentHeight();
        if (spare > 0)
            setHeight(*flexible, flexible->contentHeight() + std::max(0.0, spare + delta));
    }
    setHeight(*section, height);
    if (flexible && delta > 0)
        setHeight(*flexible, flexible->height() + delta);

    const std::int64_t start = flexible ? std::min(k, f) : k;
    double y;
    if (start == 0) {
        y = KRVBusView::titleOffset() + 2;
    } else {
        const Rect& above = mSections[std::size_t(start - 1)]->frame();
        y = above.origin.y + above.size.height;
    }
    for (std::size_t i = std::size_t(start); i < mSections.size(); ++i) {
        Rect r = mSections[i]->frame();
        r.origin.y = y;
        mSections[i]->setFrame(r);
        y += r.size.height;
    }
}

// The heights depend only on the strip's new height and on the heights the
// sections keep (their unsqueezed ones), never on the heights the strip went
// through: growth first gives back what squeezing took, in the reverse order
// of the squeeze (the lowest section first), and at most the room the strip
// has; the flexible section gets what is left. Then the sections are stacked
// from the first one's place (moved with the strip) without gaps: whatever
// the flexible and shrinkable sections cannot give runs past the strip's
// bottom, the lowest sections last.
void SectionLayoutManager::arrangeSectionsInFrame(const Rect& frame, const Rect& oldFrame)
{
    if (mSections.empty())
        return;
    const double dx = frame.origin.x - oldFrame.origin.x;
    const double dy = frame.origin.y - oldFrame.origin.y;
    const std::int64_t f = firstFlexibleIndex();
    const std::size_t below = f < 0 ? 0 : std::size_t(f) + 1;
    const std::size_t n = mSections.size();

    std::vector<double> heights(n);
    double total = KRVBusView::titleOffset();
    for (std::size_t i = 0; i < n; ++i) {
        heights[i] = mSections[i]->height();
        total += heights[i];
    }
    // Room the strip has beyond the stack (negative: what the stack must give up).
    double avail = frame.size.height - total;

    if (avail > 0) {
        for (std::size_t i = n; i-- > below && avail > 0;) {
            const double g = mSections[i]->nonCollapsedHeight() - heights[i];
            if (g <= 0)
                continue;
            const double amount = std::min(g, avail);
            heights[i] += amount;
            avail -= amount;
        }
        if (f >= 0)
            heights[std::size_t(f)] += avail;
    } else if (avail < 0 && f >= 0) {
        const KRVSectionView& flex = *mSections[std::size_t(f)];
        const double minimum = flex.info().minHeight();
        double& h = heights[std::size_t(f)];
        double shortfall = 0; // still to give up, negative
        if (minimum <= h + avail) {
            h += avail;
        } else {
            shortfall = avail + (h - minimum);
            h = minimum;
        }
        for (std::size_t i = below; i < n && shortfall < 0; ++i) {
            const KRVSectionView& s = *mSections[i];
            if (s.info().sizingOption() != SectionInfo::shrinkable)
                continue;
            const double give = std::clamp(heights[i] - s.info().minHeight(), 0.0, -shortfall);
            heights[i] -= give;
            shortfall += give;
        }
    }

    double y = mSections.front()->frame().origin.y + dy;
    for (std::size_t i = 0; i < n; ++i) {
        KRVSectionView& s = *mSections[i];
        const double width = s.spansBus() ? s.frame().size.width : frame.size.width;
        const Rect r{{s.frame().origin.x + dx, y}, {width, heights[i]}};
        // A squeezed section keeps the height it gets back when there is room.
        if (std::int64_t(i) != f && heights[i] < s.nonCollapsedHeight())
            s.setCollapsedFrame(r);
        else
            s.setFrame(r);
        y += heights[i];
    }
}
