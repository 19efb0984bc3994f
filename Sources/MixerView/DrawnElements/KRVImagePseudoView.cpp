/*
 * Draws a skin picture as an element, choosing what to paint from its skin entry, state, highlight
 * and clip rectangle. The picture comes from a skin list file or is handed in directly; each draw
 * gathers the current members into a draw state, and the skin code turns that into drawing steps.
 * A colour tint is kept as a separate overlay of the frame's size, built when the tint is set and
 * again when a new size is requested.
 */
#include "Sources/MixerView/DrawnElements/KRVImagePseudoView.h"

#include "Sources/MixerView/Skin/KRVImageResourceManager.h"
#include "Sources/MixerView/Skin/SkinResources.h"
#include "platform/core/PropertyList.h"
#include "platform/ui/Graphics.h"

using korvo::core::Rect;

KRVImagePseudoView::KRVImagePseudoView(const Rect& frame, const std::filesystem::path& file,
                                       std::string_view typeTag, korvo::ui::View* owningView, bool vertical)
    : KRVPseudoViewBase(frame, owningView), mClipRect(frame), mIsVertical(vertical)
{
    // If the list is not a dictionary or has no entry for the tag, the picture stays null and
    // drawHelper paints nothing. The list's own folder is where its pictures are loaded from.
    const auto root = skin::skinList(file);
    if (const auto* list = korvo::core::valueCast<korvo::core::Dictionary>(root.get()))
        readDataDictionary(*list, typeTag, file.parent_path());
}

KRVImagePseudoView::KRVImagePseudoView(const Rect& frame, const skin::Picture& image, korvo::ui::View* owningView)
    : KRVPseudoViewBase(frame, owningView), mBaseImage(image), mClipRect(frame)
{
    mBaseImage.setFlipped(true);
}

std::shared_ptr<KRVImagePseudoView> KRVImagePseudoView::initWithFilePath(const std::filesystem::path& file,
                                                                         std::string_view typeTag)
{
    // The empty frame matters: the first setFrame sees it and takes the given frame whole, without
    // the scaling rules.
    return std::make_shared<KRVImagePseudoView>(Rect{}, file, typeTag, nullptr);
}

void KRVImagePseudoView::readDataDictionary(const korvo::core::Dictionary& list, std::string_view typeTag,
                                            const std::filesystem::path& contentDirectory)
{
    auto entry = skin::readEntry(list, typeTag, mIsVertical);
    if (!entry)
        return;
    mEntry = std::move(*entry);
    auto& cache = KRVImageResourceManager::shared();
    // The shared cache is asked first, and the picture is loaded only when that gives a null
    // image.
    mBaseImage = cache.imageWithName(mEntry.imageName);
    if (mBaseImage.isNull())
        mBaseImage = cache.loadImageWithName(mEntry.imageName, contentDirectory);
    mBaseImage.setFlipped(true);
    if (mEntry.threeSlice)
        mHorizontalProperties = 2;
}

void KRVImagePseudoView::setState(std::int64_t state)
{
    mState = state;
    invalidate();
}

void KRVImagePseudoView::setHighlighted(bool pressed)
{
    mHighlighted = pressed;
    invalidate();
}

void KRVImagePseudoView::setClipRect(const Rect& r)
{
    mClipRect = r;
    invalidate();
}

void KRVImagePseudoView::setImageHorizontalScaling(bool on)
{
    mHorizontalProperties = on ? 1 : 0;
    invalidate();
}

void KRVImagePseudoView::setImageVerticalScaling(bool on)
{
    mVerticalProperties = on ? 1 : 0;
    invalidate();
}

void KRVImagePseudoView::setFrame(const Rect& frame)
{
    const Rect old = mFrame;
    Rect next = frame;
    // After the first frame, the clip rectangle moves by the same distance as the frame, and a
    // dimension without scaling keeps its old size. From 40 by 20, a request for 60 by 30 with
    // only horizontal scaling on gives 60 by 20.
    if (old == Rect{}) {
        mClipRect = frame;
    } else {
        mClipRect.origin.x += frame.origin.x - old.origin.x;
        mClipRect.origin.y += frame.origin.y - old.origin.y;
        if (mHorizontalProperties == 1 || mHorizontalProperties == 2)
            mClipRect.size.width = frame.size.width;
        else
            next.size.width = old.size.width;
        if (mVerticalProperties == 1)
            mClipRect.size.height = frame.size.height;
        else
            next.size.height = old.size.height;
    }
    KRVPseudoViewBase::setFrame(next);
    // Has to follow the base call, because the overlay is built from the size in mFrame.
    if (!mTintImage.isNull() && frame.size != old.size)
        setColorTint(mColorTint);
}

skin::DrawState KRVImagePseudoView::drawState() const
{
    // Reads the members at the moment of drawing, which is what lets drawImageInRect redirect a
    // draw by swapping them for a while.
    return {mFrame, mClipRect, mState, mHighlighted, mIsEnabled, mBaseOpacity, mIsVertical};
}

void KRVImagePseudoView::drawHelper(Graphics& g, const Rect& dirty)
{
    if (mBaseImage.isNull())
        return;
    skin::draw(g, mBaseImage, skin::drawSteps(mEntry, drawState(), dirty));
}

void KRVImagePseudoView::drawRect(Graphics& g, const Rect& dirty)
{
    if (mIsHidden)
        return;
    drawHelper(g, dirty);
    // The overlay goes over the picture at half strength, or a quarter when disabled, times the
    // base opacity: disabled at 0.8 gives 0.2.
    if (!mTintImage.isNull())
        g.drawImage(mTintImage, mFrame, {}, korvo::ui::CompositeOp::sourceOver,
                    (mIsEnabled ? 0.5 : 0.25) * mBaseOpacity);
}

void KRVImagePseudoView::drawImageInRect(Graphics& g, const Rect& target, bool clip)
{
    // Frame and clip rectangle are borrowed for one draw and put back afterwards. They are
    // assigned directly because setFrame would apply the scaling rules and could rebuild the tint.
    // Neither the hidden flag nor the tint overlay plays a part here.
    const Rect frame = mFrame, clipRect = mClipRect;
    if (!clip) {
        mClipRect.origin.x += target.origin.x - mFrame.origin.x;
        mClipRect.origin.y += target.origin.y - mFrame.origin.y;
        mFrame = target;
    } else {
        // With clip set, the frame stays and only the clip rectangle moves and changes by the size
        // difference: a frame 40 wide, a clip 36 wide and a target 30 wide give a clip of 26.
        mClipRect.origin.x += target.origin.x - mFrame.origin.x;
        mClipRect.origin.y += target.origin.y - mFrame.origin.y;
        mClipRect.size.width += target.size.width - mFrame.size.width;
        mClipRect.size.height += target.size.height - mFrame.size.height;
    }
    drawHelper(g, target);
    mFrame = frame;
    mClipRect = clipRect;
}

void KRVImagePseudoView::setColorTint(std::optional<Color> tint)
{
    KRVPseudoViewBase::setColorTint(tint);
    // Dropped before the early return, so that clearing the tint or having an empty frame leaves
    // no old overlay behind.
    mTintImage = {};
    if (!tint || mFrame.size.width <= 0 || mFrame.size.height <= 0)
        return;
    korvo::ui::Image overlay = korvo::ui::Image::blank(mFrame.size);
    overlay.setFlipped(true);
    const auto steps = skin::maskSteps(mEntry, mFrame.size, mIsVertical);
    const QColor colour = qcolor(*tint);
    const Size size = mFrame.size;
    overlay.draw([&](Graphics& g) {
        // The picture's mask steps lay down the shape first; source-atop then colours only where
        // the shape has coverage and keeps its alpha, so the tint follows the picture's edges
        // instead of filling the rectangle.
        skin::draw(g, mBaseImage, steps);
        g.fillRect({{0, 0}, size}, colour, korvo::ui::CompositeOp::sourceAtop);
    });
    mTintImage = overlay;
}
