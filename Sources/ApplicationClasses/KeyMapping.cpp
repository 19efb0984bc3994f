/*
 * Converts shortcuts to and from command-table entries, turns key codes into display text, and
 * answers lookups on the index of bindings. The index keeps two maps of the same binding pointers:
 * one by key code, searched in list order on a key press, and one by group, read by position to
 * list commands. The key code and mask live in the binding's own KeyMapping, so a change has to go
 * through setMapping, which keeps the key map in step; a key changed directly on the mapping would
 * leave the binding filed under the old code.
 */
#include "Sources/ApplicationClasses/KeyMapping.h"

#include "Sources/ApplicationClasses/CommandBinding.h"
#include "platform/ui/Events.h"

#include <algorithm>
#include <array>

namespace korvo::shell {

namespace {

// Falls back to 0 when the lookup yields no number, so an incomplete entry still gives a usable
// mapping: no modifiers, key code 0, group 0.
std::int64_t integerOf(const core::Dictionary& d, const char* key)
{
    if (auto* n = d.get<core::Number>(key))
        return n->sint64();
    return 0;
}

struct Label {
    int qtKey;
    const char16_t* text;
};

// The keys shown by a name or a symbol rather than their character. Which key
// a code is comes from the key-code table of the window toolkit.
constexpr std::array kNamedKeys{
    Label{Qt::Key_Space, u"space"},     Label{Qt::Key_Escape, u"esc"},       Label{Qt::Key_Return, u"\u21A9"},
    Label{Qt::Key_Tab, u"\u21E5"},      Label{Qt::Key_Backspace, u"\u232B"}, Label{Qt::Key_Clear, u"\u2327"},
    Label{Qt::Key_Enter, u"\u2324"},    Label{Qt::Key_Home, u"\u2196"},      Label{Qt::Key_PageUp, u"\u21DE"},
    Label{Qt::Key_Delete, u"\u2326"},   Label{Qt::Key_End, u"\u2198"},       Label{Qt::Key_PageDown, u"\u21DF"},
    Label{Qt::Key_Left, u"\u21E0"},     Label{Qt::Key_Right, u"\u21E2"},     Label{Qt::Key_Down, u"\u21E3"},
    Label{Qt::Key_Up, u"\u21E1"},       Label{Qt::Key_Insert, u"?\u20DD"},  // the help key
};

// Function keys with a label: F1 to F16.
constexpr int kLabelledFunctionKeys = 16;

} // namespace

// The casts narrow the 64-bit values: a key code keeps its low 16 bits, so 65537 would read as 1.
KeyMapping::KeyMapping(const core::Dictionary& entry)
    : modifierFlags_(static_cast<std::uint32_t>(integerOf(entry, "modifiers"))),
      keyCode_(static_cast<std::uint16_t>(integerOf(entry, "key code"))),
      group_(static_cast<std::int32_t>(integerOf(entry, "key group")))
{
}

// The constructor reads these same three names, so a name changed here has to change there too or
// the value comes back as 0.
core::Ref<core::MutableDictionary> KeyMapping::dictionaryValue() const
{
    auto d = core::MutableDictionary::create();
    d->set("modifiers", core::Number::fromUInt32(modifierFlags_));
    d->set("key code", core::Number::fromSInt32(keyCode_));
    d->set("key group", core::Number::fromSInt32(group_));
    return d;
}

std::optional<std::u16string> KeyMapping::unicodeStringForKeyCode(std::uint16_t keyCode)
{
    const std::optional<ui::QtKey> key = ui::qtKeyFromKeyCode(keyCode);
    if (!key)
        return std::nullopt;
    for (const Label& l : kNamedKeys)
        if (l.qtKey == key->key)
            return std::u16string(l.text);
    // Letters, digits and punctuation (on the keypad too) show their character,
    // which is the Qt key's own code.
    if (key->key > 0x20 && key->key < 0x7F)
        return std::u16string(1, char16_t(key->key));
    // Qt numbers its function keys consecutively, so the distance from F1 gives the number: F12
    // lies 11 above F1 and makes n 12. Keys below F1 give n under 1 and have no label.
    const int n = key->key - Qt::Key_F1 + 1;
    if (n < 1 || n > kLabelledFunctionKeys)
        return std::nullopt;
    // The leading private-use character depends on how many characters follow: U+F860 before two,
    // as in F9, and U+F861 before three, as in F12, where the last digit is 12 - 10 = 2.
    if (n < 10)
        return std::u16string{u'\uF860', u'F', char16_t(u'0' + n)};
    return std::u16string{u'\uF861', u'F', u'1', char16_t(u'0' + (n - 10))};
}

std::u16string KeyMapping::keyStringForCode(std::uint16_t keyCode, std::uint32_t modifierFlags)
{
    return ui::shortcutText(keyCode, modifierFlags);
}

// ---------------------------------------------------------------------------

void KeyMappingManager::addMapping(const KeyMapping& mapping, CommandBinding* binding)
{
    keyMappings_[mapping.keyCode()].push_back(binding);
    auto& group = groupedMappings_[mapping.group()];
    // Re-adding after a key change finds the binding already in its group, so it keeps its place
    // in the list and numCommandsInGroup counts it once.
    if (std::find(group.begin(), group.end(), binding) == group.end())
        group.push_back(binding);
}

void KeyMappingManager::setMapping(std::uint16_t keyCode, std::uint32_t modifierFlags, CommandBinding* binding)
{
    KeyMapping* m = binding ? binding->keyMapping() : nullptr;
    if (!m)
        return;
    // The removal has to come before the mapping is changed, because the old key code is the only
    // way to the list that holds the binding. It takes out every copy, and a list left empty is
    // harmless to the lookups.
    if (auto it = keyMappings_.find(m->keyCode()); it != keyMappings_.end())
        std::erase(it->second, binding);
    m->setModifierFlags(modifierFlags, keyCode);
    addMapping(*m, binding);
}

void KeyMappingManager::moveToFront(CommandBinding* binding)
{
    const KeyMapping* m = binding ? binding->keyMapping() : nullptr;
    if (!m)
        return;
    auto it = keyMappings_.find(m->keyCode());
    if (it == keyMappings_.end())
        return;
    // Erasing first avoids a second copy: moving C in A, B, C gives C, A, B.
    std::erase(it->second, binding);
    it->second.insert(it->second.begin(), binding);
}

CommandBinding* KeyMappingManager::bindingForKey(std::uint16_t keyCode, std::uint32_t modifierFlags) const
{
    auto it = keyMappings_.find(keyCode);
    if (it == keyMappings_.end())
        return nullptr;
    // Bits outside the device-independent mask are dropped from the press so that they cannot
    // spoil the test for a press without modifiers.
    const std::uint32_t pressed = modifierFlags & ui::modifier::deviceIndependentMask;
    for (CommandBinding* b : it->second) {
        const KeyMapping* m = b->keyMapping();
        if (!m)
            continue;
        const std::uint32_t g = m->modifierFlags();
        // Extra modifiers do not prevent a match. With a command binding listed before a
        // command-shift binding of the same key, a command-shift press returns the command one;
        // moveToFront on the other reverses that.
        if (g == 0 ? pressed == 0 : (g & pressed) == g)
            return b;
    }
    return nullptr;
}

bool KeyMappingManager::doesBindingConflictWithSystemHotKeys(std::uint16_t keyCode, std::uint32_t flags) const
{
    // Taking bools reduces each masked value to present or absent, which is needed because the two
    // sides keep the same modifier at different bit positions. All four must agree, so unlike
    // bindingForKey an extra shift means no conflict.
    auto same = [](bool a, bool b) { return a == b; };
    for (const SystemHotKey& k : systemHotKeys_) {
        if (k.keyCode != keyCode || !k.enabled)
            continue;
        if (same(k.modifiers & (1u << 9), flags & ui::modifier::shift) &&
            same(k.modifiers & (1u << 12), flags & ui::modifier::control) &&
            same(k.modifiers & (1u << 11), flags & ui::modifier::option) &&
            same(k.modifiers & (1u << 8), flags & ui::modifier::command))
            return true;
    }
    return false;
}

std::int32_t KeyMappingManager::groupAtIndex(std::int64_t index) const
{
    // The sign is tested before the cast, which would turn -1 into a huge index. The result 0 is
    // also a real group number, so callers should bound the index by numGroups.
    if (index < 0 || std::size_t(index) >= groupedMappings_.size())
        return 0;
    return std::next(groupedMappings_.begin(), index)->first;
}

std::optional<std::string> KeyMappingManager::nameForGroup(std::int32_t group)
{
    switch (group) {
    case 0:
        return "Window Navigation";
    case 1:
        return "Engine Settings";
    case 10:
        return "Control Surface";
    default:
        return std::nullopt;
    }
}

std::size_t KeyMappingManager::numCommandsInGroup(std::int32_t group) const
{
    auto it = groupedMappings_.find(group);
    return it == groupedMappings_.end() ? 0 : it->second.size();
}

CommandBinding* KeyMappingManager::bindingAtIndex(std::int64_t index, std::int32_t group) const
{
    auto it = groupedMappings_.find(group);
    // The end test comes first, since the size may be read only from a group that was found.
    if (it == groupedMappings_.end() || index < 0 || std::size_t(index) >= it->second.size())
        return nullptr;
    return it->second[std::size_t(index)];
}

} // namespace korvo::shell
