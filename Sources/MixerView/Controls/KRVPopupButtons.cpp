/*
 * Draws the mixer strips' pop-up buttons and handles their presses. A left press passes from the
 * Qt event to mouseDown, where Command may turn it into a drag of the selected item; otherwise the
 * delegate refills the menu and the menu opens. Painting copies the widget's enabled, selected and
 * pressed state into the button's cell, which then draws picture, skinned background and title.
 * The drag picture goes through the same cell drawing.
 */
#include "Sources/MixerView/Controls/KRVPopupButtons.h"

#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/KRVComponentWrapper.h"
#include "Sources/MixerView/DrawnElements/KRVImagePseudoView.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Controls/KRVPannerKnobs.h"
#include "platform/ui/Drag.h"
#include "platform/ui/Events.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

using korvo::core::Color;
using korvo::core::Rect;

// --- pop-up button with a delegate

NSPopUpButtonWithDelegate::NSPopUpButtonWithDelegate(const Rect& frame, QWidget* parent) : PopUpButton(parent)
{
    // Fractions are cut off toward zero, not rounded: a width of 59.9 becomes 59.
    setGeometry(int(frame.origin.x), int(frame.origin.y), int(frame.size.width), int(frame.size.height));
}

void NSPopUpButtonWithDelegate::mouseDown(std::uint32_t)
{
    // Must come before the menu opens, because the delegate may change items and selection.
    // Without a delegate the menu opens as it stands.
    if (mDelegate)
        mDelegate->popUpButtonNeedsUpdate(*this);
    runMenu();
}

void NSPopUpButtonWithDelegate::mousePressEvent(QMouseEvent* event)
{
    // Other buttons, and presses on a disabled control, keep the base class's handling. An enabled
    // left press does not reach it, so mouseDown alone opens the menu.
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        PopUpButton::mousePressEvent(event);
        return;
    }
    event->accept();
    mouseDown(korvo::ui::modifierFlagsFromQt(event->modifiers()));
}

// --- skinned cell

KRVPopupButtonCell::KRVPopupButtonCell(const std::string&)
    : mPopupImage(KRVImagePseudoView::initWithFilePath(skinListPath("default_skin/PopupButton.plist"), "PopupType")),
      mLabelColor(Color::deviceRGB(0, 0, 0))
{
    mPopupImage->setOpacity(0.8);
    // Each level of the skin entry may be absent or of another type; if a step fails, mArrowRect
    // keeps its default.
    if (const auto& d = mPopupImage->entry().dictionary)
        if (const auto* data = d->get<korvo::core::Dictionary>("popupData"))
            if (const auto* s = data->get<korvo::core::String>("arrowRect"))
                if (const auto r = korvo::core::parseRect(s->utf8()))
                    mArrowRect = *r;
    popupTextAttributes();
}

KRVPopupButtonCell::~KRVPopupButtonCell() = default;

const korvo::ui::TextAttributes& KRVPopupButtonCell::popupTextAttributes()
{
    static const korvo::ui::TextAttributes attributes{korvo::ui::fontNamed("Helvetica", 10), Qt::black,
                                                      korvo::ui::TextAlignment::left, korvo::ui::Truncation::tail};
    return attributes;
}

const korvo::ui::TextAttributes& KRVPopupButtonCell::disabledPopupTextAttributes()
{
    static const korvo::ui::TextAttributes attributes{korvo::ui::fontNamed("Helvetica", 10), Qt::darkGray,
                                                      korvo::ui::TextAlignment::left, korvo::ui::Truncation::tail};
    return attributes;
}

void KRVPopupButtonCell::setActive(bool active)
{
    mIsActive = active;
    // While disabled the colour is left alone, which preserves setEnabled's 0.5 black. The flag is
    // stored either way, so enabling can pick it up later.
    if (mIsEnabled)
        mLabelColor = Color::deviceRGB(0, 0, 0, active ? 1.0 : 0.75);
    mPopupImage->setState(active ? 1 : 0);
}

void KRVPopupButtonCell::setEnabled(bool enabled)
{
    // paintEvent calls this on every paint, so an unchanged value returns before touching colour
    // or picture.
    if (enabled == mIsEnabled)
        return;
    mIsEnabled = enabled;
    mPopupImage->setEnabled(enabled);
    if (enabled) {
        setActive(mIsActive);
    } else {
        mPopupImage->setState(0);
        mLabelColor = Color::deviceRGB(0, 0, 0, 0.5);
    }
}

void KRVPopupButtonCell::setHighlighted(bool pressed) { mPopupImage->setHighlighted(pressed); }

double KRVPopupButtonCell::cellWidth(const std::string& selectedTitle) const
{
    return korvo::ui::textWidth(selectedTitle, popupTextAttributes().font) +
           (mAdditionalImage.isNull() ? 0.0 : mAdditionalImage.size().width);
}

void KRVPopupButtonCell::drawWithFrame(korvo::ui::Graphics& g, const Rect& r, int numberOfItems,
                                       const std::string& title)
{
    double d = 0;
    if (!mAdditionalImage.isNull()) {
        const korvo::core::Size s = mAdditionalImage.size();
        // (0, 1) from the bottom left of the button.
        g.drawImage(mAdditionalImage, {{0, r.size.height - 1 - s.height}, s}, {}, korvo::ui::CompositeOp::sourceOver,
                    mIsEnabled ? 1.0 : 0.5);
        // A picture 12 points wide shifts the background right by 14 and narrows it by 14, so its
        // right edge stays in place.
        d = s.width + 2;
    }
    double x = r.origin.x, w = r.size.width;
    const bool background = numberOfItems > 1 || mDrawsBackground;
    if (background) {
        const Rect b{{r.origin.x + d, r.origin.y}, {r.size.width - d, r.size.height}};
        mPopupImage->setFrame(b);
        mPopupImage->drawRect(g, b);
        x = b.origin.x;
        w = b.size.width;
    }
    // The title box: 2 points above the bottom, 12 high, clear of the arrow.
    const double titleWidth = background ? w - arrowWidth() - 4 : w - 4;
    // In a 59 by 15 button with a background and no picture, the box starts at (2, 1) and is 59 -
    // arrowWidth() - 4 wide. y grows downwards, hence the subtraction from the height.
    const Rect titleRect{{x + 2, r.size.height - 2 - 12}, {titleWidth, 12}};
    korvo::ui::TextAttributes attributes = KRVLimitedPannerKnob::labelAttributes();
    // Applies only where no background is drawn. attributes is a copy, so the shared label
    // attributes stay unchanged.
    if (!background && mBareTitleColor)
        attributes.color = *mBareTitleColor;
    g.save();
    // Keeps a long title off the arrow; the restore below ends the clip before anything else is
    // drawn.
    g.clip(titleRect);
    g.drawText(title, KRVLabelledButton::opticallyCentredTextRect(titleRect, attributes.font), attributes);
    g.restore();
}

// --- the console's pop-up button

KRVMixerPopupButton::KRVMixerPopupButton(const Rect& frame, QWidget* parent) : NSPopUpButtonWithDelegate(frame, parent)
{
}

void KRVMixerPopupButton::setCanDragContent(bool canDrag, std::string contentType)
{
    mCanDragContent = canDrag;
    mPasteboardType = canDrag ? std::optional<std::string>(std::move(contentType)) : std::nullopt;
}

std::any KRVMixerPopupButton::selectedRepresentedObject() const
{
    const korvo::ui::MenuItem* item = selectedItem();
    // An empty std::any has no property-list form, so a Command-press with nothing selected opens
    // the menu.
    return item ? item->representedObject() : std::any();
}

korvo::core::Ref<korvo::core::Value> propertyListForRepresentedObject(const std::any& object)
{
    using namespace korvo::core;
    // The pointer form of any_cast yields null for another type instead of throwing. A null
    // shared_ptr is refused as well and ends at the null return.
    if (const auto* unit = std::any_cast<std::shared_ptr<KRVComponentWrapper>>(&object); unit && *unit) {
        auto d = MutableDictionary::create();
        d->set("name", String::create((*unit)->name()));
        d->set("manufacturer", String::create((*unit)->manufacturer()));
        return d;
    }
    if (const auto* text = std::any_cast<std::string>(&object))
        return String::create(*text);
    return nullptr;
}

std::unique_ptr<korvo::ui::Pasteboard> KRVMixerPopupButton::dragPasteboardForPress(std::uint32_t modifierFlags) const
{
    // Every null result sends mouseDown on to the menu.
    if (!mCanDragContent || !mPasteboardType || !(modifierFlags & korvo::ui::modifier::command))
        return nullptr;
    auto value = propertyListForRepresentedObject(selectedRepresentedObject());
    if (!value)
        return nullptr;
    auto pasteboard = std::make_unique<korvo::ui::Pasteboard>();
    pasteboard->declareTypes({*mPasteboardType});
    auto plist = korvo::core::MutableDictionary::create();
    plist->set("Insert effect", value);
    pasteboard->setPropertyList(*mPasteboardType, *plist);
    return pasteboard;
}

void KRVMixerPopupButton::mouseDown(std::uint32_t modifierFlags)
{
    // The delegate is not asked before a drag, so the drag carries the item already selected.
    if (auto pasteboard = dragPasteboardForPress(modifierFlags)) {
        runDrag(*pasteboard);
        return;
    }
    NSPopUpButtonWithDelegate::mouseDown(modifierFlags);
}

void KRVMixerPopupButton::runDrag(const korvo::ui::Pasteboard& pasteboard)
{
    korvo::ui::runDrag(this, pasteboard, draggingSourceOperationMaskForLocal(true), createDragImage());
}

QPixmap KRVMixerPopupButton::createDragImage()
{
    // Two passes: the button at full strength, then the finished picture at 0.8. Fading each part
    // while drawing it would let the background show through the title. The inner scopes end each
    // painter before its image is used.
    QImage first(size(), QImage::Format_ARGB32_Premultiplied);
    first.fill(Qt::transparent);
    {
        QPainter p(&first);
        korvo::ui::Graphics g(p, height(), true);
        mCell.drawWithFrame(g, {{0, 0}, {double(width()), double(height())}}, numberOfItems(), displayedTitle());
    }
    QImage second(size(), QImage::Format_ARGB32_Premultiplied);
    second.fill(Qt::transparent);
    {
        QPainter p(&second);
        p.setOpacity(0.8);
        p.drawImage(0, 0, first);
    }
    return QPixmap::fromImage(second);
}

void KRVMixerPopupButton::paintEvent(QPaintEvent*)
{
    // State is pulled from the widget at each paint, so a new selection needs only a repaint, not
    // a call to the cell.
    mCell.setEnabled(isEnabled());
    mCell.setActive(hasSelection());
    mCell.setHighlighted(isDown());
    QPainter p(this);
    korvo::ui::Graphics g(p, height(), true);
    mCell.drawWithFrame(g, {{0, 0}, {double(width()), double(height())}}, numberOfItems(), displayedTitle());
}

void KRVMixerPopupButton::changeEvent(QEvent* event)
{
    // Keeps the cell's enabled state right until the next paint, whose own setEnabled call then
    // finds no change.
    if (event->type() == QEvent::EnabledChange)
        mCell.setEnabled(isEnabled());
    NSPopUpButtonWithDelegate::changeEvent(event);
}
