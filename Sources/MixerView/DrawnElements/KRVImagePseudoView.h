#pragma once
// A drawn element whose pictures come from one entry of a skin list: it keeps
// the entry's sheet (shared through KRVImageResourceManager) and the
// rectangles of its pictures, and draws the picture that matches its state,
// pressed look and enabled state, whole or as three slices with a tiled
// centre (see SkinPictures.h). It can lay a tint over the part of the picture
// the skin marks as its interior (the MIDI-learn look of controls).
//
//   auto mute = std::make_shared<KRVImagePseudoView>(frame, skin::resourceFolder() / "default_skin/PushButton.plist",
//                                                    "LargeSize", console);
//   mute->setState(1);                    // on
//   mute->setColorTint(learnColour);      // tinted interior; the caller redraws
//
// A list that cannot be read, or a missing tag, leaves an untyped element
// without a sheet, which draws nothing. Only the element's own picture is
// drawn: subclasses with children draw them.
//
// Threads. Main thread only.

#include "Sources/MixerView/DrawnElements/KRVPseudoViewBase.h"
#include "Sources/MixerView/Skin/SkinPictures.h"
#include "Sources/MixerView/Skin/SkinResources.h"

#include <filesystem>
#include <memory>
#include <string_view>

class KRVImagePseudoView : public KRVPseudoViewBase {
public:
    // From the entry under the tag of the skin list at the path (the list's
    // folder is the folder of its sheets). `vertical`: three-slice pictures
    // run top to bottom.
    KRVImagePseudoView(const Rect& frame, const std::filesystem::path& file, std::string_view typeTag,
                       korvo::ui::View* owningView, bool vertical = false);
    // From a ready picture, untyped (the picture itself through the clip).
    KRVImagePseudoView(const Rect& frame, const skin::Picture& image, korvo::ui::View* owningView);
    // An element with a zero frame and no owning view, for drawing in a cell.
    static std::shared_ptr<KRVImagePseudoView> initWithFilePath(const std::filesystem::path& file,
                                                                std::string_view typeTag);

    // Reads the entry under the tag: its sheet (from the cache, else loaded
    // from the folder and marked flipped), its type and its rectangles.
    void readDataDictionary(const korvo::core::Dictionary& list, std::string_view typeTag,
                            const std::filesystem::path& contentDirectory);

    const skin::Entry& entry() const { return mEntry; }
    std::int64_t imageType() const { return mEntry.type; }
    const skin::Picture& baseImage() const { return mBaseImage; }
    bool isVertical() const { return mIsVertical; }

    // Stored and redrawn (also when unchanged).
    virtual void setState(std::int64_t state);
    std::int64_t state() const { return mState; }
    // The pressed look; stored and redrawn (also when unchanged).
    void setHighlighted(bool pressed) override;
    bool isHighlighted() const override { return mHighlighted; }
    // The opacity of untyped and three-slice pictures; no redraw.
    void setOpacity(double opacity) { mBaseOpacity = opacity; }
    double opacity() const { return mBaseOpacity; }
    // What untyped pictures and horizontal centres may cover; redrawn.
    void setClipRect(const Rect& r);
    const Rect& clipRect() const { return mClipRect; }
    // The axis follows frame changes (on) or keeps its length (off); redrawn.
    void setImageHorizontalScaling(bool on);
    void setImageVerticalScaling(bool on);
    // The sheet's flipped mark, shared by every element of the same sheet.
    void setFlipped(bool flipped) { mBaseImage.setFlipped(flipped); }

    // A first placement (from a zero frame) takes the whole rectangle and
    // makes it the clip; later ones move the clip with the origin and change
    // only the sizes the element follows.
    void setFrame(const Rect& frame) override;
    // Nothing when hidden; the picture, then the tint overlay at half the base
    // opacity (a quarter when disabled).
    void drawRect(Graphics& g, const Rect& dirty) override;
    // The picture at another place (drag images, cells): with clip the frame
    // stays and the clip follows the target; without, the frame is the target.
    void drawImageInRect(Graphics& g, const Rect& target, bool clip);
    // The picture for a dirty rectangle, without the tint.
    void drawHelper(Graphics& g, const Rect& dirty);
    // Prepares the tint overlay (nothing for none); the caller redraws.
    void setColorTint(std::optional<Color> tint) override;
    const korvo::ui::Image& tintImage() const { return mTintImage; }

protected:
    skin::DrawState drawState() const;

    skin::Picture mBaseImage;
    skin::Entry mEntry;
    Rect mClipRect;
    bool mIsVertical = false;
    std::int64_t mState = 0;
    bool mHighlighted = false;
    double mBaseOpacity = 1.0;
    korvo::ui::Image mTintImage;
    std::int64_t mVerticalProperties = 0;
    std::int64_t mHorizontalProperties = 0;
};
