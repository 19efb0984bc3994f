#pragma once
// Keyboard and mouse events as the interface sees them: modifier masks with the
// stored numbers (shift 0x20000, control 0x40000, option 0x80000, command
// 0x100000), virtual key codes 0-126 independent of the keyboard layout, and
// mouse locations in the receiving view's own coordinates.
//
// On Linux, command is the Ctrl key, option the Alt key and control the Super
// (Meta) key. Each mapping is one table (Events.cpp), read both ways.
//
// Threads. Main thread.

#include "platform/core/Geometry.h"

#include <QKeyEvent>
#include <Qt>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

class QMouseEvent;
class QWidget;

namespace korvo::ui {

namespace modifier {
inline constexpr std::uint32_t capsLock = 0x10000;
inline constexpr std::uint32_t shift = 0x20000;
inline constexpr std::uint32_t control = 0x40000;
inline constexpr std::uint32_t option = 0x80000;
inline constexpr std::uint32_t command = 0x100000;
inline constexpr std::uint32_t numericPad = 0x200000;
// The device-independent part of a mask: its upper 16 bits.
inline constexpr std::uint32_t deviceIndependentMask = 0xFFFF0000;
} // namespace modifier

struct ModifierRow {
    Qt::KeyboardModifier qt;
    std::uint32_t mask;
};
// The modifier table: Qt modifier <-> mask bit.
std::span<const ModifierRow> modifierTable();
std::uint32_t modifierFlagsFromQt(Qt::KeyboardModifiers modifiers);
Qt::KeyboardModifiers qtModifiersFromFlags(std::uint32_t flags);

using KeyCode = std::uint16_t;
struct KeyRow {
    int qtKey;     // Qt::Key
    bool keypad;   // the key on the numeric keypad (Qt::KeypadModifier)
    KeyCode code;  // virtual key code
    bool alias;    // a shifted symbol of the US layout: read one way only (Qt -> code)
};
// The key-code table.
std::span<const KeyRow> keyTable();
// The code of a Qt key; no code for a key outside the table.
std::optional<KeyCode> keyCodeFromQt(int qtKey, Qt::KeyboardModifiers modifiers = {});
// The Qt key of a code (and whether it is on the keypad); none for a code
// without a key.
struct QtKey {
    int key;
    bool keypad;
};
std::optional<QtKey> qtKeyFromKeyCode(KeyCode code);

// The text of a shortcut as the menus show theirs ("Ctrl+Shift+M": on this
// platform command reads Ctrl, option Alt, control Meta, a keypad key Num),
// for every other place that names a key combination. A code without a key
// reads "?" after its modifiers.
std::u16string shortcutText(KeyCode code, std::uint32_t modifierFlags);

struct KeyEvent {
    std::optional<KeyCode> keyCode;
    std::uint32_t modifierFlags = 0;
    std::string characters; // UTF-8, as typed
    bool isRepeat = false;

    static KeyEvent fromQt(const QKeyEvent& e);
};

struct MouseEvent {
    enum class Button { left, right, other };
    core::Point location;   // in the receiving view's coordinates (flipped or not)
    core::Point screenLocation; // global, top-left origin
    int clickCount = 1;
    std::uint32_t modifierFlags = 0;
    Button button = Button::left;
};

} // namespace korvo::ui
