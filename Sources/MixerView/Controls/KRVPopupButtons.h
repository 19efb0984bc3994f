#pragma once
// The strips' pop-up menus are real pop-up buttons, not drawn elements:
//
//   - NSPopUpButtonWithDelegate lets a delegate refill the menu just before it
//     opens (the inspector refreshes its unit, bus and preset lists so);
//   - KRVMixerPopupButton is drawn by the skinned cell below and, with drag-out
//     on, starts a drag of its selected item's object on a Command-press
//     instead of opening the menu;
//   - KRVPopupButtonCell draws the skinned background ("PopupButton.plist",
//     "PopupType"), an optional picture left of the title and the title small.
//
//   auto slot = new KRVMixerPopupButton({{12, 0}, {59, 15}}, console);
//   slot->setCanDragContent(true, kKRVInsertEffectPBoardType);
//   slot->setPopUpButtonDelegate(refresher);   // popUpButtonNeedsUpdate before each opening
//
// The drag carries one entry of type "KRVInsertEffectPBoardType": the
// property list {"Insert effect": <the unit's name and manufacturer>}.
// Receivers in this program identify the dragged unit by the drag's source
// (the button, its target slot and that slot's section); the data only names
// the unit for whoever else looks at it.
//
// Threads. Main thread only.

#include "platform/core/Color.h"
#include "platform/core/Geometry.h"
#include "platform/core/Value.h"
#include "platform/ui/Drag.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Image.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/PopUpButton.h"

#include <QColor>

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class KRVImagePseudoView;
class NSPopUpButtonWithDelegate;

// The pasteboard type of one insert unit dragged out of a slot.
inline constexpr const char* kKRVInsertEffectPBoardType = "KRVInsertEffectPBoardType";

class NSPopUpButtonDelegate {
public:
    virtual ~NSPopUpButtonDelegate() = default;
    // May change the button's items and selection.
    virtual void popUpButtonNeedsUpdate(NSPopUpButtonWithDelegate& button) = 0;
};

class NSPopUpButtonWithDelegate : public korvo::ui::PopUpButton {
public:
    explicit NSPopUpButtonWithDelegate(const korvo::core::Rect& frame, QWidget* parent = nullptr);

    // Kept (shared) until replaced.
    void setPopUpButtonDelegate(std::shared_ptr<NSPopUpButtonDelegate> delegate) { mDelegate = std::move(delegate); }
    NSPopUpButtonDelegate* popUpButtonDelgate() const { return mDelegate.get(); }

    // A press: the delegate refreshes the menu, then the menu opens.
    virtual void mouseDown(std::uint32_t modifierFlags);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    // Opens the menu and runs it (a modal menu loop).
    virtual void runMenu() { popUp(); }

private:
    std::shared_ptr<NSPopUpButtonDelegate> mDelegate;
};

class KRVPopupButtonCell {
public:
    // Background from "default_skin/PopupButton.plist" "PopupType" at opacity
    // 0.8, the arrow width from its "popupData" "arrowRect"; "Helvetica" 10.
    explicit KRVPopupButtonCell(const std::string& title = {});
    ~KRVPopupButtonCell();

    void setLabelColor(const korvo::core::Color& color) { mLabelColor = color; }
    const korvo::core::Color& labelColor() const { return mLabelColor; }
    void setAdditionalImage(const korvo::ui::Image& image) { mAdditionalImage = image; }
    const korvo::ui::Image& additionalImage() const { return mAdditionalImage; }
    void setDrawBackgroundForSingleItem(bool on) { mDrawsBackground = on; }

    // Whether an item is selected; while enabled the label is black, or black
    // at 0.75 when nothing is selected.
    void setActive(bool active);
    bool isActive() const { return mIsActive; }
    // Only on a change; the background follows; disabling also turns the
    // label black at 0.5.
    void setEnabled(bool enabled);
    bool isEnabled() const { return mIsEnabled; }
    void setHighlighted(bool pressed);
    double arrowWidth() const { return mArrowRect.size.width; }
    KRVImagePseudoView& background() { return *mPopupImage; }

    // The selected title's width plus the additional picture's.
    double cellWidth(const std::string& selectedTitle) const;
    // Draws the picture, the background (several items, or forced) and the
    // title into the button's bounds (flipped drawing space).
    void drawWithFrame(korvo::ui::Graphics& g, const korvo::core::Rect& r, int numberOfItems,
                       const std::string& title);
    // The colour of a title drawn without the pop-up's picture, straight on
    // what lies under the button (set by whoever knows what that is); the
    // strips' label colour when none is set.
    void setBareTitleColor(std::optional<QColor> color) { mBareTitleColor = color; }

    // The pop-up text attributes shared by every pop-up cell: "Helvetica" 10,
    // black, truncated at the tail; and the same in dark grey for disabled.
    static const korvo::ui::TextAttributes& popupTextAttributes();
    static const korvo::ui::TextAttributes& disabledPopupTextAttributes();

private:
    std::shared_ptr<KRVImagePseudoView> mPopupImage;
    korvo::core::Color mLabelColor;
    bool mIsActive = false;
    bool mIsEnabled = true;
    korvo::ui::Image mAdditionalImage;
    korvo::core::Rect mArrowRect;
    bool mDrawsBackground = false;
    std::optional<QColor> mBareTitleColor;
};

class KRVMixerPopupButton : public NSPopUpButtonWithDelegate {
public:
    explicit KRVMixerPopupButton(const korvo::core::Rect& frame, QWidget* parent = nullptr);

    // The type is kept only while the flag is on.
    void setCanDragContent(bool canDrag, std::string contentType);
    bool canDragContent() const { return mCanDragContent; }
    const std::optional<std::string>& pasteboardType() const { return mPasteboardType; }
    // Accepted and ignored (the skin gives the colour).
    void setPopupBackgroundColor(const korvo::core::Color&) {}

    KRVPopupButtonCell& cell() { return mCell; }
    // The button's picture dissolved to 0.8.
    QPixmap createDragImage();
    // Copy, inside the program and out.
    static korvo::ui::DragOperation draggingSourceOperationMaskForLocal(bool) { return korvo::ui::drag::copy; }

    // With drag-out on, Command held and a selected item that represents an
    // object: the drag's pasteboard; null otherwise (the menu opens).
    std::unique_ptr<korvo::ui::Pasteboard> dragPasteboardForPress(std::uint32_t modifierFlags) const;
    // A Command-press drags (see above); any other press opens the menu.
    void mouseDown(std::uint32_t modifierFlags) override;

    // The represented object of the selected item (any depth for the
    // hierarchical pop-up); empty when none.
    virtual std::any selectedRepresentedObject() const;
    // The title drawn on the button.
    virtual std::string displayedTitle() const { return titleOfSelectedItem(); }
    // Whether some item is selected.
    virtual bool hasSelection() const { return indexOfSelectedItem() != -1; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Runs the drag loop (tests replace it).
    virtual void runDrag(const korvo::ui::Pasteboard& pasteboard);

private:
    KRVPopupButtonCell mCell;
    bool mCanDragContent = false;
    std::optional<std::string> mPasteboardType;
};

// A property list naming the object a pop-up item represents (an insert
// unit: {"name", "manufacturer"}; a text: itself); null for other objects.
korvo::core::Ref<korvo::core::Value> propertyListForRepresentedObject(const std::any& object);
