/*
 * Keeps a button's text in step with the selected item of the menu it owns. A click runs popUp,
 * and the menu's triggered signal comes back to chosen, which selects the item and may send the
 * button's action. Selecting from code goes through the same selectItem but sends nothing.
 */
#include "platform/ui/PopUpButton.h"

#include "platform/app/NotificationCenter.h"

#include <QAction>
#include <QMenu>

namespace korvo::ui {

PopUpButton::PopUpButton(QWidget* parent) : QPushButton(parent)
{
    menu_.setAutoenablesItems(false);
    QObject::connect(this, &QPushButton::clicked, this, [this] { popUp(); });
    QObject::connect(menu_.qmenu(), &QMenu::triggered, this, [this](QAction* a) { chosen(a); });
}

PopUpButton::~PopUpButton() = default;

MenuItem* PopUpButton::addItem(const std::string& title) { return insertItem(title, -1); }

MenuItem* PopUpButton::insertItem(const std::string& title, int index)
{
    MenuItem* item = menu_.insertItem(title, {}, index);
    // With nothing selected, the new item becomes the selection, so the first one added to an
    // empty menu shows at once.
    if (!selected_)
        selectItem(item);
    return item;
}

MenuItem* PopUpButton::addSeparator() { return menu_.addSeparator(); }

MenuItem* PopUpButton::insertSeparator(int index) { return menu_.insertSeparator(index); }

void PopUpButton::removeItemAtIndex(int index)
{
    // The menu owns its items, so the plain pointer is cleared before the removal could leave it
    // dangling.
    if (menu_.itemAtIndex(index) == selected_)
        selected_ = nullptr;
    menu_.removeItemAtIndex(index);
    if (!selected_)
        selectItemAtIndex(menu_.numberOfItems() > 0 ? 0 : -1);
}

void PopUpButton::removeAllItems()
{
    selected_ = nullptr;
    menu_.removeAllItems();
    refreshTitle();
}

void PopUpButton::selectItemAtIndex(int index) { selectItem(menu_.itemAtIndex(index)); }

bool PopUpButton::selectItemWithTag(int tag)
{
    // An unknown tag gives null, which clears the selection as well as returning false.
    MenuItem* item = menu_.itemWithTag(tag);
    selectItem(item);
    return item != nullptr;
}

bool PopUpButton::selectItemWithTitle(const std::string& title)
{
    MenuItem* item = menu_.itemWithTitle(title);
    selectItem(item);
    return item != nullptr;
}

void PopUpButton::selectItem(MenuItem* item)
{
    if (item && item->isSeparator())
        return;
    selected_ = item;
    refreshTitle();
}

MenuItem* PopUpButton::selectedItem() const { return selected_; }
int PopUpButton::indexOfSelectedItem() const { return selected_ ? menu_.indexOfItem(selected_) : -1; }
std::string PopUpButton::titleOfSelectedItem() const { return selected_ ? selected_->title() : std::string(); }

// QPushButton treats "&" in its text as a mnemonic marker, so the title is converted first.
void PopUpButton::refreshTitle() { setText(selected_ ? mnemonicFreeText(selected_->title()) : QString()); }

void PopUpButton::popUp()
{
    if (onWillPopUp)
        onWillPopUp(*this);
    app::NotificationCenter::defaultCenter().post(willPopUpNotification, this);
    menu_.update();
    // Read only after the hook and the observers have run, since they may replace items or change
    // the selection.
    MenuItem* positioned = selected_;
    menu_.popUp(mapToGlobal(QPoint(0, 0)), positioned);
}

void PopUpButton::chosen(QAction* action)
{
    MenuItem* item = nullptr;
    for (const auto& i : menu_.items())
        if (i->qaction() == action)
            item = i.get();
    if (!item) // an item of a submenu: the selection stays, its own action has gone out
        return;
    // Selected before the action goes out, so its receiver already reads the new choice from the
    // button.
    selectItem(item);
    if (item->action().empty() && !action_.empty())
        sendAction(action_, target_, Sender{this, nullptr});
}

} // namespace korvo::ui
