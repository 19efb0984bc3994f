/*
 * Translates keys and modifiers between Qt's names and numeric key codes with flag bits, in both
 * directions, from two constant tables. A Qt key event enters at KeyEvent::fromQt, which looks up
 * its code and flags; shortcutText goes the other way, from a code and flags to display text.
 * Several Qt keys may share one code, and only a row not marked as alias answers the way back.
 * Nothing here keeps state, and a key that has no row yields an empty optional.
 */
#include "platform/ui/Events.h"

#include <QKeySequence>

#include <array>

namespace korvo::ui {

namespace {

// Qt's Control pairs with command and Qt's Meta with control, as Qt itself maps them on macOS.
// Both conversions walk these rows, so a changed pair changes both directions together.
constexpr std::array<ModifierRow, 4> kModifiers{{
    {Qt::ShiftModifier, modifier::shift},
    {Qt::MetaModifier, modifier::control},
    {Qt::AltModifier, modifier::option},
    {Qt::ControlModifier, modifier::command},
}};

// Virtual key codes of the ANSI layout. Letters and digits first, then
// punctuation, the keypad, the named keys and the function keys.
constexpr KeyRow kKeys[] = {
    {Qt::Key_A, false, 0, false},  {Qt::Key_S, false, 1, false},  {Qt::Key_D, false, 2, false},
    {Qt::Key_F, false, 3, false},  {Qt::Key_H, false, 4, false},  {Qt::Key_G, false, 5, false},
    {Qt::Key_Z, false, 6, false},  {Qt::Key_X, false, 7, false},  {Qt::Key_C, false, 8, false},
    {Qt::Key_V, false, 9, false},  {Qt::Key_B, false, 11, false}, {Qt::Key_Q, false, 12, false},
    {Qt::Key_W, false, 13, false}, {Qt::Key_E, false, 14, false}, {Qt::Key_R, false, 15, false},
    {Qt::Key_Y, false, 16, false}, {Qt::Key_T, false, 17, false}, {Qt::Key_O, false, 31, false},
    {Qt::Key_U, false, 32, false}, {Qt::Key_I, false, 34, false}, {Qt::Key_P, false, 35, false},
    {Qt::Key_L, false, 37, false}, {Qt::Key_J, false, 38, false}, {Qt::Key_K, false, 40, false},
    {Qt::Key_N, false, 45, false}, {Qt::Key_M, false, 46, false},

    {Qt::Key_1, false, 18, false}, {Qt::Key_2, false, 19, false}, {Qt::Key_3, false, 20, false},
    {Qt::Key_4, false, 21, false}, {Qt::Key_6, false, 22, false}, {Qt::Key_5, false, 23, false},
    {Qt::Key_9, false, 25, false}, {Qt::Key_7, false, 26, false}, {Qt::Key_8, false, 28, false},
    {Qt::Key_0, false, 29, false},

    {Qt::Key_Equal, false, 24, false},        {Qt::Key_Minus, false, 27, false},
    {Qt::Key_BracketRight, false, 30, false}, {Qt::Key_BracketLeft, false, 33, false},
    {Qt::Key_Apostrophe, false, 39, false},   {Qt::Key_Semicolon, false, 41, false},
    {Qt::Key_Backslash, false, 42, false},    {Qt::Key_Comma, false, 43, false},
    {Qt::Key_Slash, false, 44, false},        {Qt::Key_Period, false, 47, false},
    {Qt::Key_QuoteLeft, false, 50, false},

    // Keypad.
    {Qt::Key_Period, true, 65, false},   {Qt::Key_Asterisk, true, 67, false}, {Qt::Key_Plus, true, 69, false},
    {Qt::Key_Clear, true, 71, false},    {Qt::Key_Slash, true, 75, false},    {Qt::Key_Enter, true, 76, false},
    {Qt::Key_Minus, true, 78, false},    {Qt::Key_Equal, true, 81, false},    {Qt::Key_0, true, 82, false},
    {Qt::Key_1, true, 83, false},        {Qt::Key_2, true, 84, false},        {Qt::Key_3, true, 85, false},
    {Qt::Key_4, true, 86, false},        {Qt::Key_5, true, 87, false},        {Qt::Key_6, true, 88, false},
    {Qt::Key_7, true, 89, false},        {Qt::Key_8, true, 91, false},        {Qt::Key_9, true, 92, false},

    // Named keys.
    {Qt::Key_Return, false, 36, false},   {Qt::Key_Tab, false, 48, false},      {Qt::Key_Space, false, 49, false},
    {Qt::Key_Backspace, false, 51, false}, {Qt::Key_Escape, false, 53, false},  {Qt::Key_Clear, false, 71, true},
    {Qt::Key_Enter, false, 76, true},    {Qt::Key_Insert, false, 114, false},  {Qt::Key_Help, false, 114, true},
    {Qt::Key_Home, false, 115, false},    {Qt::Key_PageUp, false, 116, false},  {Qt::Key_Delete, false, 117, false},
    {Qt::Key_End, false, 119, false},     {Qt::Key_PageDown, false, 121, false}, {Qt::Key_Left, false, 123, false},
    {Qt::Key_Right, false, 124, false},   {Qt::Key_Down, false, 125, false},    {Qt::Key_Up, false, 126, false},
    {Qt::Key_Backtab, false, 48, true},

    // Function keys.
    {Qt::Key_F1, false, 122, false},  {Qt::Key_F2, false, 120, false},  {Qt::Key_F3, false, 99, false},
    {Qt::Key_F4, false, 118, false},  {Qt::Key_F5, false, 96, false},   {Qt::Key_F6, false, 97, false},
    {Qt::Key_F7, false, 98, false},   {Qt::Key_F8, false, 100, false},  {Qt::Key_F9, false, 101, false},
    {Qt::Key_F10, false, 109, false}, {Qt::Key_F11, false, 103, false}, {Qt::Key_F12, false, 111, false},
    {Qt::Key_F13, false, 105, false}, {Qt::Key_F14, false, 107, false}, {Qt::Key_F15, false, 113, false},
    {Qt::Key_F16, false, 106, false}, {Qt::Key_F17, false, 64, false},  {Qt::Key_F18, false, 79, false},
    {Qt::Key_F19, false, 80, false},  {Qt::Key_F20, false, 90, false},

    // Shifted symbols of the US layout: Qt names the symbol, the key is the
    // unshifted one.
    {Qt::Key_Exclam, false, 18, true},     {Qt::Key_At, false, 19, true},
    {Qt::Key_NumberSign, false, 20, true}, {Qt::Key_Dollar, false, 21, true},
    {Qt::Key_Percent, false, 23, true},    {Qt::Key_AsciiCircum, false, 22, true},
    {Qt::Key_Ampersand, false, 26, true},  {Qt::Key_Asterisk, false, 28, true},
    {Qt::Key_ParenLeft, false, 25, true},  {Qt::Key_ParenRight, false, 29, true},
    {Qt::Key_Plus, false, 24, true},       {Qt::Key_Underscore, false, 27, true},
    {Qt::Key_BraceRight, false, 30, true}, {Qt::Key_BraceLeft, false, 33, true},
    {Qt::Key_QuoteDbl, false, 39, true},   {Qt::Key_Colon, false, 41, true},
    {Qt::Key_Bar, false, 42, true},        {Qt::Key_Less, false, 43, true},
    {Qt::Key_Question, false, 44, true},   {Qt::Key_Greater, false, 47, true},
    {Qt::Key_AsciiTilde, false, 50, true},
};

} // namespace

// The keypad bit has no row here; the two conversions below add it by hand, and a caller walking
// the rows has to do the same.
std::span<const ModifierRow> modifierTable() { return kModifiers; }

// Collects the mask of each row whose Qt bit is set: Shift with Qt's Control gives shift |
// command. A Qt modifier without a row, other than the keypad one, is dropped.
std::uint32_t modifierFlagsFromQt(Qt::KeyboardModifiers modifiers)
{
    std::uint32_t flags = 0;
    for (const ModifierRow& row : kModifiers)
        if (modifiers & row.qt)
            flags |= row.mask;
    if (modifiers & Qt::KeypadModifier)
        flags |= modifier::numericPad;
    return flags;
}

// The inverse of modifierFlagsFromQt for the four rows and the keypad bit. Other bits in the flags
// are ignored, so they do not survive a round trip.
Qt::KeyboardModifiers qtModifiersFromFlags(std::uint32_t flags)
{
    Qt::KeyboardModifiers m;
    for (const ModifierRow& row : kModifiers)
        if (flags & row.mask)
            m |= row.qt;
    if (flags & modifier::numericPad)
        m |= Qt::KeypadModifier;
    return m;
}

// Neither column is unique: Qt's Plus stands for 69 on the keypad and 24 elsewhere, and 24 is also
// Equal. A search has to consider the keypad and alias marks as well.
std::span<const KeyRow> keyTable() { return kKeys; }

// Finds the row that matches both the key and the keypad state: Period gives 65 with the keypad
// modifier and 47 without. Alias rows count here, so an exclamation mark gives 18, the code of the
// 1 key.
std::optional<KeyCode> keyCodeFromQt(int qtKey, Qt::KeyboardModifiers modifiers)
{
    const bool keypad = modifiers & Qt::KeypadModifier;
    const KeyRow* fallback = nullptr;
    for (const KeyRow& row : kKeys) {
        if (row.qtKey != qtKey)
            continue;
        if (row.keypad == keypad)
            return row.code;
        // Remembered rather than returned, since an exact keypad row may still follow. Left with
        // the keypad modifier has none and ends up with 123, its ordinary code.
        if (!fallback && !row.keypad)
            fallback = &row; // a keypad key with no keypad row of its own
    }
    if (fallback)
        return fallback->code;
    return std::nullopt;
}

// Skipping aliases makes the answer unambiguous: 24 gives Equal and not Plus, 48 gives Tab and not
// Backtab. A shifted symbol therefore comes back as its unshifted key. For 71 and 76 the alias
// rows are the non-keypad ones, so these codes come back as keypad keys.
std::optional<QtKey> qtKeyFromKeyCode(KeyCode code)
{
    for (const KeyRow& row : kKeys)
        if (row.code == code && !row.alias)
            return QtKey{row.qtKey, row.keypad};
    return std::nullopt;
}

std::u16string shortcutText(KeyCode code, std::uint32_t modifierFlags)
{
    const std::optional<QtKey> key = qtKeyFromKeyCode(code);
    Qt::KeyboardModifiers modifiers = qtModifiersFromFlags(modifierFlags);
    // The code alone decides that a key is on the keypad, even when the flags lack that bit: 83 is
    // shown as the keypad's 1, while 18 is the digit row's.
    if (key && key->keypad)
        modifiers |= Qt::KeypadModifier;
    // The menus draw a shortcut in its native text form: the same here.
    if (key)
        return QKeySequence(QKeyCombination(modifiers, Qt::Key(key->key))).toString(QKeySequence::NativeText).toStdU16String();
    // The modifiers of that form without a key: those of any key, the key left out.
    const QString withKey = QKeySequence(QKeyCombination(modifiers, Qt::Key_A)).toString(QKeySequence::NativeText);
    // The letter A only serves to get the modifiers formatted. It is the last character of the
    // text, so chopping one leaves the modifiers and their separators: "Ctrl+A" becomes "Ctrl+?",
    // and without modifiers the result is "?" alone.
    return (withKey.chopped(1) + u'?').toStdU16String();
}

KeyEvent KeyEvent::fromQt(const QKeyEvent& e)
{
    KeyEvent k;
    // Empty for a key outside the table, such as an accented letter; the characters below still
    // carry what was typed, as UTF-8.
    k.keyCode = keyCodeFromQt(e.key(), e.modifiers());
    k.modifierFlags = modifierFlagsFromQt(e.modifiers());
    k.characters = e.text().toStdString();
    k.isRepeat = e.isAutoRepeat();
    return k;
}

} // namespace korvo::ui
