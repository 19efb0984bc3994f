#pragma once
// Menus: items with titles, tags, represented objects, actions and targets,
// key equivalents, states, separators and submenus, on QMenu and QAction.
//
// Validation: before a menu shows and before an item's key equivalent fires,
// each item is validated. With auto-enabling on (the default), an item is
// enabled when it has a submenu, or when some object would perform its action
// (its target, or the first responder chain) and that object, when it is a
// MenuItemValidator, says yes. With auto-enabling off, the item's own enabled
// flag counts. A key equivalent whose item does not validate does nothing.
//
// Key equivalents act while the menu belongs to the active window: a menu bar
// of the window, or attachShortcuts(window).
//
// An item's action may remove items or submenus of the menu it was chosen in
// (a pop-up that rebuilds itself): their Qt objects, which Qt's menu code still
// reads when the action returns, are deleted by the event loop once the menu's
// handling has returned.
//
// Threads. Main thread.

#include "platform/ui/Image.h"
#include "platform/ui/Responder.h"

#include <QPoint>
#include <QString>

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace korvo::ui {

class Menu;

// Qt reads "&" in a menu's or a button's text as the mark of a keyboard
// mnemonic; titles here are plain text (a bus named "Rock & Roll"), so they
// go to Qt with each "&" doubled and come back as they were.
QString mnemonicFreeText(const std::string& title);
std::string titleOfMnemonicFreeText(const QString& text);

class MenuItem {
public:
    enum class State { off, on, mixed };

    ~MenuItem();
    MenuItem(const MenuItem&) = delete;
    MenuItem& operator=(const MenuItem&) = delete;

    Menu* menu() const { return menu_; }
    bool isSeparator() const { return separator_; }

    std::string title() const;
    void setTitle(const std::string& title);
    int tag() const;
    void setTag(int tag);
    const std::string& action() const { return action_; }
    void setAction(std::string action) { action_ = std::move(action); }
    Responder* target() const { return target_; }
    void setTarget(Responder* target) { target_ = target; }
    const std::any& representedObject() const { return represented_; }
    void setRepresentedObject(std::any object) { represented_ = std::move(object); }

    // The item's own flag (what counts with auto-enabling off) and whether it
    // shows enabled now.
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    State state() const { return state_; }
    void setState(State state);
    bool isHidden() const;
    void setHidden(bool hidden);
    void setToolTip(const std::string& text);
    void setImage(const Image& image);

    // A key equivalent: one character ("s", "\b" for Backspace, "\r" for
    // Return; an upper-case letter adds shift) and a modifier mask (command
    // 0x100000 by default). An empty key removes it.
    void setKeyEquivalent(const std::string& key, std::uint32_t modifierMask = 0x100000);

    Menu* submenu() const { return submenu_.get(); }
    void setSubmenu(std::unique_ptr<Menu> submenu);

    QAction* qaction() const { return action_q_; }
    // The item that sent an action (null when the sender is no menu item).
    static MenuItem* fromSender(const Sender& sender);

private:
    friend class Menu;
    MenuItem(Menu* menu, QAction* action, bool separator);
    void triggered();

    Menu* menu_;
    QAction* action_q_; // owned by the menu's QMenu
    bool separator_;
    std::string action_;
    Responder* target_ = nullptr;
    std::any represented_;
    bool enabled_ = true;
    State state_ = State::off;
    std::unique_ptr<Menu> submenu_;
};

// A target's say on the items that would reach it.
class MenuItemValidator {
public:
    virtual ~MenuItemValidator() = default;
    virtual bool validateMenuItem(MenuItem& item) = 0;
};

class Menu {
public:
    explicit Menu(const std::string& title = {});
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    std::string title() const;
    void setTitle(const std::string& title);

    MenuItem* addItem(const std::string& title, std::string action = {});
    MenuItem* insertItem(const std::string& title, std::string action, int index);
    MenuItem* addSeparator();
    MenuItem* insertSeparator(int index);
    void removeItemAtIndex(int index);
    void removeAllItems();

    int numberOfItems() const { return int(items_.size()); }
    MenuItem* itemAtIndex(int index) const;
    MenuItem* itemWithTag(int tag) const;
    MenuItem* itemWithTitle(const std::string& title) const;
    int indexOfItem(const MenuItem* item) const;
    int indexOfItemWithTag(int tag) const;
    int indexOfItemWithTitle(const std::string& title) const;
    const std::vector<std::unique_ptr<MenuItem>>& items() const { return items_; }

    bool autoenablesItems() const { return autoenables_; }
    void setAutoenablesItems(bool on);
    // Whether the item validates now (see above).
    bool validate(MenuItem& item) const;
    // Validates every item and shows the answers (done before the menu shows).
    void update();

    // Runs before the menu shows (a delegate refreshing its items).
    std::function<void(Menu&)> onWillOpen;

    // Lets the items' key equivalents act while the widget's window is active,
    // and stops them again.
    void attachShortcuts(QWidget& widget);
    void detachShortcuts(QWidget& widget);
    // Shows the menu at a global position and runs it; answers the chosen
    // item (its action is sent as well) or null.
    MenuItem* popUp(QPoint globalPosition, MenuItem* positionedItem = nullptr);

    QMenu* qmenu() const { return menu_.get(); }
    MenuItem* supermenuItem() const { return superItem_; }

private:
    friend class MenuItem;
    MenuItem* makeItem(QAction* action, bool separator, int index);
    void aboutToShow();
    void aboutToHide();

    std::unique_ptr<QMenu> menu_;
    std::vector<std::unique_ptr<MenuItem>> items_;
    bool autoenables_ = true;
    bool showing_ = false;
    MenuItem* superItem_ = nullptr;
};

} // namespace korvo::ui
