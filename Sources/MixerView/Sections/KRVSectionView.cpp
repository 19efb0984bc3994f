/*
 * Lays out, draws and moves a strip section: a body fill, a title band above it, two divider lines
 * and an optional bypass button. The fill and the button are subviews, while the title region is
 * held apart, so the frame, the hidden flag and the drawing are passed to it by hand. Heights
 * travel in two directions: a section asks for content height through a notification, and the
 * frame it is then given sets the non-collapsed height unless it comes through setCollapsedFrame.
 * Drags run as a fixed sequence of virtual steps that subclasses fill in.
 */
#include "Sources/MixerView/Sections/KRVSectionView.h"

#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/MixerView/DrawnElements/KRVColorPseudoViews.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Sections/SectionViewTitleRegion.h"
#include "platform/app/NotificationCenter.h"
#include "platform/ui/Drag.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/View.h"

#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace {

using korvo::core::Rect;

// An empty overlap comes back as nullopt, so the callers in drawRect can skip the fill instead of
// passing on a rectangle without area.
std::optional<Rect> intersection(const Rect& a, const Rect& b)
{
    const QRectF r = korvo::ui::toQt(a).intersected(korvo::ui::toQt(b));
    if (r.isEmpty())
        return std::nullopt;
    return korvo::ui::fromQt(r);
}

// Measured from the bottom edge, so it has to be worked out again whenever the height changes. For
// a section at y 100 with height 60 the button covers 148 to 159, one point above the section's
// end at 160.
Rect bypassFrame(const Rect& f)
{
    return {{f.origin.x + 2, f.origin.y + f.size.height - 12}, {13, 11}};
}

// One runner shared by all sections. It starts out empty, and an empty runner is what sends
// initiateDragAtPoint to the platform's drag.
KRVSectionView::DragRunner& dragRunner()
{
    static KRVSectionView::DragRunner runner;
    return runner;
}

} // namespace

KRVSectionView::KRVSectionView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner)
    : KRVPseudoViewBase(frame, owner ? owner->_view() : nullptr), mSectionInfo(SectionInfo::sectionInfoWithInfo(info)),
      mTrackView(owner), mNormalHeight(frame.size.height)
{
    // The 15 points left out of the fill are the 14-point title band and the divider line below
    // it. A section 71 wide and 100 high gets a fill of 69 by 85 and a title 67 wide.
    const double x = frame.origin.x, y = frame.origin.y, w = frame.size.width, h = frame.size.height;
    // A fixed section keeps its height when its surroundings are resized and follows in width
    // alone. The fill takes the same mask, so it stays in step with the section.
    const std::uint32_t mask = mSectionInfo->sizingOption() == SectionInfo::fixed ? widthSizable
                                                                                  : widthSizable | heightSizable;
    auto fill =
        std::make_shared<KRVSolidColorPseudoView>(Rect{{x + 1, y + 15}, {w - 2, h - 15}}, SectionInfo::color(), _view());
    fill->setAutoResizingMask(mask);
    mBackgroundRenderer = fill;
    addSubview(fill);
    setSuperview(owner);
    setAutoResizingMask(mask);
    mTitleRegion = std::make_unique<BusViewTitleRegion>(Rect{{x + 2, y}, {w - 4, 14}}, owner);
    mTitleRegion->setTitle(mSectionInfo->title());
    mTitleRegion->setAutoResizingMask(widthSizable);
    titleAttributes();
}

KRVSectionView::~KRVSectionView()
{
    // A meter group must not outlive its registration with the console.
    korvo::app::NotificationCenter::defaultCenter().post(kMeterGroupRemovedNotification,
                                                         static_cast<const KRVSectionView*>(this));
    // The button leaves the subview list while the member still holds it, so the pointer passed
    // here is valid.
    if (mSectionBypassButton)
        removeSubview(mSectionBypassButton.get());
}

void KRVSectionView::setTitle(const std::string& title)
{
    mTitleRegion->setTitle(title);
}

std::string KRVSectionView::title() const
{
    return mTitleRegion->title();
}

// The comparison with the stored height keeps a section that sets the same height at every layout
// from posting again. The new value is stored before the post, so an observer that reads
// contentHeight() gets it.
void KRVSectionView::setContentHeight(double height)
{
    if (mSectionInfo->sizingOption() == SectionInfo::fixed || height == mContentHeight)
        return;
    mContentHeight = height;
    korvo::app::NotificationCenter::defaultCenter().post(kSectionSizeChangedNotification, this);
}

// setFrame takes any height it is given as the non-collapsed one, so the old value is saved around
// the call and put back.
void KRVSectionView::setCollapsedFrame(const Rect& frame)
{
    const double normal = mNormalHeight;
    setFrame(frame);
    mNormalHeight = normal;
}

void KRVSectionView::setEnabled(bool) {}

// The title region is not a subview, so it has to be told separately.
void KRVSectionView::setHidden(bool hidden)
{
    KRVPseudoViewBase::setHidden(hidden);
    mTitleRegion->setHidden(hidden);
}

// Sections without an alternate title keep the one they show, including one given through
// setTitle. For the others, expanding puts back the title from the section info.
void KRVSectionView::setCollapsed(bool collapsed)
{
    if (const auto& alternate = mSectionInfo->alternateTitle())
        mTitleRegion->setTitle(collapsed ? *alternate : mSectionInfo->title());
    if (mSectionBypassButton)
        mSectionBypassButton->setHidden(collapsed);
    setFrameSize({collapsed ? 25.0 : 71.0, mFrame.size.height});
}

void KRVSectionView::setHasTopDivider(bool has)
{
    mHasTopDivider = has;
    invalidate();
}

// Asking twice for the same state changes nothing, so an existing button keeps its state. On
// removal the button is taken from the subviews before the member lets go of it.
void KRVSectionView::setHasSectionBypassButton(bool has)
{
    if (has && !mSectionBypassButton) {
        mSectionBypassButton = std::make_shared<KRVSectionViewBypassButton>(bypassFrame(mFrame), _view());
        mSectionBypassButton->setLabel("B");
        mSectionBypassButton->setTarget(this);
        // This name must match the entry in controlActions(), which leads to toggleBypass.
        mSectionBypassButton->setAction("toggleBypass:");
        mSectionBypassButton->setState(0);
        addSubview(mSectionBypassButton);
    } else if (!has && mSectionBypassButton) {
        removeSubview(mSectionBypassButton.get());
        mSectionBypassButton.reset();
    }
}

void KRVSectionView::toggleBypass(KRVPseudoViewBase*) {}

const ControlActionTable* KRVSectionView::controlActions() const
{
    static const ControlActionTable table(nullptr, {controlAction("toggleBypass:", &KRVSectionView::toggleBypass)});
    return &table;
}

// The title is changed by the difference between the two frames, so its inset survives: going from
// 71 to 25 points wide takes 46 off, and a title of 67 becomes 21. The old frame must be read
// before the base class replaces mFrame, and the bypass button is placed after that because it is
// measured from the new one.
void KRVSectionView::setFrame(const Rect& frame)
{
    const Rect old = mFrame;
    Rect title = mTitleRegion->frame();
    title.origin.x += frame.origin.x - old.origin.x;
    title.origin.y += frame.origin.y - old.origin.y;
    title.size.width += frame.size.width - old.size.width;
    mTitleRegion->setTitleRect(title);
    KRVPseudoViewBase::setFrame(frame);
    mNormalHeight = frame.size.height;
    if (mSectionBypassButton)
        mSectionBypassButton->setFrame(bypassFrame(mFrame));
}

// The order matters: the body fill goes over the bus background and would be covered if it were
// drawn first.
void KRVSectionView::renderBackgroundInRect(Graphics& g, const Rect& target, const Rect& source)
{
    if (mTrackView)
        mTrackView->renderBackgroundInRect(g, target, source);
    mBackgroundRenderer->renderInRectFromRect(g, target, source);
}

// Paints the background into a small off-screen picture and averages its pixels. Sizes are rounded
// up and held to at least 1, so even an empty rectangle gives a picture with a pixel to read and
// the division below has no zero divisor.
korvo::core::Color KRVSectionView::bodyColorBehind(const Rect& r)
{
    const int w = std::max(1, int(std::ceil(r.size.width))), h = std::max(1, int(std::ceil(r.size.height)));
    korvo::ui::Image picture = korvo::ui::Image::blank({double(w), double(h)});
    picture.setFlipped(true);
    picture.draw([&](Graphics& g) {
        // An opaque black base gives defined pixels wherever the background is translucent or
        // draws nothing.
        g.fillRect({{0, 0}, {double(w), double(h)}}, Qt::black, korvo::ui::CompositeOp::copy);
        renderBackgroundInRect(g, {{0, 0}, {double(w), double(h)}}, r);
    });
    const QImage& pixels = picture.qimage();
    double red = 0, green = 0, blue = 0;
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x) {
            const QRgb p = pixels.pixel(x, y);
            red += qRed(p);
            green += qGreen(p);
            blue += qBlue(p);
        }
    // Channel sums run to 255 per pixel, so this one divisor both averages and scales to 0...1.
    // Two pixels with red 255 and 0 give 255 / 510 = 0.5.
    const double n = 255.0 * pixels.width() * pixels.height();
    return korvo::core::Color::calibratedRGB(red / n, green / n, blue / n);
}

void KRVSectionView::drawRect(Graphics& g, const Rect& dirty)
{
    if (mIsHidden)
        return;
    g.save();
    if (auto inside = intersection(dirty, mFrame))
        KRVPseudoViewBase::drawRect(g, *inside);
    // A light title lies on the bus's fill, which the dark console under the
    // strips leaves a middle tone: it gets the body's veil behind it, so that
    // it reads on every bus colour of the skin.
    const QColor titleColour = mTitleRegion->fontProperties().color;
    if (titleColour.lightnessF() > 0.5 && !mIsHidden) {
        // The band fills y + 1 to y + 14, just between the two divider lines.
        const Rect band{{mFrame.origin.x + 1, mFrame.origin.y + 1}, {mFrame.size.width - 2, 13}};
        if (auto veiled = intersection(dirty, band))
            g.fillRect(*veiled, qcolor(SectionInfo::color()));
    }
    mTitleRegion->drawRect(g, dirty);
    // A plus sign near the right end of the title tells that content was cut off; a collapsed
    // track leaves it out.
    if (mContentClipped && !(mTrackView && mTrackView->isCollapsed())) {
        const Rect& t = mTitleRegion->frame();
        g.drawText("+", {{t.origin.x + t.size.width - 10, t.origin.y}, {t.size.width, t.size.height}},
                   titleAttributes());
    }
    const QColor divider = qcolor(KRVBusView::sectionDividerColor());
    const double x = mFrame.origin.x, y = mFrame.origin.y, w = mFrame.size.width;
    if (mHasTopDivider) {
        if (auto line = intersection(dirty, {{x, y}, {w, 1}}))
            g.fillRect(*line, divider);
    }
    if (auto line = intersection(dirty, {{x, y + 14}, {w, 1}}))
        g.fillRect(*line, divider);
    g.restore();
}

// Draws the section at another place, such as in a picture: the title keeps its offset from the
// section's corner, moved to the target's origin.
void KRVSectionView::renderInRect(Graphics& g, const Rect& target)
{
    KRVPseudoViewBase::renderInRect(g, target);
    g.frameRect(target, Qt::darkGray);
    const Rect& t = mTitleRegion->frame();
    mTitleRegion->renderInRect(g, {{target.origin.x + t.origin.x - mFrame.origin.x,
                                    target.origin.y + t.origin.y - mFrame.origin.y},
                                   t.size});
    const QColor divider = qcolor(KRVBusView::sectionDividerColor());
    g.fillRect({target.origin, {mFrame.size.width, 1}}, divider);
    g.fillRect({{target.origin.x, target.origin.y + 14}, {mFrame.size.width, 1}}, divider);
}

// The first subview that takes the click wins, in the order they were added. Null means that no
// control wanted it.
KRVPseudoViewBase* KRVSectionView::mouseDownAtPoint(Point p)
{
    if (!korvo::ui::pointInRect(p, mFrame))
        return nullptr;
    for (const auto& child : mSubviews) {
        if (KRVPseudoViewBase* taken = child->mouseDownAtPoint(p))
            return taken;
    }
    return nullptr;
}

// A refusal from prepareForDragWithPasteboard ends things before an image is made, and without the
// cleanup step. Once it has agreed, the cleanup runs whichever way the drag went, so a subclass
// can pair the two.
void KRVSectionView::initiateDragAtPoint(Point)
{
    korvo::ui::Pasteboard pasteboard;
    if (!prepareForDragWithPasteboard(pasteboard, nullptr))
        return;
    const std::optional<korvo::ui::Image> image = createDragImage();
    const double imageHeight = image ? image->size().height : 0;
    // With the section at y 200, an image 40 high and a 14-point title, the start is y 254. The
    // replaced runner receives this point; the platform's drag is started without it.
    const Point at{mFrame.origin.x, mFrame.origin.y + imageHeight + mTitleRegion->frame().size.height};
    if (dragRunner()) {
        dragRunner()(image.value_or(korvo::ui::Image()), at, pasteboard);
    } else if (auto* view = _view()) {
        QPixmap pixmap;
        if (image && !image->isNull())
            pixmap = QPixmap::fromImage(image->qimage());
        korvo::ui::runDrag(view, pasteboard, korvo::ui::drag::every, pixmap);
    }
    performPostDragCleanupWithUserData(nullptr);
}

// Refusing is the default, so a section can be dragged only if its class overrides this.
bool KRVSectionView::prepareForDragWithPasteboard(korvo::ui::Pasteboard&, void*)
{
    return false;
}

std::optional<korvo::ui::Image> KRVSectionView::createDragImage()
{
    return std::nullopt;
}

std::optional<korvo::ui::Image> KRVSectionView::createSectionImage()
{
    return std::nullopt;
}

void KRVSectionView::performPostDragCleanupWithUserData(void*) {}

const korvo::ui::TextAttributes& KRVSectionView::titleAttributes()
{
    static const korvo::ui::TextAttributes attributes = [] {
        korvo::ui::TextAttributes a;
        a.font = korvo::ui::systemFont(10);
        a.color = QColor::fromRgbF(0, 0, 0, 0.7f);
        a.alignment = korvo::ui::TextAlignment::left;
        a.truncation = korvo::ui::Truncation::middle;
        return a;
    }();
    return attributes;
}

// Passing an empty function brings the platform's drag back.
void KRVSectionView::setDragRunnerForTesting(DragRunner runner)
{
    dragRunner() = std::move(runner);
}
