#pragma once
// Pop-up buttons: a button showing the selected item of its menu. Items have
// titles, tags, represented objects, separators and submenus (Menu.h); the
// menu's items are not auto-enabled unless asked, so each item's own enabled
// flag counts. Just before the menu shows, the will-pop-up hook runs and the
// notification "PopUpButtonWillPopUpNotification" is posted with the button
// as object, so that observers can refresh the items. Choosing an item
// selects it and sends the item's own action when it has one, else the
// button's, with the button as sender.
//
// Threads. Main thread.

#include "platform/ui/Menu.h"

#include <QPushButton>

#include <any>
#include <functional>
#include <string>
#include <string_view>

namespace korvo::ui {

class PopUpButton : public QPushButton {
public:
    static constexpr std::string_view willPopUpNotification = "PopUpButtonWillPopUpNotification";

    explicit PopUpButton(QWidget* parent = nullptr);
    ~PopUpButton() override;

    Menu& menu() { return menu_; }

    MenuItem* addItem(const std::string& title);
    MenuItem* insertItem(const std::string& title, int index);
    MenuItem* addSeparator();
    MenuItem* insertSeparator(int index);
    void removeItemAtIndex(int index);
    void removeAllItems();

    int numberOfItems() const { return menu_.numberOfItems(); }
    MenuItem* itemAtIndex(int index) const { return menu_.itemAtIndex(index); }
    MenuItem* itemWithTitle(const std::string& title) const { return menu_.itemWithTitle(title); }
    int indexOfItemWithTag(int tag) const { return menu_.indexOfItemWithTag(tag); }
    int indexOfItemWithTitle(const std::string& title) const { return menu_.indexOfItemWithTitle(title); }
    template <class T>
    int indexOfItemWithRepresentedObject(const T& object) const
    {
        for (int i = 0; i < menu_.numberOfItems(); ++i)
            if (const T* o = std::any_cast<T>(&menu_.itemAtIndex(i)->representedObject()); o && *o == object)
                return i;
        return -1;
    }

    // Selection; an index of -1 (or an unknown tag or title) selects nothing.
    void selectItemAtIndex(int index);
    bool selectItemWithTag(int tag);
    bool selectItemWithTitle(const std::string& title);
    void selectItem(MenuItem* item);
    MenuItem* selectedItem() const;
    int indexOfSelectedItem() const;
    std::string titleOfSelectedItem() const;

    void setTarget(Responder* target) { target_ = target; }
    void setAction(std::string action) { action_ = std::move(action); }
    void setAutoenablesItems(bool on) { menu_.setAutoenablesItems(on); }

    std::function<void(PopUpButton&)> onWillPopUp;

    // Opens the menu as a click does (tests, keyboard).
    void popUp();

private:
    void refreshTitle();
    void chosen(QAction* action);

    Menu menu_;
    MenuItem* selected_ = nullptr;
    Responder* target_ = nullptr;
    std::string action_;
};

} // namespace korvo::ui
