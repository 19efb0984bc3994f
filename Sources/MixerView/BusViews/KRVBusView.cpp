/*
 * Shows one mixer bus as a filled strip with a title band and a row of track columns, and handles
 * clicks and dropped colours or images on it. Columns are created in the order of the bus's
 * tracks, and removal by index relies on the two staying in step. The fill comes first in the
 * subview list and is therefore painted beneath the columns, while the title band is moved and
 * drawn separately. Changes to the set of columns or to their collapsed state end in adjustSize,
 * which lays out the strip and asks the console to arrange its views. Colour and activation
 * changes arrive as notifications from the bus.
 */
#include "Sources/MixerView/BusViews/KRVBusView.h"

#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/MixerView/Skin/ColorData.h"
#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "Sources/MixerView/DrawnElements/KRVColorPseudoViews.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewHost.h"
#include "Sources/MixerView/Skin/KRVSkin.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Sections/KRVStripConsole.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Pasteboard.h"

#include <algorithm>
#include <map>

namespace {

using korvo::core::Color;
using korvo::core::Rect;

Color fillEndColor()
{
    return Color::deviceRGB(0.6, 0.6, 0.6, 0.8);
}

// Gives no value when the rectangles do not overlap, and also when they merely touch along an
// edge.
std::optional<Rect> intersection(const Rect& a, const Rect& b)
{
    const QRectF r = korvo::ui::toQt(a).intersected(korvo::ui::toQt(b));
    if (r.isEmpty())
        return std::nullopt;
    return korvo::ui::fromQt(r);
}

// Finds the first file that loads as an image and skips the others. Pass null for out to test
// without keeping the image.
bool imageFromFiles(const korvo::ui::Pasteboard& pb, korvo::ui::Image* out)
{
    for (const std::string& path : pb.fileNames()) {
        korvo::ui::Image image = korvo::ui::Image::fromFile(path);
        if (!image.isNull()) {
            if (out)
                *out = image;
            return true;
        }
    }
    return false;
}

// The map is created on first use, so classes can register during static initialization in any
// order. The transparent comparison lets a string_view be looked up without building a string.
std::map<std::string, BusViewFactory, std::less<>>& busViewRegistry()
{
    static std::map<std::string, BusViewFactory, std::less<>> registry;
    return registry;
}

} // namespace

KRVBusView::KRVBusView(const Rect& frame, Bus* bus, std::int64_t groupType, korvo::ui::View* owner)
    : KRVPseudoViewBase(frame, owner), mBus(bus), mType(groupType)
{
    setColorData(*ColorData::colorDataWithColorRange(busColor(), fillEndColor()));

    const KRVSkin* skin = KRVPseudoViewHost::skinOf(owner);
    const Rect t = skin ? skin->groupTitleRect() : Rect{{2, 2}, {78, 14}};
    const Color band = skin ? skin->titleAreaColorForGroup(groupType).value_or(Color::calibratedWhite(1, 0.5))
                            : Color::calibratedWhite(1, 0.5);
    // The band must exist before the setFrame call further down, which moves and resizes it. Its
    // width is the frame less 4, so with the fallback rectangle at x 2 it leaves 2 units free on
    // each side.
    mTitleAreaRenderer = std::make_shared<KRVSolidColorPseudoView>(
        Rect{{frame.origin.x + t.origin.x, frame.origin.y + t.origin.y}, {frame.size.width - 4, t.size.height}}, band,
        owner);
    mTitleAreaRenderer->setAutoResizingMask(widthSizable);
    mTitleAreaRenderer->setSuperview(this);

    if (mBus) {
        // Neighbouring columns share a one unit border, so each adds its width less 1 to a
        // starting value of 1. Two columns of 60 give 1 + 59 + 59 = 119.
        double width = 1;
        for (std::int64_t i = 0; i < mBus->numTracks(); ++i) {
            auto column = std::make_shared<KRVTrackView>(mBus->trackAtIndex(i).get(), this, i);
            mTrackViews.push_back(column);
            addSubview(column);
            width += column->requiredWidth() - 1;
        }
        if (!mTrackViews.empty()) {
            // The width comes from the columns and the height from the first of them; just the
            // origin of the requested frame is kept.
            setFrame({frame.origin, {width, mTrackViews.front()->frame().size.height}});
            if (mType >= KRVSkin::midiGroup && mType <= KRVSkin::chainGroup)
                mTrackViews.front()->adjustSourceSpan();
        }
        KRVPseudoViewBase::setEnabled(mBus->isActive());
        for (const auto& column : mTrackViews)
            column->setEnabled(mBus->isActive());
    }
    adjustTracks();

    auto& center = korvo::app::NotificationCenter::defaultCenter();
    mColorObservation = center.observe(modelnotification::kTrackColorWasUpdated, mBus,
                                       [this](const korvo::app::Notification&) { colorChanged(); });
    mActivationObservation = center.observe(modelnotification::kBusActivationChanged, mBus,
                                            [this](const korvo::app::Notification&) { activationChanged(); });
}

KRVBusView::~KRVBusView()
{
    // The observers capture this, so they are dropped before anything else is taken apart.
    mColorObservation.reset();
    mActivationObservation.reset();
    // Columns are shared and may outlive this view through sharedTrackViewAtIndex, so each one is
    // told to let go of it.
    for (const auto& column : mTrackViews)
        column->detach();
}

KRVStripConsole* KRVBusView::console() const
{
    return KRVStripConsole::of(_view());
}

// Registering a name a second time replaces the earlier factory.
void KRVBusView::registerBusViewClass(std::string name, BusViewFactory factory)
{
    busViewRegistry().insert_or_assign(std::move(name), std::move(factory));
}

// An unknown name gives an empty factory, which the caller must test before calling it.
BusViewFactory KRVBusView::registeredBusViewClass(std::string_view name)
{
    const auto it = busViewRegistry().find(name);
    return it != busViewRegistry().end() ? it->second : BusViewFactory{};
}

bool KRVBusView::isType(std::int64_t type) const
{
    // Type 15 acts as a group that matches any view of type 1 to 4; other values must match
    // exactly.
    if (type == 15)
        return mType >= 1 && mType <= 4;
    return type == mType;
}

std::string KRVBusView::busName() const
{
    return mBus ? mBus->name() : std::string();
}

void KRVBusView::setBusName(const std::string& name)
{
    if (mBus)
        mBus->setName(name);
}

korvo::core::Color KRVBusView::busColor() const
{
    return mBus ? mBus->color() : Color::calibratedWhite(0.5);
}

void KRVBusView::setBusColor(const Color& color)
{
    if (mBus)
        mBus->setColor(color);
}

// Returns null outside the range, negative values included. The pointer does not keep the column
// alive; sharedTrackViewAtIndex does.
KRVTrackView* KRVBusView::trackViewAtIndex(std::int64_t column) const
{
    return column < 0 || column >= numTrackViews() ? nullptr : mTrackViews[std::size_t(column)].get();
}

std::shared_ptr<KRVTrackView> KRVBusView::sharedTrackViewAtIndex(std::int64_t column) const
{
    return column < 0 || column >= numTrackViews() ? nullptr : mTrackViews[std::size_t(column)];
}

void KRVBusView::addTrackView(const std::shared_ptr<KRVTrackView>& view)
{
    addTrackView(view, mTrackViews.size());
}

void KRVBusView::addTrackView(const std::shared_ptr<KRVTrackView>& view, std::uint64_t column)
{
    // A position past the end means append: with three columns, position 9 becomes 3.
    const std::size_t at = std::min<std::size_t>(column, mTrackViews.size());
    mTrackViews.insert(mTrackViews.begin() + std::ptrdiff_t(at), view);
    addSubview(view);
    adjustSize();
}

// Adds all the columns first and sizes the strip once, so the console arranges its views once
// instead of once per column.
void KRVBusView::addTrackViews(const std::vector<std::shared_ptr<KRVTrackView>>& views)
{
    for (const auto& view : views) {
        mTrackViews.push_back(view);
        addSubview(view);
    }
    adjustSize();
}

// Removes the column and also the matching track from the bus. When the track should stay in the
// bus or has already left it, forgetTrackViewWithTrack is the call to use.
void KRVBusView::removeTrackViewAtIndex(std::uint64_t column)
{
    if (column >= mTrackViews.size())
        return;
    // This copy keeps the column alive after the erase, so that it can still be detached.
    const std::shared_ptr<KRVTrackView> view = mTrackViews[column];
    removeSubview(view.get());
    mTrackViews.erase(mTrackViews.begin() + std::ptrdiff_t(column));
    view->detach();
    // The column is already out of the list here, so whatever the bus sets off by this removal no
    // longer finds it.
    if (mBus)
        (void)mBus->removeTrackAtIndex(std::int64_t(column));
    adjustSize();
}

void KRVBusView::removeTrackViewWithTrack(const Track* track)
{
    for (std::size_t i = 0; i < mTrackViews.size(); ++i) {
        if (mTrackViews[i]->itsTrack() == track) {
            removeTrackViewAtIndex(i);
            return;
        }
    }
}

// Drops the column for a track without touching the bus. The column is matched by its track
// pointer, and an unknown track changes nothing.
void KRVBusView::forgetTrackViewWithTrack(const Track* track)
{
    for (std::size_t i = 0; i < mTrackViews.size(); ++i) {
        if (mTrackViews[i]->itsTrack() == track) {
            const std::shared_ptr<KRVTrackView> view = mTrackViews[i];
            removeSubview(view.get());
            mTrackViews.erase(mTrackViews.begin() + std::ptrdiff_t(i));
            view->detach();
            adjustSize();
            return;
        }
    }
}

// Swaps the background while keeping its place in the drawing order. drawRect paints the subviews
// from first to last, so a fill placed behind the columns in the list would cover them.
void KRVBusView::replaceFill(const std::shared_ptr<KRVPseudoViewBase>& fill)
{
    if (mBackgroundRenderer) {
        // The new fill takes over the slot of the old one.
        const auto it = std::find(mSubviews.begin(), mSubviews.end(), mBackgroundRenderer);
        if (it != mSubviews.end()) {
            mBackgroundRenderer->setSuperview(nullptr);
            *it = fill;
            fill->setSuperview(this);
            fill->setEnabled(mIsEnabled);
        } else {
            addSubview(fill);
        }
    } else {
        // The first fill goes to the front of the list. It is inserted by hand, so its superview
        // and enabled state are set here as well.
        mSubviews.insert(mSubviews.begin(), fill);
        fill->setSuperview(this);
        fill->setEnabled(mIsEnabled);
    }
    mBackgroundRenderer = fill;
}

// Chooses a renderer for the fill from the colour type. A type not handled here keeps the current
// fill, and a missing colour falls back to the bus colour.
void KRVBusView::setColorData(const ColorData& data)
{
    const KRVSkin* skin = KRVPseudoViewHost::skinOf(_view());
    switch (data.colorType()) {
    case ColorData::colorRange:
        replaceFill(std::make_shared<KRVGradientColorPseudoView>(
            mFrame, data.color().value_or(busColor()), data.endColor().value_or(fillEndColor()), _view()));
        break;
    case ColorData::pattern:
        replaceFill(std::make_shared<KRVPatternColorPseudoView>(mFrame, data.patternImage(), _view()));
        break;
    case ColorData::singleColor:
        // An existing solid fill is recoloured in place. The second cast rules out a pattern view
        // that also counts as a solid one, since setting its colour is no substitute for a new
        // fill.
        if (auto* solid = dynamic_cast<KRVSolidColorPseudoView*>(mBackgroundRenderer.get());
            solid && !dynamic_cast<KRVPatternColorPseudoView*>(solid))
            solid->setColor(data.color().value_or(busColor()));
        else
            replaceFill(std::make_shared<KRVSolidColorPseudoView>(mFrame, data.color().value_or(busColor()), _view()));
        break;
    default:
        break;
    }
    if (!mBackgroundRenderer)
        return;
    // A fill that was just created has none of these settings, so resizing, clipping and shadow
    // are applied again after every switch.
    mBackgroundRenderer->setAutoResizingMask(widthSizable | heightSizable);
    if (mBusPath)
        mBackgroundRenderer->setClippingPath(mBusPath);
    mBackgroundRenderer->setDrawsShadow(skin && skin->hasShadow());
}

void KRVBusView::colorChanged()
{
    setColorData(*ColorData::colorDataWithColorRange(busColor(), fillEndColor()));
    for (const auto& column : mTrackViews)
        column->colorChanged();
    invalidate();
}

void KRVBusView::activationChanged()
{
    const bool active = mBus && mBus->isActive();
    KRVStripConsole* mixer = console();
    // An inactive bus is looked up in the console as type 16 instead of its own type, so the
    // console can hide inactive buses whatever their kind. Without a console the view stays
    // visible.
    const bool hidden = mixer && mixer->isViewTypeHidden(active ? mType : 16);
    setEnabled(active);
    for (const auto& column : mTrackViews)
        column->setEnabled(active);
    // Showing or hiding the strip affects the room left for the others, so the console has to
    // arrange its views. Otherwise a repaint is enough to show the new state.
    if (hidden != mIsHidden) {
        setHidden(hidden);
        if (mixer)
            mixer->arrangeViews(false);
    } else {
        invalidate();
    }
}

void KRVBusView::setSelected(bool selected)
{
    if (selected == mIsSelected)
        return;
    mIsSelected = selected;
    invalidate();
}

void KRVBusView::setCollapsed(bool collapsed)
{
    mIsCollapsed = collapsed;
    for (const auto& column : mTrackViews)
        column->setCollapsed(collapsed);
    // The columns have been collapsed or expanded by now, so adjustSize reads their new required
    // widths.
    adjustSize();
    if (mType >= KRVSkin::midiGroup && mType <= KRVSkin::chainGroup && !mTrackViews.empty())
        mTrackViews.front()->adjustSourceSpan();
}

void KRVBusView::setHidden(bool hidden)
{
    if (hidden == mIsHidden)
        return;
    KRVPseudoViewBase::setHidden(hidden);
    for (const auto& column : mTrackViews)
        column->setHidden(hidden);
}

// Works on the bus as a whole and not on single tracks. An active bus is left as it is, whatever
// the argument.
void KRVBusView::hideInactiveTracks(bool hide)
{
    if (mBus && !mBus->isActive())
        setHidden(hide);
}

korvo::core::Color KRVBusView::sectionDividerColor()
{
    // Worked out on the first call and kept for the life of the program, so a later change of the
    // default skin does not alter it.
    static const Color color = [] {
        if (auto skin = KRVSkin::defaultSkin())
            return skin->sectionDividerTint();
        return Color::calibratedWhite(0, 0.4);
    }();
    return color;
}

// Reached from a double click on the title band. This class has nothing to open, and the click
// still counts as handled.
void KRVBusView::invokeEditor(KRVPseudoViewBase*) {}

// Returns the view that took the click, or null when the point is outside or the bus is hidden or
// inactive. Columns are asked first, so a control in a column wins over selecting the bus.
KRVPseudoViewBase* KRVBusView::mouseDownAtPoint(Point p)
{
    if (!korvo::ui::pointInRect(p, mFrame) || mIsHidden)
        return nullptr;
    if (mBus && !mBus->isActive())
        return nullptr;
    for (const auto& column : mTrackViews) {
        if (KRVPseudoViewBase* taken = column->mouseDownAtPoint(p))
            return taken;
    }
    KRVStripConsole* mixer = console();
    // The double click test comes before the selection, so opening the editor does not also select
    // the bus.
    if (mixer && mixer->isLastEventDoubleClick() && korvo::ui::pointInRect(p, mTitleAreaRenderer->frame())) {
        invokeEditor(this);
        return this;
    }
    if (mixer) {
        mixer->selectBusView(this);
        _view()->setFocus();
    }
    return this;
}

// Unlike mouseDownAtPoint, this does not look at the hidden or active state of the bus, so an
// inactive one can still be found.
KRVPseudoViewBase* KRVBusView::subviewContainingPoint(Point p)
{
    if (!korvo::ui::pointInRect(p, mFrame))
        return nullptr;
    for (const auto& column : mTrackViews) {
        if (KRVPseudoViewBase* hit = column->subviewContainingPoint(p))
            return hit;
    }
    return this;
}

bool KRVBusView::wantsDragTypes(const std::vector<std::string>& types) const
{
    return std::any_of(types.begin(), types.end(), [](const std::string& t) {
        return t == korvo::ui::pasteboardType::color || t == korvo::ui::pasteboardType::fileNames;
    });
}

KRVPseudoViewBase::DragOperation KRVBusView::beginDrag(const DraggingInfo& info)
{
    if (!info.pasteboard || !wantsDragTypes(info.pasteboard->types()))
        return korvo::ui::drag::none;
    if (info.pasteboard->color() && (info.sourceOperationMask & korvo::ui::drag::generic))
        mLastDragOperation = korvo::ui::drag::generic;
    // Tested after the colour, so a drag that offers both and allows both operations ends up as a
    // copy.
    if (!info.pasteboard->fileNames().empty() && (info.sourceOperationMask & korvo::ui::drag::copy))
        mLastDragOperation = korvo::ui::drag::copy;
    return mLastDragOperation;
}

// Repeats the answer stored by beginDrag, so the pasteboard is not read again on each mouse move.
KRVPseudoViewBase::DragOperation KRVBusView::continueDrag(const DraggingInfo&)
{
    return mLastDragOperation;
}

void KRVBusView::cancelDrag(const DraggingInfo&)
{
    mLastDragOperation = korvo::ui::drag::none;
}

bool KRVBusView::prepareDrag(const DraggingInfo& info)
{
    if (!info.pasteboard)
        return false;
    // The files are loaded here as a trial, so a drop without a readable image is refused before
    // performDrag runs.
    if (!info.pasteboard->fileNames().empty() && (info.sourceOperationMask & korvo::ui::drag::copy))
        return imageFromFiles(*info.pasteboard, nullptr);
    return info.pasteboard->color().has_value();
}

bool KRVBusView::performDrag(const DraggingInfo& info)
{
    mLastDragOperation = korvo::ui::drag::none;
    if (!info.pasteboard)
        return false;
    if (auto c = info.pasteboard->color()) {
        // The colour goes to the fill and not to the bus, so the next colour notification brings
        // back the gradient made from the bus colour.
        setColorData(*ColorData::colorDataWithSingleColor(
            Color::deviceRGB(c->redF(), c->greenF(), c->blueF(), c->alphaF())));
        invalidate();
        return true;
    }
    korvo::ui::Image image;
    if (!info.pasteboard->fileNames().empty() && (info.sourceOperationMask & korvo::ui::drag::copy) &&
        imageFromFiles(*info.pasteboard, &image)) {
        setColorData(*ColorData::initWithPattern(image, std::nullopt));
        invalidate();
        return true;
    }
    return false;
}

// Builds a closed shape with rounded top corners and square bottom ones. Each curve is given as
// end point and then two control points, and each corner takes 12 units, so the shape needs a
// width of at least 24 to keep the corners apart.
korvo::ui::Path KRVBusView::outline(double x0, double y0, double xr, double bottom)
{
    korvo::ui::Path path;
    path.moveTo({x0, y0 + 12});
    path.curveTo({x0 + 12, y0}, {x0, y0 + 8}, {x0 + 4, y0});
    path.lineTo({xr - 12, y0});
    path.curveTo({xr, y0 + 12}, {xr - 4, y0}, {xr, y0 + 4});
    path.lineTo({xr, bottom});
    path.lineTo({x0, bottom});
    path.lineTo({x0, y0 + 12});
    return path;
}

void KRVBusView::updatePathForRect(const Rect& r)
{
    const KRVSkin* skin = KRVPseudoViewHost::skinOf(_view());
    if (!skin || !skin->roundTopEdges())
        return;
    const bool existed = mBusPath.has_value();
    // The half unit inset centres a line of width 1 on whole pixels: for x 10 and width 100 the
    // sides lie at 10.5 and 109.5.
    const double x0 = r.origin.x + 0.5, y0 = r.origin.y + 0.5;
    mBusPath = outline(x0, y0, x0 + r.size.width - 1, y0 + r.size.height - 1);
    if (mBackgroundRenderer)
        mBackgroundRenderer->setClippingPath(mBusPath);
    if (existed && r.size.width == 0 && r.origin.x == 0)
        return;
    const Rect& b = mTitleAreaRenderer->frame();
    const double a = b.origin.x - 0.5, top = b.origin.y - 0.5;
    const double c = b.size.width + 1 + (r.size.width - mFrame.size.width);
    mTitleAreaRenderer->setClippingPath(outline(a, top, a + c, top + b.size.height));
}

// Paints in layers: fill and columns, title band, border, and last the grey veil over whatever is
// inactive.
void KRVBusView::drawRect(Graphics& g, const Rect& dirty)
{
    if (mIsHidden)
        return;
    const KRVSkin* skin = KRVPseudoViewHost::skinOf(_view());
    const double thickness = skin ? double(skin->borderThickness()) : 1.0;
    // Builds the path on demand, for the case where no earlier frame change has made one.
    if (skin && skin->roundTopEdges() && !mBusPath) {
        const double x0 = mFrame.origin.x + 0.5, y0 = mFrame.origin.y + 0.5;
        mBusPath = outline(x0, y0, x0 + mFrame.size.width - 1, y0 + mFrame.size.height - 1);
        if (mBackgroundRenderer)
            mBackgroundRenderer->setClippingPath(mBusPath);
    }
    if (auto inside = intersection(dirty, mFrame)) {
        for (const auto& child : mSubviews) {
            if (child->needsToDrawRect(*inside))
                child->drawRect(g, *inside);
        }
    }
    // The title band is drawn after the subviews so that it lies on top of the fill and the
    // columns.
    mTitleAreaRenderer->drawRect(g, dirty);
    // The path exists just for skins with rounded tops; the border, the selection colour and the
    // veils below all depend on it.
    if (!mBusPath)
        return;
    // The line width is set on a copy, because the original also serves as the clipping path.
    korvo::ui::Path stroke = *mBusPath;
    stroke.setLineWidth(thickness);
    const Color border = mIsSelected ? Color::deviceRGB(1, 1, 0) : skin->borderColor().value_or(Color::deviceRGB(0, 0, 0));
    g.stroke(stroke, qcolor(border));
    const QColor veil = qcolor(Color::calibratedWhite(0.5, 0.5));
    // A disabled bus gets one veil over its whole shape. Returning here keeps its inactive tracks
    // from being veiled a second time.
    if (!mIsEnabled) {
        g.fill(*mBusPath, veil);
        return;
    }
    for (const auto& column : mTrackViews) {
        Track* track = column->itsTrack();
        if (track && !track->isActive() && !column->isHidden()) {
            const Rect& f = column->frame();
            g.fillRect({{f.origin.x, f.origin.y + 2}, {f.size.width, f.size.height - 2}}, veil);
        }
    }
}

void KRVBusView::setFrame(const Rect& frame)
{
    // The old frame is saved first because the title band is moved by the difference. A frame
    // going from x 100, width 80 to x 140, width 100 takes a band at x 102, width 76 to x 142,
    // width 96.
    const Rect old = mFrame;
    KRVPseudoViewBase::setFrame(frame);
    Rect band = mTitleAreaRenderer->frame();
    band.origin.x += frame.origin.x - old.origin.x;
    band.origin.y += frame.origin.y - old.origin.y;
    band.size.width += frame.size.width - old.size.width;
    mTitleAreaRenderer->setFrame(band);
    adjustTracks();
    updatePathForRect(frame);
}

// Places the visible columns from left to right at the full height of the bus and keeps their own
// vertical position. Hidden columns are skipped and leave no gap.
void KRVBusView::adjustTracks()
{
    double x = mFrame.origin.x;
    for (const auto& column : mTrackViews) {
        if (column->isHidden())
            continue;
        const double w = column->requiredWidth();
        column->setFrame({{x, column->frame().origin.y}, {w, mFrame.size.height}});
        // Stepping by the width less 1 makes neighbours share a border: two columns of 60 start at
        // 0 and 59.
        x += column->frame().size.width - 1;
    }
}

void KRVBusView::adjustSize()
{
    double s = 0;
    for (const auto& column : mTrackViews) {
        if (!column->isHidden())
            s += column->requiredWidth();
    }
    const Rect old = mFrame;
    Rect band = mTitleAreaRenderer->frame();
    band.size.width += s - old.size.width;
    mTitleAreaRenderer->setFrame(band);
    updatePathForRect({old.origin, {s, old.size.height}});
    // The width is written straight to the frame and not through setFrame, which is why the title
    // band, the fill and the columns are each updated in this function.
    mFrame.size.width = s;
    // Covers the larger of the two widths, so that shrinking from 120 to 60 also repaints the
    // strip that was given up.
    invalidate({old.origin, {std::max(s, old.size.width), old.size.height}});
    if (mBackgroundRenderer)
        mBackgroundRenderer->setFrameSize(mFrame.size);
    adjustTracks();
    if (KRVStripConsole* mixer = console())
        mixer->arrangeViews(true);
}

// Lets a child paint what lies behind it: the console's background first, then this bus's fill
// over it.
void KRVBusView::renderBackgroundInRect(Graphics& g, const Rect& target, const Rect& source)
{
    if (KRVStripConsole* mixer = console())
        mixer->renderBackgroundInRect(g, target, source);
    if (mBackgroundRenderer) {
        // The fill expects a source rectangle relative to its own origin, so a source at x 130
        // over a fill at x 100 becomes 30.
        const Rect& f = mBackgroundRenderer->frame();
        mBackgroundRenderer->renderInRectFromRect(
            g, target, {{source.origin.x - f.origin.x, source.origin.y - f.origin.y}, source.size});
    }
}
