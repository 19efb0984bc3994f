#pragma once
// The "bindings" pane of the preferences window: the commands that have
// keyboard shortcuts, by group, each with its shortcut and an on/off box, and
// a learning button that gives the selected command a new shortcut by
// capturing the next key press (command-key combinations included, before
// any menu sees them).
//
// A combination that the system or another command uses asks first; "YES"
// gives the selected command the combination, and from then on (also after
// a restart) a press of it runs the selected command. A combination that a
// menu item of the application has as its shortcut asks in the same words,
// naming the item; the menu keeps its shortcut, so after "YES" a press still
// chooses the menu item, as a press of a combination two commands share runs
// the one standing first. The command table is
// written back when the pane is left after a shortcut changed; the on/off
// boxes act at once and are not stored.
//
// Threads. Main thread.

#include "Sources/ApplicationClasses/KeyMapping.h"
#include "Sources/ApplicationClasses/PreferencesController.h"
#include "platform/ui/OutlineView.h"

#include <QPushButton>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class QLineEdit;

namespace korvo::ui {
class Menu;
class MenuItem;
class PopUpButton;
} // namespace korvo::ui

namespace korvo::shell {

class ControlSurfaceManager;

// A button that, once clicked, captures the next key combination.
class KRVLearningButton : public QPushButton, public ui::Responder {
public:
    explicit KRVLearningButton(QWidget* parent = nullptr);

    bool acceptsFirstResponder() const override { return true; }
    bool becomeFirstResponder() override { return true; }
    bool resignFirstResponder() override { return !learning(); }

    // Starts learning: the focus stays here until the next key press.
    void beginLearning();
    // Captures the combination of a key press; answers true.
    bool learnKey(const ui::KeyEvent& event);

    std::uint16_t capturedKeyCode() const { return mKeyCode; }
    std::uint32_t capturedModifierFlags() const { return modifierFlags; }
    std::u16string keyString() const { return KeyMapping::keyStringForCode(mKeyCode, modifierFlags); }
    const std::string& capturedCharacters() const { return charStr; }

    static bool learning();

    // The index the captured combination is checked against (the shared one by default).
    KeyMappingManager* keys = nullptr;
    // The menus whose shortcuts it is checked against (the application's main menu by default).
    ui::Menu* menus = nullptr;
    // The visible item of the menu or its submenus whose shortcut is exactly
    // that combination; null when none is.
    static ui::MenuItem* menuItemForKey(const ui::Menu& menu, std::uint16_t keyCode, std::uint32_t modifierFlags);
    // Receives "learnMapping:" with the button when a combination is taken.
    ui::Responder* target = nullptr;
    // The binding the user confirmed to take the combination from (null when none was in the way).
    CommandBinding* overruled() const { return overruled_; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool event(QEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    std::uint32_t modifierFlags = 0;
    std::uint16_t mKeyCode = 0;
    std::string charStr;
    CommandBinding* overruled_ = nullptr;
    QWidget* previousFocus_ = nullptr;
};

class KeyBindingsController : public PreferencePane, public ui::OutlineDataSource, public ui::OutlineDelegate {
public:
    KeyBindingsController();
    ~KeyBindingsController() override;
    const ui::ActionTable* actionTable() const override;
    void buildPage(ui::View& page) override;
    double paneHeight() const override { return 460; }

    ui::OutlineView* keysetOutlineView = nullptr;
    KRVLearningButton* chooseKeyButton = nullptr;
    QLineEdit* commandNameField = nullptr;
    QLineEdit* shortcutDisplayField = nullptr;
    ui::PopUpButton* keysetPopup = nullptr;
    QPushButton* duplicateKeysetButton = nullptr;
    QPushButton* deleteKeysetButton = nullptr;

    // What the pane edits (the application's by default; tests give others).
    KeyMappingManager* keys = nullptr;
    ControlSurfaceManager* surfaceManager = nullptr;

    void prepareTab() override;
    void endTab() override;
    void learnMapping(const ui::Sender& sender = {});
    bool isEdited() const { return edited; }

    // --- outline
    int numberOfChildren(ui::Item item) override;
    ui::Item child(int index, ui::Item item) override;
    bool isExpandable(ui::Item item) override;
    QVariant objectValue(const std::string& column, ui::Item item) override;
    void setObjectValue(const QVariant& value, const std::string& column, ui::Item item) override;
    bool shouldEdit(const std::string& column, ui::Item item) override;
    ui::CellType cellType(const std::string& column, ui::Item item) override;
    void selectionDidChange() override;

    // The command of a row (null for a group row or none).
    CommandBinding* bindingOfItem(ui::Item item) const;
    // The group number of a group row.
    std::optional<std::int32_t> groupOfItem(ui::Item item) const;

private:
    KeyMappingManager* keyIndex() const;
    void refreshFields();

    bool edited = false;
    std::deque<std::int32_t> groups_; // the group rows' items point here
};

} // namespace korvo::shell
