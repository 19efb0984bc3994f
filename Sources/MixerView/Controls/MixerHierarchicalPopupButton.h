#pragma once
// A pop-up button whose menu is built from nested dictionaries and lists,
// with submenus, and whose current choice may lie at any depth. It keeps its
// own current and previous item, checks the chosen item and marks each
// submenu item above it with a bullet, shows the chosen item's title, and
// finds items by the object they represent.
//
//   auto popup = new MixerHierarchicalPopupButton({{12, 0}, {59, 15}}, console);
//   popup->setTarget(slot);
//   popup->setAction("insertChanged:");
//   popup->addHierarchicalItemsWithTitles(HierarchicalItems::dictionary({{"Stereo", makers}}), true);
//   popup->selectItemWithObject(unit.get());        // checks it, bullets its parents
//
// Made with a frame it is the console's (the strip pop-up cell, not flipped);
// made by platformLook() it draws with the platform's look and is flipped.
//
// The current and previous items stay valid across rebuilds of the menu:
// removing items detaches them, and a detached item keeps only its title and
// object (enough to reselect it by object).
//
// Threads. Main thread only.

#include "Sources/MixerView/Controls/KRVPopupButtons.h"
#include "platform/ui/Responder.h"

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class KRVComponentWrapper;

// The nested structure a hierarchical menu is built from: a text, a list of
// leaves (texts or units), or a dictionary in its own order.
struct HierarchicalItems {
    using Leaf = std::variant<std::string, std::shared_ptr<KRVComponentWrapper>>;
    using List = std::vector<Leaf>;
    using Dictionary = std::vector<std::pair<std::string, HierarchicalItems>>;

    std::variant<std::string, List, Dictionary> value;

    static HierarchicalItems text(std::string t) { return {std::move(t)}; }
    static HierarchicalItems list(List l) { return {std::move(l)}; }
    static HierarchicalItems dictionary(Dictionary d) { return {std::move(d)}; }
    bool isDictionary() const { return std::holds_alternative<Dictionary>(value); }
    Dictionary* asDictionary() { return std::get_if<Dictionary>(&value); }
    const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&value); }
};

// The platform look of the pop-up made by MixerHierarchicalPopupButton::platformLook.
class AquaHierarchicalPopupCell {
public:
    enum class ControlSize { regular, small, mini };
    AquaHierarchicalPopupCell();
    // 13 points for the regular size, 11 for small and mini (also in the shared attributes).
    void setControlSize(ControlSize size);
    ControlSize controlSize() const { return mSize; }
    // The selected title in (x + 10, y + 3, width - 20, height - 4).
    void drawInteriorWithFrame(korvo::ui::Graphics& g, const korvo::core::Rect& frame, const std::string& title,
                               bool enabled);

    static korvo::ui::TextAttributes& normalAttributes();
    static korvo::ui::TextAttributes& disabledAttributes();

private:
    ControlSize mSize = ControlSize::regular;
    QFont mFont;
};

class MixerHierarchicalPopupButton : public KRVMixerPopupButton, public korvo::ui::Responder {
public:
    using MenuItem = korvo::ui::MenuItem;
    using Menu = korvo::ui::Menu;

    // The console's: the strip pop-up cell, not flipped, no special items.
    explicit MixerHierarchicalPopupButton(const korvo::core::Rect& frame, QWidget* parent = nullptr);
    // The platform look: pbInit() on a new button.
    static MixerHierarchicalPopupButton* platformLook(QWidget* parent = nullptr);
    void pbInit();

    // The button's own action and target (not the platform pop-up's).
    void setAction(std::string action) { itsAction = std::move(action); }
    const std::string& action() const { return itsAction; }
    void setTarget(korvo::ui::Responder* target) { itsTarget = target; }
    korvo::ui::Responder* target() const { return itsTarget; }

    // Adds the structure; a dictionary is added sorted when asked.
    void addHierarchicalItemsWithTitles(const HierarchicalItems& items, bool sortItems);

    // Removing items detaches them from the current and previous item.
    void removeAllItems();
    void removeItemAtIndex(int index);

    // The current item (any depth; null after a selection by index or when detached).
    MenuItem* selectedItem() const { return currItem.item; }
    MenuItem* previousItem() const { return prevItem.item; }
    std::shared_ptr<KRVComponentWrapper> objectForSelectedItem() const;
    std::string titleOfSelectedItem() const;

    void selectItemAtIndex(int index);
    void selectItemWithObject(const KRVComponentWrapper* object);
    // By the previous item's object; without one, index -1.
    void selectPreviousItem();
    // The first item, depth first, that represents the object (the same object).
    static MenuItem* itemWithRepresentedObject(const KRVComponentWrapper* object, const Menu& menu);
    // The top-level item with the tag loses its action and shows disabled.
    void disableItemWithTag(int tag);
    void setHasSpecialItems(bool on) { hasSpecialItems = on; }
    bool isFlipped() const { return flipped; }
    AquaHierarchicalPopupCell* aquaCell() const { return mAquaCell.get(); }

    // The action of every item (and of the platform pop-up).
    void _hierPopupSelected(const korvo::ui::Sender& sender);
    const korvo::ui::ActionTable* actionTable() const override;

    // The top-level item that holds the item (itself at the top), or null.
    MenuItem* topLevelItemOf(MenuItem* item) const;

    std::any selectedRepresentedObject() const override;
    std::string displayedTitle() const override { return titleOfSelectedItem(); }
    bool hasSelection() const override { return currItem.item || indexOfSelectedItem() != -1; }

    // The item's parents, nearest first.
    static std::vector<MenuItem*> parentsOf(const MenuItem* item);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct ItemRef {
        MenuItem* item = nullptr; // null once detached
        std::shared_ptr<KRVComponentWrapper> object;
        std::string title;
        bool present() const { return item || object || !title.empty(); }
    };
    static ItemRef refTo(MenuItem* item);

    void _addObject(const HierarchicalItems& object, Menu& menu);
    void _addLeaf(const HierarchicalItems::Leaf& leaf, Menu& menu);
    void _sortAndAddObject(const HierarchicalItems::Dictionary& dictionary, Menu& menu);
    void clearMarks(const ItemRef& ref);
    void setMarks(MenuItem* item);
    void detach(const Menu& menu);

    std::string itsAction;
    korvo::ui::Responder* itsTarget = nullptr;
    ItemRef prevItem;
    ItemRef currItem;
    bool flipped = false;
    bool hasSpecialItems = false;
    std::unique_ptr<AquaHierarchicalPopupCell> mAquaCell;
};
