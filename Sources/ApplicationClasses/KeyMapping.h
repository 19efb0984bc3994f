#pragma once
// Keyboard shortcuts of the command table: a shortcut (KeyMapping), the text
// that shows it to the user, and the index of every shortcut (KeyMappingManager)
// by key code, to find the command of a key press, and by group, to list the
// commands in the Key Bindings pane.
//
// Key codes are the toolkit's virtual key codes (platform/ui/Events.h); masks
// are its modifier masks, of which the upper 16 bits count.
//
// Threads. Main thread only.

#include "platform/core/Value.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvo::shell {

class CommandBinding;

class KeyMapping {
public:
    KeyMapping() = default;
    KeyMapping(std::uint16_t keyCode, std::uint32_t modifierFlags, std::int32_t group)
        : modifierFlags_(modifierFlags), keyCode_(keyCode), group_(group)
    {
    }
    // From a command-table entry: "modifiers", "key code" and "key group" by
    // their integer values (missing keys read as 0); enabled.
    explicit KeyMapping(const core::Dictionary& entry);
    // The entry form: the three keys above (the enabled flag is never stored).
    core::Ref<core::MutableDictionary> dictionaryValue() const;

    void setModifierFlags(std::uint32_t flags, std::uint16_t keyCode)
    {
        modifierFlags_ = flags;
        keyCode_ = keyCode;
    }
    void setKeyCode(std::uint16_t keyCode) { keyCode_ = keyCode; }
    std::uint16_t keyCode() const { return keyCode_; }
    std::uint32_t modifierFlags() const { return modifierFlags_; }
    std::int32_t group() const { return group_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isEnabled() const { return enabled_; }

    // The label of a key, or nothing for a code without one.
    static std::optional<std::u16string> unicodeStringForKeyCode(std::uint16_t keyCode);
    // The text of a shortcut as the menus show theirs (ui::shortcutText):
    // "Ctrl+Shift+M" for command-shift-M, "?" for the key of a code without one.
    static std::u16string keyStringForCode(std::uint16_t keyCode, std::uint32_t modifierFlags);

private:
    std::uint32_t modifierFlags_ = 0;
    std::uint16_t keyCode_ = 0;
    bool enabled_ = true;
    std::int32_t group_ = 0;
};

// One of the system's own shortcuts, as the conflict check reads it: the
// modifiers in the event-record form (command bit 8, shift bit 9, option bit
// 11, control bit 12).
struct SystemHotKey {
    std::uint16_t keyCode = 0;
    std::uint32_t modifiers = 0;
    bool enabled = true;
};

// The index of shortcuts. It holds the bindings without owning them: the
// command table owns them and outlives the index's use of them.
class KeyMappingManager {
public:
    // Indexes the binding under the mapping's key code (a binding added twice
    // is held twice) and under its group (once).
    void addMapping(const KeyMapping& mapping, CommandBinding* binding);
    // Gives the binding's shortcut a new key and mask; it moves to the end of
    // the new key's list.
    void setMapping(std::uint16_t keyCode, std::uint32_t modifierFlags, CommandBinding* binding);
    // Puts the binding first in its key's list, so that a press its mask
    // satisfies runs it before any other binding of the key.
    void moveToFront(CommandBinding* binding);
    // The first binding in the key's list whose mask the press satisfies: a
    // mask of 0 only a press without modifiers, any other mask a press that
    // holds all its bits. The enabled flag is the caller's to check.
    CommandBinding* bindingForKey(std::uint16_t keyCode, std::uint32_t modifierFlags) const;

    // Nothing fills the system list on this platform: it is empty unless a
    // caller sets one, and then the check never reports a conflict.
    void setSystemHotKeys(std::vector<SystemHotKey> keys) { systemHotKeys_ = std::move(keys); }
    bool doesBindingConflictWithSystemHotKeys(std::uint16_t keyCode, std::uint32_t modifierFlags) const;

    std::size_t numGroups() const { return groupedMappings_.size(); }
    // The group number of the index-th group, in ascending group order; 0
    // past the end.
    std::int32_t groupAtIndex(std::int64_t index) const;
    static std::optional<std::string> nameForGroup(std::int32_t group);
    std::size_t numCommandsInGroup(std::int32_t group) const;
    CommandBinding* bindingAtIndex(std::int64_t index, std::int32_t group) const;

private:
    std::map<std::uint16_t, std::vector<CommandBinding*>> keyMappings_;
    std::map<std::int32_t, std::vector<CommandBinding*>> groupedMappings_;
    std::vector<SystemHotKey> systemHotKeys_;
};

} // namespace korvo::shell
