/*
 * Gives a command a new key combination by capturing a key press, and lists the commands with
 * their shortcuts in a grouped outline. A click starts learning; the next usable key press reaches
 * learnKey, which looks for conflicts, asks if it finds one, and sends "learnMapping:" to the
 * pane. The pane reads the captured values back from the button, stores them for the selected
 * command and marks itself edited, so that endTab writes the table. Outline items are bare
 * pointers, either to elements of groups_ or to bindings, so prepareTab has to fill groups_ before
 * rows can be shown.
 */
#include "Sources/ApplicationClasses/KeyBindingsController.h"

#include "Sources/ApplicationClasses/AppController.h"
#include "Sources/ApplicationClasses/CommandBinding.h"
#include "Sources/ApplicationClasses/ControlSurfaceManager.h"
#include "Sources/ApplicationClasses/QuilletApp.h"
#include "platform/app/Localization.h"
#include "platform/ui/Control.h"
#include "platform/ui/Menu.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/View.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTreeView>
#include <QVBoxLayout>

namespace korvo::shell {

namespace {

// One flag shared by every button of the class: beginLearning sets it and learnKey clears it once
// a key with a code arrives. The focus and key handlers act on it.
bool gLearning = false;

QString qLocalized(const char* text) { return QString::fromStdString(app::localizedString(text)); }
std::string utf8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

// A modifier pressed on its own also arrives as a key press. Without this test, the Shift of
// Shift+S could be taken as the whole combination.
bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
        return true;
    default:
        return false;
    }
}

// Null when there is no shared controller, so callers test the result.
KeyMappingManager* sharedKeys()
{
    AppController* controller = AppController::shared();
    return controller ? &controller->keyManager() : nullptr;
}

// The controller's own menu comes first, and the application's is used only when that is null. The
// result may still be null, and learnKey then skips the menu check.
ui::Menu* sharedMainMenu()
{
    AppController* controller = AppController::shared();
    if (!controller)
        return nullptr;
    if (ui::Menu* menu = controller->mainMenu())
        return menu;
    QuilletApp* application = controller->application();
    return application ? application->mainMenu.get() : nullptr;
}

ControlSurfaceManager* sharedSurfaceManager()
{
    AppController* controller = AppController::shared();
    QuilletApp* application = controller ? controller->application() : nullptr;
    return application ? application->surfaceManager() : nullptr;
}

} // namespace

// --- the learning button

KRVLearningButton::KRVLearningButton(QWidget* parent) : QPushButton(parent)
{
    // The checked state shows that learning is on. beginLearning and learnKey set it; clicks do
    // not toggle it, because mousePressEvent never calls the base class.
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
}

bool KRVLearningButton::learning() { return gLearning; }

void KRVLearningButton::beginLearning()
{
    // Read before setFocus, which would make it this button. A second click while learning does
    // record the button itself, and learnKey leaves that case out when it gives the focus back.
    previousFocus_ = QApplication::focusWidget();
    setFocus(Qt::MouseFocusReason);
    setChecked(true);
    gLearning = true;
}

void KRVLearningButton::mousePressEvent(QMouseEvent* e)
{
    // No tracking as a plain button: the press starts learning.
    e->accept();
    if (isEnabled())
        beginLearning();
}

// Losing the focus because another window became active is let through, so the user can still
// switch windows. The flag stays set meanwhile, and learning goes on afterwards.
void KRVLearningButton::focusOutEvent(QFocusEvent* e)
{
    // While learning the focus stays here.
    if (gLearning && e->reason() != Qt::ActiveWindowFocusReason)
        setFocus(Qt::OtherFocusReason);
    QPushButton::focusOutEvent(e);
}

// Qt sends ShortcutOverride before it looks for a matching shortcut. Accepting it makes Qt deliver
// the combination as a normal key press, so Ctrl+S reaches keyPressEvent instead of triggering a
// menu item.
bool KRVLearningButton::event(QEvent* e)
{
    if (gLearning && e->type() == QEvent::ShortcutOverride) {
        // Command-key combinations come here, not to the menus.
        e->accept();
        return true;
    }
    return QPushButton::event(e);
}

void KRVLearningButton::keyPressEvent(QKeyEvent* e)
{
    // Keys are dropped outside learning too, so Space does not click this button as it would a
    // plain QPushButton. Accepting the event keeps it from going on to the parent widget.
    if (!gLearning || isModifierKey(e->key())) {
        e->accept(); // dropped
        return;
    }
    e->accept();
    learnKey(ui::KeyEvent::fromQt(*e));
}

// Searches depth first in menu order and returns the first match; a hidden item is skipped along
// with its submenu. The caller must pass modifierFlags already reduced to the device-independent
// bits, as learnKey does, because only the item's flags are masked here.
ui::MenuItem* KRVLearningButton::menuItemForKey(const ui::Menu& menu, std::uint16_t keyCode,
                                                std::uint32_t modifierFlags)
{
    for (const auto& item : menu.items()) {
        if (item->isSeparator() || item->isHidden())
            continue;
        if (item->submenu())
            if (ui::MenuItem* found = menuItemForKey(*item->submenu(), keyCode, modifierFlags))
                return found;
        const QKeySequence shortcut = item->qaction()->shortcut();
        if (shortcut.isEmpty())
            continue;
        // Only the first combination of a multi-step shortcut counts: "Ctrl+K, Ctrl+C" is compared
        // as Ctrl+K.
        const QKeyCombination key = shortcut[0];
        const auto code = ui::keyCodeFromQt(key.key(), key.keyboardModifiers());
        if (!code || *code != keyCode)
            continue;
        // Take "Ctrl+?" where the question mark shares the slash key: the plain key is slash,
        // which differs from the shortcut's key, so Shift is added and the item matches a typed
        // Ctrl+Shift+/.
        std::uint32_t flags = ui::modifierFlagsFromQt(key.keyboardModifiers());
        // A shifted symbol ("?") is typed on its key with Shift.
        if (const auto plain = ui::qtKeyFromKeyCode(*code); plain && plain->key != key.key())
            flags |= ui::modifier::shift;
        if ((flags & ui::modifier::deviceIndependentMask) == modifierFlags)
            return item.get();
    }
    return nullptr;
}

bool KRVLearningButton::learnKey(const ui::KeyEvent& event)
{
    if (!event.keyCode)
        return true; // a key without a code: keep listening
    // Cleared before the alert can open. While it is set, focusOutEvent pulls the focus back here
    // and event claims the shortcuts.
    gLearning = false;
    setChecked(false);
    const std::uint32_t flags = event.modifierFlags & ui::modifier::deviceIndependentMask;
    const std::uint16_t code = *event.keyCode;
    KeyMappingManager* index = keys ? keys : sharedKeys();
    const bool system = index && index->doesBindingConflictWithSystemHotKeys(code, flags);
    CommandBinding* existing = index ? index->bindingForKey(code, flags) : nullptr;
    // A menu's shortcut is taken by the menu before any binding sees the key.
    const ui::Menu* menu = menus ? menus : sharedMainMenu();
    // Searched only when neither the system nor a binding has the combination. In the message
    // below, menuItem is therefore not null whenever system is false and existing is null.
    const ui::MenuItem* menuItem = !system && !existing && menu ? menuItemForKey(*menu, code, flags) : nullptr;

    const auto previousFlags = modifierFlags;
    const auto previousCode = mKeyCode;
    const std::string previousChars = charStr;
    // keyString reads these members, so they must hold the new combination before the alert text
    // is built. The copies above restore the old one if the user refuses.
    modifierFlags = flags;
    mKeyCode = code;
    charStr = event.characters;
    // Reset for each capture, or learnMapping would reorder bindings because of an earlier
    // confirmation.
    overruled_ = nullptr;
    bool apply = true;
    if (system || existing || menuItem) {
        ui::Alert alert;
        alert.style = ui::Alert::Style::warning;
        const std::string shortcut = utf8(keyString());
        alert.messageText =
            system ? app::localizedFormat(
                         "Warning: the key combination you have chosen (%@) conflicts with a system keyboard shortcut.",
                         {shortcut})
                   : app::localizedFormat(
                         "Warning: the key comination you have chosen (%@) is already in use by the command %@.",
                         {shortcut, existing ? existing->commandName() : menuItem->title()});
        alert.informativeText = app::localizedString("Are you sure you want to use this hot key?");
        alert.buttons = {app::localizedString("NO"), app::localizedString("YES")};
        // The second button is YES, by the order of the list above. If both the system and a
        // binding conflict, the message speaks only of the system, but YES still records the
        // binding. With only a system or menu conflict, existing is null and so is overruled_.
        if (ui::Presenter::current().runAlert(alert) == ui::alertResponse::secondButton) {
            overruled_ = existing;
        } else {
            modifierFlags = previousFlags;
            mKeyCode = previousCode;
            charStr = previousChars;
            apply = false;
        }
    }
    // Sent once the members are final, because the pane reads the code, the flags and overruled()
    // from the button. After a refusal nothing is sent and the command keeps its mapping.
    if (apply)
        ui::sendAction("learnMapping:", target, ui::Sender{this, nullptr});
    if (previousFocus_ && previousFocus_ != this)
        previousFocus_->setFocus(Qt::OtherFocusReason);
    previousFocus_ = nullptr;
    update();
    return true;
}

// --- the pane

KeyBindingsController::KeyBindingsController() : PreferencePane("bindings") {}

KeyBindingsController::~KeyBindingsController() = default;

const ui::ActionTable* KeyBindingsController::actionTable() const
{
    // The action name must match the one learnKey sends. The table is built on the first call and
    // shared by all panes of this class.
    static const ui::ActionTable table(nullptr, {
        ui::action("learnMapping:", &KeyBindingsController::learnMapping),
    });
    return &table;
}

// Can be null when no index was given and there is no shared controller; the callers test for it.
KeyMappingManager* KeyBindingsController::keyIndex() const { return keys ? keys : sharedKeys(); }

void KeyBindingsController::buildPage(ui::View& page)
{
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(20, 14, 20, 12);
    column->setSpacing(8);

    auto* sets = new QHBoxLayout();
    sets->addWidget(new QLabel(qLocalized("Key set:"), &page));
    keysetPopup = new ui::PopUpButton(&page);
    keysetPopup->addItem(app::localizedString("Korvo Default"));
    keysetPopup->setEnabled(false);
    sets->addWidget(keysetPopup, 1);
    duplicateKeysetButton = new QPushButton(qLocalized("Duplicate"), &page);
    deleteKeysetButton = new QPushButton(qLocalized("Delete"), &page);
    duplicateKeysetButton->setEnabled(false);
    deleteKeysetButton->setEnabled(false);
    sets->addWidget(duplicateKeysetButton);
    sets->addWidget(deleteKeysetButton);
    column->addLayout(sets);

    keysetOutlineView = new ui::OutlineView(&page);
    // The column identifiers are compared as text in objectValue, setObjectValue, shouldEdit and
    // cellType, so a renamed one must change there too.
    keysetOutlineView->addColumn("description", app::localizedString("Command"), 220);
    // Wide enough for a shortcut of every modifier ("Meta+Ctrl+Alt+Shift+S").
    keysetOutlineView->addColumn("shortcut", app::localizedString("Shortcut"), 170);
    keysetOutlineView->addColumn("on", app::localizedString("On"), 40);
    keysetOutlineView->setUsesAlternatingRowBackgroundColors(true);
    column->addWidget(keysetOutlineView, 1);

    auto* edit = new QHBoxLayout();
    commandNameField = new QLineEdit(&page);
    commandNameField->setReadOnly(true);
    edit->addWidget(commandNameField, 1);
    shortcutDisplayField = new QLineEdit(&page);
    shortcutDisplayField->setReadOnly(true);
    shortcutDisplayField->setFixedWidth(140);
    shortcutDisplayField->setAlignment(Qt::AlignCenter);
    edit->addWidget(shortcutDisplayField);
    chooseKeyButton = new KRVLearningButton(&page);
    chooseKeyButton->setText(qLocalized("Learn Shortcut"));
    chooseKeyButton->target = this;
    edit->addWidget(chooseKeyButton);
    column->addLayout(edit);

    // Connected last: a selection change runs refreshFields, which uses the button and both text
    // fields.
    keysetOutlineView->setDataSource(this);
    keysetOutlineView->setDelegate(this);
}

void KeyBindingsController::prepareTab()
{
    resizeWindow(paneHeight());
    // The button checks for conflicts in the same index that learnMapping changes. If keys is
    // null, both fall back to the shared one.
    chooseKeyButton->keys = keys;
    // Group items are addresses of these elements, so a refill makes the old items stale and the
    // outline must be reloaded after it. A deque leaves its elements in place while it grows at
    // the end.
    groups_.clear();
    if (KeyMappingManager* index = keyIndex())
        for (std::size_t i = 0; i < index->numGroups(); ++i)
            groups_.push_back(index->groupAtIndex(std::int64_t(i)));
    keysetOutlineView->reloadData();
    // Taken by reference, since the outline knows a group by the address of its element; a copy
    // would not be recognised.
    for (std::int32_t& g : groups_)
        keysetOutlineView->expandItem(&g);
    refreshFields();
    edited = false;
}

void KeyBindingsController::endTab()
{
    // Only learnMapping sets edited, so leaving the pane without a new shortcut skips the write.
    if (edited) {
        ControlSurfaceManager* manager = surfaceManager ? surfaceManager : sharedSurfaceManager();
        if (manager)
            manager->updateDataFile();
    }
    edited = false;
}

void KeyBindingsController::learnMapping(const ui::Sender&)
{
    shortcutDisplayField->setText(QString::fromStdU16String(chooseKeyButton->keyString()));
    // The row selected now receives the shortcut, whichever row was selected when learning began.
    CommandBinding* binding = bindingOfItem(keysetOutlineView->itemAtRow(keysetOutlineView->selectedRow()));
    KeyMappingManager* index = keyIndex();
    if (!binding || !index)
        return;
    index->setMapping(chooseKeyButton->capturedKeyCode(), chooseKeyButton->capturedModifierFlags(), binding);
    // The two are equal when the user pressed the combination the command already had, and then
    // there is no order to change. Otherwise the index is reordered for presses from now on, and
    // the table for what endTab writes.
    if (CommandBinding* other = chooseKeyButton->overruled(); other && other != binding) {
        // The user chose this command for the combination: its presses run it,
        // also after the table is read again.
        index->moveToFront(binding);
        ControlSurfaceManager* manager = surfaceManager ? surfaceManager : sharedSurfaceManager();
        if (manager)
            manager->table().placeBefore(binding, other);
    }
    edited = true;
    keysetOutlineView->reloadData();
}

// Items carry no type, so whatever is not a group is cast to a binding. Pass only null or items
// that child has handed out.
CommandBinding* KeyBindingsController::bindingOfItem(ui::Item item) const
{
    if (!item || groupOfItem(item))
        return nullptr;
    return static_cast<CommandBinding*>(const_cast<void*>(item));
}

// Compares addresses, not group numbers, which is how a group row is told from a command row.
std::optional<std::int32_t> KeyBindingsController::groupOfItem(ui::Item item) const
{
    for (const std::int32_t& g : groups_)
        if (item == &g)
            return g;
    return std::nullopt;
}

// A null item is the invisible root, whose children are the groups; a command has none.
int KeyBindingsController::numberOfChildren(ui::Item item)
{
    KeyMappingManager* index = keyIndex();
    if (!item)
        return int(groups_.size());
    if (const auto group = groupOfItem(item); group && index)
        return int(index->numCommandsInGroup(*group));
    return 0;
}

// The index is checked here for groups only; for commands it goes to bindingAtIndex as it is.
ui::Item KeyBindingsController::child(int i, ui::Item item)
{
    if (!item)
        return i >= 0 && std::size_t(i) < groups_.size() ? &groups_[std::size_t(i)] : nullptr;
    KeyMappingManager* index = keyIndex();
    const auto group = groupOfItem(item);
    return group && index ? index->bindingAtIndex(i, *group) : nullptr;
}

bool KeyBindingsController::isExpandable(ui::Item item) { return !item || groupOfItem(item).has_value(); }

// A group answers true in the remaining column, "on". A command without a mapping gives an invalid
// QVariant in every column, its name included.
QVariant KeyBindingsController::objectValue(const std::string& column, ui::Item item)
{
    if (const auto group = groupOfItem(item)) {
        if (column == "description")
            return QString::fromStdString(KeyMappingManager::nameForGroup(*group).value_or(std::string()));
        if (column == "shortcut")
            return QString();
        return true;
    }
    const CommandBinding* binding = bindingOfItem(item);
    const KeyMapping* mapping = binding ? binding->keyMapping() : nullptr;
    if (!mapping)
        return {};
    if (column == "description")
        return QString::fromStdString(binding->commandName());
    if (column == "shortcut")
        return QString::fromStdU16String(KeyMapping::keyStringForCode(mapping->keyCode(), mapping->modifierFlags()));
    return mapping->isEnabled();
}

// Changes the mapping directly and leaves edited alone, so a box alone does not make endTab write.
void KeyBindingsController::setObjectValue(const QVariant& value, const std::string& column, ui::Item item)
{
    if (column != "on")
        return;
    if (CommandBinding* binding = bindingOfItem(item); binding && binding->keyMapping())
        binding->keyMapping()->setEnabled(value.toBool());
}

bool KeyBindingsController::shouldEdit(const std::string& column, ui::Item item)
{
    return column == "on" && bindingOfItem(item);
}

// In the "on" column group rows get the check box type as well; shouldEdit is what answers false
// for them.
ui::CellType KeyBindingsController::cellType(const std::string& column, ui::Item item)
{
    // A group reads as on, without a box to change.
    return column == "on" && item ? ui::CellType::checkBox : ui::CellType::text;
}

void KeyBindingsController::selectionDidChange() { refreshFields(); }

void KeyBindingsController::refreshFields()
{
    const ui::Item item = keysetOutlineView->itemAtRow(keysetOutlineView->selectedRow());
    // With no row selected, only the button changes; both fields keep their last text.
    if (!item) {
        chooseKeyButton->setEnabled(false);
        return;
    }
    if (const auto group = groupOfItem(item)) {
        // A group cannot take a shortcut, so learning is blocked while one is selected.
        chooseKeyButton->setEnabled(false);
        shortcutDisplayField->clear();
        commandNameField->setText(QString::fromStdString(KeyMappingManager::nameForGroup(*group).value_or("")));
        return;
    }
    const CommandBinding* binding = bindingOfItem(item);
    const KeyMapping* mapping = binding ? binding->keyMapping() : nullptr;
    // Enabled even when the command has no mapping yet; the shortcut field is then empty.
    chooseKeyButton->setEnabled(true);
    shortcutDisplayField->setText(mapping ? QString::fromStdU16String(KeyMapping::keyStringForCode(
                                                mapping->keyCode(), mapping->modifierFlags()))
                                          : QString());
    commandNameField->setText(binding ? QString::fromStdString(binding->commandName()) : QString());
}

} // namespace korvo::shell
