// The defaults registered at launch: exactly these keys and values, in the
// stored forms the panes and readers expect.

#include "Sources/ApplicationClasses/ColorPaneController.h"
#include "Sources/ApplicationClasses/PreferenceKeys.h"
#include "Sources/Model/Document/AppDeviceManager.h"
#include "Sources/Model/Document/AudioDeviceFunctions.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/KRVColorManager.h"

#include "platform/core/PropertyList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>
#include <unistd.h>

namespace korvo::shell::prefs {
namespace {

// Checks three sides of the user defaults: the set registered at launch, how it is read through a
// defaults object and overridden by stored values, and the names under which settings are stored.
// Registered values act as a fallback only; a value that has been set wins over them and is the
// only kind that reaches the file. The expected values and names are written out here instead of
// being taken from the constants, so that a changed constant shows up as a failure.
TEST(RegisteredDefaults, ExactlyTheKeysAndValues)
{
    // Switches are stored as the strings YES and NO, not as property list booleans, while the
    // modifiers, styles, rates and formats are integers. A value of the right meaning in the other
    // form would not be equal.
    const char* expected = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>ControlFineResolutionKeyModifierKey</key>
	<integer>524288</integer>
	<key>CreateInspectorForNewAudioUnit</key>
	<string>YES</string>
	<key>KRVMeterRefreshRate</key>
	<integer>20</integer>
	<key>KRVUseFloatingWindows</key>
	<string>NO</string>
	<key>KnobMouseTrackingStyle</key>
	<integer>2</integer>
	<key>LaunchDocumentStyle</key>
	<integer>7</integer>
	<key>MIDIHotMapKeyModifierKey</key>
	<integer>1048576</integer>
	<key>Recording Format Key</key>
	<integer>3</integer>
	<key>ShowCarbonGenericViewInInspectorWindow</key>
	<string>NO</string>
	<key>ShowMidiMappingWindow</key>
	<string>YES</string>
	<key>UseCompositedCarbonWindows</key>
	<string>YES</string>
	<key>UsePreferredDevice</key>
	<string>NO</string>
	<key>UseThreadedLoadingOfAudioUnits</key>
	<string>YES</string>
</dict>
</plist>
)";
    auto want = core::readXmlPropertyList(std::string_view(expected));
    ASSERT_TRUE(want);
    auto got = registeredDefaults();
    // The count catches an added or missing key with a short message, before the comparison below
    // prints the whole dictionary.
    EXPECT_EQ(got->count(), 13u);
    EXPECT_TRUE(core::equal(*got, *want)) << core::writeXmlPropertyList(*got);
}

TEST(RegisteredDefaults, ReadThroughTheUserDefaultsAndOverriddenByStoredValues)
{
    // The process id keeps test runs going on at the same time from using one file. Ids are
    // reused, so a file left by an earlier run is removed first; its values would otherwise
    // override the registered ones.
    const auto file = std::filesystem::temp_directory_path() / ("korvo-defaults-" + std::to_string(::getpid()) + ".plist");
    std::filesystem::remove(file);
    {
        // The inner scope ends the life of the defaults object before the file is read back.
        app::UserDefaults defaults(file);
        createDefaults(defaults);
        // The registered value is the string YES, so this also checks that boolForKey()
        // understands that form.
        EXPECT_TRUE(defaults.boolForKey(kCreateInspectorForNewAudioUnit));
        EXPECT_FALSE(defaults.boolForKey(kUsePreferredDevice));
        EXPECT_EQ(defaults.integerForKey(kLaunchDocumentStyle), 7);
        // 0x100000 is the 1048576 of the registered list.
        EXPECT_EQ(defaults.integerForKey(kMIDIHotMapKeyModifier), 0x100000);
        EXPECT_FALSE(defaults.contains(kPreferredDeviceID)); // written by a pane, never registered
        // The stored value 5 now hides the registered 7 for the same key.
        defaults.set(kLaunchDocumentStyle, core::Number::fromSInt32(kLaunchNoDocument));
        EXPECT_EQ(defaults.integerForKey(kLaunchDocumentStyle), 5);
        ASSERT_TRUE(defaults.synchronize());
    }
    // Registered values are never written to the file.
    auto stored = core::valueCast<core::Dictionary>(core::readPropertyListFile(file));
    ASSERT_TRUE(stored);
    // One entry is left, the launch style set above, although 13 values were registered and could
    // be read.
    EXPECT_EQ(stored->count(), 1u);
    std::filesystem::remove(file);
}

// Every key of the user defaults keeps the name it is stored under: a stored
// setting is found again only under the same name.
TEST(UserDefaultKeys, EveryKeyKeepsItsStoredName)
{
    // The names follow no single pattern: some end in Key, some contain spaces and some carry a
    // prefix. They cannot be derived from the constants, so a new key needs its own row with the
    // name spelled out. Making the names uniform would leave settings already stored under the old
    // ones unread.
    const struct {
        const char* key;
        std::string_view stored;
    } table[] = {
        {kCreateInspectorForNewAudioUnit, "CreateInspectorForNewAudioUnit"},
        {kKnobMouseTrackingStyle, "KnobMouseTrackingStyle"},
        {kControlFineResolutionKeyModifier, "ControlFineResolutionKeyModifierKey"},
        {kMIDIHotMapKeyModifier, "MIDIHotMapKeyModifierKey"},
        {kRecordingFormat, "Recording Format Key"},
        {kMeterRefreshRate, "KRVMeterRefreshRate"},
        {kLaunchDocumentStyle, "LaunchDocumentStyle"},
        {kUseCompositedCarbonWindows, "UseCompositedCarbonWindows"},
        {kShowCarbonGenericViewInInspectorWindow, "ShowCarbonGenericViewInInspectorWindow"},
        {kUsePreferredDevice, "UsePreferredDevice"},
        {kUseThreadedLoadingOfAudioUnits, "UseThreadedLoadingOfAudioUnits"},
        {kShowMidiMappingWindow, "ShowMidiMappingWindow"},
        {kUseFloatingWindows, "KRVUseFloatingWindows"},
        {kSearchNetworkForPrefs, "SearchNetworkForPrefs"},
        {kOpenDocumentOnLaunchLocation, "OpenDocumentOnLaunchLocation"},
        {kPreferredDeviceID, "PreferredDeviceID"},
        {kRecordingDelay, "Recording Delay Key"},
        {kRecordingIDStyle, "Recording ID Style Key"},
        {kRecordingLocation, "Recording Location Key"},
        {kRecordingFileName, "Recording File Name Key"},
        {kAutoRecording, "Auto Recording Key"},
        {kRecordingIDIsPrefix, "Recording ID is Prefix Key"},
        {kUseDocForRecording, "Use Doc For Recording Key"},
        {kTransportWindowFrame, "Korvo Transport Window Frame"},
        {kMIDIMappingWindowFrame, "MIDI Mapping Window Frame"},
        {kMeterColor, "Meter Color Key"},
        {kMeterColorIndex, "Meter Color Index"},
        {kAudioSetupUtilityPath, "KRVAudioSetupUtilityPath"},
        {kDefaultDevicePreference, "KRV_defaultDevicePreference"},
        {kDefaultDeviceConfigPreference, "KRV_defaultDeviceConfigPreference"},
        {kDeviceFramesPreferences, "DeviceFramesPreferences"},
        {kDeviceIOUsagePreferences, "DeviceIOUsagePreferences"},
        {kColorSchemesPrefs, "KRVColorSchemesPrefsKey"},
        {kCurrentColorScheme, "KRVCurrentColorSchemeKey"},
    };
    // The key is turned into a string_view so that the characters are compared; two char pointers
    // would be compared by address.
    for (const auto& row : table)
        EXPECT_EQ(std::string_view(row.key), row.stored);
}

} // namespace
} // namespace korvo::shell::prefs
