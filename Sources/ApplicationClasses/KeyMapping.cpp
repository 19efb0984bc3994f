#include "Sources/ApplicationClasses/KeyMapping.h"

#include "Sources/ApplicationClasses/CommandBinding.h"
#include "platform/ui/Events.h"

#include <algorithm>
#include <array>

namespace korvo::shell {

namespace {

std::int64_t integerOf(const core::Dictionary& d, const char* key)
{
    if (auto* n = d.get<core::Number>(key))
        return n->sint64();
    return 0;
}

struct Label {
    std::uint16_t code;
    const char16_t* text;
};

// Character keys of the ANSI layout and the keypad, named keys and the keys
// shown by a symbol. Function keys are made in unicodeStringForKeyCode.
constexpr std::array kLabels{
    Label{0, u"A"},   Label{1, u"S"},   Label{2, u"D"},   Label{3, u"F"},   Label{4, u"H"},
    Label{5, u"G"},   Label{6, u"Z"},   Label{7, u"X"},   Label{8, u"C"},   Label{9, u"V"},
    Label{11, u"B"},  Label{12, u"Q"},  Label{13, u"W"},  Label{14, u"E"},  Label{15, u"R"},
    Label{16, u"Y"},  Label{17, u"T"},  Label{31, u"O"},  Label{32, u"U"},  Label{34, u"I"},
    Label{35, u"P"},  Label{37, u"L"},  Label{38, u"J"},  Label{40, u"K"},  Label{45, u"N"},
    Label{46, u"M"},  Label{18, u"1"},  Label{83, u"1"},  Label{19, u"2"},  Label{84, u"2"},
    Label{20, u"3"},  Label{85, u"3"},  Label{21, u"4"},  Label{86, u"4"},  Label{23, u"5"},
    Label{87, u"5"},  Label{22, u"6"},  Label{88, u"6"},  Label{26, u"7"},  Label{89, u"7"},
    Label{28, u"8"},  Label{91, u"8"},  Label{25, u"9"},  Label{92, u"9"},  Label{29, u"0"},
    Label{82, u"0"},  Label{24, u"="},  Label{81, u"="},  Label{27, u"-"},  Label{78, u"-"},
    Label{30, u"]"},  Label{33, u"["},  Label{39, u"'"},  Label{41, u";"},  Label{42, u"\\"},
    Label{43, u","},  Label{44, u"/"},  Label{75, u"/"},  Label{47, u"."},  Label{65, u"."},
    Label{50, u"`"},  Label{67, u"*"},  Label{69, u"+"},  Label{49, u"space"}, Label{53, u"esc"},
    Label{36, u"\u21A9"}, Label{48, u"\u21E5"}, Label{51, u"\u232B"}, Label{71, u"\u2327"},
    Label{76, u"\u2324"}, Label{115, u"\u2196"}, Label{116, u"\u21DE"}, Label{117, u"\u2326"},
    Label{119, u"\u2198"}, Label{121, u"\u21DF"}, Label{123, u"\u21E0"}, Label{124, u"\u21E2"},
    Label{125, u"\u21E3"}, Label{126, u"\u21E1"}, Label{114, u"?\u20DD"},
};

// Function keys F1..F16 by code.
constexpr std::array<std::uint16_t, 16> kFunctionKeys{122, 120, 99, 118, 96, 97, 98, 100,
                                                      101, 109, 103, 111, 105, 107, 113, 106};

} // namespace

KeyMapping::KeyMapping(const core::Dictionary& entry)
    : modifierFlags_(static_cast<std::uint32_t>(integerOf(entry, "modifiers"))),
      keyCode_(static_cast<std::uint16_t>(integerOf(entry, "key code"))),
      group_(static_cast<std::int32_t>(integerOf(entry, "key group")))
{
}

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
    for (const Label& l : kLabels)
        if (l.code == keyCode)
            return std::u16string(l.text);
    for (std::size_t i = 0; i < kFunctionKeys.size(); ++i) {
        if (kFunctionKeys[i] != keyCode)
            continue;
        const std::size_t n = i + 1;
        if (n < 10)
            return std::u16string{u'\uF860', u'F', char16_t(u'0' + n)};
        return std::u16string{u'\uF861', u'F', u'1', char16_t(u'0' + (n - 10))};
    }
    return std::nullopt;
}

std::u16string KeyMapping::keyStringForCode(std::uint16_t keyCode, std::uint32_t modifierFlags)
{
    std::u16string text;
    if (modifierFlags & ui::modifier::command)
        text += u'\u2318';
    if (modifierFlags & ui::modifier::option)
        text += u'\u2325';
    if (modifierFlags & ui::modifier::control)
        text += u'\u2303';
    if (modifierFlags & ui::modifier::shift)
        text += u'\u21E7';
    text += unicodeStringForKeyCode(keyCode).value_or(u"?");
    return text;
}

// ---------------------------------------------------------------------------

void KeyMappingManager::addMapping(const KeyMapping& mapping, CommandBinding* binding)
{
    keyMappings_[mapping.keyCode()].push_back(binding);
    auto& group = groupedMappings_[mapping.group()];
    if (std::find(group.begin(), group.end(), binding) == group.end())
        group.push_back(binding);
}

void KeyMappingManager::setMapping(std::uint16_t keyCode, std::uint32_t modifierFlags, CommandBinding* binding)
{
    KeyMapping* m = binding ? binding->keyMapping() : nullptr;
    if (!m)
        return;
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
    std::erase(it->second, binding);
    it->second.insert(it->second.begin(), binding);
}

CommandBinding* KeyMappingManager::bindingForKey(std::uint16_t keyCode, std::uint32_t modifierFlags) const
{
    auto it = keyMappings_.find(keyCode);
    if (it == keyMappings_.end())
        return nullptr;
    const std::uint32_t pressed = modifierFlags & ui::modifier::deviceIndependentMask;
    for (CommandBinding* b : it->second) {
        const KeyMapping* m = b->keyMapping();
        if (!m)
            continue;
        const std::uint32_t g = m->modifierFlags();
        if (g == 0 ? pressed == 0 : (g & pressed) == g)
            return b;
    }
    return nullptr;
}

bool KeyMappingManager::doesBindingConflictWithSystemHotKeys(std::uint16_t keyCode, std::uint32_t flags) const
{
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
    if (it == groupedMappings_.end() || index < 0 || std::size_t(index) >= it->second.size())
        return nullptr;
    return it->second[std::size_t(index)];
}

} // namespace korvo::shell
