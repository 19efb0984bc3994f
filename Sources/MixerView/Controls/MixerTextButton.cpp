/*
 * Text button and flat pop-up cells are painted here into a QImage, which is then copied to the
 * widget. Setters only store colours or flags and mark that image stale; the actual painting waits
 * for the next drawWithFrame. The text button turns Qt's pressed, released, clicked and enabled
 * changes into calls on its cell, and sends its action once the cell has its new state. The pop-up
 * cell holds no items: it reads titles and the item count from the control it is given at draw
 * time. Both cells draw with y running up, so large y values are at the top.
 */
#include "Sources/MixerView/Controls/MixerTextButton.h"

#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "Sources/MixerView/Controls/KRVButtonBase.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Controls/KRVPannerKnobs.h"
#include "Sources/MixerView/Controls/KRVPopupButtons.h"
#include "Sources/MixerView/Controls/MixerHierarchicalPopupButton.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "platform/app/UserDefaults.h"
#include "platform/ui/ColorConversion.h"
#include "platform/ui/Events.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

using korvo::core::Color;
using korvo::core::Point;
using korvo::core::Rect;

namespace {

QColor q(const Color& c) { return korvo::ui::toQt(c); }

void line(korvo::ui::Graphics& g, Point a, Point b, const Color& c)
{
    korvo::ui::Path p;
    p.moveTo(a);
    p.lineTo(b);
    g.stroke(p, q(c));
}

// A rounded rectangle whose corners are curves with their control points
// 1.25 from the corner along both edges.
korvo::ui::Path roundedOutline(double w, double h)
{
    // Each corner starts 3 points before the edge ends. curveTo takes the end point first and then
    // the two control points: with w = 40 the first corner runs from (37, 0) to (40, 3), pulled
    // towards (38.75, 0) and (40, 1.25).
    const double r = 3, k = 1.25;
    korvo::ui::Path p;
    p.moveTo({r, 0});
    p.lineTo({w - r, 0});
    p.curveTo({w, r}, {w - k, 0}, {w, k});
    p.lineTo({w, h - r});
    p.curveTo({w - r, h}, {w, h - k}, {w - k, h});
    p.lineTo({r, h});
    p.curveTo({0, h - r}, {k, h}, {0, h - k});
    p.lineTo({0, r});
    p.curveTo({r, 0}, {0, k}, {k, 0});
    p.close();
    return p;
}

} // namespace

// --- text button cell

korvo::ui::TextAttributes& MixerTextButtonCell::labelAttributes()
{
    // One object is shared by all text button cells and handed out for changing. render() sets its
    // colour before each title, so a colour set elsewhere does not last, while a changed font
    // reaches every cell at its next rendering.
    static korvo::ui::TextAttributes attributes{korvo::ui::fontNamed("Helvetica-Bold", 10), Qt::black,
                                                korvo::ui::TextAlignment::centre, korvo::ui::Truncation::tail};
    return attributes;
}

MixerTextButtonCell::MixerTextButtonCell()
    : mBackgroundColor(ColorScheme::quilletGrayThirtyThreeColor()),
      mButtonColor(ColorScheme::quilletGrayThirtyThreeColor()), mHiliteColor(ColorScheme::quilletYellowHighlightColor()),
      mLabelColor(ColorScheme::quilletGraySixtyEightColor())
{
}

void MixerTextButtonCell::setButtonType(int type)
{
    // Any type other than toggleType makes the button momentary. setState() picks its colours by
    // the type in force at that moment, so set the type first.
    mToggles = type == toggleType;
    mCacheNeedsUpdating = true;
}

void MixerTextButtonCell::setButtonColor(const Color& c)
{
    mButtonColor = c;
    // Only the plain, enabled look takes its fill straight from the button colour. A disabled cell
    // keeps its faded fill and picks up the new colour when it is enabled again.
    if (mState == 0 && mEnabled)
        mBackgroundColor = c;
    mCacheNeedsUpdating = true;
}

void MixerTextButtonCell::setButtonHiliteColor(const Color& c)
{
    // No background update is needed: the lit fill in render() reads this colour directly.
    mHiliteColor = c;
    mCacheNeedsUpdating = true;
}

void MixerTextButtonCell::setLabelColor(const Color& c)
{
    // Holds only until the next change of state or press, as setState() and highlight() choose
    // between their own two label colours.
    mLabelColor = c;
    mCacheNeedsUpdating = true;
}

void MixerTextButtonCell::setShowFocus(bool on)
{
    mShowFocus = on;
    mCacheNeedsUpdating = true;
}

void MixerTextButtonCell::setTitle(std::string title)
{
    mTitle = std::move(title);
    mCacheNeedsUpdating = true;
}

// The position applies to the alternate image too, which takes this one's place while the button
// is lit.
void MixerTextButtonCell::setImage(const korvo::ui::Image& image, ImagePosition position)
{
    mImage = image;
    mImagePosition = position;
    mCacheNeedsUpdating = true;
}

void MixerTextButtonCell::setState(int state)
{
    // Setting the same state again must not reach the code below, which would replace a label
    // colour set by setLabelColor().
    if (state == mState)
        return;
    // A momentary button may hold state 1 but keeps the plain colours, matching lit(), which also
    // asks for a toggle.
    if (state == 1 && mToggles) {
        mBackgroundColor = mHiliteColor;
        mLabelColor = ColorScheme::quilletGrayLabelColor();
    } else {
        mBackgroundColor = mButtonColor;
        mLabelColor = ColorScheme::quilletGraySixtyEightColor();
    }
    mState = state;
    mCacheNeedsUpdating = true;
}

void MixerTextButtonCell::setEnabled(bool enabled)
{
    if (enabled == mEnabled)
        return;
    mEnabled = enabled;
    if (enabled) {
        mBackgroundColor = mButtonColor;
        mLabelColor = mLabelColor.withAlpha(1.0);
    } else {
        // Disabling switches a lit toggle off, and enabling does not bring the state back. The
        // field is written directly because setState() would also replace the label colour, which
        // should only fade here.
        mState = 0;
        mBackgroundColor = mButtonColor.withAlpha(0.5);
        mLabelColor = mLabelColor.withAlpha(0.6);
    }
    mCacheNeedsUpdating = true;
}

void MixerTextButtonCell::highlight(bool pressed)
{
    // This fill shows only on an unlit button without the learn highlight, since render() takes
    // the fill for the other looks from other colours. On those, a press changes the label at
    // most.
    if (pressed) {
        mBackgroundColor = Color::calibratedRGB(0.7, 0.6, 0.3);
        mLabelColor = ColorScheme::quilletGrayLabelColor();
    } else if (lit()) {
        mBackgroundColor = mHiliteColor;
        mLabelColor = ColorScheme::quilletGrayLabelColor();
    } else {
        mBackgroundColor = mButtonColor;
        mLabelColor = ColorScheme::quilletGraySixtyEightColor();
    }
    mCacheNeedsUpdating = true;
}

void MixerTextButtonCell::render(double w, double h)
{
    mImageCache = QImage(int(w), int(h), QImage::Format_ARGB32_Premultiplied);
    mImageCache.fill(Qt::transparent);
    QPainter painter(&mImageCache);
    korvo::ui::Graphics g(painter, h, false); // unflipped: y up
    const korvo::ui::Path outline = roundedOutline(w, h);
    const korvo::ui::Image* picture = &mImage;
    if (lit()) {
        if (mShowFocus) {
            // The learn colour is laid on at 0.7, so white goes under it first. Without it,
            // whatever lies behind the button would show through.
            g.fill(outline, Qt::white);
            g.fill(outline, q(ColorScheme::quilletMIDIMapHighlightColor().withAlpha(0.7)));
        } else {
            g.fill(outline, q(mHiliteColor));
        }
        // A pressed-in edge at the left and top.
        line(g, {0.5, 1}, {0.5, h - 1}, mButtonColor);
        // With y running up, h - 0.5 is the middle of the top pixel row: 14.5 for a height of 15.
        line(g, {1, h - 0.5}, {w - 1, h - 0.5}, mButtonColor);
        line(g, {1.5, 1}, {1.5, h}, mButtonColor.withAlpha(0.4));
        line(g, {1.5, h - 1.5}, {w, h - 1.5}, mButtonColor.withAlpha(0.4));
        // If no alternate image was set, the null check below skips the picture, and the title box
        // of a lit button starts at 0 again.
        picture = &mAlternateImage;
    } else if (mShowFocus) {
        g.fill(outline, q(ColorScheme::quilletMIDIMapHighlightColor()));
        line(g, {0.5, h - 2.5}, {0.5, 1.5}, ColorScheme::quilletGrayTwentyColor().withAlpha(0.6));
        line(g, {1.5, 0.5}, {w - 1.5, 0.5}, ColorScheme::quilletGrayTwentyColor().withAlpha(0.6));
    } else {
        g.fill(outline, q(mBackgroundColor));
        // A raised edge.
        line(g, {1.5, 1.5}, {1.5, h - 2.5}, ColorScheme::quilletGraySixtyColor().withAlpha(0.4));
        line(g, {2, h - 1.5}, {w - 2.5, h - 1.5}, ColorScheme::quilletGraySixtyColor().withAlpha(0.4));
    }
    // On the bright learn fill a light label would vanish: it turns dark there.
    labelAttributes().color = q(mShowFocus ? ColorScheme::quilletGrayLabelColor().withAlpha(mLabelColor.alpha()) : mLabelColor);
    double shift = 0, pictureWidth = 0;
    if (mImagePosition != ImagePosition::none && !picture->isNull()) {
        const korvo::core::Size s = picture->size();
        g.drawImage(*picture, {{2, h / 2 - s.height / 2}, s}, {}, korvo::ui::CompositeOp::sourceOver,
                    mEnabled ? 0.9 : 0.5);
        // The picture starts 2 points in and one point of space follows it: a picture 9 wide
        // covers 2 to 11 and the title box starts at 12.
        shift = s.width + 3;
        pictureWidth = s.width;
    }
    // The title box is the height less one point at the bottom; the title's
    // capitals sit on its middle.
    korvo::ui::Graphics top(painter, h, true);
    // This second Graphics counts y downwards, so a box of height h - 1 starting at 0 leaves its
    // spare point at the bottom. In the y-up one it would be left at the top.
    top.drawText(mTitle,
                 KRVLabelledButton::opticallyCentredTextRect({{shift, 0}, {w - pictureWidth, h - 1}}, labelAttributes().font),
                 labelAttributes());
}

void MixerTextButtonCell::drawWithFrame(QPainter& painter, const Rect& frame)
{
    // The height is cut to a whole number just as render() does for the image, so a frame 15.5
    // high still matches its cache of 15.
    if (mImageCache.isNull() || mImageCache.height() != int(frame.size.height) || mCacheNeedsUpdating) {
        render(frame.size.width, frame.size.height);
        mCacheNeedsUpdating = false;
    }
    painter.drawImage(QPointF(frame.origin.x, frame.origin.y), mImageCache);
}

// --- text button

MixerTextButton::MixerTextButton(QWidget* parent) : QPushButton(parent)
{
    // repaint() draws at once, where update() would wait for the event loop, so the pressed look
    // is on screen before anything else happens.
    QObject::connect(this, &QPushButton::pressed, this, [this] {
        mCell.highlight(true);
        repaint();
    });
    // Qt emits released before clicked. This first brings back the look of the old state, and the
    // click handler then moves a toggle on to its new one.
    QObject::connect(this, &QPushButton::released, this, [this] {
        mCell.highlight(false);
        repaint();
    });
    // A click (released inside) switches a toggle before its action goes out.
    QObject::connect(this, &QPushButton::clicked, this, [this] {
        if (mCell.toggles()) {
            mCell.setState(mCell.state() == 1 ? 0 : 1);
            update();
        }
        // The state has already changed here, so a target that asks the sender for it gets the new
        // value.
        if (!mAction.empty())
            korvo::ui::sendAction(mAction, mTarget, korvo::ui::Sender{this, nullptr});
    });
}

void MixerTextButton::setFocused(bool focused)
{
    mCell.setShowFocus(focused);
    update();
}

void MixerTextButton::mousePressEvent(QMouseEvent* event)
{
    if (mAllowMIDIHotMap) {
        // The preference is a mask in the same bits as the converted Qt modifiers. One shared bit
        // is enough to start a learn, and a mask of 0 matches nothing, which leaves every click an
        // ordinary one.
        const auto mask = std::uint64_t(korvo::app::UserDefaults::standard().integerForKey(korvo::prefkey::kMIDIHotMapKeyModifier));
        if (mask & korvo::ui::modifierFlagsFromQt(event->modifiers())) {
            event->accept();
            korvo::ui::sendAction("beginHotMap:", mTarget, korvo::ui::Sender{this, nullptr});
            // Returning before the base class keeps the button from going down. The release that
            // follows therefore makes no click, and neither the toggle nor the normal action is
            // triggered.
            return;
        }
    }
    QPushButton::mousePressEvent(event);
}

void MixerTextButton::mouseReleaseEvent(QMouseEvent* event)
{
    // Stored before the base class runs, because that emits clicked and the action may ask for
    // these flags.
    mMostRecentMouseDownModifierFlags = korvo::ui::modifierFlagsFromQt(event->modifiers());
    QPushButton::mouseReleaseEvent(event);
}

void MixerTextButton::paintEvent(QPaintEvent*)
{
    // The widget's text is the source of the title, so callers use the ordinary setText() and the
    // cell is brought up to date here.
    mCell.setTitle(text().toStdString());
    QPainter p(this);
    mCell.drawWithFrame(p, {{0, 0}, {double(width()), double(height())}});
    if (hasFocus()) {
        // The keyboard focus (Space presses the button): a ring along the
        // edge, over the cached look, as the other controls that draw
        // themselves show it.
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(korvo::ui::focusRingColor(), 1.0));
        p.setBrush(Qt::NoBrush);
        // Moved in by half a point so that the pen, 1 wide, stays wholly inside the widget. The
        // radius of 3 matches the corners of the button's outline.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
}

void MixerTextButton::changeEvent(QEvent* event)
{
    // Qt also sends this when a parent is enabled or disabled, so the cell follows the effective
    // state and not just calls on this button. The base class then asks for the repaint.
    if (event->type() == QEvent::EnabledChange)
        mCell.setEnabled(isEnabled());
    QPushButton::changeEvent(event);
}

// --- flat pop-up cell

Color MixerPopupButtonCell::popupGrey() { return Color::calibratedRGB(0.54, 0.58, 0.45); }

MixerPopupButtonCell::MixerPopupButtonCell() : mLabelColor(Color::deviceRGB(0, 0, 0))
{
    // The setter replaces the alpha given here with the one for the current flags, which start as
    // enabled and inactive.
    setPopupBackgroundColor(ColorScheme::quilletLightGrayLabelColor().withAlpha(0.65));
}

void MixerPopupButtonCell::setDrawsArrowDivider(bool on)
{
    if (on != drawsArrowDivider) {
        drawsArrowDivider = on;
        mCacheNeedsUpdating = true;
    }
}

// Matters for an ordinary pop-up with fewer than two items, which otherwise shows a bare title
// without fill or arrow. Hierarchical pop-ups get the background either way.
void MixerPopupButtonCell::setDrawBackgroundForSingleItem(bool on)
{
    if (on != drawBackground) {
        drawBackground = on;
        mCacheNeedsUpdating = true;
    }
}

void MixerPopupButtonCell::setPopupBackgroundColor(const Color& c)
{
    // Any alpha in the passed colour is dropped. Disabled is tested first, so a disabled cell gets
    // 0.3 even when it is active.
    mBackgroundColor = c.withAlpha(!mEnabled ? 0.3 : mIsActive ? 1.0 : 0.65);
    mCacheNeedsUpdating = true;
}

void MixerPopupButtonCell::setActive(bool active)
{
    if (active == mIsActive)
        return;
    mIsActive = active;
    // While disabled only the flag is stored and the faded colours stay. Activating a disabled
    // cell leaves its fill at 0.3, and setEnabled(true) later reads the flag and raises it to 1.
    if (mEnabled) {
        mBackgroundColor = mBackgroundColor.withAlpha(active ? 1.0 : 0.65);
        mLabelColor = Color::deviceRGB(0, 0, 0, active ? 1.0 : 0.75);
    }
    mCacheNeedsUpdating = true;
}

void MixerPopupButtonCell::setEnabled(bool enabled)
{
    if (enabled == mEnabled)
        return;
    mEnabled = enabled;
    if (enabled) {
        mBackgroundColor = mBackgroundColor.withAlpha(mIsActive ? 1.0 : 0.65);
        mLabelColor = Color::deviceRGB(0, 0, 0, mIsActive ? 1.0 : 0.75);
    } else {
        mBackgroundColor = mBackgroundColor.withAlpha(0.3);
        mLabelColor = Color::deviceRGB(0, 0, 0, 0.5);
    }
    mCacheNeedsUpdating = true;
}

void MixerPopupButtonCell::synchronizeWithSelection(const korvo::ui::PopUpButton& control)
{
    setActive(control.indexOfSelectedItem() != -1);
}

double MixerPopupButtonCell::cellWidth(const korvo::ui::PopUpButton& control) const
{
    // Counts the title and the additional image only; the title's margins and the arrow are not
    // included.
    return korvo::ui::textWidth(control.titleOfSelectedItem(), KRVPopupButtonCell::popupTextAttributes().font) +
           (mAdditionalImage.isNull() ? 0.0 : mAdditionalImage.size().width);
}

void MixerPopupButtonCell::render(const Rect& r, const korvo::ui::PopUpButton& control)
{
    // H leaves out the top pixel row, which the upper edge line fills. For a control 15 high the
    // fill covers 0 to 14 and that line lies at 14.5.
    const double W = control.width(), H = control.height() - 1, Y0 = 0;
    if (mImageCache.isNull() || mImageCache.width() != int(r.size.width)) {
        mImageCache = QImage(control.width(), control.height(), QImage::Format_ARGB32_Premultiplied);
    }
    // The image is reused while the width stays the same, and the fills are translucent, so they
    // would build up over the old pixels without this.
    mImageCache.fill(Qt::transparent);
    // Cleared before drawing because the hierarchical case below returns early.
    mCacheNeedsUpdating = false;
    QPainter painter(&mImageCache);
    korvo::ui::Graphics g(painter, H + 1, false);

    const double L = mAdditionalImage.isNull() ? 0 : mAdditionalImage.size().width + 1;
    // The title ends where the arrow part begins. With W = 59 and no image the box is 48 wide and
    // ends at 50, the arrow's left corner; with the divider it is 44 wide and ends at 46, where
    // the arrow box starts.
    const Rect T{{L + 2, 2}, {W - L - 7 - (drawsArrowDivider ? 8 : 4), 12}};
    korvo::ui::TextAttributes attributes =
        mEnabled ? KRVPopupButtonCell::popupTextAttributes() : KRVPopupButtonCell::disabledPopupTextAttributes();
    const auto* hierarchical = dynamic_cast<const MixerHierarchicalPopupButton*>(&control);
    // A hierarchical pop-up always shows its arrow, as a single top-level item may still open a
    // submenu.
    const bool background = hierarchical || control.numberOfItems() > 1 || drawBackground;
    if (background) {
        Rect arrowFrame{{L, Y0}, {W, H}};
        if (!drawsArrowDivider) {
            g.fillRect({{L, Y0}, {W, H}}, q(mBackgroundColor));
            line(g, {L, Y0 + H + 0.5}, {L + W - 0.5, Y0 + H + 0.5}, ColorScheme::quilletGrayEightyColor());
            line(g, {L, Y0 + 0.5}, {L + W - 0.5, Y0 + 0.5}, ColorScheme::quilletGrayThirtyColor());
        } else {
            // The two fills leave one point between them as the divider: for W = 59 the title part
            // ends at 45 and the arrow part runs from 46 to 57.
            g.fillRect({{L + W - 13, Y0}, {11, H}}, q(mBackgroundColor));
            // Highlighting shows only in this divided form, and only in the title part.
            const Color toward = mHighlighted ? ColorScheme::quilletYellowHighlightColor() : popupGrey();
            g.fillRect({{0, 0}, {W - 14, H}}, q(mBackgroundColor.blended(mEnabled ? 0.6 : 0.2, toward)));
            if (mEnabled) {
                const Color shade = popupGrey().shadow(0.5);
                line(g, {0, 0}, {0, Y0 + H}, shade);
                line(g, {0, Y0 + H}, {L + W - 13, Y0 + H}, shade);
                line(g, {L + W - 1, Y0 + H - 0.5}, {L + W - 1, Y0}, ColorScheme::quilletGrayThirtyColor());
                line(g, {L + W - 14, Y0 + 0.5}, {L + W - 1, Y0 + 0.5}, ColorScheme::quilletGrayThirtyColor());
            }
            arrowFrame = {{L, Y0}, {W - 1, H}};
        }
        const double w = arrowFrame.size.width, h = arrowFrame.size.height;
        const double ax = arrowFrame.origin.x, ay = arrowFrame.origin.y;
        korvo::ui::Path arrow;
        // The triangle points down, as y runs up. For a frame 59 by 14 at the origin its base goes
        // from (50, 10) to (57, 10) and its tip is at (53.5, 4).
        arrow.moveTo({ax + w - 9, ay + h - 4});
        arrow.lineTo({ax + w - 2, ay + h - 4});
        arrow.lineTo({ax + w - 5.5, ay + 4});
        arrow.close();
        g.fill(arrow, q(ColorScheme::quilletGrayTwentyFiveColor().withAlpha(!mEnabled ? 0.3 : mIsActive ? 1.0 : 0.65)));
        if (hierarchical) {
            // The chosen item may lie in a submenu, so its title comes from the hierarchical
            // button and not from the top-level selection used at the end.
            g.drawText(hierarchical->titleOfSelectedItem(), T, attributes);
            return;
        }
    } else {
        attributes = KRVLimitedPannerKnob::labelAttributes();
    }
    if (!mAdditionalImage.isNull())
        g.drawImage(mAdditionalImage, {{0, 0}, mAdditionalImage.size()}, {}, korvo::ui::CompositeOp::sourceOver,
                    mEnabled ? 1.0 : 0.5);
    Rect title = T;
    // No arrow is drawn in this case, so the title gets the 7 points of the arrow's width: 48
    // becomes 55 for W = 59 without image or divider.
    if (control.numberOfItems() == 1 && !drawBackground)
        title.size.width += 7;
    g.drawText(control.titleOfSelectedItem(), title, attributes);
}

void MixerPopupButtonCell::drawWithFrame(QPainter& painter, const Rect& frame, const korvo::ui::PopUpButton& control)
{
    // Nothing is rendered for a frame under one point wide, and a stale mark stays set until there
    // is room to draw.
    if (frame.size.width < 1)
        return;
    if (mImageCache.isNull() || mImageCache.width() != int(frame.size.width) || mCacheNeedsUpdating)
        render(frame, control);
    painter.drawImage(QPointF(frame.origin.x, frame.origin.y), mImageCache);
}

void MixerPopupButtonCell::drawDragImageInFrame(korvo::ui::Graphics& g, const Rect& r, const std::string& title)
{
    g.fillRect(r, q(mBackgroundColor.blended(0.5, popupGrey()).withAlpha(0.6)));
    g.frameRect(r, q(popupGrey().shadow(0.5).withAlpha(0.5)));
    // The title is placed from (0, 0) and not from r's origin, so r is expected to start there.
    // The box then ends exactly at r's right edge.
    g.drawText(title, {{2, 1}, {r.size.width - 2, 12}}, KRVPopupButtonCell::popupTextAttributes());
}
