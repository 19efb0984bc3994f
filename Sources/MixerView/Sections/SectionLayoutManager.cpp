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

void SectionLayoutManager::arrangeSectionsInFrame(const Rect& frame, const Rect& oldFrame)
{
    const double dx = frame.origin.x - oldFrame.origin.x;
    const double dy = frame.origin.y - oldFrame.origin.y;
    const double dH = frame.size.height - oldFrame.size.height;

    double total = KRVBusView::titleOffset();
    double squeezed = 0;
    for (const auto& s : mSections) {
        total += s->height();
        if (s->nonCollapsedHeight() > s->height())
            squeezed += s->nonCollapsedHeight() - s->height();
    }
    const std::int64_t f = firstFlexibleIndex();
    double avail = frame.size.height - total;
    double shortfall = 0;

    auto widthOf = [&frame](const KRVSectionView& s) { return s.spansBus() ? s.frame().size.width : frame.size.width; };
    auto moved = [&](const KRVSectionView& s, double extraY, double height) {
        const Rect& r = s.frame();
        return Rect{{r.origin.x + dx, r.origin.y + dy + extraY}, {widthOf(s), height}};
    };

    const std::size_t below = f < 0 ? 0 : std::size_t(f) + 1;
    if (f >= 0) {
        for (std::size_t i = 0; i < std::size_t(f); ++i)
            mSections[i]->setFrame(moved(*mSections[i], 0, mSections[i]->height()));
        KRVSectionView& flex = *mSections[std::size_t(f)];
        const double h = flex.height();
        if (avail >= 0) {
            if (avail > 0 && squeezed > 0)
                avail = squeezed < avail ? avail - squeezed : 0;
            flex.setFrame(moved(flex, 0, h + avail));
        } else {
            const double minimum = flex.info().minHeight();
            if (minimum <= h + avail) {
                flex.setFrame(moved(flex, 0, h + avail));
            } else {
                flex.setFrame(moved(flex, 0, minimum));
                shortfall = avail + (h - minimum);
                avail = minimum - h;
            }
        }
    }
    for (std::size_t i = below; i < mSections.size(); ++i) {
        KRVSectionView& s = *mSections[i];
        if (shortfall >= 0) {
            const double g = s.nonCollapsedHeight() - s.height();
            if (g <= 0) {
                s.setFrame(moved(s, avail, s.height()));
                continue;
            }
            double amount;
            if (g <= dH) {
                s.setFrame(moved(s, avail, s.height() + g));
                amount = g;
            } else {
                s.setCollapsedFrame(moved(s, avail, s.height() + dH));
                amount = dH;
            }
            avail += amount;
            squeezed -= amount;
        } else {
            if (s.info().sizingOption() != SectionInfo::shrinkable)
                continue;
            const double minimum = s.info().minHeight();
            const double h = s.height();
            if (minimum <= h + shortfall) {
                s.setCollapsedFrame(moved(s, avail, h + shortfall));
                avail += shortfall;
                shortfall = 0;
            } else {
                s.setCollapsedFrame(moved(s, avail, minimum));
                avail -= h - minimum;
                shortfall += h - minimum;
            }
        }
    }
}
