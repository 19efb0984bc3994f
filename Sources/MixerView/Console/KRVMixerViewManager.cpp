/*
 * Lays out a console's bus views from left to right, gives them a common height and widens the
 * window when the strips outgrow it. Arrangement writes frames straight into the views, and the
 * console's own width follows from its content. Section size changes arrive by notification and
 * either grow the window or level matching sections across strips. The selected view is held as a
 * raw pointer, so a view has to be forgotten before it is destroyed.
 */
#include "Sources/MixerView/Console/KRVMixerViewManager.h"

#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/MixerView/Sections/KRVSectionView.h"
#include "Sources/MixerView/Skin/KRVSkin.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Console/MixerView.h"
#include "Sources/MixerView/Sections/SectionLayoutManager.h"
#include "platform/ui/Geometry.h"

#include <QScreen>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>

using korvo::core::Rect;

KRVMixerViewManager::KRVMixerViewManager(MixerView* mixer) : mMixer(mixer)
{
    // The callback captures this, so the observation must not outlive the manager. sizeChanged
    // drops sections that belong to another console.
    mSizeObservation = korvo::app::NotificationCenter::defaultCenter().observe(
        kSectionSizeChangedNotification, nullptr, [this](const korvo::app::Notification& n) { sizeChanged(n.object); });
}

KRVMixerViewManager::~KRVMixerViewManager() = default;

void KRVMixerViewManager::arrangeViewsWithResize(bool resize)
{
    // While the console makes a document's views it arranges them once, at the end.
    if (!mMixer || mMixer->isMakingDocumentViews())
        return;
    const KRVSkin* skin = mMixer->skin();
    const Rect def = skin ? skin->defaultGroupFrame() : Rect{{2, 2}, {71, 400}};
    double x = def.origin.x;
    for (const auto& view : mMixer->busViews()) {
        // Hidden and empty buses take no space, so the next visible bus closes the gap.
        if (view->isHidden() || view->numTrackViews() == 0)
            continue;
        view->setFrameOrigin({x, view->frame().origin.y});
        x += view->frame().size.width + 1;
    }
    mMixer->setNeedsDisplay();
    if (!resize)
        return;
    adjustViewHeights();
    const double c = mMixer->calculateContentWidth();
    const Rect console = mMixer->frame();
    const double d = console.size.width - c;
    if (d == 0)
        return;
    // The qualified call runs the base class version even if MixerView overrides setFrameSize. The
    // frame is kept 5 wider than the content.
    mMixer->korvo::ui::View::setFrameSize({c + 5, console.size.height});
    if (d >= 0)
        return;
    const QWidget* clip = mMixer->parentWidget();
    const double s = clip ? double(clip->width()) : c + 5;
    const double e = s - (c + 5);
    if (e >= 0)
        return;
    // A negative g is the growth needed. With console and clip both 500 wide and content 571, d is
    // -71 and e is -76, so the window gains 71. With a clip of 540, e is -36 and g becomes -41.
    const double g = d > e ? d : e - 5;
    QWidget* window = mMixer->window() ? mMixer->QWidget::window() : nullptr;
    if (!window)
        return;
    int width = int(window->width() - g);
    // The window grows up to its screen's right edge, never past it: beyond,
    // the console scrolls (as in a window opened on a wider console).
    if (const QScreen* screen = window->screen()) {
        const int rightBorder = window->frameGeometry().right() - window->geometry().right();
        // QRect::right() is the last pixel inside, hence the + 1. A screen ending at 1919, an 8
        // pixel border and a window at x 1000 leave room for 912.
        const int room = screen->availableGeometry().right() + 1 - rightBorder - window->geometry().x();
        // The outer max keeps a window already past the edge from being shrunk.
        width = std::max(window->width(), std::min(width, room));
    }
    if (width != window->width())
        window->resize(width, window->height());
}

void KRVMixerViewManager::adjustViewHeights()
{
    if (!mMixer)
        return;
    const KRVSkin* skin = mMixer->skin();
    const Rect def = skin ? skin->defaultGroupFrame() : Rect{{2, 2}, {71, 400}};
    // The top margin is taken off twice, for top and bottom: a 400 high console with margin 2
    // gives 396, or 391 with a shadow. Hidden views are sized too.
    const double h = mMixer->frame().size.height - 2 * def.origin.y;
    const double height = skin && skin->hasShadow() ? h - 5 : h;
    for (const auto& view : mMixer->busViews())
        view->setFrameSize({view->frame().size.width, height});
}

void KRVMixerViewManager::selectBusView(KRVBusView* view)
{
    if (!mMixer || view == mSelectedView)
        return;
    if (mSelectedView)
        mSelectedView->setSelected(false);
    mSelectedView = view;
    if (view)
        view->setSelected(true);
}

void KRVMixerViewManager::forgetView(const KRVBusView* view)
{
    // Deselecting calls setSelected(false) on the old view, so it must still be alive here.
    if (view == mSelectedView)
        selectBusView(nullptr);
}

void KRVMixerViewManager::sizeChanged(const void* sectionObject)
{
    auto* section = const_cast<KRVSectionView*>(static_cast<const KRVSectionView*>(sectionObject));
    if (!section || !mMixer || section->_view() != mMixer)
        return;
    const double ch = section->contentHeight();
    const std::int64_t option = section->info().sizingOption();
    KRVTrackView* strip = section->owner();
    if (option == SectionInfo::flexible || option == SectionInfo::shrinkable) {
        if (!strip || !strip->manager())
            return;
        // Spare room less the section's growth: 10 spare, height 50 and content 80 give -20, so
        // the window grows by 20.
        const double g = strip->manager()->availableFlexibleSize() + (section->height() - ch);
        if (g < 0) {
            if (QWidget* window = mMixer->window() ? mMixer->QWidget::window() : nullptr)
                window->resize(window->width(), int(window->height() - g));
        }
        if (option == SectionInfo::shrinkable)
            strip->manager()->growSection(section, ch);
    } else if (option == SectionInfo::content) {
        std::vector<KRVSectionView*> same;
        // Starting from the sender's own height, the scan finds the tallest section of this type;
        // heights 40, 60 and 55 all become 60. Frames change only after the scan, once the maximum
        // is known.
        double m = ch;
        for (const auto& view : mMixer->busViews()) {
            for (std::int64_t i = 0; i < view->numTrackViews(); ++i) {
                SectionLayoutManager* manager = view->trackViewAtIndex(i)->manager();
                if (KRVSectionView* s = manager ? manager->sectionWithType(section->type()) : nullptr) {
                    same.push_back(s);
                    m = std::max(m, s->contentHeight());
                }
            }
        }
        for (KRVSectionView* s : same)
            s->setFrameSize({s->frame().size.width, m});
    }
}
