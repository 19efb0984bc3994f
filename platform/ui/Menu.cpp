#include "platform/ui/Menu.h"

#include "platform/ui/Control.h"
#include "platform/ui/Events.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace korvo::ui {

QString mnemonicFreeText(const std::string& title)
{
    return QString::fromStdString(title).replace(QLatin1Char('&'), QLatin1String("&&"));
}

std::string titleOfMnemonicFreeText(const QString& text)
{
    return QString(text).replace(QLatin1String("&&"), QLatin1String("&")).toStdString();
}


namespace {
const char* kItemProperty = "korvoMenuItem";

// How many menu widgets are handling an event, or running a pop-up, on the
// main thread's stack. Qt's menu code reads its menu, and hands on the chosen
// action, after the action has been sent; an action that takes away the items
// or submenus of the menu it was chosen in (a pop-up rebuilding itself) must
// not delete them under that code. What is taken away meanwhile goes to the
// event loop to delete once the handling has returned, and leaves an action
// address that no new item takes before then.
int gMenusBusy = 0;

struct MenuBusy {
    MenuBusy() { ++gMenusBusy; }
    ~MenuBusy() { --gMenusBusy; }
    MenuBusy(const MenuBusy&) = delete;
    MenuBusy& operator=(const MenuBusy&) = delete;
};

class MenuWidget final : public QMenu {
public:
    using QMenu::QMenu;

protected:
    bool event(QEvent* e) override
    {
        const MenuBusy busy;
        return QMenu::event(e);
    }
};

int qtKeyForCharacter(const std::string& key, bool& shifted)
{
    shifted = false;
    if (key.size() != 1) {
        const QKeySequence seq(QString::fromStdString(key));
        return seq.isEmpty() ? 0 : seq[0].key();
    }
    const unsigned char c = static_cast<unsigned char>(key[0]);
    switch (c) {
    case '\b':
    case 0x7f: return Qt::Key_Backspace;
    case '\r':
    case '\n': return Qt::Key_Return;
    case '\t': return Qt::Key_Tab;
    case 0x1b: return Qt::Key_Escape;
    case ' ': return Qt::Key_Space;
    default: break;
    }
    if (c >= 'A' && c <= 'Z') {
        shifted = true;
        return Qt::Key_A + (c - 'A');
    }
    if (c >= 'a' && c <= 'z')
        return Qt::Key_A + (c - 'a');
    return QChar(c).unicode(); // digits and punctuation: Qt keys are their characters
}
} // namespace

// --- MenuItem -------------------------------------------------------------------

MenuItem::MenuItem(Menu* menu, QAction* action, bool separator) : menu_(menu), action_q_(action), separator_(separator)
{
    action_q_->setProperty(kItemProperty, QVariant::fromValue(static_cast<void*>(this)));
    if (!separator_)
        QObject::connect(action_q_, &QAction::triggered, action_q_, [this] { triggered(); });
}

MenuItem::~MenuItem()
{
    action_q_->setMenu(static_cast<QMenu*>(nullptr));
    submenu_.reset();
    if (gMenusBusy == 0) {
        delete action_q_;
        return;
    }
    // Out of its menu and deaf to it now; deleted once the menu's handling
    // has returned (see gMenusBusy).
    action_q_->disconnect(action_q_);
    action_q_->setProperty(kItemProperty, QVariant());
    if (menu_)
        menu_->qmenu()->removeAction(action_q_);
    action_q_->deleteLater();
}

std::string MenuItem::title() const { return titleOfMnemonicFreeText(action_q_->text()); }
void MenuItem::setTitle(const std::string& t) { action_q_->setText(mnemonicFreeText(t)); }
int MenuItem::tag() const { return ui::tag(action_q_); }
void MenuItem::setTag(int t) { ui::setTag(action_q_, t); }

void MenuItem::setEnabled(bool enabled)
{
    enabled_ = enabled;
    if (menu_ && !menu_->autoenablesItems())
        action_q_->setEnabled(enabled);
}

void MenuItem::setState(State state)
{
    state_ = state;
    action_q_->setCheckable(state != State::off);
    action_q_->setChecked(state != State::off);
}

bool MenuItem::isHidden() const { return !action_q_->isVisible(); }
void MenuItem::setHidden(bool hidden) { action_q_->setVisible(!hidden); }
void MenuItem::setToolTip(const std::string& text) { action_q_->setToolTip(QString::fromStdString(text)); }

void MenuItem::setImage(const Image& image)
{
    action_q_->setIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image.qimage())));
}

void MenuItem::setKeyEquivalent(const std::string& key, std::uint32_t modifierMask)
{
    if (key.empty()) {
        action_q_->setShortcut(QKeySequence());
        return;
    }
    bool shifted = false;
    const int qtKey = qtKeyForCharacter(key, shifted);
    Qt::KeyboardModifiers mods = qtModifiersFromFlags(modifierMask);
    if (shifted)
        mods |= Qt::ShiftModifier;
    action_q_->setShortcut(qtKey ? QKeySequence(QKeyCombination(mods, Qt::Key(qtKey))) : QKeySequence());
}

void MenuItem::setSubmenu(std::unique_ptr<Menu> submenu)
{
    action_q_->setMenu(static_cast<QMenu*>(nullptr));
    submenu_ = std::move(submenu);
    if (submenu_) {
        submenu_->superItem_ = this;
        action_q_->setMenu(submenu_->qmenu());
    }
}

MenuItem* MenuItem::fromSender(const Sender& sender)
{
    if (!sender.object)
        return nullptr;
    return static_cast<MenuItem*>(sender.object->property(kItemProperty).value<void*>());
}

void MenuItem::triggered()
{
    // Qt toggles a checkable action itself; the state is ours to set.
    action_q_->setChecked(state_ != State::off);
    if (!menu_ || !menu_->validate(*this))
        return; // a key equivalent of an item that does not validate
    if (!action_.empty())
        sendAction(action_, target_, Sender{action_q_, nullptr});
}

// --- Menu ---------------------------------------------------------------------------

Menu::Menu(const std::string& title) : menu_(std::make_unique<MenuWidget>(mnemonicFreeText(title)))
{
    QObject::connect(menu_.get(), &QMenu::aboutToShow, menu_.get(), [this] { aboutToShow(); });
    QObject::connect(menu_.get(), &QMenu::aboutToHide, menu_.get(), [this] { aboutToHide(); });
}

Menu::~Menu()
{
    items_.clear();
    if (gMenusBusy == 0)
        return;
    // Deaf to this object now; deleted once the menus' handling has returned
    // (see gMenusBusy).
    menu_->disconnect(menu_.get());
    menu_.release()->deleteLater();
}

std::string Menu::title() const { return titleOfMnemonicFreeText(menu_->title()); }
void Menu::setTitle(const std::string& title) { menu_->setTitle(mnemonicFreeText(title)); }

MenuItem* Menu::makeItem(QAction* action, bool separator, int index)
{
    if (index < 0 || index > int(items_.size()))
        index = int(items_.size());
    QAction* before = index < int(items_.size()) ? items_[std::size_t(index)]->qaction() : nullptr;
    menu_->insertAction(before, action);
    auto item = std::unique_ptr<MenuItem>(new MenuItem(this, action, separator));
    MenuItem* raw = item.get();
    items_.insert(items_.begin() + index, std::move(item));
    return raw;
}

MenuItem* Menu::addItem(const std::string& title, std::string action) { return insertItem(title, std::move(action), -1); }

MenuItem* Menu::insertItem(const std::string& title, std::string action, int index)
{
    auto* a = new QAction(mnemonicFreeText(title), menu_.get());
    MenuItem* item = makeItem(a, false, index);
    item->setAction(std::move(action));
    return item;
}

MenuItem* Menu::addSeparator() { return insertSeparator(-1); }

MenuItem* Menu::insertSeparator(int index)
{
    auto* a = new QAction(menu_.get());
    a->setSeparator(true);
    MenuItem* item = makeItem(a, true, index);
    item->enabled_ = false;
    return item;
}

void Menu::removeItemAtIndex(int index)
{
    if (index >= 0 && index < int(items_.size()))
        items_.erase(items_.begin() + index);
}

void Menu::removeAllItems() { items_.clear(); }

MenuItem* Menu::itemAtIndex(int index) const
{
    return (index >= 0 && index < int(items_.size())) ? items_[std::size_t(index)].get() : nullptr;
}

MenuItem* Menu::itemWithTag(int tag) const { return itemAtIndex(indexOfItemWithTag(tag)); }
MenuItem* Menu::itemWithTitle(const std::string& title) const { return itemAtIndex(indexOfItemWithTitle(title)); }

int Menu::indexOfItem(const MenuItem* item) const
{
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == item)
            return int(i);
    return -1;
}

int Menu::indexOfItemWithTag(int tag) const
{
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (!items_[i]->isSeparator() && items_[i]->tag() == tag)
            return int(i);
    return -1;
}

int Menu::indexOfItemWithTitle(const std::string& title) const
{
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (!items_[i]->isSeparator() && items_[i]->title() == title)
            return int(i);
    return -1;
}

void Menu::setAutoenablesItems(bool on)
{
    autoenables_ = on;
    for (auto& item : items_)
        if (!item->isSeparator())
            item->qaction()->setEnabled(on ? true : item->enabled_);
}

bool Menu::validate(MenuItem& item) const
{
    if (item.isSeparator())
        return false;
    if (!autoenables_)
        return item.enabled_;
    if (item.submenu())
        return true;
    if (item.action().empty())
        return false;
    Responder* target = targetForAction(item.action(), item.target());
    if (!target)
        return false;
    if (auto* validator = dynamic_cast<MenuItemValidator*>(target))
        return validator->validateMenuItem(item);
    return true;
}

void Menu::update()
{
    for (auto& item : items_)
        if (!item->isSeparator())
            item->qaction()->setEnabled(validate(*item));
}

void Menu::aboutToShow()
{
    showing_ = true;
    if (onWillOpen)
        onWillOpen(*this);
    update();
}

void Menu::aboutToHide()
{
    showing_ = false;
    // Out of sight, auto-enabled items stay enabled so that their key
    // equivalents reach the validation when they fire.
    if (autoenables_)
        for (auto& item : items_)
            if (!item->isSeparator())
                item->qaction()->setEnabled(true);
}

void Menu::attachShortcuts(QWidget& widget) { widget.addAction(menu_->menuAction()); }
void Menu::detachShortcuts(QWidget& widget) { widget.removeAction(menu_->menuAction()); }

MenuItem* Menu::popUp(QPoint globalPosition, MenuItem* positionedItem)
{
    // The chosen item's action may delete this menu, or the item, and the
    // loop may delete what it took away before the menu returns: the action
    // chosen is followed by a guarded pointer, and knows its item while both
    // live.
    QPointer<QAction> chosen;
    const QMetaObject::Connection choice =
        QObject::connect(menu_.get(), &QMenu::triggered, menu_.get(), [&chosen](QAction* a) { chosen = a; });
    {
        const MenuBusy busy;
        menu_->exec(globalPosition, positionedItem ? positionedItem->qaction() : nullptr);
    }
    QObject::disconnect(choice);
    auto* item = chosen ? static_cast<MenuItem*>(chosen->property(kItemProperty).value<void*>()) : nullptr;
    return item && item->menu() == this ? item : nullptr;
}

} // namespace korvo::ui
