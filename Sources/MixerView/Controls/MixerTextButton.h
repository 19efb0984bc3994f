#pragma once
// Two real controls in the console's look that render themselves into an
// off-screen image (the cache) and only copy it to the screen while nothing
// has changed; every setter that changes the look marks the cache stale.
//
//   - MixerTextButton (with MixerTextButtonCell): a small rounded text button
//     that can be lit like the strip buttons (a toggle in state on) and, when
//     allowed, starts a MIDI learn on a click with the learn modifier. It
//     takes the keyboard focus as a push button does (Space presses it) and
//     shows it with a focus ring (ui::focusRingColor); the cell's "focus"
//     (setFocused, setShowFocus) is the MIDI-learn highlight, not that;
//   - MixerPopupButtonCell: a flat pop-up cell with a triangle arrow, plain
//     or with a divided arrow box.
//
//   auto play = new MixerTextButton(transport);
//   play->setText("Play");
//   play->cell().setButtonType(MixerTextButtonCell::toggleType);
//   play->setTarget(controller);
//   play->setAction("playPause:");
//   play->setAllowMIDIHotMap(true);
//
// Threads. Main thread only.

#include "platform/core/Color.h"
#include "platform/core/Geometry.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Image.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Responder.h"

#include <QImage>
#include <QPushButton>

#include <cstdint>
#include <string>

class MixerTextButtonCell {
public:
    using Color = korvo::core::Color;
    static constexpr int momentaryType = 0;
    static constexpr int toggleType = 2;
    enum class ImagePosition { none, left };

    MixerTextButtonCell();

    void setButtonType(int type);
    bool toggles() const { return mToggles; }
    void setButtonColor(const Color& c);
    void setButtonHiliteColor(const Color& c);
    void setLabelColor(const Color& c);
    void setBackgroundColor(const Color& c) { mBackgroundColor = c; } // the cache is kept
    void setShowFocus(bool on);
    bool showsFocus() const { return mShowFocus; }
    void setTitle(std::string title);
    // Only on a change (see the .cpp for the looks).
    void setState(int state);
    int state() const { return mState; }
    void setEnabled(bool enabled);
    bool isEnabled() const { return mEnabled; }
    // The pressed look, or the lit or plain one again on release.
    void highlight(bool pressed);
    void setImage(const korvo::ui::Image& image, ImagePosition position = ImagePosition::left);
    void setAlternateImage(const korvo::ui::Image& image) { mAlternateImage = image; mCacheNeedsUpdating = true; }

    const Color& backgroundColor() const { return mBackgroundColor; }
    const Color& labelColor() const { return mLabelColor; }
    bool cacheNeedsUpdating() const { return mCacheNeedsUpdating; }
    const QImage& imageCache() const { return mImageCache; }

    // Renders the cache when it is missing, of another height or stale, then
    // copies it into the frame.
    void drawWithFrame(QPainter& painter, const korvo::core::Rect& frame);

    static korvo::ui::TextAttributes& labelAttributes();

private:
    void render(double width, double height);
    bool lit() const { return mState == 1 && mToggles; }

    Color mBackgroundColor;
    Color mButtonColor;
    Color mHiliteColor;
    Color mLabelColor;
    QImage mImageCache;
    bool mCacheNeedsUpdating = true;
    bool mShowFocus = false;
    bool mToggles = true;
    bool mEnabled = true;
    int mState = 0;
    std::string mTitle;
    korvo::ui::Image mImage, mAlternateImage;
    ImagePosition mImagePosition = ImagePosition::none;
};

class MixerTextButton : public QPushButton, public korvo::ui::Responder {
public:
    explicit MixerTextButton(QWidget* parent = nullptr);

    MixerTextButtonCell& cell() { return mCell; }
    void setButtonColor(const korvo::core::Color& c) { mCell.setButtonColor(c); update(); }
    void setButtonHiliteColor(const korvo::core::Color& c) { mCell.setButtonHiliteColor(c); update(); }
    void setAllowMIDIHotMap(bool allow) { mAllowMIDIHotMap = allow; }
    void setTarget(korvo::ui::Responder* target) { mTarget = target; }
    void setAction(std::string action) { mAction = std::move(action); }
    // The modifier flags of the last mouse-up.
    std::uint64_t getMostRecentMouseDownModifierFlags() const { return mMostRecentMouseDownModifierFlags; }
    void setFocused(bool focused);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    MixerTextButtonCell mCell;
    std::uint64_t mMostRecentMouseDownModifierFlags = 0;
    bool mAllowMIDIHotMap = false;
    korvo::ui::Responder* mTarget = nullptr;
    std::string mAction;
};

class MixerPopupButtonCell {
public:
    using Color = korvo::core::Color;
    MixerPopupButtonCell();

    void setBackgroundColor(const Color& c) { mBackgroundColor = c; mCacheNeedsUpdating = true; }
    void setLabelColor(const Color& c) { mLabelColor = c; mCacheNeedsUpdating = true; }
    void setAdditionalImage(const korvo::ui::Image& i) { mAdditionalImage = i; mCacheNeedsUpdating = true; }
    const korvo::ui::Image& additionalImage() const { return mAdditionalImage; }
    void setDrawsArrowDivider(bool on);
    void setDrawBackgroundForSingleItem(bool on);
    // The colour at 0.3 disabled, 1 active, 0.65 inactive.
    void setPopupBackgroundColor(const Color& c);
    void setActive(bool active);
    void setEnabled(bool enabled);
    void setHighlighted(bool on) { mHighlighted = on; mCacheNeedsUpdating = true; }
    // Active exactly when an item is selected.
    void synchronizeWithSelection(const korvo::ui::PopUpButton& control);

    const Color& backgroundColor() const { return mBackgroundColor; }
    const Color& labelColor() const { return mLabelColor; }
    bool isActive() const { return mIsActive; }
    bool cacheNeedsUpdating() const { return mCacheNeedsUpdating; }
    double cellWidth(const korvo::ui::PopUpButton& control) const;

    // Renders into the cache (see the .cpp) and copies it into the frame.
    void drawWithFrame(QPainter& painter, const korvo::core::Rect& frame, const korvo::ui::PopUpButton& control);
    void drawDragImageInFrame(korvo::ui::Graphics& g, const korvo::core::Rect& r, const std::string& title);
    const QImage& imageCache() const { return mImageCache; }

    // The pop-up grey: calibrated (0.54, 0.58, 0.45).
    static Color popupGrey();

private:
    void render(const korvo::core::Rect& frame, const korvo::ui::PopUpButton& control);

    Color mBackgroundColor;
    Color mLabelColor;
    bool drawsArrowDivider = false;
    bool mIsActive = false;
    bool mEnabled = true;
    bool mHighlighted = false;
    QImage mImageCache;
    bool mCacheNeedsUpdating = true;
    korvo::ui::Image mAdditionalImage;
    bool drawBackground = false;
};
