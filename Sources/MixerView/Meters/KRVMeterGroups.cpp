/*
 * Builds, lays out and draws two banks of level meters, vertical ones beside a fader and
 * horizontal ones inside a collapsible group. Each constructor reads its artwork from the skin's
 * GainMeter list and creates the meters, which use the group as their background view. Levels
 * arrive as pairs through updateMeters and go straight to the meters. The picture behind them is
 * built lazily: updateBackgroundCache marks it stale, and the next backgroundCache call redraws it
 * in the group's own coordinates, while drawRect paints the same wells in owning-view coordinates.
 */
#include "Sources/MixerView/Meters/KRVMeterGroups.h"

#include "Sources/MixerView/Skin/KRVImageResourceManager.h"

#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/Model/DataObjects/TrackConfiguration.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "platform/audiounit/ChannelLayouts.h"
#include "platform/core/PropertyList.h"
#include "platform/ui/Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

using korvo::core::Rect;

namespace {

// The result points into root and owns nothing, so the caller keeps its Ref from gainMeterList
// while it reads the entry. Null comes back for a null root or a missing tag.
const korvo::core::Dictionary* skinEntry(const korvo::core::Value* root, std::string_view tag)
{
    const auto* list = root ? korvo::core::valueCast<korvo::core::Dictionary>(root) : nullptr;
    return list ? list->get<korvo::core::Dictionary>(tag) : nullptr;
}

korvo::core::Ref<korvo::core::Value> gainMeterList()
{
    return skin::skinList(skinListPath("default_skin/GainMeter.plist"));
}

// A sheet of the default skin, loaded once for the whole run (the program's shared sheet cache).
skin::Picture skinSheet(const std::string& name)
{
    auto& cache = KRVImageResourceManager::shared();
    const skin::Picture cached = cache.imageWithName(name);
    return cached.isNull() ? cache.loadImageWithName(name, skinListPath("default_skin")) : cached;
}

// A missing dictionary, a missing key or text that parseRect rejects gives an empty rectangle, so
// an absent slice adds 0 to sums made from it.
Rect rectAt(const korvo::core::Dictionary* d, std::string_view key)
{
    const auto* s = d ? d->get<korvo::core::String>(key) : nullptr;
    return s ? korvo::core::parseRect(s->utf8()).value_or(Rect{}) : Rect{};
}

const korvo::core::Dictionary* baseParts(const korvo::core::Dictionary* entry)
{
    const auto* parts = entry ? entry->get<korvo::core::Dictionary>("imageParts") : nullptr;
    return parts ? parts->get<korvo::core::Dictionary>("Base") : nullptr;
}

const korvo::ui::Image& channelLabelImage()
{
    static const korvo::ui::Image labels = [] {
        korvo::ui::Image i = korvo::ui::Image::named("MeterChannelLabels");
        i.setFlipped(true);
        return i;
    }();
    return labels;
}

// The first element above that can draw what lies behind the group.
KRVBackgroundRendering* backgroundRenderer(const KRVPseudoViewBase* element)
{
    // The walk starts at the superview, so the group itself is not considered. Null means the
    // cache gets no backdrop, just transparent pixels under the wells.
    for (KRVPseudoViewBase* p = element->superview(); p; p = p->superview())
        if (auto* r = dynamic_cast<KRVBackgroundRendering*>(p))
            return r;
    return nullptr;
}

// Redraws a group's cached background: the cache takes the group's size (made
// anew when the width changed), is cleared, takes what lies behind the group,
// then what `drawMeterWells` draws on top.
template <typename DrawMeterWells>
void redrawBackgroundCache(korvo::ui::Image& cache, const KRVPseudoViewBase* group, const korvo::core::Rect& frame,
                           DrawMeterWells&& drawMeterWells)
{
    if (!cache.isNull() && cache.size().width != frame.size.width)
        cache = {};
    if (cache.isNull()) {
        cache = korvo::ui::Image::blank(frame.size);
        cache.setFlipped(true);
    }
    KRVBackgroundRendering* renderer = backgroundRenderer(group);
    cache.draw([&](korvo::ui::Graphics& g) {
        // The copy operator replaces old pixels with transparent ones. Blending a transparent
        // colour would leave the previous picture in place, and half-transparent artwork would
        // build up with each redraw.
        g.fillRect({{0, 0}, frame.size}, Qt::transparent, korvo::ui::CompositeOp::copy);
        if (renderer)
            renderer->renderBackgroundInRect(g, {{0, 0}, frame.size}, frame);
        // Runs last so the wells lie over the backdrop. The callback draws with the group's top
        // left corner at 0, 0.
        drawMeterWells(g);
    });
}

void strokeLine(korvo::ui::Graphics& g, korvo::core::Point a, korvo::core::Point b, const QColor& c)
{
    korvo::ui::Path line;
    line.moveTo(a);
    line.lineTo(b);
    g.stroke(line, c);
}

} // namespace

// --- volume meter group

KRVVolumeMeterGroup::KRVVolumeMeterGroup(const Rect& frame, std::int64_t numChannels, bool showClip,
                                         korvo::ui::View* owningView)
    : KRVPseudoViewBase(frame, owningView), mNumChannels(numChannels), mHasClip(showClip)
{
    // With the frame at x 100 the meters stand at 119, 129, 139 and so on. mMeters holds them
    // apart from the subviews, so setNumChannels can take one off the display without destroying
    // it.
    for (std::int64_t k = 0; k < numChannels; ++k) {
        auto meter = std::make_shared<KRVVerticalMeter>(
            Rect{{frame.origin.x + 19 + 10 * double(k), frame.origin.y - 1}, {6, meterHeight}}, showClip, owningView);
        meter->setBackgroundView(this);
        addSubview(meter);
        mMeters.push_back(meter);
    }
    channelLabelImage();

    // Held to the end of the constructor, since entry, data and label are plain pointers into it.
    const auto root = gainMeterList();
    const auto* entry = skinEntry(root.get(), "VerticalOrientation");
    const auto* data = entry ? entry->get<korvo::core::Dictionary>("meterData") : nullptr;
    const auto* label = data ? data->get<korvo::core::Dictionary>("label") : nullptr;
    if (const auto* name = label ? label->get<korvo::core::String>("imageName") : nullptr) {
        skin::Picture picture = skinSheet(name->utf8());
        if (!picture.isNull()) {
            const korvo::core::Size s = picture.size();
            mLabel = std::make_shared<KRVImagePseudoView>(Rect{frame.origin, s}, picture, owningView);
            if (showClip)
                mLabel->setClipRect({{frame.origin.x, frame.origin.y + 12}, {s.width, s.height - 12}});
            addSubview(mLabel);
        }
    }
    if (const auto* image = entry ? entry->get<korvo::core::String>("imageName") : nullptr) {
        meterBackgroundImage = skinSheet(image->utf8());
        meterBackgroundImage.setFlipped(true);
        const auto* base = baseParts(entry);
        const Rect top = rectAt(base, "Top"), centre = rectAt(base, "Center"), bottom = rectAt(base, "Bottom");
        korvo::core::Point origin{};
        // A non-null label means data is non-null too. An absent or unreadable clipOffset leaves
        // the origin at 0, 0.
        if (showClip && label)
            if (const auto* s = data->get<korvo::core::String>("clipOffset"))
                origin = korvo::core::parsePoint(s->utf8()).value_or(origin);
        mMeterBackgroundRect = {origin, {top.size.width, top.size.height + centre.size.height + bottom.size.height}};
    }
}

KRVVolumeMeterGroup::~KRVVolumeMeterGroup() = default;

Rect KRVVolumeMeterGroup::meterColumn(std::int64_t k) const
{
    return {{mFrame.origin.x + 19 + 10 * double(k), mFrame.origin.y}, {6, meterHeight}};
}

// Going from 6 channels to 2 and back to 6 reuses the same meter objects. An unchanged count
// returns early and leaves levels and clip lights alone.
void KRVVolumeMeterGroup::setNumChannels(std::int64_t n)
{
    if (n == mNumChannels)
        return;
    mNumChannels = n;
    for (std::int64_t k = 0; k < std::int64_t(mMeters.size()); ++k) {
        const auto& meter = mMeters[std::size_t(k)];
        if (k >= n) {
            meter->clear(true);
            meter->clearClip();
            removeSubview(meter.get());
        } else {
            const Rect f = meter->frame();
            // Worked out again from the present mFrame, as the group may have moved while this
            // meter was off the display.
            meter->setFrame({{mFrame.origin.x + 19 + 10 * double(k), mFrame.origin.y - 1}, f.size});
            if (meter->superview() != this)
                addSubview(meter);
        }
    }
    updateBackgroundCache();
    invalidate();
}

// Removes from the back, so the remaining meters keep their index: six meters and a count of 2
// drop 5, 4, 3 and 2. A negative count works as 0. A larger count neither creates meters nor
// raises the number shown.
void KRVVolumeMeterGroup::setMaxNumChannels(std::int64_t count)
{
    count = std::max<std::int64_t>(count, 0);
    while (std::int64_t(mMeters.size()) > count) {
        // A copy of the shared pointer, so the meter outlives pop_back until the end of this pass.
        // The console lists active meters by raw pointer, hence clear(true) before the meter can
        // be destroyed.
        const auto meter = mMeters.back();
        meter->clear(true); // leaves the console's active list
        meter->clearClip();
        removeSubview(meter.get());
        mMeters.pop_back();
    }
    mNumChannels = std::min(mNumChannels, count);
    updateBackgroundCache();
    invalidate();
}

void KRVVolumeMeterGroup::setMaxValue(double faderValue)
{
    for (const auto& m : mMeters)
        m->setMaxValue(faderValue);
    invalidate();
}

// Maps a level to a height along the scale of the first meter, whose range stands for the whole
// group. A converted value halfway up the range gives 82 for a size of 164; results are held
// between 0 and size.
double KRVVolumeMeterGroup::pixelForValue(double level, std::int64_t size) const
{
    if (mMeters.empty())
        return 0;
    const double minimum = mMeters.front()->minValue(), maximum = mMeters.front()->maxValue();
    // No lower bound on the group's scale: silence is the empty end.
    if (level > std::numeric_limits<double>::max())
        return 0;
    const double v = DecibelsToVolume(level);
    return std::clamp((v - minimum) / (maximum - minimum) * double(size), 0.0, double(size));
}

// Turns a height above the bottom into a y from the top. With the frame at y 10 and a height of
// 100.3, 164 - 100.3 + 10 is 73.7, which is floored to 73 and becomes 72.5.
double KRVVolumeMeterGroup::gridLineY(double level) const
{
    return std::floor(meterHeight - pixelForValue(level, std::int64_t(meterHeight)) + mFrame.origin.y) - 0.5;
}

// Labels are read from the new configuration at the next channelLabels call. The background cache
// stays as it is, because drawRect paints the labels and they do not go into the cache.
void KRVVolumeMeterGroup::setTrackConfiguration(std::shared_ptr<const TrackConfiguration> config)
{
    mConfig = std::move(config);
    multiChannelLabels.clear();
    multiChannelLabelsBuilt = false;
    invalidate();
}

// The flag is set before the lookup, so a configuration that yields no labels is not searched
// again at each draw.
const std::vector<korvo::ChannelLabel>& KRVVolumeMeterGroup::channelLabels()
{
    if (!multiChannelLabelsBuilt) {
        multiChannelLabelsBuilt = true;
        if (mConfig && mConfig->isMultichannel())
            if (const auto* multi = dynamic_cast<const MultichannelTrackConfiguration*>(mConfig.get()))
                multiChannelLabels = multi->labelsSortedByChannel();
    }
    return multiChannelLabels;
}

// Both halves of a pair must be present: 5 values feed meters 0 and 1, and the last value is left
// unread. Meters without a pair are not touched, and a hidden group ignores the data.
void KRVVolumeMeterGroup::updateMeters(const double* values, std::size_t numItems)
{
    if (mIsHidden || mMeters.empty())
        return;
    for (std::size_t k = 0; k < mMeters.size() && 2 * k + 1 < numItems; ++k)
        mMeters[k]->setValue(values[2 * k], values[2 * k + 1]);
}

void KRVVolumeMeterGroup::clearMeters(bool clear)
{
    for (const auto& m : mMeters)
        m->clear(clear);
}

void KRVVolumeMeterGroup::setHidden(bool hidden)
{
    for (const auto& m : mMeters)
        m->setHidden(hidden);
    KRVPseudoViewBase::setHidden(hidden);
}

KRVPseudoViewBase* KRVVolumeMeterGroup::mouseDownAtPoint(Point p)
{
    if (!korvo::ui::pointInRect(p, mFrame))
        return nullptr;
    KRVPseudoViewBase* taken = nullptr;
    KRVVerticalMeter* taker = nullptr;
    for (const auto& m : mMeters) {
        // A meter off the display still has a frame and could otherwise take a click where nothing
        // is drawn.
        if (m->superview() != this)
            continue;
        if ((taken = m->mouseDownAtPoint(p))) {
            taker = m.get();
            break;
        }
    }
    if (taken)
        for (const auto& m : mMeters)
            if (m.get() != taker)
                m->clearClip();
    return taken;
}

void KRVVolumeMeterGroup::setFrame(const Rect& frame)
{
    KRVPseudoViewBase::setFrame(frame);
    updateBackgroundCache();
}

// The labels sit in one row of cells 10 wide and 7 high, so the code decides x alone. Codes
// without a case of their own get the first cell.
Rect KRVVolumeMeterGroup::labelImageRectForLabel(korvo::ChannelLabel label)
{
    namespace lbl = korvo::au::layouts::shortLabel;
    double x = 0;
    switch (label) {
    case lbl::R: x = 10; break;
    case lbl::C: x = 20; break;
    case lbl::Ls: x = 30; break;
    case lbl::LFE: x = 40; break;
    case lbl::Rs: x = 50; break;
    case lbl::Cs: x = 60; break;
    case lbl::Rrs: x = 70; break;
    case lbl::Lrs: x = 80; break;
    case lbl::Lc: x = 90; break;
    case lbl::Rc: x = 100; break;
    default: x = 0; break;
    }
    return {{x, 0}, {10, 7}};
}

const korvo::ui::Image& KRVVolumeMeterGroup::backgroundCache()
{
    if (!mBackgroundCacheStale && !mBackgroundCache.isNull())
        return mBackgroundCache;
    // Cleared before drawing, so an updateBackgroundCache call made while the backdrop is drawn
    // still causes another redraw later.
    mBackgroundCacheStale = false;
    // Well positions leave out the frame's origin, since the image begins at the group's corner: x
    // 19, then 29.
    redrawBackgroundCache(mBackgroundCache, this, mFrame, [&](Graphics& g) {
        if (!meterBackgroundImage.isNull())
            for (std::int64_t k = 0; k < mNumChannels; ++k)
                skin::draw(g, meterBackgroundImage,
                           {{{{19 + 10 * double(k), 0}, mMeterBackgroundRect.size}, mMeterBackgroundRect, 1.0}});
    });
    return mBackgroundCache;
}

void KRVVolumeMeterGroup::updateBackgroundCache() { mBackgroundCacheStale = true; }

// Draws short ticks beside the columns, not lines across them. With the frame at x 0 and two
// channels, each level gets ticks from 15 to 19, 25 to 29 and 35 to 39, leaving the columns free.
void KRVVolumeMeterGroup::drawBackgroundGrid(Graphics& g)
{
    const std::int64_t n = mNumChannels;
    if (n < 1)
        return;
    const double x0 = mFrame.origin.x + 19, xL = x0 - 4;
    for (double level : gridLevels) {
        const QColor c = level == 0 ? QColor(0, 0, 0) : QColor(0, 0, 0, 77);
        const double y = gridLineY(level);
        strokeLine(g, {xL, y}, {x0, y}, c);
        for (std::int64_t k = 0; k < n; ++k)
            strokeLine(g, {x0 + 10 * double(k) + 6, y}, {x0 + 10 * double(k) + 10, y}, c);
    }
    const QColor faint(0, 0, 0, 77);
    const double bottom = std::floor(mFrame.origin.y + meterHeight) - 0.5;
    strokeLine(g, {xL, bottom}, {x0 + 10 * double(n), bottom}, faint);
    if (!mHasClip)
        strokeLine(g, {xL, mFrame.origin.y + 0.5}, {x0 + 10 * double(n), mFrame.origin.y + 0.5}, faint);
}

// Call order is stacking order: the grid, then wells and speaker labels, then the highlight and
// children on top.
void KRVVolumeMeterGroup::drawRect(Graphics& g, const Rect& dirty)
{
    if (mIsHidden)
        return;
    drawBackgroundGrid(g);
    const auto& labels = channelLabels();
    for (std::int64_t k = 0; k < mNumChannels; ++k) {
        const Rect m = meterColumn(k);
        const Rect r = skin::intersection(dirty, m);
        // Copies just the dirty part of the well and shifts the source by the same distance: an
        // area starting 40 points below the column's top reads 40 points below the top of
        // mMeterBackgroundRect.
        if (!meterBackgroundImage.isNull() && !skin::isEmpty(r))
            skin::draw(g, meterBackgroundImage,
                       {{r,
                         {{r.origin.x - m.origin.x + mMeterBackgroundRect.origin.x,
                           r.origin.y - m.origin.y + mMeterBackgroundRect.origin.y},
                          r.size},
                         1.0}});
        // Columns beyond the end of the label list get none. A label is 10 wide over a column of
        // 6, so moving it 2 to the left centres it.
        if (std::size_t(k) < labels.size())
            g.drawImage(channelLabelImage(),
                        {{m.origin.x - 2, mFrame.origin.y + mFrame.size.height - 7}, {10, 7}},
                        labelImageRectForLabel(labels[std::size_t(k)]));
    }
    drawHighlightAndChildren(g, skin::intersection(dirty, mFrame));
}

// --- input meter group

KRVInputMeterGroup::KRVInputMeterGroup(const Rect& frame, std::int64_t numChannels, korvo::ui::View* owningView)
    : KRVPseudoViewBase(frame, owningView), mNumChannels(numChannels)
{
    const auto root = gainMeterList();
    const auto* entry = skinEntry(root.get(), "HorizontalOrientation");
    if (const auto* image = entry ? entry->get<korvo::core::String>("imageName") : nullptr) {
        skin::Picture sheet = skinSheet(image->utf8());
        sheet.setFlipped(true);
        mMeterBackgroundImage = sheet.image;
        const auto* base = baseParts(entry);
        // The slices must be read before priv_prepareBaseImageForSize, which cuts the well from
        // them and then rewrites them.
        mLeftRect = rectAt(base, "Left");
        mCenterRect = rectAt(base, "Center");
        mRightRect = rectAt(base, "Right");
        priv_prepareBaseImageForSize(frame.size.width - 10, frame.size.height);
    }
    mCollapseGroup = std::make_shared<KRVCollapsableGroup>(frame, owningView);
    for (std::int64_t k = 0; k < numChannels; ++k) {
        auto meter = std::make_shared<KRVMeterBase>(
            Rect{{frame.origin.x + 10, frame.origin.y + 7 * double(k)}, {frame.size.width - 10, 5}}, owningView);
        meter->setBackgroundView(this);
        // Meters are children of the folding group and not of this element, which is why clicks
        // and hiding are passed on to mCollapseGroup.
        mCollapseGroup->addSubview(meter);
        mMeters.push_back(meter);
    }
    addSubview(mCollapseGroup);
    mCollapseGroup->setCollapsed(true);
}

KRVInputMeterGroup::~KRVInputMeterGroup() = default;

// The well at a new width: the left and right caps at the ends, the centre
// tiled between them (the last tile cut), all at the slices' own heights.
void KRVInputMeterGroup::priv_prepareBaseImageForSize(double width, double height)
{
    if (mMeterBackgroundImage.isNull() || width <= 0)
        return;
    const korvo::ui::Image source = mMeterBackgroundImage;
    korvo::ui::Image well = korvo::ui::Image::blank({width, std::max(2 * height, mLeftRect.origin.y + mLeftRect.size.height)});
    well.setFlipped(true);
    const double lw = mLeftRect.size.width, rw = mRightRect.size.width, cw = mCenterRect.size.width;
    well.draw([&](Graphics& g) {
        g.drawImage(source, {{0, mLeftRect.origin.y}, mLeftRect.size}, mLeftRect);
        g.drawImage(source, {{width - rw, mRightRect.origin.y}, mRightRect.size}, mRightRect);
        // With caps of 4, a centre of 10 and a width of 36, tiles go at 4, 14 and 24, and the last
        // is cut to 8 to end at the right cap. The cw > 0 test stops an empty centre slice from
        // looping for ever, as x would not advance.
        for (double x = lw; cw > 0 && x < width - rw; x += cw) {
            const double piece = std::min(cw, width - rw - x);
            g.drawImage(source, {{x, mCenterRect.origin.y}, {piece, mCenterRect.size.height}},
                        {mCenterRect.origin, {piece, mCenterRect.size.height}});
        }
    });
    // From here the slices describe the new picture. In the same example the centre becomes 28
    // wide at x 4, and a rebuild at width 50 tiles it as 28 and 14.
    mLeftRect.origin.x = 0;
    mCenterRect = {{lw, mCenterRect.origin.y}, {width - lw - rw, mCenterRect.size.height}};
    mRightRect.origin.x = mCenterRect.origin.x + mCenterRect.size.width;
    // Later rebuilds read the slices from the new image.
    mMeterBackgroundRect = {mLeftRect.origin, {width, mLeftRect.size.height}};
    mMeterBackgroundImage = well;
}

void KRVInputMeterGroup::updateMeters(const double* values, std::size_t numItems)
{
    for (std::size_t k = 0; k < mMeters.size() && 2 * k + 1 < numItems; ++k)
        mMeters[k]->setValue(values[2 * k], values[2 * k + 1]);
}

void KRVInputMeterGroup::clearMeters(bool clear)
{
    for (const auto& m : mMeters)
        m->clear(clear);
}

bool KRVInputMeterGroup::metersVisible() const { return !mCollapseGroup->isCollapsed() && !mIsHidden; }

KRVPseudoViewBase* KRVInputMeterGroup::mouseDownAtPoint(Point p) { return mCollapseGroup->mouseDownAtPoint(p); }

void KRVInputMeterGroup::setHidden(bool hidden)
{
    mCollapseGroup->setHidden(hidden);
    KRVPseudoViewBase::setHidden(hidden);
}

void KRVInputMeterGroup::setFrame(const Rect& frame)
{
    // Compared before the base class call replaces mFrame and the old width is lost. A pure move
    // keeps the well.
    if (frame.size.width != mFrame.size.width)
        priv_prepareBaseImageForSize(frame.size.width - 10, frame.size.height);
    KRVPseudoViewBase::setFrame(frame);
    for (const auto& m : mMeters) {
        Rect f = m->frame();
        f.origin.x = frame.origin.x + 10;
        m->setFrame(f);
    }
    // A move needs a new picture too, because the backdrop is taken from the frame's place in the
    // owning view.
    updateBackgroundCache();
}

const korvo::ui::Image& KRVInputMeterGroup::backgroundCache()
{
    if (!mBackgroundCacheStale && !mBackgroundCache.isNull())
        return mBackgroundCache;
    mBackgroundCacheStale = false;
    redrawBackgroundCache(mBackgroundCache, this, mFrame, [&](Graphics& g) {
        if (!mMeterBackgroundImage.isNull())
            for (std::int64_t k = 0; k < mNumChannels && std::size_t(k) < mMeters.size(); ++k) {
                const Rect m = mMeters[std::size_t(k)]->frame();
                g.drawImage(mMeterBackgroundImage,
                            {{m.origin.x - mFrame.origin.x, m.origin.y - mFrame.origin.y}, mMeterBackgroundRect.size},
                            mMeterBackgroundRect);
            }
    });
    return mBackgroundCache;
}

void KRVInputMeterGroup::updateBackgroundCache() { mBackgroundCacheStale = true; }

void KRVInputMeterGroup::drawRect(Graphics& g, const Rect& dirty)
{
    if (mIsHidden)
        return;
    // A folded group paints no wells, but the highlight and children below are still drawn.
    if (metersVisible() && !mMeterBackgroundImage.isNull())
        for (std::int64_t k = 0; k < mNumChannels && std::size_t(k) < mMeters.size(); ++k) {
            const Rect m = mMeters[std::size_t(k)]->frame();
            const Rect r = skin::intersection(dirty, m);
            if (skin::isEmpty(r))
                continue;
            g.drawImage(mMeterBackgroundImage, r,
                        {{r.origin.x - m.origin.x + mMeterBackgroundRect.origin.x,
                          r.origin.y - m.origin.y + mMeterBackgroundRect.origin.y},
                         r.size});
        }
    drawHighlightAndChildren(g, skin::intersection(dirty, mFrame));
}
