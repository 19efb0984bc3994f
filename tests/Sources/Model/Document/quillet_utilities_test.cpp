/*
 * Covers the model's free helper functions: four-character codes, volume and decibel conversion,
 * display texts, audio unit queries, alerts and window placement. Most tests run a table of inputs
 * through one function, and conversions with an inverse are checked in both directions. The unit
 * tests open registered test units and read the result back from them. The alert runner is state
 * shared by the whole process, so the test that replaces it puts the earlier one back at the end.
 */
#include "Sources/Model/Document/QuilletUtilities.h"
#include "platform/core/Log.h"
#include "support/ModelTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using korvo::fourcc;
using korvo::core::Rect;

TEST(QuilletUtilities, FourCharacterCodesInMemoryOrder)
{
    // fourcc puts the first character in the highest byte, while these functions start at the
    // lowest, so the text comes out reversed.
    EXPECT_EQ(OSTypeToString(fourcc("aumu")), "umua");
    EXPECT_EQ(OSTypeToString(fourcc("aufx")), "xfua");
    EXPECT_EQ(StringToOSType("umua"), fourcc("aumu"));
    // Short text fills the low bytes and leaves the rest zero.
    EXPECT_EQ(StringToOSType("xf"), OSType('f') << 8 | OSType('x'));
    // Mac OS Roman above 0x7F both ways.
    EXPECT_EQ(OSTypeToString(0xA9u), std::string("\xC2\xA9") + std::string(3, '\0'));
    // The literal is split because a, b and c are hex digits and would otherwise be read as part
    // of the \xA9 escape. Two UTF-8 bytes become one Mac OS Roman byte, which leaves room for all
    // three letters.
    EXPECT_EQ(StringToOSType("\xC2\xA9""abc"), OSType(0xA9) | OSType('a') << 8 | OSType('b') << 16 | OSType('c') << 24);
    EXPECT_EQ(StringToOSType("a\xE2\x82\xAC"), OSType('a') | OSType(0xDB) << 8);
    EXPECT_EQ(StringToOSType("a\xE4\xB8\x80z"), OSType('a')); // no Mac OS Roman form: stops there
}

TEST(QuilletUtilities, VolumesAndDecibels)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double volume, decibels;
    };
    // The volume is squared before the logarithm: 0.5 becomes a gain of 0.25, about -12.04 dB.
    // Silence is reported as positive infinity, also for 0.0009 and for negative volumes, so a
    // caller has to test for it before comparing levels.
    const Case toDecibels[] = {{1.0, 0.0}, {0.5, 20 * std::log10(0.25)}, {0.0009, inf}, {0.0, inf}, {-1, inf}};
    for (const Case& c : toDecibels)
        EXPECT_DOUBLE_EQ(VolumeToDecibels(c.volume), c.decibels) << c.volume;
    EXPECT_NEAR(VolumeToDecibels(0.5), -12.04, 0.01);

    // Infinity, NaN and levels under a floor all give 0. By the formula alone, -97 dB would be
    // about 0.0038, far outside the tolerance used here.
    const Case toVolume[] = {{0.0, inf}, {0.0, -97}, {0.0, std::nan("")}, {1.0, 0.0}, {0.5, 20 * std::log10(0.25)}};
    for (const Case& c : toVolume)
        EXPECT_NEAR(DecibelsToVolume(c.decibels), c.volume, 1e-12) << c.decibels;

    // The flag adds the unit. Values are rounded to one decimal, and zero gets a space where a
    // minus sign would stand.
    EXPECT_EQ(VolumeToDecibelString(true, 1.0), " 0.0 db");
    EXPECT_EQ(VolumeToDecibelString(false, 0.5), "-12.0");
    EXPECT_EQ(VolumeToDecibelStringWithUnit(0.0), "-\u221E db");
    EXPECT_EQ(VolumeToDecibelString(false, 0.0), "-\u221E");
    // Reads the leading number and ignores what follows. Text without a number gives 0, and so
    // does "inf", which strtod would accept as infinity.
    EXPECT_DOUBLE_EQ(DecibelStringToValue("-6.5 db"), -6.5);
    EXPECT_DOUBLE_EQ(DecibelStringToValue(" +3db"), 3.0);
    EXPECT_DOUBLE_EQ(DecibelStringToValue("loud"), 0.0);
    EXPECT_DOUBLE_EQ(DecibelStringToValue("inf db"), 0.0);
    EXPECT_DOUBLE_EQ(RadiansToDegrees(DegreesToRadians(90)), 90.0);
}

TEST(QuilletUtilities, ChannelListTexts)
{
    struct Case {
        std::vector<std::int64_t> channels;
        const char* text;
    };
    // Channels count from 0 but are shown from 1, and are sorted first. A repeat inside a run is
    // absorbed, as in 0, 1, 1, 2, while 2, 2 alone is no run and is written twice.
    const Case cases[] = {
        {{0, 1, 2, 4}, "1-3,5"}, {{5}, "6"}, {{2, 2}, "3,3"}, {{4, 0, 2, 1}, "1-3,5"},
        {{0, 2, 4}, "1,3,5"},    {{6, 7}, "7-8"}, {{0, 1, 1, 2}, "1-3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChannelListText(c.channels), c.text);
    EXPECT_EQ(ChannelListText({}), std::nullopt);
}

TEST(QuilletUtilities, MIDINamesModesAndFileErrors)
{
    // A controller without a name in the table is shown as its number.
    EXPECT_EQ(MIDIControllerName(11), "11");
    EXPECT_EQ(MIDIControllerName(66), "Sustenuto");
    EXPECT_EQ(MIDIControllerName(1), "Mod Wheel");
    // Bits above the controller number are ignored: 0x10007 is read as 7.
    EXPECT_EQ(MIDIControllerName(0x10000 + 7), "Volume");

    // 3 and 5, 4 and 6, and 1003 and 10003 trade places, so swapping twice restores the type;
    // other values come back unchanged.
    const std::pair<std::int32_t, std::int32_t> modes[] = {{3, 5},       {5, 3},     {4, 6},    {6, 4},  {1, 1},
                                                           {7, 7},       {10003, 1003}, {1003, 10003}, {999, 999}};
    for (const auto& [type, other] : modes)
        EXPECT_EQ(SwapMIDIEventToggleMode(type), other) << type;

    EXPECT_EQ(AudioFileErrorString(korvo::Status(fourcc("pck?"))), "Invalid Packet Offest Error");
    EXPECT_EQ(AudioFileErrorString(korvo::Status(fourcc("typ?"))), "Unsupported File Type Error");
    EXPECT_EQ(AudioFileErrorString(korvo::Status(fourcc("fmt?"))), "Unspecified Error");
    EXPECT_EQ(EllipsisString(), "\u2026");
}

TEST(QuilletUtilities, UnitElementsAndChannelFitting)
{
    CAAudioUnit twoOut = modeltest::openUnit(modeltest::twoStereoOutputs);
    EXPECT_EQ(GetAudioUnitOutputElementCount(twoOut), 2u);
    EXPECT_EQ(GetAudioUnitInputElementCount(twoOut), 0u);
    EXPECT_EQ(GetAudioUnitOutputElementName(twoOut, 0), std::nullopt);
    EXPECT_EQ(GetAudioUnitInputChannelCount(twoOut), 2u); // no input element: the fallback
    // Sets output element 1 to one channel; the count is then read from the unit itself, not
    // through the helper under test.
    EXPECT_EQ(SetAudioUnitElementChannelCount(twoOut, 1, 1, false), 0);
    std::uint32_t channels = 0;
    twoOut.GetNumberChannels(korvo::au::Scope::output, 1, &channels);
    EXPECT_EQ(channels, 1u);
    EXPECT_NE(SetAudioUnitElementChannelCount(twoOut, 5, 1, false), 0);

    {
        // An empty unit counts as having no elements, and the error goes to the log instead of to
        // the caller.
        korvo::core::LogCapture log;
        EXPECT_EQ(GetAudioUnitOutputElementCount(CAAudioUnit()), 0u);
        EXPECT_TRUE(log.contains("Error getting elementCount: -50"));
    }

    struct Case {
        korvo::au::ComponentDescription unit;
        std::uint32_t wanted, fitted;
    };
    // The result is the largest count the unit accepts without exceeding the wanted one: 6 falls
    // to 2 on a mono or stereo unit, but stays 6 where any count is allowed.
    const Case cases[] = {
        {korvo::testunits::monoOrStereo, 6, 2},
        {modeltest::monoOnly, 6, 1},
        {korvo::testunits::monoOrStereo, 1, 1},
        {korvo::testunits::anyToSame, 6, 6},
    };
    for (const Case& c : cases) {
        const CAAudioUnit unit = modeltest::openUnit(c.unit);
        EXPECT_EQ(FitElementChannelCount(unit, 0, false, c.wanted), c.fitted) << korvo::fourccString(c.unit.subType);
    }
}

TEST(QuilletUtilities, AlertsGoThroughTheInstalledRunner)
{
    std::vector<AlertRequest> shown;
    // The lambda holds a reference to shown, so it has to be uninstalled before this test returns.
    const AlertRunner previous = SetAlertRunner([&](const AlertRequest& r) {
        shown.push_back(r);
        return kAlertAlternateReturn;
    });
    EXPECT_EQ(RunAlert("Message %@", "Details 100%", "OK", std::string("Cancel")), kAlertAlternateReturn);
    ASSERT_EQ(shown.size(), 1u);
    // Message and details arrive as given: a % in them is plain text, not a format.
    EXPECT_EQ(shown[0].message, "Message %@");
    EXPECT_EQ(shown[0].informativeText, "Details 100%");
    EXPECT_EQ(shown[0].alternateButton, "Cancel");
    // With no runner installed, RunAlert logs the message and answers with the default button.
    SetAlertRunner(nullptr);

    korvo::core::LogCapture log;
    EXPECT_EQ(RunAlert("Nobody to show it %s", "", "OK"), kAlertDefaultReturn);
    EXPECT_TRUE(log.contains("Nobody to show it %s"));
    SetAlertRunner(previous);
}

// Also: a window saved on a larger screen opened as large as saved, its right
// part out of reach.
TEST(QuilletUtilities, WindowFramesAreSavedFromTheTopAndPlacedVisibly)
{
    const ScreenGeometry main{{{0, 0}, {1440, 900}}, {{0, 0}, {1440, 878}}};
    const ScreenGeometry right{{{1440, 100}, {1024, 768}}, {{1440, 100}, {1024, 746}}};
    const ScreenGeometry screens[] = {main, right};

    const Rect window{{100, 500}, {400, 300}};
    // Screen coordinates grow upwards, so the saved y is the gap between the top edges: 900 - (500
    // + 300) = 100.
    const Rect saved = WindowFrameWithTopOffset(window, main.frame);
    EXPECT_EQ(saved, (Rect{{100, 100}, {400, 300}}));
    EXPECT_EQ(ConstrainSavedFrameToScreens(saved, screens), window);

    struct Case {
        const char* name;
        Rect saved;
        Rect placed;
    };
    // On the second screen, whose top is at 868, an offset of 50 gives y = 868 - 50 - 300 = 518. A
    // window moved back sideways keeps 22 points from the edge: 2464 - 400 - 22 = 2042.
    const Case cases[] = {
        // On the second screen, measured from its own top edge.
        {"second screen", {{1600, 50}, {400, 300}}, {{1600, 518}, {400, 300}}},
        // Its screen is gone: the last screen, moved inside it with the title bar showing.
        {"gone to the right", {{3000, 50}, {400, 300}}, {{2042, 518}, {400, 300}}},
        // Below every screen: the top edge 22 points above the last screen's bottom.
        {"gone below", {{1600, 2000}, {400, 300}}, {{1600, -178}, {400, 300}}},
        // Above every screen: on the last one, its top edge under that screen's menu bar.
        {"above the top", {{100, -2000}, {400, 300}}, {{1462, 546}, {400, 300}}},
        // Saved on a larger screen: a window wider or taller than the visible
        // area of its screen is fitted to it; one that fits keeps its size.
        {"wider than the screen", {{100, 50}, {2400, 300}}, {{0, 550}, {1440, 300}}},
        {"taller than the screen", {{100, 0}, {400, 1200}}, {{100, 0}, {400, 878}}},
        {"larger than the second screen", {{1500, 0}, {1600, 1000}}, {{1440, 100}, {1024, 746}}},
        {"as large as the visible area", {{0, 22}, {1440, 878}}, {{0, 0}, {1440, 878}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConstrainSavedFrameToScreens(c.saved, screens), c.placed) << c.name;
    // Without screens there is nothing to measure from, so the saved form is returned unconverted.
    EXPECT_EQ(ConstrainSavedFrameToScreens(saved, {}), saved);
}

// A frame in screen coordinates (as stored under a name in the user
// defaults) goes through the same rule, measured from the first screen's top.
TEST(QuilletUtilities, FramesInScreenCoordinatesArePlacedByTheSameRule)
{
    const ScreenGeometry main{{{0, 0}, {1024, 600}}, {{0, 0}, {1024, 576}}};
    const ScreenGeometry right{{{1024, 0}, {1024, 600}}, {{1024, 0}, {1024, 600}}};
    const ScreenGeometry both[] = {main, right};
    struct Case {
        const char* name;
        // A view only: the screens it points at have to outlive the table.
        std::span<const ScreenGeometry> screens;
        Rect frame;
        Rect placed;
    };
    // The frame at 1500 is kept although it ends at 2084, 36 points past the second screen: a
    // window still within reach is not moved. One that is out of reach goes to 1024 - 360 - 22 =
    // 642.
    const Case cases[] = {
        {"on the main screen: kept", {&main, 1}, {{100, 90}, {360, 150}}, {{100, 90}, {360, 150}}},
        {"saved at the right of a 2560 x 1440 screen", {&main, 1}, {{2100, 90}, {360, 150}}, {{642, 90}, {360, 150}}},
        {"above the top", {&main, 1}, {{1900, 840}, {584, 300}}, {{418, 276}, {584, 300}}},
        {"on the second screen: kept", both, {{1500, 90}, {584, 300}}, {{1500, 90}, {584, 300}}},
        {"no screens: as it is", {}, {{5000, 90}, {584, 300}}, {{5000, 90}, {584, 300}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConstrainFrameToScreens(c.frame, c.screens), c.placed) << c.name;
}
