// Geometry between the two vertical conventions and Qt, the modifier masks and
// the key-code table.
#include "platform/ui/Events.h"
#include "platform/ui/Geometry.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

using namespace korvo;
using namespace korvo::ui;

// Parsing and formatting are checked in both directions on whole numbers, where equality can be
// exact: the string gives a rectangle, the rectangle gives the same string, and the trip through
// QRectF loses nothing.
TEST(UiGeometry, RectangleStringsParseAndPrintBack)
{
    const auto r = core::parseRect("{{2, 2}, {71, 400}}");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (core::Rect{{2, 2}, {71, 400}}));
    EXPECT_EQ(core::formatRect(*r), "{{2, 2}, {71, 400}}");
    EXPECT_EQ(toQt(*r), QRectF(2, 2, 71, 400));
    EXPECT_EQ(fromQt(toQt(*r)), *r);
}

TEST(UiGeometry, FlippingMapsTheBottomLeftOriginToTheTopLeft)
{
    // In a space 100 high, a y-up rectangle at y 10, 20 high covers rows 70-89.
    EXPECT_EQ(flipRect({{5, 10}, {30, 20}}, 100), (core::Rect{{5, 70}, {30, 20}}));
    // Flipping is its own inverse: the new y is height - y - the rectangle's height, so 100 - 10 -
    // 20 = 70 and then 100 - 70 - 20 = 10.
    EXPECT_EQ(flipRect(flipRect({{5, 10}, {30, 20}}, 100), 100), (core::Rect{{5, 10}, {30, 20}}));
    // A point has no height to subtract, so y 0 in a space 50 high lands on 50 itself.
    EXPECT_EQ(flipPoint({3, 0}, 50), (core::Point{3, 50}));
}

TEST(UiGeometry, PointsOnTheLowEdgesAreInsideAndOnTheHighEdgesOutside)
{
    const core::Rect r{{10, 10}, {20, 20}};
    EXPECT_TRUE(pointInRect({10, 10}, r));
    EXPECT_TRUE(pointInRect({29.5, 29.5}, r));
    EXPECT_FALSE(pointInRect({30, 15}, r));
    EXPECT_FALSE(pointInRect({15, 30}, r));
    // With zero width the half-open range from 10 to 10 holds no x, so even the rectangle's own
    // origin is outside.
    EXPECT_FALSE(pointInRect({10, 10}, {{10, 10}, {0, 20}}));
    // Rounding goes outward by edges, not by size: x runs from 0.5 to 2.5 and becomes 0 to 3, y
    // runs from 1.25 to 3.25 and becomes 1 to 4. Keeping the size at 2 would cut off part of the
    // original.
    EXPECT_EQ(integralRect({{0.5, 1.25}, {2, 2}}), (core::Rect{{0, 1}, {3, 3}}));
}

TEST(UiGeometry, ScreenFramesKeepTheirTopEdgeWhenYPlusHeightStays)
{
    // The flip of a screen frame depends on the height of the screen the test runs on, so the
    // expected top is computed from it and not written as a number.
    const double h = screenHeight();
    ASSERT_GT(h, 0);
    const QRect a = frameToQt({{100, 300}, {200, 316}});
    // The height grows from 316 to 500 while y drops to 116, so y plus height stays 616 and the
    // top stays at h - 616.
    const QRect b = frameToQt({{100, 300 + 316 - 500}, {200, 500}});
    EXPECT_EQ(a.top(), b.top());
    EXPECT_EQ(a.top(), int(h - 616));
    EXPECT_EQ(frameFromQt(a), (core::Rect{{100, 300}, {200, 316}}));
}

// A window 1 + 1 wide and 20 + 5 high in decorations, on a 1024 x 600 area
// below a 24-point panel.
TEST(UiGeometry, AWindowFitsTheAreaWithItsDecorations)
{
    // The area ends at y 600 (24 + 576). The outer rectangles below include the decorations, so
    // 402 x 325 stands for content of 400 x 300, while the minimum is a content size.
    const QRect area(0, 24, 1024, 576);
    const QSize decorations(2, 25);
    const QSize minimum(181, 111);
    struct Case {
        const char* name;
        QRect outer;
        QRect fitted;
    };
    const Case cases[] = {
        {"inside: as it is", {100, 50, 402, 325}, {100, 50, 402, 325}},
        {"past the right edge: moved in", {900, 50, 402, 325}, {622, 50, 402, 325}},
        {"above the top: moved down", {100, 0, 402, 325}, {100, 24, 402, 325}},
        {"content as high as the area: shorter by the decorations", {0, 24, 402, 601}, {0, 24, 402, 576}},
        {"taller and lower: shorter, then up", {10, 300, 402, 900}, {10, 24, 402, 576}},
        {"wider: narrower, from the left edge", {-50, 40, 1400, 325}, {0, 40, 1024, 325}},
        {"minimum larger than the area: its title bar kept", {0, 24, 402, 601}, {0, 24, 402, 601}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case is picked by the start of its name, so renaming it changes what is tested.
        // Its minimum content height of 576 needs 601 with decorations, more than the area's 576;
        // the window therefore keeps its height and its top at 24, and runs past the bottom.
        const bool large = std::string_view(c.name).starts_with("minimum");
        EXPECT_EQ(fittedIntoArea(c.outer, decorations, area, large ? QSize(181, 576) : minimum), c.fitted);
    }
    EXPECT_EQ(fittedIntoArea({900, 50, 402, 325}, decorations, QRect(), minimum), QRect(900, 50, 402, 325))
        << "no area: nothing to fit";
}

TEST(UiEvents, ModifierMasksMapBothWays)
{
    // Qt's Control stands for the command bit and Meta for 0x40000. The masks are spelled out here
    // because the loop over the table below would also pass if the table held wrong numbers that
    // both directions share.
    EXPECT_EQ(modifierFlagsFromQt(Qt::ControlModifier), 0x100000u);
    EXPECT_EQ(modifierFlagsFromQt(Qt::AltModifier), 0x80000u);
    EXPECT_EQ(modifierFlagsFromQt(Qt::ShiftModifier), 0x20000u);
    EXPECT_EQ(modifierFlagsFromQt(Qt::MetaModifier), 0x40000u);
    EXPECT_EQ(qtModifiersFromFlags(0x100000), Qt::KeyboardModifiers(Qt::ControlModifier));
    EXPECT_EQ(qtModifiersFromFlags(0x80000), Qt::KeyboardModifiers(Qt::AltModifier));
    for (const ModifierRow& row : modifierTable()) {
        EXPECT_EQ(modifierFlagsFromQt(row.qt), row.mask);
        EXPECT_EQ(qtModifiersFromFlags(row.mask), Qt::KeyboardModifiers(row.qt));
    }
    EXPECT_EQ(modifierFlagsFromQt(Qt::ControlModifier | Qt::ShiftModifier), 0x120000u);
    EXPECT_EQ(qtModifiersFromFlags(0x120000), Qt::ControlModifier | Qt::ShiftModifier);
    // Bits below the upper 16 carry no modifier.
    EXPECT_EQ(qtModifiersFromFlags(0xFFFF), Qt::KeyboardModifiers());
}

TEST(UiEvents, KeyCodeTableMapsBothWays)
{
    std::set<KeyCode> codes;
    for (const KeyRow& row : keyTable()) {
        // A keypad row is found only with the keypad modifier set, as the same Qt key can have
        // another code on the main keys.
        const Qt::KeyboardModifiers mods = row.keypad ? Qt::KeypadModifier : Qt::NoModifier;
        ASSERT_EQ(keyCodeFromQt(row.qtKey, mods), row.code) << "Qt key 0x" << std::hex << row.qtKey;
        EXPECT_LE(row.code, 126);
        // Several Qt keys may give one code, as 1 and the exclamation mark both give 18 below, and
        // the way back can name just one key. Alias rows are therefore checked in the forward
        // direction alone.
        if (row.alias)
            continue;
        const auto back = qtKeyFromKeyCode(row.code);
        ASSERT_TRUE(back) << row.code;
        // The round trip compares codes, and the keypad flag that came back has to be passed on
        // again, or a keypad key would be looked up as a main key.
        EXPECT_EQ(keyCodeFromQt(back->key, back->keypad ? Qt::KeypadModifier : Qt::NoModifier), row.code);
        codes.insert(row.code);
    }
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        // Empty means that the key has no code. Zero could not say so, since it is the code of A.
        std::optional<KeyCode> code;
    };
    // The keypad modifier turns 1 from code 18 into 83 but leaves the up arrow at 126.
    const Case cases[] = {
        {Qt::Key_A, {}, 0},           {Qt::Key_1, {}, 18},           {Qt::Key_1, Qt::KeypadModifier, 83},
        {Qt::Key_Space, {}, 49},      {Qt::Key_Return, {}, 36},      {Qt::Key_Enter, Qt::KeypadModifier, 76},
        {Qt::Key_Escape, {}, 53},     {Qt::Key_Backspace, {}, 51},   {Qt::Key_F1, {}, 122},
        {Qt::Key_F12, {}, 111},       {Qt::Key_Up, {}, 126},         {Qt::Key_Up, Qt::KeypadModifier, 126},
        {Qt::Key_Exclam, {}, 18},     {Qt::Key_Backslash, {}, 42},   {Qt::Key_Launch0, {}, std::nullopt},
        {Qt::Key_VolumeUp, {}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keyCodeFromQt(c.key, c.mods), c.code) << "Qt key 0x" << std::hex << c.key;
    // Codes without a key (10, 52, 54-63, ...) map to no Qt key.
    for (KeyCode none : {10, 52, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 127})
        EXPECT_FALSE(qtKeyFromKeyCode(none)) << none;
    // Every labelled code of the key table has a key: letters, digits,
    // punctuation, keypad, named keys and F1-F16.
    for (KeyCode labelled : {0, 11, 24, 27, 30, 33, 39, 41, 42, 43, 44, 47, 50, 65, 67, 69, 71, 75, 76, 78, 81,
                             82, 92, 36, 48, 49, 51, 53, 114, 115, 116, 117, 119, 121, 123, 124, 125, 126, 122,
                             120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113, 106})
        EXPECT_TRUE(codes.count(labelled)) << labelled;
}

TEST(UiEvents, KeyEventsCarryCodeMaskAndCharacters)
{
    QKeyEvent e(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, "S");
    const KeyEvent k = KeyEvent::fromQt(e);
    EXPECT_EQ(k.keyCode, KeyCode(1));
    // Control arrives as command, and the two masks are combined: 0x100000 and 0x20000 give
    // 0x120000.
    EXPECT_EQ(k.modifierFlags, modifier::command | modifier::shift);
    EXPECT_EQ(k.characters, "S");
}

#include "platform/ui/ColorConversion.h"

TEST(UiColors, ModelColoursConvertToQtAndBack)
{
    struct Case {
        core::Color color;
        QColor qt;
    };
    const Case cases[] = {
        {core::Color::deviceRGB(1, 0, 0, 1), QColor(255, 0, 0, 255)},
        {core::Color::calibratedRGB(0, 0.5, 1, 0.8), QColor::fromRgbF(0, 0.5f, 1, 0.8f)},
        {core::Color::calibratedWhite(0.68), QColor::fromRgbF(0.68f, 0.68f, 0.68f, 1)},
        {core::colors::orange(), QColor::fromRgbF(1, 0.5f, 0, 1)},
    };
    // Qt keeps 16 bits per component.
    const double step = 1.0 / 65535;
    // A component is off by at most half a step when stored in 16 bits: 0.5 becomes 32767.5 steps
    // and has to round. Exact comparison would fail, so one whole step is allowed in each
    // direction.
    for (const Case& c : cases) {
        const QColor q = toQt(c.color);
        EXPECT_NEAR(q.redF(), c.qt.redF(), step);
        EXPECT_NEAR(q.greenF(), c.qt.greenF(), step);
        EXPECT_NEAR(q.blueF(), c.qt.blueF(), step);
        EXPECT_NEAR(q.alphaF(), c.qt.alphaF(), step);
        // A QColor does not record which of the model's colour spaces it came from, so the caller
        // passes the space in; a white-only colour comes back as such, with its grey readable as
        // equal red, green and blue.
        const core::Color back = fromQt(q, c.color.space());
        EXPECT_EQ(back.space(), c.color.space());
        EXPECT_NEAR(back.red(), c.color.red(), step);
        EXPECT_NEAR(back.green(), c.color.green(), step);
        EXPECT_NEAR(back.blue(), c.color.blue(), step);
        EXPECT_NEAR(back.alpha(), c.color.alpha(), step);
    }
}
